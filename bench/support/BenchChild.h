#pragma once
// Shared by the benchmarks that measure a whole process's worth of work (a game run, a level's
// first frame): the clocks they read, and a measure taken in a child process, so that what the
// run leaves behind (heaps, GL state, a crash) stays out of the benchmark's own process.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

namespace vantu_bench {

inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline double wallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs measure() in a child and gives back the plain value it returned; false when the child
// did not give one.
template <class Result, class Measure>
bool measureInChildProcess(Measure measure, Result& out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        const Result r = measure();
        const bool sent = write(fds[1], &r, sizeof r) == ssize_t(sizeof r);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    bool got = false;
    if (child > 0)
    {
        got = read(fds[0], &out, sizeof out) == ssize_t(sizeof out);
        int status = 0;
        got = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got;
    }
    close(fds[0]);
    return got;
}

} // namespace vantu_bench
