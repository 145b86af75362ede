// Sprites drawn by the real shader library and back end: blend modes, tints and opacity reach the
// expected pixels, the Uber family draws what the Basic one does, a blend mode from bad data is
// reported and drawn as Alpha, and the early-depth scene gives the plain scene's pixels.

#include "r2/EarlyDepthScene.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "FrameworkGLTest.h"

#include <memory>
#include <string>

using namespace Vantu;

namespace {

// A sprite kind with a tile of its own: a white (or coloured) texel stretched by the node's scale.
class TileSprite : public r2::Sprite
{
public:
    TileSprite(r2::Node* parent, const r::Color& texel) : Sprite(parent), m_tile(r2::Tile::fromColor(texel)) {}
    ~TileSprite() override { r2::Tile::destroy(m_tile); }
    r2::Tile* getTile() override { return m_tile; }

private:
    r2::Tile* m_tile;
};

// A sprite over a 2x2 checker of black and white texels, flagged nearest.
class CheckerSprite : public r2::Sprite
{
public:
    explicit CheckerSprite(r2::Node* parent) : Sprite(parent)
    {
        const uint8_t k = 255;
        const uint8_t bytes[16] = {0, 0, 0, k, k, k, k, k, k, k, k, k, 0, 0, 0, k};
        TextureData data;
        data.m_width = 2;
        data.m_height = 2;
        data.m_depth = 1;
        data.m_format = TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = const_cast<uint8_t*>(bytes);
        data.m_images[0].m_sizes[0] = sizeof(bytes);
        m_tile = r2::Tile::createTexture(data, r2::TF_NEAREST);
    }
    ~CheckerSprite() override { r2::Tile::destroy(m_tile); }
    r2::Tile* getTile() override { return m_tile; }

private:
    r2::Tile* m_tile;
};

using vtest::Rgb;

class SpriteGLTest : public vtest::FrameworkGLTest
{
protected:
    SpriteGLTest() : FrameworkGLTest("sprite") {}

