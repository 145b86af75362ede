#pragma once
// Child processes, started with posix_spawn and never through a shell: a command's words are
// its arguments as they stand, so no text of it can run another command.

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct Process;

constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// This process's own surroundings, made safe at its start: a standard descriptor (0 to 2) it
// was started without is opened on /dev/null, so that no file, socket or display connection
// opened later takes its number and receives the log; and a write to a pipe nobody reads fails
// (the log line is dropped) instead of ending the program by SIGPIPE.
void guardStandardStreams();

struct SpawnOptions
{
    // Otherwise the child's stream is /dev/null. The child's standard input is always /dev/null,
    // and it inherits no other descriptor of this process.
    bool inheritStdout = true;
    bool inheritStderr = true;
};

// The words of a command line as the Windows run-time splits them: blanks separate, double
// quotes group, 2n backslashes before a quote give n and the quote groups, 2n + 1 give n and a
// literal quote; other backslashes stay.
std::vector<std::string> splitCommandLine(const char* commandLine);

// The program's path: a name holding a "/" as it is, else the first executable of that name in
// PATH; "" when there is none.
std::string findProgram(const std::string& name);

// Starts argv[0] (looked up in PATH) with the arguments; null when it cannot start (errno set).
Process* spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits at most timeoutMs (kWaitForever: until it ends). True when the process has ended, with
// its exit status, or 128 + the signal that ended it. False on time-out or failure (-1).
bool waitProcess(Process* process, uint32_t timeoutMs, int32_t* exitCode);
bool isStillRunning(Process* process);
int32_t getProcessId(const Process* process);
// Frees the record; a child still running is reaped when it ends.
void releaseProcess(Process* process);

// Runs the program to its end with its standard output read into output (standard error goes
// to /dev/null). False when it could not start; exitCode gets its status.
bool runAndCapture(const std::vector<std::string>& argv, std::string& output, int32_t* exitCode);

} // namespace plat
