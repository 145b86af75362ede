// The developer tools on a real GL context: a gizmo requested during the update shows in that
// frame's render and is gone the frame after (through the framework's own frame hooks), texture
// previews draw their texture through the Dear ImGui renderer, the transient texture cache makes
// textures only for new content and keeps their number bounded, and a tile drawn with a draw
// state lands where its matrix puts it and leaves the graphic state as it was.

#include "FrameworkGLTest.h"

#include "r2/DrawState.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "rs/Framework.h"
#include "rs/Trace.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ImToolsGLTest : public vtest::FrameworkGLTest
{
protected:
    ImToolsGLTest() : FrameworkGLTest("imtools") {}

    void SetUp() override
    {
        FrameworkGLTest::SetUp();
        rs::traceHook = [this](const char* m) { m_log.push_back(m); };
    }
    void TearDown() override
    {
        rs::traceHook = nullptr;
        r2::im::releaseFrameDrawings();
        r2::im::releaseFrameShadedTextures();
        r2::im::clearTransientTextures();
        FrameworkGLTest::TearDown();
    }

    // 0xRRGGBB at scene coordinates (y down).
    static uint32_t at(int x, int y) { return readPixel(x, vtest::OGLTest::kHeight - 1 - y) >> 8; }

    size_t creations(const char* prefix) const
    {
        size_t n = 0;
        for (const std::string& l : m_log)
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // One Dear ImGui frame holding a borderless window at (0, 0) with the drawing, rendered
    // through the engine's renderer over a black clear.
    void drawImGui(vtest::ImGuiHeadless& ui, const std::function<void()>& draw)
    {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 300));
            ImGui::Begin("preview", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_NoSavedSettings);
            draw();
            ImGui::End();
        });
        m_context->Clear(Vantu::kClearColor, Vantu::Color(0, 0, 0, 1), 1.0f, 0);
        Vantu::ImGuiH::renderDrawData(ImGui::GetDrawData());
    }

    std::vector<std::string> m_log;
};

TEST_F(ImToolsGLTest, AGizmoMadeDuringTheUpdateShowsInThatFramesRender)
{
    r2::Scene scene;
    scene.stopListening();
    scene.clearColor = r::Color(0, 0, 0, 1);
    // The update: a window hovers a link and asks for a marker.
    r2::Graphics* quad = r2::im::DrawQuad({20, 20}, {40, 40}, r::Color(0, 1, 0, 1), &scene);
    rs::exitFrame(); // the hook after the update
    ASSERT_EQ(quad->parent, &scene) << "still there for the paint";
    scene.update(0.0);
    scene.render(m_graphic.get());
    EXPECT_EQ(at(40, 40), 0x00FF00u) << "drawn in the frame that asked for it";
    rs::exitFrame(); // the hook after the paint
    EXPECT_EQ(quad->parent, nullptr);
    // The next frame asks for nothing: the marker is gone from the picture.
    rs::enterFrame();
    rs::exitFrame();
    scene.render(m_graphic.get());
    EXPECT_EQ(at(40, 40), 0x000000u);
}

