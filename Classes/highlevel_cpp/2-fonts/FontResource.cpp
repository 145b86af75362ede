/*
 * Parses a text font description line by line into glyphs, kerning pairs and texture pages, and
 * refuses the whole font when a check fails. load passes the file's bytes to loadFromMemory, where
 * a FontResourceLoader writes straight into the font before the glyphs are checked against their
 * pages. A failure at either stage goes through refuse, which empties the font and keeps the
 * reason. Line order matters: a common line makes the slots that page lines fill, the info line
 * must precede it for its outline to count, and a kerning line needs its char line first.
 */
#include "highlevel_cpp/2-fonts/FontResource.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-files/FileResMgr.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace Vantu {

namespace {

constexpr char kBinaryMagic[] = "BMF";
// Given apart because the array also holds a terminator, which the file does not.
constexpr size_t kBinaryMagicSize = 3;
constexpr size_t kLineReserve = 256;

// chnl values of the format and the channel masks they stand for; any other value gives 0.
struct ChannelMask
{
    int32_t chnl;
    int32_t mask;
};
constexpr ChannelMask kChannelMasks[] = {
    {4, 0x00000001}, // red
    {2, 0x00000100}, // green
    {1, 0x00010000}, // blue
    {8, 0x01000000}, // alpha
};

int32_t channelMask(int32_t chnl)
{
    for (const ChannelMask& c : kChannelMasks)
    {
        if (c.chnl == chnl)
            return c.mask;
    }
    return 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Stops at the end of the line at the latest, so a caller must test at before it reads a character
// there.
void skipBlanks(std::string_view line, size_t& at)
{
    while (at < line.size() && isBlank(line[at]))
        ++at;
}

// A quoted token runs to just after its closing quote (or the end of the line) and keeps both
// quotes; any other runs up to a blank or "=". A view into the line: nothing is copied.
std::string_view readToken(std::string_view line, size_t& at)
{
    const size_t begin = at;
    if (at < line.size() && line[at] == '"')
    {
        // Blanks and "=" inside quotes belong to the token: "my font.png" is read whole, quotes
        // included. The search starts one further on so as not to find the opening quote again.
        const size_t close = line.find('"', at + 1);
        at = close == std::string_view::npos ? line.size() : close + 1;
    }
    else
    {
        // Standing on "=" this gives an empty token and does not move.
        while (at < line.size() && !isBlank(line[at]) && line[at] != '=')
            ++at;
    }
    return line.substr(begin, at - begin);
}

// The leading decimal number of a value, with an optional sign, clamped to 32 bits; 0 when the
// value does not begin with one.
int32_t readNumber(std::string_view value)
{
    size_t at = 0;
    bool negative = false;
    if (at < value.size() && (value[at] == '-' || value[at] == '+'))
        negative = value[at++] == '-';
    // One more than the largest 32-bit value, so that -2147483648 can still be read exactly.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t number = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
    {
        number = number * 10 + (value[at] - '0');
        // Clamping after each digit keeps the 64-bit number from overflowing, however many digits
        // follow.
        if (number > kLimit)
            number = kLimit;
    }
    if (negative)
        number = -number;
    // Only the positive side needs this last step: 2147483648 becomes 2147483647, while its
    // negative fits as it is.
    if (number > std::numeric_limits<int32_t>::max())
        number = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(number);
}

bool fitsInt16(int32_t value)
{
    return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
}

using KeyValues = std::vector<std::pair<std::string_view, std::string_view>>;

// The value of key among the pairs of one line; 0 when absent. The last pair of a key wins.
int32_t numberOf(const KeyValues& pairs, std::string_view key)
{
    int32_t number = 0;
    for (const auto& p : pairs)
    {
        if (p.first == key)
            number = readNumber(p.second);
    }
    return number;
}

// The numbers a char line gives, in the order their range is checked, then id and chnl.
enum CharField : uint8_t
{
    kFieldX,
    kFieldY,
    kFieldWidth,
    kFieldHeight,
    kFieldXOffset,
    kFieldYOffset,
    kFieldXAdvance,
    kFieldPage,
    kFieldId,
    kFieldChnl,
    kCharFieldCount,
    kNotACharField = kCharFieldCount,
};
// The fields up to kFieldPage are checked and stored as 16-bit numbers; id and chnl come after
// them in the enum and keep 32 bits. A new field's place in the enum decides which group it joins.
constexpr size_t kSixteenBitFields = kFieldPage + 1;
// Must stay in the order of CharField, whose values index it; the assertion below checks the count
// alone.
constexpr const char* kCharFieldNames[] = {"x",       "y",        "width", "height", "xoffset",
                                           "yoffset", "xadvance", "page",  "id",     "chnl"};
static_assert(std::size(kCharFieldNames) == kCharFieldCount, "one name per char field");

// Every char line names its fields: one look at the key's length and letters, not a compare
// with each name in turn.
CharField charFieldOf(std::string_view key)
{
    CharField candidate = kNotACharField;
    switch (key.size())
    {
    // The switch only proposes a field: any one-letter key other than "x" is tried as y, and the
    // full compare at the end turns the wrong ones away.
    case 1: candidate = key[0] == 'x' ? kFieldX : kFieldY; break;
    case 2: candidate = kFieldId; break;
    case 4: candidate = key[0] == 'p' ? kFieldPage : kFieldChnl; break;
    case 5: candidate = kFieldWidth; break;
    case 6: candidate = kFieldHeight; break;
    case 7: candidate = key[0] == 'x' ? kFieldXOffset : kFieldYOffset; break;
    case 8: candidate = kFieldXAdvance; break;
    default: return kNotACharField;
    }
    // The default case has returned already, so candidate is a valid index here.
    return key == kCharFieldNames[candidate] ? candidate : kNotACharField;
}

// A page name names a file inside the font's folder or below it: no absolute path, no drive,
// no ".." component.
bool isContainedName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    size_t begin = 0;
    // Walks the parts between slashes of either kind. After the last part begin is one past the
    // size, which ends the loop; "<=" also admits the empty part behind a trailing slash.
    while (begin <= name.size())
    {
        size_t end = name.find_first_of("/\\", begin);
        if (end == std::string::npos)
            end = name.size();
        // Only a whole part counts: "a/../b" is turned down, "a..b" passes.
        if (name.compare(begin, end - begin, "..") == 0)
            return false;
        begin = end + 1;
    }
    return true;
}

Texture* acquireTexture(const char* path)
{
    return Texture::acquireLoaded(path);
}

void releaseTexture(Texture* page)
{
    Texture::releaseAndUnuse(page);
}

std::string formatReason(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatReason(const char* format, ...)
{
    // vsnprintf cuts a longer reason and still terminates it, so a long file name only shortens
    // the message.
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

} // namespace

// ---- FontResource ----

FontResource::FontResource(const char* path) : m_pageSource(texturePageSource())
{
    setPath(path);
}

FontResource::~FontResource()
{
    // The destructor gives no page back itself; unload must have run before it.
    VANTU_ASSERT(m_pages.empty());
}

const FontPageSource& FontResource::texturePageSource()
{
    static const FontPageSource s_source = {acquireTexture, releaseTexture};
    return s_source;
}

// Emptying the slot makes a second call harmless, so the slots can be released one by one and
// again by unload.
void FontResource::releasePage(size_t slot)
{
    if (m_pages[slot] && m_pageSource.release)
        m_pageSource.release(m_pages[slot]);
    m_pages[slot] = nullptr;
}

// Drops the glyphs and pages only; the metrics, the default glyph and the error text stay until
// resetContent.
void FontResource::unload()
{
    m_glyphs.clear();
    for (size_t slot = 0; slot < m_pages.size(); ++slot)
        releasePage(slot);
    m_pages.clear();
}

void FontResource::resetContent()
{
    unload();
    m_size = 0;
    m_base = 0;
    m_lineHeight = 0;
    m_packedOutline = false;
    m_defaultGlyph = Glyph();
    m_loadError.clear();
    setStatus(0);
}

void FontResource::refuse(const std::string& reason)
{
    // resetContent clears the error and sets the status to 0, so both are set after it. For the
    // same reason the argument must not refer to m_loadError itself.
    resetContent();
    m_loadError = reason;
    setStatus(RELEASED);
}

void FontResource::load()
{
    resetContent();
    const std::string path = getPath();
    File* file = FileResMgr::openFile(path.c_str());
    uint32_t size = 0;
    const uint8_t* content = file ? file->getContent(&size) : nullptr;
    if (!content)
    {
        FileMgr* files = FileMgr::getSingleton();
        const std::string why = files ? files->loadRefusal(files->getFullPath(path)) : std::string();
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Failed to open font file '%s'%s", path.c_str(),
                         why.empty() ? "" : (": " + why).c_str());
        refuse(why.empty() ? "the file could not be read" : why);
    }
    else if (size >= kBinaryMagicSize && memcmp(content, kBinaryMagic, kBinaryMagicSize) == 0)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Failed to open _binary_ font file '%s'", path.c_str());
        refuse("binary font files are not supported");
    }
    else if (!loadFromMemory(content, size))
    {
        // loadFromMemory has already refused the font, so this branch only reports its reason.
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Refused font file '%s': %s", path.c_str(),
                         m_loadError.c_str());
    }
    // Closed last, because the content parsed above was obtained from this file.
    FileResMgr::closeFile(file);
}

