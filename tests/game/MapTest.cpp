// The level map without a GPU: small images made in memory (or written as PNG files) become
// grids, spawn lists and tiles named from the game's real atlas, whose page is a bare texture.
// Covers the colour table, tags and placement, the shared generator's wall variants, every
// decoded pixel format, refused images (missing, undecodable, colourless, too large, short), the
// grid bounds and the wall queries that bullets use.

#include "game/Map.h"

#include "dev/libs/r/r2/TileSupport.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "game/Assets.h"
#include "r2/BatchElem.h"
#include "r2/Tile.h"
#include "rd/Rand.h"
#include "rd/StaticBatch.h"
#include "rd/TileLib.h"
#include "rs/Trace.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using CellKind = Map::CellKind;

// Level colours by their ASCII stand-in ('k' is black, a colour the table lacks).
uint32_t colourOf(char c)
{
    // Each value is packed as 0xRRGGBB. image() splits it into bytes, and the same numbers are
    // checked against Map::kindOf in TableOfKinds, so a colour changed in the map's table has to
    // change in both places.
    switch (c)
    {
    case 'P': return 0xFF00FF;
    case 'i': return 0xFFFF00;
    case 'b': return 0x00C6FF;
    case 'B': return 0xFF7F00;
    case '.': return 0xFF0000;
    case '+': return 0x00FF00;
    case '#': return 0xFFFFFF;
    default: return 0x000000;
    }
}

// What a tile of the layer says about itself.
struct TileInfo
{
    std::string name; // the atlas group it was cut from
    // Position in pixels as the layer holds it: the cell's column and row times 16.
    float x = 0, y = 0;
    double priority = 0;
    // One flag per tag of that name. A soft or hard wall also carries "wall", while a floor tile
    // carries "ground" alone.
    bool ground = false, wall = false, soft = false, hard = false;
};

// A free function can reach no fixture member, so SetUp passes the page to pageOfAtlas through
// this pointer. It only borrows the texture that m_page owns.
vtest::BareTexture* s_page = nullptr;

// The fixture's m_page owns the texture, so giving a page back must do nothing. A real release
// here would delete the texture twice.
void noRelease(Vantu::Texture*) {}

// Answers any path with the same texture, so no image file is opened for an atlas page and an
// atlas of several pages would see one page repeated.
Vantu::Texture* pageOfAtlas(const std::string&, int, bool)
{
    return s_page;
}

// A test usually goes from rows of characters through image() and raw() to build(), which leaves
// the map in m_map, and then reads the grids directly, the tiles through tilesAt() and the
// messages through m_traces or errors().
class MapTest : public ::testing::Test
{
protected:
    // The order matters: the atlas file, the base path and the page source must all be in place
    // before loadAssets() runs, and the trace hook comes last so that messages of that first
    // loading stay out of m_traces.
    void SetUp() override
    {
        // The trailing slash is needed because file names are appended to the root without a
        // separator.
        m_root = vtest::tempRoot() + "/maptest/";
        // A run that was cut short may have left files here, so each test starts from an empty
        // folder.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        // The game's own atlas, its page a bare texture of the committed page's size.
        fs::copy_file(vtest::sourceDir() + "/res/assets.xml", m_root + "assets.xml");
        const vtest::Bytes png = readAll(vtest::sourceDir() + "/res/assets.png");
        // A file that cannot be opened is read as an empty vector, so this check also catches a
        // missing page before the header bytes are indexed.
        ASSERT_GE(png.size(), 24u);
        // A PNG header stores the width in bytes 16 to 19 and the height in bytes 20 to 23, high
        // byte first. Only the low two bytes of each are taken, as the texture's sides are 16-bit:
        // 0x04, 0x00 gives 1024.
        m_page = std::make_unique<vtest::BareTexture>(uint16_t(png[18] << 8 | png[19]),
                                                      uint16_t(png[22] << 8 | png[23]));
        s_page = m_page.get();
        // The source is shared by all libraries of the process, so the old one is kept for
        // TearDown to put back.
        m_savedSource = rd::TileLib::pageSource;
        rd::TileLib::pageSource = {&pageOfAtlas, &noRelease};
        loadAssets();
        ASSERT_NE(g_assets, nullptr);
        // The hook holds this fixture's address and must be cleared before the fixture goes away,
        // which TearDown does.
        rs::traceHook = [this](const char* text) { m_traces.push_back(withoutColour(text)); };
    }
    // Error traces arrive wrapped in terminal colour codes.
    static std::string withoutColour(const char* text)
    {
        // Drops each run from the escape byte up to the next 'm': "\x1B[31mno\x1B[0m" becomes
        // "no". Without this the exact comparisons of m_traces would fail on coloured messages.
        std::string out;
        for (const char* p = text; *p; ++p)
        {
            if (*p == '\x1B')
            {
                // Stops on the 'm' itself, which the loop's own increment then steps over.
                while (*p && *p != 'm')
                    ++p;
                // An escape sequence without its 'm' leaves p on the terminator. Going on would
                // let the increment move past the end of the text.
                if (!*p)
                    break;
                continue;
            }
            out += *p;
        }
        return out;
    }
    // Undoes SetUp from the user down to the used: first the map, whose elements point at tiles,
    // then the libraries, and the page pointer after them.
    void TearDown() override
    {
        m_map.reset();
        rs::traceHook = nullptr;
        // The libraries are deleted from a copy of the list, so the iteration stays valid even if
        // a library leaves the list as it is destroyed.
        for (rd::TileLib* lib :
             std::vector<rd::TileLib*>(rd::TileLib::libraries().begin(), rd::TileLib::libraries().end()))
            delete lib;
        // Null again, so the check after loadAssets() in the next SetUp cannot pass on an old
        // pointer.
        g_assets = nullptr;
        rd::TileLib::pageSource = m_savedSource;
        s_page = nullptr;
        fs::remove_all(m_root);
    }

