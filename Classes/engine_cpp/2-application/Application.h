#pragma once
// The application unit: the system log (printf-style lines to an optional log file and an
// optional console, each flushed after every message), and the application object, root of
// every program built on the engine. The application registers the engine services, initialises
// and closes them in a fixed order, runs one frame per execute and drives the game-state
// machine that creates, enters, runs, leaves and deletes game states by index.

#include "engine_cpp/1-containers/Vector.h"
#include "engine_cpp/1-game_elements/GameElement.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-resources/ResourceMemMgr.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Vantu {

// ---- System log ----

// The open log file and console stream, or null.
extern FILE* g_SysLogFile;
extern FILE* g_SysLogTTY;

// Writes one message, formatted as given (the caller ends it with its own line feed).
void sysLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens (truncates) the log file; false when it cannot be opened or a file is already open.
bool openSysLogFile(const char* path, bool verbose);
// Sends the log to the standard output too; false when the stream is missing or already set.
bool openSysLogTTY(bool verbose);
bool isSysLogVerbose();

// With the prefix on, every message starts with the milliseconds since the first prefixed
// message and since the previous one.
void setSysLogClockPrefix(bool on);
// Closes the log file and lets the console go: the log is as before anything was opened, so
// that a later open starts afresh.
void closeSysLog();

// ---- Application ----

class CpuTopology;
class Environment;
class GameState;
class Graphic;
class GraphicFactory;
class Painter;

// An engine service driven by the application: loaded at init, updated every frame, closed.
class AppManager
{
public:
    virtual ~AppManager() = default;
    virtual void load() = 0;
    virtual void close() = 0;
    virtual void update(int64_t frameTimeMs) = 0;
};

// An element run while a state enters or leaves, or updated in place of the state (overlay).
class StateTransition : public GameElement
{
public:
    // The element it covers; may be null.
    virtual void setTarget(GameElement* element) = 0;
};

// Paints a painter in its own way (or nothing when given none). The painter gets no frame
// bracket: the effect begins and ends the graphic itself.
class TransitionEffect
{
public:
    virtual ~TransitionEffect() = default;
    virtual void onAttach() = 0;
    virtual void onDetach(TransitionEffect* replacement) = 0;
    virtual void paint(Painter* painter) = 0;
};

// Resource memory managers join the application (their executer) to be driven once a frame.
class Application : public ResourceMemMgrExecuter
{
public:
    // State-machine phases.
    enum Phase : int32_t
    {
        kPhaseEntering = 0,
        kPhaseRunning = 1,
        kPhaseLeaving = 2,
        kPhaseWaiting = 3,
    };

    Application();
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Stores the size (16-bit each) and the window flags; the platform application applies them.
    virtual void setResolution(int32_t width, int32_t height, uint32_t flags);
    virtual void showWindow(bool /*show*/) {}
    virtual void setSwapInterval(int32_t /*interval*/) {}
    virtual void onCurrentResolutionChange();
    // The viewport of the entry becomes its whole resolution.
    virtual void onResolutionChange(int32_t displayIndex);
    virtual std::vector<Vector2i> getDisplayModes(int32_t windowIndex);
    virtual Vector2i getMonitorSize(int32_t windowIndex);
    virtual void startFrame() {}
    virtual void endFrame() {}
    // One update and paint of the current state; the index it asks for, or -1.
    virtual int32_t runCurrentState(int64_t frameTimeMs);
    virtual void appPaint();
    virtual void present() {}
    // Leaves and deletes the current state, then creates the state of the index (possibly
    // after the creation delay).
    virtual void changeState(int32_t index);
    virtual void createState(int32_t index);
    // Calls execute forever; the platform application has its own loop.
    virtual void run();
    virtual void init();
    // First-frame set-up, run once by execute.
    virtual void start();
    // The game-state machine, then the debug interface's paint.
    virtual void update(int64_t frameTimeMs);
    // One frame.
    virtual void execute();
    virtual void close();
    virtual bool canExit() { return true; }
    // The base has no states: reported, null.
    virtual GameState* createGameState(int32_t index);
    virtual void stateChanged(int32_t index) { onStateChanged(index); }
    virtual void onStateChanged(int32_t /*index*/) {}
    virtual void setTransition(TransitionEffect* effect);
    virtual void onSuspend();
    virtual void onResume();
    virtual void showMessage(const char* /*text*/) {}
    // The text of the key through the text manager, handed to showMessage.
    virtual void showLocalizedMessage(const char* key);
    virtual void quit() {}
    virtual void cancelQuit() {}
    // The window title and the save folder's name.
    virtual const char* getName() { return "Vantu Base Application"; }
    virtual const char* getDataPath();
    virtual void extensionHook() {}
    virtual void setShowOnInit(bool /*show*/) {}
    virtual void setWindowCount(int32_t count) { m_windowCount = count; }
    virtual void setCurrentDisplay(int32_t displayIndex);
    virtual void requestState(int32_t index) { m_requestedStateIndex = index; }
    // A state is about to be replaced after its leave phase.
    virtual void onLeaveTransitionDone() {}
    // The state machine enters the running phase.
    virtual void onStateRunning() {}

