// A 9-slice drawn by the real shader library and back end at several sizes: its corners keep
// their pixels, its edges stretch along one axis and its centre along both; its clone draws the
// same pixels.

#include "rd/Slice9.h"

#include "r2/Scene.h"
#include "r2/Tile.h"

#include "dev/libs/r/r2/FrameworkGLTest.h"
#include "support/AssertCapture.h"

#include <string>
#include <vector>

using namespace Vantu;

namespace {

// The source: 8x8 texels with margins of 2, corners red, top and bottom edges green, left and
// right edges blue, centre white.
constexpr int kSource = 8;
constexpr int kMargin = 2;
const vtest::Rgb kSliceRed{255, 0, 0};
const vtest::Rgb kSliceGreen{0, 255, 0};
const vtest::Rgb kSliceBlue{0, 0, 255};
const vtest::Rgb kSliceWhite{255, 255, 255};
const vtest::Rgb kSliceClear{64, 77, 89};

int band(int texel)
{
    return texel < kMargin ? 0 : texel < kSource - kMargin ? 1 : 2;
}

class SliceGLTest : public vtest::FrameworkGLTest
{
protected:
    SliceGLTest() : FrameworkGLTest("slice") {}

    void SetUp() override
    {
        FrameworkGLTest::SetUp();
        if (HasFatalFailure())
            return;
        std::vector<uint8_t> bytes;
        for (int y = 0; y < kSource; ++y)
        {
            for (int x = 0; x < kSource; ++x)
            {
                const bool edgeRow = band(y) != 1, edgeCol = band(x) != 1;
                const vtest::Rgb c = edgeRow && edgeCol ? kSliceRed
                                     : edgeRow          ? kSliceGreen
                                     : edgeCol          ? kSliceBlue
                                                        : kSliceWhite;
                bytes.insert(bytes.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
            }
        }
        TextureData data;
        data.m_width = kSource;
        data.m_height = kSource;
        data.m_depth = 1;
        data.m_format = TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = bytes.data();
        data.m_images[0].m_sizes[0] = uint32_t(bytes.size());
        m_source = r2::Tile::createTexture(data, r2::TF_NEAREST);
        ASSERT_NE(m_source, nullptr);
    }
    void TearDown() override
    {
        if (m_backend)
            r2::Tile::destroy(m_source);
        FrameworkGLTest::TearDown();
    }

    rd::Slice9::Desc descOf(int w, int h) const
    {
        rd::Slice9::Desc d;
        d.ref.setTile(m_source->clone());
        d.ml = d.mr = d.mt = d.mb = kMargin;
        d.tw = w;
        d.th = h;
        return d;
    }

    void render(r2::Scene& s)
    {
        s.stopListening();
        s.clearColor = r::Color(0.25f, 0.3f, 0.35f, 1.0f);
        s.update(0.0);
        vtest::AssertCapture asserts;
        s.render(m_graphic.get());
        EXPECT_EQ(asserts.count(), 0u);
    }

    // The expected colour of every pixel of a slice of that size at (ox, oy), and the clear
    // colour one pixel around it.
    void expectSlice(int ox, int oy, int w, int h, const std::string& what)
    {
        auto colourAt = [&](int px, int py) {
            const int col = px < kMargin ? 0 : px < w - kMargin ? 1 : 2;
            const int row = py < kMargin ? 0 : py < h - kMargin ? 1 : 2;
            const bool edgeRow = row != 1, edgeCol = col != 1;
            return edgeRow && edgeCol ? kSliceRed : edgeRow ? kSliceGreen : edgeCol ? kSliceBlue : kSliceWhite;
        };
        for (int py = 0; py < h; ++py)
        {
            for (int px = 0; px < w; ++px)
                expectPixel(ox + px, oy + py, colourAt(px, py), what);
        }
        for (int px = -1; px <= w; ++px)
        {
            expectPixel(ox + px, oy - 1, kSliceClear, what + " above");
            expectPixel(ox + px, oy + h, kSliceClear, what + " below");
        }
        for (int py = 0; py < h; ++py)
        {
            expectPixel(ox - 1, oy + py, kSliceClear, what + " left");
            expectPixel(ox + w, oy + py, kSliceClear, what + " right");
        }
    }

    r2::Tile* m_source = nullptr;
};

TEST_F(SliceGLTest, CornersEdgesAndCentreAtSeveralSizes)
{
    struct Size
    {
        int w, h, x, y;
    };
    // The source's own size, wider, taller, both, and the margins alone (no middle).
    const Size sizes[] = {{8, 8, 10, 10}, {40, 8, 30, 10}, {8, 30, 10, 30}, {37, 23, 30, 30}, {4, 4, 80, 10}};
    r2::Scene scene;
    for (const Size& s : sizes)
    {
        const rd::Slice9::Desc d = descOf(s.w, s.h);
        auto* slice = new rd::Slice9(&scene, &d);
        slice->setPos(s.x, s.y);
    }
    render(scene);
    for (const Size& s : sizes)
        expectSlice(s.x, s.y, s.w, s.h, std::to_string(s.w) + "x" + std::to_string(s.h));
    if (HasFailure())
        writeScreenshot(m_root + "slices.png");
}

TEST_F(SliceGLTest, ResizedAndClonedSlicesDrawTheSame)
{
    r2::Scene scene;
    const rd::Slice9::Desc d = descOf(8, 8);
    auto* slice = new rd::Slice9(&scene, &d);
    slice->setPos(10, 10);
    slice->setTargetSize(50, 20);
    auto* copy = slice->clone(nullptr);
    copy->setPos(10, 40);
    scene.addChild(copy);
    EXPECT_EQ(static_cast<rd::Slice9*>(copy)->getNbElems(), 9);
    render(scene);
    expectSlice(10, 10, 50, 20, "resized");
    expectSlice(10, 40, 50, 20, "clone");
    if (HasFailure())
        writeScreenshot(m_root + "slice-clone.png");
}

} // namespace
