// The game program itself: started as tools/run starts it, ended by a signal.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Waits for the child's end; false when it is still running after the time.
bool waitFor(pid_t pid, int* status, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether the process catches both signals yet (its handlers are installed at start-up).
bool catchesCloseSignals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("SigCgt:", 0) != 0)
            continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
        return (caught & wanted) == wanted;
    }
    return false;
}

TEST(VantuProgram, SignalsEndTheProgramCleanly)
{
    for (int signal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        const char* path = VANTU_GAME_EXECUTABLE;
        char* const argv[] = {const_cast<char*>(path), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, path, nullptr, nullptr, argv, environ), 0) << path;

        // Started (a loaded machine may take a while), then running frames, not ended on its own.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!catchesCloseSignals(pid) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int status = 0;
        EXPECT_FALSE(waitFor(pid, &status, 1000)) << "the program ended by itself, status " << status;
        ASSERT_EQ(kill(pid, signal), 0);
        const bool ended = waitFor(pid, &status, 20000);
        if (!ended)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "the program did not end after the signal";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
