/*
 * Keeps the keyboard, mouse and pad state of this frame and the last in two buffers, so that a
 * key's edge is the difference between them. init opens the devices, update polls them once a
 * frame through updateStates, and the query methods read one buffer or the other by
 * m_currentBuffer; close undoes init. With the events buffer on, a thread of its own also
 * processes pad input, and presses and releases queue in m_pendingEvents until update hands them
 * to m_events. g_padMutex then guards the pad back end and that queue between the two threads. The
 * choice of mode has to be made before init.
 */
#include "engine_win32/1-input/WinInputMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-input/HapticMgr.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-threads/Thread.h"
#include "engine_cpp/1-time/Profiler.h"
#include "engine_win32/1-input/Gamepad.h"
#include "engine_win32/1-input/WinRawTextField.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "platform/Input.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "platform/Window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

namespace Vantu {

using namespace plat::input;

// Stand-ins for the DirectInput objects: the input layer in use, the keyboard and the mouse.
const void* g_directInputDevice = nullptr;
// Both handles are shared by the whole program, and the constructor asserts that they are null: a
// second manager may be built only after the first has been closed.
plat::input::Device* g_directInputKeyboard = nullptr;
plat::input::Device* g_directInputMouse = nullptr;
// Not recursive: code that runs with it held, such as the pad button callbacks, must not lock it
// again.
std::mutex g_padMutex;

namespace {

// Scan code of each keyboard key code, from 29 (A) to 132 (slash).
constexpr uint8_t kKeyScanCodes[] = {
    DIK_A,         DIK_B,         DIK_C,          DIK_D,        DIK_E,        DIK_F,        DIK_G,
    DIK_H,         DIK_I,         DIK_J,          DIK_K,        DIK_L,        DIK_M,        DIK_N,
    DIK_O,         DIK_P,         DIK_Q,          DIK_R,        DIK_S,        DIK_T,        DIK_U,
    DIK_V,         DIK_W,         DIK_X,          DIK_Y,        DIK_Z,        DIK_0,        DIK_1,
    DIK_2,         DIK_3,         DIK_4,          DIK_5,        DIK_6,        DIK_7,        DIK_8,
    DIK_9,         DIK_CAPITAL,   DIK_LMENU,      DIK_RMENU,    DIK_LCONTROL, DIK_RCONTROL, DIK_LSHIFT,
    DIK_RSHIFT,    DIK_LEFT,      DIK_DOWN,       DIK_RIGHT,    DIK_UP,       DIK_NUMPAD0,  DIK_NUMPAD1,
    DIK_NUMPAD2,   DIK_NUMPAD3,   DIK_NUMPAD4,    DIK_NUMPAD5,  DIK_NUMPAD6,  DIK_NUMPAD7,  DIK_NUMPAD8,
    DIK_NUMPAD9,   DIK_DECIMAL,   DIK_DIVIDE,     DIK_MULTIPLY, DIK_SUBTRACT, DIK_ADD,      DIK_NUMPADENTER,
    DIK_NUMLOCK,   DIK_F1,        DIK_F2,         DIK_F3,       DIK_F4,       DIK_F5,       DIK_F6,
    DIK_F7,        DIK_F8,        DIK_F9,         DIK_F10,      DIK_F11,      DIK_F12,      DIK_BACK,
    DIK_ESCAPE,    DIK_RETURN,    DIK_SPACE,      DIK_TAB,      DIK_LWIN,     DIK_RWIN,     DIK_GRAVE,
    DIK_OEM_102,   DIK_SCROLL,    DIK_PAUSE,      DIK_SYSRQ,    DIK_DELETE,   DIK_INSERT,   DIK_END,
    DIK_HOME,      DIK_PRIOR,     DIK_NEXT,       DIK_MINUS,    DIK_EQUALS,   DIK_LBRACKET, DIK_RBRACKET,
    DIK_BACKSLASH, DIK_SEMICOLON, DIK_APOSTROPHE, DIK_COMMA,    DIK_PERIOD,   DIK_SLASH,
};
// Catches a missing or extra entry, but not two swapped ones: an entry's position is its key code
// less KB_BEGIN_ENUM, so the table has to follow the order of the key enum.
static_assert(std::size(kKeyScanCodes) == WinInputMgr::kKeyboardKeyCount, "one scan code per keyboard key");

// The inverse of kKeyScanCodes, indexed by scan code. The first table entry, DIK_A at index 0,
// gives keys[DIK_A] = 29; the last key code, 132, still fits the byte.
struct ScanCodeKeys
{
    uint8_t keys[256];
    ScanCodeKeys()
    {
        // Scan codes without a key keep this value. memset stores only the low byte, so kKeyNone
        // has to lie in 0 to 255 for later comparisons with it to match.
        memset(keys, kKeyNone, sizeof(keys));
        for (int32_t i = 0; i < WinInputMgr::kKeyboardKeyCount; ++i)
            keys[kKeyScanCodes[i]] = static_cast<uint8_t>(KB_BEGIN_ENUM + i);
    }
};

// Built on the first call. The language makes that first construction happen once even when two
// threads arrive together, and afterwards the table is only read.
const ScanCodeKeys& scanCodeKeys()
{
    static const ScanCodeKeys t;
    return t;
}

// What DirectInput's interface pointer would tell: the input layer is in use.
const char kInputLayerTag = 0;

// Serves both as the size asked of the keyboard device in init and as the batch size in
// readBufferedKeyboard.
constexpr uint32_t kKeyboardBufferSize = 100;
constexpr int64_t kDetectionIntervalMs = 1000;
// The pause between two polls, which limits the pad thread to about 100 polls a second.
constexpr uint32_t kPadThreadSleepMs = 10;

// Each hash is made from the same text that its Profiling::Scope is given below, so a renamed
// scope has to be changed in both places.
constexpr uint32_t kScopeDetect = StringHash::hash("Gamepad_detectDevices");
constexpr uint32_t kScopeProcess = StringHash::hash("Gamepad_processEvents");
constexpr uint32_t kScopeNewStates = StringHash::hash("setNewStates");
constexpr uint32_t kScopeKeyboard = StringHash::hash("Vantu::WinInputMgr::updateKeyboardState");
constexpr uint32_t kScopePads = StringHash::hash("Vantu::WinInputMgr::updateGameControllerState");
constexpr uint32_t kScopeMouse = StringHash::hash("Vantu::WinInputMgr::updateMouseState");

Thread* g_padThread = nullptr;
std::atomic<bool> g_padThreadStop{false};

// Device failures carry the condition text of a failed system result.
void reportDeviceFailure(const char* message, Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    reportFailure(-1, "(((HRESULT)(hr)) >= 0)", where, "%s", message);
}

// Clamping comes before the narrowing, because a plain cast would wrap: -1 would turn into 65535
// instead of 0, and 65536 into 0 instead of 65535.
uint16_t clampCoordinate(int32_t v)
{
    return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF));
}

} // namespace

