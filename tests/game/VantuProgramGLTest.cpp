// The game program itself: started as tools/run starts it, ended by a signal; started where
// no display can be had, it says why and ends; run headless for 90 frames from a copy of res/,
// its last frame shows the game's world over the whole window.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/BuildPaths.h"
#include "support/TestEnvironment.h"

#include <lodepng.h>

#include <cstdlib>
#include <filesystem>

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

// Ends and reaps the child when the test leaves before it did (a failed assertion): a sanitized
// game left behind would keep running frames for the rest of the run.
class ChildGuard
{
public:
    explicit ChildGuard(pid_t pid) : m_pid(pid) {}
    ~ChildGuard()
    {
        int status = 0;
        // Zero: still our child and running; a reaped child gives -1 and is left alone.
        if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

private:
    pid_t m_pid;
};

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
        const char* path = vtest::build::kGameExecutable;
        char* const argv[] = {const_cast<char*>(path), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, path, nullptr, nullptr, argv, environ), 0) << path;
        const ChildGuard guard(pid);

        // Started (a loaded machine may take a while), then running frames, not ended on its own.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!catchesCloseSignals(pid) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int status = 0;
        EXPECT_FALSE(waitFor(pid, &status, 1000)) << "the program ended by itself, status " << status;
        ASSERT_EQ(kill(pid, signal), 0);
        // The sanitized build checks for leaks on its way out, which takes a while on a loaded machine.
        const bool ended = waitFor(pid, &status, 60000);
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

// A display number that nothing serves.
std::string unservedDisplay()
{
    for (int n = 900; n < 1000; ++n)
    {
        const std::string number = std::to_string(n);
        struct stat st;
        if (stat(("/tmp/.X11-unix/X" + number).c_str(), &st) != 0 &&
            stat(("/tmp/.X" + number + "-lock").c_str(), &st) != 0)
            return ":" + number;
    }
    return ":999";
}

TEST(VantuProgram, WithoutADisplayItSaysWhyAndEnds)
{
    struct Case
    {
        const char* name;
        std::string display; // empty: no DISPLAY at all
        bool interactive;    // a user is assumed, so the message box is tried and fails
    };
    const Case cases[] = {
        {"no DISPLAY", "", false},
        {"no DISPLAY, a user", "", true},
        {"a display no server answers", unservedDisplay(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto isDropped = [](const std::string& entry) {
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "VANTU_NONINTERACTIVE=", "CI="})
            {
                if (entry.rfind(name, 0) == 0)
                    return true;
            }
            return false;
        };
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
        {
            if (!isDropped(*e))
                env.emplace_back(*e);
        }
        if (!c.display.empty())
            env.push_back("DISPLAY=" + c.display);
        if (!c.interactive)
            env.push_back("VANTU_NONINTERACTIVE=1");
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const std::string errPath = vtest::tempRoot() + "/no-display.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char* path = vtest::build::kGameExecutable;
        char* const argv[] = {const_cast<char*>(path), nullptr};
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0) << path;
        const ChildGuard guard(pid);

        // Generous for a sanitized build on a loaded machine; the program itself takes well under a second.
        int status = 0;
        const bool ended = waitFor(pid, &status, 30000);
        if (!ended)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(ended) << "still running without a display after " << elapsed << " ms";
        std::ifstream in(errPath);
        const std::string err((std::istreambuf_iterator<char>(in)), {});
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << err;
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        // The message box's text, whether or not a box could be shown, then the reason.
        EXPECT_NE(err.find("[messagebox] ERROR\nWindow Creation Error.\n"), std::string::npos) << err;
        EXPECT_NE(err.find("cannot start: Window Creation Error. (no display"), std::string::npos) << err;
        EXPECT_EQ(err.find("ASSERT"), std::string::npos) << err;
    }
}

