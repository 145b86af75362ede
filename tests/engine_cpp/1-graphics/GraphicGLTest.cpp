// A reference scene drawn through the draw interface on the real back end, checked at chosen
// pixels: filled and textured rectangles, strips, every blend mode, nested transforms and the
// scissor; the sprite batcher draws the same pixels. The fixture writes the back buffer as a PNG
// when a check fails.

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicFactory.h"
#include "engine_cpp/1-graphics/VertexBufferSpritesGraphic.h"

#include "shared/opengl/1-graphics/OGLTestSupport.h"

#include "shared/opengl/1-graphics/OGLShaderParam.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Vantu;

namespace {

struct PixelRgb
{
    int r, g, b;
};

class GraphicGLTest : public vtest::OGLTest
{
protected:
    void SetUp() override
    {
        OGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_devices->setCurrentSize(kWidth, kHeight);
        for (uint32_t flags = 0; flags < 16; ++flags)
        {
            m_basic.push_back(std::make_unique<vtest::BasicProgram>(flags));
            Graphic::setBasicShader(flags, m_basic.back().get());
        }
        // Quadrants of 2 by 2 texels, so filtering inside one stays in its colour: red, green on
        // top; blue, white below.
        const uint32_t r = 0xFF0000FF, gr = 0x00FF00FF, b = 0x0000FFFF, w = 0xFFFFFFFF;
        m_texture = rgbaTexture(4, 4, {r, r, gr, gr, r, r, gr, gr, b, b, w, w, b, b, w, w});
    }
    void TearDown() override
    {
        Graphic::releaseBasicShaders();
        Graphic::resetStates();
        m_basic.clear();
        OGLTest::TearDown();
    }

    // Logical pixel (x, y) of the display, top-left origin, as 0..255 channels.
    static PixelRgb at(int x, int y)
    {
        const uint32_t p = readPixel(x, kHeight - 1 - y);
        return {int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF)};
    }
    static void expectPixel(int x, int y, PixelRgb expected, const char* what)
    {
        const PixelRgb got = at(x, y);
        EXPECT_NEAR(got.r, expected.r, 2) << what << " at " << x << ", " << y;
        EXPECT_NEAR(got.g, expected.g, 2) << what << " at " << x << ", " << y;
        EXPECT_NEAR(got.b, expected.b, 2) << what << " at " << x << ", " << y;
    }

    // The reference scene; every draw goes through the graphic given.
    void drawScene(Graphic& g)
    {
        g.begin();
        // Primitives: a red fill, a vertex strip in the current format.
        g.setColor(1.0f, 0.0f, 0.0f);
        g.fillRect(0, 0, 32, 32, 0);
        g.setColor(1.0f, 1.0f, 1.0f);
        g.drawTexturedRect(32, 0, 32, 32, m_texture, 0, 0, 4, 4, 0);

        // Strips in the caller's format: a textured one of 5 vertices (a square and a triangle,
        // coordinates kept inside the texels' centres) and one of 4 position-only vertices.
        g.applyBlendMode();
        Graphic::setVertexFormat(kVertexFormatPosition | kVertexFormatTexcoord0);
        Graphic::setTexture(1, 0, m_texture);
        const float lo = 0.125f, hi = 0.875f;
        const float textured[5 * 5] = {96, 0,  0,   lo, lo, 96, 32, 0,   lo, hi, 128, 0, 0,
                                       hi, lo, 128, 32, 0,  hi, hi, 160, 0,  0,  hi,  lo};
        g.drawVertices(1, textured, 5, 1);
        Graphic::setTexture(1, 0, nullptr);
        Graphic::setVertexFormat(kVertexFormatPosition);
        g.setColor(1.0f, 1.0f, 0.0f);
        const float plain[4 * 3] = {176, 0, 0, 176, 32, 0, 208, 0, 0, 208, 32, 0};
        g.drawVertices(1, plain, 4, 1);
        g.setColor(1.0f, 1.0f, 1.0f);

        // Every blend mode over a grey block: source (1, 0.25, 0) at alpha 0.5.
        for (uint32_t mode = 0; mode < kNumTransparencyTypes; ++mode)
        {
            const float x = static_cast<float>(mode * 32);
            g.setBlendMode(TT_OPAQUE);
            g.setColor(0.5f, 0.5f, 0.5f);
            g.setAlpha(1.0f);
            g.fillRect(x, 40, 32, 32, 0);
            g.setBlendMode(static_cast<TransparencyType>(mode));
            g.setColor(1.0f, 0.25f, 0.0f);
            g.setAlpha(0.5f);
            g.fillRect(x, 40, 32, 32, 0);
        }
        g.setBlendMode(TT_ALPHA);
        g.setColor(1.0f, 1.0f, 1.0f);
        g.setAlpha(1.0f);

        // Nested transforms: move, turn a quarter, stretch x by two; a 10 by 5 green rectangle
        // lands on x 95..100, y 100..120.
        g.pushState();
        g.translate(100.0f, 100.0f, 0.0f);
        g.rotateZ(90.0f);
        g.pushState();
        g.scale(2.0f, 1.0f, 1.0f);
        g.setColor(0.0f, 1.0f, 0.0f);
        g.fillRect(0, 0, 10, 5, 0);
        g.popState();
        // Back to the outer level: white again, no stretch.
        g.fillRect(40, 0, 10, 5, 0); // x 95..100, y 140..150
        g.popState();

        // Scissor: a blue fill over 160..224 x 100..164 kept to 176..208 x 116..148.
        g.setScissor(176, 116, 32, 32);
        g.setColor(0.0f, 0.0f, 1.0f);
        g.fillRect(160, 100, 64, 64, 0);
        g.setScissor(0, 0, 0, 0);
        g.setColor(1.0f, 1.0f, 1.0f);
        g.end();
    }

