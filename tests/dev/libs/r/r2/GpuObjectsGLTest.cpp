// The shared GPU objects: init is idempotent, the white tile is one object that survives release
// and init (without a texture in between), the depth states are registered as described, and a
// white tile tinted through a sprite gives its tint exactly.

#include "RenderTargetSupport.h"

#include "r2/GpuObjects.h"
#include "r2/RenderBuffer.h"
#include "r2/Scene.h"
#include "r2/Bitmap.h"

#include "engine_cpp/1-graphics/GraphicContext.h"

using namespace Vantu;

namespace {

using GpuObjectsGLTest = vtest::RenderTargetGLTest;

// Identities are taken once and compared after each step. The tile object stays the same across
// release and init while its texture pointer goes to null and then to the new texture, so holders
// of the tile need not fetch it again.
TEST_F(GpuObjectsGLTest, SecondInitChangesNothingAndReleaseKeepsTheTileWithoutATexture)
{
    ASSERT_TRUE(r2::GpuObjects::isInitialised());
    Texture* texture = r2::GpuObjects::whiteTexture;
    r2::Tile* tile = r2::GpuObjects::getWhiteTile();
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->texture, texture);
    EXPECT_EQ(texture->getWidth(), 4);
    EXPECT_EQ(texture->getHeight(), 4);
    EXPECT_EQ(texture->getFormat(), TextureFormat::RGBA8);
    // The texture belongs to GpuObjects, which drops it in release; the tile only refers to it.
    EXPECT_FALSE(tile->ownsTexture());
    EXPECT_EQ(tile->width, 4);
    EXPECT_EQ(tile->height, 4);
    EXPECT_EQ(tile->dx, 0);
    EXPECT_EQ(tile->dy, 0);
    const DepthStateIdx depth = r2::GpuObjects::depthWriteLEqual;
    const BlendStateIdx blend = r2::GpuObjects::blendNoColorWrite;

    r2::GpuObjects::init();
    EXPECT_EQ(r2::GpuObjects::whiteTexture, texture);
    EXPECT_EQ(r2::GpuObjects::getWhiteTile(), tile);
    EXPECT_EQ(r2::GpuObjects::depthWriteLEqual, depth);
    EXPECT_EQ(r2::GpuObjects::blendNoColorWrite, blend);

    // Between release and init, the tile a holder keeps draws nothing instead of a deleted texture.
    r2::GpuObjects::release();
    EXPECT_FALSE(r2::GpuObjects::isInitialised());
    EXPECT_EQ(r2::GpuObjects::whiteTexture, nullptr);
    EXPECT_EQ(tile->texture, nullptr);
    // Puts a frame boundary between release and init, so the tile spends it without a texture.
    nextFrame();

    r2::GpuObjects::init();
    EXPECT_EQ(r2::GpuObjects::getWhiteTile(), tile);
    ASSERT_NE(r2::GpuObjects::whiteTexture, nullptr);
    // Compared with the current whiteTexture and not with the pointer saved at the start, which is
    // stale after release and whose address a new texture could even reuse.
    EXPECT_EQ(tile->texture, r2::GpuObjects::whiteTexture);
    // The index is unchanged after release and init, so code that stored it earlier still selects
    // the same state.
    EXPECT_EQ(r2::GpuObjects::depthWriteLEqual, depth);
}

TEST_F(GpuObjectsGLTest, DepthStatesAndTheNoColourBlendAreRegisteredAsDescribed)
{
    struct Case
    {
        DepthStateIdx id;
        bool write;
        uint8_t compare;
    };
    // Reading each description back through its index catches two states swapped at registration,
    // which a validity check alone would miss.
    const Case cases[] = {
        {r2::GpuObjects::depthTestLEqual, false, kCompareLessEqual},
        {r2::GpuObjects::depthWriteLEqual, true, kCompareLessEqual},
        {r2::GpuObjects::depthWriteAlways, true, kCompareAlways},
        {r2::GpuObjects::depthTestEqual, false, kCompareEqual},
        {r2::GpuObjects::depthTestGreater, false, kCompareGreater},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(c.id.isValid());
        const DepthStateDesc desc = GraphicContext::GetDepthStateDesc(c.id);
        EXPECT_EQ((desc.m_flags & DepthStateDesc::kDepthWrite) != 0, c.write);
        EXPECT_EQ(desc.m_compare, c.compare);
    }
    // "No depth state" is expressed by an invalid index, which is why it can't stand in the table
    // above, where each index must be valid.
    EXPECT_FALSE(r2::GpuObjects::depthNone.isValid());
    // A write mask of 0 lets no colour channel through, whatever the blend factors are.
    EXPECT_EQ(GraphicContext::GetBlendStateDesc(r2::GpuObjects::blendNoColorWrite).m_targets[0].m_writeMask, 0);
}

TEST_F(GpuObjectsGLTest, TheWhiteTileShowsItsTintExactly)
{
    // Both filters must give the same result: linear sampling at the tile's edge would show any
    // texel or border that is not pure white.
    for (int32_t filter : {r2::TF_NEAREST, r2::TF_LINEAR})
    {
        r2::RenderBuffer target(r2::TF_NEAREST, true);
        target.ensureSurface(16, 16);
        r2::Bitmap quad;
        quad.copyTile(r2::GpuObjects::getWhiteTile());
        // The 4 by 4 tile times 4 covers the 16 by 16 target exactly, so the corner pixels (0, 0)
        // and (15, 15) are inside the sprite.
        quad.setScale(4, 4);
        quad.color = r::Color(0.2f, 0.4f, 0.6f, 1.0f);
        quad.texFiltering = filter;
        quad.drawTo(target.getTexture(), target.getFramebuffer(), target.scene);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{8, 8}, std::pair{15, 15}})
        {
            const vtest::Rgba p = imagePixel(target.getFramebuffer(), x, y);
            // White times the tint is the tint itself: 0.2, 0.4 and 0.6 of 255 are 51, 102 and
            // 153. The tolerance of 1 allows for rounding in the conversion to 8 bits.
            EXPECT_NEAR(p.r, 51, 1) << filter;
            EXPECT_NEAR(p.g, 102, 1) << filter;
            EXPECT_NEAR(p.b, 153, 1) << filter;
            EXPECT_EQ(p.a, 255) << filter;
        }
    }
}

} // namespace
