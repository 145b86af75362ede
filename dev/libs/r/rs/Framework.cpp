/*
 * Runs the program's frame cycle: a one-time start-up, then clock, input events, prioritised
 * agents and tweens in a fixed order, with delayed calls and clean-up hooks at the frame's end.
 * Mouse events are dispatched directly, while key edges and typed characters wait in pendingEvents
 * and go out later in the same pointer step. Agents and listeners are both walked through
 * snapshots, so a callback may add or remove them during a walk; a removal blanks the matching
 * snapshot entry. The crash-handler and font hooks are read only by init, so they must be filled
 * before it runs.
 */
#include "rs/Framework.h"

#include "rs/FrameworkGlobals.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/2-application/Application.h"
#include "platform/FileDialog.h"
#include "r2/Lib.h"
#include "rd/FontLib.h"
#include "rd/Garbage.h"
#include "rd/Tweener.h"
#include "rd/Pools.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace rs {

// Built before any ordinary static object and destroyed after all of them (see
// rs/FrameworkGlobals.h). The registry is defined before the frame lists, so it outlives them.
R_FRAMEWORK_GLOBAL std::multimap<int, rd::Agent*> processes;
R_FRAMEWORK_GLOBAL std::vector<std::pair<int, rd::Agent*>> processSnapshot;
R_FRAMEWORK_GLOBAL rd::AgentList enterFrameProcesses;
R_FRAMEWORK_GLOBAL rd::AgentList exitFrameProcesses;
R_FRAMEWORK_GLOBAL std::vector<IEventListener*> eventListeners;
R_FRAMEWORK_GLOBAL std::vector<InputEvent> pendingEvents;
// Signed and wider than the input manager's 16-bit coordinates, so -1 (no pointer step yet) stays
// distinct from 65535 (a step that got no position).
int32_t mouseX = -1;
int32_t mouseY = -1;
int32_t mouseButtons = 0;
R_FRAMEWORK_GLOBAL std::string workingDirectory;
rd::Font* defaultFont = nullptr;
bool crashHandlersInstalled = false;

