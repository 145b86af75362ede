/*
 * Keeps a table of assertion categories, each with a name and an action, and pushes it into the
 * engine's assertion registry. Two maps share one state: registering fills both the defaults and
 * the current entries, while loading and resetting start the current ones over from the defaults.
 * A load turns the Lua text into the reflected form first and touches the state only once that has
 * worked; a save goes the other way, from the current map to WriteLua. The window edits the
 * current map in place and passes each change on.
 */
#include "highlevel_cpp/10-debug/AssertConfig.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "highlevel_cpp/1-reflect/ReadLua.h"
#include "highlevel_cpp/1-reflect/WriteLua.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace Vantu {

AssertConfigReflect::ClassDesc AssertConfigReflect::s_classDesc;
AssertConfigReflect::Category::ClassDesc AssertConfigReflect::Category::s_classDesc;

namespace {

constexpr const char* kDefaultConfigPath = "AssertConfig.cfg";
// Indexed by the action's value, so the order has to follow the kAssert constants. The same texts
// go into the file and the combo boxes.
constexpr const char* kActionNames[] = {"ASK", "BREAK", "IGNORE"};
// Catches a changed number of actions, but not a changed order.
static_assert(sizeof(kActionNames) / sizeof(kActionNames[0]) == kAssertIgnore + 1);
constexpr float kMessageSeconds = 1.0f;
constexpr float kComboWidth = 70.0f;
constexpr size_t kPathBufferSize = 256;

struct State
{
    // Changed by registration (and clearForTests) alone, so reset and load can rely on it.
    AssertConfig::Map defaults;
    AssertConfig::Map current;
    std::string configPath = kDefaultConfigPath;
    float messageTime = 0.0f;
    bool messageSuccess = false;
    // The pointer is kept, not a copy, so showMessage needs a text that outlives the message, such
    // as a literal.
    const char* messageOperation = "Load";
};

State& state()
{
    // Made on first use, so static initialisers elsewhere may register categories, and never
    // deleted, so static destructors may still reach it.
    static State* const s_state = new State();
    return *s_state;
}

// Hands one entry to the engine's registry: the action, and the name when there is one.
void applyToEngine(int32_t id, const AssertConfig::Entry& entry)
{
    setAssertCategoryAction(id, entry.m_action);
    if (!entry.m_name.empty())
        registerAssertCategory(id, entry.m_name.c_str());
}

void applyAllToEngine()
{
    for (const auto& [id, entry] : state().current)
        applyToEngine(id, entry);
}

// The action of a file's text; an unknown text is reported and read as ASK.
int32_t parseAction(const AssertConfigReflect::Category& category)
{
    const std::string& text = category.m_action;
    // An entry without an action text counts as ASK and is not reported.
    if (text.empty())
        return kAssertAsk;
    // The match is exact: "BREAK" gives kAssertBreak, while "break" matches nothing and ends in
    // the report.
    for (int32_t action = kAssertAsk; action <= kAssertIgnore; ++action)
    {
        if (text == kActionNames[action])
            return action;
    }
    VANTU_REPORT(kAssertCategoryEngineImportant, "false",
                 "Assert action \"%s\" for category %s (%d) is invalid.\nActions can be \"%s\", \"%s\" or \"%s\".",
                 text.c_str(), category.m_name.empty() ? "????" : category.m_name.c_str(), category.m_id,
                 kActionNames[kAssertAsk], kActionNames[kAssertBreak], kActionNames[kAssertIgnore]);
    return kAssertAsk;
}

void applyRead(const AssertConfigReflect& read)
{
    State& s = state();
    // Starting from the defaults drops what the window or an earlier load changed and keeps the
    // registered categories the file leaves out.
    s.current = s.defaults;
    for (const AssertConfigReflect::Category& category : read.m_categories)
    {
        if (category.m_id < 0)
        {
            VANTU_REPORT(kAssertCategoryEngineImportant, "false",
                         "Assert category ID %d for category %s is invalid (cannot be negative). The category "
                         "will be ignored.",
                         category.m_id, category.m_name.c_str());
            continue;
        }
        // An id nobody registered gets a new entry here. When the file repeats an id, the later
        // action replaces the earlier one.
        AssertConfig::Entry& entry = s.current[category.m_id];
        entry.m_action = parseAction(category);
        // An unnamed category keeps the name it was registered with.
        if (!category.m_name.empty())
            entry.m_name = category.m_name;
    }
    // Every entry, not only those the file names: categories left at their defaults must not keep
    // an action applied before.
    applyAllToEngine();
}

std::string configFolder()
{
    FileMgr* mgr = FileMgr::getSingleton();
    return mgr ? mgr->getBasePath() : std::string();
}

void showMessage(const char* operation, bool success)
{
    State& s = state();
    s.messageOperation = operation;
    s.messageSuccess = success;
    s.messageTime = kMessageSeconds;
}

} // namespace

