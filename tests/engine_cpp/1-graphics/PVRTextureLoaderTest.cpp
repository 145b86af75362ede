// PVR version 3 files: borrowed levels, cube maps, PVRTC1 expansion and lying headers.

#include "engine_cpp/1-graphics/PVRTextureLoader.h"

#include "support/AssertCapture.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Vantu;
using vtest::Bytes;
using vtest::PVRFile;

constexpr uint32_t kPVRTC1_RGBA_4bpp = 3;
constexpr uint32_t kPVRTC2_4bpp = 5;

// Builds an uncompressed file with one level's worth of pixels, w * h * 4 bytes. The payload is
// sized here once, so a test that changes the header fields afterwards must refill it, or it gets
// a header that disagrees with the data.
PVRFile rgba8(uint32_t w, uint32_t h)
{
    PVRFile f;
    f.formatLow = PVRFile::names("rgba");
    f.formatHigh = PVRFile::widths(8, 8, 8, 8);
    f.width = w;
    f.height = h;
    f.payload.assign(size_t(w) * h * 4, 0x11);
    return f;
}

TEST(PVRTextureLoaderTest, UncompressedLevelsPointIntoTheFile)
{
    PVRFile f = rgba8(4, 2);
    f.metadata = 12;
    Bytes file = f.bytes();
    // With false as the last argument the buffer stays with the caller. The levels point into it,
    // so file has to outlive data.
    std::unique_ptr<TextureData> data(PVRTextureLoader::load(file.data(), uint32_t(file.size()), false));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->m_format, TextureFormat::RGBA8);
    // Pixels start after the 52-byte header and the 12 bytes of metadata. Comparing addresses
    // rather than content shows that nothing was copied.
    EXPECT_EQ(data->m_images[0].m_pixels[0], file.data() + 52 + 12);
    EXPECT_EQ(data->m_images[0].m_sizes[0], 32u);
}

TEST(PVRTextureLoaderTest, ChannelLayoutsGiveTheirFormats)
{
    struct Case
    {
        const char* names;
        uint32_t widths;
        TextureFormat format;
        uint32_t bytesPerPixel;
    };
    const Case cases[] = {
        {"l", PVRFile::widths(8), TextureFormat::R8, 1},
        {"a", PVRFile::widths(8), TextureFormat::R8, 1},
        {"la", PVRFile::widths(8, 8), TextureFormat::RG8, 2},
        {"rgb", PVRFile::widths(8, 8, 8), TextureFormat::RGB8, 3},
    };
    for (const Case& c : cases)
    {
        PVRFile f;
        f.formatLow = PVRFile::names(c.names);
        f.formatHigh = c.widths;
        // The size fields keep their defaults, which describe 16 pixels, so the payload and the
        // expected level size are both 16 times the bytes per pixel.
        f.payload.assign(16 * c.bytesPerPixel, 0);
        Bytes file = f.bytes();
        std::unique_ptr<TextureData> data(PVRTextureLoader::load(file.data(), uint32_t(file.size()), false));
        ASSERT_TRUE(data) << c.names;
        EXPECT_EQ(data->m_format, c.format) << c.names;
        EXPECT_EQ(data->m_images[0].m_sizes[0], 16 * c.bytesPerPixel) << c.names;
    }
}

TEST(PVRTextureLoaderTest, CubeMapHasSixImagesPerLevel)
{
    PVRFile f = rgba8(4, 4);
    f.faces = 6;
    f.mips = 2;
    // Level 0 is 4 x 4 x 4 = 64 bytes and level 1 is 2 x 2 x 4 = 16, each stored for six faces:
    // 480 bytes in all.
    f.payload.assign((64 + 16) * 6, 0);
    Bytes file = f.bytes();
    std::unique_ptr<TextureData> data(PVRTextureLoader::load(file.data(), uint32_t(file.size()), false));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->m_imageCount, 6);
    EXPECT_EQ(data->m_mipmapCount, 2);
    // Level by level, each level holding its faces in turn.
    const uint8_t* expected = file.data() + 52;
    for (uint32_t mip = 0; mip < 2; ++mip)
    {
        for (uint32_t face = 0; face < 6; ++face)
        {
            EXPECT_EQ(data->m_images[face].m_pixels[mip], expected);
            EXPECT_EQ(data->m_images[face].m_sizes[mip], mip == 0 ? 64u : 16u);
            // The pointer walks the file in storage order: level 0 covers offsets 0 to 383 of the
            // payload, and level 1 of face 0 starts at 384.
            expected += mip == 0 ? 64 : 16;
        }
    }
}

