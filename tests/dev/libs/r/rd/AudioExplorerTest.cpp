// The audio manager's debug panel on a headless Dear ImGui context: every header and tree open
// and closed over the game's banks and a nested test bank, buttons pressed through Dear ImGui's
// own activation, and the "Add Bank" path rule. A Dear ImGui check that fails aborts the test.
#include "dev/libs/r/rd/AudioManFixture.h"

#include "r2/Graphics.h"
#include "r2/GraphicsDebug.h"
#include "r2/Scene.h"
#include "rd/Garbage.h"
#include "support/ImGuiHeadless.h"
#include "support/TestEnvironment.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <optional>

using namespace vtest::audio;
using rd::AudioMan;

namespace {

constexpr const char* kPlayIcon = "\xEE\x80\xB7";
constexpr const char* kSelectIcon = "\xEE\x85\xA2";
constexpr const char* kHeaders[] = {"Debug", "Listener", "System Parameters", "Buses",
                                    "VCA",   "Files",    "Playing",           "Events"};

using IdPath = std::vector<std::string>;

class AudioExplorer : public AudioManFixture
{
protected:
    std::optional<vtest::ImGuiHeadless> m_gui;

    void SetUp() override
    {
        AudioManFixture::SetUp();
        // Tall enough that no row is clipped: clipped items are not activated.
        m_gui.emplace(2000.0f, 20000.0f);
    }

    void TearDown() override
    {
        m_gui.reset();
        AudioManFixture::TearDown();
    }

    // The game's own banks and sounds in the data folder.
    void useGameData()
    {
        const auto options = std::filesystem::copy_options::recursive |
                             std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy(vtest::sourceDir() + "/res/fmod", m_root + "/fmod", options);
        std::filesystem::copy(vtest::sourceDir() + "/res/sfx", m_root + "/sfx", options);
    }

    // The id of an item under the panel's id and the given tree labels.
    ImGuiID idOf(const IdPath& parents, const std::string& label)
    {
        ImGui::PushID(&manager());
        for (const std::string& p : parents)
            ImGui::PushID(p.c_str());
        const ImGuiID id = ImGui::GetID(label.c_str());
        for (size_t i = 0; i < parents.size(); ++i)
            ImGui::PopID();
        ImGui::PopID();
        return id;
    }

    // One frame of the panel; before it, the listed nodes are set open (or closed) and the
    // listed item is activated as a click would.
    void frame(const std::vector<std::pair<IdPath, std::string>>& nodes, bool open,
               const std::pair<IdPath, std::string>* activate = nullptr)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1900, 19000));
        ImGui::Begin("Audio Explorer");
        for (const auto& [parents, label] : nodes)
            ImGui::GetStateStorage()->SetInt(idOf(parents, label), open ? 1 : 0);
        if (activate)
            ImGui::ActivateItem(idOf(activate->first, activate->second));
        manager().showExplorer();
        ImGui::End();
        ImGui::Render();
    }

    static std::vector<std::pair<IdPath, std::string>> headers()
    {
        std::vector<std::pair<IdPath, std::string>> nodes;
        for (const char* h : kHeaders)
            nodes.push_back({{}, h});
        nodes.push_back({{}, "Event log"});
        nodes.push_back({{}, "Snapshot log"});
        return nodes;
    }
};

} // namespace

