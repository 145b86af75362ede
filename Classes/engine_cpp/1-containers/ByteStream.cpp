#include "engine_cpp/1-containers/ByteStream.h"

#include "engine_cpp/1-debug/VantuAssert.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Vantu::ByteStream {

namespace {

// Bytes are assembled as unsigned values: a plain char would sign-extend 0x80 and above.
inline uint32_t byteAt(const uint8_t* buffer, int32_t index)
{
    return buffer[index];
}

// A string reader's cursor must lie inside its buffer (the end included) before it reads.
bool cursorInside(int32_t bufferSize, int32_t cursor)
{
    const bool inside = cursor >= 0 && cursor <= bufferSize;
    VANTU_ASSERT_CAT(kAssertCategoryEngineData, cursor >= 0 && cursor <= bufferSize,
                     "Cursor %d outside a buffer of %d bytes", cursor, bufferSize);
    return inside;
}

// How many of the n bytes wanted at the cursor the buffer holds; reports a short buffer.
int32_t available(int32_t bufferSize, int32_t cursor, int32_t n, const char* what)
{
    const int32_t remaining = bufferSize - cursor;
    VANTU_ASSERT_CAT(kAssertCategoryEngineData, n <= remaining,
                     "%s of %d bytes at %d runs past the end of a buffer of %d bytes", what, n, cursor, bufferSize);
    return n <= remaining ? n : remaining;
}

} // namespace

uint32_t readBits(const uint8_t* buffer, int32_t& cursor, int32_t count)
{
    if (!VANTU_VERIFY(count >= 0 && count <= 32))
        return 0;
    uint32_t value = 0;
    int32_t byte = cursor >> 3;
    int32_t c = cursor & 7;
    int32_t remaining = count;
    while (remaining > 0)
    {
        const int32_t take = remaining < 8 - c ? remaining : 8 - c;
        const uint32_t bits = (byteAt(buffer, byte) >> (8 - c - take)) & ((1u << take) - 1u);
        value = (value << take) | bits;
        remaining -= take;
        ++byte;
        c = 0;
    }
    cursor += count;
    return value;
}

int32_t writeBits(uint8_t* buffer, int32_t& cursor, uint32_t value, int32_t count)
{
    if (!VANTU_VERIFY(count >= 0 && count <= 32))
        return cursor;
    // 64-bit mask: a shift by 32 of a 32-bit value is undefined, and count 32 keeps every bit.
    const uint64_t field = value & ((uint64_t(1) << count) - 1u);
    int32_t byte = cursor >> 3;
    int32_t c = cursor & 7;
    int32_t remaining = count;
    while (remaining > 0)
    {
        const int32_t take = remaining < 8 - c ? remaining : 8 - c;
        const int32_t shift = 8 - c - take;
        const uint32_t mask = ((1u << take) - 1u) << shift;
        const uint32_t bits = (uint32_t(field >> (remaining - take)) << shift) & mask;
        // A byte the field starts inside keeps its other bits; the field's own positions are
        // cleared first, so a field written over old bits holds the new value and not an OR of
        // both. A byte the field starts at or spills into is rebuilt from 0.
        const uint32_t kept = c != 0 ? (byteAt(buffer, byte) & ~mask) : 0u;
        buffer[byte] = static_cast<uint8_t>(kept | bits);
        remaining -= take;
        ++byte;
        c = 0;
    }
    cursor += count;
    return cursor;
}

uint8_t readU8(const uint8_t* buffer, int32_t& cursor)
{
    return buffer[cursor++];
}

int32_t writeU8(uint8_t* buffer, int32_t& cursor, uint8_t value)
{
    buffer[cursor++] = value;
    return cursor;
}

bool readByteBool(const uint8_t* buffer, int32_t& cursor)
{
    return buffer[cursor++] != 0;
}
bool readBool(const uint8_t* buffer, int32_t& cursor)
{
    return buffer[cursor++] != 0;
}

