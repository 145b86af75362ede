// Rich texts drawn by the real shader library and back end with the game's font: a line with a
// plain glyph, a green colour run, an inline image from a file below the data folder and an
// emphasis run gives, pixel for pixel, the font's glyphs in their colours with the image's
// bottom on the baseline; markup nested far past the parser's depth draws without a failure.

#include "ri18n/RichText.h"

#include "r2/Scene.h"
#include "rd/FontLib.h"
#include "rs/Framework.h"

#include "dev/libs/r/r2/FrameworkGLTest.h"
#include "support/AssertCapture.h"

#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The expected pixels are computed from these values, so they must agree with the font's metrics
// and the image that fillRoot writes. With the text at y 30 and a base of 8, the baseline is the
// top edge of row 38.
constexpr int kTextX = 20;
constexpr int kTextY = 30;
constexpr int kAdvance = 6;
constexpr int kRichBase = 8;
constexpr int kRichImageWidth = 4;
constexpr int kRichImageHeight = 6;
const vtest::Rgb kRichClear{64, 64, 64};
const vtest::Rgb kRichWhite{255, 255, 255};
const vtest::Rgb kRichGreen{0, 255, 0};
const vtest::Rgb kRichRed{255, 0, 0};
const vtest::Rgb kRichOrange{255, 128, 0};

class RichTextGLTest : public vtest::FrameworkGLTest
{
protected:
    RichTextGLTest() : FrameworkGLTest("richtext") {}

