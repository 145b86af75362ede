/*
 * Carries the system log and the application that runs one game state at a time. The log writes
 * each message under one lock to a file, the standard output or both. execute makes one frame: it
 * measures the step, then update runs the phase machine (entering, running, leaving, waiting) and
 * renders the debug interface after it. States switch through changeState, which deletes the old
 * state and creates the next. Since state, transition and hook calls may switch again from within,
 * m_stateChanges counts the switches, and callers compare it before and after such calls to see
 * whether their state still stands.
 */
#include "engine_cpp/2-application/Application.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-environment/Environment.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-game_elements/GameState.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/GraphicFactory.h"
#include "engine_cpp/1-input/HapticMgr.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-texts/TextMgr.h"
#include "engine_cpp/1-threads/CpuTopology.h"
#include "engine_cpp/1-threads/Thread.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_cpp/1-time/Profiler.h"
#include "engine_cpp/1-time/TimeMgr.h"
#include "engine_cpp/2-leaderboards/AchievementsMgr.h"
#include "engine_cpp/2-leaderboards/LeaderBoardMgr.h"
#include "engine_cpp/2-leaderboards/PlayersDataMgr.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "highlevel_cpp/10-debug/AssertConfig.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace Vantu {

FILE* g_SysLogFile = nullptr;
FILE* g_SysLogTTY = nullptr;

namespace {

bool g_fileVerbose = false;
bool g_ttyVerbose = false;
bool g_verbose = false;
bool g_clockPrefix = false;
uint64_t g_firstTime = 0;
uint64_t g_previousTime = 0;

// One message at a time, so that lines and the prefix's clock readings stay whole.
std::mutex& logLock()
{
    // A function-local static is built on first use, so a log call from another file's static
    // initialiser already finds it.
    static std::mutex s_lock;
    return s_lock;
}

} // namespace

void sysLog(const char* format, ...)
{
    FILE* file = g_SysLogFile;
    FILE* tty = g_SysLogTTY;
    if (!file && !tty)
        return;

    std::lock_guard<std::mutex> guard(logLock());
    if (g_clockPrefix)
    {
        // Read once, so both sinks show the same numbers. A message 2.5 s after the first and 40
        // ms after the previous one shows 2500 and 40.
        const uint64_t now = PerfCounter::toNanoseconds(PerfCounter::now());
        if (g_firstTime == 0)
        {
            // The first prefixed message shows 0 for both numbers.
            g_firstTime = now;
            g_previousTime = now;
        }
        char prefix[64];
        safeSnprintf(prefix, sizeof(prefix), "[clock %-6lld abs, %-5lld ms] ",
                     static_cast<long long>((now - g_firstTime) / 1000000),
                     static_cast<long long>((now - g_previousTime) / 1000000));
        g_previousTime = now;
        if (file)
            fprintf(file, "%s", prefix);
        if (tty)
            debugPrint("%s", prefix);
    }

    va_list args;
    va_start(args, format);
    if (file)
    {
        // Each sink formats from its own copy: a consumed list cannot be read again.
        va_list copy;
        va_copy(copy, args);
        vfprintf(file, format, copy);
        va_end(copy);
        // Flushed for each message, so the last lines reach the file even if the process dies
        // right after.
        fflush(file);
    }
    if (tty)
    {
        va_list copy;
        va_copy(copy, args);
        debugPrintV(format, copy);
        va_end(copy);
        fflush(stdout);
    }
    va_end(args);
}

bool openSysLogFile(const char* path, bool verbose)
{
    VANTU_ASSERT(g_SysLogFile == 0);
    if (g_SysLogFile)
        return false; // the open file stays
    // Text from an earlier run is overwritten. A null path or a failed open leaves no file sink
    // and clears its verbose flag; the terminal's flag still counts towards g_verbose.
    FILE* file = path ? fopen(path, "wt") : nullptr;
    std::lock_guard<std::mutex> guard(logLock());
    g_SysLogFile = file;
    g_fileVerbose = verbose && file;
    g_verbose = g_fileVerbose || g_ttyVerbose;
    return file != nullptr;
}