namespace {

constexpr uint16_t kNoPosition = 65535;
constexpr int kMouse = Vantu::kDeviceMouse;

// Mouse codes and the bits they set in a button mask.
struct MouseButtonBit
{
    int code;
    int32_t bit;
};
constexpr MouseButtonBit kMouseButtons[] = {
    {Vantu::kKeyMouseLeft, kButtonLeft},
    {Vantu::kKeyMouseRight, kButtonRight},
    {Vantu::kKeyMouseMiddle, kButtonMiddle},
};

// Set at the start of init and cleared at the end of resetFramework, which lets init run again.
bool g_initialised = false;
R_FRAMEWORK_GLOBAL std::unique_ptr<KeyInterpector> g_keyListener;
// Agents made by addAnonProcess; the registry owns them.
R_FRAMEWORK_GLOBAL std::vector<std::unique_ptr<rd::AnonAgent>> g_anonProcesses;
// Listener snapshots being walked, innermost last.
R_FRAMEWORK_GLOBAL std::vector<std::vector<IEventListener*>*> g_listenerWalks;
// One snapshot per nesting depth of dispatchEvent, and the batch of queued events a pointer step
// delivers: kept with their room, so delivering events allocates nothing once they have grown.
R_FRAMEWORK_GLOBAL std::deque<std::vector<IEventListener*>> g_listenerSnapshots;
R_FRAMEWORK_GLOBAL std::vector<InputEvent> g_deliveredEvents;
// True while updatePointer hands out queued events; a nested step then uses a local batch instead
// of g_deliveredEvents.
bool g_deliveringEvents = false;
bool g_walkingProcesses = false;

// On failure workingDirectory keeps its old value; if that is empty, restoreWorkingDirectory does
// nothing.
void readWorkingDirectory()
{
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
    {
        traceError(formatStr256("cannot read the working directory: %s", ec.message().c_str()).c_str());
        return;
    }
    workingDirectory = cwd.string();
}

void loadDefaultFont()
{
    // A font that is already set is kept, so code that assigns defaultFont before init overrides
    // the loading below.
    if (defaultFont)
        return;
    FrameHooks& hooks = frameHooks();
    // The font library unless a harness stands in for it; pages filtered nearest, basic shader.
    const auto load = [&hooks](const char* name, const char* path) -> rd::Font* {
        if (hooks.loadFont)
            return hooks.loadFont(name, path);
        return rd::FontLib::get()->loadFont(name, path, r2::TF_NEAREST, r2::SF_BASIC);
    };
    defaultFont = load("nokia8", "fonts/nokia8.fnt");
    if (!defaultFont)
        defaultFont = load("nokia8", "nokia8.fnt");
    if (!defaultFont)
        printf("WARNING Cannot find a default font\n");
}

// Ors together the bits of the buttons that pass the test: with left and right passing and middle
// not, the result is kButtonLeft | kButtonRight. The same loop serves held, just-pressed and
// just-released buttons, depending on the function passed in.
int32_t buttonMask(bool (*test)(int, int))
{
    int32_t mask = 0;
    for (const MouseButtonBit& b : kMouseButtons)
    {
        if (test(kMouse, b.code))
            mask |= b.bit;
    }
    return mask;
}

bool mouseIsDown(int device, int code)
{
    Vantu::InputMgr* in = Vantu::InputMgr::getSingleton();
    return in && in->isKeyDown(device, code);
}

InputEvent pointerEvent(int kind, float x, float y)
{
    InputEvent e(kind, x, y);
    e.source = kSourceMouse;
    return e;
}

// Only queues, so listeners run inside updatePointer and not inside the input manager's callback.
// Key events have no position, hence -1 for both coordinates.
void queueKeyEvent(int kind, int32_t device, int32_t key)
{
    InputEvent e(kind, -1.0f, -1.0f);
    e.source = inputSourceOfDevice(device);
    e.key = key;
    pendingEvents.push_back(e);
}

void restoreWorkingDirectory()
{
    if (workingDirectory.empty())
        return;
    std::error_code ec;
    std::filesystem::current_path(workingDirectory, ec);
    if (ec)
        traceError(formatStr256("cannot restore the working directory: %s", ec.message().c_str()).c_str());
}

// The path is written only when a file was chosen; an empty answer returns false and leaves it as
// it was. After a choice the process's current folder is set back to the one read by init, because
// relative paths elsewhere, such as the font paths, resolve against it.
bool showDialog(const FileFilters& filters, std::string& path, const std::string& folder,
                const std::string& defaultName = std::string(), bool mustExist = true)
{
    plat::FileDialogRequest request;
    request.mustExist = mustExist;
    request.folder = folder;
    request.fileName = defaultName;
    for (const auto& f : filters)
        request.filters.push_back({f.first, f.second});
    const std::string chosen = plat::showFileDialog(request);
    if (chosen.empty())
        return false;
    restoreWorkingDirectory();
    path = chosen;
    return true;
}

} // namespace

FrameHooks& frameHooks()
{
    // Built on first use and never destroyed, so constructors and destructors of static objects
    // can reach the hooks at any time.
    static FrameHooks* hooks = new FrameHooks();
    return *hooks;
}

// --- Start-up and frame hooks ------------------------------------------------------------------

void init()
{
    if (g_initialised)
        return;
    // Set before the work below, so a call to init from one of the hooks returns at once.
    g_initialised = true;
    // Line-buffered, so a crash loses no trace when standard output is a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    readWorkingDirectory();
    if (!crashHandlersInstalled && frameHooks().installCrashHandlers)
    {
        frameHooks().installCrashHandlers();
        crashHandlersInstalled = true;
    }
    // The input manager is given a raw pointer to this object, so resetFramework unregisters the
    // listener before freeing it.
    g_keyListener = std::make_unique<KeyInterpector>();
    if (Vantu::InputMgr* in = Vantu::InputMgr::getSingleton())
        in->addControllerListener(g_keyListener.get());
    loadDefaultFont();
    enterFrameProcesses.name = "enterFrameProcesses";
    exitFrameProcesses.name = "exitFrameProcesses";
    rd::Garbage::init();
    rd::Pools::init();
}

void enterFrame()
{
    // The order matters: Timer::update comes before everything that takes Timer::kr as its step,
    // and the pointer step comes before the agents, so they see this frame's mouse state and the
    // effects of its events.
    if (frameHooks().enterFrameDrawings)
        frameHooks().enterFrameDrawings();
    Timer::update();
    updatePointer();
    enterFrameProcesses.update(Timer::kr);
    updateProcesses(Timer::kr);
    if (frameHooks().updateTweener)
        frameHooks().updateTweener(Timer::kr);
    else
    {
        if (!tweener)
            tweener = new rd::Tweener();
        tweener->update(Timer::kr);
    }
}

