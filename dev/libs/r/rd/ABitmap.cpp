/*
 * Shows library frames on a scene node, with the embedded player choosing the position. Binding
 * goes through set, which ends in showGroupFrame; that finds the group and record and hands over
 * to setFrame and applyFrame, which cuts the tile. Pivot changes take the same path with the
 * current position, while flips only cut again. Handlers run by the player or by the base class
 * may delete the node in the middle of a method, so update, dispose and reset check for that
 * before touching a member again.
 */
#include "rd/ABitmap.h"

#include "r2/Tile.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rd/TileLib.h"

#include <cmath>

namespace rd {

namespace {

constexpr const char* kName = "ABitmap";

} // namespace

ABitmap::ABitmap(r2::Node* parent) : r2::Bitmap(parent)
{
    setName(kName);
}

ABitmap::ABitmap(const char* anim, TileLib* library, r2::Node* parent) : r2::Bitmap(parent)
{
    setName(kName);
    lib = library;
    groupName = anim ? anim : "";
    set(library, anim, 0, false);
    player.playLoop(groupName.c_str());
}

ABitmap::~ABitmap()
{
    if (m_goneDuringUpdate)
        *m_goneDuringUpdate = true;
    player.dispose();
}

ABitmap* ABitmap::fromLib(TileLib* library, const char* anim, r2::Node* parent)
{
    ABitmap* b = Pools::aBitmap.alloc();
    // Named again: the pool gives the uid after the reset that named it.
    b->setName(kName);
    // The first call binds the library, its default pivot and its frame rate with no name. The
    // second shows frame 0 of the name, reading b->lib so that a null library simply shows
    // nothing.
    b->set(library, nullptr, 0, false);
    b->groupName = anim ? anim : "";
    b->set(b->lib, b->groupName.c_str(), 0, false);
    b->player.playLoop(b->groupName.c_str());
    if (parent)
        parent->addChild(b);
    return b;
}

ABitmap* ABitmap::fromLib(const char* anim, TileLib* library, r2::Node* parent)
{
    return fromLib(library, anim, parent);
}

// ---- Node operations --------------------------------------------------------------------------

void ABitmap::update(double elapsed)
{
    // The flag lives on this call's stack, and the destructor sets it through m_goneDuringUpdate.
    // The previous pointer is kept in a local because a handler may call update again from inside
    // this one.
    bool gone = false;
    bool* outer = m_goneDuringUpdate;
    m_goneDuringUpdate = &gone;
    // The player applies the library's speed; without a library nothing advances.
    player.update(lib ? elapsed : 0.0);
    if (gone)
    {
        // The object is gone, so only locals may be used here; the enclosing update is told in the
        // same way.
        if (outer)
            *outer = true;
        return;
    }
    // Put back before the flag goes out of scope, or the destructor would later write through a
    // dangling pointer.
    m_goneDuringUpdate = outer;
    r2::Bitmap::update(elapsed);
}

void ABitmap::clearAnimation()
{
    // Shared by dispose and reset. The library, the name and usePivot are not touched here: they
    // survive a dispose, and reset clears them itself.
    pivotX = pivotY = 0.0f;
    frame = 0;
    flippedX = flippedY = false;
    player.target = this;
}

void ABitmap::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    r2::Bitmap::dispose();
    if (guard.deleted())
        return;
    player.dispose();
    clearAnimation();
}

void ABitmap::reset()
{
    // This class's own state is cleared before the base reset, because the node may not exist
    // after it.
    tileGroup = nullptr;
    groupName.clear();
    player.reset();
    clearAnimation();
    // Nothing of the previous owner's binding stays.
    lib = nullptr;
    frameRecord = nullptr;
    usePivot = false;
    destroyed = false;
    // The base empties the node: a child's handlers may delete it.
    const LifeGuard guard(*this);
    r2::Bitmap::reset();
    if (guard.deleted())
        return;
    setName(kName);
}

void ABitmap::returnToPool()
{
    Garbage::forget(static_cast<r2::Node*>(this));
    // A node already in the pool is only disposed again, not released a second time.
    if (nodeFlags & r2::NF_InPool)
    {
        dispose();
        return;
    }
    Pools::aBitmap.release(this);
}

void ABitmap::getLocalContentBounds(r2::Bounds& out)
{
    // The tile holds the frame as drawn: rectangle, truncated pivot and flips.
    r2::Bitmap::getLocalContentBounds(out);
}

r2::Node* ABitmap::clone(r2::Node* target)
{
    // Made with new, not taken from the pool as ABatchElem::clone does.
    r2::Node* into = target ? target : new ABitmap();
    r2::Bitmap::clone(into);
    auto* copy = dynamic_cast<ABitmap*>(into);
    if (!copy || copy == this)
        return into;
    // Fields are copied directly and not through set, so nothing is looked up or cut here. The
    // record and group pointers still refer to the library's own data.
    copy->destroyed = destroyed;
    copy->flippedX = flippedX;
    copy->flippedY = flippedY;
    copy->usePivot = usePivot;
    copy->pivotX = pivotX;
    copy->pivotY = pivotY;
    copy->frame = frame;
    copy->frameRecord = frameRecord;
    copy->lib = lib;
    copy->groupName = groupName;
    copy->tileGroup = tileGroup;
    copy->player.copyFrom(player);
    // Set after copyFrom, so that the copied player drives the copy and not the source.
    copy->player.target = copy;
    return into;
}

