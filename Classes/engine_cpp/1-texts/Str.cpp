#include "engine_cpp/1-texts/Str.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/FormatBuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vantu {

namespace {

// The text every plain Str starts on. Nothing writes to it: its capacity is 0, so every write
// moves to a block of its own first.
char g_emptyText[1] = {0};

} // namespace

Str::Str() : m_data(g_emptyText), m_word(0) {}

Str::Str(const char* text) : Str()
{
    set(text);
}

Str::Str(const std::string& text) : Str()
{
    setBytes(text.c_str(), static_cast<uint64_t>(text.size()) + 1);
}

Str::Str(const Str& other) : Str()
{
    // Always a heap copy, even of an empty text.
    const uint64_t size = static_cast<uint64_t>(other.length()) + 1;
    if (!fits(size))
        return;
    relocate(static_cast<uint32_t>(size), false);
    memcpy(m_data, other.m_data, size);
    setOwned();
}

Str::Str(ViewTag, const char* text) : m_data(text ? const_cast<char*>(text) : g_emptyText), m_word(0) {}

Str::Str(int inlineSize)
{
    const uint32_t n = static_cast<uint32_t>(inlineSize) & kInlineSizeMask;
    m_data = localBuf();
    m_data[0] = 0;
    m_word = inlineWord(n);
}

Str::~Str()
{
    if (isHeapBlock())
        free(m_data);
}

uint32_t Str::length() const
{
    return static_cast<uint32_t>(strlen(m_data));
}

bool Str::fits(uint64_t size, Vantu::SourceLocation where) const
{
    if (size <= kMaxCapacity) [[likely]]
        return true;
    return reportFailure(-1, "size <= Str::kMaxCapacity", where,
                         "Str: a text of %llu bytes passes the capacity limit of %u bytes; the text is left as it was.",
                         static_cast<unsigned long long>(size), kMaxCapacity);
}

char* Str::relocate(uint32_t size, bool keepText)
{
    char* place;
    uint32_t capacity;
    if (size < inlineSize())
    {
        place = localBuf();
        capacity = inlineSize();
    }
    else
    {
        place = static_cast<char*>(malloc(size));
        if (!place) [[unlikely]]
            fatalError("place != nullptr", __FILE__, __LINE__, "Str: out of memory (%u bytes)", size);
        capacity = size;
    }
    if (place != m_data)
    {
        if (keepText)
            strcpy(place, m_data); // the text is shorter than the old capacity, so it fits
        else
            place[0] = 0; // keep the text terminated until the caller writes
    }
    char* old = isHeapBlock() ? m_data : nullptr;
    m_data = place;
    setCapacity(capacity);
    // The new place belongs to this object. (Left clear, a block taken from the shared empty text
    // would never be freed.)
    setOwned();
    return old;
}

bool Str::reserve(uint32_t size)
{
    if (capacity() >= static_cast<int32_t>(size) && size <= kMaxCapacity)
        return true;
    if (!fits(size))
        return false;
    free(relocate(size, true));
    return true;
}

bool Str::reserveDiscard(uint32_t size)
{
    if (capacity() >= static_cast<int32_t>(size) && size <= kMaxCapacity)
        return true;
    if (!fits(size))
        return false;
    free(relocate(size, false));
    return true;
}

void Str::clear()
{
    if (isHeapBlock())
        free(m_data);
    const uint32_t n = inlineSize();
    if (n != 0)
    {
        m_data = localBuf();
        m_data[0] = 0;
        m_word = inlineWord(n);
    }
    else
    {
        m_data = g_emptyText;
        m_word = 0;
    }
}

void Str::shrinkToFit()
{
    if (!isHeapBlock())
        return;
    const uint32_t size = length() + 1;
    if (static_cast<int32_t>(size) >= capacity())
        return;
    char* block = static_cast<char*>(malloc(size));
    if (!block) [[unlikely]]
        return; // keeping the larger block loses nothing
    memcpy(block, m_data, size);
    free(m_data);
    m_data = block;
    setCapacity(size);
}

void Str::setBytes(const char* text, uint64_t size)
{
    if (!fits(size))
        return;
    // The old block is freed only after the copy: text may lie in it.
    char* old = capacity() < static_cast<int32_t>(size) ? relocate(static_cast<uint32_t>(size), false) : nullptr;
    memmove(m_data, text, size);
    setOwned();
    free(old);
}

void Str::set(const char* text)
{
    if (!text)
    {
        clear();
        return;
    }
    setBytes(text, static_cast<uint64_t>(strlen(text)) + 1);
}

