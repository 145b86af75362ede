/*
 * Loads XML atlas pages and their images into a TileLib of named and numbered frames.
 * loadTexturePacker gets the file pairs from findAtlasPages, then for one pair after another
 * parses the text, adds the image and registers the sprites, whose rectangles are checked against
 * the image's size. XmlShapeCheck goes over the raw text before TinyXML does. An AtlasLoadState
 * carries the record count and the groups' frame numbers from page to page, so finishAtlasAnims
 * must wait for the last page. A refused page text ends the load, while a refused sprite is only
 * reported.
 */
#include "rd/TexturePackerLoader.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace rd {

namespace {

constexpr const char* kXmlExtension = ".xml";
constexpr const char* kPngExtension = ".png";
// Searched for inside comments; what follows it becomes a tag of the page.
constexpr const char* kSmartUpdate = "$TexturePacker:SmartUpdate:";
constexpr const char* kAtlasRoot = "TextureAtlas";
constexpr const char* kSpriteElement = "SubTexture";

// Atlases nest two levels; anything deeper than this is no atlas, and TinyXML's recursive
// parser would run out of stack on a deep enough file.
constexpr int kMaxXmlDepth = 64;
// Sprite names are short paths; a longer one is refused before it becomes a group name.
constexpr size_t kMaxSpriteName = 1024;
// Sizes and trims live in 16 bits on the texture side.
constexpr int kMaxTrim = 65535;
// A runaway series of page files ends here.
constexpr int kMaxPages = 1024;

// The numbered-page forms tried, in order, when the requested file is absent.
struct SeriesForm
{
    const char* separator;
    int first;
};
// For an absent "level.xml" the probes are "level0.xml", "level1.xml", "level-0.xml" and
// "level-1.xml". Zero comes before one, so a series that has both starts at its page 0.
constexpr SeriesForm kSeriesForms[] = {{"", 0}, {"", 1}, {"-", 0}, {"-", 1}};

void reportAtlas(const std::string& text)
{
    traceError(("[TileLib] " + text).c_str());
}

// "ui/level.xml" becomes "ui/level"; a path without the suffix comes back unchanged.
std::string withoutXmlSuffix(const std::string& path)
{
    return rs::strEndsWith(path.c_str(), kXmlExtension) ? path.substr(0, path.size() - strlen(kXmlExtension)) : path;
}

// A whole decimal integer in the int range, blanks around it allowed; false otherwise.
bool readInt(const char* text, int& out)
{
    if (!text)
        return false;
    // strtol sets errno on overflow but never clears it, so an older ERANGE would otherwise refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    // An end still at the start means no digits were found. The int bounds matter where long is
    // wider: 3000000000 passes strtol there and is refused here.
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    // strtol skips leading blanks only, so trailing ones are passed over here: "12 " is accepted,
    // while "12px" stops at the 'p' and fails.
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end)
        return false;
    out = int(value);
    return true;
}

// A missing attribute and a malformed one both give the fallback, so a caller that must notice
// either has to pass a value that its later checks refuse.
int intAttribute(const TiXmlElement& element, const char* attribute, int fallback)
{
    int value = fallback;
    return readInt(element.Attribute(attribute), value) ? value : fallback;
}

// Bytes from here on belong to multi-byte UTF-8 sequences.
constexpr unsigned char kFirstMultiByte = 0x80;
// Lead bytes of two-, three- and four-byte sequences; C0, C1 and F5 to FF lead none.
constexpr unsigned char kFirstLead2 = 0xC2;
constexpr unsigned char kFirstLead3 = 0xE0;
constexpr unsigned char kFirstLead4 = 0xF0;
constexpr unsigned char kLastLead = 0xF4;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuation = 0x80;

