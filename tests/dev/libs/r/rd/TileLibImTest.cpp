// The tile library's inspectors and the tile reference's, driven headless under the sanitisers:
// a library built in memory (bare pages), its filter narrowing the group list, the group and
// frame panels opened from it, and "Change Tile" opening the picker, whose pick reaches the
// reference and marks it changed.

#include "rd/TileLib.h"
#include "rd/TileRef.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "r2/Tile.h"
#include "r2/TilePicker.h"
#include "rd/Promise.h"
#include "rs/Framework.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"
#include "support/TestEnvironment.h"

#include "dev/libs/r/r2/BatchSupport.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using vtest::ImGuiHeadless;

vtest::BareTexture g_inspectedPage{64, 64};
bool g_pageRetained = false;
Vantu::Texture* loadInspectedPage(const std::string&, int, bool retain)
{
    g_pageRetained = retain;
    return &g_inspectedPage;
}
void releaseInspectedPage(Vantu::Texture*) {}

// Opens a tree node whose id is a pointer, inside the scopes given, before it is drawn.
void openPointerNode(const void* scope, const void* node)
{
    ImGui::PushID(scope);
    ImGui::GetStateStorage()->SetInt(ImGui::GetID(node), 1);
    ImGui::PopID();
}

class TileLibIm : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        const std::string root = vtest::tempRoot() + "/tile-lib-im";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        m_files.init();
        m_files.setBasePath(root);
        m_savedSource = rd::TileLib::pageSource;
        rd::TileLib::pageSource = {&loadInspectedPage, &releaseInspectedPage};
        m_lib = new rd::TileLib();
        m_lib->name = "atlas.xml";
        ASSERT_TRUE(m_lib->addPage("atlas.png", 0, false));
        m_lib->addFrame("idle", 0, 0, 0, 16, 8, 0, 0, 16, 8);
        for (int f = 0; f < 3; ++f)
            m_lib->addFrame("walk", f, 16 + 8 * f, 0, 8, 6, 0, 0, 8, 6);
        m_lib->setAnim("walk", Vantu::vector<int>{2, 0, 1});
        m_lib->addFrame("walk2", 0, 0, 16, 8, 8, 0, 0, 8, 8);
        m_lib->addTag("hero");
        m_lib->addTag("level1");
    }
    void TearDown() override
    {
        rd::TileLib::retainTextureDataSwitch = false;
        for (rd::Agent* a : std::vector<rd::Agent*>(rs::enterFrameProcesses.agents))
        {
            if (a && std::string(a->name.c_str()) == r2::im::TilePicker::kWindowName)
                delete a;
        }
        rd::Promise::collect();
        delete m_lib;
        rd::TileLib::pageSource = m_savedSource;
        BatchFixture::TearDown();
    }
    static r2::im::TilePicker* openPicker()
    {
        return static_cast<r2::im::TilePicker*>(rs::enterFrameProcesses.findByName(r2::im::TilePicker::kWindowName));
    }

    ImGuiHeadless m_gui{1280.0f, 4000.0f};
    Vantu::WinFileMgr m_files;
    rd::TileLib* m_lib = nullptr;
    rd::TilePageSource m_savedSource;
};