bool openSysLogTTY(bool verbose)
{
    VANTU_ASSERT(g_SysLogTTY == 0);
    if (g_SysLogTTY)
        return false;
    std::lock_guard<std::mutex> guard(logLock());
    g_SysLogTTY = stdout;
    g_ttyVerbose = verbose && g_SysLogTTY;
    g_verbose = g_fileVerbose || g_ttyVerbose;
    return g_SysLogTTY != nullptr;
}

bool isSysLogVerbose()
{
    return g_verbose;
}

void setSysLogClockPrefix(bool on)
{
    g_clockPrefix = on;
}

void closeSysLog()
{
    std::lock_guard<std::mutex> guard(logLock());
    if (g_SysLogFile)
        fclose(g_SysLogFile);
    g_SysLogFile = nullptr;
    g_SysLogTTY = nullptr; // standard output itself stays open
    g_fileVerbose = false;
    g_ttyVerbose = false;
    g_verbose = false;
    g_clockPrefix = false;
    // Zero makes the next prefixed message count as the first again.
    g_firstTime = 0;
    g_previousTime = 0;
}

// ---- Application ----

namespace {

Application* g_application = nullptr;
// Owned here: endCurrentState deletes it. Null while a delayed switch waits or when the factory
// gave none.
GameState* g_currentState = nullptr;
uint16_t g_screenWidth = 320;
uint16_t g_screenHeight = 480;

// Verbose-only lines: a silent log costs one flag test.
#define VANTU_APP_VLOG(...)                                                                                            \
    do                                                                                                                 \
    {                                                                                                                  \
        if (isSysLogVerbose())                                                                                         \
            sysLog(__VA_ARGS__);                                                                                       \
    } while (0)

} // namespace

Application::Application()
    : m_frameCount(0), m_windowFlags(0), m_width(1280), m_height(720), m_windowCount(1), m_stateCreationDelay(0),
      m_delayRemaining(0), m_pendingStateIndex(-1), m_phase(kPhaseEntering), m_enterTransition(nullptr),
      m_overlay(nullptr), m_leaveTransition(nullptr), m_stateIndex(0), m_previousStateIndex(0), m_lastFrameTime(0),
      m_gameTime(~uint64_t(0)), m_frameTime(0), m_rawFrameTime(0), m_transitionEffect(nullptr), m_debugUI(true),
      m_requestedStateIndex(-1), m_targetFrameMs(16), m_maxFrameMs(80), m_inputBeforeState(false), m_started(false)
{
    // Services are made where none is registered yet, and the m_own members remember them so the
    // destructor releases those alone.
    if (!Environment::getSingleton())
        m_ownEnvironment = std::make_unique<Environment>();
    if (!CpuTopology::getSingleton())
        m_ownCpuTopology = std::make_unique<CpuTopology>();
    Thread::initMainThread();

    if (!Graphic::getCurrent())
    {
        m_ownGraphic = std::make_unique<Graphic>();
        Graphic::setCurrent(m_ownGraphic.get());
    }
    if (!GraphicFactory::getSingleton())
        m_ownGraphicFactory.reset(GraphicFactory::createInstance());

    AssertConfig::registerCategory(0, "Engine", kAssertAsk);
    AssertConfig::registerCategory(1, "Engine Important", kAssertBreak);
    AssertConfig::registerCategory(2, "Engine Data", kAssertAsk);
    AssertConfig::registerCategory(3, "Engine Memory Leak", kAssertAsk);
    AssertConfig::registerCategory(4, "Engine Profiler", kAssertAsk);

    g_application = this;
    g_currentState = nullptr;
}