uint16_t readU16BE(const uint8_t* buffer, int32_t& cursor)
{
    const uint32_t v = (byteAt(buffer, cursor) << 8) | byteAt(buffer, cursor + 1);
    cursor += 2;
    return static_cast<uint16_t>(v);
}

int32_t writeU16BE(uint8_t* buffer, int32_t& cursor, uint16_t value)
{
    buffer[cursor] = static_cast<uint8_t>(value >> 8);
    buffer[cursor + 1] = static_cast<uint8_t>(value);
    cursor += 2;
    return cursor;
}

uint16_t readU16LE(const uint8_t* buffer, int32_t& cursor)
{
    const uint32_t v = byteAt(buffer, cursor) | (byteAt(buffer, cursor + 1) << 8);
    cursor += 2;
    return static_cast<uint16_t>(v);
}

int32_t writeU16LE(uint8_t* buffer, int32_t& cursor, uint16_t value)
{
    buffer[cursor] = static_cast<uint8_t>(value);
    buffer[cursor + 1] = static_cast<uint8_t>(value >> 8);
    cursor += 2;
    return cursor;
}

uint32_t readU32BE(const uint8_t* buffer, int32_t& cursor)
{
    const uint32_t v = (byteAt(buffer, cursor) << 24) | (byteAt(buffer, cursor + 1) << 16) |
                       (byteAt(buffer, cursor + 2) << 8) | byteAt(buffer, cursor + 3);
    cursor += 4;
    return v;
}

uint32_t readU32LE(const uint8_t* buffer, int32_t& cursor)
{
    const uint32_t v = byteAt(buffer, cursor) | (byteAt(buffer, cursor + 1) << 8) | (byteAt(buffer, cursor + 2) << 16) |
                       (byteAt(buffer, cursor + 3) << 24);
    cursor += 4;
    return v;
}

int32_t writeU32LE(uint8_t* buffer, int32_t& cursor, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        buffer[cursor + i] = static_cast<uint8_t>(value >> (8 * i));
    cursor += 4;
    return cursor;
}

float readFloat(const uint8_t* buffer, int32_t& cursor)
{
    return std::bit_cast<float>(readU32LE(buffer, cursor));
}

int32_t writeFloat(uint8_t* buffer, int32_t& cursor, float value)
{
    return writeU32LE(buffer, cursor, std::bit_cast<uint32_t>(value));
}

uint64_t readU64LE(const uint8_t* buffer, int32_t& cursor)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(buffer[cursor + i]) << (8 * i);
    cursor += 8;
    return v;
}

int32_t writeU64LE(uint8_t* buffer, int32_t& cursor, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        buffer[cursor + i] = static_cast<uint8_t>(value >> (8 * i));
    cursor += 8;
    return cursor;
}

double readPackedDouble(const uint8_t* buffer, int32_t& cursor)
{
    const int32_t exponent = static_cast<int16_t>(readU16BE(buffer, cursor));
    const int32_t mantissa = static_cast<int32_t>(readU32BE(buffer, cursor));
    double value = double(mantissa) / 2147483647.0;
    // Step by step rather than ldexp: in the subnormal range repeated halving rounds at every
    // step, and stored values must read back as they always did. Once 0 or infinite, further
    // steps change nothing.
    for (int32_t i = 0; i < exponent && std::isfinite(value) && value != 0.0; ++i)
        value *= 2.0;
    for (int32_t i = 0; i < -exponent && value != 0.0; ++i)
        value *= 0.5;
    return value;
}

int32_t writeCString(uint8_t* buffer, int32_t& cursor, const char* text)
{
    const size_t length = std::strlen(text);
    std::memcpy(buffer + cursor, text, length + 1);
    cursor += static_cast<int32_t>(length + 1);
    return cursor;
}

