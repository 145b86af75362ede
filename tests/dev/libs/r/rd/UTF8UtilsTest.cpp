#include "rd/UTF8Utils.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(UTF8UtilsTest, LengthCountsSequences)
{
    vtest::AssertCapture capture;
    EXPECT_EQ(rd::utf8Length(""), 0u);
    EXPECT_EQ(rd::utf8Length("\xC3\xA9x"), 2u);
    EXPECT_EQ(rd::utf8Length("a\xF0\x9F\x98\x80"), 2u);
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(rd::utf8Length("\x80"), 1u);
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_EQ(rd::utf8Length(nullptr), 0u);
    EXPECT_EQ(capture.countExpression("_Src"), 1u);
    // A sequence cut by the terminator ends the count there.
    EXPECT_EQ(rd::utf8Length("a\xE2"), 2u);
}

TEST(UTF8UtilsTest, ToUtf16StoresOneUnitPerCodePoint)
{
    uint16_t buffer[8];
    rd::utf8ToUtf16(buffer, "abcdef", 4);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[2], 'c');
    EXPECT_EQ(buffer[3], 0);
    // Above 0xFFFF only the low 16 bits are kept.
    rd::utf8ToUtf16(buffer, "\xC3\xA9\xF0\x9F\x98\x80", 8);
    EXPECT_EQ(buffer[0], 0xE9);
    EXPECT_EQ(buffer[1], 0xF600);
    EXPECT_EQ(buffer[2], 0);
    // An invalid lead byte stops the decoding.
    rd::utf8ToUtf16(buffer, "a\xFFz", 8);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[1], 0);
    buffer[0] = 7;
    rd::utf8ToUtf16(buffer, "a", 0);
    EXPECT_EQ(buffer[0], 7);
}

} // namespace
