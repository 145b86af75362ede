#pragma once
// Runs a case in a child process with a time bound, so that a case that never ends fails its
// test instead of hanging the program. The child's text (what the case returns) comes back
// through a pipe.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace vtest {

struct BoundedResult
{
    // False when the child ran past the bound (killed) or died without finishing.
    bool ended = false;
    std::string text;
};

inline BoundedResult runBounded(const std::function<std::string()>& body, int seconds)
{
    BoundedResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0)
    {
        close(fds[0]);
        const std::string text = body();
        size_t done = 0;
        while (done < text.size())
        {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool open = true;
    while (open)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0)
            open = false;
        else
            result.text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (open)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    waitpid(pid, &status, 0);
    result.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

} // namespace vtest
