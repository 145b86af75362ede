#pragma once
// Comparing, searching, classifying, parsing, splitting, joining, trimming and converting text:
// the free functions under every framework parser (markup attributes, style sheets, dialogue
// conditions, atlas names) and the file and colour utilities.
//
// Their edge behaviour is part of the contract: a null text gives false, null, -1, 0 or an empty
// result unless said otherwise, and nothing is read through it. Blanks are TAB, LF, CR and
// space (not VT or FF). Case folding and number reading are ASCII and C-locale only, whatever
// locale the process runs under. Integers are clamped to the int range; decimals are read in
// their decimal form only ("inf", "nan" and "0x" forms are not numbers), and a number may be
// followed by anything ("12px" reads 12).

#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rs {

using Vantu::Str;

// Equality, prefix, suffix and search.
bool strEquals(const char* a, const char* b);
bool strEquals(const std::string& a, const char* b);
bool strEquals(const Str& a, const char* b);
bool strEqualsNoCase(const char* a, const char* b);
bool strEqualsNoCase(const std::string& a, const char* b);
bool strEqualsNoCase(const Str& a, const char* b);
bool strEqualsNoCase(const Str& a, const Str& b);

// An empty prefix gives true.
bool strStartsWith(const char* text, const char* prefix);
bool strStartsWith(const std::string& text, const char* prefix);
bool strStartsWithNoCase(const char* text, const char* prefix);
bool strStartsWithNoCase(const Str& text, const char* prefix);
// Only a suffix strictly shorter than the text counts: the whole text is not its own suffix.
bool strEndsWith(const char* text, const char* suffix);
bool strEndsWithNoCase(const char* text, const char* suffix);
// The last character equals c; an empty text ends with the character 0 only.
bool strEndsWithChar(const char* text, char c);

// An empty pattern occurs in every text.
bool strContains(const char* text, const char* pattern);
bool strContains(const std::string& text, const char* pattern);
bool strContains(const Str& text, const char* pattern);
// False when either is null or empty.
bool strContainsNoCase(const char* text, const char* pattern);
bool strHasChar(const char* text, char c);

// The framework's hash of a name: from 7, h = h * 31 + each byte taken as a signed 8-bit value,
// in 64 bits (font names, tile groups, grammar keys and cached paths). Null hashes as "".
uint64_t strHash31(const char* text);
// The same hash of the first length bytes of text.
uint64_t strHash31(const char* text, size_t length);
bool strHasChar(const Str& text, char c);

const char* strFind(const char* text, const char* pattern);
const char* strFindChar(const char* text, char c);
// An empty pattern is found only in an empty text (the text itself).
const char* strFindNoCase(const char* text, const char* pattern);
// The end of the text for an empty pattern.
const char* strFindLast(const char* text, const char* pattern);
int strIndexOf(const Str& text, const char* pattern);
// The length for an empty pattern.
int strLastIndexOf(const Str& text, const char* pattern);
// Just past the first occurrence of the token; null when it does not occur.
const char* strSkipPast(const char* text, const char* token);
// Just past the first occurrence of text in s when text is shorter than s and occurs; else the
// start of s.
const char* strAfter(const std::string& s, const char* text);

// Whether a comma-separated list holds the item, ignoring case and the blanks before each
// element (not those after it).
bool strListContains(const char* list, const char* item);
bool strListContains(const Str& list, const char* item);
// A null text counts as empty.
bool listContainsNoCase(const Vantu::vector<Str>& list, const char* text);

// Classification.
bool isBlank(int c);
bool isNewline(int c);
bool isNumberChar(int c);
bool isDigitOrMinus(int c);
bool isIdentChar(int c);
bool isAlnum(int c);
// False for the 32 separators of the condition language (brackets, quotes, operators, blanks and
// a few Windows-1252 symbols, compared as signed bytes).
bool isWordChar(int c);
bool isNotSpecialChar(int c);
bool isColonAt(const char* position);
bool isColon(const char* position);
bool strIsEmpty(const char* text);
bool strIsLowerCase(const std::string& text);
bool strIsLower(const std::string& text);
bool strHasDotOrPercent(const char* text);
// One of "false", "0", "faux", "true", "vrai", "1", in any case.
bool strIsBool(const char* text);
bool strIsNonZeroNumber(const char* text);
// The text reads as an integer and as a decimal, and the two agree within a relative 1e-6. An
// empty or blank text is an integer (0).
bool strIsInteger(const char* text);

// Numbers and booleans.
bool strToBool(const char* text);
// 0 for a null, empty or blank text; def when no number stands there.
double strToDouble(const char* text, double def);
// After blanks, a number; def when none (end then on the first non-blank). end moves over
// digits, '-' and '.'; a '%' there divides by 100 and end stays on it. end may be null.
double strParseDouble(const char* text, double def, const char** end);
int strToInt(const char* text, int def);
// As strParseDouble for an integer: end moves over digits and '-'; no percent rule.
int strParseInt(const char* text, int def, const char** end);
int strToInt(const char* text, int def, const char** end);
// Reads the digits the text ends with; false when it does not end in a digit.
bool strTrailingNumber(const char* text, int& out);
// Integers each followed by the separator, the next searched after the separator; an empty
// separator reads one integer.
Vantu::vector<int> strSplitInts(const char* text, const char* separator);
Vantu::vector<int> strToIntList(const char* text, const char* separator);
// Integers separated by single spaces.
Vantu::vector<int> strParseInts(const char* text);
Vantu::vector<int> strToInts(const char* text);