Application::~Application()
{
    // Never closed (a start given up on, an early return): the base's own close, the derived
    // parts being gone.
    if (m_closeDue)
        Application::close();
    // Only what this object made: a graphic or service that existed before stays its owner's.
    // Released here, in this order, while the application is still the registered one.
    m_ownGraphicFactory.reset();
    // Unregistered before it is deleted, so that getCurrent does not go on answering a dead
    // object; a graphic set by someone else stays current.
    if (m_ownGraphic && Graphic::getCurrent() == m_ownGraphic.get())
        Graphic::setCurrent(nullptr);
    m_ownGraphic.reset();
    m_ownCpuTopology.reset();
    m_ownEnvironment.reset();
    // An application constructed later has taken the registration over and keeps it.
    if (g_application == this)
        g_application = nullptr;
}

Application* Application::getSingleton()
{
    return g_application;
}
GameState* Application::getCurrentGameState()
{
    return g_currentState;
}

uint16_t Application::getScreenWidth()
{
    VANTU_ASSERT(false);
    return g_screenWidth;
}

uint16_t Application::getScreenHeight()
{
    VANTU_ASSERT(false);
    return g_screenHeight;
}

void Application::setScreenSize(uint16_t width, uint16_t height)
{
    VANTU_ASSERT(false);
    g_screenWidth = width;
    g_screenHeight = height;
}

void Application::setResolution(int32_t width, int32_t height, uint32_t flags)
{
    m_width = static_cast<int16_t>(width);
    m_height = static_cast<int16_t>(height);
    m_windowFlags = flags;
}

// Maps to flags 0 for a window, 1 for fullscreen topmost and 2 for fullscreen otherwise; topmost
// has no effect in a window.
void Application::setResolution(bool fullscreen, int32_t width, int32_t height, bool topmost)
{
    setResolution(width, height, !fullscreen ? 0u : (topmost ? 1u : 2u));
}

void Application::onCurrentResolutionChange()
{
    if (DeviceMgr* device = DeviceMgr::getSingleton())
        onResolutionChange(device->getCurrentDeviceIndex());
}

void Application::onResolutionChange(int32_t displayIndex)
{
    VANTU_APP_VLOG("[app] onResolutionChange()\n");
    DeviceMgr* device = DeviceMgr::getSingleton();
    if (!device)
        return;
    if (displayIndex < 0 || displayIndex >= device->getNumDevices())
        return;
    const int32_t remembered = device->getCurrentDeviceIndex();
    // Selected for the viewport call alone and put back after it, so the caller's current display
    // is unchanged.
    device->setCurrentDeviceIndex(displayIndex);
    device->setViewport(0, 0, device->getResolutionWidth(displayIndex), device->getResolutionHeight(displayIndex));
    device->setCurrentDeviceIndex(remembered);
    if (m_debugUI && displayIndex == 0)
        ImGuiH::onResolutionChange();
}

std::vector<Vector2i> Application::getDisplayModes(int32_t)
{
    return {};
}

Vector2i Application::getMonitorSize(int32_t)
{
    return Vector2i(0, 0);
}

// Answers the index of the state asked for, or -1. While an overlay is unfinished it is updated in
// place of the state, so the state can ask for nothing through its result. m_inputBeforeState
// decides whether the input manager is updated ahead of the state or after the painting.
int32_t Application::runCurrentState(int64_t frameTimeMs)
{
    InputMgr* input = InputMgr::getSingleton();
    if (m_inputBeforeState && input)
    {
        Profiling::Scope scope("InputMgr", StringHash::hash("InputMgr"));
        input->update(frameTimeMs);
    }

    int32_t result = -1;
    if (m_overlay && !m_overlay->isFinished())
        m_overlay->update(frameTimeMs);
    else if (g_currentState)
        result = g_currentState->update(frameTimeMs);

    if (m_transitionEffect)
        m_transitionEffect->paint(m_overlay ? static_cast<Painter*>(m_overlay) : static_cast<Painter*>(g_currentState));
    else if (g_currentState)
        g_currentState->paint();

    // Asked for again, as the state's update may have replaced the input manager.
    input = InputMgr::getSingleton();
    if (!m_inputBeforeState && input)
    {
        Profiling::Scope scope("InputMgr", StringHash::hash("InputMgr"));
        input->update(frameTimeMs);
    }

    // Each memory manager carries out the releases queued for it.
    processMemoryMgrs(frameTimeMs > 0 ? static_cast<uint32_t>(frameTimeMs) : 0u);

    forEachManager([frameTimeMs](AppManager* manager) { manager->update(frameTimeMs); });
    return result;
}

