/*
 * Pins down the behaviour of the rs string helpers: comparison, search, hashing, lists, number
 * reading, splitting, case, Unicode and tag attributes. The tests are independent, and many run a
 * table of inputs and expected results through one loop, with the input printed on failure. Two
 * small converters turn Vantu containers into standard ones so that whole results can be compared
 * at once. Much of the weight lies on edge cases, such as null, empty and overflowing input, where
 * helpers with similar names differ. Two tests change process-wide state, the numeric locale and
 * rs::traceHook, and put it back before they end.
 */
#include "rs/StringUtils.h"

#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Vantu::Str;

// Copies each Str through its C string, so the result can be compared with a plain list of
// std::string.
std::vector<std::string> texts(const Vantu::vector<Str>& v)
{
    std::vector<std::string> out;
    for (const Str& s : v)
        out.push_back(s.c_str());
    return out;
}

// The same conversion for integers; the elements are copied, so a temporary may be passed.
std::vector<int> ints(const Vantu::vector<int>& v)
{
    return std::vector<int>(v.begin(), v.end());
}

TEST(RsStringUtilsTest, EqualityPrefixAndSuffix)
{
    // The cast selects the const char* overload, as a bare nullptr has no type to choose by. Null
    // never equals a text here, on either side.
    EXPECT_FALSE(rs::strEquals(static_cast<const char*>(nullptr), "a"));
    EXPECT_FALSE(rs::strEquals(std::string("a"), nullptr));
    EXPECT_TRUE(rs::strEquals(Str("abc"), "abc"));
    EXPECT_TRUE(rs::strEqualsNoCase("HeLLo", "hello"));
    EXPECT_FALSE(rs::strEqualsNoCase("hello", nullptr));
    EXPECT_TRUE(rs::strEqualsNoCase(Str("ABC"), Str("abc")));
    // Only ASCII letters fold: "É" and "é" differ.
    EXPECT_FALSE(rs::strEqualsNoCase("\xC3\x89", "\xC3\xA9"));

    // An empty prefix matches, and a prefix longer than the text does not.
    EXPECT_TRUE(rs::strStartsWith("hello", ""));
    EXPECT_TRUE(rs::strStartsWith(std::string("hello"), "he"));
    EXPECT_FALSE(rs::strStartsWith("he", "hello"));
    EXPECT_TRUE(rs::strStartsWithNoCase(Str("Hello"), "HE"));
    EXPECT_FALSE(rs::strStartsWithNoCase("H", "HE"));

    // A suffix must be shorter than the text: "hello" does not end with "hello", nor the empty
    // text with the empty suffix, yet "hello" ends with "". The variant that ignores case follows
    // the same rule, hence false for ".png" against ".PNG".
    const struct
    {
        const char* text;
        const char* suffix;
        bool result;
    } endings[] = {{"hello", "hello", false}, {"hello", "lo", true},   {"hello", "", true},
                   {"", "", false},           {"hello", "xlo", false}, {nullptr, "", false}};
    for (const auto& c : endings)
        EXPECT_EQ(rs::strEndsWith(c.text, c.suffix), c.result) << (c.text ? c.text : "null") << "/" << c.suffix;
    EXPECT_TRUE(rs::strEndsWithNoCase("image.PNG", ".png"));
    EXPECT_FALSE(rs::strEndsWithNoCase(".png", ".PNG"));
    EXPECT_TRUE(rs::strEndsWithChar("ab", 'b'));
    // For character 0 the empty text counts as a match, but null still gives false.
    EXPECT_TRUE(rs::strEndsWithChar("", 0));
    EXPECT_FALSE(rs::strEndsWithChar("", 'a'));
    EXPECT_FALSE(rs::strEndsWithChar(nullptr, 0));
}