void exitFrame()
{
    exitFrameProcesses.update(Timer::kr);
    Timer::updateDelayedCalls();
    FrameHooks& hooks = frameHooks();
    if (hooks.collectSurfaces)
        hooks.collectSurfaces();
    if (hooks.releaseFrameDrawings)
        hooks.releaseFrameDrawings();
    if (hooks.poolsEndFrame)
        hooks.poolsEndFrame();
}

void clearFrameProcesses()
{
    enterFrameProcesses.destroyAll();
    exitFrameProcesses.destroyAll();
}

// --- Processes ---------------------------------------------------------------------------------

bool isProcess(const rd::Agent* agent)
{
    for (const auto& entry : processes)
    {
        if (entry.second == agent)
            return true;
    }
    return false;
}

// Null and already registered agents are ignored, so adding an agent again with another priority
// does not move it: priority 1 followed by a call with 5 leaves it at 1. Lower priorities update
// first, equal ones in the order they were added. The registry does not own the agent.
void addProcess(rd::Agent* agent, int priority)
{
    if (!agent || isProcess(agent))
        return;
    // A multimap inserts after the entries of equal key.
    processes.emplace(priority, agent);
    agent->inProcesses = true;
}

void removeProcess(rd::Agent* agent)
{
    if (!agent)
        return;
    for (auto it = processes.begin(); it != processes.end(); ++it)
    {
        if (it->second == agent)
        {
            processes.erase(it);
            break;
        }
    }
    // The pass walks this copy and not the registry, so erasing from the registry alone would
    // still let the agent be updated later in the same pass.
    for (auto& entry : processSnapshot)
    {
        if (entry.second == agent)
            entry.second = nullptr;
    }
    // Looked up again instead of set to false, since processes is a public multimap and could hold
    // the agent more than once.
    agent->inProcesses = isProcess(agent);
}

// Registered with priority 0. removeProcess stops the updates but does not free the agent, which
// stays in g_anonProcesses until resetFramework.
void addAnonProcess(const std::string& name, std::function<void(double)> callback)
{
    auto agent = std::make_unique<rd::AnonAgent>(std::move(callback), nullptr);
    agent->setName(name.c_str());
    processes.emplace(0, agent.get());
    agent->inProcesses = true;
    g_anonProcesses.push_back(std::move(agent));
}

void addAnonProcess(const std::string& name, std::function<void()> callback)
{
    // An empty callback is passed on as an empty function. Wrapped in the lambda it would look
    // callable and throw std::bad_function_call when invoked.
    std::function<void(double)> wrapped;
    if (callback)
        wrapped = [cb = std::move(callback)](double) { cb(); };
    addAnonProcess(name, std::move(wrapped));
}

void updateProcesses(double dt)
{
    // A nested pass would reassign processSnapshot while the outer loop is still walking it, so it
    // is refused. Agents added during a pass are not in the snapshot and get their first update in
    // the next one.
    if (!VANTU_VERIFY(!g_walkingProcesses, "nested pass over the processes"))
        return;
    // The snapshot keeps its capacity: no allocation per frame.
    processSnapshot.assign(processes.begin(), processes.end());
    g_walkingProcesses = true;
    for (size_t i = 0; i < processSnapshot.size(); ++i)
    {
        if (rd::Agent* agent = processSnapshot[i].second)
            agent->update(dt);
    }
    g_walkingProcesses = false;
}

void imProcesses()
{
    ImGui::Text("prio : name");
    for (const auto& entry : processes)
        ImGui::Text("%d : %s", entry.first, entry.second->name.c_str());
}

// --- Events ------------------------------------------------------------------------------------

void addEventListener(IEventListener* listener)
{
    // Duplicates are kept: a listener added twice gets each event twice and needs two removals.
    eventListeners.push_back(listener);
}

