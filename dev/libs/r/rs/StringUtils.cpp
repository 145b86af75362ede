/*
 * Compares, searches, classifies, parses, splits, trims and converts text held as C strings,
 * std::string or Str. Overloads for the string classes hand their characters to a routine on a
 * zero-terminated pointer, and case folding touches ASCII letters only. Text becomes numbers
 * through readInt and readDouble, whose three-way result lets callers tell blank text from text
 * that is not a number. Unicode work goes through utf8Decode into code points and back through
 * encodeUtf8; parseAttributes runs that whole path after strSplit and strJoin. The one object kept
 * between calls is the C locale used for reading doubles.
 */
#include "rs/StringUtils.h"

#include "rs/Trace.h"
#include "ri18n/TextTransforms.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace rs {

namespace {

constexpr char kTab = '\t';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kVerticalTab = '\v';
constexpr char kFormFeed = '\f';
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationBits = 0x80;
constexpr unsigned kUtf8SixBits = 0x3F;
constexpr uint32_t kReplacementChar = 0xFFFD;
constexpr uint32_t kMaxCodepoint = 0x10FFFF;
constexpr uint32_t kSurrogateFirst = 0xD800;
constexpr uint32_t kSurrogateLast = 0xDFFF;
// One more than this value is the first low surrogate, 0xDC00; both UTF-16 conversions below
// derive it that way.
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kSupplementaryFirst = 0x10000;
constexpr uint32_t kTenBits = 0x3FF;

// The separators of the condition language, in their stored order.
constexpr unsigned char kWordSeparators[] = {'[',  ']', '(', ')',  '{', '}',  '<',  '>',  0xB0, '\'', '"',
                                             '^',  '$', '%', 0xB5, '*', 0xA8, '^',  '!',  '?',  ' ',  '\r',
                                             '\n', '=', '+', '-',  '|', '`',  0xB2, 0xA4, '$',  0x80};
static_assert(sizeof(kWordSeparators) == 32, "the separator set holds 32 bytes");

// Only strIsBool consults this list. strToBool looks at kTrueWords alone, so a word that is in
// neither list reads as false there.
const char* const kFalseWords[] = {"false", "0", "faux"};
const char* const kTrueWords[] = {"true", "vrai", "1"};

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}
bool isLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Orders like strcmp on the lower-cased bytes. They are compared as unsigned, so bytes from 0x80
// up sort after ASCII. When one text is a prefix of the other, its terminating zero differs from
// the other's byte and ends the loop.
int compareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const auto ca = static_cast<unsigned char>(lowerAscii(*a));
        const auto cb = static_cast<unsigned char>(lowerAscii(*b));
        if (ca != cb || !ca)
            return ca - cb;
    }
}

// Doesn't stop at a terminating zero, so callers must first make sure that n bytes can be read on
// both sides; they do it with strnlen or a length comparison.
bool equalNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// What strTokenize drops between tokens. The other characters of isTokenDelimiter end a token too,
// but are not dropped: they open the next one.
bool isTokenGap(int c)
{
    return isBlank(c) || c == ',';
}

bool isTokenDelimiter(int c)
{
    return isBlank(c) || c == ',' || c == '!' || c == '(' || c == ')' || c == '<' || c == '=' || c == '>';
}

bool isWordIn(const char* text, const char* const* words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (compareNoCase(text, words[i]) == 0)
            return true;
    return false;
}

// Number reading in the manner of scanf's "%d" and "%lf", in the C locale and without overflow.
enum class Read
{
    // A number was read; value is set, and end too when it was given. The other two results leave
    // both untouched.
    kNumber,
    // Something other than white space is there, but it does not start a number. Callers answer
    // with their default.
    kNothing,
    // Nothing but white space up to the terminating zero. strToInt and strToDouble answer 0 here
    // instead of the default.
    kEndOfInput,
};

// The white space that scanf skips before a number.
const char* skipScanSpace(const char* p)
{
    while (*p == ' ' || *p == kTab || *p == kLineFeed || *p == kCarriageReturn || *p == kVerticalTab || *p == kFormFeed)
        ++p;
    return p;
}

Read readInt(const char* text, int& value, const char** end = nullptr)
{
    const char* p = skipScanSpace(text);
    if (!*p)
        return Read::kEndOfInput;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!isDigit(*p))
        return Read::kNothing;
    int64_t v = 0;
    for (; isDigit(*p); ++p)
    {
        // Stops accumulating once v has passed 2^40, so v stays near 1.1e13 at most and cannot
        // overflow 64 bits, while the loop still consumes the remaining digits. The clamp below
        // then does the rest: "99999999999" yields 2147483647.
        if (v <= INT64_C(1) << 40)
            v = v * 10 + (*p - '0');
    }
    v = negative ? -v : v;
    value = static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
    if (end)
        *end = p;
    return Read::kNumber;
}