TEST(RsStringUtilsTest, Search)
{
    // An empty needle is contained in a text when case matters and is not when case is ignored, so
    // the two functions can't be swapped blindly.
    EXPECT_TRUE(rs::strContains("abc", ""));
    EXPECT_FALSE(rs::strContainsNoCase("abc", ""));
    EXPECT_TRUE(rs::strContainsNoCase("aBc", "BC"));
    EXPECT_FALSE(rs::strContains(static_cast<const char*>(nullptr), "a"));
    EXPECT_TRUE(rs::strHasChar(Str("abc"), 'b'));

    const char* hello = "Hello";
    // The result points into the searched text. An empty needle gives null, except in an empty
    // text, where the text itself is returned.
    EXPECT_EQ(rs::strFindNoCase(hello, "LL"), hello + 2);
    EXPECT_EQ(rs::strFindNoCase(hello, ""), nullptr);
    const char* empty = "";
    EXPECT_EQ(rs::strFindNoCase(empty, ""), empty);
    EXPECT_EQ(rs::strFindNoCase(empty, "a"), nullptr);
    EXPECT_EQ(rs::strFindNoCase(nullptr, "a"), nullptr);

    const char* text = "a.b.c";
    EXPECT_EQ(rs::strFindLast(text, "."), text + 3);
    // An empty needle is found last at the terminator, 5 characters in; strLastIndexOf agrees and
    // gives 3 for "abc". A null needle gives -1.
    EXPECT_EQ(rs::strFindLast(text, ""), text + 5);
    EXPECT_EQ(rs::strFindLast(text, "x"), nullptr);
    EXPECT_EQ(rs::strIndexOf(Str("a.b.c"), "b"), 2);
    EXPECT_EQ(rs::strIndexOf(Str("a.b.c"), "x"), -1);
    EXPECT_EQ(rs::strLastIndexOf(Str("a.b.c"), "."), 3);
    EXPECT_EQ(rs::strLastIndexOf(Str("abc"), ""), 3);
    EXPECT_EQ(rs::strLastIndexOf(Str("abc"), nullptr), -1);
    // strSkipPast reports an absent separator with null, whereas strAfter below falls back to the
    // whole text.
    EXPECT_STREQ(rs::strSkipPast("key=value", "="), "value");
    EXPECT_EQ(rs::strSkipPast("key", "="), nullptr);

    const std::string path = "res/images/a.png";
    EXPECT_STREQ(rs::strAfter(path, "res/"), "images/a.png");
    EXPECT_STREQ(rs::strAfter(path, "none"), path.c_str());
    // When the prefix is the entire path, the whole path comes back, not an empty rest.
    EXPECT_STREQ(rs::strAfter(path, path.c_str()), path.c_str());
}

// The name hash against its definition, one byte at a time, over every length of group and
// tail, bytes past 0x7F (signed) included; null hashes as the empty text.
TEST(RsStringUtilsTest, NameHash)
{
    // Start at 7, then multiply by 31 and add each byte as a signed value, wrapping modulo 2^64.
    // The byte 0xE9 therefore counts as -23, not 233, on platforms with unsigned char too.
    const auto definition = [](const std::string& text) {
        uint64_t h = 7;
        for (const char c : text)
            h = h * 31 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c)));
        return h;
    };
    const std::string source = "UI_key_\xC3\xA9t\xE9-0123456789";
    // Grows the text one byte at a time from empty to full length. The form with a length is given
    // the full source, so it must stop after n bytes without relying on a terminator.
    for (size_t n = 0; n <= source.size(); ++n)
    {
        const std::string text = source.substr(0, n);
        EXPECT_EQ(rs::strHash31(text.c_str()), definition(text)) << n;
        EXPECT_EQ(rs::strHash31(source.c_str(), n), definition(text)) << n;
    }
    EXPECT_EQ(rs::strHash31(nullptr), 7u);
    // Worked out by hand: 7 * 31 + 97 = 314.
    EXPECT_EQ(rs::strHash31("a"), 7u * 31 + 'a');
}

TEST(RsStringUtilsTest, Lists)
{
    // The blank before "Green" is skipped when elements are compared, and case is ignored. Only
    // whole elements match, so "gre" is not found.
    const char* list = "red, Green,blue";
    EXPECT_TRUE(rs::strListContains(list, "green"));
    EXPECT_TRUE(rs::strListContains(list, "BLUE"));
    EXPECT_TRUE(rs::strListContains(list, "red"));
    EXPECT_FALSE(rs::strListContains(list, "gre"));
    EXPECT_FALSE(rs::strListContains("red ,blue", "red")); // the blank after an element stays
    EXPECT_FALSE(rs::strListContains(list, nullptr));
    EXPECT_TRUE(rs::strListContains(Str("a,b"), "b"));

    // An empty item is refused with false and leaves the list as it was. The comma is put only
    // between items, so the first one gets none in front.
    Str tags;
    EXPECT_FALSE(rs::strListAppend(tags, ""));
    EXPECT_TRUE(rs::strListAppend(tags, "a"));
    EXPECT_TRUE(rs::strListAppend(tags, "b"));
    EXPECT_STREQ(tags.c_str(), "a,b");

    Vantu::vector<Str> names;
    names.emplace_back("Alpha");
    // This empty element is what a null text matches below.
    names.emplace_back("");
    EXPECT_TRUE(rs::listContainsNoCase(names, "ALPHA"));
    EXPECT_TRUE(rs::listContainsNoCase(names, nullptr));
    EXPECT_FALSE(rs::listContainsNoCase(names, "beta"));
}