bool isDecimal(unsigned char c)
{
    return c >= '0' && c <= '9';
}
bool isHex(unsigned char c)
{
    return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the text is UTF-8 and every "&#" starts a whole numeric reference ("&#65;", "&#x41;").
// TinyXML takes a lead byte's length on trust and looks for a reference's ";" anywhere ahead,
// so either would let it step over markup that the check below sees.
bool validUtf8AndReferences(const char* text, std::string& why)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p)
    {
        if (p[0] == '&' && p[1] == '#')
        {
            // Only a lower-case 'x' marks hexadecimal; "&#X41;" is then read as decimal, finds no
            // digit and is refused.
            const bool hex = p[2] == 'x';
            const unsigned char* digits = p + (hex ? 3 : 2);
            const unsigned char* d = digits;
            while (hex ? isHex(*d) : isDecimal(*d))
                ++d;
            if (d == digits || *d != ';')
            {
                why = "a numeric character reference is malformed";
                return false;
            }
            p = d + 1;
            continue;
        }
        if (*p < kFirstMultiByte)
        {
            ++p;
            continue;
        }
        // Catches continuation bytes that stand without a lead byte as well as the bytes that can
        // lead nothing.
        if (*p < kFirstLead2 || *p > kLastLead)
        {
            why = "the text is not UTF-8";
            return false;
        }
        // Tested from the highest range down: 0xF0 gives 4, 0xE2 gives 3 and 0xC3 gives 2.
        const size_t length = *p >= kFirstLead4 ? 4 : *p >= kFirstLead3 ? 3 : 2;
        for (size_t i = 1; i < length; ++i)
        {
            // The terminator fails this test too.
            if ((p[i] & kContinuationMask) != kContinuation)
            {
                why = "the text is not UTF-8";
                return false;
            }
        }
        // The loop has seen that none of these bytes is the terminator, so the step cannot jump
        // over the end of the text.
        p += length;
    }
    return true;
}

// TinyXML reads elements recursively, one stack frame per level, so a text is walked first,
// without recursion, and refused unless it is well-formed in the plain form atlases take. What
// this walk accepts, TinyXML reads as the same elements at the same depths: every construct
// ends here where TinyXML ends it (which is why malformed UTF-8 and malformed numeric character
// references are refused: TinyXML's reader steps over the bytes they claim, tags included).
class XmlShapeCheck
{
public:
    explicit XmlShapeCheck(const char* text) : m_p(text) {}

    // True when the text may be handed to TinyXML; otherwise why not.
    bool run(std::string& why)
    {
        // This goes over the whole text before the walk starts, so the walk can search for '<'
        // byte by byte: in UTF-8 that byte is never part of a longer sequence.
        if (!validUtf8AndReferences(m_p, why))
            return false;
        if (strncmp(m_p, kUtf8Bom, strlen(kUtf8Bom)) == 0)
            m_p += strlen(kUtf8Bom);
        // Text between constructs is skipped unread. markup moves m_p past the construct it
        // accepts, so the search goes on behind it.
        while ((m_p = strchr(m_p, '<')) != nullptr)
        {
            if (!markup())
            {
                why = m_why;
                return false;
            }
        }
        // The stack holds the elements still open at the end of the text; the innermost one is
        // named in the message.
        if (!m_open.empty())
        {
            why = "element <" + std::string(m_open.back()) + "> is never closed";
            return false;
        }
        return true;
    }

private:
    static constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    // Bytes from 0x80 up count as letters, so a name with multi-byte characters is walked byte by
    // byte without being decoded.
    static bool isNameStart(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= kFirstMultiByte;
    }
    static bool isNameChar(char c)
    {
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
    }

    // Returns false so that a check can store its reason and leave in one expression, as in
    // "skipPast(...) || fail(...)".
    bool fail(std::string why)
    {
        m_why = std::move(why);
        return false;
    }
    void skipSpace()
    {
        while (isSpace(*m_p))
            ++m_p;
    }
    // Gives an empty view, with m_p unmoved, when no name starts here. The view points into the
    // checked text, which must therefore outlive the names kept in m_open.
    std::string_view name()
    {
        const char* start = m_p;
        if (!isNameStart(*m_p))
            return {};
        while (isNameChar(*m_p))
            ++m_p;
        return {start, size_t(m_p - start)};
    }
    // Past the terminator, or false when the text ends first.
    bool skipPast(const char* terminator)
    {
        const char* end = strstr(m_p, terminator);
        if (!end)
            return false;
        m_p = end + strlen(terminator);
        return true;
    }

