// A scene of coloured nodes on the real back end: the tree's order, positions, rotation and
// accumulated opacity reach the right pixels, and the early-depth scene's three passes give the
// same pixels as the plain scene, with opaque nodes hiding translucent ones behind them.

#include "r2/EarlyDepthScene.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "shared/opengl/1-graphics/OGLShaderParam.h"
#include "FrameworkGLTest.h"

#include <cmath>
#include <memory>
#include <string>

using namespace Vantu;

namespace {

// A rectangle of one colour that follows the drawables' pass contract: with the early-depth
// switch on, an opaque one draws in the EarlyDepth pass (laying down depth) and in the
// DepthEqWrite pass (only where its depth is stored), a translucent one in the Basic pass only;
// with the switch off every one draws in the Basic pass.
class ColorRect : public r2::Node
{
public:
    ColorRect(r2::Node* p, float w, float h, float r, float g, float b, float a = 1.0f)
        : Node(p), m_w(w), m_h(h), m_r(r), m_g(g), m_b(b), m_a(a)
    {
    }
    bool opaque() const { return m_a >= 1.0f; }

    void drawContent(r2::RenderContext* ctx) override
    {
        const bool depthPasses = ctx->earlyDepth && opaque();
        const bool draws = depthPasses ? (ctx->pass == r2::Pass_EarlyDepth || ctx->pass == r2::Pass_DepthEqWrite)
                                       : ctx->pass == r2::Pass_Basic;
        if (!draws)
            return;
        DepthStateDesc d;
        d.m_compare = ctx->pass == r2::Pass_DepthEqWrite ? kCompareEqual : kCompareLessEqual;
        d.m_flags = (opaque() && ctx->pass != r2::Pass_DepthEqWrite) ? DepthStateDesc::kDepthWrite : 0;
        Graphic::setDepthState(GraphicContext::CreateDepthState(d));
        syncMatrix();
        ctx->setModelMatrix(matrix);
        Graphic* g = ctx->graphic;
        g->setBlendMode(opaque() ? TT_OPAQUE : TT_ALPHA);
        g->setColor(m_r, m_g, m_b);
        g->setAlpha(m_a * static_cast<float>(ctx->getAlpha()));
        g->fillRect(0, 0, m_w, m_h, 0);
        ++ctx->drawCalls;
    }

private:
    float m_w, m_h, m_r, m_g, m_b, m_a;
};

using vtest::Rgb;

class SceneGLTest : public vtest::BasicShaderGLTest
{
protected:
    // Dark grey clear; a red square in front (z -100) drawn first; a blue translucent square
    // behind it (z 100) drawn after it, overlapping; a group at half opacity holding a green
    // square; a white bar turned a quarter about its origin; a camera moved by (8, 0).
    void build(r2::Scene& s)
    {
        s.clearColor = r::Color(0.25f, 0.25f, 0.25f, 1.0f);
        s.setCameraPos(8, 0);
        auto* red = new ColorRect(&s, 40, 40, 1, 0, 0);
        red->setPos(28, 20, -100);
        auto* blue = new ColorRect(&s, 40, 40, 0, 0, 1, 0.5f);
        blue->setPos(48, 40, 100);
        auto* group = new r2::Node(&s);
        group->alpha = 0.5;
        group->setPos(108, 20);
        new ColorRect(group, 20, 20, 0, 1, 0, 0.999f);
        auto* bar = new ColorRect(&s, 40, 10, 1, 1, 1);
        bar->setPos(208, 100);
        bar->rotation = M_PI / 2;
        s.update(0.0);
    }

