/*
 * Turns the engine's operating-system calls into calls of the platform layer, adapting arguments
 * and results on the way. Command lines are split into words before a process starts, dialog paths
 * are brought to forward slashes, and null strings become empty ones in the save dialog and
 * copyPath. A handle from startProcess stays with the caller through waiting and polling until
 * closeHandle releases it.
 */
#include "engine_win32/2-application/WinOS.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vantu {

namespace {

plat::Process* start(const char* commandLine, const plat::SpawnOptions& options)
{
    const std::vector<std::string> words = plat::splitCommandLine(commandLine);
    // An empty or blank command line has no program word to start, so it is reported like a failed
    // start.
    if (words.empty())
        return nullptr;
    return plat::spawnProcess(words, options);
}

} // namespace

ProcessHandle startProcess(const char* commandLine, uint32_t flags)
{
    plat::SpawnOptions options;
    // The flags switch streams off, the options switch them on, hence the inverted tests: flags 2
    // drops only standard output, 6 drops both.
    options.inheritStdout = (flags & START_PROCESS_NO_STDOUT) == 0;
    options.inheritStderr = (flags & START_PROCESS_NO_STDERR) == 0;
    return start(commandLine, options);
}

bool runProcess(const char* commandLine)
{
    plat::Process* process = start(commandLine, plat::SpawnOptions());
    if (!process)
        return false;
    // Gives up only the handle; the child goes on, but its exit code can no longer be asked for.
    plat::releaseProcess(process);
    return true;
}

bool waitForProcess(ProcessHandle process, int32_t* exitCode, uint32_t timeoutMs)
{
    // Written first, so that a null handle or a time-out leaves -1 instead of an old value.
    if (exitCode)
        *exitCode = -1;
    if (!process)
    {
        VANTU_ASSERT(false);
        return false;
    }
    int32_t code = -1;
    // The engine's infinite value is translated to the platform's own constant; other time-outs
    // pass through as milliseconds.
    const bool ended = plat::waitProcess(process, timeoutMs == WAIT_INFINITE ? plat::kWaitForever : timeoutMs, &code);
    if (ended && exitCode)
        *exitCode = code;
    return ended;
}

bool isProcessRunning(ProcessHandle process)
{
    if (!process)
    {
        VANTU_ASSERT(false);
        return false;
    }
    return plat::isStillRunning(process);
}

void closeHandle(ProcessHandle process)
{
    plat::releaseProcess(process);
}

void showWarningBox(const char* text, const char* caption)
{
    plat::showMessageBox(caption, text, plat::MessageBoxButtons::Ok, plat::MessageBoxIcon::Warning,
                         plat::MessageBoxResult::Ok);
}

namespace OS {
void messageBox(const char* text, const char* title)
{
    showWarningBox(text, title);
}
} // namespace OS

void showInfoBox(const char* text, const char* caption)
{
    plat::showMessageBox(caption, text, plat::MessageBoxButtons::Ok, plat::MessageBoxIcon::Information,
                         plat::MessageBoxResult::Ok);
}

std::string showSaveFileDialog(const char* defaultPath, const char* extension)
{
    std::string ext = extension ? extension : "";
    // ".dat" and "dat" both become "dat", which yields the filter "*.dat" below.
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);

    const std::string path = defaultPath ? defaultPath : "";
    // Accepts either separator: "C:\saves\a.dat" is cut at index 8 into the folder "C:/saves",
    // once its slashes are turned, and the name "a.dat".
    const size_t cut = path.find_last_of("/\\");
    plat::FileDialogRequest request;
    request.save = true;
    if (cut == std::string::npos)
    {
        request.fileName = path;
    }
    else
    {
        request.folder = path.substr(0, cut);
        request.fileName = path.substr(cut + 1);
    }
    for (char& c : request.folder)
    {
        if (c == '\\')
            c = '/';
    }
    request.defaultExtension = ext;
    if (!ext.empty())
        request.filters.push_back({ext + " files", "*." + ext});

    std::string chosen = plat::showFileDialog(request);
    for (char& c : chosen)
    {
        if (c == '\\')
            c = '/';
    }
    return chosen;
}

bool openWithShell(const char* path)
{
    return plat::openWithDefaultApplication(path);
}

char* getSystemErrorText(int32_t errorCode)
{
    char buffer[256];
    const char* text = strerror_r(errorCode, buffer, sizeof(buffer));
    // Copied because the GNU strerror_r may return either a fixed string or the local buffer,
    // which ends with this call.
    return Vantu::strdup(text);
}

void freeSystemErrorText(char* text)
{
    if (text)
        free(text);
}

void copyPath(char* destination, const char* source)
{
    // Never more than the buffer's last byte, which stays for the terminator.
    copyString(destination, source ? source : "", MAX_PATH_LENGTH);
}

void outputDebugText(const char* text)
{
    fputs(text, stdout);
}

int rand()
{
    // The leading :: matters: a plain rand() would find this very function and recurse.
    return ::rand();
}

} // namespace Vantu
