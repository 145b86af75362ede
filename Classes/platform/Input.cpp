/*
 * Turns the stream of SDL events into one shared State that the rest of the program polls. onEvent
 * sorts each event: keys, mouse and window changes are folded into the State, joystick changes are
 * passed to the pad layer, and device arrivals and removals raise a flag. State is gathered
 * whether or not a device is open; the Device handles only decide whether the keyboard and mouse
 * reads answer. Reading the mouse wheel, the key buffer or the devices-changed flag uses up what
 * is returned, so each of these wants a single reader.
 */
#include "platform/Input.h"

#include "platform/Gamepads.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace plat::input {

// Both handles live inside State and are lent out by address, so closing one frees nothing. The
// keyboard flag lets functions that take either handle tell which one they were given.
struct Device
{
    bool keyboard = false;
    bool open = false;
};

namespace {

struct ScanCodePair
{
    SDL_Scancode sdl;
    uint8_t dik;
};

// The keys of a 104/105-key keyboard. SDL numbers the digits 1 to 9 then 0, on the main row and
// on the keypad alike, so the pairs are listed one by one.
constexpr ScanCodePair kScanCodes[] = {
    {SDL_SCANCODE_A, DIK_A},
    {SDL_SCANCODE_B, DIK_B},
    {SDL_SCANCODE_C, DIK_C},
    {SDL_SCANCODE_D, DIK_D},
    {SDL_SCANCODE_E, DIK_E},
    {SDL_SCANCODE_F, DIK_F},
    {SDL_SCANCODE_G, DIK_G},
    {SDL_SCANCODE_H, DIK_H},
    {SDL_SCANCODE_I, DIK_I},
    {SDL_SCANCODE_J, DIK_J},
    {SDL_SCANCODE_K, DIK_K},
    {SDL_SCANCODE_L, DIK_L},
    {SDL_SCANCODE_M, DIK_M},
    {SDL_SCANCODE_N, DIK_N},
    {SDL_SCANCODE_O, DIK_O},
    {SDL_SCANCODE_P, DIK_P},
    {SDL_SCANCODE_Q, DIK_Q},
    {SDL_SCANCODE_R, DIK_R},
    {SDL_SCANCODE_S, DIK_S},
    {SDL_SCANCODE_T, DIK_T},
    {SDL_SCANCODE_U, DIK_U},
    {SDL_SCANCODE_V, DIK_V},
    {SDL_SCANCODE_W, DIK_W},
    {SDL_SCANCODE_X, DIK_X},
    {SDL_SCANCODE_Y, DIK_Y},
    {SDL_SCANCODE_Z, DIK_Z},
    {SDL_SCANCODE_1, DIK_1},
    {SDL_SCANCODE_2, DIK_2},
    {SDL_SCANCODE_3, DIK_3},
    {SDL_SCANCODE_4, DIK_4},
    {SDL_SCANCODE_5, DIK_5},
    {SDL_SCANCODE_6, DIK_6},
    {SDL_SCANCODE_7, DIK_7},
    {SDL_SCANCODE_8, DIK_8},
    {SDL_SCANCODE_9, DIK_9},
    {SDL_SCANCODE_0, DIK_0},
    {SDL_SCANCODE_RETURN, DIK_RETURN},
    {SDL_SCANCODE_ESCAPE, DIK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, DIK_BACK},
    {SDL_SCANCODE_TAB, DIK_TAB},
    {SDL_SCANCODE_SPACE, DIK_SPACE},
    {SDL_SCANCODE_MINUS, DIK_MINUS},
    {SDL_SCANCODE_EQUALS, DIK_EQUALS},
    {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET},
    {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH},
    {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON},
    {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE},
    {SDL_SCANCODE_GRAVE, DIK_GRAVE},
    {SDL_SCANCODE_COMMA, DIK_COMMA},
    {SDL_SCANCODE_PERIOD, DIK_PERIOD},
    {SDL_SCANCODE_SLASH, DIK_SLASH},
    {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
    {SDL_SCANCODE_F1, DIK_F1},
    {SDL_SCANCODE_F2, DIK_F2},
    {SDL_SCANCODE_F3, DIK_F3},
    {SDL_SCANCODE_F4, DIK_F4},
    {SDL_SCANCODE_F5, DIK_F5},
    {SDL_SCANCODE_F6, DIK_F6},
    {SDL_SCANCODE_F7, DIK_F7},
    {SDL_SCANCODE_F8, DIK_F8},
    {SDL_SCANCODE_F9, DIK_F9},
    {SDL_SCANCODE_F10, DIK_F10},
    {SDL_SCANCODE_F11, DIK_F11},
    {SDL_SCANCODE_F12, DIK_F12},
    {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ},
    {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL},
    {SDL_SCANCODE_PAUSE, DIK_PAUSE},
    {SDL_SCANCODE_INSERT, DIK_INSERT},
    {SDL_SCANCODE_HOME, DIK_HOME},
    {SDL_SCANCODE_PAGEUP, DIK_PRIOR},
    {SDL_SCANCODE_DELETE, DIK_DELETE},
    {SDL_SCANCODE_END, DIK_END},
    {SDL_SCANCODE_PAGEDOWN, DIK_NEXT},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT},
    {SDL_SCANCODE_LEFT, DIK_LEFT},
    {SDL_SCANCODE_DOWN, DIK_DOWN},
    {SDL_SCANCODE_UP, DIK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, DIK_ADD},
    {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
    {SDL_SCANCODE_KP_1, DIK_NUMPAD1},
    {SDL_SCANCODE_KP_2, DIK_NUMPAD2},
    {SDL_SCANCODE_KP_3, DIK_NUMPAD3},
    {SDL_SCANCODE_KP_4, DIK_NUMPAD4},
    {SDL_SCANCODE_KP_5, DIK_NUMPAD5},
    {SDL_SCANCODE_KP_6, DIK_NUMPAD6},
    {SDL_SCANCODE_KP_7, DIK_NUMPAD7},
    {SDL_SCANCODE_KP_8, DIK_NUMPAD8},
    {SDL_SCANCODE_KP_9, DIK_NUMPAD9},
    {SDL_SCANCODE_KP_0, DIK_NUMPAD0},
    {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102},
    {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
    {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},
    {SDL_SCANCODE_LALT, DIK_LMENU},
    {SDL_SCANCODE_LGUI, DIK_LWIN},
    {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
    {SDL_SCANCODE_RSHIFT, DIK_RSHIFT},
    {SDL_SCANCODE_RALT, DIK_RMENU},
    {SDL_SCANCODE_RGUI, DIK_RWIN},
    // The ISO key left of Return is the backslash key of DirectInput.
    {SDL_SCANCODE_NONUSHASH, DIK_BACKSLASH},
};

// Lookups in both directions, built from kScanCodes. Zero means "no counterpart" both ways, which
// works because SDL_SCANCODE_UNKNOWN is 0 and no DIK code is 0.
struct Tables
{
    uint8_t fromSdl[SDL_NUM_SCANCODES] = {};
    uint16_t toSdl[256] = {};
    Tables()
    {
        for (const ScanCodePair& p : kScanCodes)
        {
            fromSdl[p.sdl] = p.dik;
            // The first pair listed for a DIK code wins. DIK_BACKSLASH appears twice, so it maps
            // back to SDL_SCANCODE_BACKSLASH and not to the ISO key at the end of the list; moving
            // that pair up would change the answer.
            if (toSdl[p.dik] == 0)
                toSdl[p.dik] = static_cast<uint16_t>(p.sdl);
        }
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

struct WindowSize
{
    int32_t width;
    int32_t height;
};

struct State
{
    Device keyboard{true, false};
    Device mouse{false, false};
    // Indexed by SDL scancode and not by DIK code, so two keys that share a DIK code are tracked
    // apart.
    bool keys[SDL_NUM_SCANCODES] = {};
    uint32_t buttons = 0; // SDL_BUTTON masks
    float wheel = 0.0f;   // notches
    bool cursorKnown = false;
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    uint32_t cursorWindow = 0;
    // The window that last gained the focus; 0 when none has it.
    uint32_t focusWindow = 0;
    bool focused = false;
    FocusQuery focusQuery = nullptr;
    // Last size reported for each window id, the fallback of getWindowClientSize; an entry goes
    // when its window is closed.
    std::unordered_map<uint32_t, WindowSize> sizes;
    // Most records kept between reads; 0 means that no key change is recorded.
    uint32_t keyBufferSize = 0;
    std::deque<KeyRecord> keyBuffer;
    // Stays set until readKeyBuffer reports it, or until setKeyBufferSize or reset clears it.
    bool keyBufferOverflow = false;
};

// Made on first use. Nothing locks it, so the main-thread rule of the header covers everything
// that goes through it.
State& state()
{
    static State s;
    return s;
}

// Pads come and go on whatever thread runs the pump; the pad back end may read from another.
std::atomic<bool> g_devicesChanged{false};

void setCursor(State& s, uint32_t windowId, int32_t x, int32_t y)
{
    s.cursorKnown = true;
    s.cursorWindow = windowId;
    s.cursorX = x;
    s.cursorY = y;
}

// Follows a key event in two ways: the key array takes every event with a valid scancode, while
// the buffer takes only real changes of keys that have a DIK code.
void onKey(State& s, const SDL_KeyboardEvent& key)
{
    const SDL_Scancode sc = key.keysym.scancode;
    // Guards the two arrays indexed below, both SDL_NUM_SCANCODES long.
    if (sc <= SDL_SCANCODE_UNKNOWN || sc >= SDL_NUM_SCANCODES)
        return;
    const bool pressed = key.state == SDL_PRESSED;
    // Must be compared before the array is written, or no change would ever be seen.
    const bool changed = s.keys[sc] != pressed;
    s.keys[sc] = pressed;
    const uint8_t dik = tables().fromSdl[sc];
    if (!changed || key.repeat || dik == 0 || s.keyBufferSize == 0)
        return;
    // A full buffer keeps its records but marks them as incomplete. With a size of 2, a third
    // unread change sets the flag, and the next read reports the overflow instead of the two
    // records.
    if (s.keyBuffer.size() >= s.keyBufferSize)
    {
        s.keyBufferOverflow = true;
        return;
    }
    s.keyBuffer.push_back(KeyRecord{dik, pressed});
}

void onWindowEvent(State& s, const SDL_WindowEvent& w)
{
    switch (w.event)
    {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        s.focused = true;
        s.focusWindow = w.windowID;
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // When the focus moves between two of our windows, the gain of the new one may come before
        // the loss of the old one. The late loss then names another window and must not clear the
        // focus.
        if (s.focusWindow == w.windowID)
        {
            s.focused = false;
            s.focusWindow = 0;
        }
        break;
    // A cursor that left the window is over none of ours until it comes back.
    case SDL_WINDOWEVENT_LEAVE:
        // As with the focus, a late leave of the old window must not undo the enter of a new one.
        if (s.cursorWindow == w.windowID)
            s.cursorWindow = 0;
        break;
    case SDL_WINDOWEVENT_ENTER: s.cursorWindow = w.windowID; break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESIZED: s.sizes[w.windowID] = WindowSize{w.data1, w.data2}; break;
    case SDL_WINDOWEVENT_CLOSE: s.sizes.erase(w.windowID); break;
    default: break;
    }
}

} // namespace

void onEvent(const SDL_Event& e)
{
    State& s = state();
    switch (e.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP: onKey(s, e.key); break;
    case SDL_MOUSEMOTION: setCursor(s, e.motion.windowID, e.motion.x, e.motion.y); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    {
        // A button event carries its own position, so a click places the cursor even with no
        // motion before it.
        setCursor(s, e.button.windowID, e.button.x, e.button.y);
        // SDL_BUTTON(n) is bit n - 1, so 1 to 32 fit the 32-bit mask: button 3 gives 4. Button 0
        // would shift by a negative count.
        if (e.button.button < 1 || e.button.button > 32)
            break;
        const uint32_t mask = SDL_BUTTON(e.button.button);
        if (e.button.state == SDL_PRESSED)
            s.buttons |= mask;
        else
            s.buttons &= ~mask;
        break;
    }
    case SDL_MOUSEWHEEL:
    {
        float y = e.wheel.preciseY;
        // Events that fill in only the whole-notch field, leaving the precise one at zero, still
        // count.
        if (y == 0.0f)
            y = static_cast<float>(e.wheel.y);
        // SDL marks a reversed scrolling direction instead of correcting it; negating brings both
        // settings to the same sign.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            y = -y;
        // Added up, because several wheel events may arrive between two reads.
        s.wheel += y;
        break;
    }
    case SDL_WINDOWEVENT: onWindowEvent(s, e.window); break;
    case SDL_JOYAXISMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: pads::onEvent(e); break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    // A flag and not a count: several events before the next takeDevicesChanged read as one
    // change.
    case SDL_CONTROLLERDEVICEREMOVED: g_devicesChanged.store(true, std::memory_order_relaxed); break;
    default: break;
    }
}

void setFocusQuery(FocusQuery query)
{
    state().focusQuery = query;
}

bool hasFocus()
{
    const State& s = state();
    // An installed query replaces the event-based answer entirely; the events are still followed,
    // so removing it gives a current value.
    return s.focusQuery ? s.focusQuery() : s.focused;
}

bool takeDevicesChanged()
{
    // Reading and clearing in one step keeps an arrival on another thread from being lost between
    // the two. Relaxed order is enough because the flag publishes no other data.
    return g_devicesChanged.exchange(false, std::memory_order_relaxed);
}

// Gives null while the keyboard is already open. Keys pressed before the call are already in the
// state, so the first read shows them as down.
Device* openKeyboard()
{
    Device& d = state().keyboard;
    if (d.open)
        return nullptr;
    d.open = true;
    return &d;
}

// Null while already open, like openKeyboard. Wheel movement gathered before the call is part of
// the first read.
Device* openMouse()
{
    Device& d = state().mouse;
    if (d.open)
        return nullptr;
    d.open = true;
    return &d;
}

// Closing the keyboard also turns buffering off and drops its records, so after a new open the
// buffer size must be set again.
void closeDevice(Device* device)
{
    if (!device)
        return;
    device->open = false;
    if (device->keyboard)
        setKeyBufferSize(device, 0);
}

bool readKeyboardState(const Device* keyboard, uint8_t out[256])
{
    if (!keyboard || !keyboard->open)
        return false;
    const State& s = state();
    // Cleared once and then only set to 0x80. If keys that are up wrote a 0, the ISO key, last in
    // the list, would erase a held backslash, since both share DIK_BACKSLASH.
    memset(out, 0, 256);
    for (const ScanCodePair& p : kScanCodes)
        if (s.keys[p.sdl])
            out[p.dik] = 0x80;
    return true;
}

// Any call empties the buffer and clears a pending overflow, even when the size stays the same.
void setKeyBufferSize(Device* keyboard, uint32_t size)
{
    if (!keyboard || !keyboard->keyboard)
        return;
    State& s = state();
    s.keyBufferSize = size;
    s.keyBuffer.clear();
    s.keyBufferOverflow = false;
}

// The count is zeroed first, so it is valid for every result. Records beyond maxCount stay queued:
// with 5 waiting and a maxCount of 3, one call gives 3 and the next gives 2.
uint32_t readKeyBuffer(Device* keyboard, KeyRecord* out, uint32_t maxCount, uint32_t* count)
{
    *count = 0;
    State& s = state();
    if (!keyboard || !keyboard->open || s.keyBufferSize == 0)
        return kBufferNotAcquired;
    // Checked before any record is handed out, because a sequence with a gap could leave a key
    // looking held. The overflow is reported once, and recording then starts afresh.
    if (s.keyBufferOverflow)
    {
        s.keyBuffer.clear();
        s.keyBufferOverflow = false;
        return kBufferOverflow;
    }
    while (*count < maxCount && !s.keyBuffer.empty())
    {
        out[(*count)++] = s.keyBuffer.front();
        s.keyBuffer.pop_front();
    }
    return kBufferOk;
}

int32_t scanCodeFromSdl(int32_t sdlScancode)
{
    if (sdlScancode <= 0 || sdlScancode >= SDL_NUM_SCANCODES)
        return 0;
    return tables().fromSdl[sdlScancode];
}

int32_t sdlFromScanCode(int32_t scanCode)
{
    if (scanCode <= 0 || scanCode > 255)
        return 0;
    return tables().toSdl[scanCode];
}

std::string getScanCodeName(int32_t scanCode)
{
    const int32_t sc = sdlFromScanCode(scanCode);
    if (sc == 0)
        return std::string();
    // The layout's own name comes first; the scancode's name, which does not depend on the layout,
    // stands in when that is empty.
    const char* name = SDL_GetKeyName(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc)));
    if (!name || !*name)
        name = SDL_GetScancodeName(static_cast<SDL_Scancode>(sc));
    return name ? std::string(name) : std::string();
}

// Asks SDL for the keycode in the current layout, settles the keypad and other keys without a
// character, then applies the case of letters.
uint32_t scanCodeToChar(int32_t scanCode)
{
    const int32_t sc = sdlFromScanCode(scanCode);
    if (sc == 0)
        return 0;
    const State& s = state();
    const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
    // Shift is taken from the key events seen, the locks from SDL: whether a lock is on cannot be
    // told from its key being down.
    const bool shift = s.keys[SDL_SCANCODE_LSHIFT] || s.keys[SDL_SCANCODE_RSHIFT];
    const bool caps = (SDL_GetModState() & KMOD_CAPS) != 0;
    const bool numLock = (SDL_GetModState() & KMOD_NUM) != 0;
    // SDL sets this bit in the keycodes of keys without a character of their own, such as arrows,
    // function keys and the keypad. They all return inside this block, so the bit never reaches
    // the character below.
    if (key & SDLK_SCANCODE_MASK)
    {
        // The keypad types its digits with Num Lock, and its operators always.
        switch (key)
        {
        case SDLK_KP_DIVIDE: return '/';
        case SDLK_KP_MULTIPLY: return '*';
        case SDLK_KP_MINUS: return '-';
        case SDLK_KP_PLUS: return '+';
        case SDLK_KP_ENTER: return '\r';
        default: break;
        }
        if (!numLock)
            return 0;
        // SDL numbers keypad 1 to 9 in a row and puts 0 after 9, so 0 needs its own test. Keypad 7
        // gives '1' + 6, which is '7'.
        if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
            return static_cast<uint32_t>('1' + (key - SDLK_KP_1));
        if (key == SDLK_KP_0)
            return '0';
        if (key == SDLK_KP_PERIOD)
            return '.';
        return 0;
    }
    // Delete has the keycode 127 but types nothing. Return, Tab, Backspace and Escape pass through
    // as their control codes.
    if (key == SDLK_DELETE || key <= 0)
        return 0;
    uint32_t c = static_cast<uint32_t>(key);
    // Shift and Caps Lock cancel each other, so a letter is raised only when exactly one is on:
    // 'a' (97) less 32 is 'A' (65).
    if (c >= 'a' && c <= 'z' && (shift != caps))
        c -= 'a' - 'A';
    return c;
}

bool readMouseState(Device* mouse, MouseState* out)
{
    if (!mouse || !mouse->open)
        return false;
    State& s = state();
    // Notches to wheel units: 1.5 notches give 180. The sum is then zeroed so that movement is
    // reported once.
    out->wheel = s.wheel * 120.0f;
    s.wheel = 0.0f;
    out->buttons[0] = (s.buttons & SDL_BUTTON_LMASK) ? 0x80 : 0;
    // SDL orders its buttons left, middle, right, while this record wants right before middle, so
    // each is picked by name.
    out->buttons[1] = (s.buttons & SDL_BUTTON_RMASK) ? 0x80 : 0;
    out->buttons[2] = (s.buttons & SDL_BUTTON_MMASK) ? 0x80 : 0;
    out->buttons[3] = (s.buttons & SDL_BUTTON_X1MASK) ? 0x80 : 0;
    return true;
}

bool getCursorPosition(int32_t* x, int32_t* y, uint32_t* windowId)
{
    const State& s = state();
    // The outputs are left untouched on failure. On success the window id may still be 0, with the
    // last position kept, once the cursor has left.
    if (!s.cursorKnown)
        return false;
    *x = s.cursorX;
    *y = s.cursorY;
    *windowId = s.cursorWindow;
    return true;
}

bool getWindowClientSize(uint32_t windowId, int32_t* width, int32_t* height)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        if (SDL_Window* w = SDL_GetWindowFromID(windowId))
        {
            SDL_GetWindowSize(w, width, height);
            return true;
        }
    // Reached without SDL video or without a live window of that id, so sizes learned from events
    // still answer.
    const State& s = state();
    auto it = s.sizes.find(windowId);
    if (it == s.sizes.end())
        return false;
    *width = it->second.width;
    *height = it->second.height;
    return true;
}

bool isWindowFullscreen(uint32_t windowId)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    SDL_Window* w = SDL_GetWindowFromID(windowId);
    // The borderless desktop mode of SDL includes this bit, so both kinds of fullscreen count.
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) != 0;
}

