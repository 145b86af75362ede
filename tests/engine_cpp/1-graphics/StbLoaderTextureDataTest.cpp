// The generic image decoder: channel counts to formats, and the conversions asked of it.

#include "engine_cpp/1-graphics/StbLoaderTextureData.h"
#include "engine_cpp/1-graphics/TextureLoader.h"

#include "support/AssertCapture.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <memory>

namespace {

using namespace Vantu;
using vtest::Bytes;

// With required at 0 the file's own channel count decides the format. The caller owns the result,
// which is null when decoding fails.
std::unique_ptr<TextureData> decodeWithStb(const Bytes& file, int32_t required = 0)
{
    return std::unique_ptr<TextureData>(TextureLoader::loadWithStb(file.data(), uint32_t(file.size()), required));
}

// Copies the top level of the first image, so the bytes can be compared as a whole.
Bytes stbLevelBytes(const TextureData& d)
{
    return Bytes(d.m_images[0].m_pixels[0], d.m_images[0].m_pixels[0] + d.m_images[0].m_sizes[0]);
}

Bytes jpeg(unsigned width, unsigned height)
{
    Bytes rgb(size_t(width) * height * 3, 128);
    Bytes out;
    // The encoder hands out its data in pieces through the callback, so each piece is appended to
    // the Bytes object passed as context.
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            Bytes* o = static_cast<Bytes*>(context);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, int(width), int(height), 3, rgb.data(), 90);
    // JPEG is lossy, which is why its case below leaves the expected bytes empty and checks only
    // the size.
    return out;
}

// TGA files store blue first, so the input 3, 2, 1 must come out as 1, 2, 3. Sizes are width *
// height * channels: a 2 x 1 image with four channels takes 8 bytes.
TEST(StbLoaderTextureDataTest, ChannelCountsGiveTheirFormats)
{
    struct Case
    {
        const char* name;
        Bytes file;
        int32_t required;
        TextureFormat format;
        Bytes expected; // empty: only the size is checked
        uint32_t size;
    };
    const Case cases[] = {
        {"grey PGM", vtest::makePgm({7, 9}, 2, 1), 0, TextureFormat::R8, {7, 9}, 2},
        {"BGR TGA", vtest::makeTga({3, 2, 1, 6, 5, 4}, 2, 1, 3), 0, TextureFormat::RGB8, {1, 2, 3, 4, 5, 6}, 6},
        {"BGRA TGA",
         vtest::makeTga({3, 2, 1, 9, 6, 5, 4, 8}, 2, 1, 4),
         0,
         TextureFormat::RGBA8,
         {1, 2, 3, 9, 4, 5, 6, 8},
         8},
        // Two channels have no format the draw code reads as stored: grey + alpha to RGBA8.
        {"grey + alpha TGA",
         vtest::makeTga({40, 200, 60, 100}, 2, 1, 2),
         0,
         TextureFormat::RGBA8,
         {40, 40, 40, 200, 60, 60, 60, 100},
         8},
        {"JPEG", jpeg(16, 8), 0, TextureFormat::RGB8, {}, 16 * 8 * 3},
        {"grey asked as RGBA", vtest::makePgm({7, 9}, 2, 1), 4, TextureFormat::RGBA8, {7, 7, 7, 255, 9, 9, 9, 255}, 8},
        {"grey + alpha asked as two",
         vtest::makeTga({40, 200, 60, 100}, 2, 1, 2),
         2,
         TextureFormat::RG8,
         {40, 200, 60, 100},
         4},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<TextureData> d = decodeWithStb(c.file, c.required);
        // Stops the test on null, since the lines below dereference the result.
        ASSERT_TRUE(d) << c.name;
        // Checks the concrete class, so that a result built by another decoder would not pass.
        EXPECT_NE(dynamic_cast<StbLoaderTextureData*>(d.get()), nullptr) << c.name;
        EXPECT_EQ(d->m_format, c.format) << c.name;
        EXPECT_EQ(d->m_images[0].m_sizes[0], c.size) << c.name;
        if (!c.expected.empty())
        {
            EXPECT_EQ(stbLevelBytes(*d), c.expected) << c.name;
        }
    }
}

TEST(StbLoaderTextureDataTest, UnreadableInputGivesNull)
{
    vtest::AssertCapture capture;
    const Bytes noise(1024, 0x5A);
    EXPECT_FALSE(decodeWithStb(noise));
    EXPECT_FALSE(decodeWithStb(Bytes{1, 2, 3}));
    // This image is valid and decodes in the test above; the request for 5 channels alone makes it
    // fail, and that raises the assert counted below.
    EXPECT_FALSE(decodeWithStb(vtest::makePgm({7, 9}, 2, 1), 5));
    EXPECT_EQ(capture.countExpression("requiredComponents == 0 || requiredComponents <= 4"), 1u);
}

} // namespace
