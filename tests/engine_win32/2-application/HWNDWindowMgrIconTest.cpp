// The pixels a decoded image gives a window icon: every 8-bit kind becomes RGBA8, anything the
// window system could not take is refused with a reason.

#include "engine_win32/2-application/HWNDWindowMgr.h"

#include "engine_cpp/1-graphics/Texture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Vantu::HWNDWindowMgr;
using Vantu::TextureData;
using Vantu::TextureFormat;

// The descriptor points into the caller's vector without copying it, so that vector must outlive
// the returned data. The size is the byte count really present, not one worked out from width,
// height and format, which lets a case claim more pixels than it holds.
TextureData image(std::vector<uint8_t>& pixels, uint16_t width, uint16_t height, TextureFormat format)
{
    TextureData data;
    data.m_width = width;
    data.m_height = height;
    data.m_depth = 1;
    data.m_format = format;
    data.m_images[0].m_pixels[0] = pixels.data();
    data.m_images[0].m_sizes[0] = uint32_t(pixels.size());
    return data;
}

TEST(HWNDWindowMgrIconTest, EightBitKindsBecomeRGBA)
{
    struct Case
    {
        const char* label;
        TextureFormat format;
        std::vector<uint8_t> pixels; // two pixels
        std::vector<uint8_t> rgba;
    };
    // Grey is copied into all three colours, and kinds without alpha get 255. The RGBA case has a
    // first pixel with alpha 0, whose colour must survive unchanged.
    const Case cases[] = {
        {"grey", TextureFormat::R8, {0, 200}, {0, 0, 0, 255, 200, 200, 200, 255}},
        {"RGB", TextureFormat::RGB8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"RGBA", TextureFormat::RGBA8, {1, 2, 3, 0, 4, 5, 6, 7}, {1, 2, 3, 0, 4, 5, 6, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The case is const and image() takes a mutable vector, hence this copy, which lives as
        // long as data does.
        std::vector<uint8_t> pixels = c.pixels;
        const TextureData data = image(pixels, 2, 1, c.format);
        std::vector<uint8_t> rgba;
        const char* reason = nullptr;
        ASSERT_TRUE(HWNDWindowMgr::iconPixels(data, rgba, reason));
        EXPECT_EQ(rgba, c.rgba);
    }
}

TEST(HWNDWindowMgrIconTest, WhatCannotBeAnIconIsRefusedWithAReason)
{
    struct Case
    {
        const char* label;
        TextureFormat format;
        uint16_t width, height;
        size_t bytes;
    };
    constexpr uint16_t kTooLarge = HWNDWindowMgr::kMaxIconSide + 1;
    // Each row breaks one rule only. The oversized rows hold exactly one byte per grey pixel, so
    // the side is their sole fault, while 2 x 2 RGBA needs 16 bytes and gets 12.
    const Case cases[] = {
        {"16-bit channels", TextureFormat::RGBA16, 1, 1, 8},
        {"compressed", TextureFormat::BC1, 4, 4, 8},
        {"no pixels across", TextureFormat::RGBA8, 0, 1, 4},
        {"too wide", TextureFormat::R8, kTooLarge, 1, kTooLarge},
        {"too tall", TextureFormat::R8, 1, kTooLarge, kTooLarge},
        {"fewer bytes than pixels", TextureFormat::RGBA8, 2, 2, 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> pixels(c.bytes, 9);
        const TextureData data = image(pixels, c.width, c.height, c.format);
        // One byte is put in beforehand, so the emptiness check below proves that a refusal clears
        // the output.
        std::vector<uint8_t> rgba = {1};
        const char* reason = nullptr;
        EXPECT_FALSE(HWNDWindowMgr::iconPixels(data, rgba, reason));
        EXPECT_NE(reason, nullptr);
        EXPECT_TRUE(rgba.empty());
    }
}

TEST(HWNDWindowMgrIconTest, FileOfANameAndOfNoName)
{
    EXPECT_EQ(HWNDWindowMgr::iconPath(u"app_icon"), "app_icon.png");
    // The UTF-16 name comes out as UTF-8, U+00E9 as the bytes C3 A9, and the subfolder is kept.
    EXPECT_EQ(HWNDWindowMgr::iconPath(u"icons/\u00e9t\u00e9"), "icons/\xc3\xa9t\xc3\xa9.png");
    EXPECT_EQ(HWNDWindowMgr::iconPath(u""), "IDI_WINLOGO.png");
    EXPECT_EQ(HWNDWindowMgr::iconPath(nullptr), "IDI_WINLOGO.png");
}

} // namespace