// Created on first use, kept for the life of the process and never freed. With it, the decimal
// separator is a point whatever locale the process has set.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Sign, digits with an optional point, and an exponent when digits follow it.
Read readDouble(const char* text, double& value, const char** end = nullptr)
{
    const char* start = skipScanSpace(text);
    if (!*start)
        return Read::kEndOfInput;
    const char* p = start;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    for (; isDigit(*p); ++p)
        ++digits;
    if (*p == '.')
        for (++p; isDigit(*p); ++p)
            ++digits;
    // A lone sign or point is not a number, while "5." and ".5" are.
    if (digits == 0)
        return Read::kNothing;
    if (*p == 'e' || *p == 'E')
    {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        // The exponent counts only when it has a digit: "2e3" is 2000, but "2em" reads as 2 and
        // leaves end on the 'e'.
        if (isDigit(*q))
        {
            while (isDigit(*q))
                ++q;
            p = q;
        }
    }
    // strtod reads further forms (hexadecimal, inf, nan): hand it the decimal form alone.
    const std::string number(start, p);
    value = strtod_l(number.c_str(), nullptr, cLocale());
    if (end)
        *end = p;
    return Read::kNumber;
}

const char* skipPlainBlanks(const char* p)
{
    while (isBlank(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

template <typename Char>
const Char* skipBlanksOf(const Char* text)
{
    if (!text)
        return nullptr;
    while (*text && isBlank(static_cast<int>(*text)))
        ++text;
    return text;
}

template <typename Char>
int lengthOf(const Char* text)
{
    if (!text)
        return 0;
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

// A negative count means the code points end with a zero. A count of zero or more is taken as
// given, so zeros inside the range are encoded as well.
template <typename Char>
std::string toUtf8(const Char* codepoints, int count)
{
    std::string out;
    if (!codepoints)
        return out;
    if (count < 0)
        count = lengthOf(codepoints);
    for (int i = 0; i < count; ++i)
        out += encodeUtf8(static_cast<uint32_t>(codepoints[i]));
    return out;
}

void appendUtf16(std::u16string& out, uint32_t cp)
{
    if (cp > kMaxCodepoint || (cp >= kSurrogateFirst && cp <= kSurrogateLast))
        cp = kReplacementChar;
    if (cp < kSupplementaryFirst)
    {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    // Splits the 20 bits that remain above 0x10000 into two halves of ten. For U+1F600 the rest is
    // 0xF600: the high part 0x3D gives 0xD83D, the low part 0x200 gives 0xDE00.
    cp -= kSupplementaryFirst;
    out.push_back(static_cast<char16_t>(kSurrogateFirst + (cp >> 10)));
    out.push_back(static_cast<char16_t>(kHighSurrogateLast + 1 + (cp & kTenBits)));
}

// An empty or reversed range gives an empty Str, so callers need not order their pointers.
Str rangeOf(const char* begin, const char* end)
{
    Str s;
    if (end > begin)
        s.append(begin, end);
    return s;
}

// The ranges are half-open indexes into cps. A name that occurs twice keeps its last value.
void storeAttribute(TagAttributes& out, const std::vector<int>& cps, size_t nameBegin, size_t nameEnd,
                    size_t valueBegin, size_t valueEnd)
{
    const Str name(strToUtf8(cps.data() + nameBegin, static_cast<int>(nameEnd - nameBegin)));
    const Str value(strToUtf8(cps.data() + valueBegin, static_cast<int>(valueEnd - valueBegin)));
    out.attributes[name] = value;
}

bool isQuote(int c)
{
    return c == '"' || c == '\'';
}

// cps must end with a zero: that is what stops the loop, as no size is checked.
size_t skipBlankCodepoints(const std::vector<int>& cps, size_t i)
{
    while (cps[i] && isBlank(cps[i]))
        ++i;
    return i;
}

} // namespace

// Equality, prefix, suffix and search.

bool strEquals(const char* a, const char* b)
{
    return a && b && strcmp(a, b) == 0;
}
bool strEquals(const std::string& a, const char* b)
{
    return b && a == b;
}
bool strEquals(const Str& a, const char* b)
{
    return b && strcmp(a.c_str(), b) == 0;
}
bool strEqualsNoCase(const char* a, const char* b)
{
    return a && b && compareNoCase(a, b) == 0;
}
bool strEqualsNoCase(const std::string& a, const char* b)
{
    return b && compareNoCase(a.c_str(), b) == 0;
}
bool strEqualsNoCase(const Str& a, const char* b)
{
    return b && compareNoCase(a.c_str(), b) == 0;
}
bool strEqualsNoCase(const Str& a, const Str& b)
{
    return compareNoCase(a.c_str(), b.c_str()) == 0;
}

bool strStartsWith(const char* text, const char* prefix)
{
    return text && prefix && strncmp(text, prefix, strlen(prefix)) == 0;
}

bool strStartsWith(const std::string& text, const char* prefix)
{
    return strStartsWith(text.c_str(), prefix);
}

bool strStartsWithNoCase(const char* text, const char* prefix)
{
    if (!text || !prefix)
        return false;
    const size_t n = strlen(prefix);
    // strnlen looks at no more than n bytes and shows that the text is long enough before
    // equalNoCase reads n of them.
    return strnlen(text, n) == n && equalNoCase(text, prefix, n);
}

bool strStartsWithNoCase(const Str& text, const char* prefix)
{
    return strStartsWithNoCase(text.c_str(), prefix);
}

// The suffix must be strictly shorter than the text: "a.png" ends with ".png", but ".png" itself
// does not. An empty suffix matches any text that is not empty.
bool strEndsWith(const char* text, const char* suffix)
{
    if (!text || !suffix)
        return false;
    const size_t n = strlen(text);
    const size_t m = strlen(suffix);
    return m < n && memcmp(text + n - m, suffix, m) == 0;
}

bool strEndsWithNoCase(const char* text, const char* suffix)
{
    if (!text || !suffix)
        return false;
    const size_t n = strlen(text);
    const size_t m = strlen(suffix);
    return m < n && equalNoCase(text + n - m, suffix, m);
}

// An empty text ends with the zero character only.
bool strEndsWithChar(const char* text, char c)
{
    if (!text)
        return false;
    const size_t n = strlen(text);
    return n == 0 ? c == 0 : text[n - 1] == c;
}

bool strContains(const char* text, const char* pattern)
{
    return text && pattern && strstr(text, pattern);
}
bool strContains(const std::string& text, const char* pattern)
{
    return strContains(text.c_str(), pattern);
}
bool strContains(const Str& text, const char* pattern)
{
    return strContains(text.c_str(), pattern);
}

// An empty text or pattern is never a match here, whereas strContains finds an empty pattern in
// any text, as strstr does.
bool strContainsNoCase(const char* text, const char* pattern)
{
    return text && pattern && *text && *pattern && strFindNoCase(text, pattern);
}

bool strHasChar(const char* text, char c)
{
    return text && strchr(text, c);
}
bool strHasChar(const Str& text, char c)
{
    return strchr(text.c_str(), c);
}

const char* strFind(const char* text, const char* pattern)
{
    return text && pattern ? strstr(text, pattern) : nullptr;
}
const char* strFindChar(const char* text, char c)
{
    return text ? strchr(text, c) : nullptr;
}

// An empty pattern is found only in an empty text; in a longer text the answer is null. Callers
// that need another rule screen it first, as strContainsNoCase does.
const char* strFindNoCase(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return nullptr;
    if (!*text)
        return *pattern ? nullptr : text;
    const size_t m = strlen(pattern);
    if (m == 0)
        return nullptr;
    for (const char* p = text; *p; ++p)
        if (strnlen(p, m) == m && equalNoCase(p, pattern, m))
            return p;
    return nullptr;
}

const char* strFindLast(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return nullptr;
    const size_t n = strlen(text);
    const size_t m = strlen(pattern);
    if (m == 0)
        return text + n;
    if (m > n)
        return nullptr;
    // Tries the start positions from n - m down to 0. The decrement sits in the condition because
    // i is unsigned and could never go below zero. With n = 5 and m = 2 the first position tried
    // is 3.
    for (size_t i = n - m + 1; i-- > 0;)
        if (memcmp(text + i, pattern, m) == 0)
            return text + i;
    return nullptr;
}

// The index counts bytes, not characters, and -1 means not found or a null pattern.
int strIndexOf(const Str& text, const char* pattern)
{
    const char* p = strFind(text.c_str(), pattern);
    return p ? static_cast<int>(p - text.c_str()) : -1;
}

int strLastIndexOf(const Str& text, const char* pattern)
{
    const char* p = strFindLast(text.c_str(), pattern);
    return p ? static_cast<int>(p - text.c_str()) : -1;
}

const char* strSkipPast(const char* text, const char* token)
{
    const char* p = strFind(text, token);
    return p ? p + strlen(token) : nullptr;
}

// Returns what follows the first occurrence: for "key=val" and "key=" that is "val". The whole
// text comes back when there is no occurrence, and also when the searched text is as long as s or
// longer, even if equal. The pointer goes into s and is valid only while s lives unchanged.
const char* strAfter(const std::string& s, const char* text)
{
    if (!text)
        return s.c_str();
    const size_t m = strlen(text);
    if (m >= s.size())
        return s.c_str();
    const size_t at = s.find(text);
    return at == std::string::npos ? s.c_str() : s.c_str() + at + m;
}

// Elements are separated by commas and compared without regard to ASCII case. Blanks before an
// element are skipped, those after it count as part of it: "a, b" contains "b", while "a ,b" does
// not contain "a".
bool strListContains(const char* list, const char* item)
{
    if (!list || !item)
        return false;
    const size_t m = strlen(item);
    const char* p = list;
    for (;;)
    {
        p = skipPlainBlanks(p);
        // The rest of the list: how the last element matches.
        if (compareNoCase(p, item) == 0)
            return true;
        const char* comma = strchr(p, ',');
        if (!comma)
            return false;
        if (static_cast<size_t>(comma - p) == m && equalNoCase(p, item, m))
            return true;
        // A comma at the very end opens no further element, so "a," does not contain the empty
        // item.
        p = comma + 1;
        if (!*p)
            return false;
    }
}

bool strListContains(const Str& list, const char* item)
{
    return strListContains(list.c_str(), item);
}

bool listContainsNoCase(const Vantu::vector<Str>& list, const char* text)
{
    const char* t = text ? text : "";
    for (const Str& s : list)
        if (compareNoCase(s.c_str(), t) == 0)
            return true;
    return false;
}

// Classification.

bool isBlank(int c)
{
    return c == kTab || c == kLineFeed || c == kCarriageReturn || c == ' ';
}
bool isNewline(int c)
{
    return c == kCarriageReturn || c == kLineFeed;
}
bool isNumberChar(int c)
{
    return isDigit(c) || c == '-' || c == '.' || c == '%';
}
bool isDigitOrMinus(int c)
{
    return isDigit(c) || c == '-';
}
bool isIdentChar(int c)
{
    return isAlnum(c) || c == '_';
}
bool isAlnum(int c)
{
    return isLetter(c) || isDigit(c);
}

// The separators are compared as signed bytes, so 0xB0 is matched by -80 and not by 176. That is
// the value a signed char holds, and also what utf8Decode stores for a byte that starts no
// sequence. Callers must not widen the byte through unsigned char first. Zero counts as a word
// character.
bool isWordChar(int c)
{
    for (const unsigned char b : kWordSeparators)
        if (c == static_cast<signed char>(b))
            return false;
    return true;
}

bool isNotSpecialChar(int c)
{
    return isWordChar(c);
}
bool isColonAt(const char* position)
{
    return position && *position == ':';
}
bool isColon(const char* position)
{
    return isColonAt(position);
}
bool strIsEmpty(const char* text)
{
    return !text || !*text;
}

// Only ASCII capitals make it false; digits, signs, other bytes and an empty text pass.
bool strIsLowerCase(const std::string& text)
{
    for (const char c : text)
        if (lowerAscii(c) != c)
            return false;
    return true;
}

bool strIsLower(const std::string& text)
{
    return strIsLowerCase(text);
}

bool strHasDotOrPercent(const char* text)
{
    return text && strpbrk(text, ".%");
}

bool strIsBool(const char* text)
{
    return text && *text &&
           (isWordIn(text, kFalseWords, std::size(kFalseWords)) || isWordIn(text, kTrueWords, std::size(kTrueWords)));
}

// A number at the start is enough: "5px" qualifies, "0.0" and "px" do not.
bool strIsNonZeroNumber(const char* text)
{
    if (strIsEmpty(text))
        return false;
    double value = 0;
    return readDouble(skipPlainBlanks(text), value) == Read::kNumber && value != 0;
}

// Reads the text both as an int and as a double and accepts it when the two agree. "3.0" passes (3
// and 3), "3.5" fails (3 and 3.5), "1e3" fails (1 and 1000). Text after the number is ignored, and
// a blank or empty text passes as 0 and 0.
bool strIsInteger(const char* text)
{
    if (!text)
        return false;
    const char* p = skipPlainBlanks(text);
    int i = 0;
    double d = 0;
    const Read asInt = readInt(p, i);
    const Read asDouble = readDouble(p, d);
    if (asInt == Read::kNothing || asDouble == Read::kNothing)
        return false;
    // Beyond the float range no int is near it, and the narrowing below would be undefined.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        return false;
    const float fi = static_cast<float>(i);
    const float fd = static_cast<float>(d);
    // The tolerance is relative to the larger value, since floats cannot hold every int exactly.
    // For two zeros it is 0, which is why the comparison includes equality.
    return std::fabs(fi - fd) <= std::fmax(std::fabs(fd), std::fabs(fi)) * 1e-6f;
}

uint64_t strHash31(const char* text)
{
    return text ? strHash31(text, strlen(text)) : strHash31("", 0);
}

// Each byte does h = h * 31 + byte, starting from 7 and wrapping at 64 bits: "a" gives 7 * 31 + 97
// = 314, and an empty text gives 7.
uint64_t strHash31(const char* text, size_t length)
{
    constexpr uint64_t kSeed = 7;
    constexpr uint64_t kFactor = 31;
    constexpr uint64_t kFactor2 = kFactor * kFactor;
    constexpr uint64_t kFactor3 = kFactor2 * kFactor;
    constexpr uint64_t kFactor4 = kFactor3 * kFactor;
    constexpr size_t kGroup = 4;
    const auto byteAt = [text](size_t i) {
        // The byte is sign-extended, so bytes from 0x80 up add a negative term. The cast through
        // int8_t keeps the hash the same whether plain char is signed or not.
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(text[i])));
    };
    uint64_t h = kSeed;
    size_t i = 0;
    // Four bytes per step of the chain: their terms are taken side by side.
    for (; i + kGroup <= length; i += kGroup)
        h = h * kFactor4 + byteAt(i) * kFactor3 + byteAt(i + 1) * kFactor2 + byteAt(i + 2) * kFactor + byteAt(i + 3);
    for (; i < length; ++i)
        h = h * kFactor + byteAt(i);
    return h;
}

// Numbers and booleans.

bool strToBool(const char* text)
{
    return text && isWordIn(text, kTrueWords, std::size(kTrueWords));
}

// def is returned only for text that is there but is no number. Null, empty and blank text give 0.
double strToDouble(const char* text, double def)
{
    if (strIsEmpty(text))
        return 0;
    double value = 0;
    switch (readDouble(skipPlainBlanks(text), value))
    {
    case Read::kNumber: return value;
    case Read::kEndOfInput: return 0;
    case Read::kNothing: break;
    }
    return def;
}

// Like strToDouble, but also reports where it stopped and divides by 100 when a '%' stands there:
// "50%" gives 0.5 with end on the '%'. Blank text returns def here, not 0. For null or empty text
// end is not written, so the caller must initialise it.
double strParseDouble(const char* text, double def, const char** end)
{
    if (strIsEmpty(text))
        return 0;
    const char* p = skipPlainBlanks(text);
    if (end)
        *end = p;
    double value = 0;
    if (readDouble(p, value) != Read::kNumber)
        return def;
    // Finds the end by its own scan over minus signs, points and digits, which can run further
    // than the number read: for "1-2" the value is 1 and the end lies after the 2.
    while (*p == '-' || *p == '.' || isDigit(*p))
        ++p;
    if (end)
        *end = p;
    return *p == '%' ? value / 100 : value;
}

int strToInt(const char* text, int def)
{
    if (strIsEmpty(text))
        return 0;
    int value = 0;
    switch (readInt(skipPlainBlanks(text), value))
    {
    case Read::kNumber: return value;
    case Read::kEndOfInput: return 0;
    case Read::kNothing: break;
    }
    return def;
}

// Blank text returns def here, while strToInt without an end pointer gives 0. As in
// strParseDouble, end is not written for null or empty text, and the scan for it passes every
// following digit and minus: "10-20" returns 10 with end after "20".
int strParseInt(const char* text, int def, const char** end)
{
    if (strIsEmpty(text))
        return 0;
    const char* p = skipPlainBlanks(text);
    if (end)
        *end = p;
    int value = 0;
    if (readInt(p, value) != Read::kNumber)
        return def;
    while (isDigitOrMinus(*p))
        ++p;
    if (end)
        *end = p;
    return value;
}

int strToInt(const char* text, int def, const char** end)
{
    return strParseInt(text, def, end);
}

// Reads the run of digits that closes the text: "slot12" gives 12. A minus before the digits is
// not part of it, and out keeps its value when there is no digit at the end.
bool strTrailingNumber(const char* text, int& out)
{
    if (strIsEmpty(text))
        return false;
    const char* last = text + strlen(text);
    const char* first = last;
    while (first > text && isDigit(first[-1]))
        --first;
    if (first == last)
        return false;
    int value = 0;
    if (readInt(first, value) != Read::kNumber)
        return false;
    out = value;
    return true;
}

Vantu::vector<int> strSplitInts(const char* text, const char* separator)
{
    Vantu::vector<int> values;
    if (strIsEmpty(text))
        return values;
    const char* p = skipPlainBlanks(text);
    const size_t m = separator ? strlen(separator) : 0;
    while (*p)
    {
        int value = 0;
        const char* end = p;
        if (readInt(p, value, &end) != Read::kNumber)
            break;
        values.push_back(value);
        // Looks for the separator anywhere after the number, so text between the two is passed
        // over: "1, 2x,3" split at "," gives 1, 2, 3. The list ends at the first piece that
        // doesn't start with a number. Without a separator only the first number is read.
        const char* next = m ? strstr(end, separator) : nullptr;
        if (!next)
            break;
        p = next + m;
    }
    return values;
}

Vantu::vector<int> strToIntList(const char* text, const char* separator)
{
    return strSplitInts(text, separator);
}

Vantu::vector<int> strParseInts(const char* text)
{
    return strSplitInts(text, " ");
}

Vantu::vector<int> strToInts(const char* text)
{
    return strParseInts(text);
}

// Splitting, joining and tokens.

std::vector<std::string> strSplit(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    if (separator.empty())
        return parts;
    size_t from = 0;
    for (;;)
    {
        const size_t at = text.find(separator, from);
        if (at == std::string::npos)
            break;
        parts.emplace_back(text, from, at - from);
        from = at + separator.size();
    }
    parts.emplace_back(text, from);
    return parts;
}

std::vector<std::string> strSplitChar(const std::string& text, char separator)
{
    // Unlike strSplit, an empty text gives no part at all.
    if (text.empty())
        return {};
    return strSplit(text, std::string(1, separator));
}

// Empty parts inside the text are kept, but a separator at the end adds none: "a,b," gives "a" and
// "b".
Vantu::vector<Str> strSplitStr(const char* text, const char* separator)
{
    Vantu::vector<Str> parts;
    if (strIsEmpty(text) || strIsEmpty(separator))
        return parts;
    const size_t m = strlen(separator);
    const char* p = text;
    while (*p)
    {
        const char* at = strstr(p, separator);
        if (!at)
        {
            parts.emplace_back(p);
            break;
        }
        parts.push_back(rangeOf(p, at));
        p = at + m;
    }
    return parts;
}

std::string strJoin(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    size_t total = parts.size() * separator.size();
    for (const std::string& s : parts)
        total += s.size();
    out.reserve(total);
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::string strJoin(const char* const* parts, int count, const std::string& separator)
{
    std::string out;
    if (!parts || count <= 0)
        return out;
    size_t total = static_cast<size_t>(count) * separator.size();
    for (int i = 0; i < count; ++i)
        total += parts[i] ? strlen(parts[i]) : 0;
    out.reserve(total);
    for (int i = 0; i < count; ++i)
    {
        if (i)
            out += separator;
        // A null entry joins as an empty text; its separators are still written, so the positions
        // of the others hold.
        if (parts[i])
            out += parts[i];
    }
    return out;
}

Str strJoin(const Vantu::vector<Str>& parts, const Str& separator)
{
    Str out;
    size_t total = parts.size() * separator.length();
    for (const Str& s : parts)
        total += s.length();
    // Reserving only saves regrowth. A total beyond the capacity limit skips it, and the appends
    // below run all the same.
    if (total + 1 <= Str::kMaxCapacity)
        out.reserve(static_cast<uint32_t>(total + 1));
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i)
            out.append(separator.c_str());
        out.append(parts[i].c_str());
    }
    return out;
}

// Builds the comma list that strListContains reads. The item is not checked for duplicates, and
// one that holds a comma becomes several elements. False means that nothing was added.
bool strListAppend(Str& list, const char* item)
{
    if (strIsEmpty(item))
        return false;
    if (list.length() == 0)
        list.set(item);
    else
    {
        list.appendChar(',');
        list.append(item);
    }
    return true;
}

Str strNextToken(const char* text)
{
    if (strIsEmpty(text) || isBlank(static_cast<unsigned char>(*text)))
        return Str();
    // The first character is taken whatever it is, so a token that starts on a delimiter is never
    // empty and strTokenize keeps moving.
    const char* end = text + 1;
    while (*end && !isTokenDelimiter(static_cast<unsigned char>(*end)))
        ++end;
    return rangeOf(text, end);
}

// Delimiters other than blanks and commas stay at the head of the next token: "f(x, y)" gives "f",
// "(x", "y" and ")". A comma at the very start is not a gap yet, so ",a" is one token.
Vantu::vector<Str> strTokenize(const char* text)
{
    Vantu::vector<Str> tokens;
    if (strIsEmpty(text))
        return tokens;
    const char* p = skipPlainBlanks(text);
    while (*p)
    {
        Str token = strNextToken(p);
        const uint32_t n = token.length();
        if (n == 0)
            break;
        tokens.push_back(token);
        p += n;
        while (isTokenGap(static_cast<unsigned char>(*p)))
            ++p;
    }
    return tokens;
}

std::string strReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement)
{
    if (pattern.empty() || text.find(pattern) == std::string::npos)
        return text;
    // Works left to right without overlap, and inserted text is not searched again: replacing "aa"
    // with "b" in "aaa" splits into "" and "a" and joins to "ba".
    return strJoin(strSplit(text, pattern), replacement);
}