void removeEventListener(IEventListener* listener)
{
    auto it = std::find(eventListeners.begin(), eventListeners.end(), listener);
    if (it == eventListeners.end())
        return;
    eventListeners.erase(it);
    // Walks in progress skip a listener that is no longer registered at all.
    if (std::find(eventListeners.begin(), eventListeners.end(), listener) != eventListeners.end())
        return;
    // Entries are nulled, not erased, so the positions of the walks in progress stay valid.
    for (std::vector<IEventListener*>* walk : g_listenerWalks)
        std::replace(walk->begin(), walk->end(), listener, static_cast<IEventListener*>(nullptr));
}

// Each nesting level has its own snapshot, indexed by the number of walks in progress: the
// outermost uses 0, a dispatch made from inside onEvent uses 1. The listeners share one event
// object, so a change made by one is seen by those after it, and none of them can stop the walk.
void dispatchEvent(InputEvent& event)
{
    const size_t depth = g_listenerWalks.size();
    // Growing a deque at its end keeps references to its elements valid. The outer dispatches and
    // g_listenerWalks rely on that, as they still point at their snapshots.
    if (g_listenerSnapshots.size() <= depth)
        g_listenerSnapshots.emplace_back();
    std::vector<IEventListener*>& snapshot = g_listenerSnapshots[depth];
    snapshot.assign(eventListeners.begin(), eventListeners.end());
    g_listenerWalks.push_back(&snapshot);
    struct Pop
    {
        // Runs on an exception from a listener too, so g_listenerWalks never keeps a finished
        // walk.
        ~Pop() { g_listenerWalks.pop_back(); }
    } pop;
    for (size_t i = 0; i < snapshot.size(); ++i)
    {
        if (IEventListener* l = snapshot[i])
            l->onEvent(event);
    }
}

void updatePointer()
{
    const int32_t previousX = mouseX;
    const int32_t previousY = mouseY;
    mouseX = -1;
    mouseY = -1;

    Vantu::InputMgr* in = Vantu::InputMgr::getSingleton();
    uint16_t x = kNoPosition;
    uint16_t y = kNoPosition;
    if (in)
        in->getTouchPosition(x, y);
    // Held buttons and position are stored before any dispatch, so listeners that read the globals
    // see the values of this step.
    mouseButtons = buttonMask(&mouseIsDown);
    mouseX = x;
    mouseY = y;

    // Without a position there are no push, release or move events, though mouseButtons is still
    // updated.
    if (x != kNoPosition && y != kNoPosition)
    {
        // Push and release events carry only the buttons that changed, the move event all held
        // ones. Two buttons pressed in the same step give one push event with both bits.
        const int32_t pressed = buttonMask(&isRawJustPressed);
        const int32_t released = buttonMask(&isRawJustReleased);
        if (pressed)
        {
            InputEvent e = pointerEvent(EIK_Push, x, y);
            e.buttons = pressed;
            dispatchEvent(e);
        }
        if (released)
        {
            InputEvent e = pointerEvent(EIK_Release, x, y);
            e.buttons = released;
            dispatchEvent(e);
        }
        // The first step compares with -1, so the first known position counts as a move. A push in
        // the same step is sent before the move, already with the new coordinates.
        if (mouseX != previousX || mouseY != previousY)
        {
            InputEvent e = pointerEvent(EIK_Over, x, y);
            e.buttons = mouseButtons;
            dispatchEvent(e);
        }
    }

    const float wheel = in ? in->getKeyValue(kMouse, Vantu::kKeyMouseWheel) : 0.0f;
    if (wheel != 0.0f)
    {
        // Sent without a known position as well; the coordinates are then 65535.
        InputEvent e = pointerEvent(EIK_Wheel, x, y);
        e.wheel = wheel;
        dispatchEvent(e);
    }

    if (frameHooks().typedCharacters)
    {
        std::vector<uint32_t> characters;
        frameHooks().typedCharacters(characters);
        for (uint32_t c : characters)
        {
            if (c == 0)
                continue;
            InputEvent e(EIK_Character, -1.0f, -1.0f);
            e.source = kSourceKeyboard;
            e.character = c;
            // Queued behind the key events already waiting and delivered by the swap below, in
            // this same step.
            pendingEvents.push_back(e);
        }
    }

    // Taken out first: events queued by a listener wait for the next step. A step inside a
    // delivery (a listener stepping the pointer) cannot take the batch being delivered.
    std::vector<InputEvent> nested;
    std::vector<InputEvent>& events = g_deliveringEvents ? nested : g_deliveredEvents;
    // Must be read before the flag is set below; only the outermost step may clear it again.
    const bool outermost = !g_deliveringEvents;
    // A delivery cut short by an exception can leave events here. Without this clear the swap
    // would put them back into pendingEvents.
    events.clear();
    events.swap(pendingEvents);
    g_deliveringEvents = true;
    struct EndDelivery
    {
        bool outermost;
        ~EndDelivery()
        {
            if (outermost)
                g_deliveringEvents = false;
        }
    } endDelivery{outermost};
    for (const InputEvent& queued : events)
    {
        // Listeners get a modifiable copy, so the batch itself stays unchanged.
        InputEvent copy = queued;
        dispatchEvent(copy);
    }
    events.clear();
}