// Touches no device; that waits for init. The warm-up counters start at the duration, which is 0
// here, so no pad is held back until setWarmUpDuration is given something else.
WinInputMgr::WinInputMgr()
{
    resetStates();
    VANTU_ASSERT(g_directInputKeyboard == 0);
    VANTU_ASSERT(g_directInputMouse == 0);
    VANTU_ASSERT(g_directInputDevice == 0);
    m_warmUpDuration = 0;
    for (int64_t& counter : m_warmUpCounters)
        counter = m_warmUpDuration;
    resetPadSlots();
}

WinInputMgr::~WinInputMgr()
{
    // The back end must not call into a manager that is gone.
    if (g_directInputDevice)
        close();
    // No lock is needed here: close has joined the pad thread, or init never started one.
    m_pendingEvents.clear();
}

void WinInputMgr::init()
{
    VANTU_ASSERT(g_directInputDevice == 0);
    // Set before anything is opened, so from here on setEventsBufferEnabled refuses to change the
    // mode. The tag's address only has to be non-null.
    g_directInputDevice = &kInputLayerTag;

    // A keyboard that fails to open is reported but does not end init; the pads and the mouse are
    // still set up, and isDeviceConnected answers false for the keyboard.
    g_directInputKeyboard = openKeyboard();
    if (!g_directInputKeyboard)
        reportDeviceFailure("Could not create keyboard input device");
    else if (m_eventsBufferEnabled)
        setKeyBufferSize(g_directInputKeyboard, kKeyboardBufferSize);

    // Attach and remove are registered before Gamepad_init, so a pad found during it already has
    // somewhere to be reported. The button callbacks are needed only for the events buffer;
    // without it, changes are seen by comparing the state buffers.
    Gamepad_setAttachCallback(&WinInputMgr::onPadAttached, this);
    Gamepad_setRemoveCallback(&WinInputMgr::onPadRemoved, this);
    Gamepad_init();
    requestResync();
    if (m_eventsBufferEnabled)
    {
        Gamepad_setButtonDownCallback(&WinInputMgr::onPadButtonDown, this);
        Gamepad_setButtonUpCallback(&WinInputMgr::onPadButtonUp, this);
    }

    m_mouseWindow = gameWindowId();
    g_directInputMouse = openMouse();
    // A first reading gives the cursor a starting position, which is then copied to the other
    // buffer. Without the copy, the previous position would be (0, 0) until the first update, and
    // the cursor would seem to have jumped from the corner.
    updateMouseState();
    const uint16_t other = m_currentBuffer ^ 1;
    m_gameCursor[other] = m_gameCursor[m_currentBuffer];
    m_foregroundCursor[other] = m_foregroundCursor[m_currentBuffer];

    if (m_eventsBufferEnabled)
    {
        // An earlier close leaves the flag true, and a thread started after it would then end at
        // once.
        g_padThreadStop.store(false);
        g_padThread = new Thread();
        // A thread that did not start must not be joined, so the pointer goes back to null and
        // stopPadThread has nothing to do.
        if (!g_padThread->start(&WinInputMgr::padThreadEntry, this, ThreadDesc()))
        {
            delete g_padThread;
            g_padThread = nullptr;
        }
    }
}