void Application::appPaint()
{
    if (m_debugUI)
        ImGuiH::render(Graphic::getCurrent());
}

// Each switch takes a number from m_stateChanges and gives way when a later one was made inside
// its calls. If switch 5 ends a state whose leave asks for another, that becomes switch 6 and
// creates its state; back in switch 5, 5 differs from 6 and it returns without touching the new
// state.
void Application::changeState(int32_t index)
{
    // A closing application makes no new state.
    if (m_closing)
        return;
    const uint32_t change = ++m_stateChanges;
    if (endCurrentState() && change != m_stateChanges)
        return; // a switch asked for by the state's leave (or its deletion) took the place of this one
    m_previousStateIndex = m_stateIndex;
    m_stateIndex = static_cast<int16_t>(index);
    stateChanged(index);
    // The hook may itself have asked for another state: that switch stands.
    if (change != m_stateChanges)
        return;
    if (m_stateCreationDelay > 0)
    {
        // The old state is already deleted, so until runWaitingPhase creates the next one there is
        // no current state.
        m_delayRemaining = m_stateCreationDelay;
        m_pendingStateIndex = index;
        m_phase = kPhaseWaiting;
        return;
    }
    m_pendingStateIndex = -1;
    m_stateCreationDelay = 0;
    m_delayRemaining = 0;
    createState(index);
    m_requestedStateIndex = -1;
}

// The state becomes current before the overlay's setTarget or its own enter can run, so their code
// sees it. Either may switch and delete it, hence the count is compared before the pointer is used
// again.
void Application::createState(int32_t index)
{
    GameState* state = createGameState(index);
    g_currentState = state;
    const uint32_t change = m_stateChanges;
    if (m_overlay)
        m_overlay->setTarget(state);
    if (state && change == m_stateChanges)
        enterState(state);
    // A switch made by the new state's own calls has set the machine up already.
    if (change == m_stateChanges)
        m_phase = kPhaseEntering;
}

// Answers true only if this call deleted the state. The state stays current during its leave, and
// m_leavingState guards against a second leave and delete when the leave itself asks for a switch.
bool Application::endCurrentState()
{
    GameState* state = g_currentState;
    if (!state)
        return false;
    if (state == m_leavingState)
    {
        // Asked for again by the state's own leave: the call that leaves it deletes it.
        g_currentState = nullptr;
        return false;
    }
    m_leavingState = state;
    state->leave();
    m_leavingState = nullptr;
    // A state created by the leave is left in place.
    if (g_currentState == state)
        g_currentState = nullptr;
    delete state;
    return true;
}

// Has no exit of its own and calls neither init nor close.
void Application::run()
{
    for (;;)
        execute();
}