// Splitting, joining and tokens.
// Every part between separators, empty ones kept; an empty text gives one empty part, an empty
// separator no part.
std::vector<std::string> strSplit(const std::string& text, const std::string& separator);
// As strSplit, but an empty text gives no part.
std::vector<std::string> strSplitChar(const std::string& text, char separator);
// Parts up to each separator; a trailing separator adds no empty part.
Vantu::vector<Str> strSplitStr(const char* text, const char* separator);
std::string strJoin(const std::vector<std::string>& parts, const std::string& separator);
std::string strJoin(const char* const* parts, int count, const std::string& separator);
Str strJoin(const Vantu::vector<Str>& parts, const Str& separator);
// Appends ",item" (or sets the item on an empty list); false for a null or empty item.
bool strListAppend(Str& list, const char* item);
// From the first character (taken unless it is a blank) up to a blank, ',', '!', '(', ')', '<',
// '=', '>' or the end.
Str strNextToken(const char* text);
// Tokens after leading blanks, each followed by any blanks and commas.
Vantu::vector<Str> strTokenize(const char* text);
// Every occurrence replaced, left to right without overlap; an unchanged copy when the pattern
// does not occur or is empty.
std::string strReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);
std::string strReplaceAll(const char* text, const char* pattern, const char* replacement);
Str strReplaceAll(const Str& text, const Str& pattern, const Str& replacement);
// The same into out, whose buffer is reused.
void strReplaceAll(std::string& out, const std::string& text, std::string_view pattern, std::string_view replacement);
void strReplaceChar(char* text, char from, char to);
// [start, end), or up to the terminator when end is null; empty when end lies before start.
Str strFromRange(const char* start, const char* end);

// A markup tag: its name and its quoted attributes.
struct StrHash
{
    size_t operator()(const Str& s) const;
};
struct StrEqual
{
    bool operator()(const Str& a, const Str& b) const;
};
struct TagAttributes
{
    Str name;
    Vantu::hash_map<Str, Str, StrHash, StrEqual> attributes;
};
// The name is the text up to the first space; then name="value" or name='value' pairs. A value
// without quotes is not recognised and merges into the next attribute's name; a name given twice
// keeps its last value; "=>" ends the tag with an empty value.
void parseAttributes(const char* text, TagAttributes& out);

// Skipping and trimming.
const char* strSkipBlanks(const char* text);
const char* strSkipSpaces(const char* text);
const char* strSkipToBlank(const char* text);
const char* strSkipToArgEnd(const char* text);
// The first NUL, '{', '}', blank, '(', ')', ',', ':' or ';'.
const char* strSkipToDelimiter(const char* text);
const char* strSkipToNameEnd(const char* text);
const int* skipBlanks32(const int* text);
const char32_t* skipBlanks32(const char32_t* text);
std::string strTrim(const std::string& text);
// Trailing spaces (only the space character) become terminators.
void strTrimRightInPlace(char* text);

// Case, ASCII letters only.
void strToLower(std::string& text);
void strToUpper(std::string& text);
std::string strToUpperCopy(const char* text);
void strToLowerN(char* text, int n);
void strToUpperN(char* text, int n);
// First character upper, every other lower.
void strCapitalize(std::string& text);
std::string strCapitalized(const std::string& text);
std::string strChangeCase(const std::string& text);
// A character at the start or after a space upper, every other lower.
void strCapitalizeWords(std::string& text);
std::string strCapitalizedWords(const std::string& text);
void strUpperFirst(std::string& text);

// Unicode and other conversions.
// 1 to 4 bytes; code points that UTF-8 cannot hold (surrogates, above 0x10FFFF) give U+FFFD.
std::string encodeUtf8(uint32_t codepoint);
// count -1: up to a 0 element.
std::string strToUtf8(const int* codepoints, int count = -1);
std::string strToUtf8(const char32_t* codepoints, int count = -1);
int utf32Length(const int* text);
int utf32Length(const char32_t* text);
// One element per sequence (lead byte 0xC0-0xF7, following bytes taken as they come); any other
// byte is one element holding its signed value. A sequence cut by the terminator ends it.
void utf8Decode(const char* text, std::vector<int>& out);
Vantu::vector<int> utf8Decode(const std::string& text);
// Bytes that are not continuation bytes; the string form stops at an embedded 0.
int utf8Length(const char* text);
int utf8Length(const std::string& text);
uint32_t utf8FirstCodepoint(const char* text);
// UTF-16 for the interfaces that pass 16-bit text, followed by one 0 unit that is part of its
// length.
std::u16string utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::u16string& text);
// int, unsigned 8-bit and bool as decimal numbers, float and double with six decimals; any other
// type is traced and gives "unknown_any".
std::string anyToString(const std::any& value);

} // namespace rs
