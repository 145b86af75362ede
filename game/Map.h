#pragma once
// The level, built from the pixels of one image: one pixel is one 16x16 cell, its colour says
// what the cell holds (floor, a spawn, a soft or hard wall, a blocked cell). The map keeps a
// background, three static batch layers (every tile goes into the second, the tile layer),
// grids of the wall cells that movement and bullets test, and the spawn cells of the player and
// of each enemy kind. A tile is one batch element with its tags; the elements of one atlas frame
// all draw one tile the map owns.
//
// A level image that is missing, cannot be decoded, has a pixel format not read as colours or is
// larger than kMaxSide cells on a side is reported by its path and gives an empty map (0x0
// grids, no spawns): the game runs on with nothing to walk on rather than crash. A level
// without a player pixel, and tiles the atlas has no frames for, are named by the level's path;
// unknown colours are traced for the first few cells and then counted in one line.

#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "r2/Node.h"
#include "rd/Rand.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Vantu {
class TextureData;
}

namespace rd {
class StaticBatch;
}

namespace r2 {
class BatchElem;
class Tile;
} // namespace r2

// A grid of cells, row by row; reads outside it give 0, writes outside it are ignored.
// Coordinates are taken as 16-bit signed integers.
class IntGrid
{
public:
    void resize(int32_t w, int32_t h);
    int32_t get(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, int32_t value);

    int16_t width = 0;
    int16_t height = 0;
    std::vector<int32_t> cells;
};

struct Cell
{
    int32_t col = 0;
    int32_t row = 0;

    bool operator==(const Cell&) const = default;
};

class Map : public r2::Node
{
public:
    static constexpr const char* kLevelPath = "res/level_a.png";
    static constexpr int32_t kCell = 16;
    // Larger images are refused before a cell is built. A floor cell costs the map and its
    // layer's first frame about 480 bytes and 3 us of CPU: a level of this side starts within
    // about 6 s and 750 MB, with room left on a busy machine, while one of 2,048 needs over
    // 10 s (bench/bench_map.cpp).
    static constexpr int32_t kMaxSide = 1280;
    // Unknown colours traced one by one; the rest are counted in one line.
    static constexpr uint64_t kTracedUnknownCells = 16;
    static constexpr uint32_t kOwnSeed = 0xdeadbeefu;

    // What one level colour makes of its cell.
    enum class CellKind : uint8_t
    {
        PlayerSpawn,
        ImpSpawn,
        BlobSpawn,
        BossSpawn,
        Blocked,
        SoftWall,
        HardWall,
        Unknown,
    };
    // The colour is red << 16 | green << 8 | blue.
    static CellKind kindOf(uint32_t rgb);

    // The level of kLevelPath.
    explicit Map(r2::Node* parent);
    // The level of another image file, a path as rs::loadTexture takes it.
    Map(r2::Node* parent, const char* levelPath);
    // The level of an image already decoded; the map owns it from then on (released through the
    // texture loader). Null gives the empty map.
    Map(r2::Node* parent, Vantu::TextureData* image);
    ~Map() override;

    void im() override {}

    // The floor tile of a cell.
    void addGround(int32_t col, int32_t row);
    // Half the image's size in cells.
    Vantu::Vector2 getHalfSize() const;

    // Either wall grid set at the cell.
    bool isWall(int32_t col, int32_t row) const;
    // The same for the cell of a pixel position, each index cut toward zero and to 16 bits.
    bool isWallAt(float px, float py) const;

    // The cell of a pixel coordinate, cut toward zero.
    static int32_t toCell(float pixel) { return static_cast<int32_t>(pixel * 0.0625f); }
    // "<col>_<row>", the tag of a cell's tiles.
    static Vantu::Str cellTag(int32_t col, int32_t row);

    IntGrid blocked;
    IntGrid unused;
    IntGrid hardWalls;
    IntGrid softWalls;
    Cell playerSpawn;
    std::vector<Cell> imps;
    std::vector<Cell> blobs;
    std::vector<Cell> bosses;
    r2::Node* background = nullptr;
    rd::StaticBatch* layers[3] = {nullptr, nullptr, nullptr};
    // The decoded level image, kept for the map's life; null for the empty map.
    Vantu::TextureData* image = nullptr;
    // The floor variants are drawn from this one.
    rd::Rand rand{kOwnSeed};

    // The layer of every tile.
    rd::StaticBatch* tiles() const { return layers[1]; }

private:
    void buildFrame();
    // Refuses (reports, forgets) an image the map cannot read; true when it can.
    bool acceptImage(const char* path);
    // Builds every cell; path names the level in reports.
    void readCells(const char* path);
    CellKind buildCell(int32_t col, int32_t row, uint32_t rgb);
    // The tiles made while the cells are read, added to the tile layer once all are made.
    struct PendingTiles
    {
        std::vector<r2::BatchElem*> walls;
        std::vector<r2::BatchElem*> floors;
        // Atlas groups the tiles asked for and did not find, each named once.
        std::set<std::string> missingGroups;
    };
    // Every cell of one atlas frame draws the same tile, already centred: one tile per frame
    // rather than one per cell. The map owns them; its elements hold them on loan.
    struct SharedTile
    {
        r2::Tile* tile = nullptr;
        bool inAtlas = false;
    };
    // An element of its own drawing the frame's shared tile (deleted, not pooled, when it ends:
    // a level's worth of elements would otherwise stay parked in the pool for good), placed into
    // the pending tiles while the cells are read, else into the tile layer.
    r2::BatchElem* makeTile(const std::string& frame, bool wall, double priority);
    void joinLayer(const PendingTiles& pending);
    PendingTiles* m_pending = nullptr;
    // kindTags: the tile's tags before its cell tag, comma-separated.
    void addWallTile(int32_t col, int32_t row, const char* base, int32_t variants, const char* kindTags);
    std::map<std::string, SharedTile, std::less<>> m_sharedTiles;
};
