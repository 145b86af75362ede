// The tile picker window driven headless under the sanitisers: a library built in memory (bare
// pages, no GPU), picks made by clicking the texts the window draws, every way the window ends
// (pick, close button, the picked-for sprite destroyed or pooled, the agent deleted by others)
// with the promise and the targets checked afterwards, and the settings file.

#include "InspectorSupport.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "r2/Bitmap.h"
#include "r2/Im.h"
#include "r2/Tile.h"
#include "r2/TilePicker.h"
#include "rd/Pools.h"
#include "rd/Promise.h"
#include "rd/TileLib.h"
#include "rd/TileRef.h"
#include "rs/Framework.h"
#include "rs/Timer.h"
#include "support/TestEnvironment.h"

#include "dev/libs/r/r2/BatchSupport.h"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using r2::im::TilePicker;
using vtest::ImGuiHeadless;

// What a promise ended with.
struct Outcome
{
    // Both flags stay false while the promise is pending, so a test can tell "not settled yet"
    // from either ending.
    bool resolved = false;
    bool rejected = false;
    std::string reason;
    // Stays null when the promise resolves with another type or with an empty tile pointer, so
    // check resolved as well.
    r2::Tile* tile = nullptr;
    TilePicker* picker = nullptr;
};

// Records how p ends in out. The handlers keep a reference to out, so it must outlive the settling
// of the promise. Both return the value they got, which passes it on unchanged.
void watchOutcome(rd::Promise* p, Outcome& out)
{
    p->then(
        [&out](rd::Promise*, std::any v) -> std::any {
            out.resolved = true;
            // The pointer form of any_cast gives null for another type instead of throwing, so one
            // watcher serves promises of tiles and of pickers.
            if (auto* t = std::any_cast<r2::Tile*>(&v))
                out.tile = *t;
            if (auto* picker = std::any_cast<TilePicker*>(&v))
                out.picker = *picker;
            return v;
        },
        [&out](rd::Promise*, std::any v) -> std::any {
            out.rejected = true;
            if (auto* s = std::any_cast<std::string>(&v))
                out.reason = *s;
            return v;
        });
}

// The page every test library draws from, handed out by a page source of the test's own.
vtest::BareTexture g_page{64, 64};
// Ignores its arguments and hands out the one static page. That is why releasePage does nothing:
// the page is not on the heap and must not be deleted.
Vantu::Texture* loadPage(const std::string&, int, bool)
{
    return &g_page;
}
void releasePage(Vantu::Texture*) {}

