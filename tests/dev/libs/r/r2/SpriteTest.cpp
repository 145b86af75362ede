// The sprite without a GPU: which passes it draws in, its tween kinds, shader values and family,
// pool reset, clone, the depth-program choice of the early-depth pass, and the library utilities
// that replace a node and hash a tile rectangle.

#include "r2/Filter.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"

#include "rd/Anon.h"
#include "rs/Checksums.h"
#include "rs/ITweenable.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using r2::RenderContext;
using r2::Sprite;

// A table of blend, depth and switch settings is run through the three main passes. Picking, Extra
// and an invalid pass follow on a default sprite, as they depend on flags of their own.
TEST(SpriteTest, PassesFollowBlendDepthAndSwitches)
{
    struct Case
    {
        const char* what;
        bool earlyDepth;
        int32_t blend;
        bool depthWrite;
        bool forceBasic;
        bool filtered;
        // The pass value itself is the index, so these three passes must be numbered 0 to 2 in
        // this order.
        bool drawn[3]; // EarlyDepth, DepthEqWrite, Basic
    };
    // A sprite enters the two depth passes only when early depth is on, its blend is opaque or
    // clip alpha, it writes depth, and it is neither forced into Basic nor filtered. Each row
    // after the first two breaks one of these conditions, and the sprite then falls back to Basic,
    // so no row is drawn both ways.
    const Case cases[] = {
        {"opaque depth writer", true, Vantu::TT_OPAQUE, true, false, false, {true, true, false}},
        {"clip alpha depth writer", true, Vantu::TT_CLIP_ALPHA, true, false, false, {true, true, false}},
        {"forced into Basic", true, Vantu::TT_OPAQUE, true, true, false, {false, false, true}},
        {"alpha blend", true, Vantu::TT_ALPHA, true, false, false, {false, false, true}},
        {"no depth write", true, Vantu::TT_OPAQUE, false, false, false, {false, false, true}},
        {"filtered", true, Vantu::TT_OPAQUE, true, false, true, {false, false, true}},
        {"switch off", false, Vantu::TT_OPAQUE, true, false, false, {false, false, true}},
    };
    for (const Case& c : cases)
    {
        Sprite s;
        s.blendmode = c.blend;
        s.depthWrite = c.depthWrite;
        s.forceBasicPass = c.forceBasic;
        if (c.filtered)
            s.filter = new r2::Filter();
        RenderContext ctx;
        ctx.earlyDepth = c.earlyDepth;
        for (int32_t pass = r2::Pass_EarlyDepth; pass <= r2::Pass_Basic; ++pass)
        {
            ctx.pass = pass;
            EXPECT_EQ(s.isDrawnInPass(&ctx), c.drawn[pass]) << c.what << " in " << r2::renderPassName(pass);
        }
        s.visible = false;
        ctx.pass = r2::Pass_Basic;
        EXPECT_FALSE(s.isDrawnInPass(&ctx)) << c.what << " hidden";
    }

    Sprite s;
    RenderContext ctx;
    ctx.pass = r2::Pass_Picking;
    EXPECT_TRUE(s.isDrawnInPass(&ctx));
    s.nodeFlags |= r2::NF_Utility;
    EXPECT_FALSE(s.isDrawnInPass(&ctx)) << "utility nodes are not picked";
    ctx.pass = r2::Pass_Extra;
    EXPECT_FALSE(s.isDrawnInPass(&ctx));
    // The utility flag is still set here: it keeps a sprite out of picking but not out of Extra,
    // which has to be asked for.
    s.drawnInExtra = true;
    EXPECT_TRUE(s.isDrawnInPass(&ctx));
    // The capture starts only now, so the single report counted below belongs to the invalid pass.
    vtest::AssertCapture asserts;
    ctx.pass = 9;
    EXPECT_FALSE(s.isDrawnInPass(&ctx));
    EXPECT_EQ(asserts.count(), 1u) << "an invalid pass is reported";
}