TEST(VantuProgram, NinetyFramesShowTheWorldOverTheWholeWindow)
{
    namespace fs = std::filesystem;
    const std::string dir = vtest::tempRoot() + "/headless-run";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(vtest::sourceDir() + "/res", dir + "/res", fs::copy_options::recursive);
    const std::string shot = dir + "/shot.png";

    // Leaks are not this test's concern (the game's own objects are checked by the game's GL
    // tests): after a normal quit, LeakSanitizer reports two small blocks that a system library
    // allocated, under stacks it cannot unwind, so no suppression can name them.
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e)
    {
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0)
            asan = std::string(*e) + ":";
        else
            env.emplace_back(*e);
    }
    env.push_back(asan + "detect_leaks=0");
    env.push_back("VANTU_QUIT_AFTER_FRAMES=90");
    env.push_back("VANTU_SCREENSHOT=" + shot);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const std::string outPath = dir + "/out.txt";
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* path = vtest::build::kGameExecutable;
    char* const argv[] = {const_cast<char*>(path), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << path;
    const ChildGuard guard(pid);
    int status = 0;
    const bool ended = waitFor(pid, &status, 240000);
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::ifstream in(outPath);
    const std::string out((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(ended) << "still running after 90 frames\n" << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;

    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&pixels, &w, &h, shot.c_str()), 0u) << out;
    std::unique_ptr<unsigned char, decltype(&free)> owned(pixels, &free);
    ASSERT_EQ(w, 1600u);
    ASSERT_EQ(h, 900u);
    auto px = [&](unsigned x, unsigned y) { return &pixels[(size_t(y) * w + x) * 4]; };
    size_t clearBlue = 0, differing = 0, outsidePatch = 0, total = 0;
    const unsigned char* first = px(0, 0);
    for (unsigned y = 0; y < h; y += 4)
    {
        for (unsigned x = 0; x < w; x += 4)
        {
            const unsigned char* p = px(x, y);
            ++total;
            if (p[2] > 200 && p[0] < 60 && p[1] < 60)
                ++clearBlue;
            if (std::abs(p[0] - first[0]) + std::abs(p[1] - first[1]) + std::abs(p[2] - first[2]) > 24)
                ++differing;
            // The level's warm colour (red over blue), beyond the patch an unresized target covers.
            if ((x >= 426 || y >= 240) && p[0] > p[2] + 20)
                ++outsidePatch;
        }
    }
    EXPECT_GT(differing, total / 10) << "a uniform image";
    EXPECT_LT(clearBlue, total / 2) << "mostly the clear colour";
    EXPECT_GT(outsidePatch, total / 2) << "the world does not reach beyond the top-left patch";
    fs::remove_all(dir);
}

// A folder holding a copy of res/, to run the game in.
std::string runFolder(const char* name)
{
    namespace fs = std::filesystem;
    const std::string dir = vtest::tempRoot() + "/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(vtest::sourceDir() + "/res", dir + "/res", fs::copy_options::recursive);
    return dir;
}

// Written by the game at its second frame: from then on its frame loop takes a close request at
// once. Before it, a close request that waits longer than the start's grace ends it at once.
constexpr const char* kRunningMark = "running.png";