void Str::set(const Str& other)
{
    if (&other == this)
        return;
    setBytes(other.m_data, static_cast<uint64_t>(other.length()) + 1);
}

void Str::set(const std::string& text)
{
    setBytes(text.c_str(), static_cast<uint64_t>(text.size()) + 1);
}

uint32_t Str::clampPos(uint32_t pos, Vantu::SourceLocation where) const
{
    const uint32_t len = length();
    if (pos > len) [[unlikely]]
    {
        // Writing past the terminator would leave unset bytes inside the text.
        reportFailure(-1, "pos <= length()", where);
        return len;
    }
    return pos;
}

int32_t Str::writeFrom(uint32_t pos, const char* s, uint64_t n)
{
    const uint64_t size = static_cast<uint64_t>(pos) + n + 1;
    if (!fits(size))
        return -1;
    char* old = capacity() < static_cast<int32_t>(size) ? relocate(static_cast<uint32_t>(size), true) : nullptr;
    memmove(m_data + pos, s, n);
    m_data[pos + n] = 0;
    setOwned();
    free(old);
    return static_cast<int32_t>(n);
}

int32_t Str::appendCharFrom(uint32_t pos, char c)
{
    return writeFrom(clampPos(pos), &c, 1) < 0 ? 0 : 1;
}

int32_t Str::appendChar(char c)
{
    return writeFrom(length(), &c, 1) < 0 ? 0 : 1;
}

int32_t Str::append(const char* s, const char* sEnd)
{
    return appendFrom(length(), s, sEnd);
}

int32_t Str::appendFrom(uint32_t pos, const char* s, const char* sEnd)
{
    pos = clampPos(pos);
    if (!s)
        return 0;
    const uint64_t n = sEnd ? (sEnd > s ? static_cast<uint64_t>(sEnd - s) : 0) : strlen(s);
    const int32_t written = writeFrom(pos, s, n);
    return written < 0 ? 0 : written;
}

int32_t Str::setf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t ret = setfv(fmt, args);
    va_end(args);
    return ret;
}

int32_t Str::setfv(const char* fmt, va_list args)
{
    // Formatted whole first, so the arguments may include this text.
    const FormatBuffer text(fmt, args, kMaxCapacity - 1);
    if (text.length() < 0)
        return -1;
    const uint64_t size = static_cast<uint64_t>(text.length()) + 1;
    if (!fits(size))
        return -1;
    setBytes(text.text(), size);
    return text.length();
}

int32_t Str::appendf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t ret = appendfv(fmt, args);
    va_end(args);
    return ret;
}

int32_t Str::appendfv(const char* fmt, va_list args)
{
    return appendfFrom(length(), fmt, args);
}

int32_t Str::appendfFrom(uint32_t pos, const char* fmt, va_list args)
{
    pos = clampPos(pos);
    const FormatBuffer text(fmt, args, kMaxCapacity - 1);
    if (text.length() < 0)
        return -1;
    if (!text.text())
    {
        fits(static_cast<uint64_t>(pos) + static_cast<uint64_t>(text.length()) + 1); // reports the refusal
        return -1;
    }
    return writeFrom(pos, text.text(), static_cast<uint64_t>(text.length())) < 0 ? -1 : text.length();
}

int32_t Str::setfNoGrow(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t ret = setfvNoGrow(fmt, args);
    va_end(args);
    return ret;
}

int32_t Str::setfvNoGrow(const char* fmt, va_list args)
{
    // Without a buffer of its own (the shared empty text) there is nowhere to write: the word
    // stays as it is, so the static text is never taken for an owned block.
    const int32_t cap = capacity();
    if (cap <= 0)
        return 0;
    char local[512];
    char* scratch = cap <= static_cast<int32_t>(sizeof(local)) ? local : static_cast<char*>(malloc(cap));
    if (!scratch) [[unlikely]]
        fatalError("scratch != nullptr", __FILE__, __LINE__, "Str: out of memory (%d bytes)", cap);
    const int ret = vsnprintf(scratch, static_cast<size_t>(cap), fmt, args);
    if (ret >= 0)
    {
        const int32_t kept = ret < cap ? ret : cap - 1;
        memcpy(m_data, scratch, static_cast<size_t>(kept));
        m_data[kept] = 0;
        m_data[cap - 1] = 0;
        setOwned();
    }
    if (scratch != local)
        free(scratch);
    if (ret < 0)
        return -1;
    return ret < cap ? ret : cap - 1;
}

} // namespace Vantu