uint32_t WinInputMgr::padThreadEntry(void*)
{
    while (!g_padThreadStop.load())
    {
        {
            // Held for the processing only. Sleeping outside the lock lets update in to detect
            // devices, read pad states and take the queued events.
            std::lock_guard<std::mutex> lock(g_padMutex);
            Gamepad_processEvents();
        }
        plat::sleepMs(kPadThreadSleepMs);
    }
    return 0;
}

// Waits for the thread to finish its current pass and sleep. The caller must not hold g_padMutex:
// the thread could be waiting for it, and the join would not return. Calling it with no thread
// running does nothing.
void WinInputMgr::stopPadThread()
{
    if (!g_padThread)
        return;
    g_padThreadStop.store(true);
    g_padThread->join();
    delete g_padThread;
    g_padThread = nullptr;
}

void WinInputMgr::close()
{
    // Running effects are stopped while their pads can still be reached.
    if (HapticMgr* haptics = HapticMgr::getSingleton())
        haptics->stopAll();
    // The thread ends before the back end is released, so no poll can run on released pads. The
    // callbacks are cleared only after the release, so a removal reported during it still finds
    // this manager.
    stopPadThread();
    {
        std::lock_guard<std::mutex> lock(g_padMutex);
        Gamepad_release();
    }
    Gamepad_setAttachCallback(nullptr, nullptr);
    Gamepad_setRemoveCallback(nullptr, nullptr);
    Gamepad_setButtonDownCallback(nullptr, nullptr);
    Gamepad_setButtonUpCallback(nullptr, nullptr);

    closeDevice(g_directInputKeyboard);
    g_directInputKeyboard = nullptr;
    closeDevice(g_directInputMouse);
    g_directInputMouse = nullptr;
    // Cleared last: init and setEventsBufferEnabled are accepted again from here, and the
    // destructor sees that there is nothing left to close.
    g_directInputDevice = nullptr;
}

// One frame: find new pads, process pad input when no thread does it, refresh the focus, read the
// states, then publish the events. The base class runs last, when the buffers, m_events and
// m_lastDevice belong to this frame.
void WinInputMgr::update(int64_t deltaMs)
{
    // Looks for devices about once a second. The timer restarts from 0, so time over the interval
    // is dropped: at 1016 ms there is one detection, and after a stall of 5000 ms also just one.
    m_detectionTimer += deltaMs;
    if (m_detectionTimer >= kDetectionIntervalMs)
    {
        Profiling::Scope scope("Gamepad_detectDevices", kScopeDetect);
        // The pad thread reads the same device list.
        std::unique_lock<std::mutex> lock(g_padMutex, std::defer_lock);
        // Without the events buffer no pad thread exists, so the lock is left untaken.
        if (m_eventsBufferEnabled)
            lock.lock();
        Gamepad_detectDevices();
        m_detectionTimer = 0;
    }

    if (!m_eventsBufferEnabled)
    {
        {
            Profiling::Scope scope("Gamepad_processEvents", kScopeProcess);
            Gamepad_processEvents();
        }
        // Counts each pad's warm-up down and asks for a resync when it ends. With 50 left and
        // frames of 16 ms it goes 34, 18, 2, 0, and the fourth frame makes the request. Counters
        // already at 0 are skipped, so the request is made once per warm-up.
        for (int64_t& counter : m_warmUpCounters)
        {
            if (counter <= 0)
                continue;
            counter = std::max<int64_t>(0, counter - deltaMs);
            if (counter == 0)
                requestResync();
        }
    }

    {
        Profiling::Scope scope("setNewStates", kScopeNewStates);
        // The focus is refreshed before updateStates because the keyboard and mouse readers depend
        // on m_focused. Coming back into focus asks for a resync only if pads are ignored in the
        // background.
        const bool wasFocused = m_focused;
        m_focused = queryFocus();
        if (!wasFocused && m_focused && !m_padsActiveInBackground)
            requestResync();
        updateStates();
    }

    if (m_eventsBufferEnabled)
    {
        // Runs before the lock below is taken, since readBufferedKeyboard locks the same mutex
        // itself.
        if (m_focused || m_padsActiveInBackground)
            readBufferedKeyboard();
        std::lock_guard<std::mutex> lock(g_padMutex);
        // Copying and clearing under one lock means that an event the pad thread adds meanwhile
        // lands either in this frame's list or in the next, and is neither lost nor doubled.
        // m_events holds one frame's events only.
        m_events.assign(m_pendingEvents.begin(), m_pendingEvents.end());
        m_pendingEvents.clear();
    }
    else
        m_events.clear();

    if (isAnyMouseButtonDown())
        m_lastDevice = kDeviceMouse;

    InputMgr::update(deltaMs);
}

