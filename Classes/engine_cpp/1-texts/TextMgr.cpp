/*
 * Looks up texts by key for a player, fills their "$" parameters, keeps a language index per
 * player, and converts, pages and shortens UTF-8 text. Lookups without a player go to player 0,
 * and the string-returning ones meet in getPlayerStringInto, whose body here only asserts and
 * returns false. The text walkers share decodeUTF8Char and previousUTF8Char, which move a byte
 * position by whole characters, so cuts fall between characters. Paging and shortening measure
 * through the Font passed in. The shared state is s_instance, the latest constructed manager, and
 * m_languages.
 */
#include "engine_cpp/1-texts/TextMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-texts/Utf8Decoder.h"

#include <cstring>
#include <iterator>
#include <sstream>

namespace Vantu {

namespace {

// By language index; unsized, so that the check below sees a missing code.
const char* const kLanguageCodes[] = {
    "fr", "fr-CA", "en", "es", "de", "it", "pt-BR", "ru", "ar", "zh-CN", "zh-TW", "ko", "ja", "tr", "nl",
};
static_assert(std::size(kLanguageCodes) == TextMgr::LANGUAGE_COUNT, "one code per language");

// The decoder yields 16-bit units: code points above U+FFFF keep their low bits.
constexpr uint32_t kUnitMask = 0xFFFF;

// Bytes after the first in a UTF-8 character have the form 10xxxxxx, so the top two bits are
// enough to tell them from a start byte.
inline bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

std::string decimal(int32_t number)
{
    std::ostringstream stream;
    stream << number;
    return stream.str();
}

// Replaces the last occurrence of marker in text.
void replaceLast(std::string& text, const std::string& marker, const std::string& by)
{
    // The inserted text is not searched again, so a "$" inside it is left alone by this call.
    // Without the marker the text stays unchanged.
    const size_t at = text.rfind(marker);
    if (at != std::string::npos)
        text.replace(at, marker.size(), by);
}

// Bytes of the UTF-8 character at text[pos], at least 1, stopping at the terminator.
int32_t charBytes(const char* text, int32_t pos)
{
    int32_t next = pos;
    TextMgr::decodeUTF8Char(text, next);
    return next - pos;
}

} // namespace

TextMgr* TextMgr::s_instance = nullptr;

TextMgr::TextMgr()
{
    // A later instance takes over from an earlier one.
    s_instance = this;
}

TextMgr::~TextMgr()
{
    // The check keeps an older manager, destroyed after a newer one was made, from clearing the
    // newer one's pointer.
    if (s_instance == this)
        s_instance = nullptr;
}

void TextMgr::getString(std::string& out, const char* key)
{
    getPlayerString(out, 0, key);
}

void TextMgr::getPlayerString(std::string& out, int32_t player, const char* key)
{
    char buffer[1000];
    // A lookup that fails without writing then gives an empty string instead of whatever was on
    // the stack. Its result is not passed on, so callers of this variant cannot tell a missing key
    // from an empty text.
    buffer[0] = 0;
    getPlayerStringInto(player, key, buffer, sizeof(buffer));
    out = buffer;
}

bool TextMgr::getStringInto(const char* key, char* buffer, uint32_t size)
{
    return getPlayerStringInto(0, key, buffer, size);
}

bool TextMgr::getPlayerStringInto(int32_t, const char*, char*, uint32_t)
{
    VANTU_ASSERT(false);
    return false;
}

void TextMgr::getStringWithText(std::string& out, const char* key, const char* text)
{
    getPlayerStringWithText(out, 0, key, text);
}

void TextMgr::getPlayerStringWithText(std::string& out, int32_t player, const char* key, const char* text)
{
    getPlayerString(out, player, key);
    // The marker is "$1". A null text removes it.
    replaceLast(out, "$" + decimal(1), text ? text : "");
}

void TextMgr::getStringWithNumber(std::string& out, const char* key, int32_t number)
{
    getPlayerStringWithNumber(out, 0, key, number);
}

void TextMgr::getPlayerStringWithNumber(std::string& out, int32_t player, const char* key, int32_t number)
{
    getPlayerString(out, player, key);
    replaceLast(out, "$" + decimal(1), decimal(number));
}

void TextMgr::getPlayerStringWithCount(std::string& out, int32_t player, const char* key, int32_t number)
{
    getPlayerString(out, player, key);
    // The marker is the bare "$" here, so "$ coins" with 5 becomes "5 coins". In a text with "$1"
    // the digit would stay behind the number.
    replaceLast(out, "$", decimal(number));
}

void TextMgr::getStringWithCount(std::string& out, const char* key, int32_t number)
{
    getPlayerStringWithCount(out, 0, key, number);
}

const char* TextMgr::getMainLanguageCode()
{
    return getLanguageCode(0);
}

const char* TextMgr::getLanguageCode(int32_t)
{
    VANTU_ASSERT(false);
    return nullptr;
}

bool TextMgr::getKeys(int32_t, const std::vector<std::string>&, const std::vector<std::string>&,
                      std::vector<std::string>&)
{
    VANTU_ASSERT(false, "Not implemented on this platform");
    return false;
}

void TextMgr::setMainLanguage(int32_t index)
{
    setLanguage(0, index);
}

void TextMgr::setLanguage(int32_t player, int32_t index)
{
    // The index later selects an entry of the code table.
    const bool valid = player >= 0 && index >= 0 && index <= LANGUAGE_SYSTEM;
    VANTU_ASSERT(valid, "TextMgr::setLanguage: player %d, language %d", player, index);
    if (!valid)
        return;
    // The list grows to the highest player set so far. Players skipped on the way get index 0, the
    // first entry of the code table.
    if (static_cast<size_t>(player) >= m_languages.size())
        m_languages.resize(static_cast<size_t>(player) + 1, 0);
    m_languages[static_cast<size_t>(player)] = index;
}

int32_t TextMgr::getLanguageIndex(int32_t player) const
{
    // Players for whom the list has no entry use the system language, so reading never grows the
    // list.
    if (player < 0 || static_cast<size_t>(player) >= m_languages.size())
        return LANGUAGE_SYSTEM;
    return m_languages[static_cast<size_t>(player)];
}

int32_t TextMgr::languageIndexFromCode(const char* code)
{
    if (!code)
        return LANGUAGE_SYSTEM;
    for (int32_t i = 0; i < LANGUAGE_COUNT; ++i)
    {
        // The match is exact, in case and region: "pt-BR" gives 6, while "pt" or "pt-br" gives
        // LANGUAGE_SYSTEM.
        if (strcmp(code, kLanguageCodes[i]) == 0)
            return i;
    }
    return LANGUAGE_SYSTEM;
}

const char* TextMgr::getLanguageCodeOfIndex(int32_t index)
{
    return index >= 0 && index < LANGUAGE_COUNT ? kLanguageCodes[index] : nullptr;
}

void TextMgr::applyLanguageFromTable()
{
    std::string code;
    // The text table names its own language under this key. It is read for player 0, and a code
    // that is not in the table leaves the current setting alone.
    getString(code, "LANG_ID");
    const int32_t index = languageIndexFromCode(code.c_str());
    if (index != LANGUAGE_SYSTEM)
        setMainLanguage(index);
}

// Reads the character at pos and moves pos behind it. Since even the terminator advances pos, a
// loop must test text[pos] before each call or it runs past the end.
char16_t TextMgr::decodeUTF8Char(const char* text, int32_t& pos)
{
    const Utf8Sequence sequence = decodeUtf8Sequence(text + pos);
    // The terminator moves on by one like any single byte; callers stop on it before.
    pos += sequence.length ? static_cast<int32_t>(sequence.length) : 1;
    // U+1F600, for example, comes out as the single unit 0xF600, so one call gives one unit
    // whatever the character's byte length.
    return static_cast<char16_t>(sequence.codePoint & kUnitMask);
}

int32_t TextMgr::decodeUTF8(const char* input, char16_t* out, int32_t count)
{
    if (!input)
        input = "";
    int32_t pos = 0;
    // There is no room even for a terminator, so out is not touched.
    if (count <= 0)
    {
        VANTU_ASSERT(input[pos] == 0, "TextMgr::decodeUTF8 failed to decode a text, input = %s", input);
        return 0;
    }
    int32_t written = 0;
    while (input[pos] != 0)
    {
        // The last place is kept for the terminator. Text is still left at this point, so the
        // assert reports the cut, and what fitted is still terminated and returned.
        if (written == count - 1)
        {
            VANTU_ASSERT(input[pos] == 0, "TextMgr::decodeUTF8 failed to decode a text, input = %s", input);
            break;
        }
        out[written++] = decodeUTF8Char(input, pos);
    }
    out[written] = 0;
    return written;
}

int32_t TextMgr::decodeUTF8ToWide(const char* text, char16_t* out, int32_t count)
{
    if (!text)
        text = "";
    int32_t pos = 0;
    int32_t written = 0;
    // Without an output this only counts units. The terminator is not included, so a buffer for
    // the second call needs one place more.
    if (!out)
    {
        while (text[pos] != 0)
        {
            decodeUTF8Char(text, pos);
            ++written;
        }
        return written;
    }
    if (count <= 0)
        return 0;
    // Unlike decodeUTF8, this cuts a text that is too long without an assert.
    while (text[pos] != 0 && written < count - 1)
        out[written++] = decodeUTF8Char(text, pos);
    out[written] = 0;
    return written;
}

// Writes 1 to 4 bytes at pos and moves pos behind them, with neither a terminator nor a bounds
// check: the caller must have the room. U+20AC takes the three-byte branch and gives E2 82 AC.
// Values above 0x10FFFF write nothing.
void TextMgr::encodeUTF8Char(uint32_t codePoint, char* out, int32_t& pos)
{
    if (codePoint < 0x80)
    {
        out[pos++] = static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        out[pos++] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[pos++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint <= 0xFFFF)
    {
        out[pos++] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[pos++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[pos++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint <= 0x10FFFF)
    {
        out[pos++] = static_cast<char>(0xF0 | (codePoint >> 18));
        out[pos++] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out[pos++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[pos++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

int32_t TextMgr::encodeWideToUTF8(const char16_t* wide, char* out, int32_t size)
{
    if (size <= 0)
        return 0;
    int32_t pos = 0;
    if (wide)
    {
        // Units one by one: the engine's decoder gives a surrogate pair back unit for unit.
        for (; *wide; ++wide)
        {
            const uint32_t unit = *wide;
            const int32_t bytes = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
            // Tests the whole character against the room before the terminator, so a cut never
            // leaves part of a sequence.
            if (pos + bytes > size - 1)
                break;
            encodeUTF8Char(unit, out, pos);
        }
    }
    out[pos++] = 0;
    // The count includes the terminator, unlike the results of the decoding functions: "ab"
    // returns 3 and a null input 1.
    return pos;
}

void TextMgr::previousUTF8Char(const char* text, int32_t& pos)
{
    // Steps back at least once, then on over continuation bytes. In the bytes 61 C3 A9, position 3
    // goes over 2 to 1, the start of the two-byte character. Called with pos 0 it asserts and
    // stays at 0.
    do
    {
        --pos;
        if (pos < 0)
        {
            VANTU_ASSERT(false, "String malformed, initial char not found");
            pos = 0;
            return;
        }
    } while (isContinuation(static_cast<unsigned char>(text[pos])));
}

// start must not lie behind the terminator, as the scan checks only for a zero unit. Searching for
// 0 itself gives -1.
int32_t TextMgr::findChar16(const char16_t* text, char16_t unit, int32_t start)
{
    if (!text || start < 0)
        return -1;
    for (int32_t i = start; text[i]; ++i)
    {
        if (text[i] == unit)
            return i;
    }
    return -1;
}

void TextMgr::replaceParam(std::string& out, std::string& text, int32_t n, const char* replacement)
{
    // Changes text as well as out, so parameters can be filled one after another by passing the
    // same text again.
    replaceLast(text, "$" + decimal(n), replacement ? replacement : "");
    out = text;
}

void TextMgr::replaceParamNumber(std::string& out, std::string& text, int32_t n, int32_t number)
{
    replaceParam(out, text, n, decimal(number).c_str());
}

void TextMgr::toLowerAscii16(char16_t* text)
{
    if (!text)
        return;
    for (; *text; ++text)
    {
        if (*text >= u'A' && *text <= u'Z')
            *text = static_cast<char16_t>(*text - u'A' + u'a');
    }
}

int32_t TextMgr::wideToNarrow(char* buffer, const char16_t* wide, int32_t count)
{
    if (count <= 0)
        return 0;
    int32_t copied = 0;
    if (wide)
    {
        // Keeps the low byte of each unit, which is right for units up to 0xFF; U+0141 would come
        // out as 0x41, 'A'.
        while (wide[copied] && copied < count - 1)
        {
            buffer[copied] = static_cast<char>(wide[copied] & 0xFF);
            ++copied;
        }
    }
    buffer[copied] = 0;
    return copied;
}

// Works byte by byte, so a two-byte character becomes two escapes: C3 A9 gives "%C3%A9". A space
// gives "%20", and marks such as '-' and '_' are escaped too.
char* TextMgr::urlEncode(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (!text)
        text = "";
    std::string encoded;
    for (const char* p = text; *p; ++p)
    {
        // ASCII only: the locale must not decide what a letter is.
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep)
        {
            encoded += static_cast<char>(c);
        }
        else
        {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    // The caller owns the result and must release it with delete[].
    return duplicateString(encoded.c_str());
}

char* TextMgr::duplicateString(const char* text)
{
    if (!text)
        text = "";
    const size_t length = strlen(text);
    // Allocated with new[], so it needs delete[], in contrast to strdup in StringUtils, whose copy
    // goes to free. Null gives an empty string and not null.
    char* copy = new char[length + 1];
    memcpy(copy, text, length + 1);
    return copy;
}

void TextMgr::copyUTF8String(char* dst, const char* src, uint32_t size)
{
    if (size == 0)
        return;
    if (!src)
        src = "";
    // Whole characters only, so the copy stays valid UTF-8 for the decoder.
    int32_t pos = 0;
    while (src[pos] != 0)
    {
        const int32_t bytes = charBytes(src, pos);
        // With size 5, two ASCII letters and a three-byte character need 2 + 3 = 5 bytes, more
        // than the 4 before the terminator, so only the two letters are copied.
        if (static_cast<uint32_t>(pos + bytes) > size - 1)
            break;
        pos += bytes;
    }
    memcpy(dst, src, static_cast<size_t>(pos));
    dst[pos] = 0;
}

// Builds the pages one character at a time and measures the current line after each. A line that
// becomes too wide is cut back, and pos returns to the first character that was taken off, so that
// it is read again for the next line. There is always at least one page, even for null or empty
// text.
void TextMgr::paginateText(const char* text, float width, float height, std::vector<std::string>& pages, Font& font)
{
    pages.clear();
    pages.emplace_back();
    if (!(width != 0 && height != 0))
    {
        VANTU_ASSERT(width != 0 && height != 0);
        return;
    }
    if (!text)
        return;

    // The current line is the end of the last page from lineStart; it holds the text's bytes
    // from lineTextStart on, as nothing is inserted inside a line.
    size_t lineStart = 0;
    int32_t lineTextStart = 0;
    int32_t lines = 0;
    int32_t pos = 0;
    while (text[pos] != 0)
    {
        const int32_t charStart = pos;
        const char16_t unit = decodeUTF8Char(text, pos);
        // The section sign is a forced page break and does not appear in the output.
        if (unit == 0x00A7)
        {
            pages.emplace_back();
            lineStart = 0;
            lineTextStart = pos;
            lines = 0;
            continue;
        }
        // Fetched again for every character, because adding a page can move the strings in the
        // vector.
        std::string* page = &pages.back();
        if (unit == '\n')
        {
            *page += '\n';
            lineStart = page->size();
            lineTextStart = pos;
            ++lines;
            continue;
        }

        page->append(text + charStart, static_cast<size_t>(pos - charStart));
        if (font.getTextWidth(page->c_str() + lineStart) > width)
        {
            // rfind may hit a space of an earlier line, so the next line accepts it only from
            // lineStart on.
            const size_t space = page->rfind(' ');
            const bool lineHasSpace = space != std::string::npos && space >= lineStart;
            const bool onlyChar = page->size() - static_cast<size_t>(pos - charStart) == lineStart;
            if (lineHasSpace)
            {
                // The offset within the line is the same in page and text. For "ab cd" overflowing
                // at 'c', space is 2 and pos becomes 3: the page keeps "ab" and a line feed, and
                // 'c' is read again. The space itself is dropped.
                pos = lineTextStart + static_cast<int32_t>(space - lineStart) + 1;
                page->resize(space);
                *page += '\n';
                ++lines;
            }
            else if (!onlyChar)
            {
                // No space to break at: the line ends before the character just added, which
                // starts the next one.
                page->resize(page->size() - static_cast<size_t>(pos - charStart));
                *page += '\n';
                pos = charStart;
                ++lines;
            }
            // A character wider than the page keeps its line: read again, it would never fit.
            if (lineHasSpace || !onlyChar)
            {
                lineStart = page->size();
                lineTextStart = pos;
            }
        }

        // A negative height turns this off, so pages then end only at section signs. lineStart > 0
        // makes sure a finished line stays behind on the page.
        if (height >= 0 && font.getLineHeight() * static_cast<float>(lines) > height && lineStart > 0)
        {
            // The current line moves to a new page, and the line feed in front of it goes away
            // with the resize. lineTextStart stays valid, since the line still begins at the same
            // place in text.
            std::string moved = page->substr(lineStart);
            page->resize(lineStart - 1);
            pages.push_back(std::move(moved));
            lineStart = 0;
            lines = 0;
        }
    }
}

void TextMgr::abbreviateMiddle(const char* text, float width, std::vector<std::string>& lines, Font& font,
                               const char* ellipsis)
{
    if (!text)
        text = "";
    if (!ellipsis)
        ellipsis = "";
    // Only the first entry is written; further lines are left as they are.
    if (lines.empty())
        lines.emplace_back();
    std::string& line = lines[0];

    // Showing a text that fits on both sides of the ellipsis would repeat it.
    if (font.getTextWidth(text) <= width)
    {
        line = text;
        return;
    }

    // The start up to half of the room, then as much of the end as fits beside it.
    const float room = width - font.getTextWidth(ellipsis);
    std::string head;
    int32_t headEnd = 0;
    // The width is tested before a character is added, so the head can pass the half by one. With
    // characters 10 wide, width 100 and a "..." of 30, room is 70 and the head takes 4 characters,
    // the tail 2.
    while (text[headEnd] != 0 && font.getTextWidth(head.c_str()) < room / 2)
    {
        const int32_t start = headEnd;
        decodeUTF8Char(text, headEnd);
        head.append(text + start, static_cast<size_t>(headEnd - start));
    }
    std::string tail;
    int32_t tailStart = static_cast<int32_t>(strlen(text));
    while (tailStart > headEnd)
    {
        int32_t previous = tailStart;
        previousUTF8Char(text, previous);
        // In malformed text a step back can cross the end of the head; stopping here keeps bytes
        // from showing twice.
        if (previous < headEnd)
            break;
        std::string candidate(text + previous, static_cast<size_t>(tailStart - previous));
        candidate += tail;
        // Head and tail are measured together, and the last candidate that fitted stays in tail.
        // If the ellipsis alone is wider than width, both parts stay empty.
        if (!(font.getTextWidth((head + candidate).c_str()) < room))
            break;
        tail = std::move(candidate);
        tailStart = previous;
    }
    line = head + ellipsis + tail;
}

bool replaceString(std::string& text, const std::string& what, const std::string& by)
{
    // Replaces the first occurrence, where replaceLast takes the last one. An empty what is found
    // at 0, so by is put in front.
    const size_t at = text.find(what);
    if (at == std::string::npos)
        return false;
    text.replace(at, what.size(), by);
    return true;
}

// True on a match, the reverse of the const char* overload in StringUtils, which returns 0. Two
// plain C strings select that other overload, so at least one argument must be a std::string to
// get this one.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test comes first because the subtraction would wrap for a longer suffix. An empty
    // suffix matches any text.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace Vantu
