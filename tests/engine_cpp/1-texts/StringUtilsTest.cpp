#include "engine_cpp/1-texts/StringUtils.h"

#include "engine_cpp/1-time/Stopwatch.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using namespace Vantu;

std::string textOf(const Vector<char>& v)
{
    return std::string(v.data(), v.size());
}

int viaSafeVsnprintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int r = safeVsnprintf(buf, size, fmt, args);
    va_end(args);
    return r;
}

TEST(StringUtilsTest, BoundedFormattingAlwaysTerminates)
{
    struct Case
    {
        size_t size;
        int result;
        const char* text;
    };
    // Sizes 0 and 1, a cut, an exact fit and room to spare. A result >= size means it was cut.
    const Case cases[] = {{0, 0, "untouched"}, {1, 5, ""}, {4, 5, "hel"}, {6, 5, "hello"}, {32, 5, "hello"}};
    for (const Case& c : cases)
    {
        char buf[32];
        strcpy(buf, "untouched");
        EXPECT_EQ(viaSafeVsnprintf(buf, c.size, "%s", "hello"), c.result) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
    }

    // A format error (a wide character the C locale cannot encode) reads as a full buffer, as
    // callers expect, and leaves no half-written text.
    char buf[16];
    strcpy(buf, "old");
    EXPECT_EQ(safeSnprintf(buf, sizeof(buf), "ab%ls", L"\x100"), 15);
    EXPECT_STREQ(buf, "");

    char name[64];
    EXPECT_EQ(formatString64(name, "%s", std::string(100, 'n').c_str()), 100);
    EXPECT_EQ(strlen(name), 63u);
    char big[1024];
    EXPECT_EQ(formatString1024(big, "%d/%d", 1, 2), 3);
    EXPECT_STREQ(big, "1/2");

    char dst[8];
    strcpy(dst, "keep");
    copyString(dst, "abc", 0);
    EXPECT_STREQ(dst, "keep");
    copyString(dst, "abc", 1);
    EXPECT_STREQ(dst, "");
    copyString(dst, "abcdefghij", sizeof(dst));
    EXPECT_STREQ(dst, "abcdefg");
}

int viaFormatStdStringV(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int r = formatStdStringV(out, fmt, args);
    va_end(args);
    return r;
}

int viaAppendFormatToVectorV(Vector<char>& v, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int r = appendFormatToVectorV(v, fmt, args);
    va_end(args);
    return r;
}

