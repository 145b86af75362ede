#include "ri18n/TextTransforms.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextTransforms, CaseMapsOfTheTranslationTable)
{
    struct Case
    {
        const char* input;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        {"Menu_Title", "MENU_TITLE", "menu_title"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                       // été
        {"\xC3\x80 \xC3\x9F", "\xC3\x80 \xC3\x9F", "\xC3\xA0 \xC3\x9F"},                       // À ß: ß has no capital
        {"\xC4\xB0", "\xC4\xB0", "\xC4\xB0"},                                                   // İ kept
        {"\xC5\xB8", "\xC5\xB8", "\xC3\xBF"},                                                   // Ÿ to ÿ
        {"\xCF\x82\xCE\xB1", "\xCF\x82\xCE\x91", "\xCF\x82\xCE\xB1"},                           // final sigma kept
        {"\xD0\x92\xD0\xB2 \xE4\xB8\xAD", "\xD0\x92\xD0\xB2 \xE4\xB8\xAD", "\xD0\x92\xD0\xB2 \xE4\xB8\xAD"}, // Cyrillic, CJK
        {"\xC5\x92\xC5\x93", "\xC5\x92\xC5\x92", "\xC5\x93\xC5\x93"},                           // Œœ
        {"\xE9t\x92\xE2\x82", "\xE9T\x92\xE2\x82", "\xE9t\x92\xE2\x82"},                        // stray bytes copied
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ri18n::toUpperUtf8(c.input), c.upper) << c.input;
        EXPECT_EQ(ri18n::toLowerUtf8(c.input), c.lower) << c.input;
    }
    EXPECT_EQ(ri18n::toUpperUtf8("\xE1\xBA\x9E-\xE1\xBA\x9E"), "SS-\xE1\xBA\x9E") << "the pair replaces its first occurrence";
    EXPECT_EQ(ri18n::toLowerUtf8(static_cast<const char*>(nullptr)), "");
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
    const Case cases[] = {
        {"", ""},
        {"\xC3\xA9t\xC3\xA9 Ok", "\xC3\x89t\xC3\xA9 Ok"},
        {"\xF0\x9F\x98\x80" "abc", "\xF0\x9F\x98\x80" "abc"},
        {"\xE9t\xE9", "\xE9t\xE9"},
        {"jean-luc", "Jean-luc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ri18n::capitalizeFirst(c.input), c.output) << c.input;
    EXPECT_EQ(ri18n::capitalizeFirst(static_cast<const char*>(nullptr)), "");
    Vantu::Str s("abc");
    ri18n::capitalizeFirst(s);
    EXPECT_STREQ(s.c_str(), "Abc");
}

TEST(TextTransforms, DecodeAndEncode)
{
    unsigned cp = 99;
    const char* text = "\xE2\x82\xAC";
    EXPECT_EQ(ri18n::decodeUtf8(text, &cp), text + 3);
    EXPECT_EQ(cp, 0x20ACu);
    const char* cut = "\xE2\x82";
    EXPECT_EQ(ri18n::decodeUtf8(cut, &cp), cut + 1) << "a cut sequence is one byte, never past the end";
    EXPECT_EQ(ri18n::nextUtf8("", &cp), nullptr);
    EXPECT_EQ(ri18n::nextUtf8(nullptr, &cp), nullptr);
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
    const ri18n::PlaceholderPairs pairs = {{"$0", "$1"}, {"$1", "b"}};
    EXPECT_EQ(ri18n::toColorMarkup("$0 and $1 and $0", pairs, nullptr), "$1 and b and $1");
    EXPECT_EQ(ri18n::toColorMarkup("x $1", pairs, "ff0000ff"), "x <color val='#ff0000ff'>b</color>");
    EXPECT_EQ(ri18n::toColorMarkup("nothing", pairs, "ff0000ff"), "nothing");
    EXPECT_EQ(ri18n::toColorMarkup("$0", pairs, ""), "$1") << "an empty colour is no colour";
}

} // namespace
