// PNG files of every colour type and bit depth, and the ones refused.

#include "engine_cpp/1-graphics/PNGTextureLoader.h"

#include "engine_cpp/1-memory/MemoryMgr.h"
#include "support/AssertCapture.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Vantu;
using vtest::Bytes;

// Wraps the loader's raw result so that each test frees its texture on exit. A refused file comes
// back as null and so as an empty pointer, which the refusal test checks for. The two palette
// out-arguments are left at their defaults here.
std::unique_ptr<TextureData> decode(const Bytes& png)
{
    return std::unique_ptr<TextureData>(PNGTextureLoader::load(png.data(), uint32_t(png.size())));
}

// Copies exactly m_sizes[0] bytes of image 0, level 0, so comparing the result with an expected
// list checks the level's size as well as its content.
Bytes levelBytes(const TextureData& d)
{
    return Bytes(d.m_images[0].m_pixels[0], d.m_images[0].m_pixels[0] + d.m_images[0].m_sizes[0]);
}

TEST(PNGTextureLoaderTest, EveryAcceptedKindDecodesToItsFormat)
{
    struct Case
    {
        const char* name;
        vtest::PngColour colour;
        unsigned depth;
        Bytes raw; // 2 x 1 pixels as the PNG stores them
        TextureFormat format;
        uint8_t channelEncoding;
        Bytes expected;
        Bytes palette = {};
    };
    // PNG stores 16-bit samples high byte first while the decoded texture holds them low byte
    // first, so grey 0x12, 0x34 becomes 0x34, 0x12. 16-bit RGB is cut down to its high bytes and
    // gets alpha 255. In the palette case 0x10 packs index 1 and then index 0, so the second
    // entry, 40 50 60 70, comes out first.
    const Case cases[] = {
        {"grey 8", vtest::kPngGrey, 8, {10, 200}, TextureFormat::R8, 1, {10, 200}},
        {"grey 16", vtest::kPngGrey, 16, {0x12, 0x34, 0xAB, 0xCD}, TextureFormat::R16, 3, {0x34, 0x12, 0xCD, 0xAB}},
        {"rgb 8", vtest::kPngRGB, 8, {1, 2, 3, 4, 5, 6}, TextureFormat::RGBA8, 1, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"rgb 16",
         vtest::kPngRGB,
         16,
         {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0},
         TextureFormat::RGBA8,
         1,
         {1, 2, 3, 255, 4, 5, 6, 255}},
        {"rgba 8", vtest::kPngRGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}, TextureFormat::RGBA8, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"rgba 16",
         vtest::kPngRGBA,
         16,
         {0x12, 0x34, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0xFF, 0xFE},
         TextureFormat::RGBA16,
         3,
         {0x34, 0x12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0xFE, 0xFF}},
        {"grey + alpha 8",
         vtest::kPngGreyAlpha,
         8,
         {9, 100, 50, 255},
         TextureFormat::RGBA8,
         1,
         {9, 9, 9, 100, 50, 50, 50, 255}},
        {"palette 4 bits",
         vtest::kPngPalette,
         4,
         {0x10},
         TextureFormat::RGBA8,
         1,
         {40, 50, 60, 70, 10, 20, 30, 255},
         {10, 20, 30, 255, 40, 50, 60, 70}},
    };
    for (const Case& c : cases)
    {
        const Bytes png = vtest::encodePng(c.raw, 2, 1, c.colour, c.depth, c.palette);
        // Stops on a failure of the encoder helper, which would otherwise look like a refusal by
        // the loader.
        ASSERT_FALSE(png.empty()) << c.name;
        std::unique_ptr<TextureData> d = decode(png);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->m_format, c.format) << c.name;
        EXPECT_EQ(d->m_width, 2) << c.name;
        EXPECT_EQ(d->m_height, 1) << c.name;
        EXPECT_EQ(d->m_depth, 1) << c.name;
        EXPECT_EQ(d->m_channelEncoding, c.channelEncoding) << c.name;
        EXPECT_EQ(levelBytes(*d), c.expected) << c.name;
    }
}

TEST(PNGTextureLoaderTest, PaletteIsHandedOutPacked)
{
    // The byte 0x01 holds the two 4-bit indices 0 and 1, and the palette argument lists four bytes
    // per entry, so eight bytes make two entries.
    const Bytes png = vtest::encodePng({0x01}, 2, 1, vtest::kPngPalette, 4, {1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0});
    uint32_t count = 0;
    uint32_t* palette = nullptr;
    std::unique_ptr<TextureData> d(PNGTextureLoader::load(png.data(), uint32_t(png.size()), &count, &palette));
    ASSERT_TRUE(d);
    ASSERT_EQ(count, 2u);
    ASSERT_NE(palette, nullptr);
    // An entry's first byte lands in the top bits: 1, 2, 3, 4 packs to 0x01020304.
    EXPECT_EQ(palette[0], 0x01020304u);
    EXPECT_EQ(palette[1], 0xA0B0C0D0u);
    // The palette is a separate allocation from the global heap that the caller has to give back;
    // destroying the texture does not cover it.
    MemoryMgr::getGlobalHeap()->free(palette, __FILE__, __LINE__);
}

TEST(PNGTextureLoaderTest, RefusedKindsAndBrokenFilesGiveNullAndAReport)
{
    struct Case
    {
        const char* name;
        Bytes png;
        const char* message;
    };
    Bytes truncated = vtest::encodePng({1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, vtest::kPngRGBA, 8);
    // The closing chunk of a PNG takes 12 bytes, so cutting 20 removes it and the last 8 bytes of
    // what precedes it.
    truncated.resize(truncated.size() - 20);
    Bytes badCrc = vtest::encodePng({1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, vtest::kPngRGBA, 8);
    // The signature takes 8 bytes, the chunk's length and type 8 and its data 13, so offset 29 is
    // the first byte of the stored checksum. The header fields stay valid and only the CRC
    // disagrees.
    badCrc[29] ^= 0x55; // inside the header chunk
    const Case cases[] = {
        {"grey 4 bits", vtest::encodePng({0x12}, 2, 1, vtest::kPngGrey, 4), "Only bit depth of 8 and 16"},
        {"grey + alpha 16", vtest::encodePng({0, 1, 0, 2, 0, 3, 0, 4}, 2, 1, vtest::kPngGreyAlpha, 16),
         "GREY+ALPHA and RGB are not allowed in png"},
        {"truncated", truncated, ""},
        {"bad header CRC", badCrc, ""},
    };
    for (const Case& c : cases)
    {
        ASSERT_FALSE(c.png.empty()) << c.name;
        // A new capture for each case keeps the count of exactly one report tied to a single file.
        vtest::AssertCapture capture;
        EXPECT_FALSE(decode(c.png)) << c.name;
        ASSERT_EQ(capture.count(), 1u) << c.name;
        EXPECT_EQ(capture.asserts()[0].category, kAssertCategoryEngineData) << c.name;
        EXPECT_EQ(capture.countMessage(c.message), 1u) << c.name;
    }
}

} // namespace