// Tweens address a property by a kind number. One setter and getter pair serves colour floats, a
// visibility switch, an array of custom values and, for the remaining known kinds, the base node.
TEST(SpriteTest, TweenKindsColourVisibilityAndCustomValues)
{
    Sprite s;
    s.setValue(rs::VR, 0.5);
    EXPECT_FLOAT_EQ(s.color.r, 0.5f);
    EXPECT_DOUBLE_EQ(s.getValue(rs::VR), 0.5);
    s.setValue(rs::VA, 0.25);
    EXPECT_FLOAT_EQ(s.color.a, 0.25f);
    // Visibility is a number with a threshold: 0.998 still hides and 0.999 shows, so a tween from
    // 0 to 1 makes the sprite appear only at its very end. It reads back as exactly 0 when hidden.
    s.setValue(r2::kTweenVisible, 0.998);
    EXPECT_FALSE(s.visible);
    EXPECT_EQ(s.getValue(r2::kTweenVisible), 0.0);
    s.setValue(r2::kTweenVisible, 0.999);
    EXPECT_TRUE(s.visible);
    s.setValue(rs::VCustom3, 7.0);
    EXPECT_EQ(s.customValues[3], 7.0);
    EXPECT_EQ(s.getValue(rs::VCustom3), 7.0);
    s.setValue(rs::VZ, 4.0);
    EXPECT_EQ(s.z, 4.0) << "node kinds go to the node";
    // An unknown kind reads as 0 instead of failing.
    EXPECT_EQ(s.getValue(99), 0.0);

    // The colour is packed as 0xRRGGBB with alpha given apart: 0x33 is 51, and 51 / 255 gives 0.2
    // for red.
    s.setColor(0x336699, 0.5f);
    EXPECT_FLOAT_EQ(s.color.r, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(s.color.g, 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(s.color.b, 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(s.color.a, 0.5f);
    // Giving two depths takes the sprite out of simple-z mode.
    s.setZ(1.0f, -1.0f);
    EXPECT_FALSE(s.useSimpleZ);
    // Node opacity multiplies the colour's alpha, which setColor left at 0.5 above: 0.5 * 0.5 =
    // 0.25.
    s.alpha = 0.5;
    EXPECT_DOUBLE_EQ(s.getEffectiveAlpha(), 0.25);
}

TEST(SpriteTest, ShaderValuesSwitchToUberAndTakeTheirEntries)
{
    Sprite s;
    s.shader = r2::SF_MSDF;
    s.setShaderValue("uPass", 2.0f);
    EXPECT_EQ(s.shader, r2::SF_UBER) << "a value moves even an MSDF sprite to Uber";
    // Setting a name again updates its entry, so the list must not grow.
    s.setShaderValue("uPass", 3.0f);
    EXPECT_EQ(s.shaderValues.size(), 1);
    EXPECT_FLOAT_EQ(s.getShaderValue("uPass")->getFloat(), 3.0f);
    const float mul[4] = {1, 2, 3, 4};
    s.setShaderValue("uMul", mul, 4);
    EXPECT_EQ(s.getShaderValue("uMul")->getCount(), 4);
    // The given entry is the sprite's whether it is copied or added: ASan sees a leak or a
    // double free otherwise.
    s.setShaderValue("uPass", rd::Anon::makeFloat(5.0f));
    EXPECT_FLOAT_EQ(s.getShaderValue("uPass")->getFloat(), 5.0f);
    // The name is not in the list yet, so this call takes the adding path, while the one for
    // "uPass" met an existing entry.
    s.setShaderValue("uNew", rd::Anon::makeFloat(6.0f));
    EXPECT_TRUE(s.hasShaderValue("uNew"));
    // Replacing may change the number of floats, here from 4 to 2.
    s.replaceShaderValue("uMul", mul, 2);
    EXPECT_EQ(s.getShaderValue("uMul")->getCount(), 2);
    s.removeShaderValue("uNew");
    EXPECT_FALSE(s.hasShaderValue("uNew"));

    // setTimeOffset stores its value without the family switch that setShaderValue makes, so a
    // Basic sprite can carry it.
    Sprite basic;
    basic.setTimeOffset(2.5f);
    EXPECT_EQ(basic.shader, r2::SF_BASIC) << "the time offset leaves the family alone";
    EXPECT_TRUE(basic.hasShaderValue("uTimeOffset"));
}

TEST(SpriteTest, ResetForgetsTheDepthProgramAndCloneCopiesTheLook)
{
    // A made-up address, good for comparing only: neither clone nor reset may dereference a
    // program.
    auto* program = reinterpret_cast<Vantu::ShaderProgram*>(uintptr_t(0x1000));
    Sprite s;
    s.depthProgram = program;
    s.customProgram = program;
    s.forceBasicPass = true;
    s.shaderFlags = r2::kShaderGlitch;
    s.blendmode = Vantu::TT_ADD;
    s.depthWrite = true;
    s.color = r::Color(0.5f, 0.5f, 0.5f, 0.5f);
    // This also moves the sprite to the Uber family, which is why the copy is expected there.
    s.setShaderValue("uPass", 1.0f);
    s.zTop = 3.0f;

    // The clone belongs to the caller. It takes over the look but neither program pointer.
    Sprite* copy = static_cast<Sprite*>(s.clone());
    EXPECT_EQ(copy->blendmode, Vantu::TT_ADD);
    EXPECT_TRUE(copy->depthWrite);
    EXPECT_EQ(copy->shader, r2::SF_UBER);
    EXPECT_EQ(copy->shaderFlags, r2::kShaderGlitch);
    EXPECT_FLOAT_EQ(copy->color.a, 0.5f);
    EXPECT_FLOAT_EQ(copy->zTop, 3.0f);
    EXPECT_TRUE(copy->hasShaderValue("uPass")) << "a deep copy";
    EXPECT_EQ(copy->customProgram, nullptr);
    EXPECT_EQ(copy->depthProgram, nullptr);
    // The original still holds its shader values and clears them in the reset below, so an entry
    // shared with the copy would be freed twice.
    delete copy;

    // Reset splits the state in two: programs, shader values, family, blend mode and depth writing
    // return to their defaults, while forceBasicPass and shaderFlags survive.
    s.reset();
    EXPECT_EQ(s.depthProgram, nullptr) << "a pooled sprite's next owner must not inherit it";
    EXPECT_EQ(s.customProgram, nullptr);
    EXPECT_TRUE(s.forceBasicPass) << "kept, as kinds set it once";
    EXPECT_EQ(s.shaderFlags, r2::kShaderGlitch);
    EXPECT_EQ(s.shader, r2::SF_BASIC);
    EXPECT_EQ(s.blendmode, Vantu::TT_ALPHA);
    EXPECT_FALSE(s.depthWrite);
    EXPECT_EQ(s.shaderValues.size(), 0);
}

// With early depth on, an additive sprite asks for a program that does not exist. The failure must
// come out as an assert, one printed line and a null program, so that a frame can go on without
// the sprite.
TEST(SpriteTest, EarlyDepthWithABlendItCannotDrawIsReportedNotThrown)
{
    Sprite s;
    s.blendmode = Vantu::TT_ADD;
    RenderContext ctx;
    ctx.earlyDepth = true;
    ctx.pass = r2::Pass_EarlyDepth;
    vtest::AssertCapture asserts;
    testing::internal::CaptureStdout();
    Vantu::ShaderProgram* p = nullptr;
    EXPECT_NO_THROW(p = s.pickShader(&ctx));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, nullptr) << "no Basic table without a GPU";
    EXPECT_GE(asserts.count(), 1u);
    EXPECT_NE(out.find("no basic shader with such flags 16"), std::string::npos) << out;

    // Every later draw that needs the missing program is skipped without a word.
    testing::internal::CaptureStdout();
    // The same lookup fails again each time. If it printed on every draw, the log would grow with
    // each frame and this capture would not stay empty.
    for (int frame = 0; frame < 60; ++frame)
        EXPECT_EQ(s.pickShader(&ctx), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Clip Alpha: alpha-tested outside early depth, and in its depth passes, not in Basic.
    s.blendmode = Vantu::TT_CLIP_ALPHA;
    RenderContext plain;
    // Masking with the one bit leaves the other flags free to vary.
    EXPECT_EQ(s.getShaderFlags(&plain) & r2::kShaderKillAlpha, r2::kShaderKillAlpha);
    ctx.pass = r2::Pass_Basic;
    EXPECT_EQ(s.getShaderFlags(&ctx) & r2::kShaderKillAlpha, 0u);
}

TEST(SpriteTest, FilterResultDepthNeverDividesByZero)
{
    float top = 0, bottom = 0;
    // Depth falls by 2 over a height of 10 at scale 1, so 0.2 per unit. A result 14 high that
    // starts 2 above the sprite reaches 1 + 2 * 0.2 = 1.4 at the top, and the 2 units left below
    // it give -1.4 at the bottom.
    r2::filterResultDepth(1.0f, -1.0f, 10.0, 1.0, 2.0, 14.0, top, bottom);
    EXPECT_FLOAT_EQ(top, 1.0f + 2.0f * 0.2f);
    EXPECT_FLOAT_EQ(bottom, -1.0f - (14.0f - 2.0f - 10.0f) * 0.2f);
    // Zero height, zero scale or both leave no slope to extend, so the input depths come back
    // unchanged. On the first round the outputs still hold 1.4 and -1.4, which shows that they are
    // written in this case too.
    for (const auto& [height, scale] : {std::pair{0.0, 1.0}, std::pair{10.0, 0.0}, std::pair{0.0, 0.0}})
    {
        r2::filterResultDepth(1.0f, -1.0f, height, scale, 2.0, 14.0, top, bottom);
        EXPECT_TRUE(std::isfinite(top) && std::isfinite(bottom)) << height << " " << scale;
        EXPECT_FLOAT_EQ(top, 1.0f);
        EXPECT_FLOAT_EQ(bottom, -1.0f);
    }
}

TEST(SpriteTest, SetColorTreeTintsEverySprite)
{
    r2::Node root;
    auto* a = new Sprite(&root);
    auto* plainNode = new r2::Node(&root);
    // This sprite hangs below a node without a colour, so the walk must go on through plain nodes.
    // A null root is accepted as well.
    auto* b = new Sprite(plainNode);
    Sprite::setColorTree(&root, r::Color(1, 0, 0, 1));
    EXPECT_FLOAT_EQ(a->color.g, 0.0f);
    EXPECT_FLOAT_EQ(b->color.g, 0.0f);
    Sprite::setColorTree(nullptr, r::Color());
}

TEST(LibUtilitiesTest, ReplaceNodeTakesThePlaceAndTheChildren)
{
    r2::Node parent;
    auto* first = new r2::Node(&parent);
    auto* old = new Sprite(&parent);
    auto* last = new r2::Node(&parent);
    old->setPos(5, 6);
    auto* c1 = new r2::Node(old);
    auto* c2 = new r2::Node(old);
    auto* replacement = new Sprite();
    // The replacement takes index 1, the position and both children in their order. The old node
    // stays attached to the parent, now empty.
    r2::replaceNode(replacement, old);
    ASSERT_EQ(parent.nbChildren(), 4u);
    EXPECT_EQ(parent.children[0], first);
    EXPECT_EQ(parent.children[1], replacement);
    EXPECT_EQ(parent.children[2], old) << "the old node moves one place later";
    EXPECT_EQ(parent.children[3], last);
    ASSERT_EQ(replacement->nbChildren(), 2u);
    EXPECT_EQ(replacement->children[0], c1);
    EXPECT_EQ(replacement->children[1], c2);
    EXPECT_EQ(old->nbChildren(), 0u);
    EXPECT_EQ(replacement->x, 5.0);

    // A new node already under the same parent, before the old one, does not shift its index.
    auto* sibling = new r2::Node();
    // The children are now sibling, first, replacement, old, last, with last at index 4. Taking
    // the sibling out moves last to 3, so inserting at the index read beforehand would put the
    // sibling behind last instead of in front of it.
    parent.addChildAt(sibling, 0);
    r2::replaceNode(sibling, last);
    EXPECT_EQ(parent.getChildIndex(sibling) + 1, parent.getChildIndex(last));

    // Without a parent only the children move.
    r2::Node lone;
    new r2::Node(&lone);
    r2::Node target;
    r2::replaceNode(&target, &lone);
    EXPECT_EQ(target.nbChildren(), 1u);
    EXPECT_EQ(target.parent, nullptr);
}

TEST(LibUtilitiesTest, HashTileRectPacksTheRectangle)
{
    r2::Tile t;
    t.x = 1.9;
    t.y = 2;
    t.width = 3;
    t.height = 4;
    // From the top byte down the fields are width, y, height and x, and 1.9 is cut to 1, which
    // gives 0x03020401.
    EXPECT_EQ(r2::hashTileRect(&t), (((3ull << 8 | 2) << 8 | 4) << 8) | 1);
    // Fields are OR-ed without masking: height 4 and x 0x1FF give 0x5FF in the low bits, the same
    // as height 5 and x 0xFF. Keys are therefore distinct only while each value fits in 8 bits.
    t.x = 0x1FF; // overlaps the height field
    EXPECT_EQ(r2::hashTileRect(&t), ((((3ull << 8 | 2) << 8 | 4) << 8) | 0x1FF));
    EXPECT_EQ(r2::hashTileRect(nullptr), 0u);
}

} // namespace