    // One construct that starts at '<'.
    bool markup()
    {
        // Comments and CDATA sections are tested before the plain "<!", which both also begin
        // with. Stepping over the four opening characters first keeps "<!-->" from passing as a
        // closed comment, as its dashes cannot serve twice.
        if (strncmp(m_p, "<!--", 4) == 0)
        {
            m_p += 4;
            return skipPast("-->") || fail("a comment is never closed");
        }
        if (strncmp(m_p, "<![CDATA[", 9) == 0)
        {
            m_p += 9;
            return skipPast("]]>") || fail("a CDATA section is never closed");
        }
        if (strncmp(m_p, "<?", 2) == 0)
            return instruction();
        if (strncmp(m_p, "<!", 2) == 0)
            return declaration();
        if (strncmp(m_p, "</", 2) == 0)
            return endTag();
        return startTag();
    }

    // "<?...?>": no markup, no references and no single quotes inside, double quotes paired
    // around words without blanks (TinyXML's XML declaration reads its values by quotes).
    bool instruction()
    {
        // Only a "?>" outside double quotes ends the instruction. Inside them the '?' passes and
        // the '>' is refused, so an unpaired quote cannot hide the end.
        bool quoted = false;
        for (m_p += 2; *m_p; ++m_p)
        {
            const char c = *m_p;
            if (!quoted && c == '?' && m_p[1] == '>')
            {
                m_p += 2;
                return true;
            }
            if (c == '<' || c == '>' || c == '&' || c == '\'')
                return fail("a processing instruction holds '<', '>', '&' or a single quote");
            if (c == '"')
                quoted = !quoted;
            else if (quoted && isSpace(c))
                return fail("a quoted value of a processing instruction holds a blank");
        }
        return fail("a processing instruction is never closed");
    }

    // "<!DOCTYPE ...>" and the like, without an internal subset.
    bool declaration()
    {
        // The first '>' ends the declaration, even one between quotes.
        for (m_p += 2; *m_p; ++m_p)
        {
            if (*m_p == '>')
            {
                ++m_p;
                return true;
            }
            if (*m_p == '<' || *m_p == '[')
                return fail("a declaration holds '<' or '['");
        }
        return fail("a declaration is never closed");
    }

    bool endTag()
    {
        m_p += 2;
        // The name must follow "</" directly, so "</ a>" is refused, while "</a >" passes because
        // blanks are skipped after the name.
        const std::string_view closed = name();
        skipSpace();
        if (closed.empty() || *m_p != '>')
            return fail("a closing tag is malformed");
        // Compares with the innermost open element, case included: "<a><b></a>" fails here because
        // 'b' is still on top of the stack.
        if (m_open.empty() || m_open.back() != closed)
            return fail("a closing tag matches no open element");
        m_open.pop_back();
        ++m_p;
        return true;
    }

