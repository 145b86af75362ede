// The engine's Dear ImGui widgets on a headless context: the value-history plot and its pruning,
// the file picker's listing rules over a real folder, the colour packing and the value texts.

#include "extern/imgui/4-menus/imgui_user.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A bare Dear ImGui context: each frame runs one window's widgets.
class ImGuiUserTest : public ::testing::Test
{
protected:
    // Does just enough for NewFrame to run with neither a window nor a renderer behind it.
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null name stops Dear ImGui from loading or saving its settings file, so no window
        // state passes from one run to the next.
        io.IniFilename = nullptr;
        // NewFrame asserts on a negative display size, and the default is negative until someone
        // sets it.
        io.DisplaySize = ImVec2(400, 300);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // The pixels themselves are not used. Asking for them builds the font atlas, which
        // NewFrame needs when no renderer backend does that job.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override
    {
        // Histories of this context go with it.
        while (ImGuiUser::GetPlotHistoryCount() > 0)
            frames(1000, {});
        // The pruning loop above runs whole frames, so the context may only be destroyed after it.
        ImGui::DestroyContext();
    }

    // Pruning comes after NewFrame, so it sees the new frame number, and before the widgets, so an
    // expired history is already gone when they look it up.
    template <typename F>
    void frame(F&& widgets)
    {
        ImGui::NewFrame();
        ImGuiUser::PrunePlotHistories();
        ImGui::Begin("W");
        widgets();
        ImGui::End();
        ImGui::Render();
    }
    void frames(int n, const std::function<void()>& widgets)
    {
        for (int i = 0; i < n; ++i)
            frame([&] {
                // Callers pass {} for idle frames, and calling an empty std::function would throw.
                if (widgets)
                    widgets();
            });
    }
    // The lookup costs one full frame, pruning included, so each call also ages the histories.
    // Returns null once the entry is gone.
    const ImGuiUser::PlotHistoryEntry* history(const char* label)
    {
        const ImGuiUser::PlotHistoryEntry* e = nullptr;
        frame([&] { e = ImGuiUser::FindPlotHistory(label); });
        return e;
    }
};

} // namespace

TEST_F(ImGuiUserTest, PlotHistoryKeepsSamplesAndResetsOnANewCount)
{
    // A count of 0 selects the default ring of 120 samples, as the size check below shows.
    frame([] {
        ImGuiUser::PlotHistory("fps", 1.0f, 0, 10, 0, "%.1f", ImVec2(0, 0));
        ImGuiUser::PlotHistory("fps", 2.0f, 0, 10, 0, "%.1f", ImVec2(0, 0)); // same frame: a sample, no draw
    });
    // FLT_MAX draws the plot without storing a sample, so writeIndex stays at 2.
    frame([] { ImGuiUser::PlotHistory("fps", FLT_MAX, 0, 10, 0, "%.1f", ImVec2(0, 0)); });
    const ImGuiUser::PlotHistoryEntry* e = history("fps");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->samples.size(), 120u);
    EXPECT_EQ(e->writeIndex, 2);
    EXPECT_EQ(e->samples[0], 1.0f);
    EXPECT_EQ(e->samples[1], 2.0f);

    // Going from 120 samples to 60 discards the old ones: 5.0 lands in slot 0 and slot 1 reads 0,
    // not the earlier 2.0.
    frame([] { ImGuiUser::PlotHistory("fps", 5.0f, 0, 10, 60, "%.1f", ImVec2(0, 0)); });
    e = history("fps");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->samples.size(), 60u);
    EXPECT_EQ(e->writeIndex, 1);
    EXPECT_EQ(e->samples[0], 5.0f);
    EXPECT_EQ(e->samples[1], 0.0f);

    // The ring wraps.
    frames(60, [] { ImGuiUser::PlotHistory("fps", 7.0f, 0, 10, 60, "%.1f", ImVec2(0, 0)); });
    // Writing resumed at slot 1, so 59 samples fill slots 1 to 59 and the 60th replaces the 5.0 in
    // slot 0, leaving writeIndex at 1 again.
    e = history("fps");
    EXPECT_EQ(e->writeIndex, 1);
    EXPECT_EQ(e->samples[0], 7.0f);

    frame([] { ImGuiUser::ForgetPlotHistory("fps"); });
    EXPECT_EQ(history("fps"), nullptr);

    // The capture has to exist before the frame that passes the null label, so that it can count
    // the assertion.
    vtest::AssertCapture capture;
    frame([] { ImGuiUser::PlotHistory(nullptr, 1.0f, 0, 1, 0, "%f", ImVec2(0, 0)); });
    EXPECT_EQ(capture.countMessage("label"), 1u);
}