// Each of these measures, then formats: both passes must see every argument.
TEST(StringUtilsTest, MeasureThenFormatSeesEveryArgument)
{
    const std::string longArg(700, 'q');
    for (const std::string& tail : {std::string("x"), longArg})
    {
        std::string out = "old";
        const std::string want = "1-2-3 " + tail;
        EXPECT_EQ(viaFormatStdStringV(out, "%d-%d-%d %s", 1, 2, 3, tail.c_str()), static_cast<int>(want.size()));
        EXPECT_EQ(out, want);
        EXPECT_EQ(formatStdString(out, "%s|%s", out.c_str(), out.c_str()), static_cast<int>(2 * want.size() + 1))
            << "formatting out into itself";
        EXPECT_EQ(out, want + "|" + want);

        Vector<char> v;
        appendToVector(v, "a");
        EXPECT_EQ(viaAppendFormatToVectorV(v, "%d,%d,%s", 7, 8, tail.c_str()), static_cast<int>(tail.size() + 4));
        EXPECT_EQ(textOf(v), std::string("a7,8,") + tail + std::string(1, '\0'));
    }

    // A format error: "w >= 0" is reported and out is left empty.
    vtest::AssertCapture capture;
    std::string out = "old";
    EXPECT_LT(formatStdString(out, "%ls", L"\x100"), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(capture.countExpression("w >= 0"), 1u);
}

TEST(StringUtilsTest, TextBuffersKeepTheirTerminator)
{
    // Only the terminator: "ab" gives size 3 (a, b, 0).
    Vector<char> v;
    v.push_back(0);
    appendToVector(v, "ab");
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(textOf(v), std::string("ab\0", 3));

    // A buffer of size 0 is taken as the empty text (the terminator is not written at index -1).
    for (int kind = 0; kind < 4; ++kind)
    {
        Vector<char> empty;
        switch (kind)
        {
        case 0: appendToVector(empty, "xy"); break;
        case 1: appendStringToVector(empty, std::string("xy")); break;
        case 2:
            appendCharToVector(empty, 'x');
            appendCharToVector(empty, 'y');
            break;
        case 3: EXPECT_EQ(appendFormatToVector(empty, "%c%c", 'x', 'y'), 2); break;
        }
        EXPECT_EQ(textOf(empty), std::string("xy\0", 3)) << kind;
    }

    // Nothing happens for an empty range or an empty formatted text.
    Vector<char> none;
    appendToVector(none, "");
    EXPECT_EQ(appendFormatToVector(none, "%s", ""), 0);
    EXPECT_EQ(none.size(), 0u);

    // Growth doubles; a buffer may append its own text while growing.
    Vector<char> grow;
    appendToVector(grow, "abc");
    EXPECT_EQ(grow.capacity(), 4u);
    appendToVector(grow, grow.data(), grow.data() + 3);
    EXPECT_EQ(textOf(grow), std::string("abcabc\0", 7));
    EXPECT_EQ(grow.capacity(), 8u);
    appendToVector(grow, grow.data());
    EXPECT_EQ(textOf(grow), std::string("abcabcabcabc\0", 13));
    EXPECT_EQ(appendFormatToVector(grow, "%s", grow.data()), 12);
    EXPECT_EQ(std::string(grow.data()), "abcabcabcabcabcabcabcabc");
}

TEST(StringUtilsTest, CaseAndSearchHelpers)
{
    // ASCII folding to lower case: '_' sorts below the letters, bytes >= 0x80 are left alone.
    EXPECT_EQ(stricmp("Hello", "hELLO"), 0);
    EXPECT_LT(stricmp("_", "a"), 0);
    EXPECT_LT(stricmp("_", "A"), 0);
    EXPECT_GT(stricmp("abd", "ABC"), 0);
    EXPECT_LT(stricmp("ab", "abc"), 0);
    EXPECT_NE(stricmp("\xC9", "\xE9"), 0);
    EXPECT_EQ(strnicmp("PREFIXrest", "prefixOTHER", 6), 0);
    EXPECT_NE(strnicmp("PREFIXrest", "prefixOTHER", 7), 0);

    // startsWith keeps the strncmp sense: 0 on a match. endsWithNoCase is a plain bool.
    EXPECT_EQ(startsWith("texture.png", "tex"), 0);
    EXPECT_NE(startsWith("texture.png", "Tex"), 0);
    EXPECT_EQ(startsWithNoCase("texture.png", "TEX"), 0);
    EXPECT_NE(startsWithNoCase("te", "tex"), 0);
    EXPECT_TRUE(endsWithNoCase("File.PNG", ".png"));
    EXPECT_FALSE(endsWithNoCase("png", ".png"));
    EXPECT_FALSE(endsWithNoCase("File.PNG", ".jpg"));

    const char* hello = "Hello World";
    EXPECT_EQ(stristr(hello, "WORLD"), hello + 6);
    EXPECT_EQ(stristr(hello, "world", nullptr), hello + 6);
    const char* needle = "lo WHATEVER";
    EXPECT_EQ(stristr(hello, needle, needle + 3), hello + 3);
    EXPECT_EQ(stristr(hello, ""), nullptr);
    EXPECT_EQ(stristr(hello, "ldx"), nullptr);
    EXPECT_EQ(stristr(hello, "rld"), hello + 8) << "a needle at the very end";
    EXPECT_EQ(stristr("a\xC9z", "\xE9Z"), nullptr) << "0xC9 and 0xE9 are not letters of the fold";

    const char* path = "path/to\\file";
    EXPECT_EQ(findFirstOf(path, "\\/"), path + 4);
    EXPECT_EQ(findFirstOf(path, ":"), nullptr);
    EXPECT_TRUE(hasUpperCase("abC"));
    EXPECT_FALSE(hasUpperCase("abc\xC9"));

    char mixed[] = "MiXeD_09\xC9";
    toLowerAscii(mixed);
    EXPECT_STREQ(mixed, "mixed_09\xC9");
    toUpperAscii(mixed);
    EXPECT_STREQ(mixed, "MIXED_09\xC9");
    char lowered[16];
    EXPECT_EQ(toLowerCopy(lowered, "Data\\Tex.PNG"), 0);
    EXPECT_STREQ(lowered, "data\\tex.png");

    char* copy = Vantu::strdup("dup");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "dup");
    free(copy);

    char blanks[] = "word \t \t";
    trimRightBlanks(blanks);
    EXPECT_STREQ(blanks, "word");
    char allBlank[] = " \t ";
    trimRightBlanks(allBlank);
    EXPECT_STREQ(allBlank, "");
}