TEST_F(AudioExplorer, ListsTheGamesEventsAndPlaysOne)
{
    useGameData();
    AudioMan& am = started();
    am.allow3dListener = true;
    ASSERT_TRUE(am.playSound("sfx/hit.wav", 1.0f, false));
    am.playSound("sfx/absent.wav", 1.0f, false);
    am.play("event:/sfx/missing");
    const IdPath row = {"fmod/Master.bank", "sfx", "hit", "event:/sfx/hit"};
    auto nodes = headers();
    nodes.push_back({{}, "fmod/Master.bank"});
    nodes.push_back({{"fmod/Master.bank"}, "sfx"});
    for (const char* e : {"die", "explode", "hit", "plasma", "rocket", "shotgun", "wall"})
        nodes.push_back({{"fmod/Master.bank", "sfx"}, e});
    nodes.push_back({row, "Desc"});
    frame(nodes, true);
    EXPECT_EQ(am.getEventPaths("fmod/Master.bank").size(), 7u);

    const std::pair<IdPath, std::string> play = {row, kPlayIcon};
    frame(nodes, true, &play);
    frame(nodes, true);
    EXPECT_TRUE(am.isEventPlaying("event:/sfx/hit")) << "the row's play button plays the event";

    // The instance shows under "Playing" with its own nodes open.
    frame(nodes, true);
    const std::pair<IdPath, std::string> select = {row, kSelectIcon};
    std::string selected;
    std::string selectedBank;
    am.eventSelected.add([&] {
        selected = am.selectedEventPath;
        selectedBank = am.selectedBank;
    });
    frame(nodes, true, &select);
    frame(nodes, true);
    EXPECT_EQ(am.selectedEventPath, "event:/sfx/hit");
    EXPECT_EQ(am.selectedBank, "fmod/Master.bank");
    EXPECT_EQ(selected, "event:/sfx/hit") << "the signal fires once the selection is stored";
    EXPECT_EQ(selectedBank, "fmod/Master.bank");

    // Mute and unmute through the first button.
    const std::pair<IdPath, std::string> mute = {{}, "mute"};
    frame(nodes, true, &mute);
    frame(nodes, true);
    EXPECT_TRUE(am.isMuted());
    const std::pair<IdPath, std::string> unmute = {{}, "unmute"};
    frame(nodes, true, &unmute);
    frame(nodes, true);
    EXPECT_FALSE(am.isMuted());

    // The listener presets, then everything closed again.
    const std::pair<IdPath, std::string> iso = {{}, "Set To Iso"};
    frame(nodes, true, &iso);
    frame(nodes, true);
    EXPECT_FLOAT_EQ(am.listenerFwd.x, -0.70710677f);
    frame(nodes, false);
    frame(nodes, false);
}

TEST_F(AudioExplorer, ListenerSectionMarksTheListenerInTheWorld)
{
    AudioMan& am = started();
    am.allow3dListener = true;
    am.listenerPos = {3.0f, 4.0f, 0.0f};
    r2::Scene world;
    world.stopListening();
    world.addTag("world");
    // The hooks are cleared before the scene goes, whatever the test's outcome.
    struct HooksOff
    {
        ~HooksOff()
        {
            r2::im::gizmoRoots() = nullptr;
            r2::im::gizmoProjection() = nullptr;
            rd::Garbage::collect();
        }
    } hooksOff;
    std::vector<r2::Node*> roots = {&world};
    r2::im::gizmoRoots() = [&roots]() { return &roots; };
    r2::im::gizmoProjection() = [](const Vantu::Vector3& v) { return v; };
    const std::vector<std::pair<IdPath, std::string>> listener = {{{}, "Listener"}};

    frame(listener, true);
    ASSERT_EQ(world.children.size(), 1u) << "one gizmo a frame";
    const auto* g = dynamic_cast<const r2::Graphics*>(world.children[0]);
    ASSERT_NE(g, nullptr);
    // Its first axis starts at the listener, halfway across the line.
    const r2::GeomPoint& a = g->triangles[0].p0;
    const r2::GeomPoint& b = g->triangles[0].p2;
    EXPECT_NEAR((a.x + b.x) / 2.0f, 3.0f, 1e-4f);
    EXPECT_NEAR((a.y + b.y) / 2.0f, 4.0f, 1e-4f);
    rd::Garbage::collect();
    EXPECT_TRUE(world.children.empty());

    frame(listener, false);
    EXPECT_TRUE(world.children.empty()) << "nothing while the section is closed";
}

TEST_F(AudioExplorer, NestedPathsShareTheirNodesInEveryOpenState)
{
    AudioMan& am = started();
    am.play(kLoop);
    am.loadBank("fmod/Absent.bank"); // listed with a null handle
    auto nodes = headers();
    const IdPath bank = {"fmod/Master.bank"};
    nodes.push_back({{}, "fmod/Master.bank"});
    nodes.push_back({{}, "fmod/Absent.bank"});
    for (const char* part : {"sfx", "ui"})
        nodes.push_back({bank, part});
    nodes.push_back({{"fmod/Master.bank", "ui"}, "menu"});
    nodes.push_back({{"fmod/Master.bank", "ui"}, "hud"});
    for (const char* leaf : {"open", "close"})
        nodes.push_back({{"fmod/Master.bank", "ui", "menu"}, leaf});
    nodes.push_back({{"fmod/Master.bank", "ui", "hud"}, "pause"});
    for (const char* leaf : {"tone", "loop", "spatial", "param"})
        nodes.push_back({{"fmod/Master.bank", "sfx"}, leaf});
    frame(nodes, true);
    frame(nodes, true);
    // Every second node closed: closed nodes hide their paths, the rest stay balanced.
    for (size_t start = 0; start < 2; ++start)
    {
        std::vector<std::pair<IdPath, std::string>> half;
        for (size_t i = start; i < nodes.size(); i += 2)
            half.push_back(nodes[i]);
        frame(nodes, true);
        frame(half, false);
        frame(half, false);
    }
    frame(nodes, false);

    // "Unload All" empties the table in the frame it is pressed.
    const std::pair<IdPath, std::string> unload = {{}, "Unload All"};
    frame(nodes, true, &unload);
    frame(nodes, true);
    EXPECT_TRUE(am.banks.empty());
}

