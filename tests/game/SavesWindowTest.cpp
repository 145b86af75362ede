/*
 * Drives the saves window through a headless Dear ImGui and checks both the text it draws and what
 * its buttons do to the fixture's m_saves and the files on disk. A test alternates frame(), which
 * draws once and returns the logged text, with click(), which runs as many frames as it needs to
 * find an item and press it. Open headers and nodes persist between frames, so an item must be
 * revealed by earlier clicks before it can be hit. A last test needs no window and checks how
 * failure values become text.
 */
#include "SavesFixture.h"

#include "support/ImGuiHeadless.h"

#include <initializer_list>

namespace {

using namespace gtest_saves;

constexpr float kWindowWidth = 420.0f;
constexpr float kWindowHeight = 900.0f;
// Must stay below the height of an item, or the scan in click() could step over it.
constexpr float kScanStep = 3.0f;

class SavesWindowTest : public SavesFixture
{
protected:
    // One frame of the window at a fixed place; the text it drew. The content is drawn in a
    // window of the same name opened here, since ending a window also ends Dear ImGui's log.
    std::string frame()
    {
        std::string text;
        m_imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight));
            if (m_useWindow)
            {
                m_saves->imWindow();
                return;
            }
            ImGui::Begin("Saves", &Saves::imWindowOpen);
            ImGui::LogToBuffer();
            m_saves->im();
            // Copied before LogFinish(), which empties the buffer.
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
        return text;
    }

    // The id of an item reached through the labels of the tree nodes that hold it.
    static ImGuiID idOf(std::initializer_list<const char*> path)
    {
        // Dear ImGui seeds each id with that of its parent, starting from the hash of the window's
        // name. {"alice", "Load"} is thus "Load" hashed with the id of "alice", which tells it
        // from the "Load" under "bob". The path leaves out headers that push no id, such as
        // "Profile List".
        ImGuiID id = ImHashStr("Saves");
        for (const char* label : path)
            id = ImHashStr(label, 0, id);
        return id;
    }

    // Moves the pointer over the window until the item is under it, then presses and releases
    // the button there. False when no place of the window hovers it.
    bool click(std::initializer_list<const char*> path)
    {
        const ImGuiID id = idOf(path);
        ImGuiIO& io = ImGui::GetIO();
        io.MouseDown[0] = false;
        for (float y = 0; y < kWindowHeight; y += kScanStep)
        {
            // Tries x = 12, 36, ... 204, nine places a row over the left half. With 300 rows, a
            // missing item costs 2700 frames before the false.
            for (float x = 12; x < kWindowWidth / 2; x += 24)
            {
                io.MousePos = ImVec2(x, y);
                frame();
                if (ImGui::GetCurrentContext()->HoveredId != id)
                    continue;
                // Press and release need a frame each, since a button or node reacts to the change
                // of state it sees between frames.
                io.MouseDown[0] = true;
                frame();
                io.MouseDown[0] = false;
                frame();
                // Parked outside the window, so that no item is hovered in the frames that follow.
                io.MousePos = ImVec2(-1, -1);
                return true;
            }
        }
        return false;
    }

    static bool holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

    vtest::ImGuiHeadless m_imgui{1280.0f, 1000.0f};
    // Chooses what frame() draws: true calls imWindow(), which leaves the returned text empty;
    // false logs the content.
    bool m_useWindow = false;
};

