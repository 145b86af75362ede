/*
 * Reads and writes work on the content pointer, size and position inherited from File, with a
 * capacity and an ownership flag added here. A write that passes the end of an owned block
 * enlarges it through reserve; a caller's block keeps its size, and reserve, shrinkToFit and
 * freeBuffer leave it alone. Pointer and capacity have to change together, and only once an
 * allocation has succeeded.
 */
#include "highlevel_cpp/1-files/MemFile.h"

#include "engine_cpp/1-memory/Memory.h"

#include <algorithm>
#include <climits>

namespace Vantu {

MemFile::MemFile(int32_t capacity) : File(std::string(), false), m_ownsBuffer(true), m_isOpen(false), m_capacity(0)
{
    if (capacity > 0)
    {
        m_content = static_cast<uint8_t*>(sysMalloc(static_cast<size_t>(capacity), __FILE__, __LINE__));
        // After a failed allocation the capacity stays 0, and the first write asks for a block
        // again.
        m_capacity = m_content ? capacity : 0;
    }
}

MemFile::MemFile(uint8_t* buffer, int32_t size)
    : File(std::string(), false), m_ownsBuffer(false), m_isOpen(false), m_capacity(std::max(size, 0))
{
    m_content = buffer;
    m_size = static_cast<uint32_t>(m_capacity);
}

MemFile::MemFile(const MemFile& other)
    : File(std::string(), false), m_ownsBuffer(true), m_isOpen(other.m_isOpen), m_capacity(0)
{
    // The copy owns its block whatever the other's is, and holds exactly the other's content.
    if (other.m_capacity > 0)
    {
        m_content = static_cast<uint8_t*>(sysMalloc(static_cast<size_t>(other.m_capacity), __FILE__, __LINE__));
        if (m_content)
        {
            m_capacity = other.m_capacity;
            memcpy(m_content, other.m_content, other.m_size);
            m_size = other.m_size;
        }
    }
    m_access = other.m_access;
}

MemFile::~MemFile()
{
    if (m_ownsBuffer && m_content)
        sysFree(m_content, __FILE__, __LINE__);
    m_content = nullptr; // never the file manager's to free
}

bool MemFile::openForWrite(int32_t access)
{
    VANTU_ASSERT(!m_isOpen);
    m_access = access;
    seek(0);
    m_isOpen = true;
    return true;
}

uint32_t MemFile::read(uint8_t* out, uint32_t count)
{
    // The first test keeps the unsigned subtraction from wrapping when the position lies past the
    // end. With size 10 and position 8, a request for 5 gives 2.
    const uint32_t n = m_position >= m_size ? 0 : std::min(m_size - m_position, count);
    if (n > 0)
        memcpy(out, m_content + m_position, n);
    seek(m_position + n);
    return n;
}

int32_t MemFile::write(const uint8_t* data, uint32_t count)
{
    const uint64_t end = static_cast<uint64_t>(m_position) + count;
    if (end > static_cast<uint64_t>(m_capacity))
    {
        VANTU_ASSERT(m_ownsBuffer);
        // With capacity 100, position 90 and 20 bytes, end is 110 and 200 is asked for; from
        // capacity 0 the block is just as long as needed.
        const uint64_t wanted = std::max<uint64_t>(2 * static_cast<uint64_t>(m_capacity), end);
        if (m_ownsBuffer && wanted <= INT32_MAX)
            reserve(static_cast<int32_t>(wanted));
        // Checked again because reserve leaves the capacity alone when it fails. A caller's block
        // of 8 bytes at position 6 takes 2 of 5 bytes and returns -1.
        if (end > static_cast<uint64_t>(m_capacity))
        {
            // What fits is stored; nothing goes past the block.
            const uint32_t fits = m_position < static_cast<uint32_t>(m_capacity) ? m_capacity - m_position : 0;
            if (fits > 0)
                memcpy(m_content + m_position, data, fits);
            m_size = std::max(m_position + fits, m_size);
            seek(m_position + fits);
            return -1;
        }
    }
    if (count > 0)
        memcpy(m_content + m_position, data, count);
    m_size = std::max(static_cast<uint32_t>(end), m_size);
    seek(static_cast<uint32_t>(end));
    return 0;
}

void MemFile::reserve(int32_t capacity)
{
    VANTU_ASSERT(m_ownsBuffer);
    if (!m_ownsBuffer || capacity <= m_capacity)
        return;
    uint8_t* block = static_cast<uint8_t*>(sysRealloc(m_content, static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!block)
        return;
    m_content = block;
    m_capacity = capacity;
}

void MemFile::shrinkToFit()
{
    VANTU_ASSERT(m_ownsBuffer);
    if (!m_ownsBuffer || static_cast<uint32_t>(m_capacity) == m_size)
        return;
    // Handled apart so that sysRealloc is not asked for 0 bytes, a case where realloc's result is
    // not dependable.
    if (m_size == 0)
    {
        sysFree(m_content, __FILE__, __LINE__);
        m_content = nullptr;
        m_capacity = 0;
        return;
    }
    uint8_t* block = static_cast<uint8_t*>(sysRealloc(m_content, m_size, __FILE__, __LINE__));
    if (!block)
        return;
    m_content = block;
    m_capacity = static_cast<int32_t>(m_size);
}

void MemFile::freeBuffer()
{
    VANTU_ASSERT(m_ownsBuffer);
    if (!m_ownsBuffer)
        return;
    sysFree(m_content, __FILE__, __LINE__);
    m_content = nullptr;
    // Size, capacity and position go with the block: a read then gives 0 bytes, and a write starts
    // a new block.
    m_size = 0;
    m_capacity = 0;
    m_position = 0;
}

} // namespace Vantu
