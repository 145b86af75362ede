#pragma once
// Bounded formatting, the debug prints, ASCII case handling, searching, tokenising and appends
// to text buffers.

#include "engine_cpp/1-containers/Vector.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vantu {

// Formats with vsnprintf and always terminates the buffer. Returns the full length the text
// needs (so a result >= size means it was cut), or size - 1 when the formatter failed (the
// buffer is then empty). A size of 0 writes nothing and returns 0.
int safeVsnprintf(char* buf, size_t size, const char* fmt, va_list args);
int safeSnprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

int formatString1024V(char* buf, const char* fmt, va_list args);
int formatString1024(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int formatString64(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Formats into out, which ends up exactly as long as the text. Returns the length; on a format
// error out is cleared and the negative result returned. Any argument may be out itself.
int formatStdStringV(std::string& out, const char* fmt, va_list args);
int formatStdString(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// strncpy that always terminates; a size of 0 writes nothing.
void copyString(char* dst, const char* src, size_t size);

// Formats the whole text and hands it to the debug output.
void debugPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debugPrintV(const char* fmt, va_list args);
// The same behind "[hh:mm:ss.t] " (time since program start) and ending in a line feed.
void debugPrintTimed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Case-insensitive comparisons folding ASCII letters only (no locale): negative, 0 or positive.
int stricmp(const char* a, const char* b);
int strnicmp(const char* a, const char* b, size_t n);

// strncmp sense: 0 when text starts with prefix.
int startsWith(const char* text, const char* prefix);
int startsWithNoCase(const char* text, const char* prefix);
// True when text ends with suffix, ignoring case.
bool endsWithNoCase(const char* text, const char* suffix);

// First place of the needle in text ignoring ASCII case; needleEnd null means a terminated
// needle. Null when absent; an empty needle is never found.
const char* stristr(const char* text, const char* needle, const char* needleEnd = nullptr);
// First character of text that occurs in set; null when none.
const char* findFirstOf(const char* text, const char* set);
bool hasUpperCase(const char* text);
// In place; only ASCII letters change.
void toLowerAscii(char* text);
void toUpperAscii(char* text);
// Copies src into dst lowering 'A'..'Z'; returns 0.
int toLowerCopy(char* dst, const char* src);
// A malloc copy of the text (free it with free); null for null.
char* strdup(const char* text);
// Turns trailing spaces and tabs into terminators.
void trimRightBlanks(char* text);

// The characters [begin, end) of a token.
struct TokenRange
{
    const char* begin;
    const char* end;
};

// Splits at every separator (textEnd null: up to the terminator). Empty tokens between and
// before separators are kept; a trailing separator adds nothing.
void tokenize(const char* text, const char* textEnd, char separator, Vector<TokenRange>& tokens);

// Text buffers: a char vector whose last element is the terminator. A buffer of size 0 is taken
// as the empty text.
void appendToVector(Vector<char>& buffer, const char* s, const char* sEnd = nullptr);
void appendStringToVector(Vector<char>& buffer, const std::string& s);
void appendCharToVector(Vector<char>& buffer, char c);
// Returns the formatted length; nothing changes when it is 0 or negative.
int appendFormatToVectorV(Vector<char>& buffer, const char* fmt, va_list args);
int appendFormatToVector(Vector<char>& buffer, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

} // namespace Vantu
