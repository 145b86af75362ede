/*
 * Checks the text manager's static UTF-8 and UTF-16 helpers, its string lookup and language
 * choice, and its line layout. Lookups go through a map-backed manager, so parameter replacement
 * and length limits run in the base class on texts the test controls. Layout is measured with a
 * font of 10 units per decoded character, so an expected width is the character count times ten.
 * Tests that expect a refusal hold an AssertCapture during the call and count what it recorded.
 * Managers, fonts and buffers are local to each test, so nothing carries over between them.
 */
#include "engine_cpp/1-texts/TextMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Vantu::TextMgr;

// A text manager answering from a map, for the base class's own behaviour.
class MapTextMgr : public TextMgr
{
public:
    std::map<std::string, std::string> strings;

    void init() override {}
    char16_t* getWideText(const char*) override { return nullptr; }
    char16_t* getWideString(const char*) override { return nullptr; }
    bool getPlayerStringInto(int32_t, const char* key, char* buffer, uint32_t size) override
    {
        const auto it = strings.find(key);
        // An unknown key is copied out as its own text while the result is false, so a caller that
        // ignores the result still has something to show.
        copyUTF8String(buffer, it != strings.end() ? it->second.c_str() : key, size);
        return it != strings.end();
    }
    const char* getLanguageCode(int32_t player) override
    {
        const char* code = getLanguageCodeOfIndex(getLanguageIndex(player));
        // The fallback keeps the result from being null when the player's index has no code.
        return code ? code : "en";
    }
};

// Every character 10 wide; lines 10 high.
class FixedFont : public TextMgr::Font
{
public:
    float getTextWidth(const char* text) override
    {
        int32_t pos = 0;
        float width = 0;
        while (text[pos] != 0)
        {
            // The decoder moves pos past the whole sequence, so a two-byte character adds 10 and
            // not 20. A bad byte moves it by one, so the loop still reaches the terminator.
            TextMgr::decodeUTF8Char(text, pos);
            width += 10;
        }
        return width;
    }
    float getLineHeight() override { return 10; }
};

std::u16string decodeAll(const char* text)
{
    // The 64 units include the terminator, so a text may decode to at most 63.
    char16_t out[64];
    const int32_t units = TextMgr::decodeUTF8(text, out, 64);
    // Building from the count keeps the 0 units that bad bytes produce; building from the pointer
    // alone would stop at the first of them.
    return std::u16string(out, static_cast<size_t>(units));
}

TEST(TextMgrTest, DecodesOneUnitAndMovesPastTheBytesItUsed)
{
    struct Case
    {
        const char* name;
        const char* bytes; // terminated; the decoder must never look past the terminator
        char16_t unit;
        int32_t next;
    };
    // A bad sequence gives unit 0 and uses up one byte, so the next byte gets its own turn. The
    // terminator also moves the position by 1, so a loop must test for it before calling. Overlong
    // forms are accepted: E0 81 81 is 0, 1 and 1 in six-bit groups, which makes 0x41. U+1F600
    // loses its upper bits and becomes 0xF600. The literal before "A" is split because A is a hex
    // digit and would join the escape.
    const Case cases[] = {
        {"ascii", "A", u'A', 1},
        {"terminator", "", 0, 1},
        {"two bytes", "\xC3\xA9", 0x00E9, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"beyond U+FFFF keeps the low 16 bits", "\xF0\x9F\x98\x80", 0xF600, 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 0xFFFF, 4},
        {"stray continuation", "\x80z", 0, 1},
        {"lead F8", "\xF8\x80\x80\x80\x80", 0, 1},
        {"lead FF", "\xFF", 0, 1},
        {"truncated two-byte at the end", "\xC3", 0, 1},
        {"truncated three-byte at the end", "\xE2\x82", 0, 1},
        {"truncated four-byte at the end", "\xF0\x9F\x98", 0, 1},
        {"lead before a plain byte",
         "\xC3"
         "A",
         0, 1},
        {"lead before a quote", "\xE2\x82\"", 0, 1},
        {"overlong NUL", "\xC0\x80", 0x0000, 2},
        {"overlong A", "\xC1\x81", 0x0041, 2},
        {"overlong three-byte", "\xE0\x81\x81", 0x0041, 3},
        {"surrogate D800 as written by the encoder", "\xED\xA0\x80", 0xD800, 3},
        {"surrogate DFFF", "\xED\xBF\xBF", 0xDFFF, 3},
    };
    for (const Case& c : cases)
    {
        // A private copy sized exactly, so AddressSanitizer sees any read past the terminator.
        const size_t size = strlen(c.bytes) + 1;
        char* exact = new char[size];
        memcpy(exact, c.bytes, size);
        int32_t pos = 0;
        EXPECT_EQ(TextMgr::decodeUTF8Char(exact, pos), c.unit) << c.name;
        EXPECT_EQ(pos, c.next) << c.name;
        delete[] exact;
    }
}

