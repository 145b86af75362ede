// The audio manager's debug panel, drawn with Dear ImGui into the caller's current window. It
// keeps no state between frames: everything it edits lives in the manager and the runtime.
#include "rd/AudioMan.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_win32/2-application/WinOS.h"
#include "r2/GraphicsDebug.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rd {

namespace {

// Glyphs of the debug font's private-use area.
constexpr const char* kIconPlay = "\xEE\x80\xB7";    // U+E037
constexpr const char* kIconStop = "\xEE\x81\x87";    // U+E047
constexpr const char* kIconSelect = "\xEE\x85\xA2";  // U+E162
constexpr const char* kIconCopy = "\xEE\x85\x8D";    // U+E14D
constexpr const char* kIconWarning = "\xEE\x80\x82"; // U+E002
constexpr const char* kEventScheme = "event:/";
// A bank whose path contains this mark is listed by showEventTree as a plain row that does not
// open.
constexpr const char* kStringsMark = ".strings";
constexpr float kItemWidth = 180.0f;
constexpr float kVectorSpeed = 0.125f;
constexpr float kVectorRange = 100.0f;
constexpr float kVolumeSpeed = 0.001f;
const ImVec4 kForwardColor(1.0f, 0.5f, 0.0f, 1.0f);
const ImVec4 kUpColor(1.0f, 0.0f, 0.5f, 1.0f);
const ImVec4 kSelectedColor(1.0f, 0.0f, 0.0f, 1.0f);

// The paths that showPlayLog asks isPlaying about, in the order in which their rows appear.
constexpr const char* kSnapshotPaths[] = {
    "event:/Game/Snapshot/State_Battle",
    "event:/Game/Snapshot/State_Explore",
    "event:/UI/HUD/UI_HUD_Pause",
    "event:/Game/Snapshot/State_Interlevel",
};

// Works for any Studio handle with a getPath of this shape; the panel uses it on events, buses and
// VCAs. The buffer starts zeroed, so a null handle gives an empty string.
template <class Handle>
std::string pathOf(Handle* handle)
{
    char path[AudioMan::kPathBufferSize] = {};
    if (handle)
        handle->getPath(path, AudioMan::kPathBufferSize, nullptr); // a longer path is cut to fit
    return path;
}

// DragFloat3 reads and writes three floats in a row from &v.x, so x, y and z must lie next to each
// other in Vector3.
bool dragVector(const char* label, Vantu::Vector3& v)
{
    return ImGui::DragFloat3(label, &v.x, kVectorSpeed, -kVectorRange, kVectorRange, "%.3f");
}

bool coloredDragVector(const char* label, Vantu::Vector3& v, const ImVec4& color)
{
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    const bool changed = dragVector(label, v);
    ImGui::PopStyleColor();
    return changed;
}

// Subnormal means nonzero but smaller in magnitude than the least normal float, about 1.18e-38.
// Zero, normal values, infinities and NaN draw nothing.
void warnIfDenormal(float value, const char* text)
{
    if (std::fpclassify(value) != FP_SUBNORMAL)
        return;
    ImGui::TextUnformatted(kIconWarning);
    ImGui::SameLine();
    ImGui::TextUnformatted(text);
}

// Drops a leading "event:/" and cuts the rest at each slash: "event:/UI/HUD/UI_HUD_Pause" gives
// "UI", "HUD", "UI_HUD_Pause". Another scheme stays in as the first component.
std::vector<std::string> splitPath(const std::string& path)
{
    std::string rest = path.rfind(kEventScheme, 0) == 0 ? path.substr(std::strlen(kEventScheme)) : path;
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that the last component is stored too, even when it is empty: an empty
    // path gives one empty part, and a trailing slash gives an empty part at the end.
    while (start <= rest.size())
    {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Nested tree nodes over sorted paths: nodes open for the previous path's leading components are
// shared, a closed node hides every path below it, and every push is popped exactly once.
class FoldedTree
{
public:
    ~FoldedTree() { closeAll(); }

    // Whether every component of the path is open (its row shows).
    bool enter(const std::vector<std::string>& parts)
    {
        // Counts the leading components shared with the nodes still open. With Game, Snapshot,
        // State_Battle open and State_Explore of the same folder next, common is 2: one node is
        // popped and one new node is submitted.
        size_t common = 0;
        while (common < m_open.size() && common < parts.size() && m_open[common] == parts[common])
            ++common;
        while (m_open.size() > common)
            pop();
        // The path lies under the node last found closed, or is that node. Submitting the node
        // again would draw a second row for it, so the path is skipped until one with another
        // prefix arrives.
        if (!m_closed.empty() && parts.size() >= m_closed.size() &&
            std::equal(m_closed.begin(), m_closed.end(), parts.begin()))
            return false;
        m_closed.clear();
        for (size_t i = m_open.size(); i < parts.size(); ++i)
        {
            if (!ImGui::TreeNode(parts[i].c_str()))
            {
                // Keeps the prefix up to and including the closed node: closed at i = 1, it holds
                // two components. TreeNode returned false, so nothing was pushed and this node
                // must not get a TreePop.
                m_closed.assign(parts.begin(), parts.begin() + std::ptrdiff_t(i) + 1);
                return false;
            }
            m_open.push_back(parts[i]);
        }
        return true;
    }

    // Also forgets the closed prefix, so the object could start on a new list of paths. The
    // destructor calls it, which balances the ImGui tree stack however the walk ended.
    void closeAll()
    {
        while (!m_open.empty())
            pop();
        m_closed.clear();
    }

private:
    void pop()
    {
        ImGui::TreePop();
        m_open.pop_back();
    }

    std::vector<std::string> m_open;
    std::vector<std::string> m_closed;
};

} // namespace

// Turns a file path into the path relative to its res folder, the form used as key in banks:
// "D:\game\res\audio\Master.bank" becomes "audio/Master.bank". Without a res folder bankPath is
// left as it was; if nothing follows the folder it is emptied, and both cases return false.
bool AudioMan::bankPathOfFile(const std::string& file, std::string& bankPath)
{
    std::string path = file;
    std::replace(path.begin(), path.end(), '\\', '/');
    // The last folder named exactly "res": "Progress.bank" holds "res" but is no such folder.
    size_t at = std::string::npos;
    // Every match is tried and the last valid one wins, so "res/old/res/a.bank" gives "a.bank".
    // The slash test on the character before rejects folders such as "highres/".
    for (size_t pos = path.find("res/"); pos != std::string::npos; pos = path.find("res/", pos + 1))
        if (pos == 0 || path[pos - 1] == '/')
            at = pos;
    if (at == std::string::npos)
        return false;
    bankPath = path.substr(at + std::strlen("res/"));
    return !bankPath.empty();
}

// Returns true if the bank is loaded at the end, including when it already was, in which case
// nothing is loaded twice. A file outside a res folder opens a message box and leaves banks
// unchanged.
bool AudioMan::addBankFile(const std::string& file)
{
    std::string bankPath;
    if (!bankPathOfFile(file, bankPath))
    {
        Vantu::OS::messageBox("It seems library is not in a res folder.\nCannot read library file", "Error");
        return false;
    }
    auto it = banks.find(bankPath);
    if (it != banks.end() && isLoaded(it->second))
        return true;
    FMOD::Studio::Bank* bank = loadBankFile(bankPath, FMOD_STUDIO_LOAD_BANK_NORMAL);
    // The result is stored even when it is null, so a failed bank still has an entry and a row in
    // the event tree. Adding the file again replaces the entry as long as isLoaded rejects it.
    banks[bankPath] = bank;
    if (!bank)
        traceError(("[AM] cannot load the bank " + bankPath).c_str());
    return bank != nullptr;
}

// Shared by the event rows and by showInstance. It opens no ID scope of its own, so callers wrap
// it in a tree node that keeps equal labels apart.
void AudioMan::showDescription(FMOD::Studio::EventDescription* description)
{
    if (!description)
        return;
    ImGui::PushItemWidth(kItemWidth);
    float distances[2] = {0.0f, 0.0f};
    description->getMinMaxDistance(&distances[0], &distances[1]);
    // Equal lower and upper bounds mean no clamping in ImGui. The array is local and is read
    // afresh each frame, so a drag does not last.
    ImGui::DragFloat2("min max", distances, 1.0f, 0.0f, 0.0f, "%.3f"); // shown, not applied
    ImGui::Value("one shot", isOneshot(description));
    int count = 0;
    description->getInstanceCount(&count);
    ImGui::Value("inst count", count);
    const auto properties = getUserProperties(description);
    ImGui::Text("user Properties : %d", int(properties.size()));
    for (const FMOD_STUDIO_USER_PROPERTY& property : properties)
        ImGui::TextUnformatted(property.name ? property.name : "");
    ImGui::PopItemWidth();
}

// Draws one live instance. CPU usage and the description are queried only while their nodes are
// open.
void AudioMan::showInstance(FMOD::Studio::EventInstance* instance)
{
    if (!instance)
        return;
    int position = 0;
    instance->getTimelinePosition(&position);
    ImGui::Value("timeline pos", position);
    if (ImGui::TreeNode("Details"))
    {
        unsigned int exclusive = 0;
        unsigned int inclusive = 0;
        instance->getCPUUsage(&exclusive, &inclusive);
        ImGui::Value("cpu excl", exclusive);
        ImGui::Value("cpu incl", inclusive);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Description"))
    {
        FMOD::Studio::EventDescription* description = nullptr;
        instance->getDescription(&description);
        showDescription(description);
        ImGui::TreePop();
    }
}

// The instances of one event share the labels "Details" and "Description", so the instance pointer
// serves as ID; without it their nodes would open and close together.
void AudioMan::showInstancesOf(FMOD::Studio::EventDescription* description)
{
    // Only the instances the list call returned are walked.
    for (FMOD::Studio::EventInstance* instance : instancesOf(description))
    {
        ImGui::PushID(instance);
        ImGui::TextUnformatted(pathOf(description).c_str());
        showInstance(instance);
        ImGui::PopID();
    }
}

// Edits the listener fields in place and sends them through setListenerAttributes only when a
// widget changed something. That call also normalizes the two directions: a forward of (0, 0, 1)
// dragged to (0, 0, 1.125) is back at (0, 0, 1) afterwards.
void AudioMan::showListener()
{
    ImGui::Checkbox("allow 3D Listener", &allow3dListener);
    if (!allow3dListener)
        return;
    bool changed = dragVector("pos", listenerPos);
    r2::im::drawWorldGizmo(listenerPos);
    warnIfDenormal(listenerPos.x, "x is denormalized");
    warnIfDenormal(listenerPos.y, "y is denormalized");
    warnIfDenormal(listenerPos.z, "z is denormalized");
    // The |= operator does not short-circuit, so each widget is still drawn after an earlier one
    // has changed; with || the later ones would vanish for that frame.
    changed |= coloredDragVector("fwd", listenerFwd, kForwardColor);
    changed |= coloredDragVector("up", listenerUp, kUpColor);
    changed |= dragVector("vel", listenerVel);
    if (changed)
        setListenerAttributes();
    // The directions go back to the defaults of the preset applied last, since applyListenerPreset
    // overwrites defaultForward and defaultUp.
    if (ImGui::Button("Reset"))
    {
        listenerPos = {0.0f, 0.0f, 0.0f};
        listenerVel = {0.0f, 0.0f, 0.0f};
        listenerFwd = defaultForward;
        listenerUp = defaultUp;
        setListenerAttributes();
    }
    if (ImGui::Button("Set To Pixel"))
        applyListenerPreset(0);
    ImGui::SameLine();
    if (ImGui::Button("Set To Iso"))
        applyListenerPreset(1);
}

// Lists the global parameters read-only. The count call sizes the buffer, and only the entries
// that the list call reports as written are shown.
void AudioMan::showSystemParameters()
{
    int count = 0;
    if (!system || system->getParameterDescriptionCount(&count) != FMOD_OK || count <= 0)
        return;
    std::vector<FMOD_STUDIO_PARAMETER_DESCRIPTION> list(static_cast<size_t>(count));
    int written = 0;
    if (system->getParameterDescriptionList(list.data(), count, &written) != FMOD_OK)
        return;
    for (int i = 0; i < written; ++i)
    {
        const FMOD_STUDIO_PARAMETER_DESCRIPTION& p = list[size_t(i)];
        const char* name = p.name ? p.name : "";
        ImGui::PushID(i);
        ImGui::TextUnformatted(name);
        ImGui::Value("dflt", p.defaultvalue);
        float value = 0.0f;
        float finalValue = 0.0f;
        // The first result is the value as set through the API, the second the value after
        // automation and modulation, so the two may differ.
        system->getParameterByName(name, &value, &finalValue);
        ImGui::Value("val", value);
        ImGui::Value("final val", finalValue);
        ImGui::PopID();
    }
}

// Shows a volume control for each bus of the master bank. If that list is empty because the bank
// is missing, a call failed or it has no buses, the master bus fetched by path is offered instead.
void AudioMan::showBuses()
{
    int count = 0;
    std::vector<FMOD::Studio::Bus*> list;
    if (masterBank && masterBank->getBusCount(&count) == FMOD_OK && count > 0)
    {
        list.resize(size_t(count));
        int written = 0;
        if (masterBank->getBusList(list.data(), count, &written) != FMOD_OK)
            written = 0;
        // Cuts the list to what was really written; a failed call leaves it empty, which leads to
        // the fallback below.
        list.resize(size_t(written));
    }
    for (size_t i = 0; i < list.size(); ++i)
    {
        FMOD::Studio::Bus* bus = list[i];
        if (!bus)
            continue;
        ImGui::PushID(int(i));
        const std::string path = pathOf(bus);
        float volume = 0.0f;
        bus->getVolume(&volume);
        ImGui::Text("%s %.3f", path.c_str(), volume);
        if (ImGui::DragFloat(path.c_str(), &volume, kVolumeSpeed, 0.0f, 1.0f, "%.3f"))
        {
            bus->setVolume(volume);
            // masterVolume is the level that setMuted(false) restores, so a change to the master
            // bus has to be recorded here as well as sent to FMOD.
            if (path == kMasterBusPath)
                masterVolume = volume;
        }
        ImGui::PopID();
    }
    FMOD::Studio::Bus* master = list.empty() ? getMasterBus() : nullptr;
    if (!master)
        return;
    ImGui::Indent();
    if (ImGui::TreeNode("Main Bus"))
    {
        float volume = 0.0f;
        master->getVolume(&volume);
        if (ImGui::DragFloat("vol", &volume, kVolumeSpeed, 0.0f, 1.0f, "%.3f"))
        {
            master->setVolume(volume);
            masterVolume = volume;
        }
        ImGui::TreePop();
    }
    ImGui::Unindent();
}

// Built like showBuses, with a fallback to the VCA fetched by path when the master bank yields
// none. No volume is remembered here, as muting works on the master bus and not on a VCA.
void AudioMan::showVcas()
{
    ImGui::PushItemWidth(kItemWidth);
    const std::vector<FMOD::Studio::VCA*> list = getMasterBankVcas();
    for (size_t i = 0; i < list.size(); ++i)
    {
        FMOD::Studio::VCA* vca = list[i];
        if (!vca)
            continue;
        ImGui::PushID(int(i));
        const std::string path = pathOf(vca);
        float volume = 0.0f;
        vca->getVolume(&volume);
        ImGui::Text("%s %.3f", path.c_str(), volume);
        if (ImGui::SliderFloat(path.c_str(), &volume, 0.0f, 1.0f, "%.3f"))
            vca->setVolume(volume);
        ImGui::PopID();
    }
    FMOD::Studio::VCA* master = list.empty() ? getMasterVca() : nullptr;
    if (master)
    {
        ImGui::Indent();
        if (ImGui::TreeNode("Main VCA"))
        {
            float volume = 0.0f;
            master->getVolume(&volume);
            if (ImGui::DragFloat("vol", &volume, kVolumeSpeed, 0.0f, 1.0f))
                master->setVolume(volume);
            ImGui::TreePop();
        }
        ImGui::Unindent();
    }
    ImGui::PopItemWidth();
}

// Lists the known sound names in sorted order, each with a play button if the sound can be found,
// and below them the keys of the channel map.
void AudioMan::showFiles()
{
    ImGui::Indent();
    // A copy: a play may create an entry (it never does for a listed name, but stay safe).
    std::vector<std::string> names;
    for (const auto& entry : sounds.soundMap)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
    {
        ImGui::PushID(name.c_str());
        ImGui::TextUnformatted(name.c_str());
        ImGui::SameLine();
        if (sounds.find(name.c_str()))
        {
            if (ImGui::Button(kIconPlay))
                sounds.playSound(name.c_str(), 1.0f, false);
        }
        else
        {
            ImGui::TextUnformatted("Not found");
        }
        ImGui::PopID();
    }
    for (const auto& entry : sounds.channelMap)
        ImGui::TextUnformatted(entry.first.c_str());
    ImGui::Unindent();
}

// Draws one event with its select, play, stop and copy controls, then its parameters. The icon
// labels repeat in every row, so the path is pushed as ID to keep each button tied to its own
// event.
void AudioMan::showEventRow(FMOD::Studio::EventDescription* description, const std::string& path,
                            const std::string& bankPath)
{
    ImGui::PushID(path.c_str());
    const bool selected = path == selectedEventPath;
    // The size is limited to the icon, because a Selectable of default size would stretch across
    // the row and cover the buttons placed after it.
    if (ImGui::Selectable(kIconSelect, selected, 0, ImGui::CalcTextSize(kIconSelect)))
    {
        // Both fields are written before the trigger, so a handler that reads them finds the new
        // selection.
        selectedEventPath = path;
        selectedBank = bankPath;
        eventSelected.trigger();
    }
    ImGui::SameLine();
    // selected was fixed before the click was handled. The push here and the pop below therefore
    // agree even in the frame where selectedEventPath changes, and the colour follows one frame
    // later.
    if (selected)
        ImGui::PushStyleColor(ImGuiCol_Text, kSelectedColor);
    ImGui::TextUnformatted(path.c_str());
    if (selected)
        ImGui::PopStyleColor();
    ImGui::SameLine();
    if (ImGui::Button(kIconPlay))
        playOnce(path.c_str());
    ImGui::SameLine();
    if (ImGui::Button(kIconStop))
        stopAll(path.c_str());
    ImGui::SameLine();
    if (ImGui::Button((std::string(kIconCopy) + " path").c_str()))
        ImGui::SetClipboardText(path.c_str());
    ImGui::SameLine();
    if (ImGui::Button((std::string(kIconCopy) + " guid").c_str()))
    {
        FMOD_GUID guid{};
        description->getID(&guid);
        ImGui::SetClipboardText(guidToText(guid).c_str());
    }
    ImGui::SameLine();
    bool threeD = false;
    description->is3D(&threeD);
    ImGui::TextUnformatted(threeD ? "3D" : "2D");
    if (ImGui::TreeNode("Desc"))
    {
        showDescription(description);
        ImGui::TreePop();
    }
    ImGui::Indent();
    // No count is asked for: indices run upward from 0 until the call returns something other than
    // FMOD_OK, which ends the list.
    for (int i = 0;; ++i)
    {
        FMOD_STUDIO_PARAMETER_DESCRIPTION parameter{};
        if (description->getParameterDescriptionByIndex(i, &parameter) != FMOD_OK)
            break;
        ImGui::LabelText("Param Name", "%s", parameter.name ? parameter.name : "");
    }
    ImGui::Unindent();
    ImGui::PopID();
}

// Draws one node per bank, with its events below it folded by path component. Events are collected
// and sorted only for banks whose node is open, so closed banks cost little.
void AudioMan::showEventTree()
{
    ImGui::Indent();
    // A copy of the table: a click may unload or select while the walk goes on.
    const std::map<std::string, FMOD::Studio::Bank*> walked = banks;
    for (const auto& [bankPath, bank] : walked)
    {
        if (bankPath.find(kStringsMark) != std::string::npos)
        {
            ImGui::Selectable(bankPath.c_str());
            continue;
        }
        if (!ImGui::TreeNode(bankPath.c_str()))
            continue;
        // Each path is read once, then the events are listed in byte order of their paths.
        std::vector<std::pair<std::string, FMOD::Studio::EventDescription*>> events;
        forEachEventOfBank(bank, [&](FMOD::Studio::EventDescription* d) { events.emplace_back(pathOf(d), d); });
        std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        {
            // The inner scope matters: the destructor of tree pops the folders still open, and
            // that has to happen before the TreePop that closes the bank node.
            FoldedTree tree;
            for (const auto& [path, description] : events)
                if (tree.enter(splitPath(path)))
                    showEventRow(description, path, bankPath);
        }
        ImGui::TreePop();
    }
    ImGui::Unindent();
}

// showExplorer calls this after its sections, so unloading or adding a bank does not alter banks
// while the "Playing" section iterates over it. A cancelled dialog changes nothing.
void AudioMan::showBankButtons()
{
    if (ImGui::Button("Unload All"))
        unloadAllBanks();
    if (ImGui::Button("Add Bank"))
    {
        std::string file;
        if (rs::openFileDialog({}, file) && !file.empty())
            addBankFile(file);
    }
}

// Shows the logged event paths and the state of the fixed snapshot list. Both checks run on every
// frame in which their node is open, so a warning reflects the current state and not that of the
// time of logging.
void AudioMan::showPlayLog()
{
    if (ImGui::TreeNode("Event log"))
    {
        ImGui::Indent();
        for (size_t i = 0; i < playLog.size(); ++i)
        {
            const char* entry = playLog[i].c_str();
            ImGui::PushID(int(i));
            ImGui::TextUnformatted(entry);
            if (!hasEventPath(entry))
            {
                ImGui::SameLine();
                ImGui::TextUnformatted(kIconWarning);
                ImGui::SameLine();
                ImGui::Text("Cannot find %s. Check FMOD Bank.", entry);
            }
            ImGui::PopID();
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Snapshot log"))
    {
        ImGui::Indent();
        for (const char* path : kSnapshotPaths)
        {
            const bool playing = isPlaying(path);
            ImGui::Text("%s%s", playing ? kIconPlay : kIconStop, playing ? "Playing: " : "Stopped: ");
            ImGui::SameLine();
            ImGui::TextUnformatted(path);
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
}

// Draws the whole panel and must be called between the caller's Begin and End. The object's
// address is the outer ID, so equal labels elsewhere in the same window do not clash.
void AudioMan::showExplorer()
{
    ImGui::PushID(this);
    FMOD::Studio::Bus* master = getMasterBus();
    // Stays at 1 when there is no master bus, so "mute" is offered; setMuted then returns without
    // doing anything.
    float masterBusVolume = 1.0f;
    if (master)
        master->getVolume(&masterBusVolume);
    // The button follows the volume of the bus and not a stored flag, so a master bus dragged to 0
    // also shows "unmute".
    if (masterBusVolume != 0.0f)
    {
        if (ImGui::Button("mute"))
            setMuted(true);
    }
    else if (ImGui::Button("unmute"))
    {
        setMuted(false);
    }
    if (ImGui::CollapsingHeader("Debug"))
    {
        ImGui::TextUnformatted("Log level: ");
        ImGui::SameLine();
        // CheckboxFlags changes only the given bit, so the two boxes can share logFlags.
        ImGui::CheckboxFlags("LOG PLAY FILE", &logFlags, kLogFile);
        ImGui::SameLine();
        ImGui::CheckboxFlags("LOG PLAY EVENT", &logFlags, kLogEvents);
    }
    if (ImGui::CollapsingHeader("Listener"))
        showListener();
    if (ImGui::CollapsingHeader("System Parameters"))
        showSystemParameters();
    if (ImGui::CollapsingHeader("Buses"))
        showBuses();
    if (ImGui::CollapsingHeader("VCA"))
        showVcas();
    if (ImGui::CollapsingHeader("Files"))
        showFiles();
    if (ImGui::CollapsingHeader("Playing"))
    {
        ImGui::Indent();
        for (const auto& entry : banks)
            forEachEventOfBank(entry.second, [this](FMOD::Studio::EventDescription* d) { showInstancesOf(d); });
        ImGui::Unindent();
    }
    if (ImGui::CollapsingHeader("Events"))
        showEventTree();
    showBankButtons();
    showPlayLog();
    ImGui::PopID();
}

} // namespace rd