bool FontResource::loadFromMemory(const uint8_t* bytes, uint32_t size)
{
    // Needed here too, since bytes can be loaded without going through load.
    resetContent();
    // The loader counts its bytes and position in signed 32 bits.
    if (size > uint32_t(std::numeric_limits<int32_t>::max()))
    {
        refuse("the file is too large");
        return false;
    }
    FontResourceLoader loader(bytes, static_cast<int32_t>(size), this, getPath());
    // The glyphs are checked after the last line, not as they are read, because a page line may
    // follow the char lines that use it. An empty text means success.
    std::string error = loader.parse() ? checkGlyphs() : loader.getError();
    if (!error.empty())
    {
        refuse(error);
        return false;
    }
    // A file cut short still loads what it holds, but the letters it lost would draw nothing
    // without a word.
    if (loader.getDeclaredChars() >= 0 && loader.getDeclaredChars() != loader.getCharsHeld())
        VANTU_REPORT(kAssertCategoryEngineData, "chars count", "font '%s' declares %d chars and holds %d", getPath(),
                     loader.getDeclaredChars(), loader.getCharsHeld());
    return true;
}

bool FontResource::checkGlyph(int32_t id, const Glyph& glyph, std::string& error) const
{
    if (glyph.width < 0 || glyph.height < 0)
    {
        error = formatReason("char %d has a negative size %dx%d", id, glyph.width, glyph.height);
        return false;
    }
    // A glyph without pixels (a space) needs no page.
    if (glyph.width == 0 || glyph.height == 0)
        return true;
    // A common line only makes empty slots, so a page number within the range is still refused
    // when no page line filled its slot.
    if (glyph.page < 0 || size_t(glyph.page) >= m_pages.size() || !m_pages[size_t(glyph.page)])
    {
        error = formatReason("char %d is on page %d, which the file does not give", id, glyph.page);
        return false;
    }
    const Texture* page = m_pages[size_t(glyph.page)];
    // Tested before the bounds, which only mean something for an image that loaded.
    if (page->getStatus() == RELEASED)
    {
        error = formatReason("the image of page %d ('%s') could not be loaded", glyph.page,
                             page->getFilePath().c_str());
        return false;
    }
    // Reaching the edge is allowed: on a page 256 wide, x 250 with width 6 passes and x 251 does
    // not. The sums are made in int, so two 16-bit values cannot overflow (32767 + 32767 = 65534).
    if (glyph.x < 0 || glyph.y < 0 || glyph.x + glyph.width > page->getWidth() ||
        glyph.y + glyph.height > page->getHeight())
    {
        error = formatReason("char %d (%d,%d %dx%d) lies outside page %d (%dx%d)", id, glyph.x, glyph.y, glyph.width,
                             glyph.height, glyph.page, page->getWidth(), page->getHeight());
        return false;
    }
    return true;
}