std::string strReplaceAll(const char* text, const char* pattern, const char* replacement)
{
    return strReplaceAll(std::string(text ? text : ""), std::string(pattern ? pattern : ""),
                         std::string(replacement ? replacement : ""));
}

Str strReplaceAll(const Str& text, const Str& pattern, const Str& replacement)
{
    return Str(strReplaceAll(text.c_str(), pattern.c_str(), replacement.c_str()));
}

void strReplaceAll(std::string& out, const std::string& text, std::string_view pattern, std::string_view replacement)
{
    // Clearing out would destroy the source when both are the same string, so that case builds a
    // separate result first. On the direct path below, pattern and replacement must not point into
    // out, as it is cleared before they are used.
    if (&out == &text || pattern.empty())
    {
        out = strReplaceAll(text, std::string(pattern), std::string(replacement));
        return;
    }
    out.clear();
    size_t begin = 0;
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, begin))
    {
        out.append(text, begin, at - begin);
        out.append(replacement);
        begin = at + pattern.size();
    }
    out.append(text, begin, std::string::npos);
}

void strReplaceChar(char* text, char from, char to)
{
    if (!text)
        return;
    for (; *text; ++text)
        if (*text == from)
            *text = to;
}

// A null end means up to the terminating zero; a null start or an end before the start gives an
// empty Str.
Str strFromRange(const char* start, const char* end)
{
    if (!start)
        return Str();
    return end ? rangeOf(start, end) : Str(start);
}

