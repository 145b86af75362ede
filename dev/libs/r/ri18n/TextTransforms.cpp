/*
 * Rewrites UTF-8 text: changes its case, fills in placeholders, replaces pairs of strings, prints
 * numbers and supplies punctuation sets. The case functions share one path: appendMapped decodes a
 * code point, passes it through toLowerCodepoint or toUpperCodepoint and writes it back with
 * encodeUtf8, while bytes that do not decode are copied. The colour and argument functions go
 * through substituteOnce, which scans the source text once; replaceAll and replaceKeys instead run
 * pair after pair over the growing result. Nothing is stored between calls, but the punctuation
 * sets depend on mainLanguage at the moment of the call.
 */
#include "ri18n/TextTransforms.h"

#include "engine_cpp/1-texts/Utf8Decoder.h"
#include "rd/Anon.h"
#include "ri18n/Languages.h"
#include "rs/StringUtils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ri18n {

namespace {

constexpr unsigned kOneByteLimit = 0x80;
constexpr unsigned kTwoByteLimit = 0x800;
constexpr unsigned kThreeByteLimit = 0x10000;
constexpr unsigned kTwoByteLead = 0xC0;
constexpr unsigned kThreeByteLead = 0xE0;
constexpr unsigned kFourByteLead = 0xF0;
constexpr unsigned kContinuation = 0x80;
constexpr unsigned kSixBits = 0x3F;
constexpr unsigned kCaseOffset = 0x20;
constexpr unsigned kLowBit = 1u;
// No code point above this one changes case here.
constexpr unsigned kLastMappedCodepoint = 0x3FF;

// Both bounds are inclusive.
struct Range
{
    unsigned first;
    unsigned last;
};

// c + 0x20 to lower (the reverse to upper); the excluded code point of each range is handled
// in the functions.
constexpr Range kOffsetUpperRanges[] = {{0x41, 0x5A}, {0xC0, 0xDE}, {0x391, 0x3A1}, {0x3A3, 0x3AB}};
// The multiplication sign lies among the accented capitals, and adding 0x20 would turn it into the
// division sign, 0xF7.
constexpr unsigned kOffsetUpperExcluded = 0xD7;
constexpr Range kOffsetLowerRanges[] = {{0x61, 0x7A}, {0xE0, 0xFE}, {0x3B1, 0x3C1}, {0x3C3, 0x3CB}};
constexpr unsigned kOffsetLowerExcluded = 0xF7;

// Even capital, odd small.
constexpr Range kEvenOddRanges[] = {{0x100, 0x137}, {0x14A, 0x177}, {0x182, 0x185}, {0x1A0, 0x1A5},
                                    {0x1DE, 0x1EF}, {0x1F8, 0x233}, {0x246, 0x24F}, {0x3D8, 0x3EF}};
// 0x130 and 0x131 are the dotted capital and dotless small I, which are not a pair of each other.
// 0x220 has its small letter far away, at 0x19E, so it is left to kSinglePairs.
constexpr unsigned kEvenOddExcluded[] = {0x130, 0x131, 0x220, 0x221};
// Odd capital, even small.
constexpr Range kOddEvenRanges[] = {{0x139, 0x148}, {0x179, 0x17E}, {0x1AF, 0x1B0}, {0x1B3, 0x1B6}, {0x1CD, 0x1DC}};

struct CasePair
{
    unsigned upper;
    unsigned lower;
};
// Pairs that no range rule gives, searched by either column depending on the direction. For
// example 0xFF has its capital at 0x178, not 0x20 below.
constexpr CasePair kSinglePairs[] = {
    {0x178, 0xFF},  {0x187, 0x188}, {0x18B, 0x18C}, {0x18E, 0x1DD}, {0x191, 0x192}, {0x198, 0x199}, {0x1A7, 0x1A8},
    {0x1AC, 0x1AD}, {0x1B7, 0x292}, {0x1B8, 0x1B9}, {0x1BC, 0x1BD}, {0x1C4, 0x1C6}, {0x1C7, 0x1C9}, {0x1CA, 0x1CC},
    {0x1F1, 0x1F3}, {0x1F4, 0x1F5}, {0x1F7, 0x1BF}, {0x220, 0x19E}, {0x23B, 0x23C}, {0x23D, 0x19A}, {0x241, 0x242},
    {0x243, 0x180}, {0x370, 0x371}, {0x372, 0x373}, {0x376, 0x377}, {0x37F, 0x3F3}, {0x386, 0x3AC}, {0x388, 0x3AD},
    {0x389, 0x3AE}, {0x38A, 0x3AF}, {0x38C, 0x3CC}, {0x38E, 0x3CD}, {0x38F, 0x3CE}, {0x3CF, 0x3D7}, {0x3F4, 0x3D1},
    {0x3F7, 0x3F8}, {0x3F9, 0x3F2}, {0x3FA, 0x3FB}, {0x3FD, 0x37B}, {0x3FE, 0x37C}, {0x3FF, 0x37D},
};
static_assert(sizeof(kSinglePairs) / sizeof(kSinglePairs[0]) == 41, "the 41 single case pairs");

template <size_t N>
bool inRanges(const Range (&ranges)[N], unsigned c)
{
    for (const Range& r : ranges)
    {
        if (c >= r.first && c <= r.last)
            return true;
    }
    return false;
}

bool evenOddExcluded(unsigned c)
{
    for (unsigned x : kEvenOddExcluded)
    {
        if (x == c)
            return true;
    }
    return false;
}

// Code point by code point into out; a bad byte is copied as it is.
template <typename Map>
void appendMapped(std::string& out, const char* text, Map map)
{
    // A null text adds nothing and leaves what out already holds.
    if (!text)
        return;
    // Both case maps keep ASCII within ASCII and two-byte code points within two bytes, so the
    // byte length of the text is enough room.
    out.reserve(out.size() + strlen(text));
    const char* p = text;
    while (*p)
    {
        const unsigned char b = static_cast<unsigned char>(*p);
        // ASCII needs neither decoding nor encoding, so it skips both.
        if (b < kOneByteLimit)
        {
            out.push_back(static_cast<char>(map(b)));
            ++p;
            continue;
        }
        const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(p);
        if (!s.valid)
        {
            // Just one byte is passed over, so the next byte gets its own chance to start a valid
            // sequence.
            out.push_back(*p);
            ++p;
            continue;
        }
        char bytes[4];
        // encodeUtf8 writes no terminator, so the append relies on the returned count.
        out.append(bytes, static_cast<size_t>(encodeUtf8(map(s.codePoint), bytes)));
        p += s.length;
    }
}

template <typename Map>
std::string mapCodepoints(const char* text, Map map)
{
    std::string out;
    appendMapped(out, text, map);
    return out;
}

// Every placeholder of the pairs at its place in the text, in one pass (the first pair that
// matches at a position wins), each value wrapped in colour markup when a colour is given.
std::string substituteOnce(const char* text, const PlaceholderPairs& pairs, const char* colour)
{
    std::string out;
    if (!text)
        return out;
    // An empty colour counts as no colour.
    const bool coloured = colour && colour[0];
    out.reserve(strlen(text));
    for (const char* p = text; *p;)
    {
        const std::pair<const char*, const char*>* match = nullptr;
        for (const auto& pair : pairs)
        {
            // A null or empty placeholder must be skipped: comparing zero bytes would match
            // everywhere, and p would then stop advancing.
            const size_t n = pair.first ? strlen(pair.first) : 0;
            if (n && strncmp(p, pair.first, n) == 0)
            {
                // Order matters when one placeholder begins another: with "$1" listed before
                // "$10", the text "$10" becomes the value of "$1" followed by "0".
                match = &pair;
                break;
            }
        }
        if (!match)
        {
            // Copying by single bytes keeps multi-byte characters whole, since their bytes go out
            // in the same order.
            out.push_back(*p++);
            continue;
        }
        const char* value = match->second ? match->second : "";
        if (coloured)
            out.append("<color val='#").append(colour).append("'>").append(value).append("</color>");
        else
            out.append(value);
        // Moves past the placeholder in the source, not past the value in the result, which is why
        // inserted values are not scanned again.
        p += strlen(match->first);
    }
    return out;
}

// The five languages whose sentences end and pause on Latin punctuation.
constexpr const char* kLatinPunctuationLanguages[] = {"fr", "en", "es", "it", "de"};

bool usesLatinPunctuation()
{
    for (const char* code : kLatinPunctuationLanguages)
    {
        if (mainLanguage == code)
            return true;
    }
    return false;
}

// numberToText: what counts as whole, and the first magnitude a 64-bit integer cannot hold.
constexpr double kWholeTolerance = 1e-6;
// Exactly 2 to the power 63, one more than the largest signed 64-bit value, hence the >= in
// numberToText.
constexpr double kLargestWhole = 9223372036854775808.0;

} // namespace

