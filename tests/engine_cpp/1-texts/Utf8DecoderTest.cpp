// The shared UTF-8 decoder over well-formed and broken sequences, each in a buffer sized exactly
// so that AddressSanitizer sees any read past the terminator.

#include "engine_cpp/1-texts/Utf8Decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(Utf8DecoderTest, DecodesOneSequenceAndNeverPassesTheTerminator)
{
    struct Case
    {
        const char* name;
        const char* bytes;
        uint32_t codePoint;
        uint32_t length;
        bool valid;
    };
    // A broken sequence gives code point 0 and length 1 with valid false. The terminator is valid
    // but has length 0, so unlike TextMgr::decodeUTF8Char this decoder does not move a caller past
    // the end. Values keep their full 32-bit range, so U+1F600 is not cut. Overlong forms count as
    // valid: C1 81 is 1 * 64 + 1 = 0x41.
    const Case cases[] = {
        {"terminator", "", 0, 0, true},
        {"ascii", "A", 'A', 1, true},
        {"two bytes", "\xC3\xA9", 0xE9, 2, true},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"overlong as written", "\xC1\x81", 'A', 2, true},
        {"stray continuation", "\x80", 0, 1, false},
        {"continuation read as a lead elsewhere", "\xA0\x80\x80", 0, 1, false},
        {"lead F8", "\xF8\x80\x80\x80\x80", 0, 1, false},
        {"lead FF", "\xFF", 0, 1, false},
        {"cut two-byte", "\xC3", 0, 1, false},
        {"cut three-byte", "\xE2\x82", 0, 1, false},
        {"cut four-byte", "\xF0\x9F\x98", 0, 1, false},
        {"lead before a plain byte", "\xE9t", 0, 1, false},
        {"lead before a new lead", "\xC3\xC3\xA9", 0, 1, false},
    };
    for (const Case& c : cases)
    {
        const size_t size = strlen(c.bytes) + 1;
        std::unique_ptr<char[]> exact(new char[size]);
        memcpy(exact.get(), c.bytes, size);
        const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(exact.get());
        EXPECT_EQ(s.codePoint, c.codePoint) << c.name;
        EXPECT_EQ(s.length, c.length) << c.name;
        EXPECT_EQ(s.valid, c.valid) << c.name;
    }
}

TEST(Utf8DecoderTest, EveryByteAfterABadOneIsDecodedInItsTurn)
{
    // A Windows-1252 "é" in the middle of a text: one bad byte, then the text goes on.
    const char* text = "caf\xE9 au lait \xC3\xA9";
    std::u32string out;
    int bad = 0;
    // The loop must test for the terminator itself: its length of 0 would leave p where it is for
    // good.
    for (const char* p = text; *p;)
    {
        // E9 announces a three-byte sequence, but a space follows and not a continuation byte.
        // Only E9 is used up, and the space is decoded on the next turn.
        const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(p);
        bad += !s.valid;
        out.push_back(s.valid ? char32_t(s.codePoint) : U'?');
        p += s.length;
    }
    EXPECT_EQ(out, U"caf? au lait \u00e9");
    EXPECT_EQ(bad, 1);
}

} // namespace
