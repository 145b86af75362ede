#pragma once
// The tile picker's record: what a pick chose. The picker window fills it and resolves the
// promise of the entry function that made it; pickAnim's promise resolves with the picker
// itself, so its continuation reads the library and group here.

#include <string>

namespace r2 {
class Tile;
}
namespace rd {
class Promise;
class TileLib;
struct TileGroup;
}

namespace r2::im {

class TilePicker
{
public:
    // Not owned: the tile pool's.
    r2::Tile* tile = nullptr;
    rd::TileGroup* group = nullptr;
    rd::TileLib* library = nullptr;
    bool opened = false;
    bool done = false;
    rd::Promise* promise = nullptr;
    std::string filter;
    bool excludeAnimSubFrames = true;
    bool preview = false;
    bool animated = true;
};

} // namespace r2::im