// The key is the three UTF-8 bytes of U+1E9E. It lies above kLastMappedCodepoint, so the
// code-point pass leaves it in place for this table to find.
const std::unordered_map<std::string, std::string> specialCasePairs = {{"\xE1\xBA\x9E", "SS"}};

// p must not be null; nextUtf8 is the form that accepts it.
const char* decodeUtf8(const char* p, unsigned* out)
{
    const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(p);
    // A bad byte stands for itself, so transforms copy stray bytes through unchanged.
    const unsigned cp = s.valid ? s.codePoint : static_cast<uint8_t>(*p);
    // A caller that just wants to step forward may pass a null out.
    if (out)
        *out = cp;
    return p + s.length;
}

const char* nextUtf8(const char* p, unsigned* out)
{
    // Here out is left untouched, unlike at the terminator.
    if (!p)
        return nullptr;
    // Decoding comes before the terminator test so that out receives 0 even when null is returned.
    const char* next = decodeUtf8(p, out);
    return *p == 0 ? nullptr : next;
}

// Each continuation byte carries six bits and the lead byte carries the rest plus the length mark.
// 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC. cp is taken to be a valid code point, and no
// terminator is added.
int encodeUtf8(unsigned cp, char* out)
{
    if (cp < kOneByteLimit)
    {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < kTwoByteLimit)
    {
        out[0] = static_cast<char>(kTwoByteLead | (cp >> 6));
        out[1] = static_cast<char>(kContinuation | (cp & kSixBits));
        return 2;
    }
    if (cp < kThreeByteLimit)
    {
        out[0] = static_cast<char>(kThreeByteLead | (cp >> 12));
        out[1] = static_cast<char>(kContinuation | ((cp >> 6) & kSixBits));
        out[2] = static_cast<char>(kContinuation | (cp & kSixBits));
        return 3;
    }
    out[0] = static_cast<char>(kFourByteLead | ((cp >> 18) & 0x07));
    out[1] = static_cast<char>(kContinuation | ((cp >> 12) & kSixBits));
    out[2] = static_cast<char>(kContinuation | ((cp >> 6) & kSixBits));
    out[3] = static_cast<char>(kContinuation | (cp & kSixBits));
    return 4;
}