    void setFrameTimes(int32_t targetMs, int32_t maxMs);
    // The file manager's base path; reported when there is no file manager.
    static void setDataPath(const char* path);
    void registerManager(AppManager* manager);
    // The last entry takes the place of the removed one.
    void unregisterManager(AppManager* manager);
    void setEnterTransition(StateTransition* element) { m_enterTransition = element; }
    void setLeaveTransition(StateTransition* element) { m_leaveTransition = element; }
    TransitionEffect* getTransition() const { return m_transitionEffect; }
    // A set overlay covers the current state and is activated.
    void setOverlay(StateTransition* element);
    void clearEnterTransition() { m_enterTransition = nullptr; }
    void clearLeaveTransition() { m_leaveTransition = nullptr; }
    void clearOverlay() { m_overlay = nullptr; }
    // Windowed (flags 0), or full screen topmost (1) or not (2).
    void setResolution(bool fullscreen, int32_t width, int32_t height, bool topmost);
    // Frames to wait between deleting a state and creating the next one.
    void setStateCreationDelay(int32_t frames) { m_stateCreationDelay = frames; }
    void setFirstStateIndex(int32_t index) { m_stateIndex = static_cast<int16_t>(index); }

    static Application* getSingleton();
    static GameState* getCurrentGameState();

    // Deprecated fixed screen size; each call is reported.
    static uint16_t getScreenWidth();
    static uint16_t getScreenHeight();
    static void setScreenSize(uint16_t width, uint16_t height);

    uint64_t getFrameCount() const { return m_frameCount; }
    int32_t getWidth() const { return m_width; }
    int32_t getHeight() const { return m_height; }
    uint32_t getWindowFlags() const { return m_windowFlags; }
    int32_t getWindowCount() const { return m_windowCount; }
    int32_t getPhase() const { return m_phase; }
    int32_t getStateIndex() const { return m_stateIndex; }
    int32_t getPreviousStateIndex() const { return m_previousStateIndex; }
    int32_t getRequestedStateIndex() const { return m_requestedStateIndex; }
    int64_t getFrameTime() const { return m_frameTime; }
    int64_t getRawFrameTime() const { return m_rawFrameTime; }
    uint64_t getGameTime() const { return m_gameTime; }
    int32_t getTargetFrameMs() const { return m_targetFrameMs; }
    int32_t getMaxFrameMs() const { return m_maxFrameMs; }
    bool isDebugUIEnabled() const { return m_debugUI; }
    void setDebugUIEnabled(bool enabled) { m_debugUI = enabled; }
    void setInputBeforeState(bool before) { m_inputBeforeState = before; }
    bool isStarted() const { return m_started; }

protected:
    // The state machine of update, without the debug interface's paint.
    void runStateMachine(int64_t frameTimeMs);

    uint64_t m_frameCount;
    uint32_t m_windowFlags;
    int16_t m_width;
    int16_t m_height;
    Vector<AppManager*> m_managers;
    int32_t m_windowCount;
    int32_t m_stateCreationDelay;
    int32_t m_delayRemaining;
    int32_t m_pendingStateIndex;
    int32_t m_phase;
    StateTransition* m_enterTransition;
    StateTransition* m_overlay;
    StateTransition* m_leaveTransition;
    int16_t m_stateIndex;
    int16_t m_previousStateIndex;
    int64_t m_lastFrameTime;
    uint64_t m_gameTime;
    int64_t m_frameTime;
    int64_t m_rawFrameTime;
    TransitionEffect* m_transitionEffect;
    bool m_debugUI;
    int32_t m_requestedStateIndex;
    int32_t m_targetFrameMs;
    int32_t m_maxFrameMs;
    bool m_inputBeforeState;
    // Set by init, cleared by close: an application destroyed before its close still ends what
    // init started (Dear ImGui above all), so that a later start in the process begins clean.
    bool m_closeDue = false;

private:
    // One step of the phase the machine is in; true when the phase ended at once and the next
    // one runs in the same frame.
    bool runPhase(int64_t frameTimeMs);
    // The state enters until it is ready, then its enter transition (if any) runs to its end.
    bool runEnteringPhase(int64_t frameTimeMs);
    void paintEntering();
    // The state runs; a state it asks for follows, after the leave transition when there is one.
    void runRunningPhase(int64_t frameTimeMs);
    // The leave transition runs; at its end (or without one) the state is replaced.
    bool runLeavingPhase(int64_t frameTimeMs);
    // The creation delay counts down, then the pending state is created.
    void runWaitingPhase();
    // Enters the state; a ready one gets the enter transition.
    void enterState(GameState* state);
    void startRunning();
    void finishLeaving();
    // Leaves and deletes the current state; false when there was none or its own leave asked
    // for it again (the outer call deletes it).
    bool endCurrentState();
    template <typename F>
    void forEachManager(F&& call);

    bool m_started;
    // Counts the switches: a call into a state, a transition or an effect that changed it has
    // switched the state itself (possibly deleting the caller's state), and the caller stops.
    uint32_t m_stateChanges = 0;
    // The state whose leave runs; a switch it asks for does not leave or delete it again.
    GameState* m_leavingState = nullptr;
    bool m_closing = false;
    // What this object made itself and deletes again.
    std::unique_ptr<Environment> m_ownEnvironment;
    std::unique_ptr<CpuTopology> m_ownCpuTopology;
    std::unique_ptr<Graphic> m_ownGraphic;
    std::unique_ptr<GraphicFactory> m_ownGraphicFactory;
};

} // namespace Vantu