TEST(TextMgrTest, DecodesWholeTextsWithinTheirBounds)
{
    EXPECT_EQ(decodeAll("h\xC3\xA9 \xE2\x82\xAC"), u"h\u00e9 \u20ac");
    // A truncated sequence gives one 0 per byte and ends at its terminator, never past it; the
    // text after a bad byte is still decoded.
    EXPECT_EQ(decodeAll("ab\xE2\x82"), std::u16string(u"ab") + char16_t(0) + char16_t(0));
    EXPECT_EQ(decodeAll("a\xE9t\xC3\xA9"), std::u16string(u"a") + char16_t(0) + u"t\u00e9");

    vtest::AssertCapture capture;
    // The third x would show up in the text if the terminator were not written; the units after
    // the fourth are zero, so the comparison still ends inside the array.
    char16_t out[8] = {u'x', u'x', u'x', u'x'};
    // Three units hold "ab" and the terminator. The text has not reached its end by then, and that
    // is what the assertion reports.
    EXPECT_EQ(TextMgr::decodeUTF8("abcd", out, 3), 2);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(capture.countExpression("input[pos] == 0"), 1u);
    EXPECT_EQ(capture.countMessage("TextMgr::decodeUTF8 failed to decode a text, input = abcd"), 1u);

    // Count 1 holds the terminator only; count 0 writes nothing at all.
    out[0] = u'x';
    EXPECT_EQ(TextMgr::decodeUTF8("", out, 1), 0);
    EXPECT_EQ(out[0], 0);
    out[0] = u'x';
    EXPECT_EQ(TextMgr::decodeUTF8("a", out, 0), 0);
    EXPECT_EQ(out[0], u'x');

    // The counting pass of the wide form sizes the sized pass; neither reports.
    capture.clear();
    EXPECT_EQ(TextMgr::decodeUTF8ToWide("a\xC3\xA9\xF0\x9F\x98\x80", nullptr, 0), 3);
    char16_t wide[3];
    // Room for 3 units gives two characters and the terminator. The four-byte character is left
    // out, and unlike the cut in decodeUTF8 above this is not reported.
    EXPECT_EQ(TextMgr::decodeUTF8ToWide("a\xC3\xA9\xF0\x9F\x98\x80", wide, 3), 2);
    EXPECT_EQ(std::u16string(wide), u"a\u00e9");
    EXPECT_EQ(capture.count(), 0u);
}