TEST_F(TileLibIm, TheFilterNarrowsTheGroupsAndTheirPanelsOpen)
{
    rd::TileLib& lib = *m_lib;
    const auto draw = [&] { lib.im(); };
    m_gui.windowFrame(draw);
    for (const char* row : {"RETAIN_TEXTURE_DATA", "hasChanged", "defaultCenterX", "defaultFrameRate", "speed",
                            "name: atlas.xml", "filter", "idle", "walk2", "Tile info:", "updateTags"})
        EXPECT_TRUE(m_gui.shows(row)) << row << " in " << m_gui.text();
    const std::string& shown = m_gui.text();
    const size_t hero = shown.find("hero,");
    ASSERT_NE(hero, std::string::npos) << shown;
    const std::string tagRow = shown.substr(hero, shown.find('\n', hero) - hero);
    EXPECT_NE(tagRow.find("level1,"), std::string::npos) << "the tags on one row: " << shown;
    EXPECT_LT(m_gui.text().find("idle"), m_gui.text().find("walk2")) << "groups in name order";

    // Typed into the filter box, case-sensitive.
    m_gui.windowFrame([&] {
        vtest::activateText({&lib}, "filter");
        draw();
    });
    m_gui.windowFrame(draw);
    m_gui.type("walk", draw);
    m_gui.windowFrame(draw);
    m_gui.release(draw);
    // The box lets go of the keyboard, so the text set below is not written over.
    m_gui.windowFrame([&] {
        ImGui::ClearActiveID();
        draw();
    });
    EXPECT_EQ(std::string(lib.filter.c_str()), "walk");
    EXPECT_TRUE(m_gui.shows("walk2")) << m_gui.text();
    EXPECT_FALSE(m_gui.shows("idle")) << m_gui.text();
    lib.filter = "Walk";
    m_gui.windowFrame(draw);
    EXPECT_FALSE(m_gui.shows("walk2")) << "the filter keeps letter case";

    // The group's panel from its row, its frame and animation trees open.
    lib.filter = "";
    rd::TileGroup* walk = lib.getGroup("walk");
    ASSERT_NE(walk, nullptr);
    char frameLabel[32];
    std::snprintf(frameLabel, sizeof(frameLabel), "1##%x", unsigned(reinterpret_cast<uintptr_t>(walk) & 0xFFFFFFFFu));
    m_gui.windowFrame([&] {
        openPointerNode(&lib, walk);
        // The group's row pushes its pointer, and so does the group's panel.
        vtest::setOpen({&lib, walk, walk}, "frames");
        vtest::setOpen({&lib, walk, walk, "frames"}, frameLabel);
        vtest::setOpen({&lib, walk, walk}, "anim frames");
        vtest::setOpen({&lib, walk, walk, "anim frames", 0}, "frame");
        draw();
    });
    m_gui.windowFrame(draw);
    for (const char* row : {"id: walk", "maxWid: 8", "maxHei: 6", "frames", "x: 24", "wid: 8", "hei: 6", "texSlot: 0",
                            "hasPivot: false", "anim frames", "idx: 0", "fr: 2", "x: 32"})
        EXPECT_TRUE(m_gui.shows(row)) << row << " in " << m_gui.text();
}

TEST_F(TileLibIm, TheRetainSwitchKeepsThePagesOfLaterLoads)
{
    ImGuiHeadless& gui = m_gui;
    const auto draw = [&] { m_lib->im(); };
    gui.windowFrame([&] {
        vtest::activate({m_lib}, "RETAIN_TEXTURE_DATA");
        draw();
    });
    gui.windowFrame(draw);
    ASSERT_TRUE(rd::TileLib::retainTextureDataSwitch);
    rd::TileLib other;
    ASSERT_TRUE(other.addPage("other.png", 0, false));
    EXPECT_TRUE(g_pageRetained) << "the switch keeps the decoded image whatever the loader asked";
    rd::TileLib::retainTextureDataSwitch = false;
    ASSERT_TRUE(other.addPage("other.png", 0, false));
    EXPECT_FALSE(g_pageRetained);
}

TEST_F(TileLibIm, ChangeTileOpensThePickerWhosePickReachesTheReference)
{
    rd::TileRef ref;
    ref.set("idle", m_lib);
    bool pressed = false;
    const auto draw = [&] { pressed |= ref.im(); };
    m_gui.windowFrame([&] {
        vtest::setOpen({&ref}, "Tile Package");
        vtest::setOpen({&ref, "Tile Package"}, "Tile");
        draw();
    });
    m_gui.windowFrame(draw);
    EXPECT_TRUE(m_gui.shows("Tile Package : idle")) << m_gui.text();
    EXPECT_TRUE(m_gui.shows("group: idle")) << m_gui.text();
    EXPECT_TRUE(m_gui.shows("Tile info:")) << "the reference's tile";
    EXPECT_FALSE(pressed);

    m_gui.windowFrame([&] {
        vtest::activate({&ref, "Tile Package"}, "Change Tile");
        draw();
    });
    m_gui.windowFrame(draw);
    EXPECT_TRUE(pressed);
    r2::im::TilePicker* picker = openPicker();
    ASSERT_NE(picker, nullptr) << "the button opens the tile picker";
    EXPECT_FALSE(ref.changed) << "nothing picked yet";

    // Settled as a click on the group does.
    picker->library = m_lib;
    picker->group = m_lib->getGroup("walk2");
    m_lib->getTile(picker->group, 0, 0.0f, 0.0f, picker->tile);
    rd::Promise* settled = picker->promise;
    picker->promise = nullptr;
    picker->done = true;
    settled->resolve(std::any(picker->tile));
    EXPECT_TRUE(ref.changed);
    EXPECT_EQ(std::string(ref.group.c_str()), "walk2");
    EXPECT_EQ(ref.tile->y, 16);
}

} // namespace
