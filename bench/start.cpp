// Cold start of Qt 6 desktop programs under an X server: from exec to the first paint of
// their window, flushed, and their peak resident memory by then. Each program runs with
// FIRST_PAINT_LIBRARY preloaded, which ends it right after that paint.
//   bench_start RUNS FIRST_PAINT_LIBRARY LABEL=COMMAND [LABEL=COMMAND ...]
// The first program is the reference of the ratios.

#include "Stats.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

bool RunOnce(const std::string &firstPaint, TProgram &program)
{
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LD_PRELOAD", firstPaint.c_str(), 1);
        std::vector<char *> argv;
        for (std::string &part : program.Command)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return false;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    program.StartMs.push_back(ms);
    program.PeakMiB.push_back(double(usage.ru_maxrss) / 1024.0); // KiB on Linux
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_start RUNS FIRST_PAINT_LIBRARY LABEL=COMMAND...\n");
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
                std::fprintf(stderr, "bench_start: %s did not paint and end\n",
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
