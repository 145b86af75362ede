#pragma once
// Packing of values into a caller-owned byte buffer, with a cursor the caller keeps.
//
// Bit operations take the cursor as a bit index (bit 0 of a byte is its most significant bit);
// byte operations take it as a byte index. Every operation advances the cursor by exactly what it
// consumed or wrote, and writers return the new cursor.
//
// The fixed-size operations do not test the buffer: the caller sizes it. The string readers take
// their length or terminator from the data itself, so they also take the buffer's size and never
// read past it: on a truncated or malformed record they raise an "Engine Data" assertion, return
// what the buffer holds and leave the cursor at the end of what they consumed.

#include <cstdint>
#include <string>

namespace Vantu::ByteStream {

constexpr int32_t floatSize = 4;

// Bit cursor ----------------------------------------------------------------------------------

// The next count (0..32) bits; the first bit read is the most significant of the result.
uint32_t readBits(const uint8_t* buffer, int32_t& cursor, int32_t count);
// Writes the low count (0..32) bits of value, most significant first. A byte the field starts
// inside keeps its bits outside the field; a byte the field starts at or spills into is rebuilt
// from 0 (so the bits behind the field are 0).
int32_t writeBits(uint8_t* buffer, int32_t& cursor, uint32_t value, int32_t count);

inline void alignToByte(int32_t& cursor)
{
    cursor = ((cursor + 7) / 8) * 8;
}

// The smallest k with 2^k >= n; 0 for n <= 1.
constexpr int32_t bitsForRange(uint32_t n)
{
    int32_t k = 0;
    while ((uint64_t(1) << k) < n)
        ++k;
    return k;
}

inline uint32_t readRanged(const uint8_t* buffer, int32_t& cursor, uint32_t n)
{
    return readBits(buffer, cursor, bitsForRange(n));
}
inline int32_t writeRanged(uint8_t* buffer, int32_t& cursor, uint32_t value, uint32_t n)
{
    return writeBits(buffer, cursor, value, bitsForRange(n));
}

inline bool readBitsBool(const uint8_t* buffer, int32_t& cursor)
{
    return readBits(buffer, cursor, 1) != 0;
}
// Takes the low byte of value and stores its lowest bit (so 2 writes 0).
inline int32_t writeBitsBool(uint8_t* buffer, int32_t& cursor, uint32_t value)
{
    return writeBits(buffer, cursor, static_cast<uint8_t>(value) & 1u, 1);
}

inline uint8_t readBitsU8(const uint8_t* buffer, int32_t& cursor)
{
    return static_cast<uint8_t>(readBits(buffer, cursor, 8));
}
inline int32_t writeBitsU8(uint8_t* buffer, int32_t& cursor, uint8_t value)
{
    return writeBits(buffer, cursor, value, 8);
}
inline uint16_t readBitsU16(const uint8_t* buffer, int32_t& cursor)
{
    return static_cast<uint16_t>(readBits(buffer, cursor, 16));
}
inline int16_t readBitsS16(const uint8_t* buffer, int32_t& cursor)
{
    return static_cast<int16_t>(readBits(buffer, cursor, 16));
}
inline int32_t writeBitsU16(uint8_t* buffer, int32_t& cursor, uint16_t value)
{
    return writeBits(buffer, cursor, value, 16);
}
inline int32_t writeBitsS16(uint8_t* buffer, int32_t& cursor, int16_t value)
{
    return writeBits(buffer, cursor, static_cast<uint16_t>(value), 16);
}
inline uint32_t readBitsU32(const uint8_t* buffer, int32_t& cursor)
{
    return readBits(buffer, cursor, 32);
}
inline int32_t readBitsS32(const uint8_t* buffer, int32_t& cursor)
{
    return static_cast<int32_t>(readBits(buffer, cursor, 32));
}
inline int32_t writeBitsU32(uint8_t* buffer, int32_t& cursor, uint32_t value)
{
    return writeBits(buffer, cursor, value, 32);
}
inline int32_t writeBitsS32(uint8_t* buffer, int32_t& cursor, int32_t value)
{
    return writeBits(buffer, cursor, static_cast<uint32_t>(value), 32);
}

// Byte cursor ---------------------------------------------------------------------------------

uint8_t readU8(const uint8_t* buffer, int32_t& cursor);
int32_t writeU8(uint8_t* buffer, int32_t& cursor, uint8_t value);
// One byte, true when it is not 0.
bool readByteBool(const uint8_t* buffer, int32_t& cursor);
bool readBool(const uint8_t* buffer, int32_t& cursor);

uint16_t readU16BE(const uint8_t* buffer, int32_t& cursor);
int32_t writeU16BE(uint8_t* buffer, int32_t& cursor, uint16_t value);
uint16_t readU16LE(const uint8_t* buffer, int32_t& cursor);
int32_t writeU16LE(uint8_t* buffer, int32_t& cursor, uint16_t value);
uint32_t readU32BE(const uint8_t* buffer, int32_t& cursor);
uint32_t readU32LE(const uint8_t* buffer, int32_t& cursor);
int32_t writeU32LE(uint8_t* buffer, int32_t& cursor, uint32_t value);
// The IEEE-754 single bits as an unsigned 32-bit little-endian value.
float readFloat(const uint8_t* buffer, int32_t& cursor);
int32_t writeFloat(uint8_t* buffer, int32_t& cursor, float value);
uint64_t readU64LE(const uint8_t* buffer, int32_t& cursor);
int32_t writeU64LE(uint8_t* buffer, int32_t& cursor, uint64_t value);
// A signed 16-bit big-endian exponent e, then a signed 32-bit big-endian mantissa m:
// (m / (2^31 - 1)) * 2^e.
double readPackedDouble(const uint8_t* buffer, int32_t& cursor);

// The characters of text, then one 0 byte.
int32_t writeCString(uint8_t* buffer, int32_t& cursor, const char* text);
// The characters up to the 0 byte, which is consumed.
std::string readCString(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor);

// Exactly n bytes: the characters of text, truncated to n or padded with 0 bytes.
int32_t writeFixedString(uint8_t* buffer, int32_t& cursor, const char* text, int32_t n);
// Consumes n bytes and keeps the non-zero ones, wherever they are.
std::string readFixedString(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor, int32_t n);

// A 16-bit big-endian length L (0..32767), then L bytes without a terminator.
std::string readLengthString(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor);
// n bytes without a terminator.
std::string readCountedString(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor, int32_t n);

// n unsigned 16-bit big-endian values.
int32_t writeU16Array(uint8_t* buffer, int32_t& cursor, const uint16_t* values, int32_t n);
// Reads n values, then sets values[n - 1] to 0 so the array always ends as a text does.
void readU16Array(const uint8_t* buffer, int32_t& cursor, uint16_t* values, int32_t n);
// 16-bit big-endian values ended by a 0 value: stores at most capacity - 1 of them (the next
// value is then not read), then a 0; returns the number stored.
int32_t readU16String(const uint8_t* buffer, int32_t bufferSize, int32_t& cursor, uint16_t* values, int32_t capacity);

} // namespace Vantu::ByteStream