TEST(RsStringUtilsTest, Classification)
{
    // Only these four characters are blanks; vertical tab and form feed are not, unlike in the
    // standard isspace. Trimming keeps to the same set.
    for (int c : {'\t', '\n', '\r', ' '})
        EXPECT_TRUE(rs::isBlank(c)) << c;
    for (int c : {'\v', '\f', 'a', '\0'})
        EXPECT_FALSE(rs::isBlank(c)) << c;
    EXPECT_TRUE(rs::isNewline('\r'));
    EXPECT_TRUE(rs::isNumberChar('%'));
    // A percent sign belongs to a number but a plus sign does not.
    EXPECT_FALSE(rs::isNumberChar('+'));
    EXPECT_TRUE(rs::isDigitOrMinus('-'));
    // The underscore is what separates the two: an identifier may hold it, an alphanumeric
    // character may not be it.
    EXPECT_TRUE(rs::isIdentChar('_'));
    EXPECT_FALSE(rs::isAlnum('_'));

    for (const char c : std::string("[](){}<>'\"^$%*!? \r\n=+-|`"))
        EXPECT_FALSE(rs::isWordChar(c)) << c;
    // The Windows-1252 bytes are compared as signed bytes, whatever char's signedness.
    for (const unsigned char b : {0xB0, 0xB5, 0xA8, 0xB2, 0xA4, 0x80})
        EXPECT_FALSE(rs::isNotSpecialChar(static_cast<signed char>(b))) << int(b);
    for (const char c : std::string("aZ09_.,:#&"))
        EXPECT_TRUE(rs::isWordChar(c)) << c;
    EXPECT_TRUE(rs::isColon(":x"));
    EXPECT_FALSE(rs::isColonAt(nullptr));

    EXPECT_TRUE(rs::strIsEmpty(nullptr));
    EXPECT_TRUE(rs::strIsEmpty(""));
    EXPECT_TRUE(rs::strIsLowerCase(""));
    // Only ASCII capitals make a text not lower case; digits and the bytes of "É" are let through.
    EXPECT_TRUE(rs::strIsLower("abc1\xC3\x89"));
    EXPECT_FALSE(rs::strIsLowerCase("aBc"));
    EXPECT_TRUE(rs::strHasDotOrPercent("50%"));
    EXPECT_FALSE(rs::strHasDotOrPercent(nullptr));

    // English and French words and the digits 0 and 1 are recognised in any case.
    for (const char* word : {"false", "0", "FAUX", "True", "VRAI", "1"})
        EXPECT_TRUE(rs::strIsBool(word)) << word;
    EXPECT_FALSE(rs::strIsBool("yes"));
    EXPECT_FALSE(rs::strIsBool(""));
    EXPECT_TRUE(rs::strToBool("VRAI"));
    EXPECT_FALSE(rs::strToBool("faux"));
    // An unrecognised word reads as false, just like "faux". Only strIsBool can tell the two
    // apart.
    EXPECT_FALSE(rs::strToBool("yes"));
    EXPECT_FALSE(rs::strToBool(nullptr));
}

