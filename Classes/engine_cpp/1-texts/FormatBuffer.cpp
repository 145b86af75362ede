/*
 * Formats at most twice: the first pass both measures and, if the text fits the local array,
 * yields the result; a longer one within the limit is formatted again into an exact heap block.
 */
#include "engine_cpp/1-texts/FormatBuffer.h"

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstdio>
#include <cstdlib>

namespace Vantu {

FormatBuffer::FormatBuffer(const char* fmt, va_list args, size_t limit)
{
    // One va_list serves one vsnprintf only: on x86-64 Linux the first call consumes it.
    va_list measure;
    va_copy(measure, args);
    m_length = vsnprintf(m_local, sizeof(m_local), fmt, measure);
    va_end(measure);
    if (m_length < 0)
        return;
    // The length excludes the terminator: 511 characters fit the 512 bytes, 512 do not.
    if (static_cast<size_t>(m_length) < sizeof(m_local))
    {
        m_text = m_local;
        return;
    }
    if (static_cast<size_t>(m_length) > limit)
        return;
    m_heap = static_cast<char*>(malloc(static_cast<size_t>(m_length) + 1));
    if (!m_heap) [[unlikely]]
        fatalError("m_heap != nullptr", __FILE__, __LINE__, "out of memory (%d bytes)", m_length + 1);
    va_list format;
    va_copy(format, args);
    vsnprintf(m_heap, static_cast<size_t>(m_length) + 1, fmt, format);
    va_end(format);
    m_text = m_heap;
}

FormatBuffer::~FormatBuffer()
{
    // Null unless the second pass ran, and free ignores null.
    free(m_heap);
}

} // namespace Vantu