    // A file that cannot be opened yields an empty result instead of an error; the caller has to
    // check the size.
    static vtest::Bytes readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return vtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The file lands directly under the root, yet the tests ask the map for it with a leading
    // "res/": "palette.png" is written and "res/palette.png" is loaded. The temporary stream
    // closes at the end of the statement, so the file is complete on return.
    void write(const std::string& relative, const vtest::Bytes& bytes)
    {
        std::ofstream(m_root + relative, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // RGBA pixels of rows of ASCII cells, kept by the fixture for the map's life.
    Vantu::TextureData* image(const std::vector<std::string>& rows)
    {
        // Later images may make m_pixels grow, but moving the inner vectors keeps their buffers,
        // so pixel pointers handed out earlier remain valid. The reference px is good only until
        // the next image is added.
        vtest::Bytes& px = m_pixels.emplace_back();
        for (const std::string& row : rows)
            for (char c : row)
            {
                const uint32_t rgb = colourOf(c);
                // 'i' (0xFFFF00) becomes the bytes FF FF 00 80. The alpha of 0x80 is neither clear
                // nor opaque, and the cells must come out all the same, so a kind may depend on
                // the three colours alone.
                px.insert(px.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 0x80});
            }
        // The first row sets the width, so there must be at least one row and all rows must have
        // the same length.
        return raw(px, uint16_t(rows[0].size()), uint16_t(rows.size()), Vantu::TextureFormat::RGBA8);
    }
    // Wraps pixels the caller keeps: px has to outlive the returned data and any map built from
    // it.
    Vantu::TextureData* raw(vtest::Bytes& px, uint16_t w, uint16_t h, Vantu::TextureFormat format)
    {
        Vantu::TextureData* data = m_loader.createFromPixels(px.data(), w, h, format, 1);
        // Records how many bytes px really holds, the figure the short-pixels case later
        // overwrites to make the map refuse its image.
        data->m_images[0].m_sizes[0] = uint32_t(px.size());
        return data;
    }
    Map& build(Vantu::TextureData* data)
    {
        // The new map is complete before the old one is destroyed, so two maps exist for a moment.
        // References from an earlier build() are dead after this line.
        m_map = std::make_unique<Map>(nullptr, data);
        return *m_map;
    }
    Map& build(const std::vector<std::string>& rows) { return build(image(rows)); }

    // The tiles carrying the cell tag of (col, row), in layer order.
    std::vector<TileInfo> tilesAt(int32_t col, int32_t row) const
    {
        // Finds tiles by tag, not by position, so a wrong x or y still shows up in the result for
        // the test to compare. A soft wall's cell gives two entries, its floor and its wall.
        std::vector<TileInfo> out;
        // The tag joins column and row with an underscore: column 1 of row 0 is "1_0".
        const Vantu::Str tag = Map::cellTag(col, row);
        for (r2::BatchElem* e = m_map->tiles()->getFirstElem(); e; e = e->next)
        {
            if (!e->vars.hasTag(tag.c_str()))
                continue;
            TileInfo t;
            // An element without a tile, or a tile without a name, gives an empty name, so a test
            // fails on the comparison and not on a null pointer.
            t.name = e->tile && e->tile->debugName ? e->tile->debugName : "";
            t.x = e->x;
            t.y = e->y;
            t.priority = e->priority;
            t.ground = e->vars.hasTag("ground");
            t.wall = e->vars.hasTag("wall");
            t.soft = e->vars.hasTag("soft");
            t.hard = e->vars.hasTag("hard");
            out.push_back(t);
        }
        return out;
    }
    std::vector<std::string> errors() const
    {
        // Keeps the messages that speak of a level, such as refused images. "unexpected at ..."
        // and "no player spawn in ..." lack the word and are left out, so a test can allow those
        // and still demand no errors.
        std::vector<std::string> out;
        for (const std::string& t : m_traces)
            if (t.find("level") != std::string::npos)
                out.push_back(t);
        return out;
    }
    // The map holds nothing of a level: no grid, spawn or tile, only its frame.
    void expectEmpty(const Map& map)
    {
        for (const IntGrid* grid : {&map.blocked, &map.unused, &map.hardWalls, &map.softWalls})
        {
            EXPECT_EQ(grid->width, 0);
            EXPECT_EQ(grid->height, 0);
            EXPECT_TRUE(grid->cells.empty());
        }
        EXPECT_EQ(map.playerSpawn, (Cell{0, 0}));
        EXPECT_TRUE(map.imps.empty() && map.blobs.empty() && map.bosses.empty());
        EXPECT_EQ(map.tiles()->getNbElems(), 0);
        EXPECT_EQ(map.image, nullptr);
        // The background and three layers exist even without a level, so callers may use tiles()
        // on an empty map.
        EXPECT_EQ(map.children.size(), 4u);
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    Vantu::WinTextureLoader m_loader;
    std::unique_ptr<vtest::BareTexture> m_page;
    rd::TilePageSource m_savedSource;
    // One buffer per image() call, kept until the fixture ends because the texture data points
    // into them.
    std::vector<vtest::Bytes> m_pixels;
    std::vector<std::string> m_traces;
    // Declared last and therefore destroyed first, before the loader and the pixels, even if
    // TearDown has not run.
    std::unique_ptr<Map> m_map;
};

TEST_F(MapTest, EveryColourMakesItsCell)
{
    // Four columns by three rows, holding every character of colourOf(). 'P', 'i' and '+' appear
    // more than once, to show which of them keep the last cell and which keep a list.
    const std::vector<std::string> rows = {
        "PibB",
        ".+#k",
        "Pi+i",
    };
    Map& map = build(rows);
    EXPECT_EQ(std::string(map.name.c_str()), "map");
    EXPECT_EQ(map.children.size(), 4u) << "background and three layers";
    // Half sizes count cells, not pixels: 4 columns give 2.0 and 3 rows give 1.5.
    EXPECT_EQ(map.getHalfSize().x, 2.0f);
    EXPECT_EQ(map.getHalfSize().y, 1.5f);

    // The last magenta read wins; spawns in reading order.
    EXPECT_EQ(map.playerSpawn, (Cell{0, 2}));
    // Reading order is row by row, left to right, so (1,0) comes before both imps of row 2.
    EXPECT_EQ(map.imps, (std::vector<Cell>{{1, 0}, {1, 2}, {3, 2}}));
    EXPECT_EQ(map.blobs, (std::vector<Cell>{{2, 0}}));
    EXPECT_EQ(map.bosses, (std::vector<Cell>{{3, 0}}));

    for (int32_t row = 0; row < 3; ++row)
    {
        for (int32_t col = 0; col < 4; ++col)
        {
            const char c = rows[size_t(row)][size_t(col)];
            SCOPED_TRACE(std::string(1, c) + " at " + std::to_string(col) + "," + std::to_string(row));
            // The three grids exclude each other here: a red cell is blocked without being a wall,
            // and a wall does not set the blocked grid.
            EXPECT_EQ(map.blocked.get(col, row), c == '.' ? 1 : 0);
            EXPECT_EQ(map.softWalls.get(col, row), c == '+' ? 1 : 0);
            EXPECT_EQ(map.hardWalls.get(col, row), c == '#' ? 1 : 0);
            EXPECT_EQ(map.unused.get(col, row), 0);

            const std::vector<TileInfo> tiles = tilesAt(col, row);
            const bool floor = c != '#' && c != 'k';
            // Gives 2 for '+', 1 for '#', 0 for 'k' and 1 for the rest. Over the 12 cells that is
            // 10 floors, 2 soft walls and 1 hard wall, the sum checked after the loops.
            const size_t expected = (floor ? 1u : 0u) + (c == '+' || c == '#' ? 1u : 0u);
            ASSERT_EQ(tiles.size(), expected);
            for (const TileInfo& t : tiles)
            {
                // A cell is 16 pixels wide and high, so the cell at column 3, row 2 stands at 48,
                // 32.
                EXPECT_EQ(t.x, float(col * 16));
                EXPECT_EQ(t.y, float(row * 16));
                if (t.ground)
                {
                    EXPECT_EQ(t.name, "ground1");
                    EXPECT_EQ(t.priority, 1000.0);
                    EXPECT_FALSE(t.wall);
                }
                else if (c == '+')
                {
                    EXPECT_TRUE(t.wall && t.soft && !t.hard);
                    // Which soft wall variant is used depends on a random draw, so only the start
                    // of the name is fixed. Hard walls have a single variant and can be compared
                    // whole.
                    EXPECT_EQ(t.name.substr(0, 4), "wall");
                }
                else
                {
                    EXPECT_TRUE(t.wall && t.hard && !t.soft);
                    EXPECT_EQ(t.name, "hardWall1");
                }
            }
        }
    }
    // Floor under every cell but the hard wall and the black one.
    EXPECT_EQ(map.tiles()->getNbElems(), 10 + 2 + 1);
    // Column 3 and row 1 are written side by side as "31". With a player pixel present this is the
    // only message.
    EXPECT_EQ(m_traces, (std::vector<std::string>{"unexpected at 31"}));
}

TEST_F(MapTest, UnknownColourTracesColumnThenRowWithNothingBetween)
{
    // Thirteen rows make the row number reach two digits, so column 3, row 12 is traced as "312"
    // and not as a padded or separated pair.
    std::vector<std::string> rows(13, "....");
    rows[12][3] = 'k';
    Map& map = build(rows);
    EXPECT_EQ(m_traces, (std::vector<std::string>{"unexpected at 312", "no player spawn in (decoded image)"}));
    EXPECT_TRUE(tilesAt(3, 12).empty()) << "a hole without floor";
    // All 52 cells but the black one have a floor, which leaves 51 tiles.
    EXPECT_EQ(map.tiles()->getNbElems(), 4 * 13 - 1);
    EXPECT_EQ(map.playerSpawn, (Cell{0, 0})) << "no player pixel";
}

TEST_F(MapTest, ALevelOfUnknownColoursTracesAFewCellsThenTheirCount)
{
    // 64 x 64 is 4096 cells. One becomes the player, so 4095 are unknown, and with a player
    // present no missing-spawn message joins the count.
    std::vector<std::string> rows(64, std::string(64, 'k'));
    rows[63][63] = 'P';
    Map& map = build(rows);
    // Sixteen single cells and one summary line.
    ASSERT_EQ(m_traces.size(), 17u);
    // The first sixteen unknown cells all lie in row 0, so the texts run from "unexpected at 00"
    // to "unexpected at 150".
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(m_traces[i], "unexpected at " + std::to_string(i) + "0");
    EXPECT_EQ(m_traces.back(),
              "level \"(decoded image)\": 4095 cells of unknown colours left empty, the first 16 traced");
    // The floor under the player's cell is the one tile of the level.
    EXPECT_EQ(map.tiles()->getNbElems(), 1);
}

TEST_F(MapTest, MissingPiecesOfTheGameDataAreNamed)
{
    // An atlas without the hero, a projectile's sprite or the floor tile: the rest still loads.
    for (rd::TileLib* lib : std::vector<rd::TileLib*>(rd::TileLib::libraries().begin(), rd::TileLib::libraries().end()))
        delete lib;
    // The atlas is filtered line by line, which works because each entry stands on a line of its
    // own. The search for "hero" has no closing quote, so every name that begins with it is
    // dropped, while the other two names must match whole.
    std::string atlas;
    {
        std::ifstream in(m_root + "assets.xml");
        for (std::string line; std::getline(in, line);)
            if (line.find("\"hero") == std::string::npos && line.find("\"ground1\"") == std::string::npos &&
                line.find("\"bullet_rocket\"") == std::string::npos)
                atlas += line + "\n";
    }
    // The temporary stream is closed at the end of this statement, so loadAssets() reads the
    // finished file.
    std::ofstream(m_root + "assets.xml", std::ios::trunc) << atlas;
    // Unlike in SetUp, the hook is already active during this loading, so its messages are
    // recorded and can be checked.
    m_traces.clear();
    loadAssets();
    ASSERT_NE(g_assets, nullptr);
    for (const char* group : {"hero", "bullet_rocket"})
        EXPECT_NE(std::find(m_traces.begin(), m_traces.end(),
                            "atlas assets.xml has no frames for \"" + std::string(group) +
                                "\"; what draws it stays invisible"),
                  m_traces.end())
            << group;
    // The missing floor tile is not among the messages of the loading. The map names it below,
    // when it first needs the tile.
    EXPECT_EQ(m_traces.size(), 2u);

    m_traces.clear();
    // Four floor cells need the missing tile, yet it must be reported once and not once per cell.
    Map& map = build({"..#", "#.."});
    EXPECT_EQ(m_traces,
              (std::vector<std::string>{
                  "level \"(decoded image)\": the atlas has no frames for \"ground1\"; those tiles stay invisible",
                  "no player spawn in (decoded image)"}));
    EXPECT_EQ(map.playerSpawn, (Cell{0, 0})) << "the level format's default is kept";
}

TEST_F(MapTest, WallVariantsComeFromTheSharedGeneratorInReadingOrder)
{
    rd::Rand* shared = rd::Rand::get();
    shared->seed(12345);
    // Copied after seeding and before the map is built, so the copy replays the very numbers the
    // map is about to draw.
    rd::Rand copy = *shared;
    Map& map = build({"+#+", "++."});
    // One draw per wall, hard ones too; the floor draws from the map's own generator.
    auto variant = [&](int32_t count) {
        // The draw may be negative and % keeps its sign: -3 % 7 is -3, which becomes 4 and names
        // variant 5. With a count of 1 the variant is always 1, but the draw is still used up.
        int32_t r = copy.next() % count;
        return 1 + (r < 0 ? r + count : r);
    };
    // Entries of a braced list are evaluated from left to right, so the calls of variant() happen
    // in the map's reading order. Reordering the entries would pair the draws with the wrong
    // cells.
    const std::pair<Cell, std::string> walls[] = {
        {{0, 0}, "wall" + std::to_string(variant(7))}, {{1, 0}, "hardWall" + std::to_string(variant(1))},
        {{2, 0}, "wall" + std::to_string(variant(7))}, {{0, 1}, "wall" + std::to_string(variant(7))},
        {{1, 1}, "wall" + std::to_string(variant(7))},
    };
    for (const auto& [cell, name] : walls)
    {
        bool found = false;
        // The cell also holds a floor tile, so the wall flag is checked along with the name.
        for (const TileInfo& t : tilesAt(cell.col, cell.row))
            found = found || (t.wall && t.name == name);
        EXPECT_TRUE(found) << name << " at " << cell.col << "," << cell.row;
    }
    EXPECT_EQ(shared->next(), copy.next()) << "exactly one shared draw per wall";
    // The map's own generator, seeded with its constant, gave one draw per floor tile.
    rd::Rand own(Map::kOwnSeed);
    // The level has five cells that carry floor, all but the hard wall, hence five draws before
    // the two generators must agree.
    for (int i = 0; i < 5; ++i)
        own.next();
    EXPECT_EQ(map.rand.next(), own.next());
}

TEST_F(MapTest, ColoursAreReadByTheDecodedFormat)
{
    // Two pixels meant as a hard wall then a soft wall (grey formats: white then black).
    struct Case
    {
        const char* name;
        Vantu::TextureFormat format;
        vtest::Bytes pixels;
        // Unknown stands for a cell found in neither wall grid.
        CellKind first, second;
    };
    const Case cases[] = {
        {"RGBA8",
         Vantu::TextureFormat::RGBA8,
         {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00},
         CellKind::HardWall,
         CellKind::SoftWall},
        {"RGB8",
         Vantu::TextureFormat::RGB8,
         {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00},
         CellKind::HardWall,
         CellKind::SoftWall},
        // 16-bit channels, little-endian: the high byte counts (the low bytes would say "unknown").
        {"RGBA16",
         Vantu::TextureFormat::RGBA16,
         {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0, 0, 0xFE, 0x00, 0x01, 0xFF, 0xFE, 0x00, 0, 0},
         CellKind::HardWall,
         CellKind::SoftWall},
        {"R8", Vantu::TextureFormat::R8, {0xFF, 0x00}, CellKind::HardWall, CellKind::Unknown},
        {"R16", Vantu::TextureFormat::R16, {0x00, 0xFF, 0xFF, 0x00}, CellKind::HardWall, CellKind::Unknown},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_traces.clear();
        // raw() needs a buffer it may point into, and the table is const, so each round works on
        // its own copy.
        vtest::Bytes px = c.pixels;
        Map& map = build(raw(px, 2, 1, c.format));
        const CellKind got[2] = {
            map.hardWalls.get(0, 0)   ? CellKind::HardWall
            : map.softWalls.get(0, 0) ? CellKind::SoftWall
                                      : CellKind::Unknown,
            map.hardWalls.get(1, 0)   ? CellKind::HardWall
            : map.softWalls.get(1, 0) ? CellKind::SoftWall
                                      : CellKind::Unknown,
        };
        EXPECT_EQ(got[0], c.first);
        EXPECT_EQ(got[1], c.second);
        // The grey cases do trace an unexpected cell, and no case has a player, but neither
        // message counts as an error.
        EXPECT_TRUE(errors().empty());
        // px ends with this round, so the map built on it must go first.
        m_map.reset();
    }
}

TEST_F(MapTest, UnreadableImagesGiveAnEmptyMapNamingTheirPath)
{
    // The first four bytes are those of a PNG signature and the rest are not, so the file exists
    // and looks like an image only at first sight.
    write("garbage.png", {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case
    {
        const char* name;
        std::function<Map*()> make;
        std::string reason; // part of the one error line; empty for no error
    };
    // Two pixels of two channels: 4 bytes, the right amount for the format, so the refusal is
    // about the format and not the size.
    vtest::Bytes two(2 * 1 * 2, 0xFF);
    // One row, a single pixel longer than the limit, at 4 bytes per pixel. tall holds the same
    // bytes used as one column.
    vtest::Bytes wide(size_t(Map::kMaxSide + 1) * 4, 0xFF);
    vtest::Bytes tall(size_t(Map::kMaxSide + 1) * 4, 0xFF);
    vtest::Bytes shortPx(4 * 4, 0xFF);
    const std::string limit = std::to_string(Map::kMaxSide);
    const std::string over = std::to_string(Map::kMaxSide + 1);
    // Only a header: its size is refused before a pixel is looked at or a cell is built.
    auto header = [&](uint16_t w, uint16_t h) {
        return m_loader.createFromPixels(nullptr, w, h, Vantu::TextureFormat::RGBA8, 1);
    };
    const Case cases[] = {
        {"missing", [] { return new Map(nullptr, "res/none.png"); }, "\"res/none.png\": missing or cannot be decoded"},
        {"undecodable", [] { return new Map(nullptr, "res/garbage.png"); },
         "\"res/garbage.png\": missing or cannot be decoded"},
        {"two channels", [&] { return new Map(nullptr, raw(two, 2, 1, Vantu::TextureFormat::RG8)); },
         "cannot be read as colours"},
        {"too wide", [&] { return new Map(nullptr, raw(wide, Map::kMaxSide + 1, 1, Vantu::TextureFormat::RGBA8)); },
         "\"(decoded image)\": " + over + "x1 cells is above " + limit + " on a side"},
        {"too tall", [&] { return new Map(nullptr, raw(tall, 1, Map::kMaxSide + 1, Vantu::TextureFormat::RGBA8)); },
         "1x" + over + " cells is above " + limit},
        {"too large to start in time", [&] { return new Map(nullptr, header(4096, 4096)); },
         "\"(decoded image)\": 4096x4096 cells is above " + limit + " on a side"},
        {"largest header", [&] { return new Map(nullptr, header(UINT16_MAX, UINT16_MAX)); },
         "65535x65535 cells is above " + limit},
        {"short pixels",
         [&] {
             // 4 x 4 RGBA8 pixels need 64 bytes and 63 are recorded, so the map must refuse on a
             // shortage of one byte. The buffer itself has only 16, so a map that read the pixels
             // anyway would run past it.
             Vantu::TextureData* d = raw(shortPx, 4, 4, Vantu::TextureFormat::RGBA8);
             d->m_images[0].m_sizes[0] = 4 * 4 * 4 - 1;
             return new Map(nullptr, d);
         },
         "pixels are missing or short"},
        {"none", [] { return new Map(nullptr, static_cast<Vantu::TextureData*>(nullptr)); }, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_traces.clear();
        m_map.reset(c.make());
        expectEmpty(*m_map);
        if (c.reason.empty())
        {
            // No image given is a valid request for an empty map, so not even the missing-spawn
            // message appears.
            EXPECT_TRUE(m_traces.empty());
            continue;
        }
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_NE(errors()[0].find(c.reason), std::string::npos) << errors()[0];
        EXPECT_NE(errors()[0].find("the map is empty"), std::string::npos);
        // Wall queries must work on grids of size 0 x 0 and answer no.
        EXPECT_FALSE(m_map->isWall(0, 0));
    }
}

// A level file whose header claims more than the map takes is refused by the map's own limit,
// in one report: the image is never decoded, so the decoder has nothing to say of its size.
TEST_F(MapTest, AFileWhoseHeaderClaimsTooMuchNamesTheMapsLimitOnce)
{
    const std::string limit = std::to_string(Map::kMaxSide);
    struct Case
    {
        const char* name;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"largest header", UINT16_MAX, UINT16_MAX},
        {"one above", Map::kMaxSide + 1, 1},
        {"above the decoder's bound", 40000, 40000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A real 1x1 file whose header is made to claim the size (its check value made again).
        vtest::Bytes png = vtest::encodePng({1, 2, 3, 4}, 1, 1, vtest::kPngRGBA, 8);
        // The 8 bytes of signature come first. The header chunk then has 4 bytes of length and 4
        // of type, which puts the width at 16 and the height at 20.
        constexpr size_t kIhdrChunk = 8, kWidth = 16, kHeight = 20;
        for (int i = 0; i < 4; ++i)
        {
            // PNG numbers are stored high byte first: 40000 is 0x9C40 and becomes 00 00 9C 40.
            png[kWidth + i] = uint8_t(c.width >> (24 - 8 * i));
            png[kHeight + i] = uint8_t(c.height >> (24 - 8 * i));
        }
        // The check value covers the bytes just changed. Left as it was, the file could be refused
        // as damaged, and the size limit would not be what is tested.
        lodepng_chunk_generate_crc(png.data() + kIhdrChunk);
        write("claims.png", png);
        m_traces.clear();
        // Must exist before the map is built, so that an assertion raised while the file is
        // examined is counted below.
        vtest::AssertCapture capture;
        m_map = std::make_unique<Map>(nullptr, "res/claims.png");
        expectEmpty(*m_map);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_NE(errors()[0].find("\"res/claims.png\": " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                   " cells is above " + limit + " on a side"),
                  std::string::npos)
            << errors()[0];
        EXPECT_EQ(capture.count(), 0u) << (capture.count() ? capture.asserts()[0].message : "");
    }
}

TEST_F(MapTest, TheLargestAcceptedSideBuilds)
{
    // One level at the limit in each direction, so that neither side is held to a smaller bound.
    for (const auto& [w, h] : {std::pair{Map::kMaxSide, 1}, std::pair{1, Map::kMaxSide}})
    {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<std::string> rows(size_t(h), std::string(size_t(w), '.'));
        rows[0][0] = 'P';
        m_traces.clear();
        Map& map = build(rows);
        // The message after << is evaluated only when the check fails, so errors()[0] is not read
        // while the list is empty.
        EXPECT_TRUE(errors().empty()) << errors()[0];
        // The player's cell and the blocked ones have one floor tile each and there are no walls,
        // so the tiles number exactly kMaxSide.
        EXPECT_EQ(map.tiles()->getNbElems(), Map::kMaxSide);
        // The last cell of the level is a blocked one, which shows that the far end was read too.
        EXPECT_EQ(map.blocked.get(w - 1, h - 1), 1);
    }
}

TEST_F(MapTest, TilesOfOneFrameShareOneCentredTileThatOutlivesThem)
{
    Map& map = build({"P+.", "#+#"});
    // Groups the elements by frame name so that the pointers to their tiles can be compared within
    // each group.
    std::map<std::string, std::vector<r2::BatchElem*>> byFrame;
    for (r2::BatchElem* e = map.tiles()->getFirstElem(); e; e = e->next)
    {
        ASSERT_NE(e->tile, nullptr);
        ASSERT_NE(e->tile->debugName, nullptr);
        byFrame[e->tile->debugName].push_back(e);
        // The quad is centred on its cell's point, as with a tile of its own.
        EXPECT_DOUBLE_EQ(e->tile->dx, -e->tile->width * 0.5);
        EXPECT_DOUBLE_EQ(e->tile->dy, -e->tile->height * 0.5);
        EXPECT_GT(e->tile->width, 0.0);
    }
    // Floors lie under the player, both soft walls and the blocked cell, which makes 4. The two
    // '#' have none.
    ASSERT_EQ(byFrame["ground1"].size(), 4u);
    ASSERT_EQ(byFrame["hardWall1"].size(), 2u);
    for (const auto& [frame, elems] : byFrame)
        for (r2::BatchElem* e : elems)
            EXPECT_EQ(e->tile, elems[0]->tile) << frame;

    // A bullet breaks a soft wall: its floor and the other tiles still draw the shared tiles.
    r2::BatchElem* soft = nullptr;
    // The wall at column 1, row 0 is picked by both tags, since the floor of the same cell carries
    // "1_0" as well.
    for (r2::BatchElem* e = map.tiles()->getFirstElem(); e && !soft; e = e->next)
        if (e->vars.hasTag("soft") && e->vars.hasTag("1_0"))
            soft = e;
    ASSERT_NE(soft, nullptr);
    const r2::Tile* floorTile = byFrame["ground1"][0]->tile;
    // byFrame still lists the destroyed element under its wall name, so from here on only the
    // "ground1" entries may be used.
    soft->destroy();
    EXPECT_EQ(map.tiles()->getNbElems(), 4 + 2 + 2 - 1);
    // The hole left by the wall shows the floor that was beneath it from the start.
    ASSERT_EQ(tilesAt(1, 0).size(), 1u);
    EXPECT_TRUE(tilesAt(1, 0)[0].ground);
    EXPECT_EQ(byFrame["ground1"][0]->tile, floorTile);
    EXPECT_EQ(std::string(floorTile->debugName), "ground1");
    // The map ends with its elements still in the layer (the sanitizer sees any late use).
    m_map.reset();
}

TEST_F(MapTest, LevelFilesDecodeToTheirColours)
{
    // A palette PNG decodes to RGBA8, a grey one to R8 read as grey: both are levels.
    const vtest::Bytes palette = {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The pixels are indices into the palette, where 0 is magenta and 1 is white. The rows 0 1 and
    // 1 0 put magenta at (0,0) and (1,1), and the later one becomes the spawn.
    write("palette.png", vtest::encodePng({0, 1, 1, 0}, 2, 2, vtest::kPngPalette, 8, palette));
    write("grey.png", vtest::encodePng({0xFF, 0x00}, 2, 1, vtest::kPngGrey, 8));

    m_map = std::make_unique<Map>(nullptr, "res/palette.png");
    EXPECT_EQ(m_map->playerSpawn, (Cell{1, 1}));
    EXPECT_EQ(m_map->hardWalls.get(1, 0), 1);
    EXPECT_EQ(m_map->hardWalls.get(0, 1), 1);
    ASSERT_NE(m_map->image, nullptr) << "kept for the map's life";
    EXPECT_EQ(m_map->image->m_format, Vantu::TextureFormat::RGBA8);

    m_map = std::make_unique<Map>(nullptr, "res/grey.png");
    EXPECT_EQ(m_map->hardWalls.get(0, 0), 1);
    // The black pixel is column 1, row 0, hence "10". The spawn message carries the path as it was
    // given, and the palette level before it left no message at all.
    EXPECT_EQ(m_traces, (std::vector<std::string>{"unexpected at 10", "no player spawn in res/grey.png"}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(MapTest, GridsReadZeroAndIgnoreWritesOutsideTheirSize)
{
    IntGrid g;
    g.resize(40, 20);
    ASSERT_EQ(g.cells.size(), 800u);
    g.set(39, 19, 7);
    // Row 30 is past the 20 rows although column 5 is fine: each coordinate has to be checked
    // against its own side.
    g.set(5, 30, 1);
    g.set(-1, 0, 1);
    g.set(0, -1, 1);
    struct Case
    {
        int32_t x, y, value;
    };
    const Case cases[] = {
        {39, 19, 7},
        {5, 30, 0},
        {-1, 0, 0},
        {0, -1, 0},
        {40, 0, 0},
        {0, 20, 0},
        // Coordinates are cut to 16 bits: 65537 is column 1, 65536 + 39 column 39.
        {65536 + 39, 19, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.get(c.x, c.y), c.value) << c.x << "," << c.y;
    // Of 800 cells only the one holding 7 is not 0.
    EXPECT_EQ(std::count(g.cells.begin(), g.cells.end(), 0), 799) << "the writes outside changed nothing";
    // Writing cuts its coordinates in the same way as reading, so this lands in column 1.
    g.set(65537, 0, 3);
    EXPECT_EQ(g.get(1, 0), 3);

    // Growing keeps every cell in place, new cells 0.
    g.resize(41, 21);
    // Another width changes how many cells a row holds, so a value has to follow its coordinates
    // and not its place in the vector.
    EXPECT_EQ(g.get(39, 19), 7);
    EXPECT_EQ(g.get(1, 0), 3);
    EXPECT_EQ(g.get(40, 20), 0);
    // Shrinking keeps what still fits: column 1 of row 0 survives, while the 7 at (39, 19) is cut
    // off.
    g.resize(2, 1);
    EXPECT_EQ(g.get(1, 0), 3);
    EXPECT_EQ(g.cells.size(), 2u);
}

TEST_F(MapTest, WallQueriesCutPixelsTowardZero)
{
    // Walls lie at columns 0 and 1 of row 0 and at column 1 of row 1, so both axes have a wall
    // next to an open cell.
    Map& map = build({"+#.", "P+."});
    struct Case
    {
        float x, y;
        bool wall;
    };
    const Case cases[] = {
        {-5.0f, 10.0f, true},                                             // column 0: -5 / 16 is cut toward zero
        {8.0f, 15.9f, true},  {16.0f, 0.0f, true},  {32.0f, 8.0f, false}, // a blocked cell is no wall
        {0.0f, 16.0f, false}, {16.0f, 16.0f, true}, {48.0f, 0.0f, false}, {-17.0f, 0.0f, false},
    };
    // 48 / 16 is column 3, one past the last, and -17 / 16 is cut to -1. Both are outside the grid
    // and count as no wall. Pixels from -15 to -1 still fall in column 0.
    for (const Case& c : cases)
        EXPECT_EQ(map.isWallAt(c.x, c.y), c.wall) << c.x << "," << c.y;
    // isWall() takes cells where isWallAt() takes pixels. It says yes to hard walls as well as
    // soft ones.
    EXPECT_TRUE(map.isWall(1, 0));
    EXPECT_FALSE(map.isWall(2, 1));
}

// Needs no fixture: kindOf() is a static function of the colour alone.
TEST(MapColours, TableOfKinds)
{
    // Only exact colours count: 0xFE0000 and 0x00C6FE are one step from a known colour and stay
    // unknown. 0xFFFFFFFF shows that bits above the 24 of the colour are not masked away, or it
    // would be read as white.
    const std::pair<uint32_t, CellKind> cases[] = {
        {0xFF00FF, CellKind::PlayerSpawn}, {0xFFFF00, CellKind::ImpSpawn},  {0x00C6FF, CellKind::BlobSpawn},
        {0xFF7F00, CellKind::BossSpawn},   {0xFF0000, CellKind::Blocked},   {0x00FF00, CellKind::SoftWall},
        {0xFFFFFF, CellKind::HardWall},    {0x000000, CellKind::Unknown},   {0xFE0000, CellKind::Unknown},
        {0x00C6FE, CellKind::Unknown},     {0xFFFFFFFF, CellKind::Unknown},
    };
    for (const auto& [rgb, kind] : cases)
        EXPECT_EQ(Map::kindOf(rgb), kind) << std::hex << rgb;
}

} // namespace
