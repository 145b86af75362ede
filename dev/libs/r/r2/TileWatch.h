#pragma once
// Liveness of a tile for callbacks that outlive the call that gave it (a picker's late result):
// get gives null once the tile was deleted or went back to the tile pool, so a tile handed out
// again to another owner is never written by the old one's callback. Main thread only.

namespace r2 {

class Tile;

class TileWatch
{
public:
    explicit TileWatch(Tile* tile);
    ~TileWatch();
    TileWatch(const TileWatch&) = delete;
    TileWatch& operator=(const TileWatch&) = delete;

    Tile* get() const { return m_tile; }

    // The tile's life ended (deleted, or released to its pool): every watch of it lets go.
    static void ended(const Tile* tile);

private:
    Tile* m_tile = nullptr;
};

} // namespace r2
