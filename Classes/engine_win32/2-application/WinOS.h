#pragma once
// Operating-system services of the engine: processes, message boxes, the save dialog, opening
// documents, system error texts, debug text and the C random generator.

#include <cstdint>
#include <string>

namespace plat {
struct Process;
}

namespace Vantu {

using ProcessHandle = plat::Process*;

// Flags of startProcess.
enum StartProcessFlags : uint32_t
{
    START_PROCESS_HIDE_WINDOW = 1, // no window to hide here: accepted and ignored
    START_PROCESS_NO_STDOUT = 2,   // the child writes its standard output to /dev/null
    START_PROCESS_NO_STDERR = 4,   // the same for its standard error
};

constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFF;
constexpr uint32_t MAX_PATH_LENGTH = 260;

// Starts the program of a command line split by the Windows rules (no shell runs it), with no
// standard input and none of this process's other descriptors. This process's own streams stay
// open. Null when it cannot start; the caller closes the handle.
ProcessHandle startProcess(const char* commandLine, uint32_t flags);
// Starts it with this process's streams and lets it run; whether it started.
bool runProcess(const char* commandLine);
// False on time-out, and on failure with exitCode -1.
bool waitForProcess(ProcessHandle process, int32_t* exitCode, uint32_t timeoutMs);
bool isProcessRunning(ProcessHandle process);
void closeHandle(ProcessHandle process);

void showWarningBox(const char* text, const char* caption);
void showInfoBox(const char* text, const char* caption);
// The path chosen to save to (backslashes as slashes), "" when cancelled. The extension, with or
// without its dot, is added to a name typed without one.
std::string showSaveFileDialog(const char* defaultPath, const char* extension);
// Opens an existing file or an address in its default application; anything else is refused.
bool openWithShell(const char* path);

// The system's text for an errno value; free it with freeSystemErrorText.
char* getSystemErrorText(int32_t errorCode);
void freeSystemErrorText(char* text);
// Copies at most MAX_PATH_LENGTH - 1 characters and the terminator.
void copyPath(char* destination, const char* source);

// Debug text: written unchanged to the standard output (and to the debugger's view when one
// is attached, which on Linux is the same stream).
void outputDebugText(const char* text);

// The C library's generator.
int rand();

namespace OS {
// The warning box under the name the framework's tools call it by.
void messageBox(const char* text, const char* title);
} // namespace OS

} // namespace Vantu
