// The font library on a real context: the game's font from res/ and generated fixtures (several
// pages, kerning, missing glyphs, capitals in page names) load with their metrics and page
// textures; refused fonts never enter the library; a font taken out stays whole for the texts
// that still hold it; and a line drawn from the game font's glyphs gives the page's pixels.

#include "rd/FontLib.h"

#include "engine_cpp/1-graphics/TexResourceMgr.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"
#include "support/TextureFixtures.h"

#include <lodepng.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using rd::Font;
using rd::FontLib;
using vtest::Bytes;

class FontLibTest : public vtest::OGLTest
{
protected:
    void SetUp() override
    {
        OGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_root = vtest::tempRoot() + "/fontlib/";
        std::filesystem::create_directories(m_root + "fonts");
        m_files.init();
        m_files.setBasePath(m_root);
    }
    void TearDown() override
    {
        FontLib::get()->unloadAll();
        EXPECT_EQ(Vantu::TexResourceMgr::getSingleton()->getResourceCount(), 0u) << "page textures left";
        std::filesystem::remove_all(m_root);
        OGLTest::TearDown();
    }

    void write(const std::string& relative, const std::string& text)
    {
        std::ofstream(m_root + relative, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    // A white page whose alpha is the given value everywhere.
    void writePage(const std::string& relative, unsigned w, unsigned h, uint8_t alpha)
    {
        Bytes rgba;
        for (unsigned i = 0; i < w * h; ++i)
            rgba.insert(rgba.end(), {255, 255, 255, alpha});
        const Bytes png = vtest::encodePng(rgba, w, h, vtest::kPngRGBA, 8);
        std::ofstream(m_root + relative, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }
    // Two pages written with capitals, one found only without regard to case; kerning; no "?",
    // but U+00C3, so no substitutions.
    void writeMultiPageFont()
    {
        writePage("fonts/Multi_0.png", 32, 16, 200);
        writePage("fonts/multi_1.png", 64, 64, 100);
        write("fonts/Multi.fnt", "info face=\"Multi\" size=12\n"
                                 "common lineHeight=12 base=9 scaleW=64 scaleH=64 pages=2 packed=0\n"
                                 "page id=0 file=\"Multi_0.png\"\n"
                                 "page id=1 file=\"Multi_1.png\"\n"
                                 "char id=65 x=0 y=0 width=8 height=10 xadvance=9 page=0 chnl=15\n"
                                 "char id=66 x=8 y=0 width=8 height=10 xadvance=9 page=0 chnl=15\n"
                                 "char id=195 x=0 y=0 width=64 height=64 xadvance=9 page=1 chnl=15\n"
                                 "char id=-1 x=16 y=0 width=4 height=10 xadvance=5 page=0 chnl=15\n"
                                 "kerning first=65 second=66 amount=-3\n");
    }

    static std::string capture(const std::function<void()>& run)
    {
        testing::internal::CaptureStdout();
        run();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    Vantu::WinTextureLoader m_loader;
};

TEST_F(FontLibTest, TheGameFontLoadsFromRes)
{
    m_files.setBasePath(vtest::sourceDir() + "/res/");
    FontLib* lib = FontLib::get();
    vtest::AssertCapture asserts;
    Font* font = lib->loadFont("nokia8", "fonts/nokia8.fnt", r2::TF_NEAREST, r2::SF_BASIC);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_EQ(font->getSize(), 10.0f);
    EXPECT_EQ(font->getLineHeight(), 10.0f);
    EXPECT_EQ(font->getBase(), 8.0f);
    EXPECT_EQ(font->shaderFamily, r2::SF_BASIC);
    EXPECT_EQ(font->getGlyphs().size(), 95u); // printable ASCII
    EXPECT_NE(font->getDefaultGlyph().chnl, Vantu::FontResource::kNoChannel);
    ASSERT_EQ(font->getPages().size(), 1u);
    const Vantu::Texture* page = font->getPages()[0];
    EXPECT_EQ(page->getStatus(), 0u);
    EXPECT_EQ(page->getWidth(), 128);
    EXPECT_EQ(page->getHeight(), 128);
    EXPECT_EQ(page->getFlags() & Vantu::kTextureFilterMask, FontLib::pageFilterBits(r2::TF_NEAREST));
    EXPECT_EQ(lib->getDefaultFont(), font);
    EXPECT_STREQ(lib->getName(font), "nokia8");
    // Every string the game shows has its own glyphs.
    for (const char c : std::string(
             "HP:-0123456789#1 - Shotgun Plasma Rifle ZQSD move Left Click fire Rocket Launcher The end SAPIN!"))
        EXPECT_TRUE(font->hasGlyph(c)) << c;

    // The font lacks the accented letters: they are drawn with the plain ones.
    ASSERT_NE(lib->getSubstitutions("nokia8"), nullptr);
    EXPECT_EQ(lib->getGlyph(font, 0xE9), font->getGlyph('e'));
    EXPECT_EQ(lib->getGlyph(font, 0xC3), font->getGlyph('A'));
    EXPECT_EQ(lib->getGlyph(font, 0xA0), font->getGlyph(' '));
    EXPECT_EQ(lib->getGlyph(font, 0x201C), font->getGlyph('"'));
    EXPECT_EQ(lib->getGlyph(font, 0x2019), font->getGlyph('\''));
    // Neither in the font nor in the table: the default glyph, not "?".
    EXPECT_EQ(lib->getGlyph(font, 0x416), &font->getDefaultGlyph());
    EXPECT_EQ(lib->getGlyph(nullptr, 'A'), nullptr);
    EXPECT_TRUE(lib->isMissing(font, 0xE9));
    EXPECT_FALSE(lib->isMissing(font, 'e'));
    EXPECT_TRUE(lib->isMissing(nullptr, 'e'));
}

TEST_F(FontLibTest, FixturesWithSeveralPagesKerningAndCapitalsInPageNames)
{
    writeMultiPageFont();
    FontLib* lib = FontLib::get();
    vtest::AssertCapture asserts;
    Font* font = lib->loadFont("multi", "fonts/Multi.fnt", r2::TF_LINEAR, r2::SF_UBER);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_EQ(font->shaderFamily, r2::SF_UBER);
    ASSERT_EQ(font->getPages().size(), 2u);
    // Opened by the name as written, exact or else without regard to case; the texture keeps
    // its lower-case key.
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(font->getPages()[i]->getStatus(), 0u) << i;
        EXPECT_EQ(font->getPages()[i]->getFlags() & Vantu::kTextureFilterMask, 0u) << i;
    }
    EXPECT_EQ(font->getPages()[0]->getFilePath(), "fonts/Multi_0.png");
    EXPECT_EQ(font->getPages()[0]->getResourceName(), "fonts/multi_0.png");
    EXPECT_EQ(font->getPages()[1]->getWidth(), 64);
    EXPECT_EQ(font->getPages()[0]->getWidth(), 32);
    const auto* a = font->getGlyph('A');
    EXPECT_EQ(font->getAdvance(*a, 'B').x, 6.0f);
    EXPECT_EQ(font->getAdvance(*a, 'A').x, 9.0f);
    // It has U+00C3, so no substitutions: é has no "?" to fall back to and gets the default.
    EXPECT_EQ(lib->getSubstitutions("multi"), nullptr);
    EXPECT_EQ(lib->getGlyph(font, 0xE9), &font->getDefaultGlyph());

    // Premultiplied pages flip that flag alone.
    const uint32_t before = font->getPages()[1]->getFlags();
    lib->setPremultipliedPages(font, true);
    EXPECT_EQ(font->getPages()[1]->getFlags(), before | Vantu::kTexturePremultiplied);
    lib->setPremultipliedPages(font, false);
    EXPECT_EQ(font->getPages()[1]->getFlags(), before & ~uint32_t(Vantu::kTexturePremultiplied));
}

TEST_F(FontLibTest, LoadingByName)
{
    writeMultiPageFont();
    FontLib* lib = FontLib::get();
    Font* first = lib->loadFont("a", "fonts/Multi.fnt", r2::TF_ANISOTROPIC, r2::SF_BASIC);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getPages()[0]->getFlags() & Vantu::kTextureFilterMask, 0xA00u);
    // The same name again: the first font, whatever the path and filters.
    EXPECT_EQ(lib->loadFont("a", "fonts/other.fnt", 0, 2), first);
    // Two names on one path: two fonts.
    Font* second = lib->loadFont("b", "fonts/Multi.fnt", 0, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(lib->getDefaultFont(), first);
    EXPECT_EQ(lib->getFont("b"), second);
    EXPECT_EQ(lib->getFont(std::string("a")), first);
    EXPECT_EQ(lib->getFont(static_cast<const char*>(nullptr)), nullptr);

    // A missing file and a refused font are reported and never registered.
    write("fonts/bad.fnt",
          "common lineHeight=8 pages=1\npage id=0 file=\"Multi_0.png\"\nchar id=65 x=30 width=8 height=4\n");
    write("fonts/noheight.fnt", "common pages=1\npage id=0 file=\"Multi_0.png\"\nchar id=65 width=8 height=4\n");
    vtest::AssertCapture asserts;
    EXPECT_EQ(capture([&] { EXPECT_EQ(lib->loadFont("m", "fonts/missing.fnt", 0, 0), nullptr); }),
              "Font does not exist.." + m_root + "fonts/missing.fnt\n");
    EXPECT_EQ(capture([&] { EXPECT_EQ(lib->loadFont("bad", "fonts/bad.fnt", 0, 0), nullptr); }),
              "Font not loaded.." + m_root + "fonts/bad.fnt\n");
    EXPECT_EQ(asserts.countMessage("Refused font file 'fonts/bad.fnt': char 65 (30,0 8x4) lies outside page 0 (32x16)"),
              1u);
    EXPECT_EQ(capture([&] { EXPECT_EQ(lib->loadFont("nh", "fonts/noheight.fnt", 0, 0), nullptr); }),
              "Font not loaded.." + m_root + "fonts/noheight.fnt\n");
    EXPECT_EQ(lib->getFont("bad"), nullptr);
    EXPECT_EQ(lib->getDefaultFont(), first);

    // An alias of a name not loaded yet registers nothing, so that name still loads later.
    lib->addAlias("x", "later");
    EXPECT_EQ(lib->getFont("x"), nullptr);
    EXPECT_NE(lib->loadFont("later", "fonts/Multi.fnt", 0, 0), nullptr);
}

TEST_F(FontLibTest, AFontTakenOutStaysReadableForItsTexts)
{
    writeMultiPageFont();
    m_files.setBasePath(vtest::sourceDir() + "/res/");
    FontLib* lib = FontLib::get();
    Font* nokia = lib->loadFont("nokia8", "fonts/nokia8.fnt", 0, 0);
    ASSERT_NE(nokia, nullptr);
    lib->addAlias("hud", "nokia8");
    EXPECT_EQ(lib->getFont("hud"), nokia);
    EXPECT_EQ(lib->getGlyph(nokia, 0xE9), nokia->getGlyph('e'));
    m_files.setBasePath(m_root);
    Font* other = lib->loadFont("multi", "fonts/Multi.fnt", 0, 0);
    ASSERT_NE(other, nullptr);
    const uint32_t pages = Vantu::TexResourceMgr::getSingleton()->getResourceCount();

    // A text still holding the font (here: the pointer) keeps its glyphs and pages, which its
    // quads draw, until everything is unloaded.
    const Font* heldByText = lib->getFont("hud");
    lib->unloadFont("nokia8");
    EXPECT_EQ(lib->getFont("nokia8"), nullptr);
    EXPECT_EQ(lib->getFont("hud"), nullptr);
    EXPECT_EQ(lib->getName(heldByText), nullptr);
    EXPECT_EQ(lib->getSubstitutions("hud"), nullptr);
    EXPECT_EQ(lib->getDefaultFont(), other);
    EXPECT_FALSE(heldByText->getPages().empty());
    EXPECT_EQ(lib->getGlyph(heldByText, 'A'), heldByText->getGlyph('A'));
    EXPECT_EQ(Vantu::TexResourceMgr::getSingleton()->getResourceCount(), pages);
    lib->unloadFont("multi");
    EXPECT_EQ(lib->getDefaultFont(), nullptr);
    lib->unloadFont("multi"); // not registered any more: nothing
}

// Draws text from the font's glyph rectangles, one quad per glyph at the pen position, each
// window pixel fetching exactly one page texel, as the text node's quads do at scale 1.
class GlyphPainter
{
public:
    GlyphPainter()
    {
        const char* vs = R"(#version 410 core
in vec2 aPosition;
in vec2 aTexel;
out vec2 vTexel;
void main() { vTexel = aTexel; gl_Position = vec4(aPosition, 0.0, 1.0); })";
        const char* fs = R"(#version 410 core
uniform sampler2D uPage;
in vec2 vTexel;
out vec4 oColor;
void main() { vec4 t = texelFetch(uPage, ivec2(floor(vTexel)), 0); oColor = vec4(t.rgb * t.a, 1.0); })";
        m_program = glCreateProgram();
        for (const auto& [stage, source] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}})
        {
            const GLuint s = glCreateShader(stage);
            glShaderSource(s, 1, &source, nullptr);
            glCompileShader(s);
            glAttachShader(m_program, s);
            glDeleteShader(s);
        }
        glBindAttribLocation(m_program, 0, "aPosition");
        glBindAttribLocation(m_program, 1, "aTexel");
        glLinkProgram(m_program);
        glGenVertexArrays(1, &m_vao);
        glGenBuffers(1, &m_vbo);
    }
    ~GlyphPainter()
    {
        glDeleteBuffers(1, &m_vbo);
        glDeleteVertexArrays(1, &m_vao);
        glDeleteProgram(m_program);
    }

    // The text with its top-left corner at (x, y) in window pixels, top row 0.
    void draw(const Font& font, const char* text, float x, float y)
    {
        std::vector<float> v;
        const float w = vtest::GLTest::kWidth;
        const float h = vtest::GLTest::kHeight;
        for (const char* p = text; *p; ++p)
        {
            const auto* g = rd::FontLib::get()->getGlyph(&font, *p);
            const float x0 = x + g->xoffset, y0 = y + g->yoffset;
            const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            const int order[6] = {0, 1, 2, 2, 1, 3};
            for (const int c : order)
            {
                const float px = x0 + corners[c][0] * g->width, py = y0 + corners[c][1] * g->height;
                v.insert(v.end(), {px / w * 2 - 1, 1 - py / h * 2, g->x + corners[c][0] * g->width,
                                   g->y + corners[c][1] * g->height});
            }
            x += font.getAdvance(*g, p[1]).x;
        }
        const auto* page = static_cast<const Vantu::OGLTexture*>(font.getPages()[0]);
        glViewport(0, 0, vtest::GLTest::kWidth, vtest::GLTest::kHeight);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glUseProgram(m_program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, page->getGLName());
        glUniform1i(glGetUniformLocation(m_program, "uPage"), 0);
        glBindVertexArray(m_vao);
        glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(v.size() / 4));
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
    }

