// PVRTC1 expansion against results worked out by hand from the format's integer arithmetic:
// no installed decoder or driver reads PVRTC to compare with.

#include "engine_cpp/1-graphics/PVRTC.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Vantu::PVRTC::decompress;
using Vantu::PVRTC::GetCompressedSize;
using Pixel = std::array<int, 4>;

constexpr uint32_t kOpaque = 0x8000;

// 5-bit opaque colour fields.
uint32_t opaque(uint32_t r, uint32_t g, uint32_t b)
{
    return kOpaque | r << 10 | g << 5 | b;
}

struct Blocks
{
    std::vector<uint8_t> bytes;

    explicit Blocks(size_t count) : bytes(count * 8, 0) {}
    // colourA's lowest bit is the block's modulation mode.
    void set(uint32_t index, uint32_t modulation, uint32_t colourA, uint32_t colourB)
    {
        const uint32_t colours = (colourA & 0xFFFF) | colourB << 16;
        for (int i = 0; i < 4; ++i)
        {
            bytes[8 * index + i] = uint8_t(modulation >> (8 * i));
            bytes[8 * index + 4 + i] = uint8_t(colours >> (8 * i));
        }
    }
    void setAll(uint32_t modulation, uint32_t colourA, uint32_t colourB)
    {
        for (uint32_t i = 0; i < bytes.size() / 8; ++i)
            set(i, modulation, colourA, colourB);
    }
};

std::vector<uint8_t> expand(const Blocks& b, bool is2bpp, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out(size_t(w) * h * 4, 0xCD);
    EXPECT_TRUE(decompress(b.bytes.data(), b.bytes.size(), is2bpp, w, h, out.data()));
    return out;
}

Pixel at(const std::vector<uint8_t>& img, uint32_t w, uint32_t x, uint32_t y)
{
    const uint8_t* p = &img[4 * (size_t(y) * w + x)];
    return {p[0], p[1], p[2], p[3]};
}

TEST(PVRTCTest, OpaqueWhiteStaysWhiteAtEverySizeAndModulation)
{
    struct Case
    {
        bool is2bpp;
        uint32_t w, h;
    };
    const Case cases[] = {{false, 4, 4}, {false, 8, 8}, {false, 32, 16}, {false, 16, 64},
                          {true, 8, 4},  {true, 16, 8}, {true, 32, 16},  {true, 16, 64}};
    for (const Case& c : cases)
    {
        for (uint32_t modulation : {0u, 0xFFFFFFFFu, 0x1B2C3D4Eu})
        {
            Blocks blocks(GetCompressedSize(c.is2bpp, c.w, c.h) / 8);
            blocks.setAll(modulation, 0xFFFE, 0xFFFF);
            const std::vector<uint8_t> img = expand(blocks, c.is2bpp, c.w, c.h);
            for (size_t i = 0; i < img.size(); ++i)
                ASSERT_EQ(img[i], 255) << c.w << "x" << c.h << " 2bpp " << c.is2bpp << " byte " << i;
        }
    }
}

TEST(PVRTCTest, FourBppWeightsBlendTheTwoColours)
{
    // Every row of every block holds the values 0, 1, 2, 3 from left to right; a pixel reads
    // the cell of its own column within the block, so its weight is 0, 3, 5, 8 by x mod 4.
    // Colour A red and colour B blue: ((B - A) * w + A * 8) >> 3 per channel.
    Blocks blocks(4);
    blocks.setAll(0xE4E4E4E4, opaque(31, 0, 0), opaque(0, 0, 31));
    const std::vector<uint8_t> img = expand(blocks, false, 8, 8);
    const Pixel expected[4] = {{255, 0, 0, 255}, {159, 0, 95, 255}, {95, 0, 159, 255}, {0, 0, 255, 255}};
    for (uint32_t y = 0; y < 8; ++y)
    {
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(at(img, 8, x, y), expected[x % 4]) << x << "," << y;
    }
}

TEST(PVRTCTest, FourBppPunchThroughClearsAlphaOnValueTwo)
{
    // Mode bit set: punch-through weights 0, 4, 4, 8; value 2 is transparent.
    Blocks blocks(4);
    blocks.setAll(0xE4E4E4E4, opaque(31, 0, 0) | 1, opaque(0, 0, 31));
    const std::vector<uint8_t> img = expand(blocks, false, 8, 8);
    const Pixel expected[4] = {{255, 0, 0, 255}, {127, 0, 127, 255}, {127, 0, 127, 0}, {0, 0, 255, 255}};
    for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(at(img, 8, x, 5), expected[x % 4]) << x;
}

TEST(PVRTCTest, TwoBppDirectModeGivesOnlyTheTwoColours)
{
    // Mode 0: one bit per pixel, set in columns 0-3 of each row (value 3, colour B) and clear in
    // columns 4-7 (colour A).
    Blocks blocks(4);
    blocks.setAll(0x0F0F0F0F, opaque(31, 0, 0), opaque(0, 0, 31));
    const std::vector<uint8_t> img = expand(blocks, true, 16, 8);
    for (uint32_t y = 0; y < 8; ++y)
    {
        for (uint32_t x = 0; x < 16; ++x)
        {
            const Pixel expected = x % 8 < 4 ? Pixel{0, 0, 255, 255} : Pixel{255, 0, 0, 255};
            ASSERT_EQ(at(img, 16, x, y), expected) << x << "," << y;
        }
    }
}