    void check(const std::string& what)
    {
        const int bg = 64;
        // Red at window (20..60, 20..60) after the camera; blue shows only outside the red one.
        expectPixel(30, 30, {255, 0, 0}, what + " red");
        expectPixel(50, 50, {255, 0, 0}, what + " red over blue");
        expectPixel(70, 70, {bg / 2, bg / 2, (bg + 255) / 2}, what + " blue");
        expectPixel(45, 75, {bg / 2, bg / 2, (bg + 255) / 2}, what + " blue below red");
        // Green at quarter opacity of the whole (0.5 group x 0.999).
        // Green at 0.5 x 0.999 over the clear: 0.25 x 0.5 + 0.5 in green.
        expectPixel(110, 30, {32, 159, 32}, what + " green");
        // The bar spans x 190..200 (turned: local y becomes -x), y 100..140.
        expectPixel(195, 120, {255, 255, 255}, what + " bar");
        expectPixel(205, 120, {bg, bg, bg}, what + " right of the bar");
        expectPixel(195, 95, {bg, bg, bg}, what + " above the bar");
        expectPixel(5, 5, {bg, bg, bg}, what + " clear");
    }
};

TEST_F(SceneGLTest, PlainSceneDrawsTheTree)
{
    r2::Scene s;
    s.stopListening();
    build(s);
    s.render(m_graphic.get());
    check("plain");
}

TEST_F(SceneGLTest, EarlyDepthPassesGiveThePlainScenesPixels)
{
    r2::Scene plain;
    plain.stopListening();
    build(plain);
    plain.render(m_graphic.get());
    const std::vector<uint8_t> expected = readPixels(0, 0, kWidth, kHeight);

    r2::EarlyDepthScene early;
    early.stopListening();
    build(early);
    int contexts = 0;
    early.postRenderHooks.push_back([&](r2::RenderContext* ctx) {
        ++contexts;
        // Red and white twice (two depth passes), blue and green once.
        EXPECT_EQ(ctx->drawCalls, 6);
    });
    early.render(m_graphic.get());
    EXPECT_EQ(contexts, 1);
    check("early depth");
    const std::vector<uint8_t> got = readPixels(0, 0, kWidth, kHeight);
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i)
        differing += std::abs(int(got[i]) - int(expected[i])) > 2;
    EXPECT_EQ(differing, 0u);
}

TEST_F(SceneGLTest, DrawToRendersANodeIntoARenderTarget)
{
    Vantu::OGLFrameBuffer* fb = renderTarget(64, 32, {TextureFormat::RGBA8});
    Texture* target = m_textures.back();
    // Rows come back bottom-up: scene row y is row 31 - y.
    auto at = [&](const std::vector<uint32_t>& pixels, int px, int py) { return pixels[size_t(31 - py) * 64 + px]; };

    r2::Scene s;
    s.stopListening();
    s.clearColor = r::Color(0, 0, 1, 1);
    s.setCameraPos(8, 0);
    s.setupCamera(nullptr);
    const float viewX = s.view.m[3];
    auto* red = new ColorRect(&s, 8, 8, 1, 0, 0);
    red->setPos(12, 4); // x 4..12 after the camera
    red->drawTo(target, fb, &s);
    std::vector<uint32_t> pixels = readAttachment(fb);
    EXPECT_EQ(at(pixels, 6, 6), 0xFF0000FFu);
    EXPECT_EQ(at(pixels, 20, 20), 0x0000FFFFu) << "the scene's clear colour";
    EXPECT_EQ(s.view.m[3], viewX) << "the scene's camera is left as it was";
    uint16_t vx = 0, vy = 0, vw = 0, vh = 0;
    ctx().GetViewport(vx, vy, vw, vh);
    EXPECT_EQ(vw, kWidth) << "the back buffer's viewport is back";
    EXPECT_EQ(vh, kHeight);

    // A node in no scene draws through a temporary one (no camera move, opaque black clear).
    ColorRect lone(nullptr, 4, 4, 0, 1, 0);
    lone.setPos(30, 10);
    lone.drawTo(target, fb);
    pixels = readAttachment(fb);
    EXPECT_EQ(at(pixels, 31, 11), 0x00FF00FFu);
    EXPECT_EQ(at(pixels, 6, 6), 0x000000FFu);
}

} // namespace
