#include "engine_cpp/1-containers/ByteStream.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace Vantu;
namespace bs = Vantu::ByteStream;

TEST(ByteStreamBits, WriteAndReadFields)
{
    uint8_t buf[4] = {};
    int32_t cursor = 0;
    EXPECT_EQ(bs::writeBits(buf, cursor, 5, 3), 3);
    EXPECT_EQ(buf[0], 0xA0);
    bs::writeBits(buf, cursor, 15, 4);
    EXPECT_EQ(buf[0], 0xBE);
    EXPECT_EQ(cursor, 7);

    const uint8_t a[1] = {0xA0};
    cursor = 0;
    EXPECT_EQ(bs::readBits(a, cursor, 3), 5u);
    EXPECT_EQ(cursor, 3);
    const uint8_t b[2] = {0x03, 0xC0};
    cursor = 6;
    EXPECT_EQ(bs::readBits(b, cursor, 4), 15u);
    EXPECT_EQ(cursor, 10);

    // All 32 bits survive, at a byte boundary and across five bytes.
    for (int32_t start : {0, 5})
    {
        uint8_t w[5] = {};
        cursor = start;
        bs::writeBitsU32(w, cursor, 0xFFFFFFFFu);
        cursor = start;
        EXPECT_EQ(bs::readBitsU32(w, cursor), 0xFFFFFFFFu);
        EXPECT_EQ(cursor, start + 32);
    }

    // A field starting at a byte's top bit rebuilds that byte: 1 bit over 0xFF leaves 0x80.
    uint8_t over[2] = {0x00, 0xFF};
    cursor = 8;
    bs::writeBits(over, cursor, 1, 1);
    EXPECT_EQ(over[1], 0x80);
}

// Every width at every bit offset, written in sequence and read back.
TEST(ByteStreamBits, RoundTripTable)
{
    std::vector<std::pair<uint32_t, int32_t>> fields;
    for (int32_t width = 1; width <= 32; ++width)
        for (int32_t k = 0; k < 9; ++k)
        {
            const uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
            fields.emplace_back((0x9E3779B9u * uint32_t(width * 9 + k + 1)) & mask, width);
        }
    std::vector<uint8_t> buf(fields.size() * 4 + 1, 0);
    int32_t cursor = 0;
    for (const auto& [value, width] : fields)
        bs::writeBits(buf.data(), cursor, value, width);
    cursor = 0;
    for (const auto& [value, width] : fields)
        ASSERT_EQ(bs::readBits(buf.data(), cursor, width), value) << width;

    uint8_t typed[16] = {};
    cursor = 3;
    bs::writeBitsBool(typed, cursor, 2); // the low byte's lowest bit: 0
    bs::writeBitsBool(typed, cursor, 0x101);
    bs::writeBitsS16(typed, cursor, -1234);
    bs::writeBitsS32(typed, cursor, -7);
    bs::writeBitsU8(typed, cursor, 0xC3);
    bs::writeRanged(typed, cursor, 4, 5); // 3 bits
    EXPECT_EQ(cursor, 3 + 1 + 1 + 16 + 32 + 8 + 3);
    cursor = 3;
    EXPECT_FALSE(bs::readBitsBool(typed, cursor));
    EXPECT_TRUE(bs::readBitsBool(typed, cursor));
    EXPECT_EQ(bs::readBitsS16(typed, cursor), -1234);
    EXPECT_EQ(bs::readBitsS32(typed, cursor), -7);
    EXPECT_EQ(bs::readBitsU8(typed, cursor), 0xC3);
    EXPECT_EQ(bs::readRanged(typed, cursor, 5), 4u);
}

// A field rewritten in place holds the new value; OR-ing into the old bits would give 0b111.
TEST(ByteStreamBits, RewriteKeepsOnlyTheNewValue)
{
    uint8_t buf[2] = {0xFF, 0x00};
    int32_t cursor = 2;
    bs::writeBits(buf, cursor, 0b010, 3);
    EXPECT_EQ(buf[0], 0xD7); // 11 010 111: the bits before and behind the field are kept
    cursor = 2;
    EXPECT_EQ(bs::readBits(buf, cursor, 3), 0b010u);
}

