/*
 * Builds text piece by piece in a caller's buffer and writes bytes to a descriptor, without
 * touching the heap. The adders come down to add(std::string_view), which checks the room, cuts
 * the text and sets the truncated flag; endLine is the exception that writes into a full buffer
 * itself. The integer adders fill a small local array from its end backwards, since digits come
 * out lowest first, and pass on the used tail. While the capacity is not 0, the size stays below
 * it and a terminator follows the text.
 */
#include "platform/SafeFormat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace plat {

namespace {

constexpr int kFixedDecimals = 6;
constexpr double kFixedScale = 1e6;
// Below this the integer part and the scaled fraction both fit 64 bits.
constexpr double kFixedFastLimit = 1e12;
constexpr unsigned kHexDigitBits = 4;
constexpr uint64_t kHexDigitMask = 0xF;

} // namespace

SafeText::SafeText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity)
{
    if (m_capacity > 0)
        m_buffer[0] = 0;
}

void SafeText::clear()
{
    m_size = 0;
    m_truncated = false;
    if (m_capacity > 0)
        m_buffer[0] = 0;
}

SafeText& SafeText::add(std::string_view text)
{
    if (m_capacity == 0)
    {
        m_truncated = m_truncated || !text.empty();
        return *this;
    }
    size_t room = m_capacity - 1 - m_size;
    size_t n = text.size();
    if (n > room)
    {
        n = room;
        m_truncated = true;
    }
    memcpy(m_buffer + m_size, text.data(), n);
    m_size += n;
    m_buffer[m_size] = 0;
    return *this;
}

SafeText& SafeText::add(const char* text)
{
    return add(std::string_view(text ? text : ""));
}

SafeText& SafeText::addChar(char c)
{
    return add(std::string_view(&c, 1));
}

SafeText& SafeText::endLine()
{
    // With capacity 8 and "abcdefg" stored, the g gives way to the line feed. A capacity of 1 has
    // no character to replace and goes through addChar, which only marks the cut.
    if (m_capacity >= 2 && m_size == m_capacity - 1)
    {
        m_buffer[m_size - 1] = '\n';
        m_truncated = true;
        return *this;
    }
    return addChar('\n');
}

SafeText& SafeText::addUnsigned(uint64_t value)
{
    // The largest 64-bit value has 20 digits. The loop body runs before the test so that 0 still
    // gives one digit.
    char digits[24];
    size_t n = 0;
    do
    {
        digits[sizeof(digits) - 1 - n] = static_cast<char>('0' + value % 10);
        value /= 10;
        ++n;
    } while (value != 0);
    return add(std::string_view(digits + sizeof(digits) - n, n));
}

SafeText& SafeText::addSigned(int64_t value)
{
    if (value < 0)
    {
        addChar('-');
        // Negated as unsigned: the most negative value has no positive int64_t.
        return addUnsigned(0 - static_cast<uint64_t>(value));
    }
    return addUnsigned(static_cast<uint64_t>(value));
}

SafeText& SafeText::addHex(uint64_t value)
{
    char digits[16];
    size_t n = 0;
    do
    {
        digits[sizeof(digits) - 1 - n] = "0123456789abcdef"[value & kHexDigitMask];
        value >>= kHexDigitBits;
        ++n;
    } while (value != 0);
    return add(std::string_view(digits + sizeof(digits) - n, n));
}

SafeText& SafeText::addPointer(const void* pointer)
{
    if (!pointer)
        return add("(nil)");
    add("0x");
    return addHex(reinterpret_cast<uintptr_t>(pointer));
}

SafeText& SafeText::addFixed(double value)
{
    // signbit also sees -0.0 and a negative nan, which a comparison with 0 would miss.
    if (std::signbit(value))
    {
        addChar('-');
        value = -value;
    }
    if (std::isnan(value))
        return add("nan");
    if (std::isinf(value))
        return add("inf");
    if (value < kFixedFastLimit)
    {
        // Rounded once at the sixth decimal; a carry moves into the integer part.
        const uint64_t scaled = static_cast<uint64_t>(std::llround(value * kFixedScale));
        // 1.9999996 scales to 2000000, so whole is 2 and fraction 0: "2.000000".
        const uint64_t whole = scaled / static_cast<uint64_t>(kFixedScale);
        const uint64_t fraction = scaled % static_cast<uint64_t>(kFixedScale);
        addUnsigned(whole);
        addChar('.');
        // All six places are filled, leading zeros included: a fraction of 1500 prints as 001500.
        char digits[kFixedDecimals];
        uint64_t f = fraction;
        for (int i = kFixedDecimals - 1; i >= 0; --i)
        {
            digits[i] = static_cast<char>('0' + f % 10);
            f /= 10;
        }
        return add(std::string_view(digits, kFixedDecimals));
    }
    // Large values: the integer digits one by one (exact while the value is an integer), then
    // no fraction worth printing.
    char digits[320];
    // A finite double has at most 309 integer digits, so the array holds them all.
    size_t n = 0;
    double whole = std::floor(value);
    while (whole >= 1.0 && n < sizeof(digits))
    {
        const double next = std::floor(whole / 10.0);
        // fmod is exact: far above 2^53, whole - next * 10 is not even near 0 to 9.
        const int digit = std::clamp(static_cast<int>(std::fmod(whole, 10.0)), 0, 9);
        digits[sizeof(digits) - 1 - n] = static_cast<char>('0' + digit);
        whole = next;
        ++n;
    }
    add(std::string_view(digits + sizeof(digits) - n, n));
    return add(".000000");
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0)
        {
            // An interrupted call wrote nothing and is repeated; any other error ends the loop,
            // with part of the data possibly written.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace plat
