// Texture descriptions: the mip-chain length and the clamp of the description makers.

#include "engine_cpp/1-graphics/Texture.h"

#include <gtest/gtest.h>

namespace {

using namespace Vantu;

TEST(TextureMipCountTest, FullChainAtEverySize)
{
    struct Case
    {
        uint32_t size, mips;
    };
    // A float logarithm gives 13 and 15 at 8192 and 32768, and 2 at 1.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {255, 8}, {256, 9}, {8191, 13}, {8192, 14}, {32767, 15}, {32768, 16}, {65535, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(GetMaxMipCount(c.size), c.mips) << c.size;
    for (uint32_t s = 2; s < 65536; ++s)
        ASSERT_EQ(GetMaxMipCount(s), GetMaxMipCount(s - 1) + ((s & (s - 1)) == 0 ? 1u : 0u)) << s;
}

TEST(TextureMipCountTest, DescriptionMakersClampTheRequest)
{
    EXPECT_EQ(TextureDesc::Make2D(256, 16, TextureFormat::RGBA8, 20, 0).m_mipCount, 9);
    EXPECT_EQ(TextureDesc::Make2D(1, 1, TextureFormat::RGBA8, 4, 0).m_mipCount, 1);
    EXPECT_EQ(TextureDesc::Make2D(8192, 8192, TextureFormat::RGBA8, 99, 0).m_mipCount, 14);
    EXPECT_EQ(TextureDesc::Make1D(32768, TextureFormat::R8, 99, 0).m_mipCount, 16);
    EXPECT_EQ(TextureDesc::Make2D(64, 64, TextureFormat::RGBA8, 0, 0).m_mipCount, 1);
    const TextureDesc d = TextureDesc::Make3D(4, 4, 64, TextureFormat::R8, 99, 0x8000);
    EXPECT_EQ(d.m_mipCount, 7);
    EXPECT_EQ(d.m_depth, 64);
    EXPECT_EQ(d.m_flags, 0x8000u);
    const TextureDesc a = TextureDesc::Make2DArray(16, 8, 6, TextureFormat::RG8, 3, 0);
    EXPECT_EQ(a.m_arraySize, 6);
    EXPECT_EQ(a.m_depth, 1);
    EXPECT_EQ(a.m_mipCount, 3);
    // A description nobody filled has no format.
    EXPECT_EQ(uint32_t(TextureDesc{}.getFormat()), 52u);
}

} // namespace