TEST(TextMgrTest, EncodesWithinTheOutputSize)
{
    struct Case
    {
        uint32_t codePoint;
        const char* bytes;
    };
    // 0x20AC splits into 0x2, 0x02 and 0x2C, which gives E2 82 AC. A value above 0x10FFFF writes
    // nothing and leaves the position at 0, hence the empty text.
    const Case cases[] = {{0x41, "A"},
                          {0xE9, "\xC3\xA9"},
                          {0x20AC, "\xE2\x82\xAC"},
                          {0x1F600, "\xF0\x9F\x98\x80"},
                          {0x10FFFF, "\xF4\x8F\xBF\xBF"},
                          {0x110000, ""}};
    for (const Case& c : cases)
    {
        char out[8] = {};
        int32_t pos = 0;
        TextMgr::encodeUTF8Char(c.codePoint, out, pos);
        EXPECT_EQ(std::string(out, static_cast<size_t>(pos)), c.bytes) << std::hex << c.codePoint;
    }

    // Every unit of the 16-bit range except the surrogates survives the round trip.
    for (uint32_t unit = 1; unit <= 0xFFFF; ++unit)
    {
        if (unit >= 0xD800 && unit <= 0xDFFF)
            continue;
        const char16_t wide[2] = {static_cast<char16_t>(unit), 0};
        char bytes[8];
        TextMgr::encodeWideToUTF8(wide, bytes, sizeof(bytes));
        int32_t pos = 0;
        // ASSERT stops at the first mismatch, where EXPECT could report tens of thousands of
        // units.
        ASSERT_EQ(TextMgr::decodeUTF8Char(bytes, pos), unit);
        // Landing on the terminator shows that the unit was written as exactly one sequence.
        ASSERT_EQ(bytes[pos], 0);
    }
    // A surrogate pair is written unit by unit and comes back the same way.
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    char bytes[16];
    // Each surrogate takes three bytes and the terminator one, so 3 + 3 + 1 = 7. The encoder's
    // count includes the terminator, while decodeUTF8 leaves it out.
    EXPECT_EQ(TextMgr::encodeWideToUTF8(pair, bytes, sizeof(bytes)), 7);
    EXPECT_EQ(decodeAll(bytes), std::u16string(pair));

    // Cut before a character that does not fit; size 0 writes nothing.
    char small[3] = {'x', 'x', 'x'};
    // "a" needs one byte, the accented letter two and the terminator one. That makes 4 for a size
    // of 3, so the letter is dropped whole instead of leaving a lone lead byte.
    EXPECT_EQ(TextMgr::encodeWideToUTF8(u"a\u00e9", small, 3), 2);
    EXPECT_STREQ(small, "a");
    small[0] = 'x';
    EXPECT_EQ(TextMgr::encodeWideToUTF8(u"a", small, 0), 0);
    EXPECT_EQ(small[0], 'x');
}

TEST(TextMgrTest, StepsBackToTheStartOfThePreviousCharacter)
{
    const char* text = "a\xC3\xA9\xF0\x9F\x98\x80";
    // The characters start at bytes 0, 1 and 3 and the terminator is at 7, so each step must skip
    // back over continuation bytes to a lead byte.
    int32_t pos = 7;
    TextMgr::previousUTF8Char(text, pos);
    EXPECT_EQ(pos, 3);
    TextMgr::previousUTF8Char(text, pos);
    EXPECT_EQ(pos, 1);
    TextMgr::previousUTF8Char(text, pos);
    EXPECT_EQ(pos, 0);

    vtest::AssertCapture capture;
    // At position 0 there is nothing to step back to: the call reports it and stays at 0. The two
    // orphan continuation bytes below also end at 0 with a report, which makes two.
    TextMgr::previousUTF8Char(text, pos);
    EXPECT_EQ(pos, 0);
    const char* orphans = "\x80\x80";
    pos = 2;
    TextMgr::previousUTF8Char(orphans, pos);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(capture.countMessage("String malformed, initial char not found"), 2u);
}

TEST(TextMgrTest, ReplacesTheLastParameterMarker)
{
    MapTextMgr mgr;
    mgr.strings = {{"TWICE", "$1 of $1"}, {"NONE", "plain"}, {"COUNT", "x$1"}, {"NAME", "Hi $1!"}};
    std::string out;
    mgr.getStringWithNumber(out, "TWICE", 3);
    EXPECT_EQ(out, "$1 of 3");
    mgr.getStringWithNumber(out, "NONE", 3);
    EXPECT_EQ(out, "plain");
    // The count form takes the last single "$": the "1" after it stays.
    mgr.getStringWithCount(out, "COUNT", 3);
    EXPECT_EQ(out, "x31");
    mgr.getStringWithText(out, "NAME", "");
    EXPECT_EQ(out, "Hi !");
    // The lookup fails and yields the key itself, and the marker inside that key is then replaced
    // like one in any found text.
    mgr.getStringWithText(out, "MISSING_$1", "key");
    EXPECT_EQ(out, "MISSING_key");

    std::string text = "$2 then $1 then $2";
    // The text is changed in place and out receives the same result. Only the last "$2" is
    // replaced, so the first one remains.
    TextMgr::replaceParamNumber(out, text, 2, -7);
    EXPECT_EQ(text, "$2 then $1 then -7");
    EXPECT_EQ(out, text);

    std::string s = "a-b-b";
    EXPECT_TRUE(Vantu::replaceString(s, "b", "c"));
    EXPECT_EQ(s, "a-c-b");
    EXPECT_FALSE(Vantu::replaceString(s, "z", "c"));
    // These std::string forms return true on a match, the reverse of the const char* startsWith,
    // which returns 0.
    EXPECT_TRUE(Vantu::startsWith(std::string("prefix"), std::string("pre")));
    EXPECT_FALSE(Vantu::startsWith(std::string("pr"), std::string("pre")));
    EXPECT_TRUE(Vantu::endsWith(std::string("file.json"), std::string(".json")));
    EXPECT_FALSE(Vantu::endsWith(std::string("on"), std::string(".json")));
}

