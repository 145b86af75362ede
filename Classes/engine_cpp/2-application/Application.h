#pragma once
// The application unit. So far it holds the system log: printf-style lines to an optional log
// file and an optional console, each flushed after every message.

#include <cstdio>

namespace Vantu {

// The open log file and console stream, or null.
extern FILE* g_SysLogFile;
extern FILE* g_SysLogTTY;

// Writes one message, formatted as given (the caller ends it with its own line feed).
void sysLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens (truncates) the log file; false when it cannot be opened or a file is already open.
bool openSysLogFile(const char* path, bool verbose);
// Sends the log to the standard output too; false when the stream is missing or already set.
bool openSysLogTTY(bool verbose);
bool isSysLogVerbose();

// With the prefix on, every message starts with the milliseconds since the first prefixed
// message and since the previous one.
void setSysLogClockPrefix(bool on);

} // namespace Vantu
