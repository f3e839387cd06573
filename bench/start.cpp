// Cold start of desktop programs under an X server: from exec to their first window being
// mapped (the MapNotify event, not a poll), and their peak resident memory once shown.
//   bench_start RUNS LABEL=COMMAND [LABEL=COMMAND ...]     the first program is the reference

#include "Stats.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

long PeakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

bool WaitForMap(Display *display, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool RunOnce(Display *display, TProgram &program)
{
    XSync(display, True); // forget every earlier event
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (std::string &part : program.Command)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    const bool mapped = WaitForMap(display, std::chrono::seconds(20));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // settle after the first paint
    const long peak = PeakResidentKiB(pid);
    Stop(pid);
    if (!mapped)
        return false;
    program.StartMs.push_back(ms);
    program.PeakMiB.push_back(double(peak) / 1024.0);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_start RUNS LABEL=COMMAND...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<TProgram> programs;
    for (int i = 2; i < argc; ++i) {
        const std::string spec = argv[i];
        TProgram program{spec.substr(0, spec.find('=')), {}, {}, {}};
        std::istringstream words(spec.substr(spec.find('=') + 1));
        for (std::string word; words >> word;)
            program.Command.push_back(word);
        programs.push_back(program);
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_start: no X display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // Side by side: each run starts every program once, in turn.
    for (int run = 0; run < runs; ++run) {
        for (TProgram &program : programs) {
            if (!RunOnce(display, program))
                std::fprintf(stderr, "bench_start: %s mapped no window\n", program.Label.c_str());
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
    XCloseDisplay(display);
    return 0;
}