TEST(TextMgrTest, PlayerStringsStopAt999BytesOnACharacterBoundary)
{
    MapTextMgr mgr;
    // 998 + 2 bytes would make 1000, one over the limit, so the two-byte character goes entirely
    // and 998 remain. With 997 in front it fits exactly at 999, and only the "b" is lost.
    mgr.strings["LONG"] = std::string(998, 'a') + "\xC3\xA9";
    std::string out;
    mgr.getString(out, "LONG");
    EXPECT_EQ(out, std::string(998, 'a'));
    mgr.strings["LONG"] = std::string(997, 'a') + "\xC3\xA9" + "b";
    mgr.getString(out, "LONG");
    EXPECT_EQ(out.size(), 999u);
}

TEST(TextMgrTest, SmallTextUtilities)
{
    // The result is a new array that the caller must release with delete[]. Non-ASCII characters
    // are escaped byte by byte.
    char* encoded = TextMgr::urlEncode("a b/c\xC3\xA9");
    EXPECT_STREQ(encoded, "a%20b%2Fc%C3%A9");
    delete[] encoded;

    char16_t wide[] = u"AbZ\u00c9[";
    TextMgr::toLowerAscii16(wide);
    // Only A to Z are folded: the accented capital stays, and so does "[", the character right
    // after Z.
    EXPECT_EQ(std::u16string(wide), u"abz\u00c9[");
    // The search starts at index 3, but the result counts from the start of the text.
    EXPECT_EQ(TextMgr::findChar16(u"abcabc", u'c', 3), 5);
    EXPECT_EQ(TextMgr::findChar16(u"abc", u'z', 0), -1);

    char narrow[4] = {'x', 'x', 'x', 'x'};
    // Size 4 leaves room for three characters and the terminator. U+0141 keeps just its low byte,
    // 0x41, and so turns into "A".
    EXPECT_EQ(TextMgr::wideToNarrow(narrow, u"ab\u0141cd", 4), 3);
    EXPECT_STREQ(narrow, "ab\x41");
    narrow[0] = 'x';
    EXPECT_EQ(TextMgr::wideToNarrow(narrow, u"ab", 0), 0);
    EXPECT_EQ(narrow[0], 'x');

    char* copy = TextMgr::duplicateString("copy");
    EXPECT_STREQ(copy, "copy");
    delete[] copy;
}

TEST(TextMgrTest, LanguagesPerPlayer)
{
    MapTextMgr mgr;
    EXPECT_EQ(mgr.getMainLanguageIndex(), TextMgr::LANGUAGE_SYSTEM);
    mgr.setMainLanguage(2);
    mgr.setLanguage(2, 12);
    EXPECT_EQ(mgr.getLanguageIndex(1), 0);
    EXPECT_EQ(mgr.getLanguageIndex(2), 12);
    // Player 5 was never given a language, so the lookup yields LANGUAGE_SYSTEM.
    EXPECT_EQ(mgr.getLanguageIndex(5), TextMgr::LANGUAGE_SYSTEM);
    EXPECT_STREQ(mgr.getLanguageCode(1), "fr");

    // An index outside 0 to 15 would select past the code table: refused, the old one stays.
    {
        vtest::AssertCapture capture;
        mgr.setLanguage(2, 20);
        mgr.setLanguage(-1, 3);
        EXPECT_EQ(capture.count(), 2u);
    }
    EXPECT_EQ(mgr.getLanguageIndex(2), 12);

    // The region after the language is ignored, but case matters: "FR" is not recognised.
    EXPECT_EQ(TextMgr::languageIndexFromCode("fr-CA"), 1);
    EXPECT_EQ(TextMgr::languageIndexFromCode("nl"), 14);
    EXPECT_EQ(TextMgr::languageIndexFromCode("FR"), TextMgr::LANGUAGE_SYSTEM);
    EXPECT_TRUE(TextMgr::isRightToLeftLanguage(8));
    EXPECT_FALSE(TextMgr::isRightToLeftLanguage(15));

    // "JA" matches no code, so the main language stays at 2; the lower-case "ja" then selects 12.
    mgr.strings["LANG_ID"] = "JA";
    mgr.applyLanguageFromTable();
    EXPECT_EQ(mgr.getMainLanguageIndex(), 2);
    mgr.strings["LANG_ID"] = "ja";
    mgr.applyLanguageFromTable();
    EXPECT_EQ(mgr.getMainLanguageIndex(), 12);
}

