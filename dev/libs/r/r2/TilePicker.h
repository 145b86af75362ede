#pragma once
// The tile picker: a modal window, "Tile Picker", in which the user chooses a group of one of the
// loaded tile libraries. It is an agent on the framework's enter-frame list, so it draws itself
// each frame with nobody holding it, and deletes itself in the update in which it is done. Its
// result goes to the promise it was given: resolved with an r2::Tile* (its own tile, filled with
// the choice, frame 0), or rejected with a std::string: "Canceled" (close button), "Force
// Closed" (forceClose) or "Window Deletion" (deleted by others while pending). The entry
// functions pickTile, pickSpriteTile, pickAnim and pickTileRef (r2/Im.h) make pickers and chain
// the continuation that applies the choice; those run inside the resolve, while the picker is
// alive, so pickAnim's continuation reads library and group here.
//
// A promise settled by someone else ends the picker too: it never keeps a settled promise, which
// the promise collector frees. The library selected in the left pane is kept by path and looked
// up each frame, so an unloaded library is never read. The three view settings live in
// "editor/editor.tilepicker.json" below the data folder. Main thread only.

#include "rd/Agent.h"

#include <memory>
#include <string>

namespace Vantu {
class JReflect;
}
namespace r2 {
class Tile;
}
namespace rd {
class Promise;
class TileLib;
struct TileGroup;
} // namespace rd

namespace r2::im {

class TilePicker : public rd::Agent
{
public:
    static constexpr const char* kWindowName = "Tile Picker";
    static constexpr const char* kSettingsFolder = "editor";
    static constexpr const char* kSettingsFile = "editor.tilepicker.json";

    // On the enter-frame list, settings read, tile taken from the tile pool. Deletes itself.
    explicit TilePicker(rd::Promise* promise);
    ~TilePicker() override;

    void update(double dt) override;

    // Done; a pending promise is rejected with "Force Closed". The window goes at the next update.
    void forceClose();

    bool loadSettings();
    bool saveSettings();
    void visitSettings(Vantu::JReflect& visitor);

    // The right pane: the library's groups as a list or as preview cells.
    void drawLibrary(rd::TileLib* lib);

    // A liveness token for callbacks left on other objects: it holds this picker until its
    // destructor runs, null after.
    std::shared_ptr<TilePicker*> self() const { return m_self; }

    // Owned: from the tile pool, back to it with the picker.
    r2::Tile* tile = nullptr;
    rd::TileGroup* group = nullptr;
    // The library selected in the left pane (refreshed from its path each frame), and of the
    // chosen tile once picked.
    rd::TileLib* library = nullptr;
    bool opened = false;
    bool done = false;
    // Null once settled.
    rd::Promise* promise = nullptr;
    std::string filter;
    bool excludeAnimSubFrames = true;
    bool preview = false;
    bool animated = true;

private:
    void drawWindow();
    void drawLeftPane();
    // Resolves with the tile of that group; the listing stops.
    void choose(rd::TileLib* lib, rd::TileGroup* chosen);
    void rejectPending(const char* reason);

    // The registry key of the selected library; empty for none.
    std::string m_libraryPath;
    std::shared_ptr<TilePicker*> m_self;
};

} // namespace r2::im