// Hashes the characters up to the first zero, the same ones StrEqual compares. The two must change
// together, or equal keys would land in different buckets.
size_t StrHash::operator()(const Str& s) const
{
    return std::hash<std::string_view>()(std::string_view(s.c_str()));
}

bool StrEqual::operator()(const Str& a, const Str& b) const
{
    return strcmp(a.c_str(), b.c_str()) == 0;
}

// Takes the first word as the name, then reads name="value" pairs: img src="a.png" alt='x' gives
// the name img with src and alt. Attributes already in out stay unless a pair of the same name
// replaces them, and null text changes nothing.
void parseAttributes(const char* text, TagAttributes& out)
{
    if (!text)
        return;
    const std::vector<std::string> parts = strSplit(text, " ");
    out.name.set(parts[0]);
    const std::vector<std::string> rest(parts.begin() + 1, parts.end());
    std::vector<int> cps;
    utf8Decode(strJoin(rest, " ").c_str(), cps);
    // The closing zero ends the loop and skipBlankCodepoints, and makes the look at cps[i + 1]
    // valid for the last character.
    cps.push_back(0);

    size_t nameBegin = skipBlankCodepoints(cps, 0);
    size_t equals = nameBegin;
    size_t valueBegin = 0;
    bool inValue = false;
    for (size_t i = nameBegin; cps[i]; ++i)
    {
        const int c = cps[i];
        if (!inValue)
        {
            if (c != '=')
                continue;
            equals = i;
            // An equals sign directly before '>' ends the parse; the attribute is stored with an
            // empty value.
            if (cps[i + 1] == '>')
            {
                storeAttribute(out, cps, nameBegin, equals, equals, equals);
                return;
            }
            const size_t next = skipBlankCodepoints(cps, i + 1);
            if (isQuote(cps[next]))
            {
                valueBegin = next + 1;
                inValue = true;
                // Continues after the opening quote, which would otherwise be taken for the
                // closing one and give an empty value.
                i = next;
            }
        }
        else if (isQuote(c))
        {
            storeAttribute(out, cps, nameBegin, equals, valueBegin, i);
            inValue = false;
            nameBegin = skipBlankCodepoints(cps, i + 1);
            if (!cps[nameBegin])
                break;
            // The loop's increment then lands on the first character of the next name.
            i = nameBegin - 1;
        }
    }
}

