// The worked examples of the README and docs/: each runs against the built programs and
// must print what its page shows under it. A changed message or option then fails here,
// not in a reader's terminal.
//
// An example is a ```sh block right after a line "<!-- example -->"; what it prints is the
// next fenced block. Compared with the times, temporary folders, pseudo-terminal numbers
// and station names masked, and without the lines about the machine's own serial ports.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct TExample {
    QString Script;
    QString Shown;
};

// The lines of the fenced block that starts at or after `line`; `line` is left past it.
QStringList FencedBlock(const QStringList &lines, qsizetype &line)
{
    while (line < lines.size() && !lines[line].startsWith(QLatin1String("```")))
        ++line;
    QStringList block;
    for (++line; line < lines.size() && !lines[line].startsWith(QLatin1String("```")); ++line)
        block.append(lines[line]);
    ++line;
    return block;
}

QList<TExample> ExamplesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QList<TExample> examples;
    for (qsizetype line = 0; line < lines.size(); ++line) {
        if (lines[line].trimmed() != QLatin1String("<!-- example -->"))
            continue;
        ++line;
        const QStringList script = FencedBlock(lines, line);
        const QStringList shown = FencedBlock(lines, line);
        examples.append({script.join(QLatin1Char('\n')), shown.join(QLatin1Char('\n'))});
        --line;
    }
    return examples;
}

QString Masked(const QString &text)
{
    static const QList<std::pair<QRegularExpression, QString>> masks{
        {QRegularExpression(QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")),
         QStringLiteral("<time>")},
        {QRegularExpression(QStringLiteral(R"(/tmp/tmp\.\w+)")), QStringLiteral("<folder>")},
        {QRegularExpression(QStringLiteral(R"(/dev/pts/\d+)")), QStringLiteral("/dev/pts/<n>")},
        {QRegularExpression(QStringLiteral(R"(^Station \S+:)"),
                            QRegularExpression::MultilineOption),
         QStringLiteral("Station <station>:")},
    };
    QStringList kept;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const bool machinePort = line.contains(QLatin1String("/dev/tty")) ||
                                 line.contains(QLatin1String("not reachable as COMn"));
        if (!machinePort)
            kept.append(line);
    }
    QString masked = kept.join(QLatin1Char('\n')).trimmed();
    for (const auto &[pattern, replacement] : masks)
        masked.replace(pattern, replacement);
    return masked;
}

} // namespace

class TestDocs : public QObject
{
    Q_OBJECT
private slots:
    void examplesPrintWhatTheirPageShows_data();
    void examplesPrintWhatTheirPageShows();
};

void TestDocs::examplesPrintWhatTheirPageShows_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("shown");
    const QDir source(QStringLiteral(QUORVANE_SOURCE_DIR));
    QStringList pages{source.filePath(QStringLiteral("README.md"))};
    for (const QFileInfo &page : QDir(source.filePath(QStringLiteral("docs")))
                                     .entryInfoList({QStringLiteral("*.md")}, QDir::Files))
        pages.append(page.filePath());
    int found = 0;
    for (const QString &page : pages) {
        const QList<TExample> examples = ExamplesIn(page);
        for (qsizetype i = 0; i < examples.size(); ++i) {
            QTest::addRow("%s, example %d", qPrintable(QFileInfo(page).fileName()), int(i + 1))
                << examples[i].Script << examples[i].Shown;
            ++found;
        }
    }
    QVERIFY2(found > 0, "no examples found: is the marker still <!-- example -->?");
}

void TestDocs::examplesPrintWhatTheirPageShows()
{
    QFETCH(QString, script);
    QFETCH(QString, shown);
    QTemporaryDir home;
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QCoreApplication::applicationDirPath() +
                                                   QLatin1Char(':') +
                                                   environment.value(QStringLiteral("PATH")));
    // The reader's own port numbers and any folder the reader may have set stay out of it.
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.path());
    environment.remove(QStringLiteral("QUORVANE_PORT_DIR"));
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(home.path());
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    QVERIFY(shell.waitForFinished(180'000));
    const QString printed = QString::fromUtf8(shell.readAllStandardOutput());
    const QString errors = QString::fromUtf8(shell.readAllStandardError());
    if (Masked(printed) != Masked(shown))
        qWarning().noquote() << "printed:\n" << printed << "\nstandard error:\n" << errors;
    QCOMPARE(Masked(printed), Masked(shown));
    QCOMPARE(shell.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestDocs)
#include "tst_docs.moc"
