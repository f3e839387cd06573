// The worked examples of the README and docs/: each runs against the built programs and
// must print what its page shows under it. A changed message or option then fails here,
// not in a reader's terminal.
//
// An example is a ```sh block right after a line "<!-- example -->"; what it prints is the
// next fenced block. Compared with the times, temporary folders, pseudo-terminal numbers
// and station names masked, and without the lines about the machine's own serial ports.

#include <QDir>
#include <QDirIterator>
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
        {QRegularExpression(QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?Z)")),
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

// What each CMakeLists.txt of the tree asks the machine for: "find_package:Qt6:Core",
// "pkg_check_modules:libqrencode", "find_program:help2man".
QStringList BuildNeeds(const QDir &source)
{
    static const QRegularExpression call(
        QStringLiteral(R"((find_package|pkg_check_modules|find_program)\s*\(([^)]*)\))"));
    static const QStringList keywords{"REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL",
                                      "COMPONENTS", "NO_CMAKE_PATH", "CONFIG", "MODULE"};
    QStringList needs;
    QDirIterator files(source.path(), {QStringLiteral("CMakeLists.txt")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (source.relativeFilePath(path).startsWith(QLatin1String("build")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = call.globalMatch(text); match.hasNext();) {
            const auto found = match.next();
            const QString kind = found.captured(1);
            const QStringList words = found.captured(2).simplified().split(QLatin1Char(' '));
            if (kind == QLatin1String("find_program")) {
                needs << kind + u':' + words.value(1);
            } else if (kind == QLatin1String("pkg_check_modules")) {
                for (const QString &word : words.mid(1))
                    if (!keywords.contains(word))
                        needs << kind + u':' + word;
            } else if (const qsizetype components = words.indexOf(QStringLiteral("COMPONENTS"));
                       components >= 0) {
                for (const QString &component : words.mid(components + 1))
                    needs << kind + u':' + words[0] + u':' + component;
            } else {
                needs << kind + u':' + words[0];
            }
        }
    }
    needs.removeDuplicates();
    return needs;
}

// The needs scripts/dependencies.txt maps to Debian packages, each with at least one.
QStringList MappedNeeds(const QDir &source)
{
    QFile file(source.filePath(QStringLiteral("scripts/dependencies.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList mapped;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (!line.startsWith(QLatin1Char('#')) && words.size() >= 3)
            mapped << words[0];
    }
    return mapped;
}

// A copy of run.sh and the scripts it calls in a folder of its own, its build standing in
// as built, and a PATH where cmake and dpkg-query write down each call.
struct TRunFixture {
    QTemporaryDir Root;
    QTemporaryDir Bin;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();

    bool Make(const QDir &source)
    {
        const QDir root(Root.path());
        root.mkpath(QStringLiteral("scripts"));
        root.mkpath(QStringLiteral("build/bin"));
        for (const char *file : {"run.sh", "scripts/install-deps.sh", "scripts/dependencies.txt",
                                 "scripts/build.sh", "scripts/progress.sh"}) {
            if (!QFile::copy(source.filePath(QLatin1String(file)),
                             root.filePath(QLatin1String(file))))
                return false;
        }
        const QString log = Bin.filePath(QStringLiteral("calls"));
        Write(root.filePath(QStringLiteral("build/bin/quorvane")),
              QStringLiteral("#!/bin/sh\necho \"quorvane $*\"\n"));
        Write(Bin.filePath(QStringLiteral("cmake")),
              QStringLiteral("#!/bin/sh\necho cmake >> %1\nexit 1\n").arg(log));
        Write(Bin.filePath(QStringLiteral("dpkg-query")),
              QStringLiteral("#!/bin/sh\necho dpkg-query >> %1\nexec /usr/bin/dpkg-query \"$@\"\n")
                  .arg(log));
        Environment.insert(QStringLiteral("PATH"),
                           Bin.path() + u':' + Environment.value(QStringLiteral("PATH")));
        return true;
    }
    static void Write(const QString &path, const QString &text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    // Runs run.sh --version; the calls it made of cmake and dpkg-query.
    QStringList Start(QString &printed)
    {
        QFile::remove(Bin.filePath(QStringLiteral("calls")));
        QProcess run;
        run.setProcessEnvironment(Environment);
        run.start(QStringLiteral("bash"), {QDir(Root.path()).filePath(QStringLiteral("run.sh")),
                                           QStringLiteral("--version")});
        run.waitForFinished(60'000);
        printed = QString::fromUtf8(run.readAllStandardOutput());
        QFile calls(Bin.filePath(QStringLiteral("calls")));
        if (!calls.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

} // namespace

class TestDocs : public QObject
{
    Q_OBJECT
private slots:
    void examplesPrintWhatTheirPageShows_data();
    void examplesPrintWhatTheirPageShows();
    void everyBuildNeedHasItsPackage();
    void theReadmesStationLineGivesALabelledModule();
    void aSecondStartBuildsNothingAndAsksDpkgOnce();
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

// install-deps.sh installs from scripts/dependencies.txt: a need no line maps is a package a
// fresh machine never gets, which a machine that was used before cannot show.
void TestDocs::everyBuildNeedHasItsPackage()
{
    const QDir source(QStringLiteral(QUORVANE_SOURCE_DIR));
    const QStringList needs = BuildNeeds(source);
    QVERIFY2(needs.contains(QStringLiteral("find_package:Qt6:Core")), qPrintable(needs.join(u' ')));
    const QStringList mapped = MappedNeeds(source);
    for (const QString &need : needs)
        QVERIFY2(mapped.contains(need), qPrintable(need + " is in no line of dependencies.txt"));
}

void TestDocs::aSecondStartBuildsNothingAndAsksDpkgOnce()
{
    TRunFixture run;
    QVERIFY(run.Make(QDir(QStringLiteral(QUORVANE_SOURCE_DIR))));
    QFile stamp(QDir(run.Root.path()).filePath(QStringLiteral("build/.run-built")));
    QVERIFY(stamp.open(QIODevice::WriteOnly));
    stamp.close();
    QString printed;
    QCOMPARE(run.Start(printed), QStringList{QStringLiteral("dpkg-query")});
    QCOMPARE(printed, QStringLiteral("quorvane --version\n"));
    // A file changed since: built again (the stand-in cmake fails, so the start does too).
    QTest::qWait(1100); // the file system's times may count whole seconds
    TRunFixture::Write(QDir(run.Root.path()).filePath(QStringLiteral("changed.cpp")), {});
    QVERIFY(run.Start(printed).contains(QStringLiteral("cmake")));
    QVERIFY(printed.isEmpty());
}

// The README's station line as written, started on a simulated module with --start (the
// Start button a person would press): the module is provisioned and its label made.
void TestDocs::theReadmesStationLineGivesALabelledModule()
{
    QFile readme(QDir(QStringLiteral(QUORVANE_SOURCE_DIR)).filePath(QStringLiteral("README.md")));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    static const QRegularExpression quoted(QStringLiteral("`(quorvane-station [^`]+)`"));
    const QRegularExpressionMatch line = quoted.match(QString::fromUtf8(readme.readAll()));
    QVERIFY2(line.hasMatch(), "the README names no quorvane-station line");
    const QString script =
        QStringLiteral(
            "cd \"$(mktemp -d)\" && export QUORVANE_PORT_DIR=\"$PWD\" HOME=\"$PWD\"\n"
            "quorvane-modsim --dir . --port 1 >/dev/null & sim=$!\n"
            "until [ -e COM1 ]; do sleep 0.1; done\n"
            "quorvane-cli --port COM1 read --json --show-key > profile.json\n"
            "QT_QPA_PLATFORM=offscreen %1 --start 2>/dev/null & station=$!\n"
            "for _ in $(seq 600); do [ -s labels/NODE-0100.pdf ] && break; sleep 0.1; done\n"
            "kill -TERM $station; wait $station; echo \"exit $?\"\n"
            "kill $sim; head -c 5 labels/NODE-0100.pdf; echo\n"
            "cd / && rm -rf \"$QUORVANE_PORT_DIR\"\n")
            .arg(line.captured(1));
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QCoreApplication::applicationDirPath() +
                                                   QLatin1Char(':') +
                                                   environment.value(QStringLiteral("PATH")));
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    QVERIFY(shell.waitForFinished(120'000));
    const QString printed = QString::fromUtf8(shell.readAllStandardOutput());
    QVERIFY2(printed == QStringLiteral("exit 143\n%PDF-\n"),
             qPrintable(printed + shell.readAllStandardError()));
}

QTEST_GUILESS_MAIN(TestDocs)
#include "tst_docs.moc"