// Drains the device's buffer in batches. A full batch may have more behind it, so 250 waiting
// records take three reads of 100, 100 and 50, while exactly 100 take a second read that finds
// none. If a read fails, the batches already queued stay queued. The lock is taken per batch, not
// during the device read.
void WinInputMgr::readBufferedKeyboard()
{
    KeyRecord records[kKeyboardBufferSize];
    uint32_t count = 0;
    do
    {
        const uint32_t result = readKeyBuffer(g_directInputKeyboard, records, kKeyboardBufferSize, &count);
        if (result != kBufferOk)
        {
            debugPrint("WinInputMgr Can't Get Keyboard buffered data. Error %x\n", result);
            return;
        }
        std::lock_guard<std::mutex> lock(g_padMutex);
        for (uint32_t i = 0; i < count; ++i)
            m_pendingEvents.push_back(
                InputEventRecord{kDeviceKeyboard, translateScanCode(records[i].scanCode), records[i].pressed});
    } while (count == kKeyboardBufferSize);
}

// The flip comes first: last frame's current buffer becomes the previous one, and the readers
// overwrite the older one. Each reader therefore has to write every value it owns, or a state from
// two frames ago would show through. Calling this twice in a frame pushes that frame's edges out
// of the buffers.
void WinInputMgr::updateStates()
{
    m_currentBuffer ^= 1;
    {
        Profiling::Scope scope("Vantu::WinInputMgr::updateKeyboardState", kScopeKeyboard);
        updateKeyboardState();
    }
    {
        Profiling::Scope scope("Vantu::WinInputMgr::updateGameControllerState", kScopePads);
        std::unique_lock<std::mutex> lock(g_padMutex, std::defer_lock);
        if (m_eventsBufferEnabled)
            lock.lock();
        updateGameControllerState();
    }
    {
        Profiling::Scope scope("Vantu::WinInputMgr::updateMouseState", kScopeMouse);
        updateMouseState();
    }
}

void WinInputMgr::updateKeyboardState()
{
    uint8_t* current = m_keyboardStates[m_currentBuffer];
    uint8_t state[256];
    // A keyboard that cannot be read reads released: no stale state, so no made-up edges.
    if (!readKeyboardState(g_directInputKeyboard, state))
    {
        memset(current, 0, kKeyboardKeyCount);
        return;
    }
    const bool active = m_focused || m_keyboardAndMouseActiveInBackground;
    const ScanCodeKeys& keys = scanCodeKeys();
    for (int32_t sc = 0; sc < 255; ++sc)
    {
        const uint8_t key = keys.keys[sc];
        if (key == kKeyNone)
            continue;
        // The top bit of a state byte means down, so 0x80 is stored as 1. While input is inactive
        // 0 is stored, so a key held when the focus goes away reads as released.
        current[key - KB_BEGIN_ENUM] = active ? (state[sc] >> 7) : 0;
    }
}

