// A script builds a small scene through the framework's Lua API, the real shaders draw it, and
// the pixels show what it asked for; image-file bitmaps made from a script get the file's tile.

#include "rd/LuaScriptHost.h"

#include "../r2/FrameworkGLTest.h"
#include "r2/Scene.h"
#include "support/TextureFixtures.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vtest::Rgb;

// At file scope because the record function given to Lua captures nothing.
std::vector<std::string> g_records;

class SceneHost : public rd::LuaScriptHost
{
public:
    SceneHost() : rd::LuaScriptHost("scene.lua", nullptr, "")
    {
        onError = [this](const std::string& text) { errors.push_back(text); };
    }
    void buildContext() override
    {
        // The base builds the context first; record is then added to that same state, so it is
        // there whenever the context is built.
        LuaScriptHost::buildContext();
        rd::lua::pushOverloads(getGlobalState().get(), [](rd::lua::AnyText t) { g_records.push_back(t.text); });
        lua_setglobal(getGlobalState().get(), "record");
    }
    std::vector<std::string> errors;
};

class LuaApiGLTest : public vtest::FrameworkGLTest
{
protected:
    LuaApiGLTest() : FrameworkGLTest("luaapi") {}

    void fillRoot() override
    {
        // 3 x 5, opaque blue.
        vtest::Bytes rgba;
        // The unequal sides let a test notice width and height being swapped.
        for (int i = 0; i < 3 * 5; ++i)
            rgba.insert(rgba.end(), {0, 0, 255, 255});
        const vtest::Bytes png = vtest::encodePng(rgba, 3, 5, vtest::kPngRGBA, 8);
        std::ofstream(m_root + "small.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), png.size());
    }
    void SetUp() override
    {
        FrameworkGLTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the rest relies on it.
        if (HasFatalFailure())
            return;
        rd::LuaScriptHost::closeGlobalState();
        g_records.clear();
        m_scene.stopListening();
        m_scene.clearColor = r::Color(0, 0, 0, 1);
        m_host = std::make_unique<SceneHost>();
        // An empty script is loaded first so that the host has its context before the global below
        // is stored in the state.
        run("");
        // The push is weak: the fixture owns the scene, and Lua must not free it.
        rd::lua::pushWeak(L(), &m_scene, rd::lua::typeOf<r2::Scene>());
        lua_setglobal(L(), "world");
    }
    void TearDown() override
    {
        // The host and the Lua state go first, while the nodes their values refer to still exist.
        // The scene is emptied next, before the base teardown.
        m_host.reset();
        rd::LuaScriptHost::closeGlobalState();
        if (m_backend)
            m_scene.destroyAllChildren();
        FrameworkGLTest::TearDown();
    }
    lua_State* L() { return rd::LuaScriptHost::getGlobalState().get(); }
    void run(const std::string& code)
    {
        // Cleared so that a failure shows only the errors of this piece of code.
        m_host->errors.clear();
        m_host->loadText(code.data(), code.size());
        EXPECT_TRUE(m_host->errors.empty()) << code << "\n" << (m_host->errors.empty() ? "" : m_host->errors[0]);
    }
    void render()
    {
        m_scene.update(0.0);
        m_scene.render(m_graphic.get());
    }

    r2::Scene m_scene;
    std::unique_ptr<SceneHost> m_host;
};

TEST_F(LuaApiGLTest, AScriptBuildsASceneThatDrawsAsAsked)
{
    run("local line = Graphics.new(world)\n"
        "line:setDefaultColor(0xFF0000, 1)\n"
        "line:drawLine(10, 40, 110, 40, 20)\n"
        "local square = Bitmap.fromTile(getWhiteTile(), world, false)\n"
        "square:setPos(20, 80, 0)\n"
        "square:setScale(8, 8)\n"
        "square:setColor(Color.new(0, 1, 0))\n"
        "local hidden = Graphics.new(world)\n"
        "hidden:setDefaultColor(Color.Blue)\n"
        "hidden:drawLine(10, 150, 110, 150, 20)\n"
        "hidden.visible = false\n"
        "local half = Bitmap.fromTile(getWhiteTile(), world, false)\n"
        "half:setPos(80, 80, 0) half:setScale(8, 8) half:setAlpha(0.5)\n"
        "record(#world.children)");
    // Two Graphics and two Bitmaps; the invisible node still counts as a child.
    EXPECT_EQ(g_records, std::vector<std::string>{"4"});
    render();
    // A line at y 40 with thickness 20 covers 30 to 50, so y 40 is red and y 60 stays background.
    expectPixel(60, 40, {255, 0, 0}, "the thick line");
    expectPixel(60, 60, {0, 0, 0}, "below the line");
    // The square starts at x 20 with scale 8, so x 36 is 2 tile units in and x 60 is 5 units in,
    // already past its edge.
    expectPixel(36, 96, {0, 255, 0}, "inside the tinted square");
    expectPixel(60, 96, {0, 0, 0}, "right of the square");
    expectPixel(60, 150, {0, 0, 0}, "the hidden node");
    // White at alpha 0.5 over black gives 127.5; the tolerance of 3 leaves room for rounding.
    expectPixel(96, 96, {128, 128, 128}, "the half-transparent square", 3);
}

TEST_F(LuaApiGLTest, ImageFileBitmapsGetTheFilesTileAndAMissingFileAnEmptyOne)
{
    // The missing file must still give a bitmap, since reading its tile would otherwise raise an
    // error. Either no tile or one of width 0 is accepted.
    run("local b = Bitmap.fromImageFile('small.png', world, 0)\n"
        "record(b.tile.width) record(b.tile.height)\n"
        "local missing = Bitmap.fromImageFile('absent.png', world, 1)\n"
        "record(missing.tile == nil or missing.tile.width == 0)\n"
        "b:setPos(100, 100, 0) b:setScale(4, 4)");
    // The tile's sizes reach Lua as floating-point numbers, hence "3.0" and not "3".
    EXPECT_EQ(g_records, (std::vector<std::string>{"3.0", "5.0", "true"}));
    render();
    // Scaled by 4, the 3 x 5 image covers x 100 to 112 and y 100 to 120, so this pixel falls in
    // column 1, row 2.
    expectPixel(105, 110, {0, 0, 255}, "the image file's texels");
}

} // namespace
