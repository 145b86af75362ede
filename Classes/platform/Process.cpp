/*
 * Starts child processes, waits for them with or without a time limit, and collects their output.
 * spawnProcess and runAndCapture both go through spawn, which sets up the child's descriptors and
 * signal state and returns a Process record. From then on reap is where the record learns of the
 * child's end: waitProcess, isStillRunning and releaseProcess call it, and it keeps the exit code
 * for later questions. The caller owns the record until releaseProcess deletes it; one record must
 * not be used from several threads at once, as its fields have no lock.
 */
#include "platform/Process.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plat {

// Belongs before the process opens anything else: a file already sitting on 0, 1 or 2 looks open
// here and is left alone.
void guardStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one: the ones below are open by now.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
    signal(SIGPIPE, SIG_IGN);
}

struct Process
{
    pid_t pid = -1;
    int pidfd = -1; // readable once the child has ended; -1 where the kernel has none
    // Once true the pid must not be used again, since the kernel may give it to another process
    // after the reaping.
    bool ended = false;
    int32_t exitCode = -1;
};

namespace {

// An exit with 3 gives 3 and an end by SIGKILL (9) gives 137; a program that itself exits with 137
// looks the same.
int32_t statusToExitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Reaps the child when it has ended (or waits for it); true once it has.
bool reap(Process* process, bool block)
{
    if (process->ended)
        return true;
    int status = 0;
    pid_t r;
    do
        r = waitpid(process->pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    process->ended = true;
    // A failed waitpid, for instance when the child was already reaped elsewhere, also counts as
    // ended, with -1, so that no caller waits on it forever.
    process->exitCode = r == process->pid ? statusToExitCode(status) : -1;
    return true;
}

bool isExecutable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

struct FileActions
{
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

// A child gets SIGPIPE at its default again: guardStandardStreams ignores it in this process,
// and an ignored signal stays ignored across exec.
struct SpawnAttributes
{
    posix_spawnattr_t attributes;
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // Without this flag the signal set above is ignored.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

Process* spawn(const std::vector<std::string>& argv, const SpawnOptions& options, int stdoutFd)
{
    if (argv.empty() || argv[0].empty())
    {
        errno = EINVAL;
        return nullptr;
    }
    FileActions fa;
    posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the child in the order added: the pipe must be copied to 1 before
    // everything from 3 up is closed.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&fa.actions, stdoutFd, 1);
    else if (!options.inheritStdout)
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
    if (!options.inheritStderr)
        posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of this process reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);

    // The pointers borrow the strings of argv, which must stay unchanged until the spawn call
    // returns; the list ends with a null.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const SpawnAttributes sa;
    const int err = posix_spawnp(&pid, args[0], &fa.actions, &sa.attributes, args.data(), environ);
    if (err != 0)
    {
        // posix_spawnp returns its error and need not set errno, which callers read.
        errno = err;
        return nullptr;
    }
    Process* process = new Process;
    process->pid = pid;
    process->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return process;
}

} // namespace

std::vector<std::string> splitCommandLine(const char* commandLine)
{
    std::vector<std::string> words;
    if (!commandLine)
        return words;
    const char* p = commandLine;
    for (;;)
    {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        std::string word;
        bool quoted = false;
        // Blanks end a word only outside quotes; a quote left open runs to the end of the line.
        while (*p && (quoted || (*p != ' ' && *p != '\t')))
        {
            if (*p == '\\')
            {
                size_t backslashes = 0;
                while (*p == '\\')
                {
                    ++backslashes;
                    ++p;
                }
                if (*p == '"')
                {
                    // Three backslashes and a quote give one backslash and a literal quote; with
                    // two, one backslash is added and the quote stays for the next pass, which
                    // toggles the grouping.
                    word.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1)
                    {
                        word += '"';
                        ++p;
                    }
                }
                else
                {
                    word.append(backslashes, '\\');
                }
                continue;
            }
            if (*p == '"')
            {
                quoted = !quoted;
                ++p;
                continue;
            }
            word += *p++;
        }
        // Added even when empty, so "" on the command line is an empty argument.
        words.push_back(std::move(word));
    }
    return words;
}

std::string findProgram(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return isExecutable(name) ? name : std::string();
    const char* path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty())
        {
            std::string candidate = dir + "/" + name;
            if (isExecutable(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

Process* spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    return spawn(argv, options, -1);
}

bool waitProcess(Process* process, uint32_t timeoutMs, int32_t* exitCode)
{
    if (exitCode)
        *exitCode = -1;
    if (!process)
        return false;
    if (timeoutMs == kWaitForever)
    {
        reap(process, true);
    }
    else if (!reap(process, false))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // The remainder is cut to whole milliseconds, so less than one counts as timed out; a
            // time-out of 0 checks once and returns.
            if (left.count() <= 0)
                break;
            // The pidfd wakes poll as soon as the child ends; without one the child is checked
            // about every millisecond.
            if (process->pidfd >= 0)
            {
                pollfd pfd{process->pidfd, POLLIN, 0};
                const int r = poll(&pfd, 1, static_cast<int>(left.count()));
                if (r < 0 && errno != EINTR)
                    break;
            }
            else
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (reap(process, false))
                break;
        }
    }
    if (!process->ended)
        return false;
    if (exitCode)
        *exitCode = process->exitCode;
    return process->exitCode >= 0;
}

// Finding the child ended also reaps it; the exit code stays in the record for a later
// waitProcess.
bool isStillRunning(Process* process)
{
    return process && !reap(process, false);
}

int32_t getProcessId(const Process* process)
{
    return process ? process->pid : -1;
}

void releaseProcess(Process* process)
{
    if (!process)
        return;
    if (process->pidfd >= 0)
        close(process->pidfd);
    if (!reap(process, false))
    {
        // No zombie left behind: someone waits for it.
        const pid_t pid = process->pid;
        // The pid is copied because the record is deleted while this thread may still be waiting.
        std::thread([pid] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }).detach();
    }
    delete process;
}

bool runAndCapture(const std::vector<std::string>& argv, std::string& output, int32_t* exitCode)
{
    output.clear();
    if (exitCode)
        *exitCode = -1;
    int fds[2];
    // Close-on-exec keeps both ends out of children started by other threads meanwhile; the copy
    // made on the child's 1 does not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    SpawnOptions options;
    options.inheritStderr = false;
    Process* process = spawn(argv, options, writeEnd.get());
    // Only the child may hold the write end, or the reads below never see the output end.
    writeEnd.close();
    if (!process)
        return false;
    char buffer[4096];
    // End of file needs every holder of the write end gone, so a grandchild that keeps the output
    // open delays the return.
    for (;;)
    {
        const ssize_t n = read(readEnd.get(), buffer, sizeof(buffer));
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    // Closed before the wait: a child still writing after a failed read then fails instead of
    // blocking on a full pipe.
    readEnd.close();
    waitProcess(process, kWaitForever, exitCode);
    releaseProcess(process);
    return true;
}

} // namespace plat
