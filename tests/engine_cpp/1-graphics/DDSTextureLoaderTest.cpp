// DDS files: layouts, the in-place colour swaps, and files whose headers lie.

#include "engine_cpp/1-graphics/DDSTextureLoader.h"

#include "support/AssertCapture.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Vantu;
using vtest::Bytes;
using vtest::DDSFile;

// Members are destroyed in reverse order, so data goes before the buffer it points into. Keep file
// declared first.
struct Loaded
{
    Bytes file; // the buffer the data points into
    std::unique_ptr<TextureData> data;
};

// Passing false leaves the buffer with the vector instead of handing it to the texture data.
// Returning the struct does not disturb the pixel pointers, since moving a vector keeps its
// storage.
Loaded load(const DDSFile& f)
{
    Loaded l{f.bytes(), nullptr};
    l.data.reset(DDSTextureLoader::load(l.file.data(), uint32_t(l.file.size()), false));
    return l;
}

// Each byte tells its own position, modulo 256, so moved or swapped bytes show up.
Bytes sequence(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i);
    return b;
}

TEST(DDSTextureLoaderTest, NoMipsAndNoDepthGiveOneLevelInPlace)
{
    DDSFile f;
    f.width = 2;
    f.height = 2;
    f.payload = sequence(16);
    Loaded l = load(f);
    ASSERT_TRUE(l.data);
    EXPECT_EQ(l.data->m_format, TextureFormat::RGBA8);
    EXPECT_EQ(l.data->m_depth, 1);
    EXPECT_EQ(l.data->m_mipmapCount, 1);
    EXPECT_EQ(l.data->m_imageCount, 1);
    // Pointer equality proves the pixels were not copied. They start at 128: 4 bytes of magic plus
    // the 124-byte DDS header.
    EXPECT_EQ(l.data->m_images[0].m_pixels[0], l.file.data() + 128);
    EXPECT_EQ(l.data->m_images[0].m_sizes[0], 16u);
    EXPECT_EQ(l.file[128], 0); // RGBA order: nothing swapped
}

// The swap happens inside the file buffer, so the expected pixels are compared with l.file. The
// flag bit 0x1 says that the file has alpha: the 0x41 row keeps its stored 0, while the 0x40 row
// with 32 bits gets 255 in the fourth byte.
TEST(DDSTextureLoaderTest, BlueFirstPixelsAreSwappedAndPaddingMadeOpaque)
{
    struct Case
    {
        uint32_t flags, bits;
        TextureFormat format;
        Bytes expected; // first pixel after loading
    };
    // Stored B, G, R (, X or A) = 1, 2, 3 (, 0).
    const Case cases[] = {
        {0x40, 24, TextureFormat::RGB8, {3, 2, 1}},
        {0x40, 32, TextureFormat::RGBA8, {3, 2, 1, 255}}, // X8R8G8B8: no alpha in the file
        {0x41, 32, TextureFormat::RGBA8, {3, 2, 1, 0}},
    };
    for (const Case& c : cases)
    {
        DDSFile f;
        f.width = 2;
        f.height = 1;
        f.flags = c.flags;
        f.bits = c.bits;
        // With little-endian pixels a red mask of 0xFF0000 is the third byte and a blue mask of
        // 0xFF the first, which makes the stored order B, G, R.
        f.masks[0] = 0xFF0000;
        f.masks[2] = 0xFF;
        const uint32_t bpp = c.bits / 8;
        // Filling with 0 leaves the fourth byte of a 32-bit pixel at 0, so a 255 found there later
        // was written by the loader.
        f.payload.assign(2 * bpp, 0);
        for (uint32_t p = 0; p < 2; ++p)
        {
            f.payload[p * bpp] = 1;
            f.payload[p * bpp + 1] = 2;
            f.payload[p * bpp + 2] = 3;
        }
        Loaded l = load(f);
        ASSERT_TRUE(l.data) << c.flags << " " << c.bits;
        EXPECT_EQ(l.data->m_format, c.format);
        // The second pixel checks that the loader steps by the right pixel size, 3 or 4 bytes.
        for (uint32_t p = 0; p < 2; ++p)
            EXPECT_EQ(Bytes(l.file.begin() + 128 + p * bpp, l.file.begin() + 128 + (p + 1) * bpp), c.expected);
    }
}