// Skipping and trimming.

const char* strSkipBlanks(const char* text)
{
    return skipBlanksOf(text);
}

const char* strSkipSpaces(const char* text)
{
    if (!text)
        return nullptr;
    while (*text == ' ')
        ++text;
    return text;
}

const char* strSkipToBlank(const char* text)
{
    if (!text)
        return nullptr;
    while (*text && !isBlank(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// Stops at the first comma or closing parenthesis, with no count of nested parentheses; without
// either it returns the terminating zero.
const char* strSkipToArgEnd(const char* text)
{
    if (!text)
        return nullptr;
    while (*text && *text != ',' && *text != ')')
        ++text;
    return text;
}

const char* strSkipToDelimiter(const char* text)
{
    if (!text)
        return nullptr;
    for (;; ++text)
    {
        const char c = *text;
        if (!c || c == '{' || c == '}' || isBlank(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ',' ||
            c == ':' || c == ';')
            return text;
    }
}

const char* strSkipToNameEnd(const char* text)
{
    return strSkipToDelimiter(text);
}
const int* skipBlanks32(const int* text)
{
    return skipBlanksOf(text);
}
const char32_t* skipBlanks32(const char32_t* text)
{
    return skipBlanksOf(text);
}

std::string strTrim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Removes spaces only, where strTrim also takes tabs and line ends. Each one is overwritten with a
// zero, so the buffer must be writable.
void strTrimRightInPlace(char* text)
{
    if (!text)
        return;
    for (size_t n = strlen(text); n > 0 && text[n - 1] == ' '; --n)
        text[n - 1] = 0;
}

// Case.

void strToLower(std::string& text)
{
    for (char& c : text)
        c = lowerAscii(c);
}

void strToUpper(std::string& text)
{
    for (char& c : text)
        c = upperAscii(c);
}

std::string strToUpperCopy(const char* text)
{
    std::string s(text ? text : "");
    strToUpper(s);
    return s;
}

// Treats exactly n characters and doesn't stop at a terminating zero, so the buffer must hold at
// least n. Null text or a negative n does nothing.
void strToLowerN(char* text, int n)
{
    for (int i = 0; text && i < n; ++i)
        text[i] = lowerAscii(text[i]);
}

void strToUpperN(char* text, int n)
{
    for (int i = 0; text && i < n; ++i)
        text[i] = upperAscii(text[i]);
}

// Lowers what follows the first letter too: "hELLO wORLD" becomes "Hello world". strUpperFirst
// leaves the rest alone.
void strCapitalize(std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = i == 0 ? upperAscii(text[i]) : lowerAscii(text[i]);
}

std::string strCapitalized(const std::string& text)
{
    std::string s = text;
    strCapitalize(s);
    return s;
}

std::string strChangeCase(const std::string& text)
{
    return strCapitalized(text);
}

void strCapitalizeWords(std::string& text)
{
    // Only a space starts a new word, so "jean-paul" becomes "Jean-paul". Looking back at an
    // already changed character is fine, as changing case never makes or removes a space.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = i == 0 || text[i - 1] == ' ' ? upperAscii(text[i]) : lowerAscii(text[i]);
}

std::string strCapitalizedWords(const std::string& text)
{
    std::string s = text;
    strCapitalizeWords(s);
    return s;
}

void strUpperFirst(std::string& text)
{
    if (!text.empty())
        text[0] = upperAscii(text[0]);
}

// Unicode and other conversions.

std::string encodeUtf8(uint32_t cp)
{
    // Surrogates and values past the Unicode range have no UTF-8 form and become U+FFFD. Negative
    // ints passed through strToUtf8 end up here too, since the cast makes them huge.
    if (cp > kMaxCodepoint || (cp >= kSurrogateFirst && cp <= kSurrogateLast))
        cp = kReplacementChar;
    std::string out;
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & kUtf8SixBits)));
    }
    else if (cp < 0x10000)
    {
        // Four bits go in the lead byte and six in each that follows: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & kUtf8SixBits)));
        out.push_back(static_cast<char>(0x80 | (cp & kUtf8SixBits)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & kUtf8SixBits)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & kUtf8SixBits)));
        out.push_back(static_cast<char>(0x80 | (cp & kUtf8SixBits)));
    }
    return out;
}