// --- System services ---------------------------------------------------------------------------

int getScreenWidth()
{
    Vantu::DeviceMgr* d = Vantu::DeviceMgr::getSingleton();
    return d ? d->getResolutionWidth() : 0;
}

int getScreenHeight()
{
    Vantu::DeviceMgr* d = Vantu::DeviceMgr::getSingleton();
    return d ? d->getResolutionHeight() : 0;
}

int getResolutionWidth()
{
    // Asks the application for its size, whereas getScreenWidth asks the device manager; both give
    // 0 while their singleton does not exist.
    Vantu::Application* app = Vantu::Application::getSingleton();
    return app ? app->getWidth() : 0;
}

int getResolutionHeight()
{
    Vantu::Application* app = Vantu::Application::getSingleton();
    return app ? app->getHeight() : 0;
}

bool openFileDialog(const FileFilters& filters, std::string& path)
{
    return showDialog(filters, path, std::string());
}

bool openFileDialog(const FileFilters& filters, std::string& path, const std::string& defaultName)
{
    return showDialog(filters, path, std::string(), defaultName);
}

bool openFileDialogAny(std::string& path)
{
    return openFileDialog(FileFilters(), path);
}

bool openFileDialogInFolder(const FileFilters& filters, std::string& path)
{
    return showDialog(filters, path, workingDirectory, std::string(), false);
}

// Hexadecimal after "#" or a lower-case "0x", otherwise decimal: "#ff" gives 255, "0x1F" gives 31,
// "12ab" gives 12. Null and text without leading digits, such as "abc", give 0. "0X1F" takes the
// decimal path and stops at the X, giving 0.
int parseInt(const char* text)
{
    if (!text)
        return 0;
    if (text[0] == '#')
        return static_cast<int>(std::strtoul(text + 1, nullptr, 16));
    if (text[0] == '0' && text[1] == 'x')
        return static_cast<int>(std::strtoul(text + 2, nullptr, 16));
    return std::atoi(text);
}

void resetFramework()
{
    enterFrameProcesses.deleteAll();
    exitFrameProcesses.deleteAll();
    enterFrameProcesses.name.clear();
    exitFrameProcesses.name.clear();
    if (g_keyListener)
    {
        if (Vantu::InputMgr* in = Vantu::InputMgr::getSingleton())
            in->removeControllerListener(g_keyListener.get());
        g_keyListener.reset();
    }
    rd::Garbage::collect();
    // Every agent still registered must be alive here, because its flag is written. Agents that
    // outlive the reset then no longer claim to be registered.
    for (auto& entry : processes)
        entry.second->inProcesses = false;
    processes.clear();
    processSnapshot.clear();
    // Freed after the registry and snapshot are emptied, so neither ever holds a pointer to a
    // destroyed agent.
    g_anonProcesses.clear();
    eventListeners.clear();
    pendingEvents.clear();
    mouseX = -1;
    mouseY = -1;
    mouseButtons = 0;
    workingDirectory.clear();
    // Only the pointer is dropped here; being null, it makes the next init load the font again.
    defaultFont = nullptr;
    crashHandlersInstalled = false;
    // All hooks become unset, so their owners must fill them again before the next init.
    frameHooks() = FrameHooks();
    Timer::reset();
    g_initialised = false;
}

} // namespace rs

void KeyInterpector::onKeyDown(int32_t device, int32_t key)
{
    rs::queueKeyEvent(rs::EIK_KeyDown, device, key);
}

void KeyInterpector::onKeyUp(int32_t device, int32_t key)
{
    rs::queueKeyEvent(rs::EIK_KeyUp, device, key);
}

void KeyInterpector::onConnectionChanged(int32_t, bool) {}
