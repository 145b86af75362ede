#pragma once
// The bitmap font the text tests load from memory: its ".fnt" text, with the glyphs in 8-pixel
// cells laid out row by row across one square page, and a page source of bare textures that no
// device backs.

#include "highlevel_cpp/2-fonts/FontResource.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vtest {

struct GlyphRange
{
    int first, last; // both included
};

// The given code points, then each range in turn.
std::vector<int> glyphIds(std::initializer_list<int> singles, std::initializer_list<GlyphRange> ranges = {});

struct FixtureFontDesc
{
    // The glyph drawn for code points the font lacks (id -1), in the page's last cell.
    struct Missing
    {
        int width;
        int advance;
    };
    struct Kerning
    {
        int first, second, amount;
    };

    int size = 10;
    int lineHeight = 10;
    int base = 8;
    int pageSize = 128; // scaleW and scaleH; a row holds pageSize / 8 glyphs
    std::vector<int> ids;
    int width = 6;
    int height = 8;
    int xOffset = 1;
    int yOffset = 1;
    int advance = 8;
    std::optional<Missing> missing;
    std::vector<Kerning> kernings;
};

std::string fixtureFontText(const FixtureFontDesc& desc);

// Page textures of the given size; each one is deleted when given back.
Vantu::Texture* makeBarePage(uint16_t size);
void releaseBarePage(Vantu::Texture* page);

template <uint16_t kSize>
Vantu::Texture* acquireBarePage(const char*)
{
    return makeBarePage(kSize);
}

template <uint16_t kSize>
inline constexpr Vantu::FontPageSource kBarePages = {acquireBarePage<kSize>, releaseBarePage};

} // namespace vtest