TEST_F(ImToolsGLTest, PixelsAndTilePreviewsShowTheTexture)
{
    vtest::ImGuiHeadless ui{float(kWidth), float(kHeight)};
    std::vector<uint8_t> red(4 * 4 * 4);
    for (size_t i = 0; i < red.size(); i += 4)
    {
        red[i] = 255;
        red[i + 3] = 255;
    }
    drawImGui(ui, [&] { r2::im::PixelsImage(4, 4, red.data(), red.size()); });
    EXPECT_EQ(at(10, 10), 0xFF0000u) << "the 4 x 4 block drawn 4 units wide, at the window padding";
    EXPECT_EQ(at(14, 10), 0x000000u);
    EXPECT_EQ(r2::im::transientTextureCount(), 1u);
    EXPECT_EQ(creations("creating transient texture from data CRC32 : "), 1u);

    // A tile of a texture, blue, drawn 64 by 64.
    std::vector<uint8_t> blue(8 * 8 * 4);
    for (size_t i = 0; i < blue.size(); i += 4)
    {
        blue[i + 2] = 255;
        blue[i + 3] = 255;
    }
    Vantu::TextureData data;
    data.m_width = 8;
    data.m_height = 8;
    data.m_depth = 1;
    data.m_images[0].m_pixels[0] = blue.data();
    data.m_images[0].m_sizes[0] = uint32_t(blue.size());
    Vantu::Texture* texture = Vantu::GraphicContext::CreateTexture(data, 0);
    r2::Tile tile(texture, 0, 0);
    r2::im::releaseFrameShadedTextures();
    drawImGui(ui, [&] { r2::im::TileImage(&tile, ImVec2(64, 64)); });
    EXPECT_EQ(at(40, 40), 0x0000FFu);
    EXPECT_EQ(r2::im::frameShadedTextureCount(), 1u);
    r2::im::releaseFrameShadedTextures();
    EXPECT_EQ(r2::im::frameShadedTextureCount(), 0u);
    Vantu::GraphicContext::DestroyTexture(texture);
}

TEST_F(ImToolsGLTest, TheTransientCacheMakesTexturesOnlyForNewContent)
{
    vtest::ImGuiHeadless ui{float(kWidth), float(kHeight)};
    std::vector<uint8_t> pixels(200 * 100 * 4, 128);
    Vantu::TextureData data;
    data.m_width = 200;
    data.m_height = 100;
    data.m_depth = 1;
    data.m_images[0].m_pixels[0] = pixels.data();
    data.m_images[0].m_sizes[0] = uint32_t(pixels.size());
    ImVec2 size;
    auto draw = [&] {
        r2::im::TextureDataImage(&data, 256.0f);
        size = ImGui::GetItemRectSize();
        r2::im::releaseFrameShadedTextures();
    };
    for (int i = 0; i < 100; ++i)
        ui.frame(draw);
    EXPECT_EQ(creations("creating transient texture from tex data CRC32 : "), 1u) << "unchanged data: one texture";
    EXPECT_EQ(size.x, 256.0f);
    EXPECT_EQ(size.y, 128.0f);
    // One pixel changed in place shows at the next preview: the entry is replaced, not added to.
    pixels[0] = 7;
    ui.frame(draw);
    EXPECT_EQ(creations("creating transient texture from tex data CRC32 : "), 2u);
    EXPECT_EQ(r2::im::transientTextureCount(), 1u);
    for (int i = 0; i < 40; ++i)
        ui.frame(draw);
    EXPECT_EQ(creations("creating transient texture from tex data CRC32 : "), 2u);

    // Raw pixels changed in place, in the same buffer, make their texture at the next preview.
    std::vector<uint8_t> live(4 * 4 * 4, 50);
    auto drawLive = [&] {
        r2::im::PixelsImage(4, 4, live.data(), live.size());
        r2::im::releaseFrameShadedTextures();
    };
    ui.frame(drawLive);
    ui.frame(drawLive);
    EXPECT_EQ(creations("creating transient texture from data CRC32 : "), 1u);
    live[5] = 51;
    ui.frame(drawLive);
    EXPECT_EQ(creations("creating transient texture from data CRC32 : "), 2u);
    // Back to what it was: the first texture is found again, nothing is made.
    live[5] = 50;
    ui.frame(drawLive);
    EXPECT_EQ(creations("creating transient texture from data CRC32 : "), 2u);
    EXPECT_EQ(r2::im::transientTextureCount(), 3u);

    // Equal bytes of another shape get a texture of their own.
    std::vector<uint8_t> block(64, 200);
    ui.frame([&] {
        r2::im::PixelsImage(2, 8, block.data(), block.size());
        r2::im::PixelsImage(4, 4, block.data() + 0, block.size());
        r2::im::releaseFrameShadedTextures();
    });
    EXPECT_EQ(r2::im::transientTextureCount(), 5u);
    // Short buffers and empty sizes make nothing.
    ui.frame([&] {
        r2::im::PixelsImage(8, 8, block.data(), block.size());
        r2::im::PixelsImage(4, 0, block.data(), block.size());
    });
    EXPECT_EQ(r2::im::transientTextureCount(), 5u);

    // Ever-changing pixels keep a bounded number of textures alive.
    std::vector<uint8_t> moving(16 * 16 * 4, 0);
    for (int i = 0; i < 300; ++i)
    {
        moving[0] = uint8_t(i);
        moving[1] = uint8_t(i >> 8);
        std::vector<uint8_t> copy = moving; // a new buffer each frame, as a live capture gives
        ui.frame([&] {
            r2::im::PixelsImage(16, 16, copy.data(), copy.size());
            r2::im::releaseFrameShadedTextures();
        });
    }
    EXPECT_LE(r2::im::transientTextureCount(), 66u);
}

