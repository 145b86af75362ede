#pragma once
// The level: a background, three static batch layers (every tile goes into the second, the
// tile layer), grids of the wall cells that movement and bullets test, and the spawn cells of
// the player and of each enemy kind.
//
// For now the level image is not read: the map is its background and empty layers, with no
// walls and the player spawn at cell (0, 0).

#include "r2/Node.h"

#include <cstdint>
#include <vector>

namespace rd {
class StaticBatch;
}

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
};

class Map : public r2::Node
{
public:
    explicit Map(r2::Node* parent);
    ~Map() override;

    void im() override {}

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
    // The layer of every tile.
    rd::StaticBatch* tiles() const { return layers[1]; }
};
