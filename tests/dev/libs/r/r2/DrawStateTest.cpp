// The sprite draw state without a GPU: what it copies from a sprite, the shader flags and depth
// states its switches select, the model matrix (scale, then rotation, then translation), its
// Dear ImGui rows, and draws that refuse without a tile or a graphic.

#include "r2/DrawState.h"

#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(DrawStateTest, ShaderFlagsAndDepthStatesFollowTheSwitches)
{
    // The expected numbers are sums of bits: 4 is present in each row, killAlpha adds 16 and a
    // premultiplied texture adds 8. With both switches on that gives 4 + 8 + 16 = 28.
    struct Case
    {
        uint32_t textureFlags;
        bool killAlpha;
        uint32_t flags;
    };
    const Case cases[] = {
        {0, false, 4},
        {0, true, 20},
        {Vantu::kTexturePremultiplied, false, 12},
        {Vantu::kTexturePremultiplied, true, 28},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r2::tileShaderFlags(c.textureFlags, c.killAlpha), c.flags) << c.textureFlags << " " << c.killAlpha;
    // The first switch counts 1 and the second 2, so the four pairs map to 0 to 3 without a clash;
    // swapping the arguments would exchange 1 and 2.
    EXPECT_EQ(r2::tileDepthStateIndex(false, false), 0);
    EXPECT_EQ(r2::tileDepthStateIndex(true, false), 1);
    EXPECT_EQ(r2::tileDepthStateIndex(false, true), 2);
    EXPECT_EQ(r2::tileDepthStateIndex(true, true), 3);
}

TEST(DrawStateTest, TheModelMatrixScalesThenRotatesThenTranslates)
{
    // Row r, column c sits at m[r * 4 + c], so the scale lies on the diagonal (0, 5) and the
    // translation in the last column (3, 7, 11).
    const Vantu::Matrix44 plain = r2::tileModelMatrix(5, 6, 7, 2, 3, 0.0f);
    EXPECT_EQ(plain.m[0], 2.0f);
    EXPECT_EQ(plain.m[1], 0.0f) << "a zero rotation leaves the matrix unrotated";
    EXPECT_EQ(plain.m[4], 0.0f);
    EXPECT_EQ(plain.m[5], 3.0f);
    EXPECT_EQ(plain.m[3], 5.0f);
    EXPECT_EQ(plain.m[7], 6.0f);
    EXPECT_EQ(plain.m[11], 7.0f);
    // A quarter turn: local (1, 0) scaled by 2 goes to (0, 2), then is moved by (10, 0).
    const Vantu::Matrix44 turned = r2::tileModelMatrix(10, 0, 0, 2, 1, float(M_PI / 2));
    // Rows 0 and 1 applied to the point (1, 0, 0); the z column is left out because z is 0. The
    // result (10, 2) pins the order: translating before the turn would give (0, 12), and turning
    // before the scale would give (10, 1).
    const float x = turned.m[0] * 1 + turned.m[1] * 0 + turned.m[3];
    const float y = turned.m[4] * 1 + turned.m[5] * 0 + turned.m[7];
    // A tolerance is needed because float(M_PI / 2) is not exactly a quarter turn, so its cosine
    // is not exactly 0.
    EXPECT_NEAR(x, 10.0f, 1e-5f);
    EXPECT_NEAR(y, 2.0f, 1e-5f);
}

TEST(DrawStateTest, CopiesTheSpriteAndShowsItsRows)
{
    r2::Sprite sprite;
    sprite.setPos(1, 2, 3);
    sprite.setRotation(0.5);
    sprite.setScale(4, 5);
    sprite.zTop = -1.0f;
    sprite.zBottom = 2.0f;
    sprite.blendmode = Vantu::TT_ADD;
    sprite.color = r::Color(0.5f, 0.25f, 1, 1);
    // Only depthRead is switched on; depthWrite keeps its default, so a copy that mixed up the two
    // would fail below.
    sprite.depthRead = true;
    sprite.killAlpha = true;
    const r2::DrawState s(sprite);
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.y, 2.0f);
    EXPECT_EQ(s.z, 3.0f);
    EXPECT_EQ(s.rotation, 0.5f);
    EXPECT_EQ(s.scaleX, 4.0f);
    EXPECT_EQ(s.scaleY, 5.0f);
    EXPECT_EQ(s.zOffsetTop, -1.0f);
    EXPECT_EQ(s.zOffsetBottom, 2.0f);
    EXPECT_EQ(s.blendmode, int32_t(Vantu::TT_ADD));
    EXPECT_EQ(s.color, sprite.color);
    EXPECT_EQ(s.tile, nullptr);
    EXPECT_TRUE(s.depthRead);
    EXPECT_FALSE(s.depthWrite);
    EXPECT_TRUE(s.killAlpha);
    EXPECT_EQ(s.parentMatrix.m[0], 1.0f) << "identity without parent";
    EXPECT_EQ(s.parentMatrix.m[3], 0.0f);

    vtest::ImGuiHeadless ui;
    // The rows are drawn from a copy that im() may edit, since s is const.
    r2::DrawState copy = s;
    ui.windowFrame([&] { copy.im(); });
    for (const char* row : {"zOffsetTop", "blendmode", "parentMatrix", "viewMatrix", "depthRead: true",
                            "depthWrite: false", "killAlpha: true", "r: 0.500"})
        EXPECT_TRUE(ui.shows(row)) << row << "\n" << ui.text();
}

TEST(DrawStateTest, DrawsRefuseWithoutTileTextureOrGraphic)
{
    // The context has no graphic at all, so each refusal below must come before anything is drawn
    // through it.
    r2::RenderContext ctx(nullptr);
    r2::DrawState state;
    EXPECT_FALSE(ctx.drawStateTile(state));
    r2::Tile tile;
    state.tile = &tile;
    EXPECT_FALSE(ctx.drawStateTile(state)) << "a tile without texture";
    EXPECT_FALSE(ctx.drawTileAt(0, 0, 0, 1, 1, 0, nullptr));
    EXPECT_FALSE(r2::drawTileImmediate(ctx, Vantu::Matrix44(), &tile));
    // A refused draw must leave the stack as it found it; a matrix left behind would shift
    // whatever is drawn next.
    EXPECT_EQ(ctx.modelStack.size(), 0u) << "nothing pushed";
}

} // namespace