std::string strToUtf8(const int* codepoints, int count)
{
    return toUtf8(codepoints, count);
}
std::string strToUtf8(const char32_t* codepoints, int count)
{
    return toUtf8(codepoints, count);
}
int utf32Length(const int* text)
{
    return lengthOf(text);
}
int utf32Length(const char32_t* text)
{
    return lengthOf(text);
}

void utf8Decode(const char* text, std::vector<int>& out)
{
    out.clear();
    if (!text)
        return;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p)
    {
        const uint8_t b = *p;
        int extra;
        uint32_t cp;
        if (b >= 0xF0 && b <= 0xF7)
        {
            extra = 3;
            cp = b & 0x07u;
        }
        else if (b >= 0xE0 && b <= 0xEF)
        {
            extra = 2;
            cp = b & 0x0Fu;
        }
        else if (b >= 0xC0 && b <= 0xDF)
        {
            extra = 1;
            cp = b & 0x1Fu;
        }
        else
        {
            // ASCII is stored as it is. A stray continuation byte or one from 0xF8 up becomes
            // negative, 0xB0 being stored as -80, which keeps it apart from real code points and
            // fits isWordChar. Encoding it again gives U+FFFD.
            out.push_back(static_cast<signed char>(b));
            ++p;
            continue;
        }
        for (int i = 1; i <= extra; ++i)
        {
            // A sequence cut off by the end of the text is dropped. Without this test the loop
            // would step over the terminating zero and read on.
            if (!p[i])
                return;
            // Following bytes are masked but not checked for the continuation form. C3 A9 gives (3
            // << 6) | 0x29 = 233.
            cp = (cp << 6) | (p[i] & kUtf8SixBits);
        }
        out.push_back(static_cast<int>(cp));
        p += 1 + extra;
    }
}

