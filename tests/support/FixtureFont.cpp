/*
 * Builds the text of a bitmap font description in memory, one record per line, and hands out page
 * textures that need no device. fixtureFontText walks the ids in order and writes each through
 * charLine, so a glyph's cell depends only on its index in ids.
 */
#include "support/FixtureFont.h"

#include "support/BareTexture.h"

namespace vtest {

namespace {

constexpr int kCell = 8;

std::string charLine(int id, int x, int y, int width, const FixtureFontDesc& desc, int advance)
{
    return "char id=" + std::to_string(id) + " x=" + std::to_string(x) + " y=" + std::to_string(y) +
           " width=" + std::to_string(width) + " height=" + std::to_string(desc.height) +
           " xoffset=" + std::to_string(desc.xOffset) + " yoffset=" + std::to_string(desc.yOffset) +
           " xadvance=" + std::to_string(advance) + " page=0 chnl=15\n";
}

} // namespace

std::vector<int> glyphIds(std::initializer_list<int> singles, std::initializer_list<GlyphRange> ranges)
{
    std::vector<int> ids(singles);
    for (const GlyphRange& r : ranges)
    {
        // A range whose last is below its first adds nothing, and repeated code points are kept,
        // each taking a cell of its own.
        for (int c = r.first; c <= r.last; ++c)
            ids.push_back(c);
    }
    return ids;
}

std::string fixtureFontText(const FixtureFontDesc& desc)
{
    const std::string page = std::to_string(desc.pageSize);
    std::string s = "info face=\"Fixture\" size=" + std::to_string(desc.size) + "\n";
    s += "common lineHeight=" + std::to_string(desc.lineHeight) + " base=" + std::to_string(desc.base) +
         " scaleW=" + page + " scaleH=" + page + " pages=1\n";
    s += "page id=0 file=\"fixture_0.png\"\n";
    // With the default 128-pixel page a row holds 16 cells, so slot 17 lands at x=8, y=8. The page
    // must be at least one cell wide, since this count is a divisor below.
    const int perRow = desc.pageSize / kCell;
    for (size_t slot = 0; slot < desc.ids.size(); ++slot)
    {
        const int x = int(slot % perRow) * kCell, y = int(slot / perRow) * kCell;
        s += charLine(desc.ids[slot], x, y, desc.width, desc, desc.advance);
    }
    if (desc.missing)
    {
        // On a 128-pixel page this is 120, the corner of the last cell.
        const int last = desc.pageSize - kCell;
        s += charLine(-1, last, last, desc.missing->width, desc, desc.missing->advance);
    }
    for (const FixtureFontDesc::Kerning& k : desc.kernings)
        s += "kerning first=" + std::to_string(k.first) + " second=" + std::to_string(k.second) +
             " amount=" + std::to_string(k.amount) + "\n";
    return s;
}

Vantu::Texture* makeBarePage(uint16_t size)
{
    return new BareTexture(size, size);
}

void releaseBarePage(Vantu::Texture* page)
{
    delete page;
}

} // namespace vtest