// Tries the rules from the widest to the narrowest: ASCII, fixed offset, alternating ranges, then
// single pairs. An excluded code point falls through to the later rules, so 0x220 still reaches
// its pair 0x19E, while 0xD7 matches nothing and comes back unchanged.
unsigned toLowerCodepoint(unsigned c)
{
    if (c < kOneByteLimit)
        return c >= 'A' && c <= 'Z' ? c + kCaseOffset : c;
    if (c > kLastMappedCodepoint)
        return c;
    if (inRanges(kOffsetUpperRanges, c) && c != kOffsetUpperExcluded)
        return c + kCaseOffset;
    // Setting the low bit turns 0x100 into 0x101 and leaves 0x101 alone, so small letters need no
    // test of their own.
    if (inRanges(kEvenOddRanges, c) && !evenOddExcluded(c))
        return c | kLowBit;
    // Rounds up to the even neighbour: 0x139 becomes 0x13A, and 0x13A stays as it is.
    if (inRanges(kOddEvenRanges, c))
        return (c + 1) & ~kLowBit;
    for (const CasePair& pair : kSinglePairs)
    {
        if (pair.upper == c)
            return pair.lower;
    }
    return c;
}

// Mirrors toLowerCodepoint rule by rule, so a change to a range or pair affects both directions.
unsigned toUpperCodepoint(unsigned c)
{
    if (c < kOneByteLimit)
        return c >= 'a' && c <= 'z' ? c - kCaseOffset : c;
    if (c > kLastMappedCodepoint)
        return c;
    if (inRanges(kOffsetLowerRanges, c) && c != kOffsetLowerExcluded)
        return c - kCaseOffset;
    // Clearing the low bit turns 0x101 into 0x100 and keeps 0x100.
    if (inRanges(kEvenOddRanges, c) && !evenOddExcluded(c))
        return c & ~kLowBit;
    // Rounds down to the odd neighbour: 0x13A becomes 0x139, and 0x139 stays, because 0x138 with
    // the low bit set is 0x139 again.
    if (inRanges(kOddEvenRanges, c))
        return (c - 1) | kLowBit;
    for (const CasePair& pair : kSinglePairs)
    {
        if (pair.lower == c)
            return pair.upper;
    }
    return c;
}

std::string toUpperUtf8(const char* text)
{
    std::string out = mapCodepoints(text, toUpperCodepoint);
    // A map call returns one code point for one, so a capital that becomes two letters has to be
    // handled on the finished string.
    for (const auto& [from, to] : specialCasePairs)
    {
        const size_t at = out.find(from);
        if (at != std::string::npos)
            out.replace(at, from.size(), to);
    }
    return out;
}

// Passes through a C string, so the result ends at the first zero byte inside the text.
std::string toUpperUtf8(const std::string& text)
{
    return toUpperUtf8(text.c_str());
}

Vantu::Str toUpperUtf8(const Vantu::Str& text)
{
    return Vantu::Str(toUpperUtf8(text.c_str()));
}

std::string toLowerUtf8(const char* text)
{
    return mapCodepoints(text, toLowerCodepoint);
}

// text must not point into out, because out is cleared before text is read.
void toLowerUtf8(const char* text, std::string& out)
{
    out.clear();
    appendMapped(out, text, toLowerCodepoint);
}