// The current entry is overwritten as well, so a category must be registered before load for the
// file's action to hold.
void AssertConfig::registerCategory(int32_t catID, const char* name, int32_t action)
{
    if (catID < 0)
    {
        VANTU_REPORT(kAssertCategoryEngineImportant, "catID >= 0", "Assert category ID cannot be negative.");
        return;
    }
    const Entry entry{name ? name : "", action};
    state().defaults[catID] = entry;
    state().current[catID] = entry;
    registerAssertCategory(catID, entry.m_name.c_str());
    setAssertCategoryAction(catID, action);
}

void AssertConfig::reset()
{
    State& s = state();
    s.current = s.defaults;
    applyAllToEngine();
}

// The defaults are left alone, so reset undoes this.
void AssertConfig::setAllActions(int32_t action)
{
    for (auto& [id, entry] : state().current)
    {
        entry.m_action = action;
        setAssertCategoryAction(id, action);
    }
}

bool AssertConfig::save()
{
    AssertConfigReflect config;
    // The map is ordered, so the file lists the categories by ascending id.
    for (const auto& [id, entry] : state().current)
    {
        AssertConfigReflect::Category category;
        category.m_id = id;
        category.m_name = entry.m_name;
        const char* action = getActionName(entry.m_action);
        // An action outside the known range is saved as ASK, so the file holds only texts that
        // parseAction accepts.
        category.m_action = action ? action : kActionNames[kAssertAsk];
        config.m_categories.push_back(std::move(category));
    }
    FileMgr* mgr = FileMgr::getSingleton();
    if (!mgr)
        return false;
    const std::string folder = configFolder();
    std::unique_ptr<File> file(mgr->createFile(state().configPath.c_str(), folder.c_str()));
    if (!file)
        return false;
    // The root name must be the one load passes to visitStruct.
    return WriteLua::writeObject(*file, config, "config");
}

bool AssertConfig::load()
{
    AssertConfigReflect read;
    ReadLua reader;
    // The file is table constructors only: no library, and a bound on what it may run.
    reader.getScript().setOpenLibraries(false);
    reader.getScript().setRegisterEngineFunctions(false);
    reader.getScript().setLimits(kMemoryLimit, kInstructionLimit);
    const std::string folder = configFolder();
    const bool loaded = reader.loadFile(state().configPath.c_str(), folder.c_str(), false);
    if (!loaded)
    {
        debugPrint("[assert config] cannot read %s: %s\n", state().configPath.c_str(), reader.getError().c_str());
        return false;
    }
    // The values come out of the script here, so it is closed only afterwards; applyRead works on
    // the copy.
    reader.visitStruct(read, "config", nullptr);
    reader.closeScript();
    applyRead(read);
    return true;
}

void AssertConfig::setConfigPath(const char* path)
{
    state().configPath = path ? path : "";
}

const std::string& AssertConfig::getConfigPath()
{
    return state().configPath;
}

const AssertConfig::Map& AssertConfig::getDefaults()
{
    return state().defaults;
}

const AssertConfig::Map& AssertConfig::getCurrent()
{
    return state().current;
}

const char* AssertConfig::getActionName(int32_t action)
{
    return action >= kAssertAsk && action <= kAssertIgnore ? kActionNames[action] : nullptr;
}

