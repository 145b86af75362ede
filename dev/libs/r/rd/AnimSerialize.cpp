// The records of the animated bitmap and the animated batch element: the sprite or element
// record, then the library, the group, the player and the pivot. Library paths read from a file
// are used only below the data folder.

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/NodeSerialize.h"
#include "rd/ABatchElem.h"
#include "rd/ABitmap.h"
#include "rd/TileLib.h"
#include "rs/Serialization.h"

#include <string>

namespace rd {

namespace {

// "player": the keep-active switch (stored as "destroyed"), playing, rate and speed.
void serializePlayer(Vantu::JReflect& visitor, TileAnimPlayer& player)
{
    visitor.beginObject("player");
    visitor.visitBool(player.keepActive, "destroyed");
    visitor.visitBool(player.playing, "isPlaying");
    visitor.visitDouble(player.frameRate, "frameRate");
    visitor.visitDouble(player.speed, "speed");
    visitor.endObject("player", true);
}

void serializeLastAnim(Vantu::JReflect& visitor, TileAnim& anim)
{
    visitor.beginObject("lastAnim");
    visitor.visitI32(anim.position, "cursor");
    visitor.visitI32(anim.nbPlays, "plays");
    visitor.visitDouble(anim.speed, "speed");
    visitor.visitBool(anim.hold, "paused");
    visitor.visitDouble(anim.accumulator, "curFrameCount");
    visitor.endObject("lastAnim", true);
}

} // namespace

void ABitmap::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (nodeFlags & r2::NF_SkipSerialization)
        return;
    const bool reading = visitor.isReading();
    if (key)
        visitor.beginObject(key);
    // The sprite's record, not the bitmap's: the tile comes from the library and frame.
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Sprite::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        if (key)
            visitor.endObject(key, true);
        return;
    }
    visitor.visitBool(destroyed, "destroyed");
    visitor.visitBool(flippedX, "flippedX");
    visitor.visitBool(flippedY, "flippedY");

    std::string libName = lib ? lib->name : "";
    visitor.visitString(libName, "libName");
    if (reading && !libName.empty())
    {
        TileLib* found = r2::isDataPath(libName.c_str(), "tile library") ? TileLib::getOrLoad(libName.c_str())
                                                                         : nullptr;
        if (found)
            lib = found;
        else
            vars.setString("WARNING", ("Cannot find back library " + libName).c_str());
    }
    visitor.visitString(groupName, "groupName");

    bool hasAnim = player.hasAnim();
    visitor.visitBool(hasAnim, "hasAnim");
    if (reading)
    {
        const std::string group = groupName;
        set(lib, group.c_str(), 0, false);
        if (!group.empty())
            player.play(group.c_str(), 1, false);
    }
    if (hasAnim && player.getLast())
        serializeLastAnim(visitor, *player.getLast());
    serializePlayer(visitor, player);

    visitor.visitI32(frame, "frame");
    visitor.visitBool(usePivot, "usePivot");
    visitor.visitFloat(pivotX, "pivotX");
    visitor.visitFloat(pivotY, "pivotY");
    applyFrame();
    if (key)
        visitor.endObject(key, true);
}

void ABatchElem::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (beFlags & r2::NF_SkipSerialization)
        return;
    const bool reading = visitor.isReading();
    if (key)
        visitor.beginObject(key);
    BatchElem::serialize(visitor, nullptr);
    rs::serializeStr(visitor, group, "group");
    std::string libName = lib ? lib->name : "";
    visitor.visitString(libName, "libName");
    // Only a library already loaded binds: none is loaded from a file's say.
    if (reading && !libName.empty() && TileLib::isLoaded(libName.c_str()))
    {
        const std::string groupText = group.c_str();
        set(TileLib::find(libName.c_str()), groupText.c_str(), 0, false);
    }
    serializePlayer(visitor, player);
    visitor.visitBool(usePivot, "usePivot");
    visitor.visitFloat(pivotX, "pivotX");
    visitor.visitFloat(pivotY, "pivotY");
    if (reading && usePivot)
        setCenterRatio(pivotX, pivotY);
    if (key)
        visitor.endObject(key, true);
}

} // namespace rd
