#pragma once

// Measures work that costs most the first time a process does it (a cache filled, a library set
// up, symbols bound): each iteration starts this program afresh, the new process prepares the
// work, times it and sends the figures back through a pipe. The benchmark program's main() must
// call runFirstTimeChild() first.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>

namespace quillby::bench {

// Prepares the work for its argument (not timed) and returns it; whatever the returned work
// holds is released after the timing.
using FirstTimeWork = std::function<std::function<void()>(const std::string &argument)>;

inline std::map<std::string, FirstTimeWork> &firstTimeWorks()
{
    static std::map<std::string, FirstTimeWork> works;
    return works;
}

struct FirstTimeFigures {
    double wallSeconds = 0;
    double cpuSeconds = 0;   // of the thread that did the work
};

inline double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// In a process started by measureFirstTime(): runs the named work and exits with its status.
// Returns -1 in any other process.
inline int runFirstTimeChild(int argc, char **argv)
{
    if (argc != 5 || std::strcmp(argv[1], "--first-time") != 0) {
        return -1;
    }
    const auto found = firstTimeWorks().find(argv[2]);
    if (found == firstTimeWorks().end()) {
        return 3;
    }
    const int channel = std::stoi(argv[4]);
    FirstTimeFigures figures;
    {
        std::function<void()> work = found->second(argv[3]);
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        work();
        figures.cpuSeconds = threadCpuSeconds() - cpuStart;
        figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    const bool sent = ::write(channel, &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    return sent ? 0 : 1;
}

inline bool runInFreshProcess(const std::string &work, const std::string &argument, FirstTimeFigures &figures)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return false;
    }
    const std::string fd = std::to_string(channel[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::fcntl(channel[1], F_SETFD, 0);   // the write end stays open across exec
        ::execl("/proc/self/exe", "first-time", "--first-time", work.c_str(), argument.c_str(), fd.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(channel[1]);
    const bool received =
        child > 0 && ::read(channel[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(channel[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One benchmark iteration per fresh process, timed by that process's wall clock (register the
// benchmark with UseManualTime()); the CPU time of the working thread is reported beside it as
// "cpu_ms", the mean over the iterations (run one iteration per repetition for medians).
inline void measureFirstTime(benchmark::State &state, const std::string &work, const std::string &argument)
{
    double cpuSeconds = 0;
    for (auto _ : state) {
        FirstTimeFigures figures;
        if (!runInFreshProcess(work, argument, figures)) {
            state.SkipWithError("the fresh process failed");
            return;
        }
        state.SetIterationTime(figures.wallSeconds);
        cpuSeconds += figures.cpuSeconds;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.SetLabel(argument);
}

} // namespace quillby::bench