std::string FontResource::checkGlyphs() const
{
    std::string error;
    if (m_defaultGlyph.chnl != kNoChannel && !checkGlyph(kDefaultGlyphId, m_defaultGlyph, error))
        return error;
    for (const auto& entry : m_glyphs)
    {
        if (!checkGlyph(entry.first, entry.second, error))
            return error;
    }
    return error;
}

// Falls back in steps and does not return null: the glyph itself, then the question mark, then the
// default glyph. Code points below kFirstPrintable skip the question mark. The pointer leads into
// the font, so it does not survive an unload.
const FontResource::Glyph* FontResource::getGlyph(int32_t codePoint) const
{
    if (const Glyph* glyph = findGlyph(codePoint))
        return glyph;
    if (codePoint >= kFirstPrintable)
    {
        if (const Glyph* question = findGlyph(kQuestionMark))
            return question;
    }
    return &m_defaultGlyph;
}

Vector2 FontResource::getAdvance(const Glyph& glyph, int32_t next) const
{
    float x = glyph.xadvance;
    // The first pair for next wins, so a repeated kerning line has no effect. An xadvance of 10
    // with an amount of -2 gives 8.
    for (const auto& pair : glyph.kerning)
    {
        if (pair.first == next)
        {
            x += static_cast<float>(pair.second);
            break;
        }
    }
    return Vector2(x, 0.0f);
}