std::vector<std::string> tokens(const char* text, const char* textEnd)
{
    Vector<TokenRange> ranges;
    ranges.push_back(TokenRange{text, text}); // replaced: tokenize starts from an empty list
    tokenize(text, textEnd, ',', ranges);
    std::vector<std::string> out;
    for (const TokenRange& r : ranges)
        out.emplace_back(r.begin, r.end);
    return out;
}

TEST(StringUtilsTest, TokenizeKeepsEmptyTokensExceptATrailingOne)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens("a,,b,", nullptr), (V{"a", "", "b"}));
    EXPECT_EQ(tokens(",a", nullptr), (V{"", "a"}));
    EXPECT_EQ(tokens("", nullptr), V{});
    EXPECT_EQ(tokens("one", nullptr), V{"one"});
    // A bounded text needs no terminator.
    const char bounded[] = {'x', ',', 'y', 'z', ',', 'w'};
    EXPECT_EQ(tokens(bounded, bounded + 4), (V{"x", "yz"}));
}

// The prefix comes from the program stopwatch; a stopped one gives a fixed time.
class DebugPrintTimedTest : public ::testing::Test
{
protected:
    void SetUp() override { m_saved = appStopwatch; }
    void TearDown() override { appStopwatch = m_saved; }
    void at(int64_t milliseconds)
    {
        appStopwatch.m_start = 1000;
        appStopwatch.m_stop = 1000 + milliseconds * (PerfCounter::kFrequency / 1000);
    }
    Stopwatch m_saved;
};

TEST(DebugPrint, PrintsTextsOfAnyLengthWhole)
{
    for (const size_t length : {size_t(0), size_t(1023), size_t(1024), size_t(5000)})
    {
        const std::string text(length, 'p');
        testing::internal::CaptureStdout();
        debugPrint("<%s|%d>", text.c_str(), 42);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "<" + text + "|42>") << length;
    }
}

TEST_F(DebugPrintTimedTest, PrefixesTheTimeAndEndsTheLine)
{
    at(3723456);
    testing::internal::CaptureStdout();
    debugPrintTimed("message %d", 7);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[01:02:03.4] message 7\n");

    // A long message is cut so that the line feed lands at index 1022.
    at(0);
    const std::string longText(2000, 'm');
    testing::internal::CaptureStdout();
    debugPrintTimed("%s", longText.c_str());
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), 1023u);
    EXPECT_EQ(out.substr(0, 13), "[00:00:00.0] ");
    EXPECT_EQ(out[1022], '\n');
    EXPECT_EQ(out.find('\n'), 1022u);

    // A format error leaves the prefix and the line feed, no unwritten bytes.
    testing::internal::CaptureStdout();
    debugPrintTimed("%ls", L"\x100");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[00:00:00.0] \n");
}

} // namespace