TEST(TextMgrTest, PaginatesIntoLinesAndPages)
{
    FixedFont font;
    struct Case
    {
        const char* name;
        const char* text;
        float width;
        float height;
        std::vector<std::string> pages;
    };
    // A width of 60 holds six characters, so "aaa bb" fits exactly and the space at the break is
    // dropped. A height of -1 sets no height limit, and then only the section sign, itself
    // removed, starts a new page. A character wider than the page still gets a line of its own, so
    // the layout always moves forward.
    const Case cases[] = {
        {"wraps at the last space", "aaa bb cc", 60, -1, {"aaa bb\ncc"}},
        {"a long word is split", "abcdefgh", 30, -1, {"abc\ndef\ngh"}},
        {"text line feeds are kept", "ab\ncd", 100, -1, {"ab\ncd"}},
        {"the section sign starts a page",
         "ab\xC2\xA7"
         "cd",
         100,
         -1,
         {"ab", "cd"}},
        {"pages by height", "aa bb cc dd", 20, 10, {"aa\nbb", "cc\ndd"}},
        {"a character wider than the page keeps its line", "abc", 5, -1, {"a\nb\nc"}},
        {"multi-byte characters are measured whole",
         "\xC3\xA9\xC3\xA9\xC3\xA9",
         20,
         -1,
         {"\xC3\xA9\xC3\xA9\n\xC3\xA9"}},
    };
    for (const Case& c : cases)
    {
        // The old entry must be gone afterwards: the call replaces the list and does not add to
        // it.
        std::vector<std::string> pages = {"stale"};
        TextMgr::paginateText(c.text, c.width, c.height, pages, font);
        EXPECT_EQ(pages, c.pages) << c.name;
    }

    vtest::AssertCapture capture;
    std::vector<std::string> pages;
    TextMgr::paginateText("abc", 0, 10, pages, font);
    TextMgr::paginateText("abc", 10, 0, pages, font);
    EXPECT_EQ(capture.countExpression("width != 0 && height != 0"), 2u);
    // A refused call leaves one empty page, not an empty list.
    EXPECT_EQ(pages, std::vector<std::string>{""});
}

TEST(TextMgrTest, AbbreviatesInTheMiddle)
{
    FixedFont font;
    std::vector<std::string> lines;
    // Width 100, ellipsis 30: the start up to half of 70, then the end while both stay under 70.
    TextMgr::abbreviateMiddle("abcdefghijklmnop", 100, lines, font, "...");
    ASSERT_EQ(lines.size(), 1u);
    // The start grows until it reaches half of 70, which takes four characters (40). The end then
    // adds "p" and "o" for 60; "n" would make 70, which is no longer under the limit. With the
    // ellipsis the line is 90 wide.
    EXPECT_EQ(lines[0], "abcd...op");
    EXPECT_LE(font.getTextWidth(lines[0].c_str()), 100);

    // A text that fits is left as it is, not shown twice around the ellipsis.
    TextMgr::abbreviateMiddle("short", 100, lines, font, "...");
    EXPECT_EQ(lines[0], "short");
    TextMgr::abbreviateMiddle("\xC3\xA9t\xC3\xA9 \xC3\xA0 Montr\xC3\xA9"
                              "al, Qu\xC3\xA9"
                              "bec",
                              120, lines, font, "~");
    // Without the ellipsis 110 remain, so the start stops at six characters (60) and the end at
    // four (40), since a fifth would reach 110. Both cuts fall between characters, never inside a
    // two-byte one.
    EXPECT_EQ(lines[0], "\xC3\xA9t\xC3\xA9 \xC3\xA0 ~\xC3\xA9"
                        "bec");
}

} // namespace