void Application::init()
{
    sysLog("[app] Application::init\n");
    // Set first, so the destructor still closes the services if the start is given up half-way.
    m_closeDue = true;

    sysLog("[app] TimeMgr init\n");
    TimeMgr* time = TimeMgr::getSingleton();
    VANTU_ASSERT(time);
    if (time)
        time->init();

    sysLog("[app] InputMgr init\n");
    if (InputMgr* input = InputMgr::getSingleton())
        input->init();

    sysLog("[app] FileMgr init\n");
    if (FileMgr* files = FileMgr::getSingleton())
        files->init();

    sysLog("[app] TextMgr init\n");
    if (TextMgr* texts = TextMgr::getSingleton())
        texts->init();

    sysLog("[app] Managers load\n");
    // Comes after the time, input, file and text services, so a manager's load can already use
    // them.
    forEachManager([](AppManager* manager) { manager->load(); });

    sysLog("[app] LeaderBoardMgr init\n");
    if (LeaderBoardMgr* boards = LeaderBoardMgr::getSingleton())
        boards->init();
    sysLog("[app] PlayersDataMgr init\n");
    if (PlayersDataMgr* players = PlayersDataMgr::getSingleton())
        players->init();
    sysLog("[app] AchievementsMgr init\n");
    if (AchievementsMgr* achievements = AchievementsMgr::getSingleton())
        achievements->init();

    if (HapticMgr* haptics = HapticMgr::getSingleton())
    {
        sysLog("[app] HapticMgr init\n");
        haptics->init();
    }

    sysLog("[app] Rand init\n");
    if (time)
        srand(static_cast<uint32_t>(static_cast<uint64_t>(time->getSystemTimeUs())));

    m_requestedStateIndex = -1;

    if (m_debugUI)
    {
        sysLog("[app] ImGui init\n");
        ImGuiH::init();
    }
}

void Application::start()
{
    TimeMgr* time = TimeMgr::getSingleton();
    m_gameTime = 0;
    // The first time step is 1 ms.
    m_lastFrameTime = (time ? time->getTimeMs() : 0) - 1;
    // A state set before the start is kept, and a negative index starts without one.
    if (!g_currentState && m_stateIndex >= 0)
        g_currentState = createGameState(m_stateIndex);
    m_started = true;
    const uint32_t change = m_stateChanges;
    if (g_currentState)
        g_currentState->enter();
    // A switch asked for by the state's enter has set the machine up already.
    if (change != m_stateChanges)
        return;
    if (m_enterTransition)
        m_enterTransition->activate();
    m_phase = kPhaseEntering;
}

void Application::runStateMachine(int64_t frameTimeMs)
{
    DeviceMgr* deviceMgr = DeviceMgr::getSingleton();
    VANTU_ASSERT(deviceMgr);
    Graphic* mainGraphic = Graphic::getCurrent();
    VANTU_ASSERT(mainGraphic);

    // A phase that ends at once hands the same frame on to the next one.
    while (runPhase(frameTimeMs))
    {
    }
}

// True means the phase ended without using up the frame. A finished leave can pass on to entering
// and from there to running, which answers false, so a new state without an enter transition can
// run in the frame that ended the old one.
bool Application::runPhase(int64_t frameTimeMs)
{
    switch (m_phase)
    {
    case kPhaseEntering: return runEnteringPhase(frameTimeMs);
    case kPhaseRunning: runRunningPhase(frameTimeMs); return false;
    case kPhaseLeaving: return runLeavingPhase(frameTimeMs);
    case kPhaseWaiting: runWaitingPhase(); return false;
    default: return false;
    }
}

// A state that is not ready gets enter again on each pass, so enter must bear repeated calls. Once
// ready, it starts running at once if there is no enter transition, or else waits for the
// transition to finish.
bool Application::runEnteringPhase(int64_t frameTimeMs)
{
    GameState* state = g_currentState;
    if (state && !state->isReady())
    {
        enterState(state);
    }
    else if (state && !m_enterTransition)
    {
        startRunning();
        return true;
    }
    else if (state)
    {
        const uint32_t change = m_stateChanges;
        const int32_t r = m_enterTransition->update(frameTimeMs);
        if (r >= 0)
            requestState(r);
        // A transition that took itself out counts as finished; a switch it made stands.
        if (change == m_stateChanges && (!m_enterTransition || m_enterTransition->isFinished()))
            startRunning();
    }
    // With no state the machine idles here (a factory may answer null).
    paintEntering();
    return false;
}