    bool startTag()
    {
        ++m_p;
        const std::string_view opened = name();
        if (opened.empty())
            return fail("'<' opens no element");
        while (true)
        {
            // Remembered to see whether a blank was skipped. Attributes need one in front of them,
            // so a="1"b="2" is refused at the 'b'.
            const char* before = m_p;
            skipSpace();
            if (*m_p == '>')
            {
                // Tested before the push, so 64 elements may be open at once and a 65th is
                // refused. One that closes itself with "/>" is not pushed and needs no closing
                // tag.
                if (m_open.size() >= size_t(kMaxXmlDepth))
                    return fail("elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
                m_open.push_back(opened);
                ++m_p;
                return true;
            }
            if (m_p[0] == '/' && m_p[1] == '>')
            {
                m_p += 2;
                return true;
            }
            if (m_p == before || !attribute())
                return fail("a tag is malformed or cut off");
        }
    }

    // name = "value" or name = 'value', no '<' in the value.
    bool attribute()
    {
        if (name().empty())
            return false;
        skipSpace();
        if (*m_p != '=')
            return false;
        ++m_p;
        skipSpace();
        const char quote = *m_p;
        if (quote != '"' && quote != '\'')
            return false;
        // A '>' or the other kind of quote may stand in the value; only the quote that opened it
        // ends it.
        for (++m_p; *m_p && *m_p != quote; ++m_p)
            if (*m_p == '<')
                return false;
        // The loop also stops at the terminator, which means the value was cut off.
        if (!*m_p)
            return false;
        ++m_p;
        return true;
    }

    // The reading position; it moves forward only, and the helpers leave it just behind what they
    // accepted.
    const char* m_p;
    // Names of the open elements, the innermost last.
    std::vector<std::string_view> m_open;
    std::string m_why;
};

// The rectangle falls back to -1, which checkAtlasSprite refuses, so a missing or malformed x, y,
// width or height costs the sprite its place. The frame fields are optional: the offsets fall back
// to 0 and the sizes to the sprite's own width and height, which must be read first. A sprite 32
// wide without frameWidth gets a frameWidth of 32.
AtlasSprite readSprite(const TiXmlElement& element)
{
    AtlasSprite sprite;
    const char* name = element.Attribute("name");
    sprite.name = name ? name : "";
    sprite.x = intAttribute(element, "x", -1);
    sprite.y = intAttribute(element, "y", -1);
    sprite.width = intAttribute(element, "width", -1);
    sprite.height = intAttribute(element, "height", -1);
    sprite.frameX = intAttribute(element, "frameX", 0);
    sprite.frameY = intAttribute(element, "frameY", 0);
    sprite.frameWidth = intAttribute(element, "frameWidth", sprite.width);
    sprite.frameHeight = intAttribute(element, "frameHeight", sprite.height);
    return sprite;
}

// Releases a file manager's buffer on every path out.
struct FileData
{
    // Must be set whenever bytes is, because the destructor frees the buffer through it.
    Vantu::FileMgr* files = nullptr;
    uint8_t* bytes = nullptr;
    ~FileData()
    {
        if (bytes)
            files->freeFileData(bytes);
    }
};

// Reads and parses one page file; false when it is refused (reported).
bool readPageFile(Vantu::FileMgr& files, const std::string& fullPath, AtlasPageText& page)
{
    // The guard exists before the load, so the buffer is freed after a refused parse as well as
    // after a good one.
    FileData data{&files, nullptr};
    uint32_t size = 0;
    data.bytes = files.loadFile(fullPath, &size);
    if (!data.bytes)
    {
        reportAtlas("Cannot read atlas page " + fullPath + files.loadRefusalSuffix(fullPath));
        return false;
    }
    std::string error;
    if (!readAtlasPage(reinterpret_cast<const char*>(data.bytes), page, error))
    {
        reportAtlas("Refused atlas page " + fullPath + ": " + error);
        return false;
    }
    return true;
}

} // namespace

// Writes the name and eight numbers with a comma after each, the last included:
// "a,0,0,16,16,0,0,16,16,". The frame number is not among them.
std::string AtlasSprite::debugText() const
{
    std::string text = name + ",";
    for (int v : {x, y, width, height, frameX, frameY, frameWidth, frameHeight})
        text += std::to_string(v) + ",";
    return text;
}

bool readAtlasPage(const char* text, AtlasPageText& out, std::string& error)
{
    // Cleared first, so after a refusal the page is empty instead of holding an earlier page's
    // sprites: nothing is added to it until the parse has succeeded.
    out = AtlasPageText{};
    if (!text)
    {
        error = "no text";
        return false;
    }
    // Must come before Parse, which would otherwise recurse as deep as the text nests.
    if (!XmlShapeCheck(text).run(error))
        return false;
    TiXmlDocument doc;
    doc.Parse(text);
    if (doc.Error())
    {
        error = std::string(doc.ErrorDesc() ? doc.ErrorDesc() : "not XML") + " (line " +
                std::to_string(doc.ErrorRow()) + ", column " + std::to_string(doc.ErrorCol()) + ")";
        return false;
    }
    // Looks at the top-level nodes only; a marker in a comment inside the root element is not
    // found. The tag runs to the end of the comment, untrimmed.
    for (const TiXmlNode* node = doc.FirstChild(); node; node = node->NextSibling())
    {
        const TiXmlComment* comment = node->ToComment();
        const char* value = comment ? comment->Value() : nullptr;
        const char* at = value ? strstr(value, kSmartUpdate) : nullptr;
        if (at)
            out.tags.emplace_back(at + strlen(kSmartUpdate));
    }
    const TiXmlElement* root = doc.RootElement();
    // Another root, or none, is no error: the page comes back with its tags, isAtlas stays false
    // and the loader decides what to do.
    if (!root || strcmp(root->Value(), kAtlasRoot) != 0)
        return true;
    out.isAtlas = true;
    for (const TiXmlElement* e = root->FirstChildElement(kSpriteElement); e; e = e->NextSiblingElement(kSpriteElement))
        out.sprites.push_back(readSprite(*e));
    return true;
}