// Each test gets its own library, settings folder and headless window. Tests open a picker, run
// frames through m_draw, click on drawn text and then look at the outcome and the targets.
class TilePickerTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_root = vtest::tempRoot() + "/tile-picker";
        // Clears the settings file of the test before, so each test starts from the picker's
        // defaults.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        m_lib = new rd::TileLib();
        m_lib->name = "atlas.xml";
        // The page source is static and shared with other tests, so it is saved here and put back
        // in TearDown. The replacement goes in before addPage, which needs a page.
        m_savedSource = rd::TileLib::pageSource;
        rd::TileLib::pageSource = {&loadPage, &releasePage};
        ASSERT_TRUE(m_lib->addPage("atlas.png", 0, false));
        m_lib->addFrame("idle", 0, 0, 0, 16, 8, 0, 0, 16, 8);
        m_lib->addFrame("walk", 0, 16, 0, 8, 8, 0, 0, 8, 8);
        // Frames 1 to 3 lie at x 24, 32 and 40, directly after frame 0 at 16.
        for (int f = 1; f < 4; ++f)
            m_lib->addFrame("walk", f, 16 + 8 * f, 0, 8, 8, 0, 0, 8, 8);
        // This makes walk an animation of four frames, listed as "walk[4frames]". The group walk2
        // below has the animation's name plus a digit and no animation of its own, which is what
        // the sub-frame exclusion hides.
        m_lib->setAnim("walk", Vantu::vector<int>{0, 1, 2, 3});
        m_lib->addFrame("walk2", 0, 0, 16, 8, 8, 0, 0, 8, 8);
        // A frame with no area: its preview must not divide by it.
        m_lib->addFrame("empty", 0, 0, 32, 0, 0, 0, 0, 0, 0);
        m_other = new rd::TileLib();
        m_other->name = "other.xml";
    }
    void TearDown() override
    {
        // Goes over a copy of the agent list, since deleting a picker can change the list itself.
        // Pickers left open go before the libraries they may point to, and before collect(),
        // because their deletion still rejects a promise.
        for (rd::Agent* a : std::vector<rd::Agent*>(rs::enterFrameProcesses.agents))
        {
            if (a && std::string(a->name.c_str()) == TilePicker::kWindowName)
                delete a;
        }
        rd::Promise::collect();
        delete m_lib;
        delete m_other;
        rd::TileLib::pageSource = m_savedSource;
        BatchFixture::TearDown();
    }

    // One frame: the enter-frame agents (the picker) drawn inside the headless window.
    void frame() { m_gui.windowFrame(m_draw); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }

    // Finds the picker by its window name alone, so the cast relies on no other kind of agent
    // using that name. Gives null when no picker is open.
    static TilePicker* openPicker()
    {
        rd::Agent* a = rs::enterFrameProcesses.findByName(TilePicker::kWindowName);
        return static_cast<TilePicker*>(a);
    }

    // Every active window's glyphs, so the texts of the picker's child panes are found too.
    static bool findAnywhere(const std::string& text, ImVec2& at)
    {
        for (ImGuiWindow* w : GImGui->Windows)
        {
            // ImGui keeps windows in its list after they stop being drawn. Skipping the inactive
            // ones keeps old text from being found.
            if (!w->Active)
                continue;
            const ImVec2 p = ImGuiHeadless::textPosition(w->Name, text);
            // A negative x means the text is not in this window.
            if (p.x >= 0.0f)
            {
                at = p;
                return true;
            }
        }
        return false;
    }
    static bool showsAnywhere(const std::string& text)
    {
        ImVec2 at;
        return findAnywhere(text, at);
    }
    // Clicks where the text was last drawn, so a frame showing it must have run before. Returns
    // false without clicking when the text is not there, hence the ASSERT_TRUE around the calls.
    bool clickText(const std::string& text)
    {
        ImVec2 at;
        if (!findAnywhere(text, at))
            return false;
        m_gui.clickAt(at, m_draw);
        m_gui.release(m_draw);
        return true;
    }
    // The two frames draw the window first, as clickText looks only at what is already drawn. A
    // failed assertion here returns from this helper alone, and the calling test goes on.
    void selectLibrary(const char* path)
    {
        frames(2);
        ASSERT_TRUE(clickText(path)) << "the left pane lists " << path;
    }
    // The modal's close button, pressed as keyboard navigation does.
    void pressClose()
    {
        ImGuiWindow* w = ImGui::FindWindowByName(TilePicker::kWindowName);
        ASSERT_NE(w, nullptr);
        // The close button's id is hashed from the window's own id, so the window must already
        // have been drawn once.
        const ImGuiID id = w->GetID("#CLOSE");
        // ActivateItem only queues the press for the next frame. One frame therefore runs with
        // this replacement, and a second one, with the usual drawing restored, lets the button
        // act.
        m_draw = [this, id] {
            ImGui::ActivateItem(id);
            rs::enterFrameProcesses.update(0.016);
        };
        frame();
        m_draw = [] { rs::enterFrameProcesses.update(0.016); };
        frame();
    }
    // A missing file reads as an empty string.
    std::string readSettings() const
    {
        std::ifstream in(m_root + "/editor/editor.tilepicker.json", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void writeSettings(const std::string& text) const
    {
        fs::create_directories(m_root + "/editor");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a picker is built to read it.
        std::ofstream(m_root + "/editor/editor.tilepicker.json", std::ios::binary) << text;
    }

    ImGuiHeadless m_gui{1280.0f, 2000.0f};
    std::function<void()> m_draw = [] { rs::enterFrameProcesses.update(0.016); };
    std::string m_root;
    Vantu::WinFileMgr m_files;
    rd::TileLib* m_lib = nullptr;
    rd::TileLib* m_other = nullptr;
    rd::TilePageSource m_savedSource;
};

// Follows a pick from the empty window to the filled reference: library in the left pane, group in
// the content pane, then the promise, the reference and the end of the picker.
TEST_F(TilePickerTest, PickingAGroupResolvesAndFillsTheReference)
{
    rd::TileRef ref;
    rd::Promise* p = r2::im::pickTile(ref);
    Outcome out;
    watchOutcome(p, out);
    frames(2);
    EXPECT_TRUE(ImGuiHeadless::wasDrawn(TilePicker::kWindowName));
    // Expected texts are written without spaces because the search goes by drawn glyphs, and a
    // space draws none.
    EXPECT_TRUE(showsAnywhere("Pleaseselectalibrary"));
    selectLibrary("atlas.xml");
    EXPECT_TRUE(showsAnywhere("walk[4frames]")) << "an animation shows its frame count";
    EXPECT_FALSE(showsAnywhere("walk2")) << "animation sub-frames are left out by default";
    EXPECT_TRUE(showsAnywhere("idle"));

    ASSERT_TRUE(clickText("idle"));
    // The click alone settles the promise: clickText has run its frames by now, and no further one
    // is needed.
    EXPECT_TRUE(out.resolved);
    ASSERT_NE(out.tile, nullptr);
    EXPECT_DOUBLE_EQ(ref.tile->width, 16.0);
    EXPECT_DOUBLE_EQ(ref.tile->height, 8.0);
    EXPECT_EQ(ref.tile->texture, &g_page);
    EXPECT_STREQ(ref.lib.c_str(), "atlas.xml");
    EXPECT_STREQ(ref.group.c_str(), "idle");
    EXPECT_EQ(openPicker(), nullptr) << "the picker deletes itself with the pick";
    frame();
    EXPECT_FALSE(ImGuiHeadless::wasDrawn(TilePicker::kWindowName));
    // Collects the settled promise and then draws on, so that a leftover use of it would show up
    // in these frames.
    rd::Promise::collect();
    frames(2);
}

TEST_F(TilePickerTest, FilterAndSubFrameExclusionSelectTheListedGroups)
{
    struct Case
    {
        const char* filter;
        bool exclude;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    // The filter ignores case and is matched against the label as shown: "FRAMES" finds
    // "walk[4frames]" although the group is only called walk, and leaves out walk2 even with the
    // exclusion off.
    const Case cases[] = {
        {"", true, {"idle", "walk[4frames]"}, {"walk2"}},
        {"", false, {"idle", "walk[4frames]", "walk2"}, {}},
        {"WALK", true, {"walk[4frames]"}, {"idle", "walk2"}},
        {"FRAMES", false, {"walk[4frames]"}, {"idle", "walk2"}},
        {"zzz", false, {}, {"idle", "walk"}},
    };
    r2::im::pickAnim();
    selectLibrary("atlas.xml");
    TilePicker* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    for (const Case& c : cases)
    {
        // Sets the picker's fields directly instead of typing and clicking, then gives it two
        // frames to redraw before looking.
        picker->filter = c.filter;
        picker->excludeAnimSubFrames = c.exclude;
        frames(2);
        for (const char* s : c.shown)
            EXPECT_TRUE(showsAnywhere(s)) << c.filter << " shows " << s;
        for (const char* h : c.hidden)
            EXPECT_FALSE(showsAnywhere(h)) << c.filter << " hides " << h;
    }
}

TEST_F(TilePickerTest, PreviewCellsPickAndSurviveAnEmptyFrame)
{
    rd::Promise* p = r2::im::pickAnim();
    Outcome out;
    watchOutcome(p, out);
    selectLibrary("atlas.xml");
    TilePicker* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    picker->preview = true;
    picker->excludeAnimSubFrames = false;
    // Draws the previews at frame counts 0 to 7 and then resets the counter, which is static and
    // would carry over into other tests.
    for (uint64_t f = 0; f < 8; ++f)
    {
        rs::Timer::frameCount = f;
        frame();
    }
    rs::Timer::frameCount = 0;
    EXPECT_TRUE(showsAnywhere("empty")) << "the zero-sized frame has its cell, with the error glyph";
    ImGuiWindow* content = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
    {
        // ImGui builds a child window's name from its parent's name, its own and an id, so it is
        // found by a part of the name.
        if (w->Active && std::string(w->Name).find("lib content") != std::string::npos)
            content = w;
    }
    ASSERT_NE(content, nullptr);
    // A division by the empty frame's zero size would reach the vertices as infinity or NaN, so
    // positions and texture coordinates are both checked.
    for (const ImDrawVert& v : content->DrawList->VtxBuffer)
        ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y) && std::isfinite(v.uv.x) && std::isfinite(v.uv.y));
    ASSERT_TRUE(clickText("walk[4frames]"));
    ASSERT_TRUE(out.resolved);
    ASSERT_NE(out.picker, nullptr) << "pickAnim hands on the picker";
    // The value holds a TilePicker pointer, so the watcher's cast to a tile finds nothing.
    EXPECT_TRUE(out.tile == nullptr);
}

