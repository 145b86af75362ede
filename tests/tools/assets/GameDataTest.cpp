// The committed game data under res/, read the way the game reads it: the atlas through the tile
// library (its page a bare texture of the committed page's size), the level through the map.
// The atlas holds every sprite the tables and the map name, with its frame count, on one page;
// the level keeps the rules of a playable level; every PNG is 8-bit RGBA; and the level and
// atlas generator gives the same bytes when run twice.

#include "dev/libs/r/r2/TileSupport.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "game/Assets.h"
#include "game/Map.h"
#include "platform/Process.h"
#include "rd/TileLib.h"
#include "rs/Trace.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kGamePython = "/usr/bin/python3";
// PNG header fields: width and height (big-endian) in IHDR, then bit depth and colour type.
constexpr size_t kPngWidthAt = 16;
constexpr size_t kPngHeightAt = 20;
constexpr size_t kPngDepthAt = 24;
constexpr size_t kPngColourTypeAt = 25;
constexpr uint8_t kPngRgba = 6;

Bytes readGameFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t bigEndian32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

vtest::BareTexture* s_page = nullptr;
Vantu::Texture* committedPage(const std::string&, int, bool)
{
    return s_page;
}
void noRelease(Vantu::Texture*) {}

class GameDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_res = vtest::sourceDir() + "/res/";
        m_files.init();
        m_files.setBasePath(m_res);
        rs::traceHook = [this](const char* text) { m_traces.emplace_back(text); };
    }
    void TearDown() override
    {
        rs::traceHook = nullptr;
        for (rd::TileLib* lib :
             std::vector<rd::TileLib*>(rd::TileLib::libraries().begin(), rd::TileLib::libraries().end()))
            delete lib;
        g_assets = nullptr;
        rd::TileLib::pageSource = m_savedSource;
        s_page = nullptr;
    }

    // The committed atlas as the game loads it, with its page decoded beside it.
    rd::TileLib* loadAtlas()
    {
        const Bytes png = readGameFile(m_res + "assets.png");
        EXPECT_GE(png.size(), kPngColourTypeAt + 1);
        if (png.size() <= kPngColourTypeAt)
            return nullptr;
        m_page = std::make_unique<vtest::BareTexture>(uint16_t(bigEndian32(png, kPngWidthAt)),
                                                      uint16_t(bigEndian32(png, kPngHeightAt)));
        s_page = m_page.get();
        m_savedSource = rd::TileLib::pageSource;
        rd::TileLib::pageSource = {&committedPage, &noRelease};
        m_pixels.reset(m_loader.load("assets.png"));
        loadAssets();
        return g_assets;
    }

    std::string m_res;
    Vantu::WinFileMgr m_files;
    Vantu::WinTextureLoader m_loader;
    std::unique_ptr<vtest::BareTexture> m_page;
    std::unique_ptr<Vantu::TextureData> m_pixels;
    rd::TilePageSource m_savedSource;
    std::vector<std::string> m_traces;
};