void setCursorClip(uint32_t windowId, bool clip)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    // The grab is changed only when it differs, so repeated calls with the same value cost no
    // window system call.
    if (SDL_Window* w = SDL_GetWindowFromID(windowId))
        if ((SDL_GetWindowMouseGrab(w) == SDL_TRUE) != clip)
            SDL_SetWindowMouseGrab(w, clip ? SDL_TRUE : SDL_FALSE);
}

// The stored position is not changed here; it follows when the motion event of the warp comes
// through onEvent.
void warpCursor(uint32_t windowId, int32_t x, int32_t y)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    if (SDL_Window* w = SDL_GetWindowFromID(windowId))
        SDL_WarpMouseInWindow(w, x, y);
}

// The key buffer size is kept, so a keyboard that was buffering goes on doing so with an empty
// buffer. A key held through the reset reads as up until its next event.
void reset()
{
    State& s = state();
    memset(s.keys, 0, sizeof(s.keys));
    s.buttons = 0;
    s.wheel = 0.0f;
    s.cursorKnown = false;
    s.cursorX = s.cursorY = 0;
    s.cursorWindow = 0;
    s.focusWindow = 0;
    s.focused = false;
    s.focusQuery = nullptr;
    s.sizes.clear();
    s.keyBuffer.clear();
    s.keyBufferOverflow = false;
    g_devicesChanged.store(false, std::memory_order_relaxed);
}

} // namespace plat::input
