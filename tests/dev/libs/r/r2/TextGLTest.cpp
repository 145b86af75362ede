// Texts drawn by the real shader library and back end with the game's font: "HP:10" with a
// drop shadow and an outline gives, pixel for pixel, the glyphs of the font's page laid one
// after the other (shadow first, then the four outline copies, then the glyphs), and a
// background rectangle lies behind them.

#include "r2/Text.h"

#include "r2/Scene.h"
#include "rd/FontLib.h"
#include "rs/Framework.h"

#include "FrameworkGLTest.h"
#include "support/AssertCapture.h"

#include <lodepng.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kTextX = 20;
constexpr int kTextY = 30;
constexpr int kShadowDx = 2;
constexpr int kShadowDy = 1;
constexpr int kAdvance = 6;
constexpr int kCell = 10;
const vtest::Rgb kTextClear{64, 64, 64};
const vtest::Rgb kTextWhite{255, 255, 255};
const vtest::Rgb kTextOutline{0, 0, 255};
const vtest::Rgb kTextShadow{255, 0, 0};

class TextGLTest : public vtest::FrameworkGLTest
{
protected:
    TextGLTest() : FrameworkGLTest("text") {}

    void fillRoot() override
    {
        std::filesystem::copy(vtest::sourceDir() + "/res/fonts", m_root + "fonts",
                              std::filesystem::copy_options::recursive);
    }
    void SetUp() override
    {
        FrameworkGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_font = rd::FontLib::get()->loadFont("nokia8", "fonts/nokia8.fnt", r2::TF_NEAREST, r2::SF_BASIC);
        ASSERT_NE(m_font, nullptr);
        unsigned w = 0, h = 0;
        unsigned char* rgba = nullptr;
        const std::string page = vtest::sourceDir() + "/res/fonts/nokia8_0.png";
        ASSERT_EQ(lodepng_decode32_file(&rgba, &w, &h, page.c_str()), 0u);
        m_page.assign(rgba, rgba + size_t(w) * h * 4);
        m_pageWidth = int(w);
        free(rgba);
    }
    void TearDown() override
    {
        if (m_backend)
        {
            rd::FontLib::get()->unloadAll();
            rs::defaultFont = nullptr;
        }
        FrameworkGLTest::TearDown();
    }

    // Whether the font's glyph of the code point covers its pixel (gx, gy): the page's pixels
    // are fully opaque or fully clear.
    bool covers(int codepoint, int gx, int gy) const
    {
        const Vantu::FontResource::Glyph* g = m_font->getGlyph(codepoint);
        if (gx < 0 || gy < 0 || gx >= g->width || gy >= g->height)
            return false;
        const size_t at = (size_t(g->y + gy) * size_t(m_pageWidth) + size_t(g->x + gx)) * 4 + 3;
        return m_page[at] > 127;
    }
    bool textCovers(const char* text, int px, int py) const
    {
        for (int i = 0; text[i]; ++i)
        {
            if (covers(text[i], px - i * kAdvance, py))
                return true;
        }
        return false;
    }
    // What the window shows at (x, y): the layers in their drawing order.
    vtest::Rgb expected(const char* text, int x, int y) const
    {
        const int px = x - kTextX, py = y - kTextY;
        if (textCovers(text, px, py))
            return kTextWhite;
        if (textCovers(text, px - 1, py) || textCovers(text, px + 1, py) || textCovers(text, px, py - 1) ||
            textCovers(text, px, py + 1))
            return kTextOutline;
        if (textCovers(text, px - kShadowDx, py - kShadowDy))
            return kTextShadow;
        return kTextClear;
    }

    std::vector<uint8_t> m_page;
    int m_pageWidth = 0;
    rd::Font* m_font = nullptr;
};

TEST_F(TextGLTest, OutlinedShadowedTextGivesTheFontsPixels)
{
    r2::Scene s;
    s.stopListening();
    s.clearColor = r::Color(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1.0f);
    auto* t = new r2::Text(m_font, "HP:10", &s);
    t->setPos(kTextX, kTextY);
    t->addDropShadow(float(kShadowDx), float(kShadowDy), r::Color(1, 0, 0, 1));
    t->addOutline(r::Color(0, 0, 1, 1), 1.0f);
    EXPECT_EQ(t->getNbElems(), 5 * 6);
    s.update(0.0);
    vtest::AssertCapture asserts;
    s.render(m_graphic.get());
    EXPECT_EQ(asserts.count(), 0u);

    // The places the test is about, named.
    expectPixel(kTextX + 0, kTextY + 1, kTextWhite, "H, top of the left stem");
    expectPixel(kTextX - 1, kTextY + 1, kTextOutline, "outline left of H");
    expectPixel(kTextX + 1, kTextY + 2, kTextOutline, "outline inside H, next to the stem");
    expectPixel(kTextX + 2, kTextY + 8, kTextShadow, "shadow below the stem of H");
    expectPixel(kTextX + 4 * kAdvance + 2, kTextY + 1, kTextWhite, "top of the 0");
    // Every pixel of the block and a margin around it.
    int wrong = 0;
    for (int y = kTextY - 3; y < kTextY + kCell + 3; ++y)
    {
        for (int x = kTextX - 3; x < kTextX + 5 * kAdvance + 4; ++x)
        {
            const vtest::Rgb e = expected("HP:10", x, y);
            const vtest::Rgb got = at(x, y);
            if (std::abs(got.r - e.r) > 2 || std::abs(got.g - e.g) > 2 || std::abs(got.b - e.b) > 2)
            {
                if (++wrong <= 10)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got.r << " " << got.g << " " << got.b
                                  << " instead of " << e.r << " " << e.g << " " << e.b;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    if (HasFailure())
        writeScreenshot(m_root + "text.png");
}

TEST_F(TextGLTest, BackgroundLiesBehindTheGlyphs)
{
    r2::Scene s;
    s.stopListening();
    s.clearColor = r::Color(0, 0, 0, 1);
    auto* t = new r2::Text(m_font, "HP", &s);
    t->setPos(kTextX, kTextY);
    t->setBgPadding(2, 2, 2, 2);
    t->setBgColor(r::Color(0, 1, 0, 1));
    s.update(0.0);
    s.render(m_graphic.get());
    expectPixel(kTextX, kTextY + 1, kTextWhite, "glyph over the background");
    expectPixel(kTextX + 1, kTextY + 2, {0, 255, 0}, "background inside H");
    expectPixel(kTextX - 2, kTextY + 1, {0, 255, 0}, "padding");
    expectPixel(kTextX - 3, kTextY + 1, {0, 0, 0}, "outside the padding");
    if (HasFailure())
        writeScreenshot(m_root + "background.png");
}

// A text laid out before its font was taken out of the library still draws its glyphs.
TEST_F(TextGLTest, ATextOutlivesTheUnloadOfItsFont)
{
    r2::Scene s;
    s.stopListening();
    s.clearColor = r::Color(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1.0f);
    auto* t = new r2::Text(m_font, "HP", &s);
    t->setPos(kTextX, kTextY);
    rd::FontLib::get()->unloadFont("nokia8");
    EXPECT_EQ(rd::FontLib::get()->getFont("nokia8"), nullptr);
    s.update(0.0);
    vtest::AssertCapture asserts;
    s.render(m_graphic.get());
    EXPECT_EQ(asserts.count(), 0u);
    expectPixel(kTextX + 0, kTextY + 1, kTextWhite, "H, top of the left stem");
    expectPixel(kTextX - 1, kTextY + 1, kTextClear, "left of H");
}

} // namespace
