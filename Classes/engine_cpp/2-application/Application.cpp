#include "engine_cpp/2-application/Application.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-time/PerfCounter.h"

#include <cstdarg>
#include <cstdint>
#include <mutex>

namespace Vantu {

FILE* g_SysLogFile = nullptr;
FILE* g_SysLogTTY = nullptr;

namespace {

bool g_fileVerbose = false;
bool g_ttyVerbose = false;
bool g_verbose = false;
bool g_clockPrefix = false;
uint64_t g_firstTime = 0;
uint64_t g_previousTime = 0;

// One message at a time, so that lines and the prefix's clock readings stay whole.
std::mutex& logLock()
{
    static std::mutex s_lock;
    return s_lock;
}

} // namespace

void sysLog(const char* format, ...)
{
    FILE* file = g_SysLogFile;
    FILE* tty = g_SysLogTTY;
    if (!file && !tty)
        return;

    std::lock_guard<std::mutex> guard(logLock());
    if (g_clockPrefix)
    {
        const uint64_t now = PerfCounter::toNanoseconds(PerfCounter::now());
        if (g_firstTime == 0)
        {
            // The first prefixed message shows 0 for both numbers.
            g_firstTime = now;
            g_previousTime = now;
        }
        char prefix[64];
        safeSnprintf(prefix, sizeof(prefix), "[clock %-6lld abs, %-5lld ms] ",
                     static_cast<long long>((now - g_firstTime) / 1000000),
                     static_cast<long long>((now - g_previousTime) / 1000000));
        g_previousTime = now;
        if (file)
            fprintf(file, "%s", prefix);
        if (tty)
            debugPrint("%s", prefix);
    }

    va_list args;
    va_start(args, format);
    if (file)
    {
        // Each sink formats from its own copy: a consumed list cannot be read again.
        va_list copy;
        va_copy(copy, args);
        vfprintf(file, format, copy);
        va_end(copy);
        fflush(file);
    }
    if (tty)
    {
        va_list copy;
        va_copy(copy, args);
        debugPrintV(format, copy);
        va_end(copy);
        fflush(stdout);
    }
    va_end(args);
}

bool openSysLogFile(const char* path, bool verbose)
{
    VANTU_ASSERT(g_SysLogFile == 0);
    if (g_SysLogFile)
        return false; // the open file stays
    FILE* file = path ? fopen(path, "wt") : nullptr;
    std::lock_guard<std::mutex> guard(logLock());
    g_SysLogFile = file;
    g_fileVerbose = verbose && file;
    g_verbose = g_fileVerbose || g_ttyVerbose;
    return file != nullptr;
}

bool openSysLogTTY(bool verbose)
{
    VANTU_ASSERT(g_SysLogTTY == 0);
    if (g_SysLogTTY)
        return false;
    std::lock_guard<std::mutex> guard(logLock());
    g_SysLogTTY = stdout;
    g_ttyVerbose = verbose && g_SysLogTTY;
    g_verbose = g_fileVerbose || g_ttyVerbose;
    return g_SysLogTTY != nullptr;
}

bool isSysLogVerbose()
{
    return g_verbose;
}

void setSysLogClockPrefix(bool on)
{
    g_clockPrefix = on;
}

} // namespace Vantu