// Only the state here is emptied; the engine is not told, so it is left with the actions already
// handed to it.
void AssertConfig::clearForTests()
{
    State& s = state();
    s.defaults.clear();
    s.current.clear();
    s.configPath = kDefaultConfigPath;
    s.messageTime = 0.0f;
}

void AssertConfig::drawWindow(bool* open)
{
    State& s = state();
    // Begin returns false for a collapsed window, and ImGui wants End called in either case.
    if (!ImGui::Begin("Assert Configuration", open))
    {
        ImGui::End();
        return;
    }
    ImGui::TextUnformatted("Config file:");
    if (s.messageTime > 0.0f)
    {
        // Counted in frame time and only while the contents are drawn, so a collapsed window holds
        // the message back.
        s.messageTime -= ImGui::GetIO().DeltaTime;
        ImGui::SameLine();
        if (s.messageSuccess)
            ImGui::TextColored(ImVec4(0.4f, 1.0f, 0.4f, 1.0f), "%s %s", s.messageOperation, "sucessful!");
        else
            ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "%s %s", s.messageOperation, "error!");
    }

    char path[kPathBufferSize];
    // The buffer is filled anew each frame; the stored path changes only when InputText reports an
    // edit.
    snprintf(path, sizeof(path), "%s", s.configPath.c_str());
    // Strictly less leaves room for the terminator: 255 characters fit in the 256 bytes, 256 do
    // not.
    const bool pathFits = s.configPath.size() < sizeof(path);
    ImGui::PushItemWidth(ImGui::GetContentRegionMax().x - ImGui::GetCursorPos().x);
    // A longer path than the field holds is shown but not edited, so it is never cut.
    const ImGuiInputTextFlags flags = pathFits ? 0 : ImGuiInputTextFlags_ReadOnly;
    if (ImGui::InputText("##Config file", path, sizeof(path), flags) && pathFits)
        s.configPath = path;
    ImGui::PopItemWidth();

    if (ImGui::Button("Load"))
        showMessage("Load", load());
    ImGui::SameLine();
    if (ImGui::Button("Save"))
        showMessage("Save", save());
    ImGui::SameLine();
    if (ImGui::Button("Reset"))
        reset();

    ImGui::TextUnformatted("Global setters:");
    // Stays -1 when no button is pressed. A pressed one is carried out by the loop below in the
    // same frame, before each combo is drawn.
    int32_t globalAction = -1;
    if (ImGui::Button("IGNORE ALL"))
        globalAction = kAssertIgnore;
    ImGui::SameLine();
    if (ImGui::Button("BREAK ALL"))
        globalAction = kAssertBreak;
    ImGui::SameLine();
    if (ImGui::Button("ASK ALL"))
        globalAction = kAssertAsk;

    ImGui::TextUnformatted("Current categories:");
    ImGui::BeginChild("Current categories:");
    for (auto& [id, entry] : s.current)
    {
        if (globalAction >= 0)
            entry.m_action = globalAction;
        char label[128];
        // A long name is cut in the label only. Id 7 shows as " 0007: " and the name.
        snprintf(label, sizeof(label), " %04d: %s", id, entry.m_name.c_str());
        ImGui::PushID(id);
        ImGui::PushItemWidth(kComboWidth);
        // Combo needs a valid index into kActionNames. An action outside the range is shown as ASK
        // but stays stored as it is until the user picks another.
        int action = entry.m_action >= kAssertAsk && entry.m_action <= kAssertIgnore ? entry.m_action : kAssertAsk;
        const bool changed = ImGui::Combo(label, &action, kActionNames, kAssertIgnore + 1);
        ImGui::PopItemWidth();
        ImGui::PopID();
        if (changed)
            entry.m_action = action;
        // The engine is called only on a change, not for every category in every frame.
        if (changed || globalAction >= 0)
            setAssertCategoryAction(id, entry.m_action);
    }
    ImGui::EndChild();
    ImGui::End();
}

} // namespace Vantu
