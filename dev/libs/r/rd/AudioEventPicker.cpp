#include "rd/AudioEventPicker.h"

#include "r2/Im.h"
#include "rd/AudioMan.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace r2::im {

namespace {

constexpr float kWindowWidth = 500.0f;
constexpr float kWindowHeight = 440.0f;
constexpr const char* kStringsMark = ".strings";
constexpr const char* kNoBanks = "No banks loaded, open Audio Explorer ( F3 )";

// Shared by both pickers: set by a button, cleared by a pick or the modal's close button.
bool g_open = false;

struct Pick
{
    std::string bank;
    std::string path;
    FMOD_GUID guid{};
};

struct Event
{
    std::string path;
    FMOD::Studio::EventDescription* description = nullptr;
};

// The whole path: its length is asked first, so a long path is never cut.
std::string eventPath(FMOD::Studio::EventDescription* description)
{
    int needed = 0;
    if (!description || description->getPath(nullptr, 0, &needed) != FMOD_OK || needed <= 1)
        return {};
    std::string path(size_t(needed), '\0');
    int retrieved = 0;
    if (description->getPath(path.data(), needed, &retrieved) != FMOD_OK)
        return {};
    path.resize(std::strlen(path.c_str()));
    return path;
}

std::vector<Event> sortedEvents(FMOD::Studio::Bank* bank)
{
    std::vector<Event> events;
    int count = 0;
    if (!bank || bank->getEventCount(&count) != FMOD_OK || count <= 0)
        return events;
    std::vector<FMOD::Studio::EventDescription*> list(size_t(count), nullptr);
    int filled = 0;
    if (bank->getEventList(list.data(), count, &filled) != FMOD_OK && filled <= 0)
        return events;
    list.resize(size_t(std::clamp(filled, 0, count)));
    for (FMOD::Studio::EventDescription* d : list)
        events.push_back({eventPath(d), d});
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.path < b.path; });
    return events;
}

// The path's folders: every part before a "/" (the text after the last one is the event).
std::vector<std::string> folderLevels(const std::string& path)
{
    std::vector<std::string> levels;
    size_t start = 0;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start))
    {
        levels.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return levels;
}

// The folder tree nodes shown for one bank: sorted paths share their leading open levels, a
// closed level hides what follows it, and every node pushed is popped once.
class FolderList
{
public:
    ~FolderList() { popFrom(0); }

    // Whether every folder of the path is open.
    bool enter(const std::vector<std::string>& levels)
    {
        for (size_t j = 0; j < levels.size(); ++j)
        {
            if (j < m_entries.size() && m_entries[j].first == levels[j])
            {
                if (!m_entries[j].second)
                    return false;
                continue;
            }
            popFrom(j);
            const bool open = ImGui::TreeNodeEx(levels[j].c_str(), 0);
            m_entries.emplace_back(levels[j], open);
            if (!open)
                return false;
        }
        // Deeper folders of the previous event are not this one's.
        popFrom(levels.size());
        return true;
    }

    void popFrom(size_t level)
    {
        while (m_entries.size() > level)
        {
            if (m_entries.back().second)
                ImGui::TreePop();
            m_entries.pop_back();
        }
    }

private:
    std::vector<std::pair<std::string, bool>> m_entries;
};

// The bank's events; true when one was clicked (recorded in pick).
bool listBank(const std::string& bankPath, FMOD::Studio::Bank* bank, bool withGuid, Pick& pick)
{
    const std::vector<Event> events = sortedEvents(bank);
    FolderList folders;
    for (size_t i = 0; i < events.size(); ++i)
    {
        const Event& e = events[i];
        if (!folders.enter(folderLevels(e.path)))
            continue;
        ImGui::PushID(int(i));
        const bool clicked = ImGui::Selectable(e.path.c_str());
        ImGui::PopID();
        if (clicked)
        {
            pick.bank = bankPath;
            pick.path = e.path;
            if (withGuid && e.description)
                e.description->getID(&pick.guid);
            return true;
        }
    }
    return false;
}

std::optional<Pick> pickerFrame(rd::AudioMan& manager, const std::string& buttonLabel, const char* modalName,
                                bool withGuid)
{
    if (ImGui::Button(buttonLabel.c_str()))
    {
        ImGui::OpenPopup(modalName);
        g_open = true;
    }
    else if (!g_open)
    {
        return std::nullopt;
    }
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight), ImGuiCond_FirstUseEver);
    if (!ImGui::BeginPopupModal(modalName, &g_open))
    {
        // Closed by Dear ImGui itself (its close button, or a popup of its own): the flag follows.
        g_open = false;
        return std::nullopt;
    }
    if (manager.banks.empty())
        ImGui::TextUnformatted(kNoBanks);
    std::optional<Pick> picked;
    for (const auto& [bankPath, bank] : manager.banks)
    {
        if (bankPath.find(kStringsMark) != std::string::npos)
        {
            // Inert: a plain selectable would close the modal under the user.
            ImGui::Selectable(bankPath.c_str(), false, ImGuiSelectableFlags_DontClosePopups);
            continue;
        }
        if (!ImGui::TreeNodeEx(bankPath.c_str(), 0))
            continue;
        ImGui::PushID(bankPath.c_str());
        Pick pick;
        if (!picked && listBank(bankPath, bank, withGuid, pick))
            picked = pick;
        ImGui::PopID();
        ImGui::TreePop();
    }
    if (picked)
    {
        // Closed here: a modal left on Dear ImGui's popup stack would keep blocking the inspector.
        ImGui::CloseCurrentPopup();
        g_open = false;
    }
    ImGui::EndPopup();
    return picked;
}

std::string label(const char* icon, const char* text)
{
    return std::string(icon) + text;
}

} // namespace

std::optional<std::pair<std::string, std::string>> pickAudioEvent(bool pick, rd::AudioMan& manager)
{
    const std::string button = pick ? label(kIconLink, " Pick audio") : label(kIconAdd, " Add audio");
    std::optional<Pick> picked = pickerFrame(manager, button, "Pick audio event", false);
    if (!picked)
        return std::nullopt;
    return std::make_pair(std::move(picked->bank), std::move(picked->path));
}

std::optional<AudioEventRef> pickAudioRef(bool, rd::AudioMan& manager)
{
    const std::string name = label(kIconLink, " Pick audio ref");
    std::optional<Pick> picked = pickerFrame(manager, name, name.c_str(), true);
    if (!picked)
        return std::nullopt;
    AudioEventRef ref(picked->path.c_str(), picked->guid);
    ref.bank.set(picked->bank.c_str());
    return ref;
}

std::optional<std::pair<std::string, std::string>> pickAudioEvent(bool pick)
{
    return pickAudioEvent(pick, *rd::AudioMan::getInstance());
}

std::optional<AudioEventRef> pickAudioRef(bool unused)
{
    return pickAudioRef(unused, *rd::AudioMan::getInstance());
}

bool isAudioPickerOpen()
{
    return g_open;
}

} // namespace r2::im