    void checkScene(const char* what)
    {
        expectPixel(16, 16, {255, 0, 0}, what);
        expectPixel(40, 8, {255, 0, 0}, what);
        expectPixel(56, 8, {0, 255, 0}, what);
        expectPixel(40, 24, {0, 0, 255}, what);
        expectPixel(56, 24, {255, 255, 255}, what);
        expectPixel(80, 16, {0, 0, 0}, what);
        expectPixel(104, 8, {255, 0, 0}, what);
        expectPixel(120, 8, {0, 255, 0}, what);
        expectPixel(104, 24, {0, 0, 255}, what);
        expectPixel(120, 24, {255, 255, 255}, what);
        expectPixel(134, 8, {0, 255, 0}, what);
        expectPixel(156, 24, {0, 0, 0}, what);
        expectPixel(192, 16, {255, 255, 0}, what);

        // Destination (0.5, 0.5, 0.5), source (1, 0.25, 0) with alpha 0.5, by the mode's factors.
        const PixelRgb blended[kNumTransparencyTypes] = {
            {255, 64, 0},    // opaque: the source
            {191, 96, 64},   // clip alpha: as alpha
            {191, 96, 64},   // alpha: half and half
            {255, 159, 128}, // add: destination + alpha x source
            {255, 159, 128}, // screen: source x (1 - destination) + destination
            {128, 32, 0},    // multiply: source x destination
            {191, 96, 64},   // alpha multiply: source x destination + destination x (1 - alpha)
            {0, 96, 128},    // erase: destination x (1 - source)
        };
        for (uint32_t mode = 0; mode < kNumTransparencyTypes; ++mode)
            expectPixel(int(mode * 32 + 16), 56, blended[mode], GetTransparencyTypeName(mode));

        expectPixel(97, 110, {0, 255, 0}, what);
        expectPixel(97, 119, {0, 255, 0}, what);
        expectPixel(103, 110, {0, 0, 0}, what);
        expectPixel(97, 123, {0, 0, 0}, what);
        expectPixel(97, 145, {255, 255, 255}, what);
        expectPixel(102, 145, {0, 0, 0}, what);

        expectPixel(192, 132, {0, 0, 255}, what);
        expectPixel(170, 110, {0, 0, 0}, what);
        expectPixel(215, 155, {0, 0, 0}, what);
    }

    std::vector<std::unique_ptr<vtest::BasicProgram>> m_basic;
    Texture* m_texture = nullptr;
};

} // namespace

TEST_F(GraphicGLTest, ReferenceSceneThroughThePlainGraphic)
{
    Graphic g;
    drawScene(g);
    checkScene("plain");
}

TEST_F(GraphicGLTest, TheSpriteBatcherDrawsTheSamePixelsInFewerDraws)
{
    auto drawCalls = [](uint64_t& count, auto draw) {
        OGLCallRecorder calls(false);
        draw();
        count = calls.count(OGLCall::DrawArrays) + calls.count(OGLCall::DrawArraysInstanced) +
                calls.count(OGLCall::DrawElements) + calls.count(OGLCall::DrawElementsInstanced);
    };
    Graphic plain;
    uint64_t plainDraws = 0;
    drawCalls(plainDraws, [&] { drawScene(plain); });
    checkScene("plain");
    const std::vector<uint8_t> expected = readPixels(0, 0, kWidth, kHeight);

    GraphicFactory factory;
    std::unique_ptr<Graphic> batcher(factory.create(GraphicFactory::kSpriteBatcher));
    ASSERT_NE(batcher, nullptr);
    uint64_t batchedDraws = 0;
    drawCalls(batchedDraws, [&] { drawScene(*batcher); });
    checkScene("batched");
    const std::vector<uint8_t> got = readPixels(0, 0, kWidth, kHeight);
    ASSERT_EQ(got.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); i += 4)
    {
        bool same = true;
        for (size_t c = 0; c < 3; ++c)
            same &= std::abs(int(got[i + c]) - int(expected[i + c])) <= 1;
        differing += same ? 0 : 1;
    }
    EXPECT_EQ(differing, 0u) << "pixels that differ between the plain graphic and the batcher";
    EXPECT_LT(batchedDraws, plainDraws);
}