bool checkAtlasSprite(const AtlasSprite& sprite, int pageWidth, int pageHeight, std::string& reason)
{
    if (sprite.name.size() > kMaxSpriteName)
    {
        reason = "its name is longer than " + std::to_string(kMaxSpriteName) + " characters";
        return false;
    }
    // A width or height of 0 passes; only negative values are refused, among them the -1 that
    // readSprite puts in for a missing one.
    if (sprite.x < 0 || sprite.y < 0 || sprite.width < 0 || sprite.height < 0)
    {
        reason = "x, y, width or height is missing, not an integer or negative";
        return false;
    }
    // Summed in 64 bits, since x and width may each be as large as an int holds. Touching the edge
    // is allowed: x 96 with width 32 fits a page 128 wide.
    if (int64_t(sprite.x) + sprite.width > pageWidth || int64_t(sprite.y) + sprite.height > pageHeight)
    {
        reason = "its rectangle lies outside the " + std::to_string(pageWidth) + "x" + std::to_string(pageHeight) +
                 " page";
        return false;
    }
    // The offsets may be negative, the sizes may not. The offsets are widened before abs because
    // the lowest int has no positive counterpart.
    if (sprite.frameWidth < 0 || sprite.frameHeight < 0 || sprite.frameWidth > kMaxTrim ||
        sprite.frameHeight > kMaxTrim || std::abs(int64_t(sprite.frameX)) > kMaxTrim ||
        std::abs(int64_t(sprite.frameY)) > kMaxTrim)
    {
        reason = "its frameX, frameY, frameWidth or frameHeight is out of range";
        return false;
    }
    return true;
}

// Takes the digits at the end of the name's part before the first dot: "walk_012.png" gives 12,
// and "hero.v2.png" gives 0 because "hero" ends in no digit. False means the number passed
// kMaxAtlasFrame, and frame is then not to be used.
bool atlasFrameNumber(const std::string& name, int& frame)
{
    const std::string stem = name.substr(0, name.find('.'));
    size_t start = stem.size();
    while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9')
        --start;
    frame = 0;
    for (size_t i = start; i < stem.size(); ++i)
    {
        frame = frame * 10 + (stem[i] - '0');
        // Tested after each digit, so a long run of digits stops here instead of being multiplied
        // on until the int overflows.
        if (frame > kMaxAtlasFrame)
            return false;
    }
    return true;
}

// "ui/btn_01.png" gives "btn_" in mode 0, "ui_btn_" in mode 1 and "ui/btn_" in other modes. A name
// made of digits only, such as "7.png", gives an empty group.
std::string atlasGroupName(const std::string& name, int slashMode)
{
    std::string group = name.substr(0, name.find('.'));
    if (group.find('/') != std::string::npos)
    {
        if (slashMode == 0)
            group = group.substr(group.rfind('/') + 1);
        else if (slashMode == 1)
            std::replace(group.begin(), group.end(), '/', '_');
    }
    // Strips the same digits that atlasFrameNumber reads, so the sprites of one sequence end up in
    // one group.
    while (!group.empty() && group.back() >= '0' && group.back() <= '9')
        group.pop_back();
    return group;
}

