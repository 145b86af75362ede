/*
 * Turns an animation name and a position into a tile cut to the matching library frame. set binds
 * a library and a name, frameAt finds the record for a position, and applyFrame cuts the tile to
 * it; the embedded player drives the same path through setFrame. The shared state is lib, group,
 * frameRecord and the tile: without a library or a name, positions are still stored but nothing is
 * cut. Pivot and flip changes cut the current record again. Elements come from fromPool or clone
 * and go back through returnToPool, and the inspector at the end edits the same fields live.
 */
#include "rd/ABatchElem.h"

#include "r2/Batch.h"
#include "r2/Im.h"
#include "r2/Tile.h"
#include "r2/TilePicker.h"
#include "r2/TileWatch.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rd/Promise.h"
#include "rd/TileLib.h"

#include <imgui.h>

#include <any>
#include <cstring>
#include <memory>

namespace rd {

namespace {

constexpr const char* kHeader = "\xee\x95\xa6 Animated Batch Element";
constexpr const char* kIconLoop = "\xee\x80\xa8";
constexpr const char* kIconPlay = "\xee\x80\xb7";
constexpr const char* kIconPause = "\xee\x80\xb4";
constexpr const char* kIconStop = "\xee\x81\x87";
constexpr const char* kIconPrevious = "\xee\x81\x85";
constexpr const char* kIconNext = "\xee\x81\x84";
constexpr const char* kIconCentreReset = "\xee\x85\xa6";

// An owned tile over the white texture; an empty one before the white texture exists.
r2::Tile* freshTile()
{
    if (r2::Tile* white = r2::Tile::fromWhiteTexture())
        return white;
    return r2::Tile::fromTextureRect(nullptr, 0, 0, -1, -1);
}

// The picker resolves later, when the element may have ended. An element's own tile ends with it
// (deleted, or back in the pool with it), so the continuation watches that tile.
void pickAnimFor(ABatchElem& elem)
{
    // The element must own its tile before the watch is made. A borrowed tile could outlive the
    // element, and the watch would then report it alive after the element had ended.
    if (!elem.tile)
        elem.setTile(freshTile(), true);
    else if (!elem.ownsTile)
        elem.setTile(elem.tile->clone(), true);
    auto watch = std::make_shared<r2::TileWatch>(elem.tile);
    ABatchElem* target = &elem;
    r2::im::pickAnim()->then([watch, target](Promise*, std::any value) -> std::any {
        // The pointer form of any_cast gives null for another type instead of throwing, so a
        // foreign value just passes through.
        r2::im::TilePicker* const* picker = std::any_cast<r2::im::TilePicker*>(&value);
        if (!picker || !*picker || !(*picker)->library || !(*picker)->group)
            return value;
        // The order matters: target is only dereferenced once the watch still has its tile. The
        // second half drops the pick when the element has been given another tile since.
        if (!watch->get() || target->tile != watch->get())
            return value;
        // A null name with a library clears the group, so the new library is bound without showing
        // a frame of the old name.
        target->set((*picker)->library, nullptr, 0, false);
        target->group.set((*picker)->group->name.c_str());
        target->player.playLoop(target->group.c_str());
        // The ratio stays the same; the call is there for its applyFrame, now that the group has
        // its new name.
        target->setCenterRatio(target->pivotX, target->pivotY);
        return value;
    });
}

bool isEmpty(const Vantu::Str& text)
{
    return text.c_str()[0] == '\0';
}

} // namespace

ABatchElem::ABatchElem() : r2::BatchElem(nullptr, nullptr, 0.0) {}

ABatchElem::ABatchElem(const char* anim, TileLib* library, r2::Batch* b) : r2::BatchElem(nullptr, b, 0.0)
{
    lib = library;
    if (anim)
        group.set(anim);
    set(library, anim, 0, false);
    // Plays from group, not anim, so a null name reaches the player as an empty string.
    player.playLoop(group.c_str());
}

ABatchElem::ABatchElem(const ABatchElem& other) : r2::BatchElem(other)
{
    copyAnimationOf(other);
}

ABatchElem::~ABatchElem()
{
    ABatchElem::dispose();
}

ABatchElem* ABatchElem::fromPool(const char* anim, TileLib* library, r2::Batch* b)
{
    if (library && anim)
    {
        // A group that exists but holds no frames is refused as well. The test comes before alloc,
        // so a refusal has nothing to give back. Without a library or a name it is skipped, and
        // the element stays blank until it is bound.
        const TileGroup* g = library->getGroup(anim);
        if (!g || g->frames.empty())
            return nullptr;
    }
    ABatchElem* e = Pools::aBatchElem.alloc();
    if (library)
        e->lib = library;
    if (anim)
        e->group.set(anim);
    e->player.target = e;
    // Passes the stored name, so a null anim arrives as an empty string and not as the null that
    // makes set clear the group.
    e->set(library, e->group.c_str(), 0, false);
    e->player.playLoop(e->group.c_str());
    if (b)
        b->add(e);
    return e;
}

void ABatchElem::updatePool(double elapsed)
{
    updateLiveElements<ABatchElem>(Pools::aBatchElem->active, elapsed);
}

// ---- Lifecycle --------------------------------------------------------------------------------

void ABatchElem::reset()
{
    r2::BatchElem::reset();
    if (!tile)
        setTile(r2::Tile::fromTextureRect(nullptr, 0, 0, -1, -1), true);
    player.reset();
    // Set again after the player's reset, so that the player drives this element whatever that
    // reset left as its target.
    player.target = this;
    destroyed = false;
    pivotX = pivotY = 0.0f;
    frame = 0;
    frameRecord = nullptr;
    lib = nullptr;
    tileGroup = nullptr;
    flippedX = flippedY = false;
    usePivot = false;
    group.set("");
}

void ABatchElem::dispose()
{
    r2::BatchElem::dispose();
    // With lib and group cleared below, a later setFrame only stores its number. The frame number,
    // the flips and usePivot keep their values here; reset is what restores them.
    player.dispose();
    group.set("");
    lib = nullptr;
    frameRecord = nullptr;
    tileGroup = nullptr;
    pivotX = pivotY = 0.0f;
}

void ABatchElem::returnToPool()
{
    Garbage::forget(static_cast<r2::BatchElem*>(this));
    // A second return stops here, so the pool never gets the same element twice from this method.
    // The garbage service has been told to forget it by then in either case.
    if (isInPool())
        return;
    Pools::aBatchElem.release(this);
}

void ABatchElem::release()
{
    dispose();
    returnToPool();
}

void ABatchElem::update(double elapsed)
{
    player.update(elapsed);
}

void ABatchElem::copyAnimationOf(const ABatchElem& source)
{
    flippedX = source.flippedX;
    flippedY = source.flippedY;
    usePivot = source.usePivot;
    // The target is set back to this element right after the assignment, since the source's player
    // drives the source.
    player.assign(source.player);
    player.target = this;
    set(source.lib, source.group.c_str(), source.frame, false);
    // Comes after set, which puts the library's default ratio in place when the source had no
    // pivot switched on.
    setCenterRatio(source.pivotX, source.pivotY);
}

r2::BatchElem* ABatchElem::clone(r2::BatchElem* target)
{
    r2::BatchElem* into = target ? target : Pools::aBatchElem.alloc();
    // Cloning onto itself would make the element both source and destination of every copy below.
    if (into == this)
        return into;
    r2::BatchElem::clone(into);
    // A target of another kind gets only the base part.
    if (auto* copy = dynamic_cast<ABatchElem*>(into))
        copy->copyAnimationOf(*this);
    return into;
}

// ---- rd::IAnimated ----------------------------------------------------------------------------

bool ABatchElem::canShowFrames() const
{
    return !destroyed && lib && !isEmpty(group);
}

bool ABatchElem::canAnimate() const
{
    return canShowFrames() && tile;
}

// A null library keeps the current one. A null name clears the group when a library comes with it,
// and otherwise leaves the name alone. stopFirst stops the player only if a frame can be shown.
void ABatchElem::set(TileLib* library, const char* anim, int position, bool stopFirst)
{
    if (!tile)
        setTile(freshTile(), true);
    if (library)
    {
        if (!anim)
        {
            group.set("");
            tileGroup = nullptr;
        }
        lib = library;
        if (tile)
            tile->setTexture(library->texture);
        // Only the first library sets the default pivot, because setCenterRatio switches usePivot
        // on. Bound first to a library with 0.5, 1.0 and later to one with 0.5, 0.5, the element
        // keeps 0.5, 1.0 until reset.
        if (!usePivot)
            setCenterRatio(library->defaultCenterX, library->defaultCenterY);
    }
    // The comparison also keeps group from being assigned from its own buffer, which is what
    // fromPool passes in.
    if (anim && std::strcmp(anim, group.c_str()) != 0)
        group.set(anim);
    if (!canAnimate())
        return;
    if (stopFirst)
        player.stop();
    tileGroup = lib->getGroup(group.c_str());
    // Looked up before setFrame, so a position without a record leaves the frame number and the
    // tile's cut as they were, with frameRecord null.
    frameRecord = frameAt(position);
    if (frameRecord)
        setFrame(position);
}

void ABatchElem::setFrame(int position)
{
    frame = position;
    if (!canAnimate())
        return;
    frameRecord = frameAt(position);
    applyFrame();
}

// Needs lib to be set; both callers pass canAnimate first. A name that was not found is looked up
// again on each call, because a null m_foundGroup never counts as a hit.
TileFrame* ABatchElem::frameAt(int position)
{
    // Found again only when the name, the library or its groups may have changed: a frame
    // change costs no hashing of the name.
    if (!m_foundGroup || m_foundStamp != lib->groupsStamp() ||
        std::strcmp(m_foundGroup->name.c_str(), group.c_str()) != 0)
    {
        m_foundGroup = lib->getGroup(group.c_str());
        m_foundStamp = lib->groupsStamp();
    }
    return m_foundGroup ? TileLib::frameOf(*m_foundGroup, position) : nullptr;
}

// ---- Frame and pivot --------------------------------------------------------------------------

r2::Tile* ABatchElem::applyFrame()
{
    if (!canShowFrames())
        return tile;
    if (!tile || !frameRecord)
        return nullptr;
    // Someone else's tile (a library's, a slice's) is not ours to cut.
    if (!ownsTile)
        setTile(tile->clone(), true);
    const TileFrame& f = *frameRecord;
    // The position and size below set every uv and clear the flip mark: binding the page the
    // tile already has would only compute uv that are then replaced.
    Vantu::Texture* page = lib->getPageTexture(f.texSlot);
    if (page != tile->texture)
        tile->setTexture(page);
    tile->setPos(f.x, f.y);
    tile->setSize(f.wid, f.hei);
    if (usePivot)
    {
        // The offset is measured on the untrimmed frame. With frameWidth 100, pivotX 0.5 and
        // frameX -10, dx is -(50 - 10) = -40, ten pixels further right than the -50 of an
        // untrimmed frame.
        tile->dx = -(float(f.frameWidth) * pivotX + float(f.frameX));
        tile->dy = -(float(f.frameHeight) * pivotY + float(f.frameY));
    }
    // Flips come last: the cut above has cleared them, so applying the same frame twice does not
    // flip it back.
    if (flippedX)
        tile->flipX();
    if (flippedY)
        tile->flipY();
    return tile;
}

void ABatchElem::setCenterRatio(double rx, double ry)
{
    usePivot = true;
    pivotX = float(rx);
    pivotY = float(ry);
    applyFrame();
}

Vantu::Vector2 ABatchElem::getCenterRatio() const
{
    if (usePivot)
        return {pivotX, pivotY};
    // Without a chosen pivot the ratio is worked out from the tile's own offset: width 40 and dx
    // -10 give 0.25. The size test prevents a division by zero.
    if (!tile || tile->width == 0.0 || tile->height == 0.0)
        return {0.0f, 0.0f};
    return {float(-tile->dx / tile->width), float(-tile->dy / tile->height)};
}

void ABatchElem::setFlippedX(bool on)
{
    flippedX = on;
    applyFrame();
}

void ABatchElem::setFlippedY(bool on)
{
    flippedY = on;
    applyFrame();
}

// ---- Playing ----------------------------------------------------------------------------------

TileAnimPlayer& ABatchElem::play(const char* anim, int nbPlays, bool loop)
{
    // Stored before the player starts, because setFrame finds frames by group. A null name keeps
    // the group, while the player still receives the null.
    if (anim)
        group.set(anim);
    player.play(anim, nbPlays, false);
    if (loop)
        player.loop();
    return player;
}

TileAnimPlayer& ABatchElem::play(const char* anim, bool loop)
{
    return play(anim, 1, loop);
}

void ABatchElem::playLoop(const char* anim)
{
    if (anim)
        group.set(anim);
    player.playLoop(group.c_str());
}

TileAnimPlayer& ABatchElem::playCurrent(int nbPlays)
{
    return player.play(group.c_str(), nbPlays, false);
}

void ABatchElem::playCurrentLoop()
{
    player.playLoop(group.c_str());
}

double ABatchElem::multiplySpeed(float k)
{
    // Factors pile up: 0.5 applied twice to a speed of 1.0 leaves 0.25, until resetSpeed.
    player.speed *= k;
    return player.speed;
}

void ABatchElem::setLib(TileLib* library)
{
    lib = library;
    // A null library leaves the previous frame rate in place. Note that set does not take the rate
    // at all in this class.
    if (library)
        player.frameRate = library->defaultFrameRate;
}

ABatchElem* ABatchElem::andDestroy()
{
    // The handler sits in this element's own player, so the captured pointer refers to the object
    // that holds it.
    player.setOnEnd([this](TileAnimPlayer*) {
        Garbage::trash(static_cast<r2::BatchElem*>(this));
        return true;
    });
    return this;
}

// ---- Inspector --------------------------------------------------------------------------------

void ABatchElem::im()
{
    if (ImGui::CollapsingHeader(kHeader))
    {
        ImGui::PushID("BatchElemSettings");
        ImGui::PushItemWidth(124);
        ImGui::Text("group: %s", group.c_str());
        if (lib)
            ImGui::Text("Lib: %s", lib->name.c_str());
        if (ImGui::Button("Pick anim"))
            pickAnimFor(*this);

        TileAnim* current = player.getCurrent();
        // Static, so one switch serves the inspectors of all elements and keeps its value between
        // frames.
        static bool s_loop = true;
        const bool looping = !current || current->nbPlays == -1;
        if (looping)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        const bool loopPressed = ImGui::Button(kIconLoop);
        if (looping)
            ImGui::PopStyleColor();
        if (loopPressed)
        {
            if (current)
                current->nbPlays = looping ? 1 : -1;
            s_loop = !looping;
        }
        ImGui::SameLine();
        if (player.playing)
        {
            if (ImGui::Button(kIconPause))
                player.pause();
        }
        else if (ImGui::Button(kIconPlay))
        {
            if (player.getCurrent())
                player.resume();
            else
                player.play(group.c_str(), 1, false);
            // Applies to a resumed animation too, so the switch replaces the play count it had.
            if (s_loop)
                player.loop();
            else
                player.setNbPlays(1);
        }
        ImGui::SameLine();
        if (ImGui::Button(kIconStop))
            player.stop();
        // Asked for again, since the Stop button above may have changed what is current.
        if (TileAnim* c = player.getCurrent())
        {
            const auto step = [this](int by) {
                // Paused first, so the player does not move on from the chosen position; refresh
                // then shows it.
                player.pause();
                if (TileAnim* now = player.getCurrent())
                    now->position += by;
                player.refresh();
            };
            ImGui::SameLine();
            if (ImGui::Button(kIconPrevious))
                step(-1);
            ImGui::SameLine();
            if (ImGui::Button(kIconNext))
                step(1);
            (void)c;
        }
        // The checkbox has already written the field, so only the new cut is left to do.
        if (ImGui::Checkbox("Flip X", &flippedX))
            applyFrame();
        if (ImGui::Checkbox("Flip Y", &flippedY))
            applyFrame();
        float pivot[2] = {pivotX, pivotY};
        if (ImGui::DragFloat2("Pivot - ratio", pivot, 0.1f, -1.0f, 1.0f, "%0.2f"))
            setCenterRatio(pivot[0], pivot[1]);
        ImGui::SameLine();
        // Goes to the top left corner of the untrimmed frame, not to the library's default ratio.
        if (ImGui::Button(kIconCentreReset))
            setCenterRatio(0.0, 0.0);
        ImGui::PushItemWidth(60);
        const double rateMin = 1.0, rateMax = 60.0;
        // DragScalar takes its limits by pointer and in the value's own type, hence the named
        // doubles.
        ImGui::DragScalar("Frame Rate", ImGuiDataType_Double, &player.frameRate, 0.25f, &rateMin, &rateMax, "%6.3lf");
        ImGui::PopItemWidth();
        if (TileAnim* c = player.getCurrent())
        {
            ImGui::Text("Tile Group: %s",
                        !isEmpty(c->name) ? c->name.c_str() : (c->group ? c->group->name.c_str() : ""));
            const double speedMin = -1.0, speedMax = 4.0;
            ImGui::DragScalar("Play Speed", ImGuiDataType_Double, &player.speed, 0.25f, &speedMin, &speedMax, "%6.3lf");
            if (player.bus)
                ImGui::Text("Anim Bus: %f", player.bus->speed);
            ImGui::Text("Current frame %i", player.getFrameNumber());
        }
        if (ImGui::TreeNode("internal"))
        {
            player.im();
            ImGui::TreePop();
        }
        ImGui::PopItemWidth();
        ImGui::PopID();
    }
    // Outside the header block, so the base part is drawn even when this section is collapsed.
    r2::BatchElem::im();
}

} // namespace rd