// The default ring lasts 400 frames after its last draw and the 1000-sample one lasts 1000.
// Looking a history up does not renew it: "short" is found at F + 400 and still expires one frame
// later.
TEST_F(ImGuiUserTest, HistoriesNotDrawnArePrunedAfterTheirTime)
{
    frame([] {
        ImGuiUser::PlotHistory("short", 1.0f, 0, 1, 0, "%f", ImVec2(0, 0));
        ImGuiUser::PlotHistory("long", 1.0f, 0, 1, 1000, "%f", ImVec2(0, 0));
    });
    // Drawn at frame F; each history() call below runs one more frame.
    frames(399, {});
    EXPECT_NE(history("short"), nullptr) << "F + 400: not drawn for 399 frames";
    EXPECT_EQ(history("short"), nullptr) << "F + 401";
    EXPECT_NE(history("long"), nullptr) << "F + 402";
    // The three lookups above reached F + 402, so 597 idle frames lead to F + 999 and the next
    // lookup runs at F + 1000.
    frames(597, {});
    EXPECT_NE(history("long"), nullptr) << "F + 1000";
    EXPECT_EQ(history("long"), nullptr) << "F + 1001";
}

TEST(ImGuiUserListingTest, FilePickerListsByTheRules)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("imgui_user_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "sub");
    fs::create_directories(root / ".hidden");
    fs::create_directories(root / "Alpha");
    fs::create_directories(root / "empty");
    const std::string longName(200, 'n');
    // Each name probes one rule: A.PNG matches whatever its case, a bare ".png" is left out, a dot
    // file is listed although the .hidden folder is not, and the backslash and the 204-character
    // name must come back unchanged.
    for (const std::string& name :
         {std::string("b.png"), std::string("A.PNG"), std::string(".png"), std::string(".secret.png"),
          std::string("c.txt"), std::string("a\\b.png"), longName + ".png"})
        std::ofstream(root / name) << "x";

    Vantu::WinFileMgr files;
    const std::string folder = root.string() + "/";
    // One listing serves all the calls, so the later checks also show that ListFolder replaces old
    // results instead of appending to them.
    ImGuiUser::FolderListing listing;
    ASSERT_TRUE(ImGuiUser::ListFolder(folder.c_str(), ".png", nullptr, listing));
    EXPECT_EQ(listing.folders, (std::vector<std::string>{"Alpha", "empty", "sub"}));
    EXPECT_EQ(listing.files,
              (std::vector<std::string>{".secret.png", "A.PNG", "a\\b.png", "b.png", longName + ".png"}));

    // With no extension given, the callback alone picks the files.
    ASSERT_TRUE(ImGuiUser::ListFolder(
        folder.c_str(), nullptr, [](const char*, const char* name) { return name[0] == 'c'; }, listing));
    EXPECT_EQ(listing.files, (std::vector<std::string>{"c.txt"}));

    // An empty folder is a success with nothing in it, while a missing one returns false.
    ASSERT_TRUE(ImGuiUser::ListFolder((folder + "empty/").c_str(), ".png", nullptr, listing));
    EXPECT_TRUE(listing.files.empty() && listing.folders.empty());
    EXPECT_FALSE(ImGuiUser::ListFolder((folder + "missing/").c_str(), nullptr, nullptr, listing));
    EXPECT_EQ(ImGuiUser::NoFilesText(".png"), "<No \".png\" files>");
    EXPECT_EQ(ImGuiUser::NoFilesText(""), "<No files>");
    EXPECT_EQ(ImGuiUser::NoFilesText(nullptr), "<No files>");
    fs::remove_all(root);
}

