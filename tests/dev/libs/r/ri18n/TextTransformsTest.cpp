/*
 * Checks UTF-8 case mapping, decoding, placeholder substitution, number text and
 * language-dependent punctuation against literal byte strings, and the code point case maps
 * against ICU. The ICU comparison rests on two exception sets, which expectedLower and
 * expectedUpper consult before they ask ICU, first for single code points and then for one text
 * that holds the covered block. Malformed inputs pass through heapText, which ends the block at
 * the terminator. The library state changed here is ri18n::mainLanguage, which the last test saves
 * and puts back.
 */
#include "ri18n/TextTransforms.h"

#include "ri18n/Languages.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>

namespace {

// Each row maps one input in both directions, so a row with three equal strings states that
// neither direction touches it.
TEST(TextTransforms, CaseMapsOfTheTranslationTable)
{
    struct Case
    {
        const char* input;
        const char* upper;
        const char* lower;
    };
    // In the row with stray bytes, E9 announces a three-byte sequence, but the t after it is no
    // continuation byte. E9 is therefore copied alone and the t is still read as a letter, giving
    // E9 T; the cut E2 82 at the end is copied too.
    const Case cases[] = {
        {"Menu_Title", "MENU_TITLE", "menu_title"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"}, // été
        {"\xC3\x80 \xC3\x9F", "\xC3\x80 \xC3\x9F", "\xC3\xA0 \xC3\x9F"}, // À ß: ß has no capital
        {"\xC4\xB0", "\xC4\xB0", "\xC4\xB0"},                            // İ kept
        {"\xC5\xB8", "\xC5\xB8", "\xC3\xBF"},                            // Ÿ to ÿ
        {"\xCF\x82\xCE\xB1", "\xCF\x82\xCE\x91", "\xCF\x82\xCE\xB1"},    // final sigma kept
        {"\xD0\x92\xD0\xB2 \xE4\xB8\xAD", "\xD0\x92\xD0\xB2 \xE4\xB8\xAD",
         "\xD0\x92\xD0\xB2 \xE4\xB8\xAD"},                               // Cyrillic, CJK
        {"\xC5\x92\xC5\x93", "\xC5\x92\xC5\x92", "\xC5\x93\xC5\x93"},    // Œœ
        {"\xE9t\x92\xE2\x82", "\xE9T\x92\xE2\x82", "\xE9t\x92\xE2\x82"}, // stray bytes copied
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ri18n::toUpperUtf8(c.input), c.upper) << c.input;
        EXPECT_EQ(ri18n::toLowerUtf8(c.input), c.lower) << c.input;
    }
    // One code point cannot map to two letters, so U+1E9E becomes SS in the text form alone;
    // toUpperCodepoint returns it unchanged, as the ICU test checks. The second one here keeps its
    // three bytes.
    EXPECT_EQ(ri18n::toUpperUtf8("\xE1\xBA\x9E-\xE1\xBA\x9E"), "SS-\xE1\xBA\x9E")
        << "the pair replaces its first occurrence";
    EXPECT_EQ(ri18n::toLowerUtf8(static_cast<const char*>(nullptr)), "");
    // The form with an output string replaces what the string held instead of appending to it.
    std::string reused = "old text";
    ri18n::toLowerUtf8("ABC", reused);
    EXPECT_EQ(reused, "abc");
    EXPECT_STREQ(ri18n::toUpperUtf8(Vantu::Str("abc")).c_str(), "ABC");
}

TEST(TextTransforms, CapitalizeFirst)
{
    struct Case
    {
        const char* input;
        const char* output;
    };
    // Just the first character counts: after the emoji, which has no capital, the search does not
    // go on to the a. The lone E9 byte likewise leaves the t behind it small. The emoji literals
    // are split in two because a hex escape takes in every hex digit that follows, and a, b and c
    // are hex digits.
    const Case cases[] = {
        {"", ""},
        {"\xC3\xA9t\xC3\xA9 Ok", "\xC3\x89t\xC3\xA9 Ok"},
        {"\xF0\x9F\x98\x80"
         "abc",
         "\xF0\x9F\x98\x80"
         "abc"},
        {"\xE9t\xE9", "\xE9t\xE9"},
        {"jean-luc", "Jean-luc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ri18n::capitalizeFirst(c.input), c.output) << c.input;
    EXPECT_EQ(ri18n::capitalizeFirst(static_cast<const char*>(nullptr)), "");
    // The Vantu::Str form changes its argument in place, while the pointer form above returns the
    // result.
    Vantu::Str s("abc");
    ri18n::capitalizeFirst(s);
    EXPECT_STREQ(s.c_str(), "Abc");
}

TEST(TextTransforms, DecodeAndEncode)
{
    unsigned cp = 99;
    const char* text = "\xE2\x82\xAC";
    // The result points just past the sequence. E2 82 AC carries the bits 2, 02 and 2C, and 0x2000
    // + 0x80 + 0x2C is 0x20AC.
    EXPECT_EQ(ri18n::decodeUtf8(text, &cp), text + 3);
    EXPECT_EQ(cp, 0x20ACu);
    // The terminator stands where the third byte belongs and is no continuation byte, so E2 is
    // stepped over alone and 82 is left for the next call.
    const char* cut = "\xE2\x82";
    EXPECT_EQ(ri18n::decodeUtf8(cut, &cp), cut + 1) << "a cut sequence is one byte, never past the end";
    // Null in answer to an empty or null text lets a loop test the returned pointer alone, as the
    // walk over the malformed texts does.
    EXPECT_EQ(ri18n::nextUtf8("", &cp), nullptr);
    EXPECT_EQ(ri18n::nextUtf8(nullptr, &cp), nullptr);
    // Four bytes hold the longest UTF-8 sequence. The values below need one, two, three and four
    // bytes, and the returned count, not a terminator, sets the length of the encoded string.
    char out[4];
    for (unsigned value : {0x41u, 0xE9u, 0x20ACu, 0x1F600u})
    {
        const int n = ri18n::encodeUtf8(value, out);
        const std::string encoded(out, static_cast<size_t>(n));
        ri18n::decodeUtf8(encoded.c_str(), &cp);
        EXPECT_EQ(cp, value);
    }
}

TEST(TextTransforms, ColorMarkupInOnePass)
{
    // The first pair writes the placeholder of the second, which shows whether written text is
    // searched again. In one pass "$0" ends as "$1"; pair after pair it would end as "b".
    const ri18n::PlaceholderPairs pairs = {{"$0", "$1"}, {"$1", "b"}};
    EXPECT_EQ(ri18n::toColorMarkup("$0 and $1 and $0", pairs, nullptr), "$1 and b and $1");
    // The colour tag wraps the inserted value, not the text around it, and a # is put before the
    // colour. A text without a placeholder gets no tag.
    EXPECT_EQ(ri18n::toColorMarkup("x $1", pairs, "ff0000ff"), "x <color val='#ff0000ff'>b</color>");
    EXPECT_EQ(ri18n::toColorMarkup("nothing", pairs, "ff0000ff"), "nothing");
    EXPECT_EQ(ri18n::toColorMarkup("$0", pairs, ""), "$1") << "an empty colour is no colour";
}

// The case maps against ICU's simple case mappings for every code point they cover (U+0000 to
// U+03FF). Where they differ the difference is intended: the code points below have mappings
// in Unicode but none here (IPA letters, title-case digraphs, dotted and dotless i, long s,
// micro sign, final sigma, Greek symbol variants), and the one pair of the single mappings
// that Unicode maps otherwise, U+03F4 to U+03D1 and back.
const std::set<unsigned> kLeftByLower = {0x130, 0x181, 0x186, 0x189, 0x18A, 0x18F, 0x190, 0x193, 0x194, 0x196,
                                         0x197, 0x19C, 0x19D, 0x19F, 0x1A6, 0x1A9, 0x1AE, 0x1B1, 0x1B2, 0x1C5,
                                         0x1C8, 0x1CB, 0x1F2, 0x1F6, 0x23A, 0x23E, 0x244, 0x245};
// The title-case digraphs 0x1C5, 0x1C8, 0x1CB and 0x1F2 stand in both sets, since Unicode gives
// them a capital as well as a small form.
const std::set<unsigned> kLeftByUpper = {0xB5,  0x131, 0x17F, 0x195, 0x1C5, 0x1C8, 0x1CB, 0x1F2, 0x23F, 0x240, 0x250,
                                         0x251, 0x252, 0x253, 0x254, 0x256, 0x257, 0x259, 0x25B, 0x25C, 0x260, 0x261,
                                         0x263, 0x265, 0x266, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26F, 0x271, 0x272,
                                         0x275, 0x27D, 0x280, 0x282, 0x283, 0x287, 0x288, 0x289, 0x28A, 0x28B, 0x28C,
                                         0x29D, 0x29E, 0x345, 0x3C2, 0x3D0, 0x3D5, 0x3D6, 0x3F0, 0x3F1, 0x3F5};
// Inclusive, so the loops compare with <=. Cyrillic starts right above it, at 0x400.
constexpr unsigned kLastCovered = 0x3FF;

// The pair comes first because ICU lowers 0x3F4 to 0x3B8. A code point in the set is expected back
// unchanged, so a mapping newly added for it fails the test until it leaves the set.
unsigned expectedLower(unsigned c)
{
    if (c == 0x3F4)
        return 0x3D1;
    return kLeftByLower.count(c) ? c : unsigned(u_tolower(UChar32(c)));
}

// The mirror of expectedLower: ICU would raise 0x3D1 to 0x398.
unsigned expectedUpper(unsigned c)
{
    if (c == 0x3D1)
        return 0x3F4;
    return kLeftByUpper.count(c) ? c : unsigned(u_toupper(UChar32(c)));
}

TEST(TextTransforms, CaseMapsAgreeWithIcuWhereTheyMap)
{
    for (unsigned c = 0; c <= kLastCovered; ++c)
    {
        EXPECT_EQ(ri18n::toLowerCodepoint(c), expectedLower(c)) << std::hex << "lower of U+" << c;
        EXPECT_EQ(ri18n::toUpperCodepoint(c), expectedUpper(c)) << std::hex << "upper of U+" << c;
    }
    // Above the covered block nothing changes, whatever Unicode says.
    for (unsigned c : {0x400u, 0x410u, 0x430u, 0x1E9Eu, 0x212Au, 0xFF21u, 0x10400u})
    {
        EXPECT_EQ(ri18n::toLowerCodepoint(c), c);
        EXPECT_EQ(ri18n::toUpperCodepoint(c), c);
    }

    // The text forms walk and encode the same way: every covered code point in one text.
    std::string all, upper, lower;
    char bytes[4];
    // Starts at 1, unlike the loop over single code points, because 0 encodes as a terminator and
    // would end a walk that stops there.
    for (unsigned c = 1; c <= kLastCovered; ++c)
    {
        // The encoder runs while the arguments are evaluated, so bytes is filled before append
        // reads it, and one buffer serves all three texts.
        all.append(bytes, size_t(ri18n::encodeUtf8(c, bytes)));
        upper.append(bytes, size_t(ri18n::encodeUtf8(expectedUpper(c), bytes)));
        lower.append(bytes, size_t(ri18n::encodeUtf8(expectedLower(c), bytes)));
    }
    EXPECT_EQ(ri18n::toUpperUtf8(all), upper);
    EXPECT_EQ(ri18n::toLowerUtf8(all), lower);
}

// Exact-size heap copies, so that ASan sees any read past the terminator.
std::unique_ptr<char[]> heapText(const char* text)
{
    const size_t n = strlen(text) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), text, n);
    return copy;
}

TEST(TextTransforms, MalformedTextsStayInsideTheirBuffers)
{
    struct Case
    {
        const char* input;
        const char* upper;
    };
    const Case cases[] = {
        {"ab\xE2\x82", "AB\xE2\x82"}, // cut three-byte sequence at the end
        {"\xF0\x9F", "\xF0\x9F"},     // cut four-byte sequence
        {"x\xF8", "X\xF8"},           // byte that starts nothing
        {"\x92o", "\x92O"},           // stray continuation byte
        {"\xC3", "\xC3"},             // lone lead byte
        {"\xE9t\xE9", "\xE9T\xE9"},   // Windows-1252 letters
    };
    for (const Case& c : cases)
    {
        const auto text = heapText(c.input);
        EXPECT_EQ(ri18n::toUpperUtf8(text.get()), c.upper);
        EXPECT_EQ(ri18n::toLowerUtf8(text.get()).size(), strlen(c.input)) << "stray bytes copied as they are";
        std::string s = text.get();
        ri18n::toTitleCase(s);
        EXPECT_EQ(s.size(), strlen(c.input));
        EXPECT_EQ(ri18n::capitalizeFirst(text.get()).size(), strlen(c.input));
        EXPECT_EQ(ri18n::toSentenceCase(text.get()).length(), strlen(c.input));
        // The walk ends at the terminator, never after it.
        int steps = 0;
        unsigned cp = 0;
        // Each call takes at least one byte and the last returns null, so n bytes need at most n +
        // 1 steps: "x" and F8 take three. The longest input has four bytes, so the limit of 8
        // leaves room for a good walk and still stops a runaway one with a count that fails the
        // check.
        for (const char* p = text.get(); p && steps <= 8; ++steps)
            p = ri18n::nextUtf8(p, &cp);
        EXPECT_LE(steps, int(strlen(c.input)) + 1);
    }
}

TEST(TextTransforms, TitleAndSentenceCase)
{
    struct Case
    {
        const char* input;
        const char* title;
        const char* sentence;
    };
    // Only a blank starts a new word in a title: neither the hyphen in "jean-luc" nor the tab in
    // the fourth row does. Sentence case looks at the very first character alone, so two leading
    // blanks or an emoji leave the whole text small. Neither form raises é, which capitalizeFirst
    // does.
    const Case cases[] = {
        {"", "", ""},
        {"hELLO wORLD", "Hello World", "Hello world"},
        {"jean-luc PICARD", "Jean-luc Picard", "Jean-luc picard"},
        {"a\tbC", "A\tbc", "A\tbc"},
        {"\xC3\xA9lan vital", "\xC3\xA9lan Vital", "\xC3\xA9lan vital"}, // only ASCII letters change
        {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 Ok", "\xF0\x9F\x98\x80 ok"},
        {"  two  spaces", "  Two  Spaces", "  two  spaces"},
    };
    for (const Case& c : cases)
    {
        std::string title = c.input;
        ri18n::toTitleCase(title);
        EXPECT_EQ(title, c.title) << c.input;
        EXPECT_STREQ(ri18n::toSentenceCase(c.input).c_str(), c.sentence) << c.input;
    }
    EXPECT_STREQ(ri18n::toSentenceCase(nullptr).c_str(), "");
}

TEST(TextTransforms, SubstitutionAndReplacement)
{
    struct Case
    {
        const char* text;
        const char* first;
        const char* second;
        const char* args;
        const char* argsAP;
    };
    // Both functions replace every occurrence of $0 and $1, and a null argument counts as empty.
    // They differ in $AP: substituteArgs leaves it in the text, substituteArgsAP puts the second
    // argument there, so "$1/$AP" gives "y/$AP" or "y/y".
    const Case cases[] = {
        {"$0 has $1 HP", "Ana", "10", "Ana has 10 HP", "Ana has 10 HP"},
        {"$0 and $0, $AP", "x", "y", "x and x, $AP", "x and x, y"},
        {"$1/$AP", "x", "y", "y/$AP", "y/y"},
        {"$0 and $1", "$1", "z", "$1 and z", "$1 and z"}, // an argument is never substituted again
        {"none", "a", "b", "none", "none"},
        {"$0$1", nullptr, nullptr, "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ri18n::substituteArgs(c.text, c.first, c.second), c.args) << c.text;
        EXPECT_EQ(ri18n::substituteArgsAP(c.text, c.first, c.second), c.argsAP) << c.text;
    }
    EXPECT_EQ(ri18n::substituteArgs(nullptr, "a", "b"), "");

    // Pairs apply in list order, each on the result of the ones before.
    const ri18n::StringPairs pairs = {{"a", "b"}, {"b", "c"}, {"", "never"}};
    // The first pair turns "aab" into "bbb" and the second turns that into "ccc". The pair with an
    // empty key is passed over.
    EXPECT_EQ(ri18n::replaceAll("aab", pairs), "ccc");
    const ri18n::PlaceholderPairs cpairs = {{"aa", "a"}, {"x", nullptr}};
    // The four a's hold two matches and shrink to "aa". That result contains the key again but is
    // not searched a second time for the same pair.
    EXPECT_EQ(ri18n::replaceAll("aaaax", cpairs), "aa") << "left to right without overlap, null is empty";
    const ri18n::StringMap map = {{"{name}", "Ana"}};
    EXPECT_EQ(ri18n::replaceAll("hi {name}{name}", map), "hi AnaAna");
    EXPECT_EQ(ri18n::replaceAll(nullptr, map), "");
    // replaceKeys looks for each key in the input text, not in what earlier pairs wrote.
    const ri18n::CStringMap keys = {{"<b>", "[b]"}};
    EXPECT_EQ(ri18n::replaceKeys("<b>x<b>", keys), "[b]x[b]");
    EXPECT_EQ(ri18n::replaceKeys("plain", keys), "plain");
    const ri18n::CStringMap chained = {{"@", "#"}};
    EXPECT_EQ(ri18n::replaceKeys("#", chained), "#");
}

TEST(TextTransforms, NumbersAndPunctuation)
{
    struct Case
    {
        float x;
        const char* text;
    };
    // A whole number prints without decimals, any other finite one with six. The last row is the
    // exact value of the float nearest to 1e30, far beyond the 64-bit integers, so the digits
    // cannot come from a cast to such a type.
    const Case cases[] = {
        {3.0f, "3"},
        {-2.0f, "-2"},
        {2.5f, "2.500000"},
        {0.0f, "0"},
        {-0.25f, "-0.250000"},
        {1e10f, "10000000000"},
        {1e30f, "1000000015047466219876688855040"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ri18n::numberToText(c.x), c.text) << c.x;
    EXPECT_EQ(ri18n::numberToText(std::numeric_limits<float>::quiet_NaN()), "nan");
    EXPECT_EQ(ri18n::numberToText(-std::numeric_limits<float>::infinity()), "-inf");

    // The language is a global, so the value found here goes back at the end for the tests that
    // follow.
    const std::string before = ri18n::mainLanguage;
    for (const char* code : {"fr", "en", "es", "it", "de"})
    {
        ri18n::mainLanguage = code;
        EXPECT_EQ(ri18n::sentenceEndChars(), (std::vector<char>{'.', ';', '!', '?', '\n'})) << code;
        EXPECT_EQ(ri18n::pauseChars(), (std::vector<char>{',', ':', ' '})) << code;
    }
    // The code must match exactly: capitals, a region suffix, an unlisted language and an empty
    // code get the fallback, where a newline alone ends a sentence and a blank alone is a pause.
    for (const char* code : {"ja", "xx", "FR", "fr-FR", ""})
    {
        ri18n::mainLanguage = code;
        EXPECT_EQ(ri18n::sentenceEndChars(), std::vector<char>{'\n'}) << code;
        EXPECT_EQ(ri18n::pauseChars(), std::vector<char>{' '}) << code;
    }
    ri18n::mainLanguage = before;
}

} // namespace