TEST_F(TilePickerTest, PickAnimContinuationSeesTheLibraryAndGroup)
{
    std::string lib;
    std::string group;
    // The names are copied out inside the continuation because the picker deletes itself with the
    // pick; its pointer must not be followed afterwards. The cast gives a pointer to the stored
    // pointer, hence the double dereference.
    r2::im::pickAnim()->then([&](rd::Promise*, std::any v) -> std::any {
        auto* picker = std::any_cast<TilePicker*>(&v);
        if (picker && *picker && (*picker)->library && (*picker)->group)
        {
            lib = (*picker)->library->name;
            group = (*picker)->group->name.c_str();
        }
        return v;
    });
    selectLibrary("atlas.xml");
    ASSERT_TRUE(clickText("walk[4frames]"));
    EXPECT_EQ(lib, "atlas.xml");
    EXPECT_EQ(group, "walk");
}

// Covers three ends for a sprite: a normal pick, deletion while the window is open, and a return
// to the pool. In the last two the picker must let go of the sprite at once.
TEST_F(TilePickerTest, SpritePickWritesTheLibraryKeysAndDestructionForceCloses)
{
    r2::Bitmap bitmap;
    // Starts with a bitmap path, so the test can see that the pick replaces it with the library
    // and group keys.
    bitmap.vars.setString(r2::kBitmapPathKey, "old.png");
    Outcome out;
    watchOutcome(r2::im::pickSpriteTile(&bitmap), out);
    selectLibrary("atlas.xml");
    ASSERT_TRUE(clickText("idle"));
    ASSERT_TRUE(out.resolved);
    EXPECT_DOUBLE_EQ(bitmap.tile->width, 16.0);
    EXPECT_STREQ(bitmap.vars.getString(r2::kTileLibKey), "atlas.xml");
    EXPECT_STREQ(bitmap.vars.getString(r2::kTileGroupKey), "idle");
    EXPECT_FALSE(bitmap.vars.has(r2::kBitmapPathKey));
    EXPECT_TRUE(bitmap.onDestroy.empty() && bitmap.onDelete.empty()) << "the pick takes its hooks away";

    // Deleted while the window is open.
    auto* doomed = new r2::Bitmap();
    Outcome gone;
    watchOutcome(r2::im::pickSpriteTile(doomed), gone);
    frames(2);
    delete doomed;
    // Checked before another frame runs: the deletion itself rejects the promise. The picker is
    // looked for only after the frame that follows.
    EXPECT_TRUE(gone.rejected);
    EXPECT_EQ(gone.reason, "Force Closed");
    frame();
    EXPECT_EQ(openPicker(), nullptr);
    // The collector frees the settled promise; later frames touch nothing of it.
    rd::Promise::collect();
    frames(3);
    EXPECT_FALSE(ImGuiHeadless::wasDrawn(TilePicker::kWindowName));

    // Destroyed into its pool and handed out again: the next owner is never written.
    r2::Bitmap* pooled = r2::Bitmap::fromPool();
    Outcome recycled;
    watchOutcome(r2::im::pickSpriteTile(pooled), recycled);
    frames(2);
    pooled->destroy();
    EXPECT_EQ(recycled.reason, "Force Closed");
    // The pool may hand back the very sprite just destroyed. A picker still holding the old
    // pointer would write its keys into it, which the check for the group key would catch.
    r2::Bitmap* next = r2::Bitmap::fromPool();
    frames(2);
    EXPECT_EQ(openPicker(), nullptr);
    EXPECT_FALSE(next->vars.has(r2::kTileGroupKey));
    next->destroy();
    rd::Promise::collect();
}

