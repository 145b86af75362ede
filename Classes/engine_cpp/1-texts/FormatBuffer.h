#pragma once
// One printf-style text formatted whole before anything is written, so that an argument may be
// the destination itself. Short texts stay on the stack; the measure and the format each get
// their own copy of the argument list.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Vantu {

class FormatBuffer
{
public:
    // args is copied, never consumed. A text longer than limit characters is measured only:
    // length() tells its size and text() is null.
    FormatBuffer(const char* fmt, va_list args, size_t limit = SIZE_MAX);
    ~FormatBuffer();
    FormatBuffer(const FormatBuffer&) = delete;
    FormatBuffer& operator=(const FormatBuffer&) = delete;

    // Formatted length, negative on a format error.
    int length() const { return m_length; }
    // The terminated text; null on a format error or past the limit.
    const char* text() const { return m_text; }

private:
    char m_local[512];
    char* m_heap = nullptr;
    const char* m_text = nullptr;
    int m_length = -1;
};

} // namespace Vantu
