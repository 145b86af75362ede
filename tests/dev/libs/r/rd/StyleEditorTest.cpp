// The style editor in a bare Dear ImGui context: every field and node drawn open for a style
// with every key and a parent, the editor's actions (autosize defaults, the position drag keeps
// z, a pair added as a pair), scripted clicks on Save writing the file, and a failed save that
// keeps the unsaved warning.

#include "rd/Style.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "rs/Trace.h"

#include "support/ImGuiHeadless.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const r::Color kRed(1.0f, 0.0f, 0.0f, 1.0f);

class StyleEditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/style-editor";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        rs::traceHook = [this](const char* m) { m_log.push_back(m); };
    }
    void TearDown() override { rs::traceHook = nullptr; }

    // Marks the tree nodes of the path open (ids as the editor makes them).
    static void openPath(std::initializer_list<const void*> objects, std::initializer_list<const char*> nodes)
    {
        int pushed = 0;
        for (const void* o : objects)
        {
            ImGui::PushID(o);
            ++pushed;
        }
        for (const char* n : nodes)
        {
            ImGui::GetStateStorage()->SetInt(ImGui::GetID(n), 1);
            ImGui::PushID(n);
            ++pushed;
        }
        for (int i = 0; i < pushed; ++i)
            ImGui::PopID();
    }
    static void openEditor(const rd::Style& style)
    {
        openPath({&style}, {"##style"});
        for (const char* n : {"offset/margin/padding", "Spacing", "Colors", "raw data", "Parent"})
            openPath({&style}, {"##style", n});
    }

    bool logged(const std::string& fragment) const
    {
        for (const std::string& l : m_log)
        {
            if (l.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    std::vector<std::string> m_log;
};

TEST_F(StyleEditorTest, DrawsEveryFieldOfAStyleAndItsParent)
{
    vtest::ImGuiHeadless ui;
    rd::Style parent;
    parent.name.set("base %s %n");
    parent.setColor("em-color", kRed);
    rd::Style style;
    style.name.set("full");
    style.parent = &parent;
    style.setPosition(1.0f, 2.0f, 3.0f);
    style.setTextTransform(2);
    style.imAddAutosize();
    style.setFontSize(12);
    style.setOffset(1, 2, 3, 4);
    style.setMargin(1, 2, 3, 4);
    style.setPadding(1, 2, 3, 4);
    style.setVerticalSpacing(3);
    style.setFloat("horizontal-spacing", 2.5f);
    for (const char* key : {"color", "color:focused", "color:active", "color:greyed", "background-color",
                            "strong-color", "drop-shadow-color", "outline-color"})
        style.setColor(key, kRed);
    bool changed = false;
    auto draw = [&] {
        openEditor(style);
        ImGui::PushID(&style);
        ImGui::PushID("##style");
        ImGui::PushID("Parent");
        openPath({&parent}, {"##style"});
        for (const char* n : {"offset/margin/padding", "Spacing", "Colors", "raw data"})
            openPath({&parent}, {"##style", n});
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
        changed |= style.im();
    };
    ui.windowFrame(draw);
    ui.windowFrame(draw);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(ui.shows("full"));
    EXPECT_TRUE(ui.shows("base %s %n")) << "a name from data is drawn as it is";
    EXPECT_TRUE(ui.shows("autosize desired font size"));
    EXPECT_TRUE(ui.shows("font-size"));
    EXPECT_TRUE(ui.shows("strong-color"));
    EXPECT_TRUE(ui.shows("Values:"));
    EXPECT_TRUE(ui.shows("Reload"));
    EXPECT_TRUE(ui.shows("em-color")) << "the parent's colour is a field of the child";
}

TEST_F(StyleEditorTest, ActionsKeepWhatTheyShould)
{
    rd::Style style;
    style.imAddAutosize();
    EXPECT_EQ(style.findVec4i("font-autosize"), (std::array<int32_t, 4>{250, 28, 22, 0}));
    style.setPosition(1.0f, 2.0f, 7.0f);
    style.imSetPositionXY(4.0f, 5.0f);
    EXPECT_EQ(style.getPosition().x, 4.0f);
    EXPECT_EQ(style.getPosition().z, 7.0f) << "the drag edits x and y only";

    // The add buttons of a field, clicked: a pair is added as a pair, a colour as white.
    vtest::ImGuiHeadless ui;
    auto draw = [&] {
        ImGui::PushID(&style);
        style.imVec2i("size");
        ui.mark("size");
        style.imColor("color");
        ui.mark("color");
        ImGui::PopID();
    };
    ui.windowFrame(draw);
    ui.click("size", draw);
    ASSERT_TRUE(style.vals.getVec2i("size").has_value());
    EXPECT_EQ(style.vals.getVec2i("size")->x, 0);
    ui.release(draw);
    ui.click("color", draw);
    EXPECT_TRUE(style.vals.has("color"));
    EXPECT_EQ(style.getTextColor(), r::Color(1.0f, 1.0f, 1.0f, 1.0f));
}

TEST_F(StyleEditorTest, SaveWritesTheFileAndAFailedSaveKeepsTheWarning)
{
    vtest::ImGuiHeadless ui;
    rd::Style style;
    style.name.set("menu");
    style.setFontSize(14);
    ASSERT_TRUE(style.unsaved);
    auto draw = [&] {
        openPath({&style}, {"##style"});
        style.im();
    };
    ui.windowFrame(draw);
    const ImVec2 save = vtest::ImGuiHeadless::textPosition("Headless", "Save");
    ASSERT_GE(save.x, 0.0f);
    ui.clickAt(save, draw);
    EXPECT_TRUE(fs::exists(m_root + "/editor/prefabs/menu.style.json"));
    EXPECT_FALSE(style.unsaved);
    rd::Style loaded;
    loaded.setName("menu");
    EXPECT_EQ(loaded.getFontSize(), 14);

    // Unwritable (a folder stands where the file would go): reported, the style stays unsaved.
    style.name.set("blocked");
    style.setFontSize(15);
    fs::create_directories(m_root + "/editor/prefabs/blocked.style.json");
    m_log.clear();
    ui.release(draw);
    ui.clickAt(vtest::ImGuiHeadless::textPosition("Headless", "Save"), draw);
    EXPECT_TRUE(style.unsaved);
    EXPECT_TRUE(logged("unable to save style blocked"));
    EXPECT_TRUE(fs::is_directory(m_root + "/editor/prefabs/blocked.style.json"));

    // Hostile names are refused, with the failure reported.
    style.name.set("../../escape");
    m_log.clear();
    EXPECT_FALSE(style.imSave());
    EXPECT_TRUE(logged("unable to save style ../../escape"));
    EXPECT_FALSE(fs::exists(m_root + "/escape.style.json"));
    EXPECT_FALSE(fs::exists(fs::path(m_root).parent_path() / "escape.style.json"));
}

// A change handler that ends the style it edits: the editor touches nothing of it afterwards,
// leaves Dear ImGui's stacks balanced, and a second style's editor in the same window goes on.
TEST_F(StyleEditorTest, AChangeHandlerMayEndTheStyleBeingEdited)
{
    for (const char* button : {"font-size", "Reset", "Reload"})
    {
        SCOPED_TRACE(button);
        vtest::ImGuiHeadless ui;
        auto* style = new rd::Style();
        style->name.set("doomed");
        rd::Style other;
        other.name.set("other");
        other.setFontSize(11);
        int ended = 0;
        style->onChanged.add([&] {
            ++ended;
            delete style;
            style = nullptr;
        });
        bool otherChanged = false;
        auto draw = [&] {
            if (style)
            {
                openPath({style}, {"##style"});
                style->im();
            }
            openPath({&other}, {"##style"});
            otherChanged |= other.im();
        };
        ui.windowFrame(draw);
        const ImVec2 at = vtest::ImGuiHeadless::textPosition("Headless", button);
        ASSERT_GE(at.x, 0.0f);
        ui.clickAt(at, draw);
        ui.release(draw);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(style, nullptr);
        EXPECT_FALSE(otherChanged);
        EXPECT_TRUE(ui.shows("other"));
        delete style;
    }
}

} // namespace