// A selection handler that unloads every bank: the rest of the frame's rows answer from stale
// handles, the next frames list nothing, and a bank loaded again plays.
TEST_F(AudioExplorer, ASelectionHandlerMayUnloadTheBanksItLists)
{
    AudioMan& am = started();
    auto nodes = headers();
    nodes.push_back({{}, "fmod/Master.bank"});
    nodes.push_back({{"fmod/Master.bank"}, "sfx"});
    for (const char* leaf : {"tone", "loop", "spatial", "param"})
        nodes.push_back({{"fmod/Master.bank", "sfx"}, leaf});
    frame(nodes, true);
    int selections = 0;
    am.eventSelected.add([&] {
        ++selections;
        am.unloadAllBanks();
    });
    const std::pair<IdPath, std::string> select = {{"fmod/Master.bank", "sfx", "loop", "event:/sfx/loop"}, kSelectIcon};
    frame(nodes, true, &select);
    frame(nodes, true);
    EXPECT_EQ(selections, 1);
    EXPECT_TRUE(am.banks.empty());
    am.loadBank(AudioMan::kMasterBankPath);
    frame(nodes, true);
    am.play(kLoop);
    EXPECT_TRUE(am.isEventPlaying(kLoop));
}

TEST_F(AudioExplorer, AddBankTakesThePathAfterTheLastResFolder)
{
    struct Case
    {
        const char* file;
        bool found;
        const char* bankPath;
    };
    const Case cases[] = {
        {"/home/u/game/res/fmod/a.bank", true, "fmod/a.bank"},
        {"/home/u/res/old/res/fmod/a.bank", true, "fmod/a.bank"},
        {"/home/u/res/fmod/Progress.bank", true, "fmod/Progress.bank"},
        {"C:\\game\\res\\fmod\\Stress.bank", true, "fmod/Stress.bank"},
        {"res/x.bank", true, "x.bank"},
        {"/home/u/fmod/Dresses.bank", false, ""},
        {"/home/u/myres/x.bank", false, ""},
        {"/home/u/res/", false, ""},
    };
    for (const Case& c : cases)
    {
        std::string path;
        EXPECT_EQ(AudioMan::bankPathOfFile(c.file, path), c.found) << c.file;
        if (c.found)
        {
            EXPECT_EQ(path, c.bankPath) << c.file;
        }
    }

    AudioMan& am = started();
    plat::audio::BankData extra;
    extra.name = "Extra";
    extra.events.push_back(event("event:/extra", 40, ""));
    writeText(m_root + "/fmod/Extra.bank", plat::audio::writeBank(extra));
    EXPECT_TRUE(am.addBankFile("/somewhere/res/fmod/Extra.bank"));
    EXPECT_TRUE(am.hasBank("fmod/Extra.bank"));
    EXPECT_TRUE(am.addBankFile("/elsewhere/res/fmod/Extra.bank")) << "already loaded: kept";
    EXPECT_FALSE(am.addBankFile("/somewhere/res/fmod/None.bank"));
    EXPECT_TRUE(am.banks.count("fmod/None.bank")) << "a failed load keeps its path, with a null handle";
    EXPECT_EQ(tracesWith("[AM] cannot load the bank fmod/None.bank"), 1u);

    const size_t before = am.banks.size();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(am.addBankFile("/somewhere/fmod/Extra.bank"));
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("It seems library is not in a res folder."), std::string::npos) << box;
    EXPECT_EQ(am.banks.size(), before);
}
