/*
 * Builds log lines and sends them to standard output or to a hook. Plain, levelled, coloured and
 * object messages all end in trace, which drops empty text, then either hands the message to
 * traceHook or writes it behind a time stamp. tick and printLine print directly, so the hook
 * doesn't see them. Warnings first pass through a process-wide set of texts already seen.
 */
#include "engine_cpp/1-memory/HeldFn.h"
#include "rs/Trace.h"

#include "rd/Agent.h"
#include "rs/FrameworkGlobals.h"
#include "rs/StringUtils.h"
#include "rs/Timer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_set>

namespace rs {

R_FRAMEWORK_BASE_GLOBAL Vantu::HeldFn<void(const char*)> traceHook;
int traceLevel = 0;

namespace {

std::unordered_set<std::string>& warned()
{
    // Allocated on first use and never deleted, so a warning raised by a static destructor at exit
    // still finds a live set.
    static std::unordered_set<std::string>* s = new std::unordered_set<std::string>();
    return *s;
}

std::unordered_set<std::string>& traced()
{
    static std::unordered_set<std::string>* s = new std::unordered_set<std::string>();
    return *s;
}

void traceColored(const char* color, const char* message)
{
    // The colour codes make the line non-empty, so a null or empty message still gets past trace's
    // empty test.
    std::string line(color);
    line += message ? message : "";
    line += kTraceResetColor;
    trace(line.c_str());
}

} // namespace

void traceAtLevel(const char* message, int level)
{
    // At the default level 0, a level 0 message prints and a level 1 message is dropped.
    if (traceLevel >= level)
        trace(message);
}

void tick(const char* label)
{
    // Ticks last 100 ns: 25,000,000 of them give 2.5 s.
    const double seconds = static_cast<double>(Timer::ticksSinceStart()) / 1e7;
    printf("tick [%s] : %f s\n", label ? label : "", seconds);
}

void printLine(const std::string& text)
{
    printf("%s\n", text.c_str());
}

void markTraced(const char* text)
{
    traced().insert(text ? text : "");
}

void clearWarned()
{
    warned().clear();
}

} // namespace rs

void trace(const char* message)
{
    if (rs::strIsEmpty(message))
        return;
    if (rs::traceHook)
    {
        // The hook gets the bare message, without stamp or line end.
        rs::traceHook(message);
        return;
    }
    // One write of the whole line, however long: the message is not formatted, so no text
    // capacity limits it (a dumped save can be megabytes).
    char stamp[64];
    const int stampLength = snprintf(stamp, sizeof stamp, "%0.2lf ", rs::Timer::getTimeStamp());
    // snprintf returns the length it wanted, which may exceed the buffer, or a negative value on
    // error; hence the clamp to 63 and the empty stamp.
    std::string line(stamp, stampLength > 0 ? std::min(size_t(stampLength), sizeof stamp - 1) : 0);
    line += message;
    line += " \n";
    fwrite(line.data(), 1, line.size(), stdout);
}

void traceString(const std::string& message)
{
    if (!message.empty())
        trace(message.c_str());
}

void traceError(const char* message)
{
    rs::traceColored(rs::kTraceErrorColor, message);
}

void traceWarning(const char* message)
{
    // insert reports false for a text already in the set; null counts as the empty text.
    if (!rs::warned().insert(message ? message : "").second)
        return;
    rs::traceColored(rs::kTraceWarningColor, message);
}

void tracePurple(const char* message)
{
    rs::traceColored(rs::kTracePurpleColor, message);
}

void traceAg(const char* label, const rd::Agent* agent)
{
    if (!agent)
        return;
    // The formatted temporary lives until trace returns, so its c_str() stays valid throughout the
    // call.
    trace(formatStr256("traceAg: %s name: %s uid:%ld addr:0x%" PRIxPTR, label ? label : "", agent->name.c_str(),
                       static_cast<long>(agent->uid), reinterpret_cast<uintptr_t>(agent))
              .c_str());
}

void traceObj(const char* label, const void* object)
{
    if (!object)
        return;
    trace(
        formatStr256("traceObj: %s addr:0x%" PRIxPTR, label ? label : "", reinterpret_cast<uintptr_t>(object)).c_str());
}

Vantu::Str256 formatStr256(const char* format, ...)
{
    Vantu::Str256 text;
    va_list args;
    va_start(args, format);
    text.setfv(format, args);
    va_end(args);
    return text;
}
