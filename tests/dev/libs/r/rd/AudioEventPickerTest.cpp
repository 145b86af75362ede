// The audio event pickers on a headless Dear ImGui context over the own audio runtime: the
// game's banks listed and an event picked and played, the folder tree of nested paths opened
// and closed, long paths returned whole, the strings bank inert, and the modal closed by a pick
// and by its close button. A Dear ImGui check that fails aborts the test.

#include "dev/libs/r/rd/AudioManFixture.h"

#include "rd/AudioEventPicker.h"
#include "support/ImGuiHeadless.h"
#include "support/TestEnvironment.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace vtest::audio;
using rd::AudioMan;

namespace {

constexpr const char* kEventModal = "Pick audio event";
const std::string kRefModal = "\xEE\x8F\x89 Pick audio ref";
const std::string kPickButton = "\xEE\x8F\x89 Pick audio";
constexpr const char* kBank = "fmod/Master.bank";

// A scope of the id stack: a label, or an event's index.
struct Scope
{
    std::string label;
    int index = -1;
};

class AudioEventPicker : public AudioManFixture
{
protected:
    std::optional<vtest::ImGuiHeadless> m_gui;

    void SetUp() override
    {
        AudioManFixture::SetUp();
        m_gui.emplace(2000.0f, 4000.0f);
    }
    void TearDown() override
    {
        m_gui.reset();
        AudioManFixture::TearDown();
    }

    // An item's id inside the modal: tree nodes push their label, the bank its path once more
    // and each event its index.
    static ImGuiID idIn(const std::string& modal, const std::vector<Scope>& scopes, const std::string& label)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(modal.c_str());
        ImGuiID seed = w ? w->ID : 0;
        for (const Scope& s : scopes)
            seed = s.index >= 0 ? ImHashData(&s.index, sizeof(int), seed) : ImHashStr(s.label.c_str(), 0, seed);
        return ImHashStr(label.c_str(), 0, seed);
    }

    // One frame of an inspector showing the picker; the listed nodes are set open or closed in
    // the modal before it and the item, if any, activated as a click would.
    template <class Pick>
    auto frame(Pick pick, const std::string& modal,
               const std::vector<std::pair<std::vector<Scope>, std::string>>& open = {},
               const std::vector<std::pair<std::vector<Scope>, std::string>>& closed = {},
               std::optional<ImGuiID> activate = std::nullopt, bool pressButton = false)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1900, 3900));
        ImGui::Begin("Inspector");
        if (ImGuiWindow* w = ImGui::FindWindowByName(modal.c_str()))
        {
            for (const auto& [scopes, label] : open)
                w->StateStorage.SetInt(idIn(modal, scopes, label), 1);
            for (const auto& [scopes, label] : closed)
                w->StateStorage.SetInt(idIn(modal, scopes, label), 0);
        }
        if (pressButton)
            ImGui::ActivateItem(ImGui::GetID(kPickButton.c_str()));
        if (activate)
            ImGui::ActivateItem(*activate);
        auto result = pick();
        m_text.clear();
        if (ImGuiWindow* w = ImGui::FindWindowByName(modal.c_str()); w && w->Active)
            m_text = glyphs(w);
        ImGui::End();
        ImGui::Render();
        return result;
    }

    // The glyphs the modal drew, blanks left out.
    static std::string glyphs(ImGuiWindow* window)
    {
        ImFont* font = ImGui::GetFont();
        std::string out;
        const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
        for (int i = 0; i + 2 < v.Size; ++i)
        {
            for (const ImFontGlyph& g : font->Glyphs)
            {
                if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 &&
                    v[i + 2].uv.y == g.V1)
                {
                    out += g.Codepoint < 0x80 ? char(g.Codepoint) : '?';
                    i += 3;
                    break;
                }
            }
        }
        return out;
    }
    bool shows(const std::string& text) const { return m_text.find(text) != std::string::npos; }

    void useGameData()
    {
        const auto options = std::filesystem::copy_options::recursive |
                             std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy(vtest::sourceDir() + "/res/fmod", m_root + "/fmod", options);
        std::filesystem::copy(vtest::sourceDir() + "/res/sfx", m_root + "/sfx", options);
    }

    std::string m_text;
};

