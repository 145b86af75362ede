#pragma once
// The framework's log: one line per message on standard output, behind the seconds since the
// program's start, with colours for errors and warnings and a once-only rule for warnings.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-texts/Str.h"

#include <functional>
#include <string>

namespace rd {
class Agent;
}

namespace rs {

// When set, messages go here instead of standard output.
extern Vantu::HeldFn<void(const char*)> traceHook;
// traceAtLevel prints levels up to this one.
extern int traceLevel;

constexpr const char* kTraceErrorColor = "\33[31;5;31m";
constexpr const char* kTraceWarningColor = "\33[38;5;208m";
constexpr const char* kTracePurpleColor = "\33[38;5;92m";
constexpr const char* kTraceResetColor = "\33[0m";

void traceAtLevel(const char* message, int level);
// Seconds since the program's start, written directly to standard output.
void tick(const char* label);
void printLine(const std::string& text);
void markTraced(const char* text);
// Forgets the warnings already printed (harnesses).
void clearWarned();

} // namespace rs

// Nothing for a null or empty message.
void trace(const char* message);
void traceString(const std::string& message);
void traceError(const char* message);
// Each text is printed once per run.
void traceWarning(const char* message);
void tracePurple(const char* message);
void traceAg(const char* label, const rd::Agent* agent);
void traceObj(const char* label, const void* object);

// Formatted into 256 inline characters; a longer text moves to the heap, nothing is cut.
Vantu::Str256 formatStr256(const char* format, ...) __attribute__((format(printf, 1, 2)));