// The readers of numbers over ordinary and hostile texts: ints clamp, decimals are decimal
// forms only, a unit after the number is allowed.
TEST(RsStringUtilsTest, Numbers)
{
    // An empty or blank text gives 0, and the default is used only when other text holds no
    // number. strToInt stops at the first character that isn't a digit, so "1e3" is 1 while
    // strToDouble makes it 1000, and ".5" gives the default against 0.5. In "0x10" only the
    // leading 0 is read, and in "1e" the exponent has no digits, so 1 remains. Values outside the
    // int range clamp to its nearest end.
    const struct
    {
        const char* text;
        int toInt;       // strToInt (default 7)
        double toDouble; // strToDouble (default 5)
        bool nonZero;    // strIsNonZeroNumber
        bool isInteger;  // strIsInteger
    } cases[] = {
        {"", 0, 0, false, true},
        {"  ", 0, 0, false, true},
        {"12px", 12, 12, true, true},
        {"  2.5", 2, 2.5, true, false},
        {"3", 3, 3, true, true},
        {"3.0", 3, 3, true, true},
        {"3.5", 3, 3.5, true, false},
        {"-4", -4, -4, true, true},
        {"+4", 4, 4, true, true},
        {"abc", 7, 5, false, false},
        {"0", 0, 0, false, true},
        {"2147483647", 2147483647, 2147483647.0, true, true},
        {"2147483648", 2147483647, 2147483648.0, true, true},
        {"-2147483649", -2147483647 - 1, -2147483649.0, true, true},
        {"99999999999999999999", 2147483647, 1e20, true, false},
        {"info", 7, 5, false, false},
        {"inf", 7, 5, false, false},
        {"nan", 7, 5, false, false},
        {"0x10", 0, 0, false, true},
        {"1e3", 1, 1000, true, false},
        {"1e40", 1, 1e40, true, false},
        {"1e", 1, 1, true, true},
        {".5", 7, 0.5, true, false},
        {"-", 7, 5, false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(rs::strToInt(c.text, 7), c.toInt) << "'" << c.text << "'";
        EXPECT_DOUBLE_EQ(rs::strToDouble(c.text, 5), c.toDouble) << "'" << c.text << "'";
        EXPECT_EQ(rs::strIsNonZeroNumber(c.text), c.nonZero) << "'" << c.text << "'";
        EXPECT_EQ(rs::strIsInteger(c.text), c.isInteger) << "'" << c.text << "'";
    }
    // Null counts as an empty text: the result is 0 and not the default.
    EXPECT_EQ(rs::strToInt(nullptr, 7), 0);
    EXPECT_EQ(rs::strToDouble(nullptr, 5), 0);
    EXPECT_FALSE(rs::strIsInteger(nullptr));
    // Beyond the range of double the result is infinity, without the clamping that ints get.
    EXPECT_TRUE(std::isinf(rs::strToDouble("1e400", 5)));
}

TEST(RsStringUtilsTest, NumbersWithTheirEnd)
{
    // The end is an offset from the start and need not cover everything that made the value. "50%"
    // is scaled to 0.5 with the end before the percent sign, "1.5e3x" gives 1500 with the end
    // before the exponent, and "+5" gives 5 with the end at 0. Text made only of blanks gives the
    // default here, where strToDouble gives 0.
    const struct
    {
        const char* text;
        double value;
        int endAt;
    } doubles[] = {
        {"50%", 0.5, 2}, {"  12px", 12, 4}, {"1.5e3x", 1500, 3},  {"+5", 5, 0},
        {"abc", -1, 0},  {"  ", -1, 2},     {"-3.25 ", -3.25, 5},
    };
    for (const auto& c : doubles)
    {
        const char* end = nullptr;
        EXPECT_DOUBLE_EQ(rs::strParseDouble(c.text, -1, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.endAt) << c.text;
    }
    // An empty text gives 0 and leaves the end pointer as it was, so a caller must initialise it
    // before the call.
    const char* untouched = "x";
    const char* end = untouched;
    EXPECT_EQ(rs::strParseDouble("", 9, &end), 0);
    EXPECT_EQ(end, untouched);

    EXPECT_EQ(rs::strParseInt(" 42abc", -1, &end), 42);
    EXPECT_STREQ(end, "abc");
    // Unlike strParseDouble, the int reader does not scale by the percent sign; it gives 50 and
    // leaves the sign at the end.
    EXPECT_EQ(rs::strToInt("50%", -1, &end), 50);
    EXPECT_STREQ(end, "%");
    EXPECT_EQ(rs::strParseInt("x", -1, &end), -1);
    EXPECT_STREQ(end, "x");

    // Leading zeros do not make the number octal: "012" is 12. Too many digits clamp to the
    // largest int.
    int n = -1;
    EXPECT_TRUE(rs::strTrailingNumber("frame012", n));
    EXPECT_EQ(n, 12);
    EXPECT_TRUE(rs::strTrailingNumber("99999999999", n));
    EXPECT_EQ(n, 2147483647);
    // Reset so that the last check proves a failed call leaves the output alone.
    n = -1;
    EXPECT_FALSE(rs::strTrailingNumber("frame", n));
    EXPECT_FALSE(rs::strTrailingNumber(nullptr, n));
    EXPECT_EQ(n, -1);
}

// The C locale holds whatever the process's locale says about decimal points.
TEST(RsStringUtilsTest, NumbersIgnoreTheLocale)
{
    // French and German write a decimal comma. A reader that followed them would stop at the point
    // in "2.5" and take "2,5" as 2.5.
    const char* const locales[] = {"fr_FR.UTF-8", "de_DE.UTF-8", "C.UTF-8"};
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    const std::string previous = setlocale(LC_NUMERIC, nullptr);
    for (const char* name : locales)
    {
        // A locale that isn't installed gives null and is skipped, so how much this test checks
        // depends on the machine.
        if (!setlocale(LC_NUMERIC, name))
            continue;
        EXPECT_DOUBLE_EQ(rs::strToDouble("2.5", 0), 2.5) << name;
        EXPECT_DOUBLE_EQ(rs::strToDouble("2,5", 0), 2) << name;
        EXPECT_EQ(rs::anyToString(std::any(1.5)), "1.500000") << name;
    }
    // The locale belongs to the whole process. The loop uses EXPECT and not ASSERT, so a failed
    // check still gets here.
    setlocale(LC_NUMERIC, previous.c_str());
}

TEST(RsStringUtilsTest, IntegerLists)
{
    // Reading ends at the first place where a number or separator does not fit, and what came
    // before is kept: "1,2,x,4" gives 1 and 2, not the 4.
    EXPECT_EQ(ints(rs::strSplitInts("1,2,3", ",")), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ints(rs::strToIntList(" 1, 2, -3", ", ")), (std::vector<int>{1, 2, -3}));
    EXPECT_EQ(ints(rs::strSplitInts("1,2,x,4", ",")), (std::vector<int>{1, 2}));
    EXPECT_EQ(ints(rs::strSplitInts("1;2", ",")), (std::vector<int>{1}));
    EXPECT_TRUE(rs::strSplitInts("  ", ",").empty());
    EXPECT_TRUE(rs::strSplitInts(nullptr, ",").empty());
    // Separators are matched as text, never as a format.
    EXPECT_EQ(ints(rs::strSplitInts("1%s2%s3", "%s")), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ints(rs::strSplitInts("1%n2", "%n")), (std::vector<int>{1, 2}));
    // With an empty separator only the first number is read.
    EXPECT_EQ(ints(rs::strSplitInts("5 6", "")), (std::vector<int>{5}));

    // These readers take numbers separated by blanks. strToInts steps over the x in "5x", while
    // strParseInts stops at the comma in "4,5". A value that is too large clamps and reading goes
    // on with the next.
    EXPECT_EQ(ints(rs::strParseInts("4 5 6")), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(ints(rs::strToInts("4 5x 6")), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(ints(rs::strParseInts("4,5")), (std::vector<int>{4}));
    EXPECT_EQ(ints(rs::strParseInts("99999999999 1")), (std::vector<int>{2147483647, 1}));
}

TEST(RsStringUtilsTest, SplitAndJoin)
{
    using V = std::vector<std::string>;
    // Empty pieces are kept, also at the end, and an empty text is one empty piece. An empty
    // separator gives no pieces at all.
    EXPECT_EQ(rs::strSplit("a,,b", ","), (V{"a", "", "b"}));
    EXPECT_EQ(rs::strSplit("", ","), (V{""}));
    EXPECT_EQ(rs::strSplit("a,", ","), (V{"a", ""}));
    EXPECT_EQ(rs::strSplit("a,b", ""), V{});
    EXPECT_EQ(rs::strSplit("a::b", "::"), (V{"a", "b"}));
    // The version that splits at a character returns nothing for an empty text, unlike strSplit.
    EXPECT_EQ(rs::strSplitChar("", ','), V{});
    EXPECT_EQ(rs::strSplitChar("a,b", ','), (V{"a", "b"}));

    // strSplitStr keeps an empty piece in the middle but drops the one after the last separator.
    EXPECT_EQ(texts(rs::strSplitStr("a,,b,", ",")), (V{"a", "", "b"}));
    EXPECT_TRUE(rs::strSplitStr("a", "").empty());
    EXPECT_TRUE(rs::strSplitStr(nullptr, ",").empty());

    EXPECT_EQ(rs::strJoin(V{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(rs::strJoin(V{}, ", "), "");
    const char* parts[] = {"x", "y"};
    EXPECT_EQ(rs::strJoin(parts, 2, "-"), "x-y");
    Vantu::vector<Str> strs;
    strs.emplace_back("p");
    strs.emplace_back("q");
    EXPECT_STREQ(rs::strJoin(strs, Str("+")).c_str(), "p+q");

    EXPECT_EQ(rs::strReplaceAll(std::string("a.xml.xml"), ".xml", ".png"), "a.png.png");
    EXPECT_EQ(rs::strReplaceAll(std::string("abc"), "x", "y"), "abc");
    EXPECT_EQ(rs::strReplaceAll(std::string("abc"), "", "y"), "abc"); // an empty pattern changes nothing
    // Matches are taken from the left and do not overlap: the first two letters become "b" and the
    // third stays.
    EXPECT_EQ(rs::strReplaceAll(std::string("aaa"), "aa", "b"), "ba");
    EXPECT_STREQ(rs::strReplaceAll(Str("a-b"), "-", "+").c_str(), "a+b");
    std::string out;
    rs::strReplaceAll(out, "1,2", ",", ";");
    EXPECT_EQ(out, "1;2");
    // An array and not a pointer to a literal, because the characters are changed in place.
    char path[] = "a\\b\\c";
    rs::strReplaceChar(path, '\\', '/');
    EXPECT_STREQ(path, "a/b/c");
    // There is nothing to compare; the call only has to return without touching the null pointer.
    rs::strReplaceChar(nullptr, 'a', 'b');

    const char* text = "hello";
    EXPECT_STREQ(rs::strFromRange(text, text + 3).c_str(), "hel");
    // A null end means up to the terminator, and an end before the start gives an empty text.
    EXPECT_STREQ(rs::strFromRange(text, nullptr).c_str(), "hello");
    EXPECT_STREQ(rs::strFromRange(text + 3, text).c_str(), "");
}

TEST(RsStringUtilsTest, Tokens)
{
    using V = std::vector<std::string>;
    // A "<" is a token of its own, while "=" stays with what follows. In the next line "(" stays
    // with "a", ")" stands alone, and commas and blanks are dropped.
    EXPECT_EQ(texts(rs::strTokenize("x<=5")), (V{"x", "<", "=5"}));
    EXPECT_EQ(texts(rs::strTokenize("  f(a, b)")), (V{"f", "(a", "b", ")"}));
    EXPECT_EQ(texts(rs::strTokenize("one, two")), (V{"one", "two"}));
    EXPECT_TRUE(rs::strTokenize("   ").empty());
    EXPECT_TRUE(rs::strTokenize(nullptr).empty());
    // Does not skip leading blanks: the token ends at once and is empty.
    EXPECT_STREQ(rs::strNextToken(" a").c_str(), "");
    EXPECT_STREQ(rs::strNextToken("!x y").c_str(), "!x");
    EXPECT_STREQ(rs::strNextToken(nullptr).c_str(), "");
}

TEST(RsStringUtilsTest, SkippingTrimmingAndCase)
{
    // strSkipBlanks passes over all four blank characters, but strSkipSpaces only over the space,
    // so it stops at the tab. Null comes back as null.
    EXPECT_STREQ(rs::strSkipBlanks(" \t\r\nx"), "x");
    EXPECT_EQ(rs::strSkipBlanks(nullptr), nullptr);
    EXPECT_STREQ(rs::strSkipSpaces("  \tx"), "\tx");
    EXPECT_STREQ(rs::strSkipToBlank("ab\tc"), "\tc");
    // A blank does not end an argument here, only the closing bracket does.
    EXPECT_STREQ(rs::strSkipToArgEnd("a b)c"), ")c");
    EXPECT_STREQ(rs::strSkipToDelimiter("name:value"), ":value");
    EXPECT_STREQ(rs::strSkipToNameEnd("f(x)"), "(x)");
    // Code points as ints, ended by 0; the result points into the same array.
    const int cps[] = {' ', '\t', 'a', 0};
    EXPECT_EQ(rs::skipBlanks32(cps), cps + 2);

    EXPECT_EQ(rs::strTrim(" \t\r\nab c\n "), "ab c");
    EXPECT_EQ(rs::strTrim("\vab\v"), "\vab\v");
    EXPECT_EQ(rs::strTrim("   "), "");
    // Only spaces are cut from the right, so the tab stops it and the space before the tab stays
    // as well.
    char padded[] = "ab \t  ";
    rs::strTrimRightInPlace(padded);
    EXPECT_STREQ(padded, "ab \t");

    // The two bytes of "É" pass unchanged in both directions, as only ASCII letters change case.
    std::string s = "MiXed \xC3\x89";
    rs::strToLower(s);
    EXPECT_EQ(s, "mixed \xC3\x89");
    rs::strToUpper(s);
    EXPECT_EQ(s, "MIXED \xC3\x89");
    EXPECT_EQ(rs::strToUpperCopy("abc"), "ABC");
    // The count limits the change: three letters go up, then the first two come down again, which
    // leaves the capital C.
    char buf[] = "abcdef";
    rs::strToUpperN(buf, 3);
    EXPECT_STREQ(buf, "ABCdef");
    rs::strToLowerN(buf, 2);
    EXPECT_STREQ(buf, "abCdef");
    // strCapitalized raises only the first letter of the text and lowers the rest;
    // strCapitalizedWords raises the first letter of each word.
    EXPECT_EQ(rs::strCapitalized("hELLO wORLD"), "Hello world");
    EXPECT_EQ(rs::strChangeCase("hELLO"), "Hello");
    EXPECT_EQ(rs::strCapitalizedWords("hELLO wORLD"), "Hello World");
    std::string first = "abc";
    rs::strUpperFirst(first);
    EXPECT_EQ(first, "Abc");
}

TEST(RsStringUtilsTest, Unicode)
{
    // Takes the values on both sides of each change in length. For 0xE9 the upper bits 3 go into
    // 0xC3 and the lower six, 0x29, into 0xA9. Values past 0x10FFFF and surrogates such as 0xD800
    // become U+FFFD, the bytes EF BF BD.
    const struct
    {
        uint32_t cp;
        const char* bytes;
        size_t length;
    } encodings[] = {{0x7F, "\x7F", 1},
                     {0x80, "\xC2\x80", 2},
                     {0xE9, "\xC3\xA9", 2},
                     {0x7FF, "\xDF\xBF", 2},
                     {0x800, "\xE0\xA0\x80", 3},
                     {0xFFFF, "\xEF\xBF\xBF", 3},
                     {0x10000, "\xF0\x90\x80\x80", 4},
                     {0x10FFFF, "\xF4\x8F\xBF\xBF", 4},
                     {0x110000, "\xEF\xBF\xBD", 3},
                     {0xD800, "\xEF\xBF\xBD", 3}};
    for (const auto& c : encodings)
        EXPECT_EQ(rs::encodeUtf8(c.cp), std::string(c.bytes, c.length)) << std::hex << c.cp;
    // Code point 0 gives a string of one zero byte, not an empty string.
    EXPECT_EQ(rs::encodeUtf8(0), std::string(1, '\0'));

    const int cps[] = {'h', 0xE9, 0x1F600, 0};
    EXPECT_EQ(rs::strToUtf8(cps), "h\xC3\xA9\xF0\x9F\x98\x80");
    // The second argument limits how many code points are taken; without it the 0 ends the list.
    EXPECT_EQ(rs::strToUtf8(cps, 1), "h");
    EXPECT_EQ(rs::utf32Length(cps), 3);

    std::vector<int> out;
    rs::utf8Decode("h\xC3\xA9\xF0\x9F\x98\x80", out);
    EXPECT_EQ(out, (std::vector<int>{'h', 0xE9, 0x1F600}));
    // Each call replaces what the vector held. The byte 0x80 comes out as -128 and 0xFF as -1, so
    // the output may hold negative values.
    rs::utf8Decode("a\x80\xFF", out); // stray bytes come out as signed values
    EXPECT_EQ(out, (std::vector<int>{'a', -128, -1}));
    // The lead byte announces three bytes but only two are there, so the whole sequence is
    // dropped.
    rs::utf8Decode("a\xE2\x82", out); // cut by the terminator
    EXPECT_EQ(out, (std::vector<int>{'a'}));
    EXPECT_EQ(ints(rs::utf8Decode(std::string("\xC3\xA9"))), (std::vector<int>{0xE9}));

    EXPECT_EQ(rs::utf8Length("h\xC3\xA9"), 2);
    // Counting stops at the zero byte, although the string is 5 bytes long.
    EXPECT_EQ(rs::utf8Length(std::string("ab\0cd", 5)), 2);
    EXPECT_EQ(rs::utf8FirstCodepoint("\xC3\xA9t\xC3\xA9"), 0xE9u);
    EXPECT_EQ(rs::utf8FirstCodepoint(""), 0u);
    EXPECT_EQ(rs::utf8FirstCodepoint(nullptr), 0u);

    // The result includes a terminating 0 as an element, so two letters give size 3. wideToUtf8
    // does not carry it into its text, as the round trip below shows.
    const std::u16string wide = rs::utf8ToWide("ab");
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[2], 0);
    // The last character lies beyond 0xFFFF and needs two UTF-16 units, so the round trip covers
    // surrogate pairs.
    const std::string mixed = "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80";
    EXPECT_EQ(rs::wideToUtf8(rs::utf8ToWide(mixed)), mixed);
}

TEST(RsStringUtilsTest, AnyToString)
{
    std::vector<std::string> traced;
    // The hook holds a reference to a local vector, so it must be cleared before the test returns.
    rs::traceHook = [&](const char* message) { traced.push_back(message); };
    EXPECT_EQ(rs::anyToString(std::any(42)), "42");
    // A byte is printed as a number, not as the letter "A".
    EXPECT_EQ(rs::anyToString(std::any(uint8_t(65))), "65");
    EXPECT_EQ(rs::anyToString(std::any(1.5f)), "1.500000");
    EXPECT_EQ(rs::anyToString(std::any(-0.25)), "-0.250000");
    EXPECT_EQ(rs::anyToString(std::any(true)), "1");
    EXPECT_EQ(rs::anyToString(std::any(false)), "0");
    EXPECT_TRUE(traced.empty());
    // A type it does not handle, std::string included, gives this fixed text and sends one message
    // to the trace hook; the handled types above send none.
    EXPECT_EQ(rs::anyToString(std::any(std::string("x"))), "unknown_any");
    EXPECT_EQ(traced.size(), 1u);
    rs::traceHook = nullptr;
}

TEST(RsStringUtilsTest, ParseAttributes)
{
    // The tag's name ends at the first blank, so a leading blank makes it empty and "x" falls into
    // the key "x a". A key is everything up to the "=", blanks included, hence "a " with its
    // blank. A value cut off before its closing quote is dropped.
    const struct
    {
        const char* tag;
        const char* name;
        std::vector<std::pair<std::string, std::string>> attributes;
    } cases[] = {
        {"color val='red' size=\"12\"", "color", {{"val", "red"}, {"size", "12"}}},
        {"b", "b", {}},
        {" x a='1'", "", {{"x a", "1"}}},
        {"t a=1 b='2'", "t", {{"a=1 b", "2"}}}, // an unquoted value merges into the next name
        {"t a='1' a=\"2\"", "t", {{"a", "2"}}}, // the last value wins
        {"t a = 'x y' b='\xC3\xA9t\xC3\xA9'", "t", {{"a ", "x y"}, {"b", "\xC3\xA9t\xC3\xA9"}}},
        {"t a='1\" b='2'", "t", {{"a", "1"}, {"b", "2"}}}, // either quote closes
        {"t a='open", "t", {}},                            // unterminated
        {"t a=>", "t", {{"a", ""}}},
    };
    for (const auto& c : cases)
    {
        rs::TagAttributes out;
        rs::parseAttributes(c.tag, out);
        EXPECT_STREQ(out.name.c_str(), c.name) << c.tag;
        EXPECT_EQ(out.attributes.size(), c.attributes.size()) << c.tag;
        // Together with the equal sizes, finding each expected key proves that there are no
        // others.
        for (const auto& [key, value] : c.attributes)
        {
            const auto it = out.attributes.find(Str(key));
            // Ends the test here if the key is absent, since the next line reads through the
            // iterator.
            ASSERT_NE(it, out.attributes.end()) << c.tag << " " << key;
            EXPECT_STREQ(it->second.c_str(), value.c_str()) << c.tag;
        }
    }
}

} // namespace