std::string readCString(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor)
{
    std::string text;
    if (!cursorInside(bufferSize, cursor))
        return text;
    text.reserve(256);
    const int32_t remaining = bufferSize - cursor;
    const uint8_t* begin = buffer + cursor;
    const void* terminator = remaining > 0 ? std::memchr(begin, 0, static_cast<size_t>(remaining)) : nullptr;
    VANTU_ASSERT_CAT(kAssertCategoryEngineData, terminator != nullptr,
                     "C string at %d has no terminator before the end of a buffer of %d bytes", cursor, bufferSize);
    // Without a terminator, what the buffer holds is returned and all of it is consumed.
    const int32_t length = terminator ? static_cast<int32_t>(static_cast<const uint8_t*>(terminator) - begin)
                                      : remaining;
    text.assign(reinterpret_cast<const char*>(begin), static_cast<size_t>(length));
    cursor += terminator ? length + 1 : length;
    return text;
}

int32_t writeFixedString(uint8_t* buffer, int32_t& cursor, const char* text, int32_t n)
{
    int32_t i = 0;
    for (; i < n && text[i] != 0; ++i)
        buffer[cursor + i] = static_cast<uint8_t>(text[i]);
    for (; i < n; ++i)
        buffer[cursor + i] = 0;
    cursor += n > 0 ? n : 0;
    return cursor;
}

std::string readFixedString(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor, int32_t n)
{
    std::string text;
    if (!cursorInside(bufferSize, cursor) || !VANTU_VERIFY(n >= 0))
        return text;
    const int32_t count = available(bufferSize, cursor, n, "Fixed string");
    for (int32_t i = 0; i < count; ++i)
        if (buffer[cursor + i] != 0)
            text.push_back(static_cast<char>(buffer[cursor + i]));
    cursor += count;
    return text;
}

std::string readCountedString(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor, int32_t n)
{
    if (!cursorInside(bufferSize, cursor) || !VANTU_VERIFY(n >= 0))
        return {};
    const int32_t count = available(bufferSize, cursor, n, "Counted string");
    std::string text(reinterpret_cast<const char*>(buffer + cursor), static_cast<size_t>(count));
    cursor += count;
    return text;
}

std::string readLengthString(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor)
{
    if (!cursorInside(bufferSize, cursor))
        return {};
    if (available(bufferSize, cursor, 2, "String length") < 2)
    {
        cursor = bufferSize;
        return {};
    }
    const int32_t length = static_cast<int16_t>(readU16BE(buffer, cursor));
    // A length with its top bit set is no text this format can hold: only the length is consumed.
    VANTU_ASSERT_CAT(kAssertCategoryEngineData, length >= 0, "String length 0x%04X at %d has its top bit set",
                     static_cast<unsigned>(length & 0xFFFF), cursor - 2);
    if (length < 0)
        return {};
    return readCountedString(buffer, bufferSize, cursor, length);
}

int32_t writeU16Array(uint8_t* buffer, int32_t& cursor, const uint16_t* values, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        writeU16BE(buffer, cursor, values[i]);
    return cursor;
}

void readU16Array(const uint8_t* buffer, int32_t& cursor, uint16_t* values, int32_t n)
{
    // An empty array has no last value to end it: nothing is written before values.
    if (n <= 0)
        return;
    for (int32_t i = 0; i < n; ++i)
        values[i] = readU16BE(buffer, cursor);
    values[n - 1] = 0;
}

int32_t readU16String(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor, uint16_t* values, int32_t capacity)
{
    // No room even for the terminating 0.
    if (!VANTU_VERIFY(capacity > 0) || !cursorInside(bufferSize, cursor))
        return 0;
    int32_t stored = 0;
    while (stored < capacity - 1)
    {
        if (available(bufferSize, cursor, 2, "16-bit string value") < 2)
        {
            cursor = bufferSize;
            break;
        }
        const uint16_t value = readU16BE(buffer, cursor);
        if (value == 0)
            break;
        values[stored++] = value;
    }
    values[stored] = 0;
    return stored;
}

} // namespace Vantu::ByteStream