const std::vector<Scope> kInBank = {{kBank}, {kBank}};

std::vector<Scope> inFolders(std::initializer_list<const char*> folders)
{
    std::vector<Scope> s = kInBank;
    for (const char* f : folders)
        s.push_back({f});
    return s;
}

} // namespace

TEST_F(AudioEventPicker, ListsTheGamesEventsAndTheRefPlays)
{
    useGameData();
    AudioMan& am = started();
    auto pick = [&] { return r2::im::pickAudioRef(true, am); };
    EXPECT_FALSE(frame(pick, kRefModal)) << "only the button while closed";
    EXPECT_FALSE(r2::im::isAudioPickerOpen());
    ImGui::NewFrame();
    ImGui::Begin("Inspector");
    const ImGuiID button = ImGui::GetID(kRefModal.c_str());
    ImGui::End();
    ImGui::EndFrame();
    frame(pick, kRefModal, {}, {}, button);
    frame(pick, kRefModal);
    EXPECT_TRUE(r2::im::isAudioPickerOpen());
    const std::vector<std::pair<std::vector<Scope>, std::string>> open = {{{}, kBank},
                                                                          {kInBank, "event:"},
                                                                          {inFolders({"event:"}), "sfx"}};
    frame(pick, kRefModal, open);
    frame(pick, kRefModal, open);
    for (const char* e : {"die", "explode", "hit", "plasma", "rocket", "shotgun", "wall"})
        EXPECT_TRUE(shows(std::string("event:/sfx/") + e)) << e << " in " << m_text;
    EXPECT_TRUE(shows("fmod/Master.strings.bank"));

    // "hit" is the third event by path.
    std::vector<Scope> row = inFolders({"event:", "sfx"});
    row.push_back({"", 2});
    std::optional<AudioEventRef> ref = frame(pick, kRefModal, open, {}, idIn(kRefModal, row, "event:/sfx/hit"));
    if (!ref)
        ref = frame(pick, kRefModal, open);
    ASSERT_TRUE(ref.has_value());
    EXPECT_STREQ(ref->path.c_str(), "event:/sfx/hit");
    EXPECT_STREQ(ref->bank.c_str(), kBank);
    EXPECT_FALSE(ref->isGuidNull());
    EXPECT_FALSE(ref->hasInstance());
    EXPECT_FALSE(r2::im::isAudioPickerOpen());
    EXPECT_FALSE(frame(pick, kRefModal)) << "a result on the frame of the pick only";
    EXPECT_FALSE(ImGui::FindWindowByName(kRefModal.c_str())->Active);

    // The picked reference names the event by GUID as well as by path: it plays.
    EXPECT_NE(am.play(*ref), nullptr);
    frames(2);
    EXPECT_TRUE(am.isEventPlaying("event:/sfx/hit"));
}