TEST_F(GameDataTest, TheAtlasHoldsEverySpriteTheGameNamesOnOnePage)
{
    rd::TileLib* lib = loadAtlas();
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(m_traces.empty()) << "the loader refused or reported: " << m_traces.front();
    EXPECT_EQ(lib->pages.size(), 1u) << "a static batch draws every tile with its first element's page";
    EXPECT_EQ(lib->defaultFrameRate, 10.0);

    // Group name -> frames of its animation (1 for a sprite without one).
    struct Need
    {
        const char* group;
        size_t frames;
    };
    const Need needs[] = {
        {"ground1", 1},       {"hardWall1", 1},   {"wall1", 1},       {"wall2", 1},          {"wall3", 1},
        {"wall4", 1},         {"wall5", 1},       {"wall6", 1},       {"wall7", 1},          {"hero", 4},
        {"imp", 4},           {"blob", 4},        {"boss", 4},        {"dummy", 1},          {"kiwi", 1},
        {"bullet", 1},        {"blob_bullet", 1}, {"boss_bullet", 1}, {"bullet_shotgun", 1}, {"bullet_plasma", 2},
        {"bullet_rocket", 1}, {"boss shoot", 1},
    };
    for (const Need& n : needs)
    {
        SCOPED_TRACE(n.group);
        const rd::TileGroup* g = lib->getGroup(n.group);
        ASSERT_NE(g, nullptr);
        if (n.frames > 1)
        {
            std::vector<int> expected;
            for (size_t i = 0; i < n.frames; ++i)
                expected.push_back(int(i));
            EXPECT_EQ(std::vector<int>(g->animFrames.begin(), g->animFrames.end()), expected) << "numbered from 0";
        }
        for (size_t i = 0; i < n.frames; ++i)
        {
            const rd::TileFrame* f = lib->getFrame(n.group, int(i));
            ASSERT_NE(f, nullptr);
            EXPECT_GT(f->wid, 0);
            EXPECT_EQ(f->texSlot, 0);
        }
    }
    // The map's tiles fill exactly one cell; the actors fit the boss's box.
    for (const char* tile : {"ground1", "hardWall1", "wall1", "wall4", "wall7"})
    {
        const rd::TileFrame* f = lib->getFrame(tile, 0);
        EXPECT_TRUE(f->wid == Map::kCell && f->hei == Map::kCell) << tile;
    }
    // Every sprite the tables name is drawable.
    for (const auto& [name, def] : g_actorDefs)
        EXPECT_TRUE(lib->hasFrame(spriteOf(*def), 0)) << "actor " << name;
    for (const auto& [name, def] : g_projectileDefs)
        EXPECT_TRUE(lib->hasFrame(def->sprite, 0)) << "projectile " << name;
}