    static TileSprite* square(r2::Node* parent, double x, double y, const r::Color& tint, int32_t blend,
                              const r::Color& texel = r::Color(1, 1, 1, 1))
    {
        auto* s = new TileSprite(parent, texel);
        s->setPos(x, y);
        s->setScale(30, 30);
        s->color = tint;
        s->blendmode = blend;
        return s;
    }
};

constexpr int kBg = 64; // the clear colour, 0.25 grey

TEST_F(SpriteGLTest, BlendModesTintsAndOpacityGiveTheirPixels)
{
    struct Case
    {
        const char* what;
        r::Color tint;
        int32_t blend;
        Rgb expected;
    };
    const Case cases[] = {
        {"opaque red", r::Color(1, 0, 0, 1), TT_OPAQUE, {255, 0, 0}},
        {"half blue alpha", r::Color(0, 0, 1, 0.5f), TT_ALPHA, {kBg / 2, kBg / 2, (kBg + 255) / 2}},
        {"additive red", r::Color(1, 0, 0, 1), TT_ADD, {255, kBg, kBg}},
        {"multiplied red", r::Color(1, 0, 0, 1), TT_MULTIPLY, {kBg, 0, 0}},
        {"screened red", r::Color(1, 0, 0, 1), TT_SCREEN, {255, kBg, kBg}},
        {"clip alpha green", r::Color(0, 1, 0, 1), TT_CLIP_ALPHA, {0, 255, 0}},
    };
    r2::Scene s;
    s.stopListening();
    s.clearColor = r::Color(0.25f, 0.25f, 0.25f, 1.0f);
    int i = 0;
    for (const Case& c : cases)
        square(&s, 10 + 40 * i++, 10, c.tint, c.blend);
    // Colour alpha 0.5 under a group at 0.5: a quarter of white.
    auto* group = new r2::Node(&s);
    group->alpha = 0.5;
    square(group, 10, 60, r::Color(1, 1, 1, 0.5f), TT_ALPHA);
    // A group at opacity 0 draws nothing of its sprite.
    auto* hidden = new r2::Node(&s);
    hidden->alpha = 0.0;
    square(hidden, 50, 60, r::Color(1, 0, 0, 1), TT_OPAQUE);
    // The texel's own colour times the tint.
    square(&s, 90, 60, r::Color(1, 0.5f, 1, 1), TT_OPAQUE, r::Color(1, 1, 0, 1));
    s.update(0.0);
    vtest::AssertCapture asserts;
    const uint32_t depth = m_graphic->getStateCount();
    s.render(m_graphic.get());
    EXPECT_EQ(m_graphic->getStateCount(), depth) << "every pushed state popped";
    EXPECT_EQ(asserts.count(), 0u);
    i = 0;
    for (const Case& c : cases)
        expectPixel(25 + 40 * i++, 25, c.expected, c.what);
    expectPixel(25, 75, {kBg + (255 - kBg) / 4, kBg + (255 - kBg) / 4, kBg + (255 - kBg) / 4}, "quarter white");
    expectPixel(65, 75, {kBg, kBg, kBg}, "zero opacity");
    expectPixel(105, 75, {255, 128, 0}, "texel times tint");
    expectPixel(5, 5, {kBg, kBg, kBg}, "clear");
}

TEST_F(SpriteGLTest, AForcedFilterSamplesLinearlyAndLeavesTheTexture)
{
    r2::Scene s;
    s.stopListening();
    auto* nearest = new CheckerSprite(&s);
    nearest->setPos(0, 0);
    nearest->setScale(32, 32);
    nearest->blendOpaque();
    auto* linear = new CheckerSprite(&s);
    linear->setPos(100, 0);
    linear->setScale(32, 32);
    linear->blendOpaque();
    linear->texFilterLinear();
    const uint32_t flags = linear->getTile()->texture->getFlags();
    s.update(0.0);
    s.render(m_graphic.get());
    // Just left of the middle of the top row: one texel's colour when nearest, a blend when linear.
    const int nearestValue = at(28, 8).r;
    const int linearValue = at(128, 8).r;
    EXPECT_TRUE(nearestValue == 0 || nearestValue == 255) << nearestValue;
    EXPECT_GT(linearValue, 10);
    EXPECT_LT(linearValue, 245);
    EXPECT_EQ(linear->getTile()->texture->getFlags(), flags) << "the texture keeps its own filter";
}

TEST_F(SpriteGLTest, UberSpritesAndBadBlendModesDraw)
{
    r2::Scene s;
    s.stopListening();
    s.clearColor = r::Color(0.25f, 0.25f, 0.25f, 1.0f);
    TileSprite* uber = square(&s, 10, 10, r::Color(1, 0, 0, 1), TT_OPAQUE);
    uber->setShaderValue("uDissolveZoom", 1.0f);
    EXPECT_EQ(uber->shader, r2::SF_UBER);
    TileSprite* bad = square(&s, 50, 10, r::Color(0, 0, 1, 0.5f), 42);
    s.update(0.0);
    vtest::AssertCapture asserts;
    s.render(m_graphic.get());
    EXPECT_GE(asserts.count(), 1u) << "the unknown blend mode is reported";
    expectPixel(25, 25, {255, 0, 0}, "uber red");
    expectPixel(65, 25, {kBg / 2, kBg / 2, (kBg + 255) / 2}, "unknown blend drawn as alpha");
    EXPECT_EQ(bad->blendmode, 42) << "the stored value is kept";
    EXPECT_NE(r2::getProgramCache(r2::SF_UBER)->size(), 0u);
}

TEST_F(SpriteGLTest, EarlyDepthSceneGivesThePlainScenesPixels)
{
    auto build = [](r2::Scene& s) {
        s.stopListening();
        s.clearColor = r::Color(0.25f, 0.25f, 0.25f, 1.0f);
        // An opaque depth-writing sprite in front, drawn first; a translucent one behind it and
        // overlapping; an alpha-tested one; one kept in the Basic pass.
        TileSprite* front = square(&s, 20, 20, r::Color(1, 0, 0, 1), TT_OPAQUE);
        front->z = -100;
        front->depthWrite = true;
        front->depthRead = true;
        TileSprite* back = square(&s, 35, 35, r::Color(0, 0, 1, 0.5f), TT_ALPHA);
        back->z = 100;
        back->depthRead = true;
        TileSprite* clip = square(&s, 100, 20, r::Color(0, 1, 0, 1), TT_CLIP_ALPHA);
        clip->depthWrite = true;
        clip->depthRead = true;
        TileSprite* basic = square(&s, 160, 20, r::Color(1, 1, 0, 1), TT_OPAQUE);
        basic->depthWrite = true;
        basic->forceBasicPass = true;
        s.update(0.0);
    };
    r2::Scene plain;
    build(plain);
    plain.render(m_graphic.get());
    const std::vector<uint8_t> expected = readPixels(0, 0, kWidth, kHeight);
    expectPixel(30, 30, {255, 0, 0}, "front");
    expectPixel(55, 55, {kBg / 2, kBg / 2, (kBg + 255) / 2}, "translucent behind");

    r2::EarlyDepthScene early;
    build(early);
    int draws = -1;
    early.postRenderHooks.push_back([&](r2::RenderContext* ctx) { draws = ctx->drawCalls; });
    early.render(m_graphic.get());
    // Front and clip twice (both depth passes), the other two once.
    EXPECT_EQ(draws, 6);
    const std::vector<uint8_t> got = readPixels(0, 0, kWidth, kHeight);
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i)
        differing += std::abs(int(got[i]) - int(expected[i])) > 2;
    EXPECT_EQ(differing, 0u);
}

} // namespace