std::string toLowerUtf8(const std::string& text)
{
    return toLowerUtf8(text.c_str());
}

Vantu::Str toLowerUtf8(const Vantu::Str& text)
{
    return Vantu::Str(toLowerUtf8(text.c_str()));
}

void capitalizeFirst(std::string& text)
{
    if (text.empty())
        return;
    const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(text.c_str());
    if (!s.valid)
        return;
    // Uses the string function, not toUpperCodepoint, so the special pairs apply too. The
    // replacement may therefore differ in length from the original: a leading U+1E9E turns from
    // three bytes into "SS".
    const std::string first = toUpperUtf8(text.substr(0, s.length));
    text.replace(0, s.length, first);
}

void capitalizeFirst(Vantu::Str& text)
{
    std::string s = text.cpp_str();
    capitalizeFirst(s);
    text.set(s);
}

// A null text gives an empty string.
std::string capitalizeFirst(const char* text)
{
    std::string s = text ? text : "";
    capitalizeFirst(s);
    return s;
}

void toTitleCase(std::string& text)
{
    // Only ASCII letters change, and no byte of a longer sequence is ASCII: byte by byte gives
    // what a code-point walk would, and never leaves the text.
    rs::strCapitalizeWords(text);
}

Vantu::Str toSentenceCase(const char* text)
{
    return Vantu::Str(rs::strChangeCase(text ? text : ""));
}

std::string toColorMarkup(const char* text, const PlaceholderPairs& pairs, const char* colour)
{
    return substituteOnce(text, pairs, colour);
}

std::string substituteArgs(const char* text, const char* first, const char* second)
{
    return substituteOnce(text, {{"$0", first}, {"$1", second}}, nullptr);
}

// No placeholder here begins another, so the order of the pairs has no effect on the result.
std::string substituteArgsAP(const char* text, const char* first, const char* second)
{
    return substituteOnce(text, {{"$0", first}, {"$1", second}, {"$AP", second}}, nullptr);
}

// ---- Pair replacement ------------------------------------------------------------------------

std::string replaceAll(const char* text, const StringPairs& pairs)
{
    std::string out = text ? text : "";
    // Pairs can chain: with a to b followed by b to c, the text "a" ends as "c".
    for (const auto& [from, to] : pairs)
        out = rs::strReplaceAll(out, from, to);
    return out;
}

std::string replaceAll(const char* text, const PlaceholderPairs& pairs)
{
    std::string out = text ? text : "";
    for (const auto& [from, to] : pairs)
        out = rs::strReplaceAll(out, from ? from : "", to ? to : "");
    return out;
}

// An unordered map has no fixed order, so the result is predictable only if no value contains
// another pair's key.
std::string replaceAll(const char* text, const StringMap& pairs)
{
    std::string out = text ? text : "";
    for (const auto& [from, to] : pairs)
        out = rs::strReplaceAll(out, from, to);
    return out;
}

// Keys are looked for in the untouched input, so a key that appears only because an earlier value
// brought it in is not applied. The replacement itself works on the result so far.
std::string replaceKeys(const char* text, const CStringMap& pairs)
{
    const std::string input = text ? text : "";
    std::string out = input;
    for (const auto& [from, to] : pairs)
    {
        if (from && *from && input.find(from) != std::string::npos)
            out = rs::strReplaceAll(out, from, to ? to : "");
    }
    return out;
}

// ---- Numbers and punctuation ----------------------------------------------------------------

std::string numberToText(float x)
{
    // The longest case is a float near 3.4e38, which prints as 39 digits and perhaps a sign.
    char text[64];
    const double value = x;
    // Values a 64-bit integer cannot hold (and NaN) are printed as they are, never converted.
    if (!std::isfinite(value) || std::fabs(value) >= kLargestWhole || rs::isFractional(value, kWholeTolerance))
    {
        // Huge values drop the decimals; infinities, NaN and fractions take "%f", so 2.5 becomes
        // "2.500000".
        std::snprintf(text, sizeof(text), std::isfinite(value) && std::fabs(value) >= kLargestWhole ? "%.0f" : "%f",
                      value);
        return text;
    }
    // Rounding instead of truncating matters for values just under a whole number: 2.9999998
    // prints as "3".
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(std::llround(value)));
    return text;
}

// The characters are all ASCII, so comparing them with UTF-8 text byte by byte cannot hit the
// middle of a longer character.
std::vector<char> sentenceEndChars()
{
    if (usesLatinPunctuation())
        return {'.', ';', '!', '?', '\n'};
    return {'\n'};
}

// Shares no character with sentenceEndChars: a colon is a pause, a semicolon ends the sentence.
std::vector<char> pauseChars()
{
    if (usesLatinPunctuation())
        return {',', ':', ' '};
    return {' '};
}

} // namespace ri18n
