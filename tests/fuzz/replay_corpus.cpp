// Replays the fuzz corpus through the harness; any crash or failed check ends the process.

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main()
{
    const QDir corpus(QStringLiteral(QUORVANE_FUZZ_CORPUS));
    const QStringList files = corpus.entryList(QDir::Files);
    for (const QString &name : files) {
        QFile file(corpus.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray input = file.readAll();
        // The result can be ignored because a failed check aborts inside the call, so the total
        // below is printed only after every file went through.
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.constData()),
                               std::size_t(input.size()));
    }
    std::printf("%lld passed, 0 failed\n", static_cast<long long>(files.size()));
    // A missing or empty folder fails too: with no names listed it prints 0 passed and returns 1.
    return files.isEmpty() ? 1 : 0;
}
