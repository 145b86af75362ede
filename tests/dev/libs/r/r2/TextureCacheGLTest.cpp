// The framework's texture cache and render-texture registry on a real context: paths compared as
// texture names are stored, files opened as given, retained images kept and freed with their
// entry, filters turned into texture bits, and render textures listed until they die.

#include "r2/Lib.h"
#include "r2/RenderTextures.h"
#include "rs/ResourceHelpers.h"

#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"
#include "support/TextureFixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace Vantu;
using vtest::Bytes;

// Counts the files it decodes and the images given back.
class CacheCountingLoader : public WinTextureLoader
{
public:
    using WinTextureLoader::load;
    // Counts the attempt before delegating, so a missing or undecodable file raises m_loads as
    // well. The using-declaration above keeps the base's other load overloads visible, which this
    // override would otherwise hide.
    TextureData* load(const char* path) override
    {
        ++m_loads;
        return WinTextureLoader::load(path);
    }
    // A null image is passed on but not counted, so m_releases can be compared directly with the
    // number of decoded images.
    void release(TextureData* data) override
    {
        if (data)
            ++m_releases;
        WinTextureLoader::release(data);
    }
    // GoogleTest builds a new fixture object for each test, so both counters start at zero every
    // time.
    int m_loads = 0;
    int m_releases = 0;
};

