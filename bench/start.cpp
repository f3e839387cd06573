// Cold start of desktop programs under an X server, and their peak resident memory by then.
// With FIRST_PAINT_LIBRARY, to the first paint of a Qt 6 program's window, flushed: the
// library, preloaded, ends the program right after that paint. With --mapped instead, for
// any program (a peer built on Qt 5 or another toolkit): to the moment the X server shows a
// window of the program's process, which is then ended.
//   bench_start RUNS FIRST_PAINT_LIBRARY|--mapped LABEL=COMMAND [LABEL=COMMAND ...]
// The first program is the reference of the ratios.

#include "Stats.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct TProgram {
    std::string Label;
    std::vector<std::string> Command;
    std::vector<double> StartMs;
    std::vector<double> PeakMiB;
};

constexpr char kMapped[] = "--mapped";

pid_t Start(const std::string &firstPaint, TProgram &program)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (firstPaint != kMapped)
            ::setenv("LD_PRELOAD", firstPaint.c_str(), 1);
        std::vector<char *> argv;
        for (std::string &part : program.Command)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// _NET_WM_PID of a window, 0 when it has none.
unsigned long WindowPid(Display *display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    unsigned long pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return pid;
}

// Windows come and go while a program starts: one gone between listing and asking is no
// error to end on, as Xlib's default handler would.
int IgnoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// True once a viewable top-level window of the process is on the screen.
bool Shown(Display *display, pid_t pid)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool shown = false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes{};
        shown = XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable &&
                WindowPid(display, children[i]) == static_cast<unsigned long>(pid);
    }
    if (children)
        XFree(children);
    return shown;
}

bool RunOnce(const std::string &firstPaint, TProgram &program)
{
    const auto start = Clock::now();
    const pid_t pid = Start(firstPaint, program);
    int status = 0;
    rusage usage{};
    double ms = 0;
    if (firstPaint == kMapped) {
        Display *display = XOpenDisplay(nullptr);
        if (!display) {
            ::kill(pid, SIGTERM);
            ::wait4(pid, &status, 0, &usage);
            return false;
        }
        XSetErrorHandler(IgnoreXError);
        const auto giveUp = start + std::chrono::seconds(30);
        bool shown = false;
        while (!(shown = Shown(display, pid)) && Clock::now() < giveUp &&
               ::waitpid(pid, &status, WNOHANG) == 0)
            ::usleep(1000);
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        XCloseDisplay(display);
        ::kill(pid, SIGTERM);
        if (::wait4(pid, &status, 0, &usage) != pid || !shown)
            return false;
    } else {
        if (::wait4(pid, &status, 0, &usage) != pid)
            return false;
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
    }
    program.StartMs.push_back(ms);
    program.PeakMiB.push_back(double(usage.ru_maxrss) / 1024.0); // KiB on Linux
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_start RUNS FIRST_PAINT_LIBRARY|--mapped LABEL=COMMAND...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string firstPaint = argv[2];
    std::vector<TProgram> programs;
    for (int i = 3; i < argc; ++i) {
        const std::string spec = argv[i];
        TProgram program{spec.substr(0, spec.find('=')), {}, {}, {}};
        std::istringstream words(spec.substr(spec.find('=') + 1));
        for (std::string word; words >> word;)
            program.Command.push_back(word);
        programs.push_back(program);
    }
    // Side by side: each run starts every program once, in turn.
    for (int run = 0; run < runs; ++run) {
        for (TProgram &program : programs) {
            if (!RunOnce(firstPaint, program))
                std::fprintf(stderr, "bench_start: %s did not show a window\n",
                             program.Label.c_str());
        }
    }
    const TStats referenceStart = TStats::Of(programs.front().StartMs);
    const TStats referencePeak = TStats::Of(programs.front().PeakMiB);
    for (const TProgram &program : programs) {
        const TStats start = TStats::Of(program.StartMs);
        const TStats peak = TStats::Of(program.PeakMiB);
        std::printf("| %s | %zu | %.1f / %.1f / %.1f | %.2f | %.1f / %.1f / %.1f | %.2f |\n",
                    program.Label.c_str(), program.StartMs.size(), start.Min, start.Median,
                    start.Max, start.Median / referenceStart.Median, peak.Min, peak.Median,
                    peak.Max, peak.Median / referencePeak.Median);
    }
    return 0;
}