TEST(ImGuiUserColorTest, ChannelsAreSaturatedAndPackedLowByteRed)
{
    struct Row
    {
        Vantu::Color c;
        uint32_t packed;
    };
    // Red sits in the lowest byte and alpha in the highest. Channels are clamped to 0..1, then
    // scaled by 255 and truncated: 0.5 gives 127.5, hence 0x7F and not 0x80.
    const Row rows[] = {
        {{1, 0, 0, 1}, 0xFF0000FFu},
        {{0, 1, 0, 0}, 0x0000FF00u},
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0x7F7F7F7Fu},
        {{1.5f, -0.2f, 0.5f, 1}, 0xFF7F00FFu}, // no spill into green, no negative conversion
    };
    for (const Row& r : rows)
        EXPECT_EQ(ImGuiUser::ColorToU32(r.c), r.packed) << r.c.r << " " << r.c.g << " " << r.c.b << " " << r.c.a;
}

TEST_F(ImGuiUserTest, ValueTextsAndItemRelease)
{
    // The texts as Dear ImGui's log records them.
    std::string text;
    frame([&] {
        ImGui::LogToBuffer();
        ImGuiUser::ValueVector2("v", Vantu::Vector2(3, 4), true, "%.1f");
        ImGuiUser::ValueVector3("v3", Vantu::Vector3(1, 2, 2), false, "%.0f");
        const float q[4] = {0, 0, 0, 1};
        ImGuiUser::ValueQuaternion("q", q, true, "%.1f");
        ImGuiUser::ValueMatrix44("m", Vantu::Matrix44(), true, "%.0f");
        // A number format far too long: the label alone, nothing overflows.
        ImGuiUser::ValueVector2("long", Vantu::Vector2(1, 1), false, std::string(600, 'x').c_str());
        ImGuiUser::HelpMarker("help");
        // Copied before LogFinish, which clears the log buffer.
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
    });
    // The norm of (3, 4) is 5. A matrix prints one row per line with that row's own norm, and rows
    // after the first are indented to the width of "m: ".
    const char* expected[] = {"v: (3.0, 4.0) norm=5.0",
                              "v3: (1, 2, 2)",
                              "q: (0.0, 0.0, 0.0, 1.0) norm=1.0",
                              "m: (1, 0, 0, 0) norm=1",
                              "   (0, 1, 0, 0) norm=1",
                              "   (0, 0, 0, 1) norm=1",
                              "long"};
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;

    // Pressing a button for two frames and releasing: "just released" on the release frame only.
    ImGuiIO& io = ImGui::GetIO();
    std::vector<bool> released;
    ImVec2 buttonCentre;
    // A first frame lays the button out so that its centre is known. The loop below submits the
    // same label and size, which keeps its id and place.
    frame([&] {
        ImGui::Button("b", ImVec2(50, 20));
        buttonCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                              (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    });
    io.MousePos = buttonCentre;
    // The first frame only hovers, so the second is a fresh press. The fourth is the first with
    // the button up again, hence the single true at index 3.
    for (bool down : {false, true, true, false, false})
    {
        // Set before the frame starts, because NewFrame works out presses and releases from the
        // change in this state.
        io.MouseDown[0] = down;
        frame([&] {
            ImGui::Button("b", ImVec2(50, 20));
            released.push_back(ImGuiUser::IsItemJustReleased());
        });
    }
    EXPECT_EQ(released, (std::vector<bool>{false, false, false, true, false}));
}