// Two ways to end without a pick, told apart by reason: the close button gives "Canceled",
// deletion of the agent gives "Window Deletion".
TEST_F(TilePickerTest, CloseButtonCancelsAndDeletionRejects)
{
    rd::TileRef ref;
    Outcome canceled;
    watchOutcome(r2::im::pickTile(ref), canceled);
    frames(2);
    pressClose();
    EXPECT_TRUE(canceled.rejected);
    EXPECT_EQ(canceled.reason, "Canceled");
    EXPECT_EQ(openPicker(), nullptr) << "gone in the frame of the close";
    frame();
    EXPECT_FALSE(ImGuiHeadless::wasDrawn(TilePicker::kWindowName));

    // Deleted by others while its modal is open: rejected, and the modal leaves the popup stack.
    Outcome deleted;
    watchOutcome(r2::im::pickTile(ref), deleted);
    frames(2);
    ASSERT_NE(openPicker(), nullptr);
    // Deleted between frames, so the promise is rejected right here. ImGui learns of it only in
    // the next frame, after which the popup stack must be empty.
    delete openPicker();
    EXPECT_EQ(deleted.reason, "Window Deletion");
    frame();
    EXPECT_FALSE(ImGuiHeadless::wasDrawn(TilePicker::kWindowName));
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    rd::Promise::collect();
    frames(2);
}