    void fillRoot() override
    {
        std::filesystem::copy(vtest::sourceDir() + "/res/fonts", m_root + "fonts",
                              std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(m_root + "icons");
        // Four bytes per pixel in RGBA order, 96 in all for 4 by 6. The loop sets just red and
        // alpha, since the zero fill already gives green and blue.
        std::vector<unsigned char> red(size_t(kRichImageWidth) * kRichImageHeight * 4, 0);
        for (size_t i = 0; i < red.size(); i += 4)
        {
            red[i] = 255;
            red[i + 3] = 255;
        }
        ASSERT_EQ(lodepng_encode32_file((m_root + "icons/red.png").c_str(), red.data(), kRichImageWidth,
                                        kRichImageHeight),
                  0u);
        // The game's font again with wider advances, under a name of its own.
        std::ifstream in(vtest::sourceDir() + "/res/fonts/nokia8.fnt");
        std::stringstream text;
        text << in.rdbuf();
        std::string wide = text.str();
        // Both strings are ten characters long, so the replacement shifts nothing, and searching
        // again from the same position terminates because the text there no longer matches.
        for (size_t at = wide.find("xadvance=6"); at != std::string::npos; at = wide.find("xadvance=6", at))
            wide.replace(at, 10, "xadvance=9");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a test loads it.
        std::ofstream(m_root + "fonts/wide.fnt") << wide;
    }
    void SetUp() override
    {
        FrameworkGLTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so it has to be looked
        // for here before the font is loaded.
        if (HasFatalFailure())
            return;
        // Nearest filtering maps a font texel to one pixel without blending, which the exact
        // comparison with the page depends on.
        m_font = rd::FontLib::get()->loadFont("nokia8", "fonts/nokia8.fnt", r2::TF_NEAREST, r2::SF_BASIC);
        ASSERT_NE(m_font, nullptr);
        rs::defaultFont = m_font;
        unsigned w = 0, h = 0;
        unsigned char* rgba = nullptr;
        const std::string page = vtest::sourceDir() + "/res/fonts/nokia8_0.png";
        // The page is decoded a second time, apart from the engine, so that the expected pixels do
        // not come from the code under test.
        ASSERT_EQ(lodepng_decode32_file(&rgba, &w, &h, page.c_str()), 0u);
        m_page.assign(rgba, rgba + size_t(w) * h * 4);
        m_pageWidth = int(w);
        // lodepng allocates the buffer with malloc, hence free; m_page holds its own copy by now.
        free(rgba);
    }
    void TearDown() override
    {
        // The fonts go before the base class tears down, and the global default is cleared so that
        // it does not outlast the font it points to.
        if (m_backend)
        {
            rd::FontLib::get()->unloadAll();
            rs::defaultFont = nullptr;
        }
        FrameworkGLTest::TearDown();
    }

    // Whether the glyph of the code point, drawn with its pen at penX, covers window pixel
    // (x, y) of a text placed at (kTextX, kTextY).
    bool covers(int codepoint, int penX, int x, int y) const
    {
        const Vantu::FontResource::Glyph* g = m_font->getGlyph(codepoint);
        // Goes back from the window pixel to a column of the glyph's cell. With penX 6 and an
        // xoffset of 1, pixel x 29 gives 29 - 20 - 6 - 1 = column 2.
        const int gx = x - kTextX - penX - g->xoffset;
        const int gy = y - kTextY - g->yoffset;
        if (gx < 0 || gy < 0 || gx >= g->width || gy >= g->height)
            return false;
        // The glyph's place on the page is added to the cell position; the final 3 picks the alpha
        // byte of the RGBA pixel, which carries the glyph's shape.
        const size_t at = (size_t(g->y + gy) * size_t(m_pageWidth) + size_t(g->x + gx)) * 4 + 3;
        return m_page[at] > 127;
    }

    std::vector<uint8_t> m_page;
    int m_pageWidth = 0;
    rd::Font* m_font = nullptr;
};

TEST_F(RichTextGLTest, ColouredRunsAndAnInlineImageGiveTheExpectedPixels)
{
    r2::Scene s;
    s.stopListening();
    // A grey that no run uses, so background cannot be mistaken for a glyph or the image.
    s.clearColor = r::Color(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1.0f);
    auto* t = new ri18n::RichText(m_font, "H<color val=\"#00ff00\">P</color><img file=\"icons/red.png\"/>*H*", &s);
    t->setPos(kTextX, kTextY);
    // Glyphs are batch elements, not children, so the one child is the inline image.
    ASSERT_EQ(t->children.size(), 1u);
    s.update(0.0);
    vtest::AssertCapture asserts;
    s.render(m_graphic.get());
    EXPECT_EQ(asserts.count(), 0u);

    struct Drawn
    {
        int codepoint;
        int penX;
        vtest::Rgb color;
    };
    // The second H follows two advances and the image: 2 * 6 + 4 = 16. Its orange is the text's
    // default emphasis colour.
    const Drawn glyphs[] = {{'H', 0, kRichWhite},
                            {'P', kAdvance, kRichGreen},
                            {'H', 2 * kAdvance + kRichImageWidth, kRichOrange}};
    const int imageX = kTextX + 2 * kAdvance;
    // 30 + 8 - 6 = 32, so the image fills rows 32 to 37 and ends right above the baseline.
    const int imageY = kTextY + kRichBase - kRichImageHeight;
    auto expected = [&](int x, int y) {
        if (x >= imageX && x < imageX + kRichImageWidth && y >= imageY && y < imageY + kRichImageHeight)
            return kRichRed;
        for (const Drawn& d : glyphs)
        {
            if (covers(d.codepoint, d.penX, x, y))
                return d.color;
        }
        return kRichClear;
    };
    expectPixel(imageX, imageY, kRichRed, "top left of the image");
    expectPixel(imageX + kRichImageWidth - 1, kTextY + kRichBase - 1, kRichRed, "image bottom on the baseline");
    expectPixel(imageX, kTextY + kRichBase, kRichClear, "below the baseline");
    int wrong = 0;
    // The sweep takes in a margin around the line, x 18 to 44 and y 28 to 41, so that stray pixels
    // outside the glyphs count as wrong too.
    for (int y = kTextY - 2; y < kTextY + 12; ++y)
    {
        for (int x = kTextX - 2; x < kTextX + 3 * kAdvance + kRichImageWidth + 3; ++x)
        {
            const vtest::Rgb e = expected(x, y);
            const vtest::Rgb got = at(x, y);
            // Two steps of tolerance absorb rounding: half green is 127.5 and may be stored as 127
            // or 128.
            if (std::abs(got.r - e.r) > 2 || std::abs(got.g - e.g) > 2 || std::abs(got.b - e.b) > 2)
            {
                // Every wrong pixel is counted, but the messages stop after ten to keep a broken
                // run readable.
                if (++wrong <= 10)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got.r << " " << got.g << " " << got.b
                                  << " instead of " << e.r << " " << e.g << " " << e.b;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    if (HasFailure())
        writeScreenshot(m_root + "richtext.png");
}

TEST_F(RichTextGLTest, FontTagsSwitchAndRestoreInReverseOrder)
{
    rd::Font* wide = rd::FontLib::get()->loadFont("wide", "fonts/wide.fnt", r2::TF_NEAREST, r2::SF_BASIC);
    ASSERT_NE(wide, nullptr);
    ri18n::RichText t(m_font, "a<font name=\"wide\" color=\"#00ff00\">bc<color val=\"#ff0000\">d</color>e</font>f",
                      nullptr);
    EXPECT_STREQ(t.getText(), "abcdef");
    std::vector<std::pair<double, r2::BatchElem*>> glyphs;
    for (r2::BatchElem* e = t.getFirstElem(); e; e = e->next)
        glyphs.push_back({e->priority, e});
    // Priorities fall along the text, so sorting them downwards gives reading order whatever the
    // order of the element list.
    std::sort(glyphs.begin(), glyphs.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    ASSERT_EQ(glyphs.size(), 6u);
    // The advance of the glyph before decides each step: "a" moves the pen by 6, then "b" to "e"
    // in the wide font by 9 each, giving 6, 15, 24, 33 and 42.
    const float pens[] = {0, 6, 15, 24, 33, 42};
    const char colours[] = "WGGRGW";
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        // The offsets may come from the normal font even for wide glyphs, because fillRoot changed
        // nothing but the advances.
        const Vantu::FontResource::Glyph* g = m_font->getGlyph(t.getText()[i]);
        EXPECT_FLOAT_EQ(glyphs[i].second->x, pens[i] + float(g->xoffset)) << i;
        const r::Color c = glyphs[i].second->color;
        // White has to be tested first, since it would also pass the green and the red test.
        const char got = c.r == 1.0f && c.g == 1.0f ? 'W' : c.g == 1.0f ? 'G' : c.r == 1.0f ? 'R' : '?';
        EXPECT_EQ(got, colours[i]) << i;
    }
    EXPECT_EQ(t.font, m_font);
    EXPECT_FALSE(t.overrideColor.has_value());

    // The markup never nests two font tags (the first closer ends the first opener); the
    // handlers restore named fonts in reverse order all the same.
    t.openTag("font name=\"wide\"", nullptr);
    t.openTag("font name=\"nokia8\"", nullptr);
    t.openTag("font name=\"wide\"", nullptr);
    EXPECT_EQ(t.font, wide);
    t.closeTag("font name=\"wide\"");
    // The fonts in use were wide, m_font, wide; closing the innermost uncovers m_font, the next
    // close wide, and the last the text's own font.
    EXPECT_EQ(t.font, m_font);
    t.closeTag("font name=\"nokia8\"");
    EXPECT_EQ(t.font, wide);
    t.closeTag("font name=\"wide\"");
    EXPECT_EQ(t.font, m_font);
}

TEST_F(RichTextGLTest, DeeplyNestedMarkupDraws)
{
    r2::Scene s;
    s.stopListening();
    std::string markup;
    // Past the parser's nesting cap, within what one frame's vertex buffers hold.
    const int depth = 400;
    // Even levels open an emphasis and odd ones a colour; the second loop counts down so that the
    // closers mirror the openers.
    for (int i = 0; i < depth; ++i)
        markup += i % 2 ? "<color val=\"#00ff00\">" : "<em>";
    markup += "x";
    for (int i = depth - 1; i >= 0; --i)
        markup += i % 2 ? "</color>" : "</em>";
    auto* t = new ri18n::RichText(m_font, markup.c_str(), &s);
    t->setMaxWidth(400);
    // With all tags understood there would be one glyph, "x". More than 400 elements show that the
    // tags beyond the cap were laid out as plain text.
    EXPECT_GT(t->getNbElems(), depth);
    s.update(0.0);
    vtest::AssertCapture asserts;
    s.render(m_graphic.get());
    EXPECT_EQ(asserts.count(), 0u);
    for (const auto& a : asserts.asserts())
        ADD_FAILURE() << a.expression << ": " << a.message << " (" << a.file << ")";
    // The colours pushed by the levels that were parsed must all be popped again, despite the tags
    // that became text.
    EXPECT_TRUE(t->colorStack.empty());
}

} // namespace