// Reads g_currentState afresh, since the pass before may have switched. With an effect, the enter
// transition stands in as its painter once the state is ready.
void Application::paintEntering()
{
    if (!m_transitionEffect)
    {
        if (g_currentState)
            g_currentState->paint();
    }
    else if (m_enterTransition && g_currentState && g_currentState->isReady())
    {
        m_enterTransition->setTarget(g_currentState);
        // The target call may have taken the transition or the effect out.
        if (m_transitionEffect)
            m_transitionEffect->paint(m_enterTransition ? static_cast<Painter*>(m_enterTransition)
                                                        : static_cast<Painter*>(g_currentState));
    }
    else
    {
        m_transitionEffect->paint(g_currentState);
    }
}

void Application::runRunningPhase(int64_t frameTimeMs)
{
    const uint32_t change = m_stateChanges;
    const int32_t r = runCurrentState(frameTimeMs);
    // A switch made during the frame (by the state itself) replaces what the old state asked.
    if (change != m_stateChanges)
        return;
    // An explicit request beats the state's own result: with 4 requested and 2 returned, the
    // switch goes to 4.
    const int32_t e = m_requestedStateIndex != -1 ? m_requestedStateIndex : r;
    if (e == -1)
        return;
    requestState(e);
    if (m_leaveTransition)
    {
        m_leaveTransition->setTarget(g_currentState);
        if (change != m_stateChanges)
            return;
        // Taken out by its target call, it counts as finished when the leave phase runs.
        if (m_leaveTransition)
            m_leaveTransition->activate();
        if (change == m_stateChanges)
            m_phase = kPhaseLeaving;
    }
    else
    {
        changeState(e);
    }
}

bool Application::runLeavingPhase(int64_t frameTimeMs)
{
    // A leave transition cleared meanwhile counts as finished: the switch still happens.
    if (!m_transitionEffect || !m_leaveTransition)
    {
        // This branch paints the frame itself and so answers false; handing on would let the new
        // state's phase paint a second time.
        finishLeaving();
        if (g_currentState)
            g_currentState->paint();
        return false;
    }
    // Each call may take the transition (or the effect) out: it then counts as finished.
    m_leaveTransition->setTarget(nullptr);
    // Updated without a target; the old state is handed back afterwards for the painting.
    if (m_leaveTransition)
        m_leaveTransition->update(frameTimeMs);
    if (m_leaveTransition)
        m_leaveTransition->setTarget(g_currentState);
    if (!m_leaveTransition || m_leaveTransition->isFinished())
    {
        finishLeaving();
        // Nothing is painted yet, so the next phase gets this same frame.
        return true;
    }
    if (m_transitionEffect)
        m_transitionEffect->paint(m_leaveTransition);
    return false;
}

// m_delayRemaining counts passes, not milliseconds: a delay of 2 spends two passes counting down
// and creates the state on the third.
void Application::runWaitingPhase()
{
    if (m_delayRemaining == 0)
    {
        createState(m_pendingStateIndex);
        // The switch is done: the request that led to it must not switch again.
        m_pendingStateIndex = -1;
        m_requestedStateIndex = -1;
    }
    else
    {
        --m_delayRemaining;
    }
}

void Application::enterState(GameState* state)
{
    // The state's enter may switch to another state, deleting this one.
    const uint32_t change = m_stateChanges;
    state->enter();
    // The count has to be tested first: after a switch the state is deleted, and isReady must not
    // be called on it. The enter transition is activated on the pass that finds the state ready,
    // so the time before that does not use it up.
    if (change != m_stateChanges || !state->isReady() || !m_enterTransition)
        return;
    m_enterTransition->setTarget(state);
    if (change == m_stateChanges && m_enterTransition)
        m_enterTransition->activate();
}