TEST_F(SavesWindowTest, ShowsTheCacheOnlyAndDrivesTheProfiles)
{
    writeFile(tablePath(), R"({"root":{"profile_table":["alice","bob"]}})");
    writeFile(profilePath("alice"), R"({"name":"alice","config":{"hasData":false}})");
    writeFile(profilePath("bob"), R"({"name":"bob"})");

    EXPECT_FALSE(Saves::imWindowOpen);
    m_useWindow = true;
    frame();
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("Saves")) << "drawn whatever its open flag";
    ASSERT_TRUE(click({"Profile List"})) << "the window's own content";
    // The header opened through imWindow() stays open here, as both ways draw into the window
    // named "Saves".
    m_useWindow = false;
    std::string text = frame();
    EXPECT_TRUE(holds(text, "No loaded local prefs"));
    EXPECT_FALSE(holds(text, "Last result"));
    ASSERT_TRUE(click({"Actions"}));
    text = frame();
    EXPECT_TRUE(holds(text, "No opened profile"));
    EXPECT_FALSE(holds(text, "alice")) << "the window reads no table:\n" << text;
    EXPECT_FALSE(fs::exists(prefsPath())) << "nor the preferences";

    // This call reads the table and fills the cache; the next frame shows the names it did not
    // show before.
    ASSERT_EQ(m_saves->getProfileList().size(), 2u);
    text = frame();
    EXPECT_TRUE(holds(text, "alice") && holds(text, "bob")) << text;

    // Opens the node first: its "Load" button is not drawn while it is closed.
    ASSERT_TRUE(click({"alice"}));
    ASSERT_TRUE(click({"alice", "Load"}));
    ASSERT_NE(m_saves->getProfile(), nullptr);
    EXPECT_EQ(m_saves->getProfile()->name, "alice");
    text = frame();
    EXPECT_TRUE(holds(text, "name: alice")) << text;
    EXPECT_TRUE(holds(text, "dirty: false"));
    EXPECT_FALSE(holds(text, "No opened profile"));

    // Loading another closes the open one first.
    ASSERT_TRUE(click({"bob"}));
    ASSERT_TRUE(click({"bob", "Load"}));
    ASSERT_NE(m_saves->getProfile(), nullptr);
    EXPECT_EQ(m_saves->getProfile()->name, "bob");

    ASSERT_TRUE(click({"Save profile"}));
    EXPECT_EQ(m_saves->lastResult, "Save Prof success");

    // A profile whose file cannot be written.
    fs::remove(profilePath("bob"));
    // A directory now stands at the file's path, so opening it for writing fails.
    fs::create_directories(profilePath("bob"));
    ASSERT_TRUE(click({"Save profile"}));
    EXPECT_EQ(m_saves->lastResult, "Save Prof FAILED cannot write file");
    text = frame();
    EXPECT_TRUE(holds(text, "Last result: Save Prof FAILED cannot write file")) << text;

    ASSERT_TRUE(click({"bob", "Unload"}));
    EXPECT_EQ(m_saves->getProfile(), nullptr);
    // The node of "alice" is still open from the first load, so one click is enough.
    ASSERT_TRUE(click({"alice", "Load"}));
    ASSERT_TRUE(click({"Close profile"}));
    EXPECT_EQ(m_saves->getProfile(), nullptr);
    EXPECT_EQ(m_saves->lastResult, "Save Prof FAILED cannot write file") << "closing leaves the last result";

    // The results went to the collector, which deletes them once settled.
    EXPECT_FALSE(rd::Promise::releaseList().empty());
    rd::Promise::collect();
    EXPECT_TRUE(rd::Promise::releaseList().empty());
}

TEST_F(SavesWindowTest, SavesThePrefs)
{
    frame();
    ASSERT_TRUE(click({"Actions"}));
    ASSERT_TRUE(click({"Save prefs"}));
    EXPECT_EQ(m_saves->lastResult, "Save Prefs FAILED") << "nothing loaded to save";

    // Keeps anything printed while the preferences open and change out of the test's output.
    testing::internal::CaptureStdout();
    m_saves->openPrefs()->setLevelCompleted("w");
    testing::internal::GetCapturedStdout();
    // With the file gone, its existence after the click can only come from the "Save prefs"
    // button.
    fs::remove(prefsPath());
    std::string text = frame();
    EXPECT_FALSE(holds(text, "No loaded local prefs"));
    EXPECT_TRUE(holds(text, "Local Prefs"));
    ASSERT_TRUE(click({"Save prefs"}));
    EXPECT_EQ(m_saves->lastResult, "Save Prefs success");
    EXPECT_TRUE(fs::exists(prefsPath()));
    rd::Promise::collect();
}

// std::any_cast matches the exact type, so char* and const char* are separate cases. A null
// pointer gives an empty text, while an int or an empty any gives the unknown failure.
TEST(SavesWindowText, FailureValuesOfAnyType)
{
    const char* cText = "c text";
    char buffer[] = "buffer";
    EXPECT_EQ(Saves::failureText(std::any(std::string("s"))), "s");
    EXPECT_EQ(Saves::failureText(std::any(cText)), "c text");
    EXPECT_EQ(Saves::failureText(std::any(static_cast<char*>(buffer))), "buffer");
    EXPECT_EQ(Saves::failureText(std::any(static_cast<const char*>(nullptr))), "");
    EXPECT_EQ(Saves::failureText(std::any(42)), Saves::kUnknownFailure);
    EXPECT_EQ(Saves::failureText(std::any()), Saves::kUnknownFailure);
}

} // namespace