TEST_F(TilePickerTest, PicksReachNoTargetThatEndedMeanwhile)
{
    // A raw target tile released to the pool before the pick.
    r2::Tile* target = rd::Pools::tile.alloc();
    Outcome released;
    watchOutcome(r2::im::pickTileRef(target), released);
    target->release();
    // If the pool returns the tile just released, a pick written through the old pointer would
    // show here as a width of 16 instead of 0.
    r2::Tile* reused = rd::Pools::tile.alloc();
    selectLibrary("atlas.xml");
    ASSERT_TRUE(clickText("idle"));
    EXPECT_TRUE(released.resolved);
    EXPECT_EQ(released.tile, nullptr) << "nobody to give the pick to: the value passed on is empty";
    EXPECT_DOUBLE_EQ(reused->width, 0.0) << "the pool's next owner is left alone";
    reused->release();

    // A reference gone before the pick; and a live raw target gets it.
    auto* ref = new rd::TileRef();
    rd::Promise* late = r2::im::pickTile(*ref);
    delete ref;
    r2::Tile live;
    rd::Promise* direct = r2::im::pickTileRef(&live);
    r2::Tile picked;
    picked.setSize(12, 6);
    // Resolves both promises by hand with a 12 x 6 tile, without any clicks. The first must not
    // touch the deleted reference; the second must copy the size into the live tile.
    late->resolve(std::any(&picked));
    direct->resolve(std::any(&picked));
    EXPECT_DOUBLE_EQ(live.width, 12.0);

    // A stray value type is ignored, not thrown through the frame.
    rd::TileRef other;
    // The value is an int where a tile pointer is expected. A throwing cast would escape from
    // resolve.
    EXPECT_NO_THROW(r2::im::pickTile(other)->resolve(std::any(42)));
    frames(2);
    EXPECT_EQ(openPicker(), nullptr) << "a promise settled by others ends its picker";
    rd::Promise::collect();
}

TEST_F(TilePickerTest, SettingsFileDefaultsTypesAndRewrite)
{
    // With no settings file yet, building a picker prints a message. The output is captured to
    // check it, and capture has to end with GetCapturedStdout.
    testing::internal::CaptureStdout();
    {
        // Built on the stack and never drawn: the constructor alone reads the settings. It must
        // leave the agent list before its scope ends, or the list would keep a pointer to a dead
        // object.
        TilePicker fresh(nullptr);
        EXPECT_FALSE(fresh.preview);
        EXPECT_TRUE(fresh.animated);
        EXPECT_TRUE(fresh.excludeAnimSubFrames);
        fresh.removeFromList();
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[TilePicker] load failed\n"), std::string::npos);

    // Toggling a checkbox writes all three keys, in order.
    r2::im::pickAnim();
    frames(2);
    // One click turns preview from its default false to true; the other two keys are written with
    // the values they already had.
    ASSERT_TRUE(clickText("preview"));
    const std::string text = readSettings();
    const size_t a = text.find("\"preview\": true");
    const size_t b = text.find("\"excludeAnimSubFrames\": true");
    const size_t c = text.find("\"animated\": true");
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos) << text;
    ASSERT_NE(c, std::string::npos) << text;
    EXPECT_TRUE(a < b && b < c) << text;

    struct Case
    {
        const char* file;
        bool preview;
        bool animated;
    };
    // A value of the wrong type keeps its default (1 is not true) while the other keys are still
    // read, and an unknown key is ignored. A file cut short or with an array at the top gives only
    // defaults, even though "preview": true stands in the cut one.
    const Case cases[] = {
        {R"({"preview": 1, "animated": false})", false, false},
        {R"({"preview": true, "extra": [1]})", true, true},
        {R"({"preview": true)", false, true},
        {R"([true])", false, true},
    };
    for (const Case& k : cases)
    {
        writeSettings(k.file);
        TilePicker read(nullptr);
        EXPECT_EQ(read.preview, k.preview) << k.file;
        EXPECT_EQ(read.animated, k.animated) << k.file;
        read.removeFromList();
    }
}

} // namespace
