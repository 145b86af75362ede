/*
 * Formats text into fixed buffers, strings and growing char vectors, and compares, searches and
 * splits C strings by ASCII rules. The fixed-size formatters all end in safeVsnprintf, while the
 * string, vector and plain debug-print paths first build the whole result in a FormatBuffer and
 * then copy it or pass it on. The vector appends share growTextBuffer, which keeps one terminator
 * as the last element, so a buffer can be read as a C string after an append. The functions keep
 * no state of their own; debugPrintTimed reads the shared appStopwatch.
 */
#include "engine_cpp/1-texts/StringUtils.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/FormatBuffer.h"
#include "engine_cpp/1-time/Stopwatch.h"
#include "engine_win32/2-application/WinOS.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace Vantu {

namespace {

// Works on the unsigned value, so bytes of 0x80 and above pass through unchanged and UTF-8
// sequences survive the folding.
inline unsigned char lowerAscii(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

inline unsigned char upperAscii(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

bool pointsInto(const char* p, const Vector<char>& buffer)
{
    // std::less orders pointers of unrelated arrays too, where the plain operator promises
    // nothing. The end is excluded, so no pointer is inside an empty buffer.
    return !std::less<const char*>()(p, buffer.begin()) && std::less<const char*>()(p, buffer.end());
}

// Makes room for n more characters behind the text and returns the index where they go (over
// the old terminator). A buffer of size 0 has no terminator yet: it is taken as the empty text.
uint64_t growTextBuffer(Vector<char>& buffer, uint64_t n)
{
    const uint64_t a = buffer.size() == 0 ? 1 : buffer.size();
    const uint64_t c = a + n;
    // Capacity at least doubles on growth, so appending single characters does not reallocate
    // every time. With capacity 16 and size 10, n = 3 needs 13 and fits, while n = 10 needs 20 and
    // reserves 32.
    if (c >= buffer.capacity())
        buffer.reserve(c > 2 * buffer.capacity() ? c : 2 * buffer.capacity());
    buffer.resize(c);
    return a - 1;
}

} // namespace

int safeVsnprintf(char* buf, size_t size, const char* fmt, va_list args)
{
    if (size == 0)
        return 0;
    // This uses up args: a caller that wants to format the same arguments again needs its own
    // va_copy made beforehand.
    const int ret = vsnprintf(buf, size, fmt, args);
    buf[size - 1] = 0;
    if (ret < 0)
    {
        // The result reads as a full buffer; at least leave no half-formatted text in it.
        buf[0] = 0;
        return static_cast<int>(size - 1);
    }
    return ret;
}

int safeSnprintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int ret = safeVsnprintf(buf, size, fmt, args);
    va_end(args);
    return ret;
}

int formatString1024V(char* buf, const char* fmt, va_list args)
{
    // The size is fixed here and not checked against the caller's array, so buf must hold at least
    // 1024 bytes. A result above 1023 means the text was cut.
    return safeVsnprintf(buf, 1024, fmt, args);
}

int formatString1024(char* buf, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int ret = safeVsnprintf(buf, 1024, fmt, args);
    va_end(args);
    return ret;
}

int formatString64(char* buf, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The same contract with 64 bytes: at most 63 characters are kept, yet the full length is
    // returned.
    const int ret = safeVsnprintf(buf, 64, fmt, args);
    va_end(args);
    return ret;
}

int formatStdStringV(std::string& out, const char* fmt, va_list args)
{
    // Formatted whole before out changes, so an argument may be out's own text.
    const FormatBuffer text(fmt, args);
    const int w = text.length();
    VANTU_ASSERT(w >= 0);
    // The negative length must be caught before the cast to size_t below, which would turn it into
    // a huge count.
    if (w < 0)
    {
        out.clear();
        return w;
    }
    out.assign(text.text(), static_cast<size_t>(w));
    VANTU_ASSERT(w == (int)out.size());
    return w;
}

int formatStdString(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int ret = formatStdStringV(out, fmt, args);
    va_end(args);
    return ret;
}

void copyString(char* dst, const char* src, size_t size)
{
    if (size == 0)
        return;
    // strncpy leaves out the terminator when src has size or more characters, hence the line after
    // it. For a shorter src it fills the rest of dst with zeros, so dst must really be size bytes
    // long.
    strncpy(dst, src, size);
    dst[size - 1] = 0;
}

void debugPrintV(const char* fmt, va_list args)
{
    // Formatted whole: a listing or a compile log longer than a line keeps its end.
    const FormatBuffer text(fmt, args);
    if (text.text())
        outputDebugText(text.text());
}

void debugPrint(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    debugPrintV(fmt, args);
    va_end(args);
}

void debugPrintTimed(const char* fmt, ...)
{
    const int64_t ms = static_cast<int64_t>(std::floor(appStopwatch.elapsedMilliseconds()));
    const int64_t s = ms / 1000;
    // Tenths within the current second. For 3723456 ms this is 37234 - 37230 = 4, and the lines
    // below give 1 hour, 62 - 60 = 2 minutes and 3 seconds: "[01:02:03.4] ".
    const int tenths = static_cast<int>(ms / 100 - (ms / 1000) * 10);
    const int hours = static_cast<int>(s / 3600);
    const int minutes = static_cast<int>(s / 60 - static_cast<int64_t>(hours) * 60);
    const int seconds = static_cast<int>(s % 60);

    char buffer[1024];
    const int d = safeSnprintf(buffer, sizeof(buffer), "[%02d:%02d:%02d.%01d] ", hours, minutes, seconds, tenths);
    va_list args;
    va_start(args, fmt);
    // Continues on the terminator of the prefix with the room that is left. A prefix of 13
    // characters leaves 1011 bytes for the message and its terminator.
    safeVsnprintf(buffer + d, sizeof(buffer) - d, fmt, args);
    va_end(args);
    // The end of what was written: the prefix plus the message, or 1023 when it was cut. (On a
    // format error the message is empty, and the line feed follows the prefix instead of landing
    // behind unwritten bytes.)
    const size_t n = strlen(buffer);
    // The line feed and the terminator need two places, so the last start is 1022. In a full
    // buffer the line feed replaces the last character of the message.
    const size_t at = n < 1022 ? n : 1022;
    buffer[at] = '\n';
    buffer[at + 1] = 0;
    outputDebugText(buffer);
}

int stricmp(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const int ca = lowerAscii(*a);
        const int cb = lowerAscii(*b);
        // Equal characters end the loop only at the terminator, so a string that is a prefix of
        // the other compares as smaller.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

int strnicmp(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const int ca = lowerAscii(a[i]);
        const int cb = lowerAscii(b[i]);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

int startsWith(const char* text, const char* prefix)
{
    // strncmp stops at the end of text, so a text shorter than the prefix gives a nonzero result.
    // Used directly as a condition, the call is true on a mismatch.
    return strncmp(text, prefix, strlen(prefix));
}

int startsWithNoCase(const char* text, const char* prefix)
{
    return strnicmp(text, prefix, strlen(prefix));
}

bool endsWithNoCase(const char* text, const char* suffix)
{
    const size_t t = strlen(text);
    const size_t s = strlen(suffix);
    // The length test has to come first, because t - s would wrap around for a suffix longer than
    // the text.
    return t >= s && strnicmp(text + (t - s), suffix, s) == 0;
}

const char* stristr(const char* text, const char* needle, const char* needleEnd)
{
    if (!text || !needle)
        return nullptr;
    // An end at or before the start counts as an empty needle.
    const size_t n = needleEnd ? (needleEnd > needle ? static_cast<size_t>(needleEnd - needle) : 0) : strlen(needle);
    if (n == 0)
        return nullptr;
    for (const char* p = text; *p; ++p)
    {
        size_t i = 0;
        while (i < n && p[i] && upperAscii(p[i]) == upperAscii(needle[i]))
            ++i;
        if (i == n)
            return p;
        if (!p[i])
            return nullptr; // the rest of the text is shorter than the needle
    }
    return nullptr;
}

const char* findFirstOf(const char* text, const char* set)
{
    for (const char* p = text; *p; ++p)
    {
        // strchr also finds the terminator of set, but the loop condition keeps a zero from
        // getting here.
        if (strchr(set, *p))
            return p;
    }
    return nullptr;
}

bool hasUpperCase(const char* text)
{
    for (const char* p = text; *p; ++p)
    {
        if (*p >= 'A' && *p <= 'Z')
            return true;
    }
    return false;
}

void toLowerAscii(char* text)
{
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(lowerAscii(*p));
}

void toUpperAscii(char* text)
{
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(upperAscii(*p));
}

// dst needs strlen(src) + 1 bytes. It may be src itself, since each character is read before its
// place is written.
int toLowerCopy(char* dst, const char* src)
{
    while (*src)
        *dst++ = static_cast<char>(lowerAscii(*src++));
    *dst = 0;
    return 0;
}

char* strdup(const char* text)
{
    if (!text)
        return nullptr;
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (!copy) [[unlikely]]
        fatalError("copy != nullptr", __FILE__, __LINE__, "out of memory (%zu bytes)", size);
    memcpy(copy, text, size);
    return copy;
}

void trimRightBlanks(char* text)
{
    size_t n = strlen(text);
    // Stops at the first other character from the end, a line feed included: "ab \t" becomes "ab",
    // but "ab \n" stays as it is.
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        text[--n] = 0;
}

// The tokens point into text and copy nothing, so text must outlive them. "a,,b," split at ','
// gives "a", an empty token and "b".
void tokenize(const char* text, const char* textEnd, char separator, Vector<TokenRange>& tokens)
{
    tokens.resize(0);
    if (!text)
        return;
    const char* p = text;
    const char* s = text;
    for (; textEnd ? s < textEnd : *s != 0; ++s)
    {
        if (*s == separator)
        {
            tokens.push_back(TokenRange{p, s});
            p = s + 1;
        }
    }
    if (s != p)
        tokens.push_back(TokenRange{p, s});
}

void appendToVector(Vector<char>& buffer, const char* s, const char* sEnd)
{
    if (!s)
        return;
    const uint64_t n = sEnd ? (sEnd > s ? static_cast<uint64_t>(sEnd - s) : 0) : strlen(s);
    if (n == 0)
        return;
    // Characters of the buffer itself survive the growth by their index.
    const bool inside = pointsInto(s, buffer);
    const uint64_t offset = inside ? static_cast<uint64_t>(s - buffer.data()) : 0;
    const uint64_t at = growTextBuffer(buffer, n);
    // The growth may have moved the storage, which leaves the old s dangling.
    if (inside)
        s = buffer.data() + offset;
    // The source may include the buffer's own terminator, where the destination starts, so the
    // ranges can overlap and memcpy would not do.
    memmove(buffer.data() + at, s, n);
    buffer.data()[at + n] = 0;
}

void appendStringToVector(Vector<char>& buffer, const std::string& s)
{
    // Passing the end keeps zero bytes inside s, which a search for the terminator would stop at.
    appendToVector(buffer, s.data(), s.data() + s.size());
}

void appendCharToVector(Vector<char>& buffer, char c)
{
    const uint64_t at = growTextBuffer(buffer, 1);
    buffer.data()[at] = c;
    buffer.data()[at + 1] = 0;
}

int appendFormatToVectorV(Vector<char>& buffer, const char* fmt, va_list args)
{
    // The text is finished before the buffer grows, so arguments may point into the buffer.
    const FormatBuffer text(fmt, args);
    const int n = text.length();
    if (n <= 0)
        return n;
    const uint64_t at = growTextBuffer(buffer, static_cast<uint64_t>(n));
    // The extra byte is the terminator of the formatted text, which becomes the buffer's new last
    // element.
    memcpy(buffer.data() + at, text.text(), static_cast<size_t>(n) + 1);
    return n;
}

int appendFormatToVector(Vector<char>& buffer, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int ret = appendFormatToVectorV(buffer, fmt, args);
    va_end(args);
    return ret;
}

} // namespace Vantu
