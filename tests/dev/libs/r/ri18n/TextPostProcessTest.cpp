#include "ri18n/TextPostProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case
{
    const char* input;
    const char* expected;
};

std::string cleaned(const char* text)
{
    std::string s = text;
    ri18n::applyCleaningPairs(s);
    return s;
}

TEST(TextPostProcess, EveryRowReplacesItsText)
{
    const Case cases[] = {
        {"a\xEE" "b", "aib"}, {"\xC3\xAE", "i"}, {"a/n b", "a\nb"}, {"\xC7" "a", "Ca"}, {"\xC3\x87", "C"},
        {"\xC3\x80", "A"}, {"\xC3\x89", "E"}, {"\xC3\x88", "E"}, {"\xC5\x93uf", "oeuf"}, {"l\x92" "a", "l'a"},
        {"l\xE2\x80\x99" "a", "l'a"}, {"l`a", "l'a"}, {"x\x85", "x..."}, {"x\xE2\x80\xA6", "x..."},
        {"\xC2\xAB mot \xC2\xBB", "\" mot \""}, {"\xE2\x80\x9C" "a" "\xE2\x80\x9D", "\"a\""},
        {"\xE2\x80\x98" "a" "\xC2\xB4", "'a'"}, {"\xE2\x80\xB9" "a" "\xE2\x80\xBA", "<a>"}, {"a/nb", "a\nb"},
        {"a\\n b", "a\nb"}, {"a\\nb", "a\nb"}, {"a<br/>b", "a\nb"}, {"a&nbspb", "a b"},
        // The Part's own examples.
        {"\xC3\x80 \xE2\x80\xA6", "A ..."}, {"a/n b/nc", "a\nb\nc"}, {"", ""}, {"plain text", "plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleaned(c.input), c.expected) << c.input;
}

TEST(TextPostProcess, ValidUtf8HoldingTheStrayBytesIsLeftAlone)
{
    const char* valid[] = {
        "\xC5\x92uvre",     // Œuvre: 92 as a second byte
        "\xD0\x92",         // Cyrillic В
        "\xCE\x92",         // Greek Β
        "\xC4\x85",         // ą: 85 as a second byte
        "\xC3\x85",         // Å
        "\xC7\x8E",         // ǎ: C7 as a lead byte
        "\xEE\xA1\xB2",     // U+E872, an icon code point: EE as a lead byte
        "\xF0\x9F\x98\x80", // an emoji
    };
    for (const char* text : valid)
        EXPECT_EQ(cleaned(text), text);
}

TEST(TextPostProcess, StrayBytesAreReplacedBesideValidCharacters)
{
    const Case cases[] = {
        {"\xC5\x92\x92", "\xC5\x92'"},          // Œ then a stray quote
        {"\x92\xC4\x85\x85", "'\xC4\x85..."},   // stray, ą, stray
        {"\xEE\xA1", "i\xA1"},                  // a cut sequence: its lead is stray
        {"\xC7", "C"},                          // a lead byte at the end
        {"\xED\xA0\x80\x85", "\xED\xA0\x80..."} // a surrogate form is not valid: only the listed byte goes
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleaned(c.input), c.expected) << c.input;
}

} // namespace
