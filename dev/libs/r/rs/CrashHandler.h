#pragma once
// The crash handler: on a fatal signal it writes a small XML report, the crash dump, into the
// temporary folder, tells the user where it is, and ends the process with the signal number.
//
// The handler does only async-signal-safe work: every buffer is reserved beforehand, text is
// formatted without allocation or stdio, the file is written with open/write, and the process
// ends with _exit. It runs on an alternate stack (so a stack overflow is reported too) and a
// second fault while it runs ends the process by the signal's default action.
//
// Dump: "crashdump_<minutes>_<seconds>.xml" in TMPDIR (else /tmp), created fresh (never through
// a link, mode 0600; "_1", "_2"... before ".xml" when the name is taken). An XML declaration
// and top-level elements of three lines each, values XML-escaped.

#include "engine_cpp/1-texts/Str.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace rs {

// Written into every dump; empty unless the application fills them in.
extern Vantu::Str crashUserContext;
extern Vantu::Str gameVersion;

// The console logs written into a dump: the source calls visit once per live console, in the
// consoles' order. It runs inside the signal handler, so it only reads.
using CrashLogVisitor = void (*)(const char* text, size_t size, void* context);
using CrashLogSource = void (*)(CrashLogVisitor visit, void* context);
void setCrashLogSource(CrashLogSource source);

// The clock of the dump's name (tests); null puts time() back.
using CrashClock = time_t (*)();
void setCrashClock(CrashClock clock);

// Once per process, whoever asks first (shares rs::crashHandlersInstalled with rs::init):
// SIGABRT, SIGSEGV, SIGILL, SIGFPE and SIGBUS, and an alternate stack for this thread.
void installCrashHandlers();

// The handler; does not return.
[[noreturn]] void onCrashSignal(int signal);

// Appends the dump to the dump text (which is never cleared: a second dump follows the first)
// and writes the whole text to the file. False when no file could be created.
bool writeCrashDump(const std::string& fileName, int signal);
bool writeCrashDump(const char* fileName, int signal);

// One element: "<name>", the escaped value, "</name>", each line ended by "\n".
void writeCrashElement(const char* name, std::string_view value);
// The stack part of a dump: split at rs::kCallStackMarker into stack_context (before it) and
// stack_top (after it, up to a second marker), backslashes made slashes; full_stack otherwise.
void writeCrashStackElements(std::string_view stack);

// "SIGSEGV" and the like; null for a signal the handler does not name.
const char* crashSignalName(int signal);
// "crashdump_7_3.xml" for a local time of hh:07:03.
void crashDumpFileName(time_t when, char* out, size_t size);

std::string_view crashDumpText();
// The file the last dump went to, or the path it tried.
const char* lastCrashDumpPath();

} // namespace rs