// ---- FontResourceLoader ----

FontResourceLoader::FontResourceLoader(const uint8_t* bytes, int32_t count, FontResource* font, const char* path)
    : m_bytes(bytes), m_count(bytes ? count : 0), m_font(font), m_path(path ? path : "")
{
}

// Returns false so that a reader can record its reason and stop the parse in one return statement.
bool FontResourceLoader::fail(std::string reason)
{
    m_error = std::move(reason);
    return false;
}

bool FontResourceLoader::parse()
{
    // One buffer serves every line. The views in m_pairs point into it, so they are valid only
    // until the next line is assigned; whatever outlives the line must be copied.
    std::string line;
    line.reserve(kLineReserve);
    while (m_position < m_count)
    {
        const uint8_t* begin = m_bytes + m_position;
        const void* lf = memchr(begin, '\n', size_t(m_count - m_position));
        // A last line without a line feed runs to the end of the bytes. A carriage return stays in
        // the line and is skipped as a blank.
        const int32_t length = lf ? int32_t(static_cast<const uint8_t*>(lf) - begin) : m_count - m_position;
        line.assign(reinterpret_cast<const char*>(begin), size_t(length));
        // Stepping over the line feed also moves the position on at an empty line, without which
        // the loop would not end.
        m_position += length + (lf ? 1 : 0);
        if (!parseLine(line))
            return false;
    }
    return true;
}

void FontResourceLoader::readPairs(std::string_view line, size_t at, Pairs& pairs)
{
    pairs.clear();
    for (;;)
    {
        skipBlanks(line, at);
        if (at >= line.size())
            return;
        const std::string_view key = readToken(line, at);
        skipBlanks(line, at);
        // A key without "=" ends the line; what was read before it still counts.
        if (at >= line.size() || line[at] != '=')
            return;
        // Each further turn has consumed an "=", so the loop ends even when key and value are both
        // empty. "a=b=c" gives a with b, then an empty key with c.
        ++at;
        skipBlanks(line, at);
        pairs.emplace_back(key, readToken(line, at));
    }
}