// Fills the current mouse buffer and cursor, using the previous buffer for what must carry on.
// init also calls it once without a flip.
void WinInputMgr::updateMouseState()
{
    const uint16_t cur = m_currentBuffer;
    const uint16_t prev = cur ^ 1;
    float* current = m_mouseStates[cur];
    const float* previous = m_mouseStates[prev];
    const bool active = m_focused || m_keyboardAndMouseActiveInBackground;

    MouseState mouse;
    bool readOk = true;
    // With no mouse device the cursor is still followed, since readOk stays true.
    if (g_directInputMouse)
        readOk = readMouseState(g_directInputMouse, &mouse);
    int32_t cx = 0, cy = 0;
    uint32_t cursorWindow = 0;
    if (readOk && !getCursorPosition(&cx, &cy, &cursorWindow))
        readOk = false;
    // Without a known game window, the window under the cursor is taken for it, and the test for
    // being over the game's window then holds by itself.
    const uint32_t window = m_mouseWindow ? m_mouseWindow : cursorWindow;

    if (!readOk)
    {
        // Nothing could be read: released buttons, a still wheel, the cursor where it was.
        for (int32_t i = 0; i < kMouseKeyCount; ++i)
            current[i] = 0.0f;
        m_gameCursor[cur] = m_gameCursor[prev];
        m_foregroundCursor[cur] = m_foregroundCursor[prev];
        m_cursorInWindow = false;
    }
    else
    {
        int32_t width = 0, height = 0;
        const bool sized = getWindowClientSize(window, &width, &height);
        const bool fullscreen = isGameFullscreen();
        if (m_clipCursorWhenFullscreen && m_focused && fullscreen)
            setCursorClip(window, true);

        // A wheel step is 120 units: 240 gives 2.0 and -60 gives -0.5. Unlike the buttons, the
        // wheel counts wherever the cursor is, and m_mouseButtonsEnabled does not affect it.
        current[kKeyMouseWheel - MOUSE_BEGIN_ENUM] = active ? mouse.wheel / 120.0f : 0.0f;

        // The cursor over another window than the game's is outside it.
        const bool overGameWindow = cursorWindow == window;
        const bool inside = overGameWindow && sized && cx >= 0 && cy >= 0 && cx <= width && cy <= height;
        // Which buttons may count as down. Inside the window it is those physically held. Outside,
        // it is only those already down last frame, so a drag begun in the window goes on until
        // the button is let go, while a press begun elsewhere is ignored until the cursor enters
        // with the button still held.
        bool candidate[3];
        // Button n of the device is key 133, 135, 134.
        static const int32_t kButtonKeys[3] = {kKeyMouseLeft, kKeyMouseRight, kKeyMouseMiddle};
        if (inside && active)
        {
            m_cursorInWindow = true;
            for (int32_t b = 0; b < 3; ++b)
                candidate[b] = mouse.buttons[b] != 0;
        }
        else
        {
            m_cursorInWindow = false;
            for (int32_t b = 0; b < 3; ++b)
                candidate[b] = active && previous[kButtonKeys[b] - MOUSE_BEGIN_ENUM] != 0.0f;
        }

        // Depends on the window under the cursor, not on the focus. Over another window the
        // coordinates would belong to that window, so the last position is kept.
        if (overGameWindow)
        {
            int32_t gx = cx, gy = cy;
            clientToLogical(gx, gy);
            m_gameCursor[cur] = Vector2i(gx, gy);
            m_foregroundCursor[cur] = Vector2i(gx, gy);
        }
        else
        {
            m_gameCursor[cur] = m_gameCursor[prev];
            m_foregroundCursor[cur] = m_foregroundCursor[prev];
        }

        // A candidate from last frame must also still be held, which is what ends a drag outside
        // the window. The device's button 1, the right one, is stored under key 135, not 134,
        // hence the lookup through kButtonKeys.
        for (int32_t b = 0; b < 3; ++b)
            current[kButtonKeys[b] - MOUSE_BEGIN_ENUM] = (m_mouseButtonsEnabled && mouse.buttons[b] != 0 &&
                                                          candidate[b])
                                                             ? 1.0f
                                                             : 0.0f;
    }

    // Stands outside the branches so that the cursor is set free even when the mouse could not be
    // read.
    if (!m_focused || !isGameFullscreen())
        setCursorClip(window, false);
}

// Clears both buffers, not just the current one, so that the reset itself shows up as no press or
// release. Counters set to 0 here lead to no resync, because update skips them.
void WinInputMgr::resetStates()
{
    m_currentBuffer = 0;
    memset(m_mouseStates, 0, sizeof(m_mouseStates));
    memset(m_keyboardStates, 0, sizeof(m_keyboardStates));
    memset(m_padStates, 0, sizeof(m_padStates));
    for (int32_t b = 0; b < 2; ++b)
    {
        m_gameCursor[b] = Vector2i(0, 0);
        m_foregroundCursor[b] = Vector2i(0, 0);
    }
    for (int64_t& counter : m_warmUpCounters)
        counter = 0;
}

// Touch is the first mouse key, index 0 of the buffer. Disabling the mouse hides it here but not
// in wasTouchDown, which reports the previous buffer as it was stored.
bool WinInputMgr::isTouchDown()
{
    return !m_mouseDisabled && m_mouseStates[m_currentBuffer][0] == 1.0f;
}

bool WinInputMgr::wasTouchDown()
{
    return m_mouseStates[m_currentBuffer ^ 1][0] == 1.0f;
}

// The position is written whether or not the touch is down; the result tells only about the touch.
bool WinInputMgr::getTouchPosition(uint16_t& x, uint16_t& y)
{
    x = clampCoordinate(m_gameCursor[m_currentBuffer].x);
    y = clampCoordinate(m_gameCursor[m_currentBuffer].y);
    return isTouchDown();
}

bool WinInputMgr::getTouchWindowPosition(uint16_t& x, uint16_t& y)
{
    x = clampCoordinate(m_foregroundCursor[m_currentBuffer].x);
    y = clampCoordinate(m_foregroundCursor[m_currentBuffer].y);
    return isTouchDown();
}

bool WinInputMgr::isCursorInWindow()
{
    return m_cursorInWindow;
}

void WinInputMgr::setCursorPosition(int32_t x, int32_t y)
{
    warpCursor(m_mouseWindow ? m_mouseWindow : gameWindowId(), x, y);
}