TEST(PVRTextureLoaderTest, PVRTC1IsExpandedToRGBA8AndTheFileGivenBack)
{
    // A 4 x 4 level occupies (8 x 8 x 4 + 7) / 8 = 32 bytes in the file and expands to 64.
    vtest::CountingFileMgr files;
    PVRFile f;
    f.formatLow = kPVRTC1_RGBA_4bpp;
    f.mips = 3;
    // The levels are 4 x 4, 2 x 2 and 1 x 1, yet each takes four 8-byte blocks, because the
    // compressed size does not fall below 32 bytes. The payload is therefore 96 bytes.
    for (int level = 0; level < 3; ++level)
    {
        for (int block = 0; block < 4; ++block)
        {
            // Four modulation bytes, then colour A as 0xFFFE and colour B as 0xFFFF, low byte
            // first. The cleared lowest bit of A is the modulation mode; both colours are opaque
            // white, so every pixel has to come out as 255.
            const uint8_t white[8] = {0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
            f.payload.insert(f.payload.end(), white, white + 8);
        }
    }
    const Bytes bytes = f.bytes();
    // Passing true hands the buffer over to the loader, so it must be a heap copy and not the
    // vector's own storage.
    std::unique_ptr<TextureData> data(PVRTextureLoader::load(vtest::heapCopy(bytes), uint32_t(bytes.size()), true));
    ASSERT_TRUE(data);
    EXPECT_EQ(files.m_frees, 1); // the compressed file is not needed any more
    EXPECT_EQ(data->m_format, TextureFormat::RGBA8);
    EXPECT_EQ(data->m_mipmapCount, 3);
    const uint32_t sizes[3] = {64, 16, 4};
    for (uint32_t mip = 0; mip < 3; ++mip)
    {
        ASSERT_EQ(data->m_images[0].m_sizes[mip], sizes[mip]);
        for (uint32_t i = 0; i < sizes[mip]; ++i)
            ASSERT_EQ(data->m_images[0].m_pixels[mip][i], 255) << mip << " " << i;
    }
    // The expanded levels lie back to back, so level 1 begins right after the 64 bytes of level 0.
    EXPECT_EQ(data->m_images[0].m_pixels[1], data->m_images[0].m_pixels[0] + 64);
}

TEST(PVRTextureLoaderTest, LyingOrUnsupportedFilesAreRefusedAndGivenBack)
{
    struct Case
    {
        const char* name;
        PVRFile file;
        // Bytes removed from the end of the finished file; 0 leaves it whole.
        size_t cut = 0;
    };
    // Applies the change after rgba8 has sized the payload, so a changed width, face count or mip
    // count claims something the 64 payload bytes do not back up.
    auto with = [](auto change) {
        PVRFile f = rgba8(4, 4);
        change(f);
        return f;
    };
    // The unchanged file is 52 + 64 = 116 bytes. Cutting 74 leaves 42, less than a header, and
    // cutting 1 leaves 63 of the 64 pixel bytes. The claimed metadata size 0x7FFFFFF0 plus the
    // 52-byte header exceeds the signed 32-bit range, so a wrapped sum would be caught here. Six
    // faces would need 384 bytes.
    const Case cases[] = {
        {"header cut short", with([](PVRFile&) {}), 64 + 10},
        {"pixels cut short", with([](PVRFile&) {}), 1},
        {"metadata past the file", with([](PVRFile& f) { f.claimedMetadata = 0x7FFFFFF0; })},
        {"old header", with([](PVRFile& f) { f.version = 0x21525650; })},
        {"depth 2", with([](PVRFile& f) { f.depth = 2; })},
        {"three faces", with([](PVRFile& f) { f.faces = 3; })},
        {"six faces past the file", with([](PVRFile& f) { f.faces = 6; })},
        {"mip count 20", with([](PVRFile& f) { f.mips = 20; })},
        {"width 70000", with([](PVRFile& f) { f.width = 70000; })},
        {"height 0", with([](PVRFile& f) { f.height = 0; })},
        {"rgb 5-6-5", with([](PVRFile& f) {
             f.formatLow = PVRFile::names("rgb");
             f.formatHigh = PVRFile::widths(5, 6, 5);
         })},
        {"rgba 16 bits", with([](PVRFile& f) { f.formatHigh = PVRFile::widths(16, 16, 16, 16); })},
        {"unknown compressed id", with([](PVRFile& f) {
             f.formatLow = 6;
             f.formatHigh = 0;
         })},
        {"PVRTC1 12 x 12", with([](PVRFile& f) {
             f.formatLow = kPVRTC1_RGBA_4bpp;
             f.formatHigh = 0;
             f.width = f.height = 12;
             // 4096 bytes are far more than a 12 x 12 level needs, so the refusal has to come from
             // the dimensions and not from missing data.
             f.payload.assign(4096, 0);
         })},
        {"PVRTC2 without GPU support", with([](PVRFile& f) {
             f.formatLow = kPVRTC2_4bpp;
             f.formatHigh = 0;
         })},
    };
    for (const Case& c : cases)
    {
        vtest::CountingFileMgr files;
        vtest::AssertCapture capture;
        Bytes bytes = c.file.bytes();
        // The sizes are unsigned, so a cut longer than the file is turned into an empty file and
        // not into a huge size.
        bytes.resize(bytes.size() > c.cut ? bytes.size() - c.cut : 0);
        uint8_t* data = vtest::heapCopy(bytes);
        EXPECT_EQ(PVRTextureLoader::load(data, uint32_t(bytes.size()), true), nullptr) << c.name;
        // The loader owns the buffer on failure too: 0 frees would be a leak and 2 a double free.
        EXPECT_EQ(files.m_frees, 1) << c.name;
        EXPECT_GE(capture.count(), 1u) << c.name;
    }
}

} // namespace