TEST_F(ImToolsGLTest, ATileDrawnWithADrawStateLandsWhereItsMatrixPutsIt)
{
    std::vector<uint8_t> white(4 * 4 * 4, 255);
    Vantu::TextureData data;
    data.m_width = 4;
    data.m_height = 4;
    data.m_depth = 1;
    data.m_images[0].m_pixels[0] = white.data();
    data.m_images[0].m_sizes[0] = uint32_t(white.size());
    Vantu::Texture* texture = Vantu::GraphicContext::CreateTexture(data, 0);
    r2::Tile tile(texture, 0, 0);

    r2::Scene scene;
    scene.stopListening();
    r2::Node* parent = r2::Node::fromPool(&scene);
    parent->setPos(100, 50);
    r2::Sprite* sprite = new r2::Sprite(parent);
    sprite->setPos(10, 0);
    sprite->setScale(5, 5);
    sprite->depthRead = false;
    sprite->depthWrite = true;
    scene.update(0.0);
    r2::DrawState state(*sprite);
    EXPECT_EQ(state.x, 10.0f);
    EXPECT_EQ(state.parentMatrix.m[3], 100.0f);
    EXPECT_EQ(r2::tileDepthStateIndex(state.depthRead, state.depthWrite), 2) << "write only";
    state.tile = &tile;

    m_context->Clear(Vantu::kClearColor, Vantu::Color(0, 0, 0, 1), 1.0f, 0);
    r2::RenderContext ctx(m_graphic.get());
    scene.setupCamera(&ctx);
    Vantu::ShaderProgram* before = Vantu::Graphic::getShaderProgram();
    ASSERT_TRUE(ctx.drawStateTile(state));
    EXPECT_EQ(Vantu::Graphic::getShaderProgram(), before) << "the program is put back";
    // The 4 x 4 tile scaled 5 times, at (110, 50): 110..130 by 50..70.
    EXPECT_EQ(at(120, 60), 0xFFFFFFu);
    EXPECT_EQ(at(135, 60), 0x000000u);
    EXPECT_EQ(at(105, 60), 0x000000u);

    // Through the installed drawer: drawTileAt and a node's filter-result path.
    m_context->Clear(Vantu::kClearColor, Vantu::Color(0, 0, 0, 1), 1.0f, 0);
    ASSERT_TRUE(ctx.drawTileAt(200, 100, 0, 2, 2, 0, &tile));
    EXPECT_EQ(at(204, 104), 0xFFFFFFu);
    EXPECT_EQ(at(210, 104), 0x000000u);

    r2::DrawState none;
    EXPECT_FALSE(ctx.drawStateTile(none));
    r2::Tile empty;
    EXPECT_FALSE(ctx.drawTileAt(0, 0, 0, 1, 1, 0, &empty));
    Vantu::GraphicContext::DestroyTexture(texture);
    parent->destroy();
}

} // namespace
