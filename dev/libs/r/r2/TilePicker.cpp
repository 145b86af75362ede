/*
 * Shows a modal Dear ImGui window over the loaded tile libraries and delivers the user's pick
 * through an rd::Promise. An entry function creates the promise, starts a TilePicker on it and
 * adds a continuation that copies the picked tile into the caller's target; pickAnim hands on the
 * picker itself instead. update opens and draws the popup and deletes the picker once done is set,
 * whether by a pick, a closed window, forceClose or a promise settled elsewhere. Picker, tile and
 * sprite can each end while the window is open, so continuations reach them through weak tokens
 * and watches.
 */
#include "r2/TilePicker.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Bitmap.h"
#include "r2/Im.h"
#include "r2/NodeWatch.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"
#include "r2/TileWatch.h"
#include "rd/Pools.h"
#include "rd/Promise.h"
#include "rd/TileLib.h"
#include "rd/TileRef.h"
#include "rs/Framework.h"
#include "rs/JsonObjectFiles.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <any>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace r2::im {

namespace {

constexpr float kWindowWidth = 500.0f;
constexpr float kWindowHeight = 440.0f;
constexpr float kLeftPaneWidth = 150.0f;
constexpr float kListItemWidth = 400.0f;
constexpr float kListItemHeight = 12.0f;
// Preview cells: a 100-pixel image over two lines of name.
constexpr float kCellWidth = 110.0f;
constexpr float kCellImageSize = 100.0f;
constexpr float kCellExtraHeight = 105.0f;
constexpr float kCellWrap = 115.0f;
constexpr float kCellStep = 120.0f;
constexpr float kCellRowGap = 10.0f;
// The next cell needs its own width after the step.
constexpr float kCellRowLimit = kCellStep + kCellWidth;
// Animated previews advance one frame every four framework frames.
constexpr uint64_t kFramesPerPreviewStep = 4;

// Texts a rejected promise carries: the user closed the window, forceClose was called, or the
// picker was deleted with the promise still pending.
const char* const kCanceled = "Canceled";
const char* const kForceClosed = "Force Closed";
const char* const kWindowDeletion = "Window Deletion";

bool hasDigit(const char* text)
{
    for (const char* c = text; *c; ++c)
    {
        // The cast matters: isdigit is undefined for negative values, which a plain char can hold
        // for bytes outside ASCII.
        if (std::isdigit(static_cast<unsigned char>(*c)))
            return true;
    }
    return false;
}

std::string lowered(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string displayName(const rd::TileGroup& group)
{
    // A group "walk" with 8 frames reads "walk [8 frames]". The filter searches this text, so
    // typing "frames" finds the animated groups.
    std::string name = group.name.c_str();
    if (!group.animFrames.empty())
        name += " [" + std::to_string(group.animFrames.size()) + " frames]";
    return name;
}

// The pick of a promise value; anything else (a rejection's text, a stray type) is no pick.
r2::Tile* pickedTile(const std::any& value)
{
    if (!value.has_value())
        return nullptr;
    // The pointer form of any_cast gives null on another type instead of throwing. The match is
    // exact, so the promise must be resolved with a plain r2::Tile*.
    r2::Tile* const* picked = std::any_cast<r2::Tile*>(&value);
    if (!picked)
    {
        ::traceWarning("[TilePicker] the pick is not a tile; ignored");
        return nullptr;
    }
    return *picked;
}

// The frame a preview cell shows, its texture and uv; false when it has nothing drawable.
struct CellImage
{
    Vantu::Texture* texture = nullptr;
    ImVec2 size;
    ImVec2 uv0;
    ImVec2 uv1;
};

bool cellImage(rd::TileLib& lib, const rd::TileGroup& group, bool animated, CellImage& out)
{
    int index = 0;
    // At framework frame 42 a group of 8 frames shows 42 / 4 = 10, 10 % 8 = 2. The empty check
    // above keeps the divisor from being 0.
    if (animated && !group.animFrames.empty())
        index = int((rs::Timer::frameCount / kFramesPerPreviewStep) % uint64_t(group.animFrames.size()));
    const rd::TileFrame* frame = lib.getFrame(group.name.c_str(), index);
    // Empty frames are turned away here because the fit below divides by width and by height.
    if (!frame || frame->wid <= 0 || frame->hei <= 0)
        return false;
    Vantu::Texture* texture = lib.getPageTexture(frame->texSlot);
    if (!texture || texture->getWidth() == 0 || texture->getHeight() == 0)
        return false;
    const float tw = float(texture->getWidth());
    const float th = float(texture->getHeight());
    const float w = float(frame->wid);
    const float h = float(frame->hei);
    out.texture = texture;
    out.uv0 = ImVec2(float(frame->x) / tw, float(frame->y) / th);
    out.uv1 = ImVec2((float(frame->x) + w) / tw, (float(frame->y) + h) / th);
    // Fits the width first, then the height if that came out too tall: 200 x 50 gives 100 x 25,
    // while 50 x 200 gives 100 x 400 at first and then 25 x 100.
    out.size = ImVec2(kCellImageSize, kCellImageSize * h / w);
    if (out.size.y > kCellImageSize)
        out.size = ImVec2(kCellImageSize * w / h, kCellImageSize);
    return true;
}

// The open popup of that id, closed with everything above it (a picker deleted by others while
// its modal is open); nothing when another context is current or the popup is not open.
void closePopupById(ImGuiContext* context, ImGuiID id)
{
    // The stored pointer is compared before it is dereferenced, since its context may have been
    // destroyed in the meantime.
    if (!context || ImGui::GetCurrentContext() != context)
        return;
    ImGuiContext& g = *context;
    for (int i = 0; i < g.OpenPopupStack.Size; ++i)
    {
        if (g.OpenPopupStack[i].PopupId == id)
        {
            // The false leaves focus alone instead of handing it to the window underneath. The
            // loop must end here because the call shortens the stack it walks.
            ImGui::ClosePopupToLevel(i, false);
            return;
        }
    }
}

// Where the open popup's id and context are kept for the destructor.
struct PopupRecord
{
    ImGuiContext* context = nullptr;
    ImGuiID id = 0;
};

std::vector<std::pair<const TilePicker*, PopupRecord>>& popupRecords()
{
    // Never deleted, so a picker that ends during static destruction can still look itself up.
    static auto* const records = new std::vector<std::pair<const TilePicker*, PopupRecord>>();
    return *records;
}

PopupRecord takePopupRecord(const TilePicker* picker)
{
    auto& records = popupRecords();
    for (auto it = records.begin(); it != records.end(); ++it)
    {
        if (it->first == picker)
        {
            const PopupRecord record = it->second;
            records.erase(it);
            return record;
        }
    }
    // The empty record has a null context, which closePopupById ignores.
    return {};
}

} // namespace

// ---- The window -----------------------------------------------------------------------------

TilePicker::TilePicker(rd::Promise* given)
    : rd::Agent(kWindowName, &rs::enterFrameProcesses), m_self(std::make_shared<TilePicker*>(this))
{
    deleteSelf = true;
    loadSettings();
    tile = rd::Pools::tile.alloc();
    promise = given;
    if (promise)
    {
        // Settled by anyone (this picker or not), the promise is the collector's: let it go.
        std::weak_ptr<TilePicker*> token = m_self;
        // Besides dropping the pointer, the hook sets done, so a promise settled from outside
        // closes the window at the next update. Returning value passes the result on unchanged.
        promise->finally([token](rd::Promise*, std::any value) -> std::any {
            if (auto alive = token.lock(); alive && *alive)
            {
                (*alive)->promise = nullptr;
                (*alive)->done = true;
            }
            return value;
        });
    }
}

TilePicker::~TilePicker()
{
    // Comes before m_self is cleared, so a hook that runs inside reject still finds the picker.
    // Hooks that run later find null and leave it alone.
    rejectPending(kWindowDeletion);
    *m_self = nullptr;
    const PopupRecord record = takePopupRecord(this);
    // update clears opened before its own delete, so this closes the modal when the picker is
    // deleted from elsewhere.
    if (opened)
        closePopupById(record.context, record.id);
    // This is the same tile a pick delivers, so whoever receives it must copy it and not keep the
    // pointer beyond the picker's life.
    if (tile)
        tile->release();
    tile = nullptr;
    promise = nullptr;
    opened = false;
    filter.clear();
    filter.shrink_to_fit();
}

void TilePicker::rejectPending(const char* reason)
{
    // The finally hook clears promise, so it is never settled twice.
    if (promise && !promise->isSettled())
        promise->reject(std::any(std::string(reason)));
    // Later calls find null and do nothing, so the first reason wins: after forceClose the
    // destructor does not reject again.
    promise = nullptr;
}

void TilePicker::forceClose()
{
    // Only marks the picker. The object stays valid until the next update deletes it, so the
    // caller may still be running inside one of its own callbacks.
    done = true;
    rejectPending(kForceClosed);
}

void TilePicker::update(double)
{
    // Drawn only inside a Dear ImGui frame; a result that came meanwhile still ends the picker.
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!done && (!context || !context->WithinFrameScope))
        return;
    if (!opened && !done)
    {
        ImGui::OpenPopup(kWindowName);
        opened = true;
        // Removes any record left under this address, so a picker has at most one.
        takePopupRecord(this);
        // The id depends on Dear ImGui's current id stack, so it is taken right beside OpenPopup,
        // where it matches the popup just opened.
        popupRecords().push_back({this, {ImGui::GetCurrentContext(), ImGui::GetID(kWindowName)}});
    }
    if (opened && context && context->WithinFrameScope)
    {
        ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight), ImGuiCond_FirstUseEver);
        if (ImGui::BeginPopupModal(kWindowName, &opened))
        {
            if (!done)
                drawWindow();
            // Tested again because drawWindow may have set done through a pick; the popup then
            // closes in the same frame.
            if (done)
                ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        // Dear ImGui clears opened through the pointer passed to BeginPopupModal. With no result
        // yet, that means the user closed the window.
        if (!opened && !done)
        {
            rejectPending(kCanceled);
            done = true;
        }
    }
    if (done)
    {
        opened = false;
        // Must stay the last step: no member may be touched after it.
        delete this;
    }
}

