// A generated two-page atlas on a real context: its pages come from the texture cache, once; an
// animation spread over both pages draws each frame's own pixels through the tiles' uv; an unloaded
// library's tiles still draw their pixels. Colour tiles draw their colour, file tiles own their texture.

#include "rd/TileLib.h"

#include "Color.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "r2/BatchElem.h"
#include "r2/Lib.h"
#include "r2/Tile.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TextureFixtures.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using rd::TileLib;
using vtest::Bytes;

// Counts the loads made by path, so a test can tell a page taken from the cache from one decoded
// again. The using declaration keeps the base class's other load overloads visible, which the
// override would otherwise hide.
class CountingLoader : public Vantu::WinTextureLoader
{
public:
    using WinTextureLoader::load;
    Vantu::TextureData* load(const char* path) override
    {
        // Counted before the base class is called, so a load that fails counts too.
        ++m_loads;
        return WinTextureLoader::load(path);
    }
    int m_loads = 0;
};

// Draws a tile as the sprites do: its pixel size at a screen position, sampled through its uv.
class TilePainter
{
public:
    // Compiles the program and creates the buffers, so a GL context has to be current here and in
    // the destructor. The tests keep each painter in an inner block for that reason.
    TilePainter()
    {
        const char* vs = R"(#version 410 core
in vec2 aPosition;
in vec2 aUV;
out vec2 vUV;
void main() { vUV = aUV; gl_Position = vec4(aPosition, 0.0, 1.0); })";
        const char* fs = R"(#version 410 core
uniform sampler2D uPage;
in vec2 vUV;
out vec4 oColor;
void main() { oColor = texture(uPage, vUV); })";
        m_program = glCreateProgram();
        for (const auto& [stage, source] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}})
        {
            const GLuint s = glCreateShader(stage);
            glShaderSource(s, 1, &source, nullptr);
            glCompileShader(s);
            glAttachShader(m_program, s);
            // A shader that is attached is only marked for deletion and goes away with the
            // program.
            glDeleteShader(s);
        }
        // Locations take effect at link time, so they are bound before it. The draw method relies
        // on 0 for the position and 1 for the uv.
        glBindAttribLocation(m_program, 0, "aPosition");
        glBindAttribLocation(m_program, 1, "aUV");
        glLinkProgram(m_program);
        glGenVertexArrays(1, &m_vao);
        glGenBuffers(1, &m_vbo);
    }
    ~TilePainter()
    {
        glDeleteBuffers(1, &m_vbo);
        glDeleteVertexArrays(1, &m_vao);
        glDeleteProgram(m_program);
    }

    // The tile's quad with its drawing origin at (x, y) in window pixels, top row 0.
    void draw(const r2::Tile& tile, float x, float y)
    {
        const float w = vtest::GLTest::kWidth;
        const float h = vtest::GLTest::kHeight;
        // A trimmed tile carries its offset in dx and dy, so the quad starts that far from the
        // drawing origin.
        const float x0 = x + float(tile.dx), y0 = y + float(tile.dy);
        const float x1 = x0 + float(tile.width), y1 = y0 + float(tile.height);
        // Four corners in strip order, each with clip position and uv. Window x from 0 to w maps
        // to -1 to 1; y is flipped, since row 0 is at the top and clip space points up, so y 0
        // maps to 1 and h to -1.
        const float v[] = {x0 / w * 2 - 1, 1 - y0 / h * 2, float(tile.u1), float(tile.v1),
                           x1 / w * 2 - 1, 1 - y0 / h * 2, float(tile.u2), float(tile.v1),
                           x0 / w * 2 - 1, 1 - y1 / h * 2, float(tile.u1), float(tile.v2),
                           x1 / w * 2 - 1, 1 - y1 / h * 2, float(tile.u2), float(tile.v2)};
        // The cast is unchecked: the tile's texture has to be one made by the GL backend.
        const auto* page = static_cast<const Vantu::OGLTexture*>(tile.texture);
        glViewport(0, 0, vtest::GLTest::kWidth, vtest::GLTest::kHeight);
        // Blending, depth test or scissor left on from earlier drawing could alter or cut the
        // pixels, which are compared exactly.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glUseProgram(m_program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, page->getGLName());
        glUniform1i(glGetUniformLocation(m_program, "uPage"), 0);
        glBindVertexArray(m_vao);
        glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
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

// Written as 0xRRGGBBAA, as writePage and expectArea take them. The black is opaque and equals the
// clear colour, so it stands for pixels that were not drawn.
constexpr uint32_t kTileRed = 0xFF0000FF;
constexpr uint32_t kTileGreen = 0x00FF00FF;
constexpr uint32_t kTileBlue = 0x0000FFFF;
constexpr uint32_t kTileYellow = 0xFFFF00FF;
constexpr uint32_t kTileBlack = 0x000000FF;

class TileLibGLTest : public vtest::OGLTest
{
protected:
    // Prepares the GL context, an own directory for the image files and a window cleared to opaque
    // black.
    void SetUp() override
    {
        OGLTest::SetUp();
        // A fatal failure in the base class returns only from the base method, so it has to be
        // asked for here before anything touches GL.
        if (HasFatalFailure())
            return;
        m_root = vtest::tempRoot() + "/tilelib-gl/";
        std::filesystem::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Frees the libraries, the colour textures and the cached pages in turn, while the context
    // still exists; the base class is torn down last.
    void TearDown() override
    {
        // Walks a copy of the registry, so a library that leaves it when deleted cannot upset the
        // loop.
        for (TileLib* lib : std::vector<TileLib*>(TileLib::libraries().begin(), TileLib::libraries().end()))
        {
            lib->releaseTexture();
            delete lib;
        }
        r2::Tile::releaseColorTextures();
        // Takes the first entry until none is left, which relies on destroyTexture removing that
        // entry from the cache.
        while (!r2::getTextureCache().empty())
            r2::destroyTexture(r2::getTextureCache().front().texture);
        std::filesystem::remove_all(m_root);
        OGLTest::TearDown();
    }

    // A page of w x h texels, each column band of 8 texels in the next colour (0xRRGGBBAA).
    void writePage(const std::string& name, unsigned w, unsigned h, const std::vector<uint32_t>& bands)
    {
        // The list needs a colour for every 8 texels begun: with a width of 16, columns 0 to 7
        // take the first and 8 to 15 the second.
        Bytes rgba;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
            {
                const uint32_t c = bands[x / 8];
                rgba.insert(rgba.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
            }
        const Bytes png = vtest::encodePng(rgba, w, h, vtest::kPngRGBA, 8);
        // The stream is a temporary, so the file is closed and complete at the end of this
        // statement.
        std::ofstream(m_root + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(m_root + name, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    // Every window pixel of the rectangle (top row 0) has the colour.
    void expectArea(int x, int y, int w, int h, uint32_t color, const std::string& what)
    {
        // Mismatches are counted and checked once, so a wrong area gives one message instead of
        // one for each pixel. GL numbers rows from the bottom, hence the flip of py.
        int wrong = 0;
        for (int py = y; py < y + h; ++py)
            for (int px = x; px < x + w; ++px)
                wrong += readPixel(px, kHeight - 1 - py) != color;
        EXPECT_EQ(wrong, 0) << what;
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    CountingLoader m_loader;
};

// Loads an atlas in two pages and follows its textures through the cache: loading twice, sharing
// with another library, drawing, unloading and loading again must leave the count of decoded pages
// at 2.
TEST_F(TileLibGLTest, ATwoPageAtlasLoadsOnceAndDrawsEachFrame)
{
    writePage("gems0.png", 16, 8, {kTileRed, kTileGreen});
    writePage("gems1.png", 16, 16, {kTileBlue, kTileYellow});
    write("gems0.xml", "<TextureAtlas>"
                       "<SubTexture name=\"gem0\" x=\"0\" y=\"0\" width=\"8\" height=\"8\"/>"
                       "<SubTexture name=\"gem1\" x=\"8\" y=\"0\" width=\"8\" height=\"8\"/>"
                       "</TextureAtlas>");
    write("gems1.xml", "<TextureAtlas>"
                       "<SubTexture name=\"gem2\" x=\"0\" y=\"4\" width=\"8\" height=\"12\"/>"
                       "<SubTexture name=\"gem3\" x=\"8\" y=\"0\" width=\"8\" height=\"8\" frameX=\"-2\" frameY=\"-1\" "
                       "frameWidth=\"12\" frameHeight=\"10\"/>"
                       "</TextureAtlas>");
    const size_t cached = r2::getTextureCache().size();
    // No gems.xml exists, only gems0.xml and gems1.xml; the name is resolved to the numbered
    // pages.
    TileLib* lib = TileLib::getOrLoad("gems");
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(lib->pages.size(), 2u);
    EXPECT_EQ(r2::getTextureCache().size(), cached + 2);
    EXPECT_EQ(m_loader.m_loads, 2);
    EXPECT_EQ(lib->pages[0]->getFlags() & Vantu::kTextureFilterMask, r2::kNearestFilterBits);
    // The name with its extension finds the same library.
    EXPECT_EQ(TileLib::getOrLoad("gems.xml"), lib);
    EXPECT_EQ(m_loader.m_loads, 2) << "no page decoded twice";

    // A second library naming the same page images shares the cached textures.
    write("same.xml", "<TextureAtlas><SubTexture name=\"g\" x=\"0\" y=\"0\" width=\"4\" height=\"4\"/></TextureAtlas>");
    TileLib* same = TileLib::loadTexturePacker("same.xml", "gems0.png", nullptr);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->pages[0], lib->pages[0]);
    EXPECT_EQ(m_loader.m_loads, 2);

    // Frames 0 and 1 lie on the first page, 2 and 3 on the second. A wrong page or uv would
    // therefore show as a wrong colour.
    const uint32_t expected[] = {kTileRed, kTileGreen, kTileBlue, kTileYellow};
    const int heights[] = {8, 8, 12, 8};
    {
        TilePainter painter;
        for (int i = 0; i < 4; ++i)
        {
            r2::Tile* t = lib->getTile("gem", i, 0, 0, nullptr);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->texture, lib->pages[i < 2 ? 0 : 1]) << i;
            painter.draw(*t, float(10 + 20 * i), 10);
            t->release();
        }
    }
    for (int i = 0; i < 4; ++i)
    {
        // gem3 is trimmed: its rectangle is drawn 2 right and 1 down of its origin.
        const int x = 10 + 20 * i + (i == 3 ? 2 : 0), y = 10 + (i == 3 ? 1 : 0);
        expectArea(x, y, 8, heights[i], expected[i], "frame " + std::to_string(i));
        // The strip of 2 pixels beside each frame has to stay black, which catches a quad drawn
        // too wide. Origins are 20 pixels apart, so the strip does not reach the next frame.
        expectArea(x + 8, y, 2, heights[i], kTileBlack, "right of frame " + std::to_string(i));
    }

    // Unloading takes the library out of the registry; its pages stay in the cache for the
    // tiles it handed out, and an element made from it still draws its frame.
    r2::BatchElem* elem = r2::BatchElem::fromLib(lib, "gem", nullptr);
    // Puts frame 1 into the tile the element already has, which is why green is expected after the
    // unload.
    lib->getTile("gem", 1, 0, 0, elem->tile);
    TileLib::unload("gems");
    // A frame later: whatever was destroyed is gone by then.
    m_backend->DeletePendingObjects();
    EXPECT_FALSE(TileLib::isLoaded("gems"));
    EXPECT_EQ(r2::getTextureCache().size(), cached + 2);
    glClear(GL_COLOR_BUFFER_BIT);
    {
        TilePainter painter;
        painter.draw(*elem->tile, 10, 40);
    }
    expectArea(10, 40, 8, 8, kTileGreen, "a tile of the unloaded library");
    elem->destroy();
    // This is a new library object, left for TearDown to delete. The old one is still readable
    // because unload does not delete it, and the test does so below.
    EXPECT_EQ(TileLib::getOrLoad("gems")->pages[0], lib->pages[0]) << "loaded again over the cached pages";
    EXPECT_EQ(m_loader.m_loads, 2);
    delete lib;
    delete same;
}

TEST_F(TileLibGLTest, ColourAndFileTilesDrawTheirPixels)
{
    // Full red and no blue, so swapped colour channels would show.
    r2::Tile* red = r2::Tile::fromColor(r::Color(1, 0, 0, 1));
    ASSERT_NE(red, nullptr);
    red->width = red->height = 6; // stretched over 6x6 window pixels, one texel
    writePage("file.png", 8, 8, {kTileGreen});
    r2::Tile* file = r2::Tile::fromFile("file.png", r2::TF_NEAREST);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->ownsTexture());
    EXPECT_EQ(file->texture->getFilePath(), "file.png");
    // An image that cannot be found gives null, not an empty tile.
    EXPECT_EQ(r2::Tile::fromFile("missing.png", r2::TF_NEAREST), nullptr);
    {
        TilePainter painter;
        painter.draw(*red, 4, 4);
        painter.draw(*file, 20, 4);
    }
    expectArea(4, 4, 6, 6, kTileRed, "red, not blue");
    expectArea(20, 4, 8, 8, kTileGreen, "file tile");
    red->release();
    file->release();
    // Zero can be expected outright because TearDown empties the cache after each test.
    EXPECT_EQ(r2::getTextureCache().size(), 0u) << "file tiles stay out of the cache";
}

} // namespace