// Gives each test a directory with one small PNG, a file manager rooted there and the counting
// loader. The texture cache itself is global and outlives the fixture, which is why TearDown has
// to empty it.
class TextureCacheTest : public vtest::OGLTest
{
protected:
    void SetUp() override
    {
        OGLTest::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // The process id keeps test runs in parallel processes apart. The trailing slash matters
        // because file names are simply appended to m_root.
        m_root = std::filesystem::temp_directory_path().string() + "/vantu-texcache-" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(m_root + "Tiles");
        m_files.init();
        m_files.setBasePath(m_root);
        // Four RGBA texels row by row: red, green, blue, then white with alpha 0. Other tests rely
        // on green at (1, 0) and on the last texel being transparent.
        const Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
        const Bytes png = vtest::encodePng(rgba, 2, 2, vtest::kPngRGBA, 8);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test opens it.
        std::ofstream(m_root + "Tiles/Atlas.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), png.size());
    }
    // The loop ends only because destroyTexture removes the entry it is given. Taking the front
    // each time avoids iterating over a vector that is shrinking. This comes before the base
    // TearDown, while the GL fixture is still up.
    void TearDown() override
    {
        // Whatever a test left is destroyed here, so the next starts from an empty cache.
        while (!r2::getTextureCache().empty())
            r2::destroyTexture(r2::getTextureCache().front().texture);
        std::filesystem::remove_all(m_root);
        OGLTest::TearDown();
    }

    std::string m_root;
    WinFileMgr m_files;
    CacheCountingLoader m_loader;
};

TEST_F(TextureCacheTest, AnyCaseOrSlashOfACachedPathIsOneDecode)
{
    // The last two arguments ask for a cache entry and for keeping the decoded image with it.
    Texture* t = r2::loadTexture("Tiles/Atlas.png", r2::TF_NEAREST, true, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getWidth(), 2);
    EXPECT_EQ(m_loader.m_loads, 1);
    EXPECT_EQ(m_loader.m_releases, 1) << "the image is not retained";
    ASSERT_EQ(r2::getTextureCache().size(), 1u);
    EXPECT_EQ(r2::getTextureCache()[0].name, "Tiles/Atlas.png");
    EXPECT_EQ(r2::getTextureCache()[0].data, nullptr);

    // Until the texture has a path it is not matched: a name alone never hits.
    Texture* second = r2::loadTexture("Tiles/Atlas.png", r2::TF_NEAREST, true, false);
    EXPECT_NE(second, t);
    EXPECT_EQ(m_loader.m_loads, 2);
    r2::destroyTexture(second);

    // As the tile library does right after loading a page.
    t->setPath("Tiles/Atlas.png");
    // The hits ask for TF_LINEAR although the texture was made with TF_NEAREST: the filter is not
    // part of the match, and a hit returns the existing texture whatever filter is requested.
    for (const char* spelling : {"Tiles/Atlas.png", "Tiles\\Atlas.png", "TILES/atlas.PNG", "tiles/atlas.png"})
        EXPECT_EQ(r2::loadTexture(spelling, r2::TF_LINEAR, true, false), t) << spelling;
    EXPECT_EQ(m_loader.m_loads, 2) << "no decode for a hit";
    EXPECT_EQ(r2::getTextureCache().size(), 1u) << "the cache does not grow";
}

// Every decoded image reaches the alpha-mask registry, which keeps a mask only while enabled.
TEST_F(TextureCacheTest, LoadedImagesFeedTheAlphaMaskRegistry)
{
    // The flag and the masks are global. Restoring them in a destructor also covers the early
    // return of a failed ASSERT.
    struct Restore
    {
        ~Restore()
        {
            rs::alphaMasksEnabled = false;
            rs::alphaMasks.clear();
        }
    } restore;
    rs::alphaMasks.clear();
    Texture* off = r2::loadTexture("Tiles/Atlas.png", r2::TF_NEAREST, false, false);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(rs::getAlphaMask("Tiles/Atlas.png"), nullptr) << "disabled: no mask";
    r2::destroyTexture(off);

    rs::alphaMasksEnabled = true;
    // Both the cached and the uncached route must feed the registry. Clearing the masks on each
    // pass proves that the mask found comes from this very load.
    for (bool cached : {false, true})
    {
        rs::alphaMasks.clear();
        Texture* t = r2::loadTexture("Tiles/Atlas.png", r2::TF_NEAREST, cached, false);
        ASSERT_NE(t, nullptr);
        const rs::BitSet* mask = rs::getAlphaMask("Tiles/Atlas.png");
        ASSERT_NE(mask, nullptr) << (cached ? "cached" : "uncached");
        // The fixture's last pixel is the only transparent one.
        EXPECT_TRUE(mask->test(0));
        // Bits are indexed by pixel, so in the 2 x 2 image index 2 is the blue texel and index 3
        // the one with alpha 0.
        EXPECT_TRUE(mask->test(2));
        EXPECT_FALSE(mask->test(3));
        EXPECT_EQ(m_loader.m_releases, m_loader.m_loads) << "the image is still given back";
        r2::destroyTexture(t);
    }
}

TEST_F(TextureCacheTest, FilesAreOpenedByThePathAsGiven)
{
    // Names differing only in case are two files on Linux: the lower-case key never opens one.
    const Bytes big(4 * 4 * 4, 200);
    // The second file is 4 x 4 where the fixture's is 2 x 2, so the width alone tells which of the
    // two was opened.
    const Bytes png = vtest::encodePng(big, 4, 4, vtest::kPngRGBA, 8);
    std::ofstream(m_root + "Tiles/ATLAS.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    // The backslash is taken as a separator, but the letter case has to survive: a width of 4
    // shows that ATLAS.png was opened.
    Texture* upper = r2::loadTexture("Tiles\\ATLAS.png", r2::TF_NEAREST, true, false);
    Texture* mixed = r2::loadTexture("Tiles/Atlas.png", r2::TF_NEAREST, false, false);
    ASSERT_TRUE(upper && mixed);
    EXPECT_EQ(upper->getWidth(), 4);
    EXPECT_EQ(mixed->getWidth(), 2);
    EXPECT_EQ(r2::getTextureCache().size(), 1u) << "without the cache the caller owns it";
    // TearDown only walks the cache, so an uncached texture must be destroyed by the test itself.
    r2::destroyTexture(mixed);
}

TEST_F(TextureCacheTest, MissingFileIsReportedOnEveryCallAndLeavesTheCache)
{
    Texture* kept = r2::loadTexture("Tiles/Atlas.png", r2::TF_NEAREST, true, false);
    ASSERT_NE(kept, nullptr);
    // The second call shows that a failure is not remembered: the file is looked for and reported
    // again.
    for (int call = 0; call < 2; ++call)
    {
        testing::internal::CaptureStderr();
        // Caching and retaining are both requested, so an entry left behind by the failed load
        // would show in the size check below.
        EXPECT_EQ(r2::loadTexture("Tiles/Missing.png", r2::TF_NEAREST, true, true), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERR]Cannot find texture Tiles/Missing.png\n");
    }
    ASSERT_EQ(r2::getTextureCache().size(), 1u);
    EXPECT_EQ(r2::getTextureCache()[0].texture, kept);

    // An undecodable file is refused the same way.
    std::ofstream(m_root + "Tiles/Broken.png", std::ios::binary) << "\x89PNG but nothing after it";
    vtest::AssertCapture asserts;
    testing::internal::CaptureStderr();
    EXPECT_EQ(r2::loadTexture("Tiles/Broken.png", r2::TF_NEAREST, true, false), nullptr);
    // The message is searched for rather than compared whole, so other output during the decode
    // does not matter.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERR]Cannot find texture Tiles/Broken.png\n"),
              std::string::npos);
    EXPECT_EQ(r2::getTextureCache().size(), 1u);
}

TEST_F(TextureCacheTest, RetainedImageIsKeptWithItsEntryAndFreedWithIt)
{
    // retainData alone enters the cache.
    Texture* t = r2::loadTexture("Tiles/Atlas.png", r2::TF_NEAREST, false, true);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(r2::getTextureCache().size(), 1u);
    // Looked up by the entry's name, so no setPath is needed. Unlike a loadTexture hit, this
    // lookup does not fold case.
    TextureData* data = r2::getCachedTextureData("Tiles/Atlas.png");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->m_width, 2);
    EXPECT_EQ(data->getPixelColor(1, 0, 0, 0).y, 1.0f) << "green texel";
    EXPECT_EQ(m_loader.m_releases, 0);
    EXPECT_EQ(r2::getCachedTextureData("tiles/atlas.png"), nullptr) << "the entry's own name, exactly";