void TilePicker::drawWindow()
{
    // A changed box is saved at once, so the next picker's constructor loads the same choice.
    if (ImGui::Checkbox("excludeAnimSubFrames", &excludeAnimSubFrames))
        saveSettings();
    if (ImGui::Checkbox("preview", &preview))
        saveSettings();
    if (preview)
    {
        ImGui::SameLine();
        if (ImGui::Checkbox("animated", &animated))
            saveSettings();
    }
    // Draws first because it refreshes library, which the right pane reads further down.
    drawLeftPane();
    ImGui::SameLine();
    ImGui::BeginGroup();
    // EndChild must follow whatever BeginChild returns. Tab bars, tab items and popups differ:
    // their End call belongs only to a Begin that returned true.
    ImGui::BeginChild("right pane", ImVec2(0, 0), false);
    if (library)
        drawLibrary(library);
    else
        ImGui::TextUnformatted("Please select a library");
    ImGui::EndChild();
    ImGui::EndGroup();
}

void TilePicker::drawLeftPane()
{
    // Looked up by path every frame: an unloaded library is simply no longer there.
    library = m_libraryPath.empty() ? nullptr : rd::TileLib::find(m_libraryPath.c_str());
    // A copy of the pointers is sorted, so the registry's own order stays untouched.
    std::vector<rd::TileLib*> libs(rd::TileLib::libraries().begin(), rd::TileLib::libraries().end());
    std::sort(libs.begin(), libs.end(), [](const rd::TileLib* a, const rd::TileLib* b) { return a->name < b->name; });
    ImGui::BeginChild("left pane", ImVec2(kLeftPaneWidth, 0), true);
    for (rd::TileLib* lib : libs)
    {
        ImGui::PushID(lib->name.c_str());
        if (ImGui::Selectable(lib->name.c_str(), lib == library))
        {
            library = lib;
            // library serves the rest of this frame; the name is what the next frame looks up.
            m_libraryPath = lib->name;
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void TilePicker::drawLibrary(rd::TileLib* lib)
{
    if (!lib)
        return;
    // Pointers into the library's own map, valid only while that map is unchanged, so the list is
    // rebuilt on each draw. Sorting gives a steady order whatever order the map yields.
    std::vector<rd::TileGroup*> groups;
    groups.reserve(lib->groups.size());
    for (auto& entry : lib->groups)
        groups.push_back(&entry.second);
    std::sort(groups.begin(), groups.end(), [](const rd::TileGroup* a, const rd::TileGroup* b) {
        return std::strcmp(a->name.c_str(), b->name.c_str()) < 0;
    });

    Text(lib->name);
    ImGui::Separator();
    if (!ImGui::BeginTabBar("##Tabs"))
        return;
    if (ImGui::BeginTabItem("Content"))
    {
        // InputText edits a fixed buffer, so a filter keeps at most 255 bytes plus the terminator.
        // It is copied back only on a change.
        char buffer[256];
        std::snprintf(buffer, sizeof(buffer), "%s", filter.c_str());
        if (ImGui::InputText("filter", buffer, sizeof(buffer)))
            filter = buffer;
        const std::string wanted = lowered(filter);
        ImGui::BeginChild("lib content", ImVec2(0, 0), false);
        const float fontSize = ImGui::GetFontSize();
        // Two lines of text under the image: a font size of 13 gives 2 * 13 + 105 = 131.
        const float cellHeight = 2.0f * fontSize + kCellExtraHeight;
        float x = 0.0f;
        float y = 0.0f;
        for (rd::TileGroup* group : groups)
        {
            const std::string shown = displayName(*group);
            // Groups are skipped before the position advances, so hidden ones leave no gap in the
            // grid.
            if (!wanted.empty() && lowered(shown).find(wanted) == std::string::npos)
                continue;
            if (excludeAnimSubFrames && hasDigit(group->name.c_str()))
                continue;
            bool clicked = false;
            if (!preview)
            {
                clicked = ImGui::Selectable(shown.c_str(), false, 0, ImVec2(kListItemWidth, kListItemHeight));
            }
            else
            {
                // The cells share the label "##selectable", so the group name has to make their
                // ids distinct.
                ImGui::PushID(group->name.c_str());
                ImGui::SetCursorPos(ImVec2(x, y));
                // The click area covers the whole cell and comes first. Allowing overlap lets the
                // cursor go back and lay the image and name over it without losing the click.
                clicked = ImGui::Selectable("##selectable", false, ImGuiSelectableFlags_AllowItemOverlap,
                                            ImVec2(kCellWidth, cellHeight));
                ImGui::SetCursorPos(ImVec2(x, y));
                ImGui::PushTextWrapPos(x + kCellWrap);
                ImGui::BeginGroup();
                // Reserves the full image height, so the name starts at the same level below a
                // flat image as below a tall one.
                ImGui::Dummy(ImVec2(1.0f, kCellImageSize));
                ImGui::SameLine();
                CellImage image;
                if (cellImage(*lib, *group, animated, image))
                    ImGui::Image(static_cast<ImTextureID>(frameShadedTexture(image.texture)), image.size, image.uv0,
                                 image.uv1, ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
                else
                    Error("No tile to display");
                ImGui::TextWrapped("%s", shown.c_str());
                ImGui::EndGroup();
                ImGui::PopTextWrapPos();
                ImGui::PopID();
                const float oldX = x;
                x += kCellStep;
                // The limit is 120 + 110 = 230 past the current cell. With 340 available, the cell
                // at 0 leaves room for one at 120; there 340 <= 350 holds and the next cell starts
                // a new row.
                if (ImGui::GetContentRegionAvail().x <= oldX + kCellRowLimit)
                {
                    x = 0.0f;
                    y += cellHeight + kCellRowGap;
                }
            }
            if (clicked)
            {
                choose(lib, group);
                // Resolving the promise may run code that changes the library, so the group
                // pointers are not used again. Leaving by break still reaches the End calls that
                // balance the open child and tabs.
                break;
            }
        }
        ImGui::EndChild();
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

void TilePicker::choose(rd::TileLib* lib, rd::TileGroup* chosen)
{
    // Fills the picker's own pooled tile with frame 0 of the group and no pivot ratio; that tile
    // is the value the promise delivers.
    lib->getTile(chosen, 0, 0.0f, 0.0f, tile);
    group = chosen;
    library = lib;
    // Taken out of the member before resolving, so neither the destructor nor forceClose can
    // reject a promise that already has its pick. group and library are set by now because
    // continuations read them through the token.
    rd::Promise* settled = promise;
    promise = nullptr;
    done = true;
    if (settled)
        settled->resolve(std::any(tile));
}

// ---- Settings -------------------------------------------------------------------------------

void TilePicker::visitSettings(Vantu::JReflect& visitor)
{
    // Loading and saving share this function, so they agree on the keys. Renaming a key loses the
    // value stored under the old name.
    visitor.visitBool(preview, "preview");
    visitor.visitBool(excludeAnimSubFrames, "excludeAnimSubFrames");
    visitor.visitBool(animated, "animated");
}

bool TilePicker::loadSettings()
{
    // A failure is not fatal: it is printed, and the constructor goes on without looking at the
    // result.
    const bool ok = rs::loadJsonFile([this](Vantu::JReflect& v) { visitSettings(v); }, kSettingsFolder, kSettingsFile,
                                     nullptr);
    if (!ok)
        std::printf("[TilePicker] load failed\n");
    return ok;
}

bool TilePicker::saveSettings()
{
    const bool ok = rs::saveJsonFile([this](Vantu::JReflect& v) { visitSettings(v); }, kSettingsFolder, kSettingsFile,
                                     nullptr);
    if (!ok)
        std::printf("[TilePicker] save failed\n");
    return ok;
}

// ---- Entry functions ------------------------------------------------------------------------

rd::Promise* pickTile(rd::TileRef& ref)
{
    rd::Promise* promise = rd::Promise::create()->autoReleased();
    // Nobody keeps this pointer for deletion: the picker deletes itself in update.
    auto* picker = new TilePicker(promise);
    // Runs before the watch is made, which has to follow the tile the reference holds from here
    // on.
    if (!ref.tile)
        ref.reset();
    // The reference lives as long as its tile: a dead reference gets nothing, and the value
    // passed on is empty so that later continuations on the same target do nothing either.
    auto watch = std::make_shared<TileWatch>(ref.tile);
    rd::TileRef* target = &ref;
    std::weak_ptr<TilePicker*> token = picker->self();
    promise->then([watch, target, token](rd::Promise*, std::any value) -> std::any {
        r2::Tile* picked = pickedTile(value);
        if (!picked)
            return value;
        // The order matters: target is a raw pointer and may be read only once the watch has shown
        // that its tile lives. A reference that has since been given another tile is left alone
        // too.
        if (!watch->get() || target->tile != watch->get())
            return std::any();
        // Copied because the picked tile returns to the pool with the picker.
        target->tile->copy(*picked);
        auto alive = token.lock();
        if (TilePicker* p = alive ? *alive : nullptr)
        {
            // The names come from the picker. If it has already ended, the tile is still copied
            // and the reference keeps its former names.
            if (p->library)
            {
                target->lib.set(p->library->name.c_str());
                target->library = p->library;
            }
            if (p->group)
                target->group.set(p->group->name.c_str());
        }
        return value;
    });
    return promise;
}

namespace {

// The one-shot destruction hooks of pickSpriteTile: either one closes the picker; a fired hook
// takes the other away, and the continuation removes both while the sprite lives.
struct SpriteHooks
{
    rd::Sig::Handler* onDestroy = nullptr;
    rd::Sig::Handler* onDelete = nullptr;
    bool fired = false;
};

void unhook(r2::Sprite* sprite, SpriteHooks& hooks)
{
    // A null sprite has taken its signals with it, and a fired hook has already removed its
    // partner, so neither case has anything left to remove.
    if (sprite && !hooks.fired)
    {
        sprite->onDestroy.remove(hooks.onDestroy);
        sprite->onDelete.remove(hooks.onDelete);
    }
    // Set even when nothing was removed, so a second call or a late signal does nothing.
    hooks.fired = true;
}

} // namespace

rd::Promise* pickSpriteTile(r2::Sprite* sprite)
{
    rd::Promise* promise = rd::Promise::create()->autoReleased();
    auto* picker = new TilePicker(promise);
    auto watch = std::make_shared<NodeWatch>(sprite);
    auto hooks = std::make_shared<SpriteHooks>();
    if (sprite)
    {
        std::weak_ptr<TilePicker*> token = picker->self();
        auto closePicker = [token, hooks, sprite](bool byDestroy) {
            if (hooks->fired)
                return;
            // The sprite is still whole while its own signal runs.
            if (byDestroy)
                sprite->onDelete.remove(hooks->onDelete);
            else
                sprite->onDestroy.remove(hooks->onDestroy);
            // Must be set before forceClose: that rejects the promise, whose rejection
            // continuation calls unhook, and unhook must not remove the handler that is running
            // right now.
            hooks->fired = true;
            if (auto alive = token.lock(); alive && *alive)
                (*alive)->forceClose();
        };
        // Deleted, or destroyed back into its pool (which fires no deletion).
        hooks->onDestroy = sprite->onDestroy.addOnceWatcher([closePicker] { closePicker(true); });
        hooks->onDelete = sprite->onDelete.addOnceWatcher([closePicker] { closePicker(false); });
    }
    std::weak_ptr<TilePicker*> token = picker->self();
    promise->then(
        [watch, hooks, token](rd::Promise*, std::any value) -> std::any {
            auto* target = watch->as<r2::Sprite>();
            // Done before the value is looked at, so the hooks also come off when there was no
            // pick.
            unhook(target, *hooks);
            r2::Tile* picked = pickedTile(value);
            if (!picked)
                return value;
            // The sprite ended or lost its tile while the window was open. The empty value tells
            // later continuations that there is nothing to apply.
            if (!target || !target->getTile())
                return std::any();
            target->getTile()->copy(*picked);
            // The node is drawn from a library tile now: a stored image path would win on load.
            target->vars.remove(kBitmapPathKey);
            auto alive = token.lock();
            if (TilePicker* p = alive ? *alive : nullptr)
            {
                // The copied tile does not say where it came from, so library and group are
                // recorded by name in the node's vars.
                if (p->library)
                    target->vars.setStdString(kTileLibKey, p->library->name);
                if (p->group)
                    target->vars.setString(kTileGroupKey, p->group->name.c_str());
            }
            return value;
        },
        [watch, hooks](rd::Promise*, std::any value) -> std::any {
            // Without this a cancelled pick would leave both hooks on the living sprite.
            unhook(watch->as<r2::Sprite>(), *hooks);
            return value;
        });
    return promise;
}

rd::Promise* pickAnim()
{
    rd::Promise* promise = rd::Promise::create()->autoReleased();
    auto* picker = new TilePicker(promise);
    std::weak_ptr<TilePicker*> token = picker->self();
    promise->then([token](rd::Promise*, std::any value) -> std::any {
        auto alive = token.lock();
        TilePicker* p = alive ? *alive : nullptr;
        // The value changes type here: receivers get the TilePicker itself and can read its group
        // and library, but only until update deletes it. If the picker is already gone, the
        // original value passes through.
        return p ? std::any(p) : value;
    });
    return promise;
}

rd::Promise* pickTileRef(r2::Tile* target)
{
    rd::Promise* promise = rd::Promise::create()->autoReleased();
    new TilePicker(promise);
    // Often an element's own tile, which goes back to the pool with its element.
    auto watch = std::make_shared<TileWatch>(target);
    promise->then([watch](rd::Promise*, std::any value) -> std::any {
        r2::Tile* picked = pickedTile(value);
        if (!picked)
            return value;
        r2::Tile* live = watch->get();
        // Null covers both a target that ended in the meantime and one that was null from the
        // start.
        if (!live)
            return std::any();
        // copy leaves the target's uid and pool mark as they are, so it still goes back to the
        // pool as before.
        live->copy(*picked);
        return value;
    });
    return promise;
}

} // namespace r2::im
