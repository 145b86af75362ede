#pragma once
// The small record by which other objects name one tile of a tile library persistently: the
// library's path, the group name, and the tile resolved from them. The reference always holds a
// tile: the white tile until a library gives one. The cached library follows the path: whatever
// changes the path drops or replaces it.

#include "engine_cpp/1-texts/Str.h"

namespace Vantu {
class JReflect;
}

namespace r2 {
class Tile;
}

namespace rd {

class TileLib;
class Vars;

class TileRef
{
public:
    TileRef();
    // The names, a pooled copy of the source's tile and the same library.
    TileRef(const TileRef& other);
    // The names and the source tile's contents; the library is looked up again from the path.
    TileRef& operator=(const TileRef& other);
    ~TileRef();

    // Frees the tile (pooled tiles go back to the pool) and leaves none.
    void releaseTile();
    // A fresh white tile, both names empty.
    void reset();
    // Takes the tile (null keeps a white one); both names empty.
    void setTile(r2::Tile* t);
    // The group's frame 0 of the library; with no library, or no such group, the white tile.
    void set(const char* groupName, TileLib* lib);
    // The cached library, or the one named by the path, got or loaded on first use.
    TileLib* getLib();

    // False when there is no key "lib".
    bool readVars(const Vars& vars);
    void writeVars(Vars& vars) const;
    // An object of that name with the texts "lib" and "group". Read back with a library path, the
    // tile is rewritten from that library; a library that cannot be had leaves the tile as it was.
    void serialize(Vantu::JReflect& visitor, const char* name);
    // "Tile Package": the names, "Change Tile" (the tile picker writes the picked tile here and
    // then sets changed) and the tile's panel. True when the button was pressed or the tile
    // panel changed the tile.
    bool im();

    Vantu::Str lib;
    Vantu::Str group;
    // Owned: from the tile pool and back to it.
    r2::Tile* tile = nullptr;
    TileLib* library = nullptr;
    bool changed = false;

private:
    void ensureTile();
};

} // namespace rd