TEST_F(AudioEventPicker, NestedFoldersOpenCloseAndPickInside)
{
    AudioMan& am = started();
    auto pick = [&] { return r2::im::pickAudioEvent(true, am); };
    frame(pick, kEventModal, {}, {}, std::nullopt, true);
    frame(pick, kEventModal);
    ASSERT_TRUE(r2::im::isAudioPickerOpen());
    // event: holds sfx {loop, param, spatial, tone} and ui {hud {pause}, menu {close, open}}.
    const std::vector<std::pair<std::vector<Scope>, std::string>> open = {{{}, kBank},
                                                                          {kInBank, "event:"},
                                                                          {inFolders({"event:"}), "sfx"},
                                                                          {inFolders({"event:"}), "ui"},
                                                                          {inFolders({"event:", "ui"}), "hud"},
                                                                          {inFolders({"event:", "ui"}), "menu"}};
    frame(pick, kEventModal, open);
    frame(pick, kEventModal, open);
    for (const char* e : {"event:/sfx/tone", "event:/ui/hud/pause", "event:/ui/menu/open", "event:/ui/menu/close"})
        EXPECT_TRUE(shows(e)) << e;

    // A closed folder hides its events only.
    const std::vector<std::pair<std::vector<Scope>, std::string>> menuClosed = {{inFolders({"event:", "ui"}), "menu"}};
    frame(pick, kEventModal, {}, menuClosed);
    frame(pick, kEventModal, {}, menuClosed);
    EXPECT_FALSE(shows("event:/ui/menu/open"));
    EXPECT_FALSE(shows("event:/ui/menu/close"));
    EXPECT_TRUE(shows("event:/ui/hud/pause"));
    EXPECT_TRUE(shows("event:/sfx/tone"));
    // Picking inside a nested folder: every level popped, no Dear ImGui check fails.
    frame(pick, kEventModal, open);
    std::vector<Scope> row = inFolders({"event:", "ui", "hud"});
    row.push_back({"", 4});
    auto picked = frame(pick, kEventModal, open, {}, idIn(kEventModal, row, "event:/ui/hud/pause"));
    if (!picked)
        picked = frame(pick, kEventModal, open);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->first, kBank);
    EXPECT_EQ(picked->second, "event:/ui/hud/pause");
    EXPECT_FALSE(r2::im::isAudioPickerOpen());
}

TEST_F(AudioEventPicker, LongPathsStringsBankCloseButtonAndNoBanks)
{
    AudioMan& am = manager();
    auto pick = [&] { return r2::im::pickAudioEvent(false, am); };
    frame(pick, kEventModal);
    ImGui::NewFrame();
    ImGui::Begin("Inspector");
    const ImGuiID add = ImGui::GetID("\xEE\x85\x85 Add audio");
    ImGui::End();
    ImGui::EndFrame();
    frame(pick, kEventModal, {}, {}, add);
    frame(pick, kEventModal);
    EXPECT_TRUE(shows("Nobanksloaded,openAudioExplorer(F3)")) << m_text;

    // The close button clears the shared flag and gives nothing.
    ImGuiWindow* modal = ImGui::FindWindowByName(kEventModal);
    ASSERT_NE(modal, nullptr);
    EXPECT_FALSE(frame(pick, kEventModal, {}, {}, modal->GetID("#CLOSE")));
    EXPECT_FALSE(frame(pick, kEventModal));
    EXPECT_FALSE(frame(pick, kEventModal));
    EXPECT_FALSE(r2::im::isAudioPickerOpen());
    EXPECT_FALSE(modal->Active);

    // A 400-character path comes back whole.
    started();
    std::string longPath = "event:/long/";
    longPath += std::string(400 - longPath.size(), 'x');
    plat::audio::BankData bank;
    bank.name = "Long";
    bank.events.push_back(event(longPath, 40, ""));
    // A shallower path after a deeper one: its row belongs to A, not to A/B.
    bank.events.push_back(event("event:/A/B/x", 41, ""));
    bank.events.push_back(event("event:/A/y", 42, ""));
    writeText(m_root + "/fmod/Long.bank", plat::audio::writeBank(bank));
    am.loadBank("fmod/Long.bank");
    ASSERT_TRUE(am.hasBank("fmod/Long.bank"));
    frame(pick, kEventModal, {}, {}, add);
    frame(pick, kEventModal);
    const std::vector<Scope> longBank = {{"fmod/Long.bank"}, {"fmod/Long.bank"}};
    std::vector<std::pair<std::vector<Scope>, std::string>> open = {{{}, "fmod/Long.bank"}, {longBank, "event:"}};
    std::vector<Scope> folder = longBank;
    folder.push_back({"event:"});
    open.push_back({folder, "long"});
    open.push_back({folder, "A"});
    std::vector<Scope> inA = folder;
    inA.push_back({"A"});
    open.push_back({inA, "B"});
    frame(pick, kEventModal, open);
    frame(pick, kEventModal, open);
    EXPECT_TRUE(shows("fmod/Master.strings.bank"));
    // The strings bank is a plain row: pressing it picks nothing and keeps the modal.
    EXPECT_FALSE(frame(pick, kEventModal, open, {}, idIn(kEventModal, {}, "fmod/Master.strings.bank")));
    EXPECT_FALSE(frame(pick, kEventModal, open));
    EXPECT_TRUE(r2::im::isAudioPickerOpen());

    inA.push_back({"", 1});
    auto shallow = frame(pick, kEventModal, open, {}, idIn(kEventModal, inA, "event:/A/y"));
    if (!shallow)
        shallow = frame(pick, kEventModal, open);
    ASSERT_TRUE(shallow.has_value()) << m_text;
    EXPECT_EQ(shallow->second, "event:/A/y");
    frame(pick, kEventModal, {}, {}, add);
    frame(pick, kEventModal, open);

    folder.push_back({"long"});
    folder.push_back({"", 2});
    auto picked = frame(pick, kEventModal, open, {}, idIn(kEventModal, folder, longPath));
    if (!picked)
        picked = frame(pick, kEventModal, open);
    ASSERT_TRUE(picked.has_value()) << m_text;
    EXPECT_EQ(picked->first, "fmod/Long.bank");
    EXPECT_EQ(picked->second.size(), 400u);
    EXPECT_EQ(picked->second, longPath);
}