TEST(ByteStreamBits, AlignAndRanges)
{
    int32_t c = 8;
    bs::alignToByte(c);
    EXPECT_EQ(c, 8);
    c = 9;
    bs::alignToByte(c);
    EXPECT_EQ(c, 16);
    const std::pair<uint32_t, int32_t> ranges[] = {
        {0, 0},           {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {0x80000000u, 31}, {0x80000001u, 32},
        {0xFFFFFFFFu, 32}};
    for (const auto& [n, k] : ranges)
        EXPECT_EQ(bs::bitsForRange(n), k) << n;
    static_assert(bs::bitsForRange(256) == 8);
}

TEST(ByteStreamBytes, ByteOrders)
{
    uint8_t buf[16] = {};
    int32_t c = 0;
    bs::writeU16BE(buf, c, 0x81F2);
    bs::writeU16LE(buf, c, 0x81F2);
    bs::writeU32LE(buf, c, 0x8899AABBu);
    bs::writeU8(buf, c, 0xFE);
    EXPECT_EQ(c, 9);
    const uint8_t expected[9] = {0x81, 0xF2, 0xF2, 0x81, 0xBB, 0xAA, 0x99, 0x88, 0xFE};
    EXPECT_EQ(std::memcmp(buf, expected, 9), 0);
    c = 0;
    EXPECT_EQ(bs::readU16BE(buf, c), 0x81F2);
    EXPECT_EQ(bs::readU16LE(buf, c), 0x81F2);
    EXPECT_EQ(bs::readU32LE(buf, c), 0x8899AABBu);
    EXPECT_EQ(bs::readU8(buf, c), 0xFE);
    c = 4;
    EXPECT_EQ(bs::readU32BE(buf, c), 0xBBAA9988u);
    c = 8;
    EXPECT_TRUE(bs::readByteBool(buf, c));
    c = 16 - 1;
    buf[15] = 0;
    EXPECT_FALSE(bs::readBool(buf, c));

    uint8_t w[8];
    c = 0;
    EXPECT_EQ(bs::writeU64LE(w, c, 0x0102030405060708ull), 8);
    const uint8_t le[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(w, le, 8), 0);
    for (uint64_t v : {0x0102030405060708ull, 0x80FFEE8099AABBCCull, 0xFFFFFFFFFFFFFFFFull})
    {
        c = 0;
        bs::writeU64LE(w, c, v);
        c = 0;
        EXPECT_EQ(bs::readU64LE(w, c), v);
    }
}

TEST(ByteStreamBytes, FloatsKeepTheirBits)
{
    for (uint32_t bits : {0x80000000u, 0x7FC12345u, 0x7F800000u, 0x3F800000u, 0x00000001u})
    {
        uint8_t buf[4];
        int32_t c = 0;
        bs::writeFloat(buf, c, std::bit_cast<float>(bits));
        EXPECT_EQ(c, bs::floatSize);
        c = 0;
        EXPECT_EQ(std::bit_cast<uint32_t>(bs::readFloat(buf, c)), bits);
    }
}

TEST(ByteStreamBytes, PackedDouble)
{
    struct Case
    {
        uint8_t bytes[6];
        double value;
    } cases[] = {
        {{0x00, 0x01, 0x40, 0x00, 0x00, 0x00}, 2.0 * 1073741824.0 / 2147483647.0},
        {{0xFF, 0xFF, 0x40, 0x00, 0x00, 0x00}, 0.5 * 1073741824.0 / 2147483647.0},
        {{0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, -2147483648.0 / 2147483647.0},
        {{0x04, 0x4C, 0x40, 0x00, 0x00, 0x00}, std::numeric_limits<double>::infinity()}, // e = 1100
        {{0xFB, 0xB4, 0x40, 0x00, 0x00, 0x00}, 0.0},                                     // e = -1100
    };
    for (const Case& c : cases)
    {
        int32_t cursor = 0;
        EXPECT_EQ(bs::readPackedDouble(c.bytes, cursor), c.value);
        EXPECT_EQ(cursor, 6);
    }
}

TEST(ByteStreamStrings, WellFormed)
{
    std::vector<uint8_t> buf(64, 0xEE);
    int32_t c = 0;
    bs::writeCString(buf.data(), c, "hello");
    EXPECT_EQ(c, 6);
    bs::writeFixedString(buf.data(), c, "abcdef", 4); // truncated
    bs::writeFixedString(buf.data(), c, "xy", 4);     // padded
    EXPECT_EQ(c, 14);
    EXPECT_EQ(std::memcmp(buf.data() + 6, "abcdxy\0\0", 8), 0);
    const int32_t size = c;
    c = 0;
    EXPECT_EQ(bs::readCString(buf.data(), size, c), "hello");
    EXPECT_EQ(c, 6);
    EXPECT_EQ(bs::readFixedString(buf.data(), size, c, 4), "abcd");
    EXPECT_EQ(bs::readFixedString(buf.data(), size, c, 4), "xy");
    EXPECT_EQ(c, 14);

    // The zero bytes are dropped wherever they are.
    const uint8_t gaps[4] = {'a', 0, 'b', 0};
    c = 0;
    EXPECT_EQ(bs::readFixedString(gaps, 4, c, 4), "ab");
    EXPECT_EQ(c, 4);

    const uint8_t prefixed[7] = {0x00, 0x03, 'f', 'o', 'o', 'b', 'a'};
    c = 0;
    EXPECT_EQ(bs::readLengthString(prefixed, 7, c), "foo");
    EXPECT_EQ(c, 5);
    EXPECT_EQ(bs::readCountedString(prefixed, 7, c, 2), "ba");
    EXPECT_EQ(c, 7);

    // Capacity 3 over 1, 2, 3, 0: two values and the 0; the third is not read.
    const uint8_t wide[8] = {0, 1, 0, 2, 0, 3, 0, 0};
    uint16_t out[3] = {9, 9, 9};
    c = 0;
    EXPECT_EQ(bs::readU16String(wide, 8, c, out, 3), 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(c, 4);
    uint16_t all[8];
    c = 0;
    EXPECT_EQ(bs::readU16String(wide, 8, c, all, 8), 3);
    EXPECT_EQ(c, 8); // the terminator is consumed
}

TEST(ByteStreamStrings, U16Arrays)
{
    const uint16_t values[3] = {0x1234, 0xABCD, 0x0042};
    uint8_t buf[6];
    int32_t c = 0;
    EXPECT_EQ(bs::writeU16Array(buf, c, values, 3), 6);
    EXPECT_EQ(buf[2], 0xAB);
    uint16_t back[3];
    c = 0;
    bs::readU16Array(buf, c, back, 3);
    EXPECT_EQ(c, 6);
    EXPECT_EQ(back[0], 0x1234);
    EXPECT_EQ(back[1], 0xABCD);
    EXPECT_EQ(back[2], 0); // the array always ends as a text does

    // An empty array writes nothing, not even a terminator before its start.
    uint16_t guard[2] = {7, 7};
    c = 0;
    bs::readU16Array(buf, c, guard + 1, 0);
    EXPECT_EQ(guard[0], 7);
    EXPECT_EQ(guard[1], 7);
    EXPECT_EQ(c, 0);
}

// Records cut short or lying about their length: every reader stays inside the buffer (the
// buffers are exactly sized heap blocks, so the address sanitizer sees any step outside),
// reports the data, and returns what the buffer holds.
TEST(ByteStreamStrings, MalformedInputStaysInside)
{
    vtest::AssertCapture capture;
    const auto bytes = [](std::initializer_list<uint8_t> l) { return std::vector<uint8_t>(l); };

    {
        auto b = bytes({'a', 'b', 'c'}); // no terminator
        int32_t c = 1;
        EXPECT_EQ(bs::readCString(b.data(), int32_t(b.size()), c), "bc");
        EXPECT_EQ(c, 3);
        EXPECT_EQ(capture.count(), 1u);
        EXPECT_EQ(capture.asserts()[0].category, kAssertCategoryEngineData);
        // At the very end: an empty text, reported again.
        EXPECT_EQ(bs::readCString(b.data(), int32_t(b.size()), c), "");
        EXPECT_EQ(c, 3);
        EXPECT_EQ(capture.count(), 2u);
    }
    capture.clear();
    {
        auto b = bytes({0x7F, 0xFF, 'x', 'y'}); // claims 32767 bytes
        int32_t c = 0;
        EXPECT_EQ(bs::readLengthString(b.data(), int32_t(b.size()), c), "xy");
        EXPECT_EQ(c, 4);
        EXPECT_EQ(capture.count(), 1u);
    }
    capture.clear();
    {
        auto b = bytes({0x80, 0x02, 'x', 'y'}); // top bit set: no text, only the length is consumed
        int32_t c = 0;
        EXPECT_EQ(bs::readLengthString(b.data(), int32_t(b.size()), c), "");
        EXPECT_EQ(c, 2);
        EXPECT_EQ(capture.count(), 1u);
    }
    capture.clear();
    {
        auto b = bytes({0x00}); // half a length
        int32_t c = 0;
        EXPECT_EQ(bs::readLengthString(b.data(), int32_t(b.size()), c), "");
        EXPECT_EQ(c, 1);
        EXPECT_EQ(capture.count(), 1u);
    }
    capture.clear();
    {
        auto b = bytes({'a', 0, 'b'});
        int32_t c = 0;
        EXPECT_EQ(bs::readFixedString(b.data(), int32_t(b.size()), c, 8), "ab");
        EXPECT_EQ(c, 3);
        c = 1;
        EXPECT_EQ(bs::readCountedString(b.data(), int32_t(b.size()), c, 5), std::string("\0b", 2));
        EXPECT_EQ(c, 3);
        EXPECT_EQ(capture.count(), 2u);
    }
    capture.clear();
    {
        auto b = bytes({0x00, 0x41, 0x00, 0x42, 0x00}); // no 0 value, and a stray byte
        uint16_t out[8];
        int32_t c = 0;
        EXPECT_EQ(bs::readU16String(b.data(), int32_t(b.size()), c, out, 8), 2);
        EXPECT_EQ(out[1], 0x42);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(c, 5);
        EXPECT_EQ(capture.count(), 1u);
        // No room even for the terminator: nothing is written.
        uint16_t none = 9;
        c = 0;
        EXPECT_EQ(bs::readU16String(b.data(), int32_t(b.size()), c, &none, 0), 0);
        EXPECT_EQ(none, 9);
        EXPECT_EQ(c, 0);
        EXPECT_EQ(capture.countExpression("capacity > 0"), 1u);
    }
    capture.clear();
    {
        // A cursor outside the buffer reads nothing and moves nowhere.
        auto b = bytes({'a', 0});
        for (int32_t start : {-1, 3})
        {
            int32_t c = start;
            EXPECT_EQ(bs::readCString(b.data(), 2, c), "");
            EXPECT_EQ(bs::readFixedString(b.data(), 2, c, 1), "");
            EXPECT_EQ(bs::readLengthString(b.data(), 2, c), "");
            EXPECT_EQ(bs::readCountedString(b.data(), 2, c, 1), "");
            uint16_t out[2];
            EXPECT_EQ(bs::readU16String(b.data(), 2, c, out, 2), 0);
            EXPECT_EQ(c, start);
        }
        EXPECT_EQ(capture.count(), 10u);
    }
}

} // namespace
