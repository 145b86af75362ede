// The inspectors' file choices on a real context, the dialog answered through its test seam:
// "Pick any file" gives the bitmap the image as its own tile and path (a file that is no image,
// or one outside the data folder, keeps the tile), and the dissolve texture is loaded from the
// data folder.

#include "InspectorSupport.h"

#include "r2/Bitmap.h"
#include "r2/Im.h"
#include "r2/Sprite.h"
#include "r2/TextureCache.h"
#include "r2/Tile.h"
#include "platform/FileDialog.h"

#include "FrameworkGLTest.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

class DrawableInspectorsGLTest : public vtest::FrameworkGLTest
{
protected:
    DrawableInspectorsGLTest() : FrameworkGLTest("inspectors") {}

    void fillRoot() override
    {
        fs::create_directories(m_root + "tex");
        const vtest::Bytes rgba(8 * 4 * 4, 200);
        const vtest::Bytes png = vtest::encodePng(rgba, 8, 4, vtest::kPngRGBA, 8);
        std::ofstream(m_root + "tex/a.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), png.size());
        std::ofstream(m_root + "tex/notes.txt") << "not an image";
    }
    void TearDown() override
    {
        plat::setFileDialogHandler(nullptr);
        FrameworkGLTest::TearDown();
    }
    void answer(const std::string& path)
    {
        plat::setFileDialogHandler([path](const plat::FileDialogRequest&) { return path; });
    }
};

TEST_F(DrawableInspectorsGLTest, PickAnyFileTakesImagesBelowTheDataFolderOnly)
{
    vtest::ImGuiHeadless gui(1280.0f, 8000.0f);
    auto owner = std::make_unique<r2::Bitmap>();
    r2::Bitmap* bitmap = owner.get();
    bitmap->tile->setSize(3, 3);
    bitmap->vars.setString("rd::TileLib", "atlas.xml");
    bitmap->vars.setString("rd::TileGroup", "walk");
    auto draw = [&] { bitmap->im(); };
    gui.windowFrame(draw);
    ASSERT_TRUE(itest::clickText(gui, "?Bitmap", draw));
    ASSERT_TRUE(itest::clickText(gui, "?Tile", draw));

    // Not an image: the tile stays, the error shows.
    answer(m_root + "tex/notes.txt");
    ASSERT_TRUE(itest::clickText(gui, "Pick any file", draw));
    EXPECT_EQ(bitmap->tile->width, 3.0);
    EXPECT_FALSE(bitmap->vars.has(r2::kBitmapPathKey));
    // Outside the data folder: refused before anything is read.
    answer("/definitely/not/here/a.png");
    ASSERT_TRUE(itest::clickText(gui, "Pick any file", draw));
    EXPECT_EQ(bitmap->tile->width, 3.0);

    answer(m_root + "tex/a.png");
    ASSERT_TRUE(itest::clickText(gui, "Pick any file", draw));
    ASSERT_NE(bitmap->tile->texture, nullptr);
    EXPECT_EQ(bitmap->tile->width, 8.0);
    EXPECT_EQ(bitmap->tile->height, 4.0);
    EXPECT_TRUE(bitmap->tile->ownsTexture());
    EXPECT_STREQ(bitmap->vars.getString(r2::kBitmapPathKey), "tex/a.png");
    EXPECT_FALSE(bitmap->vars.has("rd::TileLib")) << "the library keys would win when a prefab is read";
    EXPECT_FALSE(bitmap->vars.has("rd::TileGroup"));
    gui.windowFrame(draw);
    EXPECT_TRUE(gui.shows("x:8 y:4"));

    // A clone reloads its own texture from the stored path.
    auto* copy = static_cast<r2::Bitmap*>(bitmap->clone());
    ASSERT_NE(copy->tile->texture, nullptr);
    EXPECT_NE(copy->tile->texture, bitmap->tile->texture);
    delete copy;
}

TEST_F(DrawableInspectorsGLTest, DissolveTextureComesFromTheDataFolder)
{
    vtest::ImGuiHeadless gui(1280.0f, 8000.0f);
    auto owner = std::make_unique<r2::Sprite>();
    r2::Sprite* sprite = owner.get();
    sprite->useUber();
    sprite->shaderFlags |= r2::kShaderDissolve | r2::kShaderDissolveUseTexture;
    auto draw = [&] { sprite->im(); };
    gui.windowFrame(draw);
    ASSERT_TRUE(itest::clickText(gui, "?Sprite", draw));
    ASSERT_TRUE(itest::clickText(gui, "?Shader", draw));

    std::string proposed;
    plat::setFileDialogHandler([&](const plat::FileDialogRequest& request) {
        proposed = request.fileName;
        return std::string("/definitely/not/here/noise.png");
    });
    ASSERT_TRUE(itest::clickText(gui, "Select Dissolve Texture", draw));
    EXPECT_EQ(proposed, "sample.png");
    EXPECT_EQ(sprite->secondTexture, nullptr);

    answer(m_root + "tex/a.png");
    ASSERT_TRUE(itest::clickText(gui, "Select Dissolve Texture", draw));
    ASSERT_NE(sprite->secondTexture, nullptr);
    EXPECT_EQ(sprite->secondTexture->getWidth(), 8);
    // Picked again: the cached texture, not a second decode of the file.
    Vantu::Texture* const first = sprite->secondTexture;
    const size_t cached = r2::getTextureCache().size();
    ASSERT_TRUE(itest::clickText(gui, "Select Dissolve Texture", draw));
    EXPECT_EQ(sprite->secondTexture, first);
    EXPECT_EQ(r2::getTextureCache().size(), cached);

    // Unchecking "Use Texture" ends the list for that frame and clears only its bit.
    ASSERT_TRUE(itest::clickText(gui, "Use Texture", draw));
    EXPECT_FALSE(sprite->shaderFlags & r2::kShaderDissolveUseTexture);
    EXPECT_TRUE(sprite->shaderFlags & r2::kShaderDissolve);
    // The texture cache holds it for the run; the test gives it back.
    r2::destroyTexture(sprite->secondTexture);
    sprite->secondTexture = nullptr;
}

} // namespace
