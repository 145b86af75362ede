/*
 * Runs the UTF-8 helpers over tables of valid, cut and invalid byte strings and compares lengths,
 * decoded code points, 16-bit output and reported asserts. Most table texts go through an exactly
 * sized heap copy, so reading beyond the terminator shows up under AddressSanitizer. An assert
 * capture, where one is open, turns reports into counts that the expectations compare. Null
 * pointers and a zero capacity are tried separately after the tables.
 */
#include "rd/UTF8Utils.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A private copy sized exactly, so AddressSanitizer sees any read past the terminator.
std::unique_ptr<char[]> exact(const char* bytes)
{
    const size_t size = strlen(bytes) + 1;
    std::unique_ptr<char[]> copy(new char[size]);
    memcpy(copy.get(), bytes, size);
    return copy;
}

TEST(UTF8UtilsTest, LengthCountsSequences)
{
    struct Case
    {
        const char* bytes;
        unsigned length;
        size_t reports; // stray continuation bytes
    };
    // The row F0 9F 98 has a lead that asks for four bytes, but the terminator comes after three.
    // Each byte then counts by itself, giving length 3, and the two continuation bytes give 2
    // reports.
    const Case cases[] = {
        {"", 0, 0},
        {"\xC3\xA9x", 2, 0},
        {"a\xF0\x9F\x98\x80", 2, 0},
        {"\x80", 1, 1},
        // Cut sequences count one per byte and stop at the terminator.
        {"a\xE2", 2, 0},
        {"a\xE2\x82", 3, 1},
        {"\xF0\x9F\x98", 3, 2},
        // A bad lead no longer swallows the letters after it.
        {"\xE9tat", 4, 0},
        {"\xFF", 1, 0},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each row keeps the reports of one text out of the next row's count.
        vtest::AssertCapture capture;
        EXPECT_EQ(rd::utf8Length(exact(c.bytes).get()), c.length) << c.bytes;
        EXPECT_EQ(capture.countMessage("Invalid UF8 Char starts with b10 and not b0X or b11 "), c.reports) << c.bytes;
        // The total must match the count for the one message, so a report with another text fails
        // the row too.
        EXPECT_EQ(capture.count(), c.reports) << c.bytes;
    }
    vtest::AssertCapture capture;
    EXPECT_EQ(rd::utf8Length(nullptr), 0u);
    EXPECT_EQ(capture.countExpression("_Src"), 1u);
}

TEST(UTF8UtilsTest, CharLengthByTheLeadByteAlone)
{
    vtest::AssertCapture capture;
    EXPECT_EQ(rd::utf8CharLength("a"), 1);
    EXPECT_EQ(rd::utf8CharLength("\xC3"), 2);
    EXPECT_EQ(rd::utf8CharLength("\xE2"), 3);
    EXPECT_EQ(rd::utf8CharLength("\xF0"), 4);
    EXPECT_EQ(rd::utf8CharLength("\xFF"), 4);
    EXPECT_EQ(capture.count(), 0u);
    // 0xBF is 10111111 in binary, a continuation byte, so it reports and still yields length 1. It
    // comes after the check for zero reports because it adds one.
    EXPECT_EQ(rd::utf8CharLength("\xBF"), 1);
    EXPECT_EQ(capture.countExpression("false"), 1u);
    EXPECT_EQ(rd::utf8LowBits(0xABCDu, 4), 0xDu);
    EXPECT_EQ(rd::utf8LowBits(0xABCDu, 0), 0u);
    // A width of 32 needs care in the helper, since shifting a 32-bit value by 32 is undefined in
    // C++.
    EXPECT_EQ(rd::utf8LowBits(0xFFFFFFFFu, 32), 0xFFFFFFFFu);
}

TEST(UTF8UtilsTest, DecodeNextSteps)
{
    struct Case
    {
        const char* bytes;
        int codepoint;
        int advance; // -1: null result
    };
    const Case cases[] = {
        {"", 0, 0},
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xF0\x9F\x98\x80", 0x1F600, 4}, // the full code point, above U+FFFF
        {"\xFF", 0, -1},
        {"\xA0\x80\x80", 0, -1},
        {"\xE2\x82", 0, -1},
    };
    for (const Case& c : cases)
    {
        const auto text = exact(c.bytes);
        // Starting from -7 shows that the output is written even when decoding fails, where 0 is
        // expected.
        int cp = -7;
        const char* next = rd::utf8DecodeNext(text.get(), &cp);
        EXPECT_EQ(cp, c.codepoint) << c.bytes;
        if (c.advance < 0)
            EXPECT_EQ(next, nullptr) << c.bytes;
        else
            EXPECT_EQ(next, text.get() + c.advance) << c.bytes;
    }
    int cp = 5;
    EXPECT_EQ(rd::utf8DecodeNext(nullptr, &cp), nullptr);
    EXPECT_EQ(cp, 0);
}

TEST(UTF8UtilsTest, ToUtf16StoresOneUnitPerCodePoint)
{
    struct Case
    {
        const char* bytes;
        unsigned capacity;
        std::u16string units; // what lies before the first 0
    };
    // U+1F600 keeps only 0xF600 in a 16-bit unit. With capacity 4, "abcdef" stores three letters
    // because the last unit is kept for the terminating 0.
    const Case cases[] = {
        {"abcdef", 4, u"abc"},
        {"abcdef", 1, u""},
        {"\xC3\xA9\xF0\x9F\x98\x80", 8, {0xE9, 0xF600}}, // only the low 16 bits above U+FFFF
        {"a\xFFz", 8, u"a"},                             // a bad byte stops the decoding
        {"a\xE2\x82", 8, u"a"},
        {"\xC0\x80x", 8, u"x"}, // a zero code point is not stored
    };
    for (const Case& c : cases)
    {
        // Ten units leave room behind the largest capacity, 8, so reading buffer[c.capacity] stays
        // in bounds and finds the marker intact.
        uint16_t buffer[10];
        for (uint16_t& u : buffer)
            u = 0xCAFE;
        EXPECT_EQ(rd::utf8ToUtf16(buffer, exact(c.bytes).get(), c.capacity), buffer);
        std::u16string got;
        for (unsigned i = 0; i < c.capacity && buffer[i]; ++i)
            got.push_back(char16_t(buffer[i]));
        EXPECT_EQ(got, c.units) << c.bytes;
        EXPECT_EQ(buffer[c.capacity - 1], 0) << c.bytes;
        EXPECT_EQ(buffer[c.capacity], 0xCAFE) << "wrote past the capacity: " << c.bytes;
    }
    // With capacity 0 there is no room even for a terminator, so nothing may be written.
    uint16_t canary = 7;
    rd::utf8ToUtf16(&canary, "a", 0);
    EXPECT_EQ(canary, 7);
    uint16_t zeroed[2] = {9, 9};
    rd::utf8ToUtf16(zeroed, nullptr, 2);
    EXPECT_EQ(zeroed[0], 0);
    EXPECT_EQ(zeroed[1], 0);
}

} // namespace