TEST_F(AudioEventPicker, TheReferenceInspectorTakesThePickedEvent)
{
    useGameData();
    AudioMan& am = *AudioMan::getInstance(); // the inspector lists the process's banks
    am.init();
    // Released whatever the outcome: the process holds one runtime at a time.
    struct ReleaseAtEnd
    {
        AudioMan& manager;
        ~ReleaseAtEnd() { manager.release(); }
    } releaseAtEnd{am};
    ASSERT_NE(am.system, nullptr);
    AudioEventRef ref("event:/old", "{00000000-0000-0000-0000-000000000001}");
    ref.bank.set("fmod/Old.bank");
    auto inspect = [&] {
        ref.im();
        return 0;
    };
    ImGui::NewFrame();
    ImGui::Begin("Inspector");
    const ImGuiID button = ImGui::GetID(kRefModal.c_str());
    ImGui::End();
    ImGui::EndFrame();
    frame(inspect, kRefModal, {}, {}, button);
    frame(inspect, kRefModal);
    ASSERT_TRUE(r2::im::isAudioPickerOpen()) << "the inspector offers the picker";
    const std::vector<std::pair<std::vector<Scope>, std::string>> open = {{{}, kBank},
                                                                          {kInBank, "event:"},
                                                                          {inFolders({"event:"}), "sfx"}};
    frame(inspect, kRefModal, open);
    frame(inspect, kRefModal, open);
    std::vector<Scope> row = inFolders({"event:", "sfx"});
    row.push_back({"", 2}); // "hit"
    frame(inspect, kRefModal, open, {}, idIn(kRefModal, row, "event:/sfx/hit"));
    if (std::string(ref.path.c_str()) != "event:/sfx/hit")
        frame(inspect, kRefModal, open);

    EXPECT_STREQ(ref.path.c_str(), "event:/sfx/hit");
    EXPECT_STREQ(ref.bank.c_str(), kBank);
    FMOD::Studio::EventDescription* hit = nullptr;
    ASSERT_EQ(am.getEventNoLog("event:/sfx/hit", &hit), FMOD_OK);
    FMOD_GUID id{};
    ASSERT_EQ(hit->getID(&id), FMOD_OK);
    EXPECT_EQ(std::memcmp(&ref.guid, &id, sizeof id), 0);
    EXPECT_FALSE(ref.hasInstance());
    EXPECT_FALSE(r2::im::isAudioPickerOpen());
}
