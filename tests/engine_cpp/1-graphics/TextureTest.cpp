// Texture descriptions, decoded images and the texture resource's own fields.

#include "engine_cpp/1-graphics/Texture.h"

#include "engine_cpp/1-graphics/TextureLoader.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace Vantu;

// A full chain halves the size down to 1, which takes floor(log2(size)) + 1 levels: 255 gives 8
// and 256 gives 9. Size 0 is answered with 1.
TEST(TextureMipCountTest, FullChainAtEverySize)
{
    struct Case
    {
        uint32_t size, mips;
    };
    // A float logarithm gives 13 and 15 at 8192 and 32768, and 2 at 1.
    const Case cases[] = {{0, 1},     {1, 1},     {2, 2},      {3, 2},      {255, 8},   {256, 9},
                          {8191, 13}, {8192, 14}, {32767, 15}, {32768, 16}, {65535, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(GetMaxMipCount(c.size), c.mips) << c.size;
    // Walks every 16-bit size from 2 up. The count may grow by one only at a power of two, where s
    // & (s - 1) is 0: 8 & 7 is 0, while 9 & 8 is 8. The table above anchors the walk at size 1.
    for (uint32_t s = 2; s < 65536; ++s)
        ASSERT_EQ(GetMaxMipCount(s), GetMaxMipCount(s - 1) + ((s & (s - 1)) == 0 ? 1u : 0u)) << s;
}

// The requested count is held between 1 and the full chain of the largest dimension. For 256 x 16,
// a request of 20 becomes the 9 levels of 256, and a request of 0 becomes 1.
TEST(TextureMipCountTest, DescriptionMakersClampTheRequest)
{
    EXPECT_EQ(TextureDesc::Make2D(256, 16, TextureFormat::RGBA8, 20, 0).m_mipCount, 9);
    EXPECT_EQ(TextureDesc::Make2D(1, 1, TextureFormat::RGBA8, 4, 0).m_mipCount, 1);
    EXPECT_EQ(TextureDesc::Make2D(8192, 8192, TextureFormat::RGBA8, 99, 0).m_mipCount, 14);
    EXPECT_EQ(TextureDesc::Make1D(32768, TextureFormat::R8, 99, 0).m_mipCount, 16);
    EXPECT_EQ(TextureDesc::Make2D(64, 64, TextureFormat::RGBA8, 0, 0).m_mipCount, 1);
    // Depth counts as a dimension here: the 4 x 4 face alone would allow 3 levels, but the depth
    // of 64 allows 7.
    const TextureDesc d = TextureDesc::Make3D(4, 4, 64, TextureFormat::R8, 99, 0x8000);
    EXPECT_EQ(d.m_mipCount, 7);
    EXPECT_EQ(d.m_depth, 64);
    EXPECT_EQ(d.m_flags, 0x8000u);
    const TextureDesc a = TextureDesc::Make2DArray(16, 8, 6, TextureFormat::RG8, 3, 0);
    EXPECT_EQ(a.m_arraySize, 6);
    EXPECT_EQ(a.m_depth, 1);
    // The full chain for 16 is 5 levels, so the request for 3 is within range and is kept.
    EXPECT_EQ(a.m_mipCount, 3);
    // A description nobody filled has no format.
    EXPECT_EQ(uint32_t(TextureDesc{}.getFormat()), 52u);
}

} // namespace

namespace {

using namespace Vantu;

// Fills in the description fields directly, so names, sizes and flags can be tested without
// creating a graphics object.
class PlainTexture : public Texture
{
public:
    PlainTexture(TextureFormat format, uint16_t w, uint16_t h, uint8_t mips, TextureType type = TEXTURE_2D)
    {
        m_format = uint8_t(format);
        m_width = w;
        m_height = h;
        // Depth and array size start at 1 rather than 0, as the memory size is multiplied by them.
        // Tests that need more use the setters below.
        m_depth = 1;
        m_arraySize = 1;
        m_mipCount = mips;
        m_type = type;
    }
    void setDepth(uint16_t d) { m_depth = d; }
    void setArraySize(uint16_t n) { m_arraySize = n; }
};

// Channels the format lacks come back as 0, alpha included. R16 is read as two separate bytes, 6
// and 7, and not as one 16-bit value.
TEST(TextureDataTest, PixelAddressesAndColoursByFormat)
{
    struct Case
    {
        TextureFormat format;
        uint32_t bytesPerPixel;
        Vector4 colour; // of pixel (1, 1)
    };
    // Pixel (1, 1) of a 2 x 2 level starts at byte 3 x bpp; bytes count up from 0.
    const Case cases[] = {
        {TextureFormat::R8, 1, Vector4(3 / 255.0f, 0, 0, 0)},
        {TextureFormat::RGB8, 3, Vector4(9 / 255.0f, 10 / 255.0f, 11 / 255.0f, 0)},
        {TextureFormat::RGBA8, 4, Vector4(12 / 255.0f, 13 / 255.0f, 14 / 255.0f, 15 / 255.0f)},
        {TextureFormat::R16, 2, Vector4(6 / 255.0f, 7 / 255.0f, 0, 0)},
    };
    // Exactly the size of the largest level used, 2 x 2 pixels of 4 bytes.
    uint8_t pixels[16];
    for (int i = 0; i < 16; ++i)
        pixels[i] = uint8_t(i);
    TextureLoader loader;
    for (const Case& c : cases)
    {
        std::unique_ptr<TextureData> d(loader.createFromPixels(pixels, 2, 2, c.format, 1));
        uint32_t bpp = 0;
        // Compares with the caller's own array, so this also shows that createFromPixels borrows
        // the pixels. The array must outlive the TextureData.
        EXPECT_EQ(d->getPixelAddress(1, 1, &bpp, 0, 0), pixels + 3 * c.bytesPerPixel);
        EXPECT_EQ(bpp, c.bytesPerPixel);
        const Vector4 v = d->getPixelColor(1, 1, 0, 0);
        EXPECT_FLOAT_EQ(v.x, c.colour.x);
        EXPECT_FLOAT_EQ(v.y, c.colour.y);
        EXPECT_FLOAT_EQ(v.z, c.colour.z);
        EXPECT_FLOAT_EQ(v.w, c.colour.w);
        EXPECT_EQ(d->m_images[0].m_sizes[0], 4 * c.bytesPerPixel); // recorded, not copied
    }
}

TEST(TextureDataTest, BadCoordinatesAreReportedAndReadNothing)
{
    uint8_t pixels[16] = {};
    TextureLoader loader;
    std::unique_ptr<TextureData> d(loader.createFromPixels(pixels, 2, 2, TextureFormat::RGBA8, 1));
    // BC1 stores blocks of 4 x 4 pixels, so a single pixel has no address of its own and the
    // request is refused even at (0, 0).
    std::unique_ptr<TextureData> bc1(loader.createFromPixels(pixels, 4, 4, TextureFormat::BC1, 1));
    vtest::AssertCapture capture;
    // Starts at a value that is not zero, so the 0 expected below must have been written by the
    // failing call.
    uint32_t bpp = 7;
    EXPECT_EQ(d->getPixelAddress(2, 0, &bpp, 0, 0), nullptr);
    EXPECT_EQ(bpp, 0u);
    EXPECT_EQ(d->getPixelAddress(0, 2, &bpp, 0, 0), nullptr);
    EXPECT_EQ(d->getPixelAddress(0, 0, &bpp, 1, 0), nullptr);
    EXPECT_EQ(d->getPixelAddress(0, 0, &bpp, 0, 1), nullptr);
    EXPECT_EQ(bc1->getPixelAddress(0, 0, &bpp, 0, 0), nullptr);
    // The colour lookup refuses bad coordinates as well and returns zeros. With the five address
    // lookups above, that makes the six asserts counted next.
    const Vector4 v = d->getPixelColor(5, 5, 0, 0);
    EXPECT_EQ(v.x + v.y + v.z + v.w, 0.0f);
    EXPECT_EQ(capture.count(), 6u);
    EXPECT_EQ(capture.countExpression("image < imageCount"), 1u);
    EXPECT_EQ(capture.countExpression("mipLevel < mipmapCount"), 1u);
}

TEST(TextureDataTest, CopyIsDeepEvenOfBorrowedPixels)
{
    uint8_t pixels[16];
    for (int i = 0; i < 16; ++i)
        pixels[i] = uint8_t(100 + i);
    TextureLoader loader;
    std::unique_ptr<TextureData> d(loader.createFromPixels(pixels, 2, 2, TextureFormat::RGBA8, 1));
    const TextureData copy(*d);
    // The source only borrows the caller's array, so sharing its pointer would tie the copy to
    // memory it does not own.
    ASSERT_NE(copy.m_images[0].m_pixels[0], pixels);
    ASSERT_EQ(copy.m_images[0].m_sizes[0], 16u);
    EXPECT_EQ(memcmp(copy.m_images[0].m_pixels[0], pixels, 16), 0);
    uint32_t bpp = 0;
    // Pixel (1, 1) starts at byte 3 * 4 = 12, which holds 100 + 12 = 112. The lookup works on the
    // copy's own pixels.
    EXPECT_EQ(*copy.getPixelAddress(1, 1, &bpp, 0, 0), 112);
}

TEST(TextureTest, PathIsStoredLowerCaseAndOpenedAsGiven)
{
    PlainTexture t(TextureFormat::RGBA8, 1, 1, 1);
    // rfind with position 0 tests for a prefix; what follows the 0x is left unchecked.
    EXPECT_EQ(t.getResourceName().rfind("Texture 0x", 0), 0u);
    t.setDescription("Glyphs");
    EXPECT_EQ(t.getResourceName().rfind("Glyphs 0x", 0), 0u);
    // Two spellings come out of one path: the lower-case name identifies the resource, while the
    // file path keeps its case for opening. The earlier description is replaced too.
    t.setPath("Textures\\Hero.PNG");
    EXPECT_EQ(t.getResourceName(), "textures/hero.png");
    EXPECT_EQ(t.getFilePath(), "Textures/Hero.PNG");
    EXPECT_EQ(t.getDescription(), "Path Based Resource");
    PlainTexture u(TextureFormat::RGBA8, 1, 1, 1);
    u.setPath("textures/hero.png");
    // The id follows the normalised name, so slashes and case make no difference to it.
    EXPECT_EQ(t.getResourceId(), u.getResourceId());
    // No length limit.
    const std::string longPath = "Data/" + std::string(5000, 'A') + ".png";
    // Setting a path again replaces the earlier one. This one has 5 + 5000 + 4 = 5009 characters,
    // and the lower-case name must keep them all.
    u.setPath(longPath.c_str());
    EXPECT_EQ(u.getFilePath(), longPath);
    EXPECT_EQ(u.getResourceName().size(), longPath.size());
}

// Each level is rounded up to whole 4 x 4 blocks, even in uncompressed formats. A 5 x 5 RGBA8
// level counts as 8 x 8, or 256 bytes, and the 2 x 2 and 1 x 1 levels count 16 pixels each. An 8 x
// 8 BC1 level is 4 blocks of 8 bytes. Depth and array size multiply the result.
TEST(TextureTest, MemorySizeCountsWholeBlocks)
{
    struct Case
    {
        TextureFormat format;
        uint16_t w, h;
        uint8_t mips;
        TextureType type;
        uint16_t depth, arraySize;
        uint64_t bytes;
    };
    const Case cases[] = {
        {TextureFormat::RGBA8, 5, 5, 1, TEXTURE_2D, 1, 1, 256},
        {TextureFormat::RGBA8, 8, 8, 4, TEXTURE_2D, 1, 1, (64 + 16 + 16 + 16) * 4},
        {TextureFormat::BC1, 8, 8, 1, TEXTURE_2D, 1, 1, 32},
        {TextureFormat::R8, 4, 4, 1, TEXTURE_3D, 8, 1, 128},
        {TextureFormat::R8, 4, 4, 1, TEXTURE_2D_ARRAY, 1, 3, 48},
    };
    for (const Case& c : cases)
    {
        PlainTexture t(c.format, c.w, c.h, c.mips, c.type);
        t.setDepth(c.depth);
        t.setArraySize(c.arraySize);
        EXPECT_EQ(t.getMemorySize(), c.bytes) << c.w << "x" << c.h;
    }
}

TEST(TextureTest, NamedSettersReplaceOnlyTheirBits)
{
    struct Case
    {
        // A pointer to member, so that one loop can drive all the setters.
        void (Texture::*setter)(uint32_t);
        uint32_t mask;
    };
    // The wider masks are unions of the narrow ones: 0x0C, 0x30 and 0xC0 make 0xFC, and the wrap,
    // filter and border masks together make 0x181FFC.
    const Case cases[] = {
        {&Texture::setWrapFlags, 0xFC},        {&Texture::setWrapUFlags, 0x0C},
        {&Texture::setWrapVFlags, 0x30},       {&Texture::setWrapWFlags, 0xC0},
        {&Texture::setFilterFlags, 0x1F00},    {&Texture::setMinFilterFlags, 0x0300},
        {&Texture::setMagFilterFlags, 0x0C00}, {&Texture::setMipFilterFlags, 0x1000},
        {&Texture::setBorderFlags, 0x180000},  {&Texture::setSamplerFlags, 0x181FFC},
    };
    for (const Case& c : cases)
    {
        PlainTexture t(TextureFormat::RGBA8, 1, 1, 1);
        (t.*c.setter)(0xFFFFFFFF & c.mask);
        // Every bit of the mask can be set, starting from a new texture whose flags are 0.
        EXPECT_EQ(t.getFlags(), c.mask);
        vtest::AssertCapture capture;
        (t.*c.setter)(~c.mask);
        EXPECT_EQ(capture.countExpression("(_subFlags & ~_mask) == 0"), 1u);
        // Bits outside the mask are reported and dropped. The value passed has none inside it, so
        // the bits set before are cleared: for 0x0C the flags go from 0x0C to 0.
        EXPECT_EQ(t.getFlags(), 0u);
    }
}

} // namespace