void Application::startRunning()
{
    onStateRunning();
    m_phase = kPhaseRunning;
}

// The hook runs while the old state still exists, and the request is read after it.
void Application::finishLeaving()
{
    onLeaveTransitionDone();
    changeState(m_requestedStateIndex);
}

void Application::update(int64_t frameTimeMs)
{
    runStateMachine(frameTimeMs);
    VANTU_APP_VLOG("- appPaint\n");
    appPaint();
}

// The order matters: the debug interface's newFrame precedes start, which enters the first state,
// and the step is measured before anything uses it. The profiler's endFrame precedes the START
// FRAME scope, so that scope opens after the frame boundary.
void Application::execute()
{
    VANTU_APP_VLOG("[app] Application::execute()\n");
    if (m_debugUI)
        ImGuiH::newFrame();
    if (!m_started)
        start();

    TimeMgr* time = TimeMgr::getSingleton();
    const int64_t now = time ? time->getTimeMs() : m_lastFrameTime;
    const int64_t raw = now - m_lastFrameTime;
    m_lastFrameTime = now;
    m_rawFrameTime = raw;
    // Capped so a stall does not turn into one huge jump: with a maximum of 80, a 250 ms gap
    // advances game time by 80, while m_rawFrameTime keeps 250.
    m_frameTime = raw > m_maxFrameMs ? m_maxFrameMs : raw;
    m_gameTime += static_cast<uint64_t>(m_frameTime);

    // Rewound by the current graphic context; without one there is nothing to rewind.
    if (GraphicContext::GetCurrent())
        GraphicContext::ResetTransientBuffers();

    Profiler* profiler = Profiler::getSingleton();
    if (profiler)
        profiler->endFrame();

    VANTU_APP_VLOG("[app] - startFrame\n");
    {
        Profiling::Scope startEvent("START FRAME", StringHash::hash("START FRAME"));
        startFrame();
        if (profiler)
        {
            const uint32_t transfers = StringHash::hash("TRANSFERS");
            profiler->beginGpuEvent("TRANSFERS", GraphicContext::GetCurrent(), transfers, false);
            profiler->endGpuEvent("TRANSFERS", GraphicContext::GetCurrent(), transfers, false);
        }
    }

    VANTU_APP_VLOG("[app] - execute\n");
    if (HapticMgr* haptics = HapticMgr::getSingleton())
        haptics->update(static_cast<float>(m_frameTime));

    update(m_frameTime);

    VANTU_APP_VLOG("[app] - endframe\n");
    {
        Profiling::Scope endEvent("END FRAME", StringHash::hash("END FRAME"));
        endFrame();
        if (profiler)
            profiler->onFrameEnd();
    }

    VANTU_APP_VLOG("[app] Application::execute() end\n");
    ++m_frameCount;
}

// The current state goes first, while the services it may use are still up, and the files close
// after the managers. m_closing makes changeState refuse a switch asked for by that last leave.
void Application::close()
{
    sysLog("[app] Application::close()\n");
    m_closeDue = false;
    m_closing = true;
    // Tells switch code further up the call stack, if close was called from within a state, that
    // its state is gone.
    ++m_stateChanges;
    endCurrentState();
    if (m_debugUI)
        ImGuiH::shutdown();
    if (LeaderBoardMgr* boards = LeaderBoardMgr::getSingleton())
        boards->close();
    if (AchievementsMgr* achievements = AchievementsMgr::getSingleton())
        achievements->close();
    forEachManager([](AppManager* manager) { manager->close(); });
    if (TimeMgr* time = TimeMgr::getSingleton())
        time->close();
    if (InputMgr* input = InputMgr::getSingleton())
        input->close();
    if (FileMgr* files = FileMgr::getSingleton())
        files->close();
    if (HapticMgr* haptics = HapticMgr::getSingleton())
        haptics->close();
    m_closing = false;
}

