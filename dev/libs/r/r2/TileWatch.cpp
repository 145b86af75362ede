/*
 * Keeps one process-wide multimap from tile address to the watches on it, entered in the
 * constructor and left in the destructor or when the tile ends first.
 */
#include "r2/TileWatch.h"

#include <unordered_map>

namespace r2 {

namespace {

// Built on first use and never destroyed: tiles end during static destruction too.
std::unordered_multimap<const Tile*, TileWatch*>& watches()
{
    static auto* const map = new std::unordered_multimap<const Tile*, TileWatch*>();
    return *map;
}

// Several watches can share a tile, so the entry is matched by watch, not erased by key.
void forget(const Tile* tile, const TileWatch* watch)
{
    auto& map = watches();
    auto [begin, end] = map.equal_range(tile);
    for (auto it = begin; it != end; ++it)
    {
        if (it->second == watch)
        {
            map.erase(it);
            return;
        }
    }
}

} // namespace

TileWatch::TileWatch(Tile* tile) : m_tile(tile)
{
    if (m_tile)
        watches().emplace(m_tile, this);
}

TileWatch::~TileWatch()
{
    if (m_tile)
        forget(m_tile, this);
}

void TileWatch::ended(const Tile* tile)
{
    auto& map = watches();
    if (map.empty() || !tile)
        return;
    auto [begin, end] = map.equal_range(tile);
    // Nulling the pointers makes the later destructors skip forget.
    for (auto it = begin; it != end; ++it)
        it->second->m_tile = nullptr;
    map.erase(begin, end);
}

} // namespace r2