std::vector<AtlasPageFiles> findAtlasPages(const std::string& xmlPath, const std::string& pngPath)
{
    std::vector<AtlasPageFiles> pages;
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    // Without a file manager nothing can be probed, so the paths go back as they came.
    if (!files)
        return {{xmlPath, pngPath}};
    const std::string full = files->getFullPath(xmlPath);
    if (files->exists(full) || !rs::strEndsWith(xmlPath.c_str(), kXmlExtension))
        return {{full, pngPath}};
    // Only when the requested file is absent: "level1.xml" beside "level2.xml" stays one atlas.
    const std::string stem = withoutXmlSuffix(xmlPath);
    for (const SeriesForm& form : kSeriesForms)
    {
        const std::string base = stem + form.separator;
        if (!files->exists(files->getFullPath(base + std::to_string(form.first) + kXmlExtension)))
            continue;
        // The series ends at its first gap: with pages 0, 1 and 3 present, only 0 and 1 are
        // returned.
        for (int i = form.first; i < form.first + kMaxPages; ++i)
        {
            const std::string number = std::to_string(i);
            const std::string pageFull = files->getFullPath(base + number + kXmlExtension);
            if (!files->exists(pageFull))
                break;
            // The XML path is the resolved one, while the image keeps the form of the requested
            // path.
            pages.push_back({pageFull, base + number + kPngExtension});
        }
        // The first form with a starting page wins; pages of two forms are never mixed.
        return pages;
    }
    // No series either: the requested path is returned although absent, so the caller's read fails
    // and reports that path.
    return {{full, pngPath}};
}

// Frame records that numbering the sprite into the group would add.
static size_t recordsAdded(const TileLib& lib, const std::string& group, int frame)
{
    const TileGroup* g = lib.getGroup(group.c_str());
    const size_t have = g ? g->frames.size() : 0;
    // Frame 4 in a group of 2 records needs 5 and so adds 3; a frame within the group adds 0.
    // Comparing before subtracting keeps the unsigned difference from wrapping.
    return size_t(frame) + 1 > have ? size_t(frame) + 1 - have : 0;
}

// Registers a page's sprites under up to three names: the full name, the group and the group
// without its trailing underscore. The page's image must already be the library's newest, because
// no page is passed to addFrame.
void addAtlasSprites(TileLib& lib, const std::string& atlasName, const AtlasPageText& page, int pageWidth,
                     int pageHeight, const TileLibOptions& options, AtlasLoadState& state)
{
    for (const AtlasSprite& read : page.sprites)
    {
        std::string reason;
        if (!checkAtlasSprite(read, pageWidth, pageHeight, reason))
        {
            reportAtlas("Atlas " + atlasName + ": sprite \"" + read.debugText() + "\" left out: " + reason);
            continue;
        }
        // A copy, because the frame number is written into it and the page is const.
        AtlasSprite sprite = read;
        const bool numbered = atlasFrameNumber(sprite.name, sprite.frame);
        // Comes before the limits on frame numbers, so a sprite refused there can still be found
        // by its full name, as frame 0.
        if (!options.skipFullNames)
            lib.addFrame(sprite.name.c_str(), 0, sprite.x, sprite.y, sprite.width, sprite.height, sprite.frameX,
                         sprite.frameY, sprite.frameWidth, sprite.frameHeight);
        const std::string group = numbered ? atlasGroupName(sprite.name, options.slashMode) : std::string();
        // "walk_3.png" belongs to "walk_" and also to "walk". A group that is just "_" gets no
        // short form, as that would be empty.
        const bool underscore = group.size() > 1 && group.back() == '_';
        const std::string shortGroup = underscore ? group.substr(0, group.size() - 1) : std::string();
        // Counted before addFrame is called, since one sprite with a high number can ask for a
        // long run of records. The short group has records of its own and is counted too.
        const size_t added = numbered ? recordsAdded(lib, group, sprite.frame) +
                                            (underscore ? recordsAdded(lib, shortGroup, sprite.frame) : 0)
                                      : 0;
        // The total in state spans the pages, so the limit holds for the whole atlas and not for
        // one page.
        if (!numbered || state.frameRecords + added > kMaxAtlasFrameRecords)
        {
            reportAtlas("Atlas " + atlasName + ": \"" + sprite.name + "\" kept under its full name only: " +
                        (numbered ? "its frame numbers ask for too many frame records"
                                  : "its frame number passes " + std::to_string(kMaxAtlasFrame)));
            continue;
        }
        state.frameRecords += added;
        lib.addFrame(group.c_str(), sprite.frame, sprite.x, sprite.y, sprite.width, sprite.height, sprite.frameX,
                     sprite.frameY, sprite.frameWidth, sprite.frameHeight);
        if (underscore)
            lib.addFrame(shortGroup.c_str(), sprite.frame, sprite.x, sprite.y, sprite.width, sprite.height,
                         sprite.frameX, sprite.frameY, sprite.frameWidth, sprite.frameHeight);
        // Only the full group collects numbers for an animation; the short one gets frames alone.
        // The numbers stand in reading order until finishAtlasAnims sorts them.
        state.anims[group].push_back(sprite.frame);
    }
}