    // The retained image goes with the entry, so the data pointer must not be used after this
    // call.
    r2::destroyTexture(t);
    EXPECT_TRUE(r2::getTextureCache().empty());
    EXPECT_EQ(m_loader.m_releases, 1) << "freed with its entry";
    EXPECT_EQ(r2::getCachedTextureData("Tiles/Atlas.png"), nullptr);
    // Destroying null is accepted and does nothing.
    r2::destroyTexture(nullptr);
}

TEST_F(TextureCacheTest, DestroyRemovesOnlyThatEntryAndKeepsTheOrder)
{
    Texture* a = r2::loadTexture("Tiles/Atlas.png", r2::TF_NEAREST, true, false);
    TextureData image;
    uint8_t texel[4] = {1, 2, 3, 4};
    image.m_width = image.m_height = image.m_depth = 1;
    // The pixels are a stack array that must never be released. That holds because entries made by
    // createTexture carry a null image.
    image.m_images[0].m_pixels[0] = texel;
    image.m_images[0].m_sizes[0] = 4;
    Texture* b = r2::createTexture(&image, r2::TF_LINEAR, true, "generated");
    Texture* c = r2::createTexture(&image, r2::TF_LINEAR, true, nullptr);
    Texture* uncached = r2::createTexture(&image, r2::TF_LINEAR, false, "loose");
    ASSERT_TRUE(a && b && c && uncached);
    EXPECT_EQ(b->getDescription(), "generated");
    ASSERT_EQ(r2::getTextureCache().size(), 3u);
    EXPECT_EQ(r2::getTextureCache()[2].name, "");
    EXPECT_EQ(r2::getTextureCache()[1].data, nullptr) << "created textures keep no image";

    // Takes out the middle entry: a, b, c becomes a, c.
    r2::destroyTexture(b);
    ASSERT_EQ(r2::getTextureCache().size(), 2u);
    EXPECT_EQ(r2::getTextureCache()[0].texture, a);
    EXPECT_EQ(r2::getTextureCache()[1].texture, c);
    r2::destroyTexture(uncached);
    EXPECT_EQ(r2::getTextureCache().size(), 2u);
    // A null image yields no texture, even with caching requested.
    EXPECT_EQ(r2::createTexture(nullptr, 0, true, "x"), nullptr);
}

TEST_F(TextureCacheTest, FilterKindsGiveTheirTextureBits)
{
    // Each filter is paired with the bits expected under kTextureFilterMask. Linear is the absence
    // of bits, while TF_INHERIT and an unknown value such as -7 get the same bits as nearest.
    struct Case
    {
        int filter;
        uint32_t bits;
    } const cases[] = {{r2::TF_NEAREST, 0x1500},
                       {r2::TF_LINEAR, 0},
                       {r2::TF_ANISOTROPIC, 0xA00},
                       {r2::TF_INHERIT, 0x1500},
                       {-7, 0x1500}};
    for (const Case& c : cases)
    {
        Texture* t = r2::loadTexture("Tiles/Atlas.png", c.filter, false, false);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getFlags() & kTextureFilterMask, c.bits) << c.filter;
        r2::destroyTexture(t);
    }
    // The names are indexed by the filter constants, so the array order must follow their values.
    EXPECT_STREQ(r2::kTexFilterNames[r2::TF_NEAREST], "Nearest neighbor");
    EXPECT_STREQ(r2::kTexFilterNames[r2::TF_INHERIT], "Inherit");
}

