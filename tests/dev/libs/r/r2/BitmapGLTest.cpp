// Bitmaps on a real context: an image file's bitmap draws its pixels and frees its texture when
// it ends, and a clone of it loads a texture of its own that outlives the source; a coloured
// bitmap shows its tint exactly.

#include "r2/Bitmap.h"
#include "r2/Lib.h"
#include "r2/Scene.h"
#include "r2/Tile.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "FrameworkGLTest.h"
#include "support/TextureFixtures.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Vantu;
namespace fs = std::filesystem;

namespace {

class BitmapGLTest : public vtest::FrameworkGLTest
{
protected:
    BitmapGLTest() : FrameworkGLTest("bitmap") {}

    void fillRoot() override
    {
        fs::create_directories(m_root + "Images");
        // 2 x 1: red then green, opaque.
        const vtest::Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 255};
        const vtest::Bytes png = vtest::encodePng(rgba, 2, 1, vtest::kPngRGBA, 8);
        std::ofstream(m_root + "Images/Pair.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), png.size());
    }

    void nextFrames()
    {
        for (int i = 0; i < 2; ++i)
        {
            GraphicContext::NextFrame();
            m_backend->DeletePendingObjects();
            m_context->BeginFrame();
        }
    }
    // 0xRRGGBB at scene coordinates (y down).
    static uint32_t at(int x, int y) { return readPixel(x, kHeight - 1 - y) >> 8; }
};

TEST_F(BitmapGLTest, ImageFileBitmapsAndTheirClonesOwnTheirTextures)
{
    r2::Scene scene;
    scene.stopListening();
    // Capitals in the path: the file is opened, and loaded again for the clone, as named.
    r2::Bitmap* original = r2::Bitmap::fromImageFile("Images/Pair.png", &scene, r2::TF_NEAREST);
    ASSERT_NE(original->tile->texture, nullptr);
    EXPECT_TRUE(original->tile->ownsTexture());
    original->setScale(20, 20);
    auto* copy = static_cast<r2::Bitmap*>(original->clone());
    ASSERT_NE(copy->tile, nullptr);
    ASSERT_NE(copy->tile->texture, nullptr);
    EXPECT_NE(copy->tile->texture, original->tile->texture);
    EXPECT_TRUE(copy->tile->ownsTexture());
    EXPECT_EQ(copy->tile->texture->getFlags() & Vantu::kTextureFilterMask, r2::kNearestFilterBits);
    EXPECT_EQ(std::string(copy->vars.getString(r2::kBitmapPathKey)), "Images/Pair.png");
    scene.addChild(copy);
    copy->setPos(0, 40);

    scene.update(0.0);
    scene.render(m_graphic.get());
    EXPECT_EQ(at(10, 10), 0xFF0000u);
    EXPECT_EQ(at(30, 10), 0x00FF00u);

    // The source ends (its texture queued and deleted); the clone still draws its own.
    const GLuint sourceName = static_cast<OGLTexture*>(original->tile->texture)->getGLName();
    const GLuint copyName = static_cast<OGLTexture*>(copy->tile->texture)->getGLName();
    original->destroy();
    nextFrames();
    EXPECT_FALSE(glIsTexture(sourceName)) << "a bitmap made outside the pool frees its texture";
    EXPECT_TRUE(glIsTexture(copyName));
    scene.update(0.0);
    scene.render(m_graphic.get());
    EXPECT_EQ(at(10, 50), 0xFF0000u);
    EXPECT_EQ(at(30, 50), 0x00FF00u);
    EXPECT_EQ(at(10, 10), 0x000000u) << "the source is gone";
    copy->destroy();
    nextFrames();
    EXPECT_FALSE(glIsTexture(copyName));
}

TEST_F(BitmapGLTest, ColouredBitmapsShowTheirTintExactly)
{
    r2::Scene scene;
    scene.stopListening();
    r2::Bitmap* red = r2::Bitmap::fromColor(r::Color(1, 0, 0, 0.5f), &scene);
    red->setScale(10, 10);
    r2::Bitmap* white = r2::Bitmap::fromWhite(&scene);
    white->setPos(40, 0);
    white->setWidth(30);
    white->setHeight(30);
    scene.update(0.0);
    scene.render(m_graphic.get());
    EXPECT_NEAR(int(at(20, 20) >> 16), 128, 1) << "half red over black";
    EXPECT_EQ(at(20, 20) & 0xFFFFu, 0u);
    EXPECT_EQ(at(60, 20), 0xFFFFFFu);
    EXPECT_EQ(at(75, 20), 0x000000u) << "30 pixels wide";
}

} // namespace
