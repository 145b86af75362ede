#pragma once
// The engine's bitmap font: a BMFont text file (".fnt") read whole into the font's metrics, its
// glyph table with kerning pairs and one texture per page. The binary BMFont form is refused.
//
// A font file is outside data: every count, id and rectangle in it is checked, and a file that
// does not hold together (a glyph outside its page or on a page that is not there, a page count
// or kerning table beyond its bound, a page image outside the font's folder) is refused whole
// with a report, status RELEASED and nothing kept, never read out of bounds.

#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-resources/Resource.h"
#include "engine_cpp/1-resources/ResourceFactory.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vantu {

class Texture;

// Where a font's page textures come from and where they go back: the texture manager, unless a
// font is given another source (the fuzz target reads fonts without a graphics device).
struct FontPageSource
{
    Texture* (*acquire)(const char* path);
    void (*release)(Texture* page);
};

class FontResource : public PathBasedResource
{
public:
    struct Glyph
    {
        int16_t x = 0;
        int16_t y = 0;
        int16_t width = 0;
        int16_t height = 0;
        int16_t xoffset = 0;
        int16_t yoffset = 0;
        int16_t xadvance = 0;
        int16_t page = 0;
        int32_t chnl = kNoChannel;                        // kNoChannel: no char line defined the glyph
        std::vector<std::pair<int32_t, int32_t>> kerning; // (second code point, amount), file order
    };

    static constexpr int32_t kNoChannel = -1;
    // The char id of the fallback glyph.
    static constexpr int32_t kDefaultGlyphId = -1;
    // Unknown code points from 32 on are drawn as "?" when the font has it.
    static constexpr int32_t kQuestionMark = 63;
    static constexpr int32_t kFirstPrintable = 32;
    // Bounds on what a file may claim.
    static constexpr int32_t kMaxPages = 256;
    static constexpr size_t kMaxKerningPairs = size_t(1) << 18;
    static constexpr int32_t kMaxCodePoint = 0x10FFFF;
    // Kerning is kept only for first code points below this.
    static constexpr int32_t kKerningFirstLimit = 256;

    explicit FontResource(const char* path);
    ~FontResource() override;

    // Reads the file anew: what an earlier load kept is given back first.
    void load() override;
    // Empties the glyph table and gives every page back; the metrics and default glyph stay.
    void unload() override;

    // Never null: the code point's glyph, else "?" for code points from 32 on, else the
    // default glyph.
    const Glyph* getGlyph(int32_t codePoint) const;
    bool hasGlyph(int32_t codePoint) const { return m_glyphs.count(codePoint) != 0; }
    // The code point's own glyph; null when the font has none.
    const Glyph* findGlyph(int32_t codePoint) const
    {
        const auto it = m_glyphs.find(codePoint);
        return it != m_glyphs.end() ? &it->second : nullptr;
    }
    // The glyph's advance plus its kerning with the next code point.
    Vector2 getAdvance(const Glyph& glyph, int32_t next) const;

    float getSize() const { return m_size; }
    float getBase() const { return m_base; }
    float getLineHeight() const { return m_lineHeight; }
    bool hasPackedOutline() const { return m_packedOutline; }
    const Glyph& getDefaultGlyph() const { return m_defaultGlyph; }
    const std::unordered_map<int32_t, Glyph>& getGlyphs() const { return m_glyphs; }
    const std::vector<Texture*>& getPages() const { return m_pages; }
    // Why the last load refused the file; empty when it did not.
    const std::string& getLoadError() const { return m_loadError; }

    // The engine's texture manager unless told otherwise; set before load.
    void setPageSource(const FontPageSource& source) { m_pageSource = source; }
    const FontPageSource& getPageSource() const { return m_pageSource; }
    static const FontPageSource& texturePageSource();

    // Reads the content of a font file (not a binary one); false, with the reason in
    // getLoadError, when it was refused, and then nothing is kept.
    bool loadFromMemory(const uint8_t* bytes, uint32_t size);

private:
    friend class FontResourceLoader;

    void releasePage(size_t slot);
    void resetContent();
    // The checks that need the whole file read: each drawn glyph on a page that is there and
    // inside it. Empty when the font holds together.
    std::string checkGlyphs() const;
    bool checkGlyph(int32_t id, const Glyph& glyph, std::string& error) const;
    void refuse(const std::string& reason);

    float m_size = 0;
    float m_base = 0;
    float m_lineHeight = 0;
    bool m_packedOutline = false;
    Glyph m_defaultGlyph;
    std::unordered_map<int32_t, Glyph> m_glyphs;
    std::vector<Texture*> m_pages;
    FontPageSource m_pageSource;
    std::string m_loadError;
};

// The short-lived reader that fills a font from the text form of a font file.
class FontResourceLoader
{
public:
    FontResourceLoader(const uint8_t* bytes, int32_t count, FontResource* font, const char* path);
    virtual ~FontResourceLoader() = default;

    // Reads every line; false when a line breaks a bound (the reason in getError).
    virtual bool parse();
    const std::string& getError() const { return m_error; }
    // The count of the "chars" line (-1 without one).
    int32_t getDeclaredChars() const { return m_declaredChars; }
    // The chars read: the glyphs of distinct ids, the default glyph among them.
    int32_t getCharsHeld() const;

private:
    // The (key, value) pairs of one line, in file order, as views into the line being read.
    using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

    bool parseLine(std::string_view line);
    static void readPairs(std::string_view line, size_t at, Pairs& pairs);
    bool readInfo(const Pairs& values);
    bool readCommon(const Pairs& values);
    bool readChar(const Pairs& values);
    bool readKerning(const Pairs& values);
    bool readPage(const Pairs& values);
    bool readCharCount(const Pairs& values);
    bool fail(std::string reason);

    const uint8_t* m_bytes;
    int32_t m_count;
    FontResource* m_font;
    int32_t m_position = 0;
    std::string m_path;
    int32_t m_outline = 0;
    size_t m_kerningPairs = 0;
    int32_t m_declaredChars = -1;
    bool m_defaultGlyphRead = false;
    std::string m_error;
    // The pairs of the line being read; kept so that lines after the first need no allocation.
    Pairs m_pairs;
};

// The resource factory entry of the type name "FontResource": fonts by path.
class FontResourceFactory : public AbstractResourceFactory
{
public:
    static constexpr const char* kTypeName = "FontResource";
    Resource* createResource(const std::string& path) override { return new FontResource(path.c_str()); }
};

} // namespace Vantu