TEST_F(TextureCacheTest, RenderTexturesAreListedUntilTheyDie)
{
    // The registry is global and may already hold textures, so all sizes below are relative to
    // this one.
    const size_t before = r2::getRenderTextures().size();
    Texture* colour = r2::createRenderTexture(16, 8, r2::TF_LINEAR);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->getFlags(), kTextureRenderTarget | kTexturePremultiplied);
    EXPECT_EQ(r2::getRenderTextures().size(), before + 1);

    // A given colour texture and no depth: nothing new is made or listed.
    FrameBuffer* plain = r2::createFrameBuffer(16, 8, r2::TF_LINEAR, colour, false, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(r2::getRenderTextures().size(), before + 1);
    // The colour texture is unlisted but not destroyed, since it was handed in: the test registers
    // it again and then destroys it itself.
    r2::destroyFrameBuffer(plain);
    EXPECT_EQ(r2::getRenderTextures().size(), before) << "its colour texture left the list";
    r2::registerRenderTexture(colour);
    r2::destroyTexture(colour);
    EXPECT_EQ(r2::getRenderTextures().size(), before) << "destroyTexture unlists a render texture";

    // With depth: two textures listed, both leave with the frame buffer (which owns them).
    FrameBuffer* deep = r2::createFrameBufferWithDepth(32, 16, r2::TF_NEAREST, true);
    ASSERT_NE(deep, nullptr);
    ASSERT_EQ(r2::getRenderTextures().size(), before + 2);
    // The depth texture is registered after the colour one, so it is the last in the list.
    Texture* depth = r2::getRenderTextures().back();
    EXPECT_EQ(depth->getFormat(), TextureFormat::D24);
    EXPECT_EQ(depth->getFlags(), kTextureRenderTarget | 0x1500u);
    EXPECT_EQ(deep->getDepthAttachment().m_texture, depth);
    r2::destroyFrameBuffer(deep);
    EXPECT_EQ(r2::getRenderTextures().size(), before);

    // Unlisting: unknown ignored, the first of duplicates only.
    int dummyA = 0, dummyB = 0, dummyC = 0;
    // These pointers serve only as distinct addresses; the registry must compare them without
    // dereferencing. They have to be unregistered before the test ends, or later users of the list
    // would treat an int as a texture.
    Texture* fakeA = reinterpret_cast<Texture*>(&dummyA);
    Texture* fakeB = reinterpret_cast<Texture*>(&dummyB);
    r2::registerRenderTexture(fakeA);
    r2::registerRenderTexture(fakeB);
    r2::registerRenderTexture(fakeA);
    r2::unregisterRenderTexture(reinterpret_cast<Texture*>(&dummyC));
    EXPECT_EQ(r2::getRenderTextures().size(), before + 3);
    // The list A, B, A becomes B, A, which the two checks below confirm by position.
    r2::unregisterRenderTexture(fakeA);
    ASSERT_EQ(r2::getRenderTextures().size(), before + 2);
    EXPECT_EQ(r2::getRenderTextures()[before], fakeB);
    EXPECT_EQ(r2::getRenderTextures()[before + 1], fakeA);
    r2::unregisterRenderTexture(fakeA);
    r2::unregisterRenderTexture(fakeB);

    vtest::AssertCapture asserts;
    // A zero width raises one assert, returns null and registers nothing.
    EXPECT_EQ(r2::createRenderTexture(0, 8, r2::TF_LINEAR), nullptr);
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_EQ(r2::getRenderTextures().size(), before);
}

} // namespace