bool FontResourceLoader::parseLine(std::string_view line)
{
    size_t at = 0;
    skipBlanks(line, at);
    const std::string_view kind = readToken(line, at);
    using Reader = bool (FontResourceLoader::*)(const Pairs&);
    struct Kind
    {
        std::string_view name;
        Reader reader;
    };
    // Char lines first: a font is mostly made of them.
    static constexpr Kind kKinds[] = {
        {"char", &FontResourceLoader::readChar}, {"kerning", &FontResourceLoader::readKerning},
        {"info", &FontResourceLoader::readInfo}, {"common", &FontResourceLoader::readCommon},
        {"page", &FontResourceLoader::readPage}, {"chars", &FontResourceLoader::readCharCount},
    };
    for (const Kind& k : kKinds)
    {
        // The whole word is compared, so "chars" is not taken for "char".
        if (kind == k.name)
        {
            readPairs(line, at, m_pairs);
            return (this->*k.reader)(m_pairs);
        }
    }
    return true; // empty lines and anything else
}

bool FontResourceLoader::readCharCount(const Pairs& values)
{
    m_declaredChars = numberOf(values, "count");
    return true;
}

int32_t FontResourceLoader::getCharsHeld() const
{
    // An id given twice counts once, since the map keeps one glyph per id. The default glyph lives
    // outside the map and is added here.
    return int32_t(m_font->m_glyphs.size()) + (m_defaultGlyphRead ? 1 : 0);
}

bool FontResourceLoader::readInfo(const Pairs& values)
{
    // Held in the loader because readCommon needs it later to decide on the packed outline.
    m_outline = static_cast<int16_t>(static_cast<uint16_t>(numberOf(values, "outline")));
    // The sign of the size is dropped: -32 gives 32. The absolute value is taken in 64 bits
    // because -2147483648 has no positive 32-bit counterpart.
    m_font->m_size = static_cast<float>(std::llabs(static_cast<long long>(numberOf(values, "size"))));
    return true;
}

bool FontResourceLoader::readCommon(const Pairs& values)
{
    const int32_t pages = numberOf(values, "pages");
    // Checked before anything is changed, since the number sets how many slots are allocated.
    if (pages < 0 || pages > FontResource::kMaxPages)
        return fail(formatReason("common pages=%d is outside 0 to %d", pages, FontResource::kMaxPages));
    m_font->m_lineHeight = static_cast<float>(numberOf(values, "lineHeight"));
    m_font->m_base = static_cast<float>(numberOf(values, "base"));
    // The textures of an earlier common line go back before their slots go.
    for (size_t slot = 0; slot < m_font->m_pages.size(); ++slot)
        m_font->releasePage(slot);
    m_font->m_pages.assign(size_t(pages), nullptr);
    // Both are needed: packed=1 with an outline of 0, or with no info line so far to set one, does
    // not count as a packed outline.
    m_font->m_packedOutline = numberOf(values, "packed") != 0 && m_outline != 0;
    return true;
}