// ---- Pivot --------------------------------------------------------------------------------------

Vantu::Vector2 ABitmap::getCenterRatio()
{
    return usePivot ? Vantu::Vector2(pivotX, pivotY) : Vantu::Vector2(0.0f, 0.0f);
}

void ABitmap::setCenterRatio(double rx, double ry)
{
    usePivot = true;
    pivotX = float(rx);
    pivotY = float(ry);
    // Shows the current position again without stopping the player.
    showGroupFrame(frame, false);
}

void ABitmap::setCenter(int px, int py)
{
    if (!frameRecord || frameRecord->frameWidth == 0 || frameRecord->frameHeight == 0)
        return;
    // Stored as a ratio, so it carries over to frames of other sizes: px 16 on a frame 64 wide
    // gives 0.25, which lands on pixel 32 of a frame 128 wide.
    pivotX = float(px) / float(frameRecord->frameWidth);
    pivotY = float(py) / float(frameRecord->frameHeight);
    usePivot = true;
    showGroupFrame(frame, false);
}

// ---- rd::IAnimated ----------------------------------------------------------------------------

bool ABitmap::canAnimate() const
{
    // Does not ask for a tile, unlike the batch element's test; applyFrame checks for one itself.
    return !destroyed && lib && !groupName.empty();
}

void ABitmap::showGroupFrame(int position, bool stopFirst)
{
    if (!canAnimate())
        return;
    if (stopFirst)
        player.stop();
    tileGroup = lib->getGroup(groupName.c_str());
    frameRecord = lib->getFrame(groupName.c_str(), position);
    // A position without a record leaves the frame number and the last cut unchanged.
    if (frameRecord)
        setFrame(position);
}

void ABitmap::set(TileLib* library, const char* anim, int position, bool stopFirst)
{
    if (!tile)
    {
        tile = Pools::tile.alloc();
        ownsTile = true;
    }
    if (library)
    {
        if (!anim)
        {
            groupName.clear();
            tileGroup = nullptr;
        }
        lib = library;
        tile->setTexture(library->texture);
        if (!usePivot)
            setCenterRatio(library->defaultCenterX, library->defaultCenterY);
        // Taken on every call that brings a library. Since playLoop passes lib through here, it
        // replaces a rate chosen by hand with the library's default.
        player.frameRate = library->defaultFrameRate;
    }
    if (anim && groupName != anim)
        groupName = anim;
    showGroupFrame(position, stopFirst);
}

void ABitmap::setFrame(int position)
{
    frame = position;
    if (!canAnimate())
        return;
    frameRecord = lib->getFrame(groupName.c_str(), position);
    applyFrame();
}

r2::Tile* ABitmap::applyFrame()
{
    if (!canAnimate())
        return tile;
    if (!tile)
        return nullptr;
    // The last cut stays visible when there is no record.
    if (!frameRecord)
        return tile;
    // Someone else's tile is not ours to cut.
    if (!ownsTile)
        setTile(tile->clone(), true);
    const TileFrame& f = *frameRecord;
    tile->setTexture(lib->getPageTexture(f.texSlot));
    tile->setPos(f.x, f.y);
    tile->setSize(f.wid, f.hei);
    if (usePivot)
    {
        // Whole pixels: each sum in float, truncated toward zero, then negated.
        tile->dx = -std::trunc(float(f.frameWidth) * pivotX + float(f.frameX));
        // With frameHeight 33, pivotY 0.5 and frameY 0 the sum 16.5 becomes 16, so dy is -16. With
        // frameY -20 the sum is -3.5, which truncates to -3 and gives dy 3.
        tile->dy = -std::trunc(float(f.frameHeight) * pivotY + float(f.frameY));
    }
    // Follows setPos and setSize, which clear earlier flips; in another order the flip would be
    // lost.
    if (flippedX)
        tile->flipX();
    if (flippedY)
        tile->flipY();
    return tile;
}

void ABitmap::setFlippedX(bool on)
{
    flippedX = on;
    applyFrame();
}

void ABitmap::setFlippedY(bool on)
{
    flippedY = on;
    applyFrame();
}

// ---- Playing ----------------------------------------------------------------------------------

TileAnimPlayer& ABitmap::play(const char* anim, bool loop)
{
    // A null name empties the group here, and no frame can be shown until a name is set again.
    groupName = anim ? anim : "";
    player.play(anim, 1, false);
    if (loop)
        player.loop();
    return player;
}

void ABitmap::playLoop(const char* anim)
{
    // The name is stored first, then set shows frame 0 at once, before the player starts its loop.
    groupName = anim ? anim : "";
    set(lib, groupName.c_str(), 0, false);
    player.playLoop(groupName.c_str());
}

TileAnimPlayer& ABitmap::playCurrent(int nbPlays)
{
    return player.play(groupName.c_str(), nbPlays, false);
}

ABitmap* ABitmap::andDestroy()
{
    player.setOnEnd([this](TileAnimPlayer*) {
        // The cast picks the node base, as the class also derives from IAnimated.
        Garbage::trash(static_cast<r2::Node*>(this));
        return true;
    });
    return this;
}

void ABitmap::setLib(TileLib* library)
{
    lib = library;
    if (library)
        player.frameRate = library->defaultFrameRate;
}

} // namespace rd