Vantu::vector<int> utf8Decode(const std::string& text)
{
    std::vector<int> cps;
    utf8Decode(text.c_str(), cps);
    return Vantu::vector<int>(cps.begin(), cps.end());
}

// Counts the bytes that are not of the form 10xxxxxx, that is the first byte of each character,
// without checking that sequences are complete.
int utf8Length(const char* text)
{
    if (!text)
        return 0;
    int n = 0;
    for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
        n += (*p & kContinuationMask) != kContinuationBits;
    return n;
}

int utf8Length(const std::string& text)
{
    return utf8Length(text.c_str());
}

uint32_t utf8FirstCodepoint(const char* text)
{
    if (strIsEmpty(text))
        return 0;
    unsigned cp = 0;
    ri18n::decodeUtf8(text, &cp);
    return cp;
}

std::u16string utf8ToWide(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size() + 1);
    const char* p = text.c_str();
    while (*p)
    {
        unsigned cp = 0;
        p = ri18n::decodeUtf8(p, &cp);
        appendUtf16(out, cp);
    }
    // The terminating zero is part of the string's size: "A" gives two units and an empty text
    // one. wideToUtf8 stops at it, so the result can be passed straight back.
    out.push_back(0);
    return out;
}

std::string wideToUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size() && text[i]; ++i)
    {
        uint32_t cp = text[i];
        // Joins a high surrogate with the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600. A surrogate without its partner falls through to encodeUtf8 and
        // becomes U+FFFD.
        if (cp >= kSurrogateFirst && cp <= kHighSurrogateLast && i + 1 < text.size() &&
            text[i + 1] > kHighSurrogateLast && text[i + 1] <= kSurrogateLast)
        {
            cp = kSupplementaryFirst + ((cp - kSurrogateFirst) << 10) + (text[i + 1] - kHighSurrogateLast - 1);
            ++i;
        }
        out += encodeUtf8(cp);
    }
    return out;
}

// any_cast matches the exact type, so a long or a string is not converted but traced by type name
// and returned as "unknown_any". A uint8_t is written as a number, not as a character.
std::string anyToString(const std::any& value)
{
    if (const int* i = std::any_cast<int>(&value))
        return std::to_string(*i);
    // Large enough for the longest double in fixed form: a sign, 309 digits, the point and 6
    // decimals make 317 characters. to_chars ignores the locale, so 0.5 is written "0.500000"
    // everywhere.
    char buffer[400];
    if (const float* f = std::any_cast<float>(&value))
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, *f, std::chars_format::fixed, 6).ptr);
    if (const double* d = std::any_cast<double>(&value))
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, *d, std::chars_format::fixed, 6).ptr);
    if (const uint8_t* u = std::any_cast<uint8_t>(&value))
        return std::to_string(*u);
    if (const bool* b = std::any_cast<bool>(&value))
        return *b ? "1" : "0";
    trace(value.type().name());
    return "unknown_any";
}

} // namespace rs
