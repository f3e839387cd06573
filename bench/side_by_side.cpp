// Two builds side by side, in one run, on one machine: what sockets that wait for modules
// cost (quorvane-cli provision on 1, 4 and 16 COM numbers with nothing connected, on the PC
// fixture of the tests: 32 board UART nodes, udev's folders, no adapter), and what the
// window costs while idle with a module found and polled every 2 s.
//   bench_side_by_side NAME=BINDIR NAME=BINDIR     each BINDIR holds quorvane, quorvane-cli
// A look-up is one enumeration of the serial devices, counted from outside the program
// (TLookUpCounter), so that an older build is counted as this one is.
// Needs root (a mount namespace of its own) and Xvfb with xdotool.

#include "Machine.h"
#include "SimulatedModule.h"
#include "XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace quorvane;
using sim::TSimulatedModule;

namespace {

constexpr int kSocketsSeconds = 20;
// The window's idle cost is a few tens of milliseconds a minute, and one stray repaint or
// font look-up moves it by as much: several short rounds, in turn, and their spread.
constexpr int kIdleSeconds = 30;
constexpr int kIdleRounds = 5;

struct TBuild {
    QString Name;
    QString Folder;
};

// CPU time of every thread of a process so far, in seconds.
double CpuSeconds(qint64 pid)
{
    double total = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(task));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// A profile as the build's own command line reads it from a simulated module.
QString ReadProfile(const TBuild &build, const QString &folder)
{
    TSimulatedModule module;
    module.Start(folder.toStdString(), 1);
    QProcess read;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVANE_PORT_DIR", folder);
    read.setProcessEnvironment(environment);
    read.start(build.Folder + "/quorvane-cli", {"--port", "COM1", "read", "--json", "--show-key"});
    read.waitForFinished(10000);
    QFile profile(folder + "/profile.json");
    profile.open(QIODevice::WriteOnly);
    profile.write(read.readAllStandardOutput());
    return profile.fileName();
}

// quorvane-cli provision on COM3 and up, nothing connected, for kSocketsSeconds.
void MeasureWaitingSockets(const TBuild &build, int sockets)
{
    TMachine machine;
    if (!machine.Plug({}) || !machine.BoardUarts({0, 1}))
        return;
    QTemporaryDir state;
    const QString profile = ReadProfile(build, state.path());
    QStringList arguments{QStringLiteral(QUORVANE_WITH_MACHINE), machine.Root(),
                          build.Folder + "/quorvane-cli"};
    for (int port = 3; port < 3 + sockets; ++port)
        arguments << "--port" << QStringLiteral("COM%1").arg(port);
    arguments << "provision" << profile << "--journal" << state.filePath("journal.db")
              << "--node-id"
              << "0001";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QUORVANE_PORT_DIR");
    environment.insert("XDG_STATE_HOME", state.path());
    QProcess cli;
    cli.setProcessEnvironment(environment);
    TLookUpCounter opens(machine.SerialFolder());
    cli.start("unshare", QStringList{"--mount", "--propagation", "private"} + arguments);
    cli.waitForStarted(5000);
    QThread::sleep(2); // started, its journal opened
    const int before = opens.Take();
    const double cpuBefore = CpuSeconds(cli.processId());
    QThread::sleep(kSocketsSeconds);
    const double cpu = CpuSeconds(cli.processId()) - cpuBefore;
    const int lookUps = opens.Take() - before;
    cli.terminate();
    cli.waitForFinished(10000);
    std::printf("| %d | %s | %.1f | %.3f s |\n", sockets, qPrintable(build.Name),
                double(lookUps) / kSocketsSeconds, cpu * 60 / kSocketsSeconds);
    std::fflush(stdout);
}

// The window with a module found on COM1, left to its 2-second poll: CPU seconds a minute.
double MeasureIdleWindow(const TBuild &build, const QString &display)
{
    QTemporaryDir folder;
    TSimulatedModule module;
    module.Start(folder.path().toStdString(), 1);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QUORVANE_PORT_DIR", folder.path());
    environment.insert("HOME", folder.path());
    environment.insert("XDG_STATE_HOME", folder.filePath("state"));
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(build.Folder + "/quorvane", {});
    window.waitForStarted(5000);
    QProcess search;
    QProcessEnvironment shown = QProcessEnvironment::systemEnvironment();
    shown.insert("DISPLAY", display);
    search.setProcessEnvironment(shown);
    search.start("xdotool", {"search", "--sync", "--onlyvisible", "--pid",
                             QString::number(window.processId())});
    search.waitForFinished(20000);
    const QString id = QString::fromLatin1(search.readAllStandardOutput()).section('\n', 0, 0);
    // OPEN, where the window's design puts it.
    QProcess click;
    click.setProcessEnvironment(shown);
    click.start("xdotool", {"mousemove", "--sync", "--window", id, "524", "68", "click", "1"});
    click.waitForFinished(10000);
    QElapsedTimer found;
    found.start();
    while (module.Requests().size() < 5 && found.elapsed() < 20000) // identify, reads, LBT
        QThread::msleep(100);
    QThread::sleep(3);
    const std::size_t polled = module.Requests().size();
    const double cpuBefore = CpuSeconds(window.processId());
    QThread::sleep(kIdleSeconds);
    const double cpu = CpuSeconds(window.processId()) - cpuBefore;
    const bool polledAll = module.Requests().size() - polled >= std::size_t(kIdleSeconds / 2 - 1);
    window.terminate();
    window.waitForFinished(10000);
    return polledAll ? cpu * 60 / kIdleSeconds : -1; // a window that lost its module
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<TBuild> builds;
    for (const QString &argument : app.arguments().mid(1))
        builds.push_back({argument.section(u'=', 0, 0), argument.section(u'=', 1)});
    if (builds.empty() || !CanMakeMountNamespaces()) {
        std::fprintf(stderr, "usage, as root: bench_side_by_side NAME=BINDIR...\n");
        return 2;
    }
    std::printf("| empty sockets | build | look-ups a second | CPU time a minute |\n"
                "|---|---|---|---|\n");
    for (const int sockets : {1, 4, 16}) {
        for (const TBuild &build : builds)
            MeasureWaitingSockets(build, sockets);
    }
    QProcess xvfb;
    const QString display = StartXvfb(xvfb, QStringLiteral("1024x768x24"));
    std::map<QString, std::vector<double>> idle;
    for (int round = 0; round < kIdleRounds; ++round) {
        for (const TBuild &build : builds)
            idle[build.Name].push_back(MeasureIdleWindow(build, display));
    }
    std::printf("\n| window, module found and polled | rounds of %d s | CPU time a minute, "
                "min / median / max |\n|---|---|---|\n",
                kIdleSeconds);
    for (const TBuild &build : builds) {
        std::vector<double> &cpu = idle[build.Name];
        std::sort(cpu.begin(), cpu.end());
        std::printf("| %s | %zu | %.3f / %.3f / %.3f s |\n", qPrintable(build.Name), cpu.size(),
                    cpu.front(), cpu[cpu.size() / 2], cpu.back());
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