void WinInputMgr::showCursor(bool show)
{
    if (HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton())
        windows->showCursor(show);
}

bool WinInputMgr::getPreviousTouchPosition(uint16_t& x, uint16_t& y)
{
    x = clampCoordinate(m_gameCursor[m_currentBuffer ^ 1].x);
    y = clampCoordinate(m_gameCursor[m_currentBuffer ^ 1].y);
    return wasTouchDown();
}

void WinInputMgr::getKeyName(int32_t key, char16_t* buffer, int32_t length)
{
    if (key < KB_BEGIN_ENUM || key >= KB_END_ENUM || !buffer || length <= 0 || !g_directInputKeyboard)
        return;
    const std::string name = getScanCodeName(toScanCode(key));
    if (name.empty())
        return;
    const std::u16string wide = plat::utf8ToUtf16(name);
    // One unit is kept for the terminator: with length 4, a five-letter name is cut to three
    // letters and a 0, and with length 1 only the 0 is written.
    const size_t n = std::min(wide.size(), static_cast<size_t>(length - 1));
    memcpy(buffer, wide.data(), n * sizeof(char16_t));
    buffer[n] = 0;
}

// Devices 0 to 8 are pad slots. Pad states are indexed by the key code itself, keyboard and mouse
// states by the code less the start of their range. Any value other than 0 counts as down, so a
// slightly moved axis or a turned wheel does too. Unknown devices and keys read as up.
bool WinInputMgr::isKeyDown(int32_t device, int32_t key)
{
    if (device >= 0 && device < kPadSlotCount)
    {
        if (key < PAD_BEGIN_ENUM || key >= PAD_END_ENUM || isPadWarmingUp(device))
            return false;
        return m_padStates[m_currentBuffer][device][key] != 0.0f;
    }
    if (device == kDeviceKeyboard)
    {
        if (key < KB_BEGIN_ENUM || key >= KB_END_ENUM || m_keyboardDisabled)
            return false;
        return m_keyboardStates[m_currentBuffer][key - KB_BEGIN_ENUM] != 0;
    }
    if (device == kDeviceMouse)
    {
        if (key < MOUSE_BEGIN_ENUM || key >= MOUSE_END_ENUM || m_mouseDisabled)
            return false;
        return m_mouseStates[m_currentBuffer][key - MOUSE_BEGIN_ENUM] != 0.0f;
    }
    return false;
}

// Reads the other buffer under the same range checks. A pad's warm-up hides its past as well, but
// the keyboard and mouse disable flags apply only to the present state.
bool WinInputMgr::wasKeyDown(int32_t device, int32_t key)
{
    const uint16_t prev = m_currentBuffer ^ 1;
    if (device >= 0 && device < kPadSlotCount)
    {
        if (key < PAD_BEGIN_ENUM || key >= PAD_END_ENUM || isPadWarmingUp(device))
            return false;
        return m_padStates[prev][device][key] != 0.0f;
    }
    if (device == kDeviceKeyboard)
    {
        if (key < KB_BEGIN_ENUM || key >= KB_END_ENUM)
            return false;
        return m_keyboardStates[prev][key - KB_BEGIN_ENUM] != 0;
    }
    if (device == kDeviceMouse)
    {
        if (key < MOUSE_BEGIN_ENUM || key >= MOUSE_END_ENUM)
            return false;
        return m_mouseStates[prev][key - MOUSE_BEGIN_ENUM] != 0.0f;
    }
    return false;
}

// A cheap test before single keys are looked at: false has to mean that no key of the device
// changed, while true only means that one may have. The mouse, and a device it does not know, get
// true without a look.
bool WinInputMgr::mayHaveKeyEdges(int32_t device)
{
    const uint16_t prev = m_currentBuffer ^ 1;
    if (device >= 0 && device < kPadSlotCount)
    {
        if (isPadWarmingUp(device))
            return false;
        const float* now = m_padStates[m_currentBuffer][device];
        const float* before = m_padStates[prev][device];
        for (int32_t key = PAD_BEGIN_ENUM; key < PAD_END_ENUM; ++key)
        {
            // Compares down with down, not the values: an axis going from 0.3 to 0.7 is no edge,
            // one going from 0 to 0.3 is.
            if ((now[key] != 0.0f) != (before[key] != 0.0f))
                return true;
        }
        return false;
    }
    if (device == kDeviceKeyboard)
    {
        const uint8_t* before = m_keyboardStates[prev];
        // A disabled keyboard reads up now: only keys down before can change.
        if (m_keyboardDisabled)
            return std::any_of(before, before + kKeyboardKeyCount, [](uint8_t b) { return b != 0; });
        return memcmp(m_keyboardStates[m_currentBuffer], before, kKeyboardKeyCount) != 0;
    }
    return true;
}