// Runs once after the last page, because one group's frames may be spread over several pages.
void finishAtlasAnims(TileLib& lib, AtlasLoadState& state, const TileLibOptions& options)
{
    for (auto& [group, frames] : state.anims)
    {
        // Sprites may be listed in any order, and an animation must play by number. Numbers that
        // occur twice stay twice.
        std::sort(frames.begin(), frames.end());
        lib.setAnim(group, frames);
        const size_t slash = group.find('/');
        // In mode 2 a group keeps its slashes and is also reachable by what follows the first one:
        // "ui/btn/ok_" gets the alias "btn/ok_".
        if (options.slashMode == 2 && slash != std::string::npos)
            lib.aliasGroup(group.c_str() + slash + 1, group.c_str());
    }
}

TileLib* TileLib::loadTexturePacker(const std::string& xmlPath, const TileLibOptions* options)
{
    // Both "level.xml" and "level" lead to "level.png"; the XML path itself is passed on as given.
    const std::string png = rs::strEndsWith(xmlPath.c_str(), kXmlExtension) ? withoutXmlSuffix(xmlPath) + kPngExtension
                                                                            : xmlPath + kPngExtension;
    return loadTexturePacker(xmlPath, png, options);
}

// Returns a new library that the caller takes over, or null after deleting the half-built one.
TileLib* TileLib::loadTexturePacker(const std::string& xmlPath, const std::string& pngPath,
                                    const TileLibOptions* options)
{
    const TileLibOptions opts = options ? *options : TileLibOptions{};
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files)
    {
        reportAtlas("Cannot load atlas " + xmlPath + ": no file manager");
        return nullptr;
    }
    const std::vector<AtlasPageFiles> pageFiles = findAtlasPages(xmlPath, pngPath);
    auto* lib = new TileLib();
    lib->name = xmlPath;
    AtlasLoadState state;
    for (const AtlasPageFiles& pageFile : pageFiles)
    {
        AtlasPageText page;
        if (!readPageFile(*files, pageFile.xml, page))
        {
            delete lib;
            return nullptr;
        }
        const bool added = lib->addPage(pageFile.png, opts.filter, opts.retainTextureData);
        // Judged by the list of pages, not by added: a first image that fails leaves the list
        // empty and ends the load, while a later one only loses its own sprites.
        if (lib->pages.empty())
        {
            traceError(
                ("Cannot load textures for " + pageFile.png + " maybe you forget to hing for multi pages?").c_str());
            delete lib;
            return nullptr;
        }
        // Stored before the image's result is looked at, so a page whose sprites are left out
        // still contributes its tags.
        for (const std::string& tag : page.tags)
            lib->addTag(tag.c_str());
        if (!added)
        {
            // Its frames would name the page before it.
            const std::string refusal = Vantu::TextureLoader::loadRefusal(pageFile.png.c_str());
            reportAtlas("Atlas " + xmlPath + ": page image " + pageFile.png +
                        (refusal.empty() ? " is missing" : ": " + refusal) + "; the sprites of " + pageFile.xml +
                        " are left out");
            continue;
        }
        if (!page.isAtlas)
        {
            reportAtlas("Atlas " + xmlPath + ": " + pageFile.xml + " has no TextureAtlas root; it adds no sprites");
            continue;
        }
        // The last page is this file's image only because a failed addPage has already led to the
        // next round.
        const Vantu::Texture* image = lib->pages.back();
        addAtlasSprites(*lib, xmlPath, page, image->getWidth(), image->getHeight(), opts, state);
    }
    finishAtlasAnims(*lib, state, opts);
    return lib;
}

} // namespace rd
