#pragma once
// Bounded formatting and the debug print.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Vantu {

// Formats with vsnprintf and always terminates the buffer. Returns the full length the text
// needs (so a result >= size means it was cut), or size - 1 when the formatter failed.
int safeVsnprintf(char* buf, size_t size, const char* fmt, va_list args);
int safeSnprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

int formatString1024V(char* buf, const char* fmt, va_list args);
int formatString1024(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int formatString64(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// strncpy that always terminates.
void copyString(char* dst, const char* src, size_t size);

// Formats into 1024 bytes and hands the text to the debug output.
void debugPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debugPrintV(const char* fmt, va_list args);

} // namespace Vantu