void WinInputMgr::requestResync()
{
    // Only a flag, so several requests before it is acted on count as one.
    m_resyncRequested = true;
}

// The analogue counterpart of isKeyDown; a keyboard key gives 0 or 1. A key outside the device's
// range goes through VANTU_VERIFY here instead of being refused silently, and the answer is then
// 0.
float WinInputMgr::getKeyValue(int32_t device, int32_t key)
{
    if (device >= 0 && device < kPadSlotCount)
    {
        if (!VANTU_VERIFY(key >= PAD_BEGIN_ENUM && key < PAD_END_ENUM) || isPadWarmingUp(device))
            return 0.0f;
        return m_padStates[m_currentBuffer][device][key];
    }
    if (device == kDeviceKeyboard)
    {
        if (!VANTU_VERIFY(key >= KB_BEGIN_ENUM && key < KB_END_ENUM) || m_keyboardDisabled)
            return 0.0f;
        return m_keyboardStates[m_currentBuffer][key - KB_BEGIN_ENUM];
    }
    if (device == kDeviceMouse)
    {
        if (!VANTU_VERIFY(key >= MOUSE_BEGIN_ENUM && key < MOUSE_END_ENUM) || m_mouseDisabled)
            return 0.0f;
        return m_mouseStates[m_currentBuffer][key - MOUSE_BEGIN_ENUM];
    }
    return 0.0f;
}

float WinInputMgr::getPreviousKeyValue(int32_t device, int32_t key)
{
    const uint16_t prev = m_currentBuffer ^ 1;
    if (device >= 0 && device < kPadSlotCount)
    {
        if (!VANTU_VERIFY(key >= PAD_BEGIN_ENUM && key < PAD_END_ENUM) || isPadWarmingUp(device))
            return 0.0f;
        return m_padStates[prev][device][key];
    }
    if (device == kDeviceKeyboard)
    {
        if (!VANTU_VERIFY(key >= KB_BEGIN_ENUM && key < KB_END_ENUM))
            return 0.0f;
        return m_keyboardStates[prev][key - KB_BEGIN_ENUM];
    }
    if (device == kDeviceMouse)
    {
        if (!VANTU_VERIFY(key >= MOUSE_BEGIN_ENUM && key < MOUSE_END_ENUM))
            return 0.0f;
        return m_mouseStates[prev][key - MOUSE_BEGIN_ENUM];
    }
    return 0.0f;
}

// A pad that is not XInput counts as connected while it holds a slot. For an XInput pad the back
// end is asked about its user index as well. The keyboard and mouse answer only whether init
// opened them.
bool WinInputMgr::isDeviceConnected(int32_t device)
{
    if (device >= 0 && device < kPadSlotCount)
    {
        if (isPadWarmingUp(device))
            return false;
        GamepadDevice* pad = getPadDevice(device);
        if (!pad)
            return false;
        if (!pad->isXInput)
            return true;
        return Gamepad_isXInputConnected(Gamepad_getXInputUserIndex(pad));
    }
    if (device == kDeviceKeyboard)
        return g_directInputKeyboard != nullptr;
    if (device == kDeviceMouse)
        return g_directInputMouse != nullptr;
    return false;
}

void WinInputMgr::setEventsBufferEnabled(bool enable)
{
    // init has already chosen the callbacks, the key buffer and the thread by this setting, so a
    // late call asserts and leaves the mode as it was.
    if (g_directInputDevice)
    {
        VANTU_ASSERT(g_directInputDevice == 0,
                     "WinInputMgr::setEventsBufferEnabled should be called before initialization");
        return;
    }
    m_eventsBufferEnabled = enable;
}

bool WinInputMgr::isEventsBufferEnabled()
{
    return m_eventsBufferEnabled;
}

RawTextField* WinInputMgr::createRawTextField()
{
    return new WinRawTextField(nullptr, false);
}

// Goes from key to scan code to character and keeps the low 8 bits, where keyToUnicode keeps 16. A
// code that is not a keyboard key gives 0.
char WinInputMgr::keyToAscii(int32_t key)
{
    const int32_t scanCode = toScanCode(key);
    if (scanCode == 0)
        return 0;
    return static_cast<char>(scanCodeToChar(scanCode) & 0xFF);
}

char16_t WinInputMgr::keyToUnicode(int32_t key)
{
    const int32_t scanCode = toScanCode(key);
    if (scanCode == 0)
        return 0;
    return static_cast<char16_t>(scanCodeToChar(scanCode) & 0xFFFF);
}

void WinInputMgr::setClipCursorWhenFullscreen(bool clip)
{
    m_clipCursorWhenFullscreen = clip;
}

int32_t WinInputMgr::translateScanCode(int32_t scanCode)
{
    if (scanCode < 0 || scanCode > 255)
        return kKeyNone;
    return scanCodeKeys().keys[scanCode];
}