TEST(DDSTextureLoaderTest, ArrayOfFourHasAFullChainPerImage)
{
    DDSFile f;
    f.width = 8;
    f.height = 8;
    f.mips = 4;
    f.dx10 = true;
    f.arraySize = 4;
    // One image is 8x8, 4x4, 2x2 and 1x1 texels at 4 bytes: 85 * 4 = 340 bytes, and 1360 for all
    // four images.
    const uint32_t chain = (64 + 16 + 4 + 1) * 4;
    f.payload = sequence(chain * 4);
    Loaded l = load(f);
    ASSERT_TRUE(l.data);
    EXPECT_EQ(l.data->m_imageCount, 4);
    EXPECT_EQ(l.data->m_mipmapCount, 4);
    // The DX10 extension adds 20 bytes after the first 128. From here the layout is image by
    // image, each with its complete mip chain, not mip by mip.
    const uint8_t* expected = l.file.data() + 148;
    for (uint32_t image = 0; image < 4; ++image)
    {
        for (uint32_t mip = 0; mip < 4; ++mip)
        {
            const uint32_t side = 8 >> mip;
            EXPECT_EQ(l.data->m_images[image].m_pixels[mip], expected) << image << " " << mip;
            EXPECT_EQ(l.data->m_images[image].m_sizes[mip], side * side * 4);
            expected += side * side * 4;
        }
    }
    // The walk must end exactly at the end of the file: 148 + 1360 = 1508.
    EXPECT_EQ(expected, l.file.data() + l.file.size());
}

TEST(DDSTextureLoaderTest, FormatsFromFourCCMasksAndDxgi)
{
    struct Case
    {
        const char* name;
        DDSFile file;
        TextureFormat format;
        uint32_t levelSize;
    };
    // The byte count has to match whole 4x4 blocks. A 2x2 BC1 image still takes one 8-byte block,
    // and a 5x5 BC4 image takes 2 x 2 blocks of 8 bytes, so 32.
    auto fourcc = [](const char* code, uint32_t side, uint32_t bytes) {
        DDSFile f;
        f.flags = 4;
        f.code = vtest::fourCC(code);
        f.width = f.height = side;
        f.payload.assign(bytes, 0);
        return f;
    };
    // Always 2x2, so format 10 at 8 bytes per texel needs 32 bytes, format 61 at one byte needs 4,
    // and format 83 needs one 16-byte block.
    auto dxgi = [](uint32_t format, uint32_t bytes) {
        DDSFile f;
        f.dx10 = true;
        f.dxgi = format;
        f.width = f.height = 2;
        f.payload.assign(bytes, 0);
        return f;
    };
    // Built by hand because this layout is recognised by its bit count and masks: luminance in the
    // low byte, alpha in the high byte. 16 texels of 2 bytes make the level size of 32.
    DDSFile luminanceAlpha;
    luminanceAlpha.flags = 0x20001;
    luminanceAlpha.bits = 16;
    luminanceAlpha.masks[0] = 0xFF;
    luminanceAlpha.masks[1] = 0;
    luminanceAlpha.masks[3] = 0xFF00;
    luminanceAlpha.payload.assign(32, 0);
    DDSFile grey;
    grey.flags = 0x20000;
    grey.bits = 8;
    grey.payload.assign(16, 0);
    const Case cases[] = {
        {"BC1 2x2", fourcc("DXT1", 2, 8), TextureFormat::BC1, 8},
        {"BC3 2x2", fourcc("DXT5", 2, 16), TextureFormat::BC3, 16},
        {"DXT3", fourcc("DXT3", 4, 16), TextureFormat::BC2, 16},
        {"BC4U", fourcc("BC4U", 5, 32), TextureFormat::BC4, 32},
        {"BC7U", fourcc("BC7U", 4, 16), TextureFormat::BC7, 16},
        {"L8A8", luminanceAlpha, TextureFormat::RG8, 32},
        {"L8", grey, TextureFormat::R8, 16},
        {"RGBA16F", dxgi(10, 32), TextureFormat::RGBA16F, 32},
        {"R8_UNORM", dxgi(61, 4), TextureFormat::R8, 4},
        {"BC5", dxgi(83, 16), TextureFormat::BC5, 16},
    };
    for (const Case& c : cases)
    {
        Loaded l = load(c.file);
        ASSERT_TRUE(l.data) << c.name;
        EXPECT_EQ(l.data->m_format, c.format) << c.name;
        EXPECT_EQ(l.data->m_images[0].m_sizes[0], c.levelSize) << c.name;
    }
}