GameState* Application::createGameState(int32_t)
{
    VANTU_ASSERT(false);
    return nullptr;
}

// The new effect is in place before the old one hears of it, so a setTransition made in onDetach
// starts from the current value. No effect is deleted here; setting the same one again detaches
// and reattaches it.
void Application::setTransition(TransitionEffect* effect)
{
    TransitionEffect* old = m_transitionEffect;
    m_transitionEffect = effect;
    if (old)
        old->onDetach(effect);
    // The old effect may have set another one (or none) when it was told.
    if (effect && m_transitionEffect == effect)
        effect->onAttach();
}

// onResume mirrors the order: input goes off after the state is told and comes back before it, so
// the state is called with input still or again enabled.
void Application::onSuspend()
{
    if (g_currentState)
        g_currentState->onSuspend();
    if (InputMgr* input = InputMgr::getSingleton())
        input->disable();
}

void Application::onResume()
{
    if (InputMgr* input = InputMgr::getSingleton())
        input->enable();
    if (g_currentState)
        g_currentState->onResume();
}

void Application::showLocalizedMessage(const char* key)
{
    TextMgr* texts = TextMgr::getSingleton();
    if (!texts)
        return;
    char text[1000];
    texts->getStringInto(key, text, sizeof(text));
    // Passed as an argument to %s, so a percent sign in the translated text is not read as a
    // format.
    sysLog("[app] %s\n", text);
    showMessage(text);
}

const char* Application::getDataPath()
{
    FileMgr* manager = FileMgr::getSingleton();
    VANTU_ASSERT(manager != 0);
    return manager ? manager->getBasePath().c_str() : "";
}

void Application::setCurrentDisplay(int32_t displayIndex)
{
    if (DeviceMgr* device = DeviceMgr::getSingleton())
        device->setCurrentDeviceIndex(displayIndex);
}

// execute limits each step to maxMs, so a value of 0 would stop game time.
void Application::setFrameTimes(int32_t targetMs, int32_t maxMs)
{
    m_targetFrameMs = targetMs;
    m_maxFrameMs = maxMs;
}

void Application::setDataPath(const char* path)
{
    FileMgr* manager = FileMgr::getSingleton();
    VANTU_ASSERT(manager != 0);
    if (manager)
        manager->setBasePath(path ? path : "");
}

// The pointer is not owned: a manager has to unregister before it is deleted, or the next walk
// would call a dead object. Registered twice, it is called twice per walk.
void Application::registerManager(AppManager* manager)
{
    m_managers.push_back(manager);
}

template <typename F>
void Application::forEachManager(F&& call)
{
    // A manager may unregister itself or another one (and delete it) when it is called: the walk
    // takes the managers registered when it starts, and skips each one gone meanwhile.
    const Vector<AppManager*> managers = m_managers;
    for (AppManager* manager : managers)
    {
        // Compares the pointer without following it, so a manager deleted meanwhile is passed over
        // untouched. Those registered during the walk wait for the next one.
        if (std::find(m_managers.begin(), m_managers.end(), manager) != m_managers.end())
            call(manager);
    }
}

// The last manager fills the gap, so the order is not kept: removing B from A, B, C, D gives A, D,
// C, and later walks follow that. An unknown pointer changes nothing.
void Application::unregisterManager(AppManager* manager)
{
    for (uint64_t i = 0; i < m_managers.size(); ++i)
    {
        if (m_managers[i] == manager)
        {
            m_managers[i] = m_managers.back();
            m_managers.pop_back();
            return;
        }
    }
}

// runCurrentState updates the overlay instead of the state until it is finished. The overlay is
// not deleted here, and null takes it out without a call to it.
void Application::setOverlay(StateTransition* element)
{
    m_overlay = element;
    if (element)
    {
        element->setTarget(g_currentState);
        // The target call may have taken the overlay out (and ended it).
        if (m_overlay == element)
            element->activate();
    }
}

} // namespace Vantu
