#pragma once
// Code-point functions over UTF-8 texts: decoding and encoding, the case maps by code point, the
// case transforms built on them, placeholder substitution with optional colour markup, pair
// replacement, number texts and the punctuation sets of the main language. They keep no state
// except the constant pair table.

#include "engine_cpp/1-texts/Str.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ri18n {

// Decodes one code point at p and returns the position after it, through the engine's checked
// decoder: a byte that cannot start a sequence, or a sequence cut short, is one code point of
// its own value. At the terminator the code point is 0 and p is returned, never passed.
const char* decodeUtf8(const char* p, unsigned* out);
// Null for a null p and at the terminator (out then 0); else the position after the code point.
const char* nextUtf8(const char* p, unsigned* out);
// The 1 to 4 bytes of cp; out holds at least 4 bytes. Returns the number written.
int encodeUtf8(unsigned cp, char* out);

unsigned toLowerCodepoint(unsigned cp);
unsigned toUpperCodepoint(unsigned cp);

// Capital sharp s to "SS": applied once after the code-point pass of toUpperUtf8.
extern const std::unordered_map<std::string, std::string> specialCasePairs;

// Code point by code point; bytes that are not valid UTF-8 are copied unchanged.
std::string toUpperUtf8(const char* text);
std::string toUpperUtf8(const std::string& text);
Vantu::Str toUpperUtf8(const Vantu::Str& text);
std::string toLowerUtf8(const char* text);
std::string toLowerUtf8(const std::string& text);
// Into out, reusing its buffer.
void toLowerUtf8(const char* text, std::string& out);
Vantu::Str toLowerUtf8(const Vantu::Str& text);

// The first character upper-cased, the rest unchanged; an empty text or one whose first byte is
// not valid UTF-8 is left as it is.
void capitalizeFirst(std::string& text);
void capitalizeFirst(Vantu::Str& text);
std::string capitalizeFirst(const char* text);

// Style value "Capitalize": a letter at the start or after a space upper-cased, every other
// lower-cased. Only A to Z and a to z change, so "élan" stays as it is.
void toTitleCase(std::string& text);
// The first byte upper-cased, every later one lower-cased (A to Z and a to z only).
Vantu::Str toSentenceCase(const char* text);

using PlaceholderPairs = std::vector<std::pair<const char*, const char*>>;
// Every placeholder of the pairs that the text holds is replaced by its value, wrapped in
// "<color val='#colour'>value</color>" when a colour is given. One pass over the text: a value
// that itself holds a placeholder is inserted as it is, never substituted again.
std::string toColorMarkup(const char* text, const PlaceholderPairs& pairs, const char* colour);

// "$0" becomes first and "$1" second (the AP form also puts second where "$AP" stands). One pass,
// as toColorMarkup: an argument that holds a placeholder is inserted as it is. Null is empty.
std::string substituteArgs(const char* text, const char* first, const char* second);
std::string substituteArgsAP(const char* text, const char* first, const char* second);

using StringPairs = std::vector<std::pair<std::string, std::string>>;
using StringMap = std::unordered_map<std::string, std::string>;
using CStringMap = std::unordered_map<const char*, const char*>;
// Each pair in order on the result so far: every occurrence of its first text, left to right
// without overlap, becomes its second (so a later pair also sees what an earlier one wrote).
std::string replaceAll(const char* text, const StringPairs& pairs);
std::string replaceAll(const char* text, const PlaceholderPairs& pairs);
std::string replaceAll(const char* text, const StringMap& pairs);
// The same, but a pair is applied only when the input text holds its key.
std::string replaceKeys(const char* text, const CStringMap& pairs);

// A whole number (within a millionth) as an integer, any other with six decimals ("%f").
std::string numberToText(float x);

// Where a sentence ends and where a reader pauses, for the main language: the punctuation of
// "fr", "en", "es", "it" and "de" with a newline (a space for pauses); only the newline (the
// space) for any other language.
std::vector<char> sentenceEndChars();
std::vector<char> pauseChars();

} // namespace ri18n
