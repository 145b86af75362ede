/*
 * Ties a library path and a group name to a tile that the reference owns. set and serialize
 * resolve the tile from the names, while readVars takes in the names alone and leaves the tile as
 * it is. The library pointer is a cache that getLib fills on demand. Freeing and refilling are
 * separate steps, so code that calls releaseTile must call ensureTile or assign a tile afterwards,
 * unless the reference is ending.
 */
#include "rd/TileRef.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Tile.h"
#include "rd/TileLib.h"
#include "rd/Vars.h"
#include "rs/Serialization.h"

#include <cstring>

namespace rd {

TileRef::TileRef() : tile(r2::Tile::fromWhiteTexture()) {}

// The changed flag is not copied; a copy starts with it false.
TileRef::TileRef(const TileRef& other)
    : lib(other.lib), group(other.group), tile(other.tile ? other.tile->clone() : r2::Tile::fromWhiteTexture()),
      library(other.library)
{
}

TileRef& TileRef::operator=(const TileRef& other)
{
    if (&other == this)
        return *this;
    lib = other.lib;
    group = other.group;
    // Found again from the path on first use: the source's cache may not match its path.
    library = nullptr;
    ensureTile();
    if (other.tile && tile)
        tile->copy(*other.tile);
    return *this;
}

TileRef::~TileRef()
{
    releaseTile();
}

void TileRef::ensureTile()
{
    if (!tile)
        tile = r2::Tile::fromWhiteTexture();
}

void TileRef::releaseTile()
{
    r2::Tile::destroy(tile);
    tile = nullptr;
}

void TileRef::reset()
{
    releaseTile();
    ensureTile();
    lib = "";
    group = "";
    library = nullptr;
}

void TileRef::setTile(r2::Tile* t)
{
    // Handing back the tile already held must not destroy it.
    if (t != tile)
        releaseTile();
    tile = t;
    ensureTile();
    lib = "";
    group = "";
    library = nullptr;
}

void TileRef::set(const char* groupName, TileLib* source)
{
    releaseTile();
    group = groupName ? groupName : "";
    library = source;
    lib = source ? source->name.c_str() : "";
    if (source)
        tile = source->getTile(group.c_str(), 0, 0, 0, nullptr);
    ensureTile();
}

TileLib* TileRef::getLib()
{
    // A failed lookup leaves the cache null, so the next call tries again.
    if (!library && lib.length() > 0)
        library = TileLib::getOrLoad(lib.c_str(), nullptr);
    return library;
}

bool TileRef::readVars(const Vars& vars)
{
    if (!vars.has("lib"))
        return false;
    lib = vars.getString("lib", "");
    group = vars.getString("group", "");
    library = nullptr;
    return true;
}

void TileRef::writeVars(Vars& vars) const
{
    vars.setString("lib", lib.c_str());
    vars.setString("group", group.c_str());
}

void TileRef::serialize(Vantu::JReflect& visitor, const char* name)
{
    const bool present = visitor.beginObject(name);
    // Reading skips an absent object and keeps the current values; writing goes on whatever
    // beginObject returned.
    if (present || !visitor.isReading())
    {
        const Vantu::Str before = lib;
        rs::serializeStr(visitor, lib, "lib");
        rs::serializeStr(visitor, group, "group");
        if (visitor.isReading())
        {
            // The cache must go before getLib runs, or a path read as "b" over "a" would still
            // resolve in library "a".
            if (strcmp(before.c_str(), lib.c_str()) != 0)
                library = nullptr;
            TileLib* source = lib.length() > 0 ? getLib() : nullptr;
            ensureTile();
            if (source)
                source->getTile(group.c_str(), 0, 0, 0, tile);
        }
    }
    visitor.endObject(name, false);
}

} // namespace rd