// Each row must give three results together: a null return, the buffer freed exactly once although
// loading failed, and at least one reported assertion. A caller that passes true therefore must
// not free the buffer after a failure.
TEST(DDSTextureLoaderTest, LyingOrUnsupportedFilesAreRefusedAndGivenBack)
{
    struct Case
    {
        const char* name;
        DDSFile file;
        // The payload is 64 bytes, so 64 + 30 removes all of it and leaves 98 of the 128 header
        // bytes, while 64 + 10 leaves half of the 20-byte DX10 extension.
        size_t cut = 0; // bytes dropped from the end
    };
    // The unchanged file is a 4x4 RGBA8 image whose 64 payload bytes fit exactly. That is why
    // dropping one byte is enough to fail, why an array of 2 needs 128 bytes that are not there,
    // and why 4 mips are too many: the chain 4, 2, 1 has three levels.
    auto with = [](auto change) {
        DDSFile f;
        f.payload.assign(64, 0);
        change(f);
        return f;
    };
    const Case cases[] = {
        {"header cut short", with([](DDSFile&) {}), 64 + 30},
        {"DX10 header cut short", with([](DDSFile& f) { f.dx10 = true; }), 64 + 10},
        {"header size", with([](DDSFile& f) { f.headerSize = 4000; })},
        {"pixels cut short", with([](DDSFile&) {}), 1},
        {"mip count 30", with([](DDSFile& f) { f.mips = 30; })},
        {"mip count past the chain", with([](DDSFile& f) { f.mips = 4; })},
        {"width 70000", with([](DDSFile& f) { f.width = 70000; })},
        {"width 0", with([](DDSFile& f) { f.width = 0; })},
        {"array size 0", with([](DDSFile& f) {
             f.dx10 = true;
             f.arraySize = 0;
         })},
        {"array size 1e9", with([](DDSFile& f) {
             f.dx10 = true;
             f.arraySize = 1000000000;
         })},
        {"array past the file", with([](DDSFile& f) {
             f.dx10 = true;
             f.arraySize = 2;
         })},
        {"unknown FourCC", with([](DDSFile& f) {
             f.flags = 4;
             f.code = vtest::fourCC("ABCD");
         })},
        {"sRGB DXGI", with([](DDSFile& f) {
             f.dx10 = true;
             f.dxgi = 29;
         })},
        {"R5G6B5", with([](DDSFile& f) {
             f.flags = 0x40;
             f.bits = 16;
             f.masks[0] = 0xF800;
             f.masks[1] = 0x7E0;
             f.masks[2] = 0x1F;
         })},
        {"48-bit", with([](DDSFile& f) {
             f.flags = 0x40;
             f.bits = 48;
         })},
        {"huge depth past the file", with([](DDSFile& f) { f.depth = 60000; })},
    };
    for (const Case& c : cases)
    {
        vtest::CountingFileMgr files;
        vtest::AssertCapture capture;
        Bytes bytes = c.file.bytes();
        bytes.resize(bytes.size() - c.cut);
        // Copied after the cut, so the loader is given the shortened length along with the
        // shortened data. It must be a heap copy because the loader gives the buffer back itself.
        uint8_t* data = vtest::heapCopy(bytes);
        EXPECT_EQ(DDSTextureLoader::load(data, uint32_t(bytes.size()), true), nullptr) << c.name;
        EXPECT_EQ(files.m_frees, 1) << c.name;
        EXPECT_GE(capture.count(), 1u) << c.name;
    }
}

// On success ownership passes to the TextureData: nothing is freed by load(), and deleting the
// data frees the file once.
TEST(DDSTextureLoaderTest, DataGivesTheFileBackOnceWhenAsked)
{
    vtest::CountingFileMgr files;
    DDSFile f;
    f.payload.assign(64, 7);
    const Bytes bytes = f.bytes();
    TextureData* data = DDSTextureLoader::load(vtest::heapCopy(bytes), uint32_t(bytes.size()), true);
    ASSERT_NE(data, nullptr);
    // An early free would leave the pixel pointers dangling, since they point into this buffer.
    EXPECT_EQ(files.m_frees, 0);
    delete data;
    EXPECT_EQ(files.m_frees, 1);
}

} // namespace