TEST(PVRTCTest, TwoBppInterpolatedCellsAverageTheirNeighbours)
{
    // Mode 1: the 16 stored cells hold 3 (weight 8); every other cell averages four such
    // neighbours, (8 * 4 + 2) / 4 = 8, so every pixel is colour B.
    Blocks blocks(4);
    blocks.setAll(0xFFFFFFFF, opaque(31, 0, 0) | 1, opaque(0, 0, 31));
    const std::vector<uint8_t> img = expand(blocks, true, 16, 8);
    for (uint32_t y = 0; y < 8; ++y)
    {
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(at(img, 16, x, y), (Pixel{0, 0, 255, 255})) << x << "," << y;
    }
}

TEST(PVRTCTest, BlocksAreReadInTwiddledOrder)
{
    // Block (bx, by) has colour A red = bx + 1 and green = by + 1 (5 bits), weight 0. At its
    // sample point (x = 2 + 4 bx, y = 2 + 4 by) a pixel is that colour alone: c * 8 + c / 4.
    // The indices below are worked out by hand from the interleaving of the block coordinates.
    struct Grid
    {
        uint32_t w, h, xb, yb;
        std::vector<uint32_t> index; // of block (bx, by) at [by * xb + bx]
    };
    const Grid grids[] = {
        {16, 8, 4, 2, {0, 2, 4, 6, 1, 3, 5, 7}},
        {8, 16, 2, 4, {0, 2, 1, 3, 4, 6, 5, 7}},
        {16, 16, 4, 4, {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15}},
    };
    for (const Grid& g : grids)
    {
        Blocks blocks(g.xb * g.yb);
        for (uint32_t by = 0; by < g.yb; ++by)
        {
            for (uint32_t bx = 0; bx < g.xb; ++bx)
                blocks.set(g.index[by * g.xb + bx], 0, opaque(bx + 1, by + 1, 0), opaque(0, 0, 0));
        }
        const std::vector<uint8_t> img = expand(blocks, false, g.w, g.h);
        for (uint32_t by = 0; by < g.yb; ++by)
        {
            for (uint32_t bx = 0; bx < g.xb; ++bx)
            {
                const int r = int(bx + 1) * 8 + int(bx + 1) / 4;
                const int gr = int(by + 1) * 8 + int(by + 1) / 4;
                EXPECT_EQ(at(img, g.w, 2 + 4 * bx, 2 + 4 * by), (Pixel{r, gr, 0, 255}))
                    << g.w << "x" << g.h << " block " << bx << "," << by;
            }
        }
    }
}

TEST(PVRTCTest, TheNeighbourhoodWrapsAtTheEdges)
{
    // Pixel (0, 0) of an 8 x 8 level lies between blocks (1, 1), (0, 1), (1, 0), (0, 0) with
    // u = v = 2. Only block (1, 1), index 3, is red (31): top = 31 * 4 - 31 * 2 = 62, bottom = 0,
    // value = 62 * 4 - 2 * 62 = 124, red = 62 + 1 = 63.
    Blocks blocks(4);
    blocks.setAll(0, opaque(0, 0, 0), opaque(0, 0, 0));
    blocks.set(3, 0, opaque(31, 0, 0), opaque(0, 0, 0));
    const std::vector<uint8_t> img = expand(blocks, false, 8, 8);
    EXPECT_EQ(at(img, 8, 0, 0), (Pixel{63, 0, 0, 255}));
    // A 4 x 4 level still reads 2 x 2 blocks and writes its 16 pixels only.
    std::vector<uint8_t> small(4 * 4 * 4 + 4, 0xCD);
    EXPECT_TRUE(decompress(blocks.bytes.data(), blocks.bytes.size(), false, 4, 4, small.data()));
    EXPECT_EQ(small[64], 0xCD);
}

TEST(PVRTCTest, RefusesBadSizesAndShortInput)
{
    Blocks blocks(4);
    std::vector<uint8_t> out(12 * 12 * 4);
    EXPECT_FALSE(decompress(blocks.bytes.data(), blocks.bytes.size(), false, 12, 12, out.data()));
    EXPECT_FALSE(decompress(blocks.bytes.data(), blocks.bytes.size(), false, 0, 8, out.data()));
    EXPECT_FALSE(decompress(blocks.bytes.data(), blocks.bytes.size() - 1, false, 8, 8, out.data()));
    EXPECT_FALSE(decompress(blocks.bytes.data(), blocks.bytes.size(), true, 32, 8, out.data()));
    EXPECT_EQ(GetCompressedSize(false, 4, 4), 32u);
    EXPECT_EQ(GetCompressedSize(true, 8, 8), 32u);
    EXPECT_EQ(GetCompressedSize(true, 32, 16), 128u);
}

} // namespace