private:
    GLuint m_program = 0;
    GLuint m_vao = 0;
    GLuint m_vbo = 0;
};

TEST_F(FontLibTest, ALineInTheGameFontGivesThePagePixels)
{
    const std::string res = vtest::sourceDir() + "/res/";
    m_files.setBasePath(res);
    Font* font = FontLib::get()->loadFont("nokia8", "fonts/nokia8.fnt", 0, 0);
    ASSERT_NE(font, nullptr);
    unsigned char* decoded = nullptr;
    unsigned pw = 0, ph = 0;
    ASSERT_EQ(lodepng_decode32_file(&decoded, &pw, &ph, (res + "fonts/nokia8_0.png").c_str()), 0u);
    const std::vector<uint8_t> pagePixels(decoded, decoded + size_t(pw) * ph * 4);
    free(decoded);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const char* text = "HP:42 \x7F"; // DEL is neither in the font nor substituted: the default box
    const float left = 10, top = 20;
    {
        GlyphPainter painter;
        painter.draw(*font, text, left, top);
    }
    // Each glyph's cell on screen holds its page rectangle's coverage exactly.
    float pen = left;
    int lit = 0;
    for (const char* p = text; *p; ++p)
    {
        const auto* g = FontLib::get()->getGlyph(font, static_cast<unsigned char>(*p));
        for (int gy = 0; gy < g->height; ++gy)
        {
            for (int gx = 0; gx < g->width; ++gx)
            {
                const size_t texel = (size_t(g->y + gy) * pw + size_t(g->x + gx)) * 4;
                const uint8_t coverage = uint8_t(pagePixels[texel + 3] * pagePixels[texel] / 255);
                const int sx = int(pen) + g->xoffset + gx;
                const int sy = int(top) + g->yoffset + gy;
                const uint32_t got = readPixel(sx, kHeight - 1 - sy);
                ASSERT_EQ(got >> 24, coverage) << "'" << *p << "' at " << gx << "," << gy;
                lit += coverage != 0;
            }
        }
        pen += font->getAdvance(*g, p[1]).x;
    }
    EXPECT_GT(lit, 40);
    // Nothing drawn beyond the line.
    EXPECT_EQ(readPixel(int(pen) + 2, kHeight - 1 - int(top) - 4), 0x000000FFu);
}

} // namespace