// Starts the game in dir with the given descriptors and the test's environment, leak checks off
// (see above); -1 when it cannot be started.
pid_t spawnGameIn(const std::string& dir, posix_spawn_file_actions_t& actions)
{
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e)
    {
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0)
            asan = std::string(*e) + ":";
        else
            env.emplace_back(*e);
    }
    env.push_back(asan + "detect_leaks=0");
    // The frame loop's mark: a screenshot of its second frame (waitUntilRunning).
    env.push_back("VANTU_SCREENSHOT=" + dir + "/" + kRunningMark);
    env.push_back("VANTU_SCREENSHOT_FRAME=2");
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const char* path = vtest::build::kGameExecutable;
    char* const argv[] = {const_cast<char*>(path), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, path, &actions, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// Waits until the program catches the close signals; false when it ended first (status set)
// or never got there.
bool waitUntilCatching(pid_t pid, int* status)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end)
    {
        if (waitpid(pid, status, WNOHANG) == pid)
            return false;
        if (catchesCloseSignals(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits until the game in dir runs its frame loop; false when it ended first (status set) or
// never got there.
bool waitUntilRunning(pid_t pid, const std::string& dir, int* status)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < end)
    {
        if (waitpid(pid, status, WNOHANG) == pid)
            return false;
        if (std::filesystem::exists(dir + "/" + kRunningMark, ec))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string describe(int status)
{
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The game started in dir reaches its frame loop, keeps running, and ends with status 0 on
// SIGTERM (killed when it hangs).
void expectRunsThenEndsCleanly(pid_t pid, const std::string& dir)
{
    int status = 0;
    ASSERT_TRUE(waitUntilCatching(pid, &status)) << describe(status);
    ASSERT_TRUE(waitUntilRunning(pid, dir, &status)) << describe(status);
    EXPECT_FALSE(waitFor(pid, &status, 3000)) << "ended by itself, " << describe(status);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const bool ended = waitFor(pid, &status, 60000);
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "it hangs";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

TEST(VantuProgram, ClosedStandardStreamsNeitherEndNorHangIt)
{
    enum class Streams
    {
        PipeNobodyReads,
        Closed,
    };
    for (Streams streams : {Streams::PipeNobodyReads, Streams::Closed})
    {
        SCOPED_TRACE(streams == Streams::Closed ? "standard streams closed" : "output into a pipe nobody reads");
        const std::string dir = runFolder("closed-streams");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int ends[2] = {-1, -1};
        if (streams == Streams::PipeNobodyReads)
        {
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
            posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
        }
        else
        {
            for (int fd = 0; fd <= 2; ++fd)
                posix_spawn_file_actions_addclose(&actions, fd);
        }
        if (streams == Streams::PipeNobodyReads)
            close(ends[0]); // before the start: the first line written meets a closed pipe
        const pid_t pid = spawnGameIn(dir, actions);
        posix_spawn_file_actions_destroy(&actions);
        if (ends[1] >= 0)
            close(ends[1]);
        ASSERT_GT(pid, 0);
        const ChildGuard guard(pid);
        expectRunsThenEndsCleanly(pid, dir);
        std::filesystem::remove_all(dir);
    }
}

TEST(VantuProgram, PipesFoldersAndDevicesInPlaceOfItsFilesNeverHoldTheStart)
{
    namespace fs = std::filesystem;
    enum class StandIn
    {
        Pipe,
        Folder,
        Device,
    };
    const char* const files[] = {"res/fmod/Master.bank", "res/fmod/Master.strings.bank",
                                 "res/sfx/hit.wav",      "res/level_a.png",
                                 "res/assets.xml",       "res/fonts/nokia8.fnt"};
    for (StandIn kind : {StandIn::Pipe, StandIn::Folder, StandIn::Device})
    {
        SCOPED_TRACE(kind == StandIn::Pipe ? "pipes" : kind == StandIn::Folder ? "folders" : "devices");
        const std::string dir = runFolder("stand-ins");
        for (const char* file : files)
        {
            const std::string path = dir + "/" + file;
            fs::remove(path);
            if (kind == StandIn::Pipe)
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
            else if (kind == StandIn::Folder)
                fs::create_directories(path);
            else
                fs::create_symlink("/dev/zero", path);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const pid_t pid = spawnGameIn(dir, actions);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(pid, 0);
        const ChildGuard guard(pid);
        // It runs its frames: nothing it opens waits on a writer or reads without end.
        expectRunsThenEndsCleanly(pid, dir);
        fs::remove_all(dir);
    }
}

TEST(VantuProgram, ASignalDuringASlowStartEndsItPromptly)
{
    // A large floor-only level: building it takes a while, and a signal meanwhile is answered.
    const std::string dir = runFolder("slow-start");
    constexpr unsigned kSide = 512;
    const std::vector<unsigned char> red = [] {
        std::vector<unsigned char> px(size_t(kSide) * kSide * 4, 0);
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = px[i + 3] = 255;
        return px;
    }();
    ASSERT_EQ(lodepng_encode32_file((dir + "/res/level_a.png").c_str(), red.data(), kSide, kSide), 0u);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const pid_t pid = spawnGameIn(dir, actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    const ChildGuard guard(pid);
    int status = 0;
    ASSERT_TRUE(waitUntilCatching(pid, &status)) << describe(status);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Two seconds for the frame loop to take the request, then a little for the end itself.
    const bool ended = waitFor(pid, &status, 4000);
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "still running 4 s after SIGTERM";
    // Ended by the frame loop, or at once while the level was still being built: cleanly both ways.
    ASSERT_TRUE(WIFEXITED(status)) << describe(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << describe(status);
    std::filesystem::remove_all(dir);
}

} // namespace