TEST_F(GameDataTest, AtlasPixelsAreStraightAlphaAndTilesStayDark)
{
    rd::TileLib* lib = loadAtlas();
    ASSERT_NE(lib, nullptr);
    ASSERT_NE(m_pixels, nullptr);
    ASSERT_EQ(m_pixels->m_format, Vantu::TextureFormat::RGBA8);
    const uint8_t* px = m_pixels->m_images[0].m_pixels[0];
    const size_t count = size_t(m_pixels->m_width) * m_pixels->m_height;
    size_t dirty = 0;
    for (size_t i = 0; i < count; ++i)
        dirty += px[i * 4 + 3] == 0 && (px[i * 4] | px[i * 4 + 1] | px[i * 4 + 2]) != 0;
    EXPECT_EQ(dirty, 0u) << "transparent pixels carry colour";
    // Bloom starts at 0.5: floors and walls stay below 0.4 so the level does not glow.
    for (const char* tile : {"ground1", "hardWall1", "wall1", "wall2", "wall3", "wall4", "wall5", "wall6", "wall7"})
    {
        const rd::TileFrame* f = lib->getFrame(tile, 0);
        ASSERT_NE(f, nullptr) << tile;
        double brightest = 0;
        for (int y = f->y; y < f->y + f->hei; ++y)
            for (int x = f->x; x < f->x + f->wid; ++x)
            {
                const uint8_t* p = px + (size_t(y) * m_pixels->m_width + size_t(x)) * 4;
                brightest = std::max(brightest, (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0);
            }
        EXPECT_LT(brightest, 0.4) << tile;
    }
}

TEST_F(GameDataTest, TheLevelIsPlayable)
{
    std::unique_ptr<Map> map = std::make_unique<Map>(nullptr, "level_a.png");
    ASSERT_NE(map->image, nullptr);
    for (const std::string& t : m_traces)
        ADD_FAILURE() << "reported while building: " << t;
    const int32_t w = map->hardWalls.width;
    const int32_t h = map->hardWalls.height;
    // The brown background covers -1000..1000 map pixels.
    EXPECT_TRUE(w > 4 && h > 4 && w <= 62 && h <= 62) << w << "x" << h;

    // Exactly one player pixel (the map keeps only the last) and one boss.
    size_t players = 0;
    const uint8_t* px = map->image->m_images[0].m_pixels[0];
    ASSERT_EQ(map->image->m_format, Vantu::TextureFormat::RGBA8);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
        players += Map::kindOf(uint32_t(px[i * 4]) << 16 | uint32_t(px[i * 4 + 1]) << 8 | px[i * 4 + 2]) ==
                   Map::CellKind::PlayerSpawn;
    EXPECT_EQ(players, 1u);
    ASSERT_EQ(map->bosses.size(), 1u);
    EXPECT_FALSE(map->imps.empty());
    EXPECT_FALSE(map->blobs.empty());

    // A border of hard walls two cells thick: a one-cell wall can be slipped through.
    for (int32_t row = 0; row < h; ++row)
    {
        for (int32_t col = 0; col < w; ++col)
        {
            if (std::min({col, row, w - 1 - col, h - 1 - row}) < 2)
            {
                EXPECT_EQ(map->hardWalls.get(col, row), 1) << "border open at " << col << "," << row;
            }
        }
    }

    // An entity on its spawn overlaps the cells right, below and below-right, and its sideways
    // moves test the row above: none of them may be a wall.
    std::vector<Cell> spawns = {map->playerSpawn};
    for (const std::vector<Cell>* list : {&map->imps, &map->blobs, &map->bosses})
        spawns.insert(spawns.end(), list->begin(), list->end());
    for (const Cell& s : spawns)
        for (const Cell& d : {Cell{1, 0}, Cell{0, 1}, Cell{1, 1}, Cell{0, -1}})
            EXPECT_FALSE(map->isWall(s.col + d.col, s.row + d.row)) << "spawn " << s.col << "," << s.row;

    // The boss does not shoot from the start (enemies act within 500 px), and can be reached
    // through floor and breakable walls.
    const Cell boss = map->bosses[0];
    EXPECT_GT(std::hypot(double(boss.col - map->playerSpawn.col) * Map::kCell,
                         double(boss.row - map->playerSpawn.row) * Map::kCell),
              500.0);
    std::vector<bool> seen(size_t(w) * size_t(h), false);
    std::vector<Cell> todo = {map->playerSpawn};
    seen[size_t(map->playerSpawn.col + w * map->playerSpawn.row)] = true;
    while (!todo.empty())
    {
        const Cell c = todo.back();
        todo.pop_back();
        for (const Cell& d : {Cell{1, 0}, Cell{-1, 0}, Cell{0, 1}, Cell{0, -1}})
        {
            const Cell n{c.col + d.col, c.row + d.row};
            if (n.col < 0 || n.row < 0 || n.col >= w || n.row >= h || seen[size_t(n.col + w * n.row)] ||
                map->hardWalls.get(n.col, n.row))
                continue;
            seen[size_t(n.col + w * n.row)] = true;
            todo.push_back(n);
        }
    }
    EXPECT_TRUE(seen[size_t(boss.col + w * boss.row)]) << "the boss cannot be reached";
}

TEST(GameData, EveryImageIsEightBitRgba)
{
    size_t images = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(vtest::sourceDir() + "/res"))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".png")
            continue;
        ++images;
        const Bytes png = readGameFile(entry.path());
        SCOPED_TRACE(entry.path().string());
        ASSERT_GT(png.size(), kPngColourTypeAt);
        EXPECT_EQ(png[kPngDepthAt], 8);
        EXPECT_EQ(png[kPngColourTypeAt], kPngRgba);
    }
    EXPECT_GE(images, 3u) << "level, atlas and font page at least";
}

TEST(GameData, TheGeneratorGivesTheSameBytesTwice)
{
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "assets" / "gen_assets.py";
    ASSERT_TRUE(fs::exists(kGamePython)) << "tools/deps installs Debian's Python 3 with python3-pil";
    std::vector<std::vector<std::pair<std::string, Bytes>>> runs;
    for (const char* folder : {"first", "second"})
    {
        const fs::path out = fs::path(vtest::tempRoot()) / "gen-twice" / folder;
        fs::remove_all(out);
        fs::create_directories(out);
        std::string output;
        int32_t exitCode = -1;
        ASSERT_TRUE(plat::runAndCapture({kGamePython, script.string(), out.string()}, output, &exitCode));
        ASSERT_EQ(exitCode, 0) << output;
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(out))
            names.insert(entry.path().filename().string());
        auto& files = runs.emplace_back();
        for (const std::string& name : names)
            files.emplace_back(name, readGameFile(out / name));
    }
    ASSERT_EQ(runs[0].size(), 3u) << "level_a.png, assets.png and assets.xml";
    EXPECT_TRUE(runs[0] == runs[1]) << "a second run wrote other bytes";
}

} // namespace