TEST_F(GraphicGLTest, UnchangedUniformsAreNotSentAgain)
{
    // Rectangles that all use one program: the matrices and the colour go to the program once,
    // and the transform again only when it changes.
    Graphic g;
    g.begin();
    g.setColor(1.0f, 0.0f, 0.0f);
    g.fillRect(0, 0, 16, 16, 0); // the first draw sends everything
    uint64_t matrices = 0, colours = 0;
    {
        OGLCallRecorder calls(false);
        for (int i = 1; i < 8; ++i)
            g.fillRect(float(i * 16), 0, 16, 16, 0);
        EXPECT_EQ(calls.count(OGLCall::DrawArrays) + calls.count(OGLCall::DrawElements), 7u);
        matrices = calls.count(OGLCall::UniformMatrix4fv);
        colours = calls.count(OGLCall::Uniform4fv);
    }
    EXPECT_EQ(matrices, 0u) << "the same transform, sent once";
    EXPECT_EQ(colours, 0u) << "the same colour, sent once";
    {
        OGLCallRecorder calls(false);
        g.setColor(0.0f, 0.0f, 1.0f);
        g.fillRect(0, 16, 16, 16, 0);
        g.translate(16.0f, 0.0f, 0.0f);
        g.fillRect(0, 16, 16, 16, 0);
        EXPECT_GE(calls.count(OGLCall::UniformMatrix4fv), 1u) << "a new transform";
    }
    g.end();
    for (int i = 0; i < 8; ++i)
        expectPixel(i * 16 + 8, 8, {255, 0, 0}, "red row");
    expectPixel(8, 24, {0, 0, 255}, "blue");
    expectPixel(24, 24, {0, 0, 255}, "blue, moved");
    expectPixel(40, 24, {0, 0, 0}, "nothing");
}

TEST_F(GraphicGLTest, TheRingBatcherShowsEverySpriteOfEveryBatch)
{
    Graphic plain;
    Graphic::setCurrent(&plain);
    const PixelRgb colours[5] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}};
    {
        // Batches of 2, 2 and 1 sprites through a ring of 2 buffers: the third reuses the first.
        VertexBufferSpritesGraphic sprites(2, 2);
        ASSERT_EQ(sprites.getRingSize(), 2u);
        plain.begin();
        sprites.begin();
        for (int i = 0; i < 5; ++i)
        {
            sprites.setColor(colours[i].r / 255.0f, colours[i].g / 255.0f, colours[i].b / 255.0f);
            sprites.fillRect(float(i * 40 + 4), 200, 32, 32, 0);
        }
        sprites.end();
        plain.end();
    }
    for (int i = 0; i < 5; ++i)
        expectPixel(i * 40 + 20, 216, colours[i], "ring sprite");
    Graphic::setCurrent(nullptr);
}

TEST_F(GraphicGLTest, IndexedAndVertexDrawsInTheCurrentFormat)
{
    Graphic g;
    g.begin();
    Graphic::setVertexFormat(kVertexFormatPosition | kVertexFormatColorFloat);
    // Two triangles of a yellow square at 10..30, drawn indexed, then a magenta strip.
    const float square[4 * 7] = {10, 10, 0, 1, 1, 0, 1, 30, 10, 0, 1, 1, 0, 1,
                                 10, 30, 0, 1, 1, 0, 1, 30, 30, 0, 1, 1, 0, 1};
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    g.drawIndexedPrimitives(0, 4, square, 2, indices);
    const float strip[4 * 7] = {40, 10, 0, 1, 0, 1, 1, 60, 10, 0, 1, 0, 1, 1,
                                40, 30, 0, 1, 0, 1, 1, 60, 30, 0, 1, 0, 1, 1};
    g.translate(0.0f, 30.0f, 0.0f);
    g.drawPrimitives(1, 2, strip);
    expectPixel(20, 20, {255, 255, 0}, "indexed");
    expectPixel(50, 50, {255, 0, 255}, "strip moved down by 30");
    expectPixel(50, 20, {0, 0, 0}, "strip moved down by 30");
}