// Undoes translateScanCode: key 29 gives DIK_A, and DIK_A gives 29 again. 0 can stand for no key
// because no entry of the table has that scan code.
int32_t WinInputMgr::toScanCode(int32_t key)
{
    if (key < KB_BEGIN_ENUM || key >= KB_END_ENUM)
        return 0;
    return kKeyScanCodes[key - KB_BEGIN_ENUM];
}

Vector2i WinInputMgr::getCursorScreenPos()
{
    int32_t x = 0, y = 0;
    uint32_t window = 0;
    // A failed read gives (0, 0), which a caller cannot tell from a cursor in the corner.
    if (!getCursorPosition(&x, &y, &window))
        return Vector2i(0, 0);
    return Vector2i(x, y);
}

bool WinInputMgr::isAnyMouseButtonDown()
{
    if (m_mouseDisabled)
        return false;
    const float* s = m_mouseStates[m_currentBuffer];
    // Only the three buttons are looked at, so turning the wheel alone does not make the mouse the
    // last used device in update.
    return s[0] == 1.0f || s[1] == 1.0f || s[2] == 1.0f;
}

// Called from Gamepad_processEvents, which the pad thread runs with g_padMutex held; that is why
// the queue is changed here without a lock, and taking one would block the thread on itself. A
// device without a slot, or a button mapped to no key, is dropped.
void WinInputMgr::onPadButtonDown(GamepadDevice* device, uint32_t buttonID, double, void* context)
{
    WinInputMgr* self = static_cast<WinInputMgr*>(context);
    const int32_t slot = self->getPadSlotOfDevice(device);
    if (slot >= kPadSlotCount)
        return;
    const int32_t key = self->getMappedPadKey(slot, static_cast<int32_t>(buttonID));
    if ((self->m_focused || self->m_padsActiveInBackground) && key != kKeyNone)
        self->m_pendingEvents.push_back(InputEventRecord{slot, key, true});
}

// Applies the same focus test as the press, so a button let go in the background leaves no record
// unless pads are active there.
void WinInputMgr::onPadButtonUp(GamepadDevice* device, uint32_t buttonID, double, void* context)
{
    WinInputMgr* self = static_cast<WinInputMgr*>(context);
    const int32_t slot = self->getPadSlotOfDevice(device);
    if (slot >= kPadSlotCount)
        return;
    const int32_t key = self->getMappedPadKey(slot, static_cast<int32_t>(buttonID));
    if ((self->m_focused || self->m_padsActiveInBackground) && key != kKeyNone)
        self->m_pendingEvents.push_back(InputEventRecord{slot, key, false});
}

// ---- The game's windows ----

uint32_t WinInputMgr::gameWindowId() const
{
    // The first window stands for the game; 0 means there is none yet, and callers treat it so.
    HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton();
    if (!windows || windows->getWindowCount() == 0)
        return 0;
    plat::Window* window = windows->getHWND(0);
    return window ? plat::getWindowId(window) : 0;
}

// SDL reports the focus of the program's own windows only, which are the window manager's.
bool WinInputMgr::queryFocus() const
{
    return hasFocus();
}

bool WinInputMgr::isGameFullscreen() const
{
    // The window manager's answer comes first. Without one, the platform is asked about the mouse
    // window or, if that is unknown too, the window under the cursor.
    if (HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton())
        return windows->isFullscreen();
    int32_t x = 0, y = 0;
    uint32_t window = m_mouseWindow;
    if (!window)
        getCursorPosition(&x, &y, &window);
    return isWindowFullscreen(window);
}

// Changes the position in place, from window pixels to the game's own resolution. With neither
// manager present it stays as it is.
void WinInputMgr::clientToLogical(int32_t& x, int32_t& y) const
{
    if (HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton())
    {
        windows->clientToLogical(x, y);
        return;
    }
    // Without a window manager, the same mapping through the display entry.
    DeviceMgr* devices = DeviceMgr::getSingleton();
    if (!devices)
        return;
    const int32_t vw = devices->getViewportWidth();
    const int32_t vh = devices->getViewportHeight();
    // A minimised window has no viewport: the position stays in client units.
    if (vw <= 0 || vh <= 0)
        return;
    // The cast to float keeps the ratio from being cut to 0 by integer division. With a width of
    // 960 shown in a viewport 1920 wide that starts at 100, x = 1100 gives 0.5 * 1000 = 500. A
    // position left of the viewport turns negative: x = 60 gives -20, which the touch getters
    // clamp to 0.
    x = static_cast<int32_t>(static_cast<float>(devices->getWidth()) / vw * (x - devices->getViewportX()));
    y = static_cast<int32_t>(static_cast<float>(devices->getHeight()) / vh * (y - devices->getViewportY()));
}

} // namespace Vantu