bool FontResourceLoader::readChar(const Pairs& values)
{
    // One walk over the pairs; a later pair of a key wins, as it does for every line kind.
    int32_t numbers[kCharFieldCount] = {};
    for (const auto& p : values)
    {
        const CharField field = charFieldOf(p.first);
        if (field != kNotACharField)
            numbers[field] = readNumber(p.second);
    }
    const int32_t id = numbers[kFieldId];
    if (id > FontResource::kMaxCodePoint)
        return fail(formatReason("char id=%d is not a code point", id));
    // Ids below the default glyph's are passed over without an error, while one above the last
    // code point refuses the font.
    if (id < FontResource::kDefaultGlyphId)
        return true;
    // Comes before the casts below, which would wrap: an xadvance of 40000 would turn into -25536.
    for (size_t i = 0; i < kSixteenBitFields; ++i)
    {
        if (!fitsInt16(numbers[i]))
            return fail(formatReason("char %d: %s=%d does not fit in 16 bits", id, kCharFieldNames[i], numbers[i]));
    }
    FontResource::Glyph glyph;
    glyph.x = static_cast<int16_t>(numbers[kFieldX]);
    glyph.y = static_cast<int16_t>(numbers[kFieldY]);
    glyph.width = static_cast<int16_t>(numbers[kFieldWidth]);
    glyph.height = static_cast<int16_t>(numbers[kFieldHeight]);
    glyph.xoffset = static_cast<int16_t>(numbers[kFieldXOffset]);
    glyph.yoffset = static_cast<int16_t>(numbers[kFieldYOffset]);
    glyph.xadvance = static_cast<int16_t>(numbers[kFieldXAdvance]);
    glyph.page = static_cast<int16_t>(numbers[kFieldPage]);
    glyph.chnl = channelMask(numbers[kFieldChnl]);
    if (id == FontResource::kDefaultGlyphId)
    {
        m_defaultGlyphRead = true;
        // A later default line replaces an earlier one, unlike the other ids. Its pairs are moved
        // across first, as the assignment would drop them.
        glyph.kerning = std::move(m_font->m_defaultGlyph.kerning);
        m_font->m_defaultGlyph = std::move(glyph);
        return true;
    }
    // The first char line of an id wins; a later one makes no node.
    m_font->m_glyphs.try_emplace(id, std::move(glyph));
    return true;
}

bool FontResourceLoader::readKerning(const Pairs& values)
{
    const int32_t first = numberOf(values, "first");
    if (first >= FontResource::kKerningFirstLimit)
        return true;
    // A pair is stored in the glyph of its first character, so one that comes before its char line
    // is dropped without an error.
    auto it = m_font->m_glyphs.find(first);
    if (it == m_font->m_glyphs.end())
        return true;
    // Only pairs that are kept count towards the limit; the first one beyond it refuses the font.
    if (m_kerningPairs >= FontResource::kMaxKerningPairs)
        return fail(formatReason("more than %zu kerning pairs", FontResource::kMaxKerningPairs));
    ++m_kerningPairs;
    it->second.kerning.emplace_back(numberOf(values, "second"), numberOf(values, "amount"));
    return true;
}

bool FontResourceLoader::readPage(const Pairs& values)
{
    const int32_t id = numberOf(values, "id");
    std::string name;
    for (const auto& p : values)
    {
        // Copied out of the line because the quotes are cut off below; the last file entry wins.
        if (p.first == "file")
            name.assign(p.second);
    }
    // The quotes around the name go; a name written without them stays whole.
    if (!name.empty() && name.front() == '"')
        name.erase(0, 1);
    // Tested for empty again, since a name made of a single quote has nothing left after the first
    // cut.
    if (!name.empty() && name.back() == '"')
        name.pop_back();
    // A page line ahead of the common line finds no slots and ends here. Glyphs with pixels on a
    // page that stays empty are refused later by checkGlyph.
    if (name.empty() || id < 0 || size_t(id) >= m_font->m_pages.size())
        return true;
    if (!isContainedName(name))
        return fail(formatReason("page %d names '%s', outside the font's folder", id, name.c_str()));
    // Page names are relative to the font's own folder: "fonts/a.fnt" with "a_0.png" gives
    // "fonts/a_0.png". A font path without a slash leaves the name as it is.
    const size_t slash = m_path.find_last_of("/\\");
    const std::string path = (slash == std::string::npos ? std::string() : m_path.substr(0, slash + 1)) + name;
    // A second line for the same id replaces the page, so the earlier texture goes back before its
    // pointer is overwritten.
    m_font->releasePage(size_t(id));
    if (m_font->m_pageSource.acquire)
        m_font->m_pages[size_t(id)] = m_font->m_pageSource.acquire(path.c_str());
    return true;
}

} // namespace Vantu
