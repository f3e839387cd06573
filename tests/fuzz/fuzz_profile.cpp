// Hostile profile files: whatever the bytes, a profile is either refused with a message or
// read into values whose JSON reads back to the very same profile. Built as a libFuzzer
// target (clang, ASan, UBSan) and as a corpus replay for the test suite.

#include "Profile.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

using namespace quorvane::line;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The file loader over the same bytes, through an in-memory file.
TProfileResult LoadFromFile(const QByteArray &text)
{
    const int file = ::memfd_create("profile", MFD_CLOEXEC);
    Check(file >= 0);
    Check(::write(file, text.constData(), std::size_t(text.size())) == text.size());
    TProfileResult loaded = LoadProfile(QStringLiteral("/proc/self/fd/%1").arg(file));
    ::close(file);
    return loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const TProfileResult parsed = ParseProfile(text);
    Check(parsed.Profile.has_value() == parsed.Error.isEmpty());

    const TProfileResult loaded = LoadFromFile(text);
    Check(loaded.Profile == parsed.Profile);
    Check(loaded.Error.isEmpty() == parsed.Error.isEmpty());

    if (parsed.Profile) {
        const QJsonObject json = ToJson(*parsed.Profile, true);
        const TProfileResult again = FromJson(json);
        Check(again.Profile == parsed.Profile);
        Check(ToJson(*again.Profile, true) == json);
    }
    return 0;
}