namespace {

// One frame of the textures panel in a Dear ImGui context of its own; the textures whose images
// it drew, in drawing order.
std::vector<Vantu::Texture*> drawTexturesPanel(const char* filter)
{
    // Remembered so that it can be made current again once the panel's own context is gone.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Large enough that no image is clipped, since clipped items add no draw commands. The null
    // IniFilename below keeps ImGui from reading or writing a settings file.
    io.DisplaySize = ImVec2(4000, 20000);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect: it builds the font atlas, which NewFrame needs here. The pixels
    // are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // With a null font texture, commands for text and plain shapes have a null TextureId and can
    // be told from images below.
    io.Fonts->SetTexID(nullptr);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("textures");
    // Marks the section as open in advance, as a collapsed one would draw no images. It must come
    // after Begin, because both the ID and the storage belong to the current window.
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("Render Textures"), 1);
    r2::im::texturesPanel(filter);
    ImGui::End();
    ImGui::Render();
    std::vector<Vantu::Texture*> drawn;
    const ImDrawData* data = ImGui::GetDrawData();
    // The draw data belongs to the context, so it is read before DestroyContext. The cast relies
    // on the panel passing a ShadedTexture pointer as its image id.
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
            if (cmd.TextureId)
                drawn.push_back(static_cast<Vantu::ShadedTexture*>(cmd.TextureId)->m_texture);
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    return drawn;
}

TEST_F(TextureCacheTest, TexturesPanelShowsSortedCopiesThroughItsFilter)
{
    TextureData image;
    uint8_t texel[4] = {1, 2, 3, 4};
    image.m_width = image.m_height = image.m_depth = 1;
    image.m_images[0].m_pixels[0] = texel;
    image.m_images[0].m_sizes[0] = 4;
    // Created before fx/apple, so creation order and name order differ and the sorting is visible.
    Texture* zebra = r2::createTexture(&image, r2::TF_LINEAR, true, "ui/zebra");
    Texture* apple = r2::createTexture(&image, r2::TF_LINEAR, true, "fx/apple");
    Texture* named = r2::createRenderTexture(426, 240, r2::TF_LINEAR);
    named->setDescription("ui/target");
    Texture* nameless = r2::createRenderTexture(8, 8, r2::TF_LINEAR);
    Texture* depth = r2::createDepthTexture(8, 8, r2::TF_NEAREST);
    // Copies of both lists, to show later that the panel sorts and filters without touching the
    // live ones.
    const std::vector<r2::TextureCacheEntry> cacheBefore = r2::getTextureCache();
    const std::vector<Texture*> registryBefore = r2::getRenderTextures();

    // Nothing is hovered, so each image is drawn once (no tooltip).
    std::vector<Texture*> drawn = drawTexturesPanel("");
    // At least four: the two cached textures and the two colour render textures. The registry may
    // hold more from elsewhere.
    ASSERT_GE(drawn.size(), 4u);
    EXPECT_EQ(drawn[0], apple) << "cached textures by name";
    EXPECT_EQ(drawn[1], zebra);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), depth), 0) << "depth textures are skipped";
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), nameless), 1);

    // The filter matches the cache name of zebra and the description of the named render texture.
    drawn = drawTexturesPanel("ui/");
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), zebra), 1);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), apple), 0);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), named), 1);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), nameless), 0) << "no nameless render texture under a filter";

    ASSERT_EQ(r2::getTextureCache().size(), cacheBefore.size());
    for (size_t i = 0; i < cacheBefore.size(); ++i)
        EXPECT_EQ(r2::getTextureCache()[i].texture, cacheBefore[i].texture) << "the live cache keeps its order";
    EXPECT_EQ(r2::getRenderTextures(), registryBefore);

    // 426 x 240 x 4 is 408960 bytes, or 399.375 KB, rounded down to 399.
    EXPECT_EQ(r2::textureSizeKb(named), 399);
    // Render and depth textures are not in the cache, so TearDown would not reach them; zebra and
    // apple are left to it.
    for (Texture* t : {named, nameless, depth})
        r2::destroyTexture(t);
}

// A plain TEST without the fixture, as the estimate only reads the size fields and needs no GL
// context.
TEST(TexturesPanel, SizeEstimateDoesNotOverflow)
{
    // A texture the int arithmetic of the estimate would overflow: 65535 x 65535 x 4 bytes.
    struct Huge : Texture
    {
        Huge()
        {
            m_width = 65535;
            m_height = 65535;
        }
    } huge;
    // The product is 17179344900 bytes, far above the 32-bit limit of 2147483647, and gives
    // 16776704 KB. The expected value is widened before the first multiplication for the same
    // reason.
    EXPECT_EQ(r2::textureSizeKb(&huge), (int64_t(65535) * 65535 * 4) >> 10);
    EXPECT_EQ(r2::textureSizeKb(nullptr), 0);
}

} // namespace
