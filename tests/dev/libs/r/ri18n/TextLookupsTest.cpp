/*
 * Checks the functions that turn a key into displayed text: dialogue lookup across several sheets,
 * upper case and capitalised forms, and the filling of placeholders. The dialogue test writes and
 * loads real sheets, so its texts have been through post-processing. The other tests store their
 * texts directly with put() and see them exactly as given.
 */
#include "ri18n/TextLookups.h"

#include "dev/libs/r/ri18n/SheetFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class TextLookups : public rtest::SheetFixture
{
protected:
    // Creates the entry if the key is new and sets English alone, the main language after the
    // fixture's reset.
    void put(const char* key, const char* text)
    {
        ri18n::texts[Vantu::Str(key)].texts[Vantu::Str("en")].text.set(text);
    }
};

TEST_F(TextLookups, DialogueTextsOverTwoSheets)
{
    // The key intro stands in both sheets, and the first one loaded answers. The empty French
    // cells show later that a lookup does not fall back to English.
    write("first.tsv", "id\tthread\ten\tfr\nintro\t\tHello\tBonjour\nintro\t2\tAgain\t\nonly_en\t\tEnglish\n");
    write("second.tsv", "id\ten\nintro\tSecond sheet\nlate\tLate\n");
    ri18n::loadDialogFile("first.tsv");
    ri18n::loadDialogFile("second.tsv");

    EXPECT_STREQ(TD("intro", nullptr), "Hello");
    EXPECT_STREQ(TD("intro", "0"), "Hello");
    EXPECT_STREQ(TD("intro", "2"), "Again");
    EXPECT_STREQ(TD("late", nullptr), "Late") << "found in the second sheet";
    EXPECT_EQ(ri18n::dialogOrphans.count(Vantu::Str("late")), 1u) << "the first sheet lacks it";

    ri18n::dialogOrphans.clear();
    EXPECT_STREQ(TD("nowhere", nullptr), "");
    EXPECT_EQ(ri18n::dialogOrphans.size(), 1u) << "once, however many sheets were searched";

    ri18n::mainLanguage = "fr";
    ri18n::DialogLine* line = ri18n::findDialogLine("late", nullptr, "second.tsv");
    ASSERT_NE(line, nullptr);
    // Removes the French text so that the lookup meets a line without one. It must return an empty
    // text and not the English "Late".
    line->texts.erase(Vantu::Str("fr"));
    EXPECT_STREQ(TD("late", nullptr), "");
    EXPECT_EQ(line->texts.count(Vantu::Str("fr")), 1u) << "an empty text is added for the main language";
    EXPECT_STREQ(TD("intro", "2"), "") << "post-processing created the empty fr text";
}

TEST_F(TextLookups, UpperAndCapitalised)
{
    // The accented letter takes two bytes, C3 A9, and its capital is C3 89, so changing ASCII
    // letters alone would not pass.
    put("accents", "\xC3\xA9l\xC3\xA9phant");
    EXPECT_STREQ(TU("accents"), "\xC3\x89L\xC3\x89PHANT");
    TU("accents");
    // A missing key gives the key itself, in capitals. The result lies in the shared buffer, so a
    // pointer from TU holds its text just until the next call.
    const char* second = TU("missing_key");
    EXPECT_EQ(second, ri18n::upperBuffer.c_str()) << "one shared buffer";
    EXPECT_STREQ(ri18n::upperBuffer.c_str(), "MISSING_KEY");
    EXPECT_STREQ(TFst("accents").c_str(), "\xC3\x89l\xC3\xA9phant");
    EXPECT_STREQ(ri18n::translateCapitalized(std::string("some key")).c_str(), "Some key");
    // The literal is split because a hex escape takes in all hex digits that follow, and "abc"
    // would become part of it.
    put("emoji", "\xF0\x9F\x98\x80"
                 "abc");
    EXPECT_STREQ(TFst("emoji").c_str(), "\xF0\x9F\x98\x80"
                                        "abc")
        << "a character above U+FFFF stays whole";
    put("stray", "\xE9t\xE9");
    EXPECT_STREQ(TFst("stray").c_str(), "\xE9t\xE9") << "an invalid first byte is left alone";
    EXPECT_STREQ(TU("stray"), "\xE9T\xE9");
}

TEST_F(TextLookups, PlaceholdersAreReplacedOnce)
{
    put("three", "$0, $1 and $2");
    put("count", "$0 apple$s");
    put("none", "no placeholder");
    // An alpha of 0.03 is about 8 of 255, a single hex digit, so the size check fails if its
    // leading zero is lost.
    const r::Color faint(1.0f, 0.0f, 0.0f, 0.03f);
    const std::string faintHex = faint.toHexString();
    ASSERT_EQ(faintHex.size(), 8u) << "alpha kept in eight digits";
    std::string out;
    struct Case
    {
        std::string got;
        std::string expected;
    };
    // The rows are evaluated in order and each got is a copy, so one output string can serve them
    // all. Inserted values are not scanned again: "$1" and "x" give "$1, x and $2". A count is
    // judged by its text, so 0 and 1 take no plural s while "01" does.
    const Case cases[] = {
        {ri18n::translateArgs(out, "three", "a", "b", "c"), "a, b and c"},
        {ri18n::translateArgs(out, "three", "a", "b"), "a, b and $2"},
        {ri18n::translateArgs(out, "three", std::string("x"), std::string("y")), "x, y and $2"},
        {ri18n::translateArgs(out, "three", 1, -2, 3), "1, -2 and 3"},
        {ri18n::translateArgs(out, "three", 4, 5), "4, 5 and $2"},
        {ri18n::translateArgs(out, "three", "$1", "x"), "$1, x and $2"},
        {ri18n::translateArgs(out, "three", "$2", "$0", "end"), "$2, $0 and end"},
        {ri18n::translateArgs(out, "none", "a", "b", "c", &faint), "no placeholder"},
        {ri18n::translateArgs(out, "three", "a", "b", &faint),
         "<color val='#" + faintHex + "'>a</color>, <color val='#" + faintHex + "'>b</color> and $2"},
        {ri18n::translateCount(out, "count", 0), "0 apple"},
        {ri18n::translateCount(out, "count", "1"), "1 apple"},
        {ri18n::translateCount(out, "count", 2), "2 apples"},
        {ri18n::translateCount(out, "count", std::string("01")), "01 apples"},
        {ri18n::translateCount(out, "count", 3, &faint),
         "<color val='#" + faintHex + "'>3</color> apple<color val='#" + faintHex + "'>s</color>"},
        {ri18n::translateCount(out, "missing", 2), "missing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(&ri18n::translateArgs(out, "three", "a", "b"), &out) << "written into the output and returned";
}

} // namespace
