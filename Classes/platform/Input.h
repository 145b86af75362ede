#pragma once
// Keyboard, mouse and window focus for the input manager, kept from the SDL events that the
// application's event pump hands on, and read in the shapes of the DirectInput devices: a
// 256-byte keyboard state indexed by DirectInput scan code (0x80 when down), four button bytes
// and a wheel movement of 120 per notch. Main thread only, like the pump.

#include <cstdint>
#include <string>

union SDL_Event;

namespace plat::input {

// DirectInput scan codes of the keys the engine knows.
enum ScanCode : uint8_t
{
    DIK_ESCAPE = 0x01,
    DIK_1 = 0x02,
    DIK_2 = 0x03,
    DIK_3 = 0x04,
    DIK_4 = 0x05,
    DIK_5 = 0x06,
    DIK_6 = 0x07,
    DIK_7 = 0x08,
    DIK_8 = 0x09,
    DIK_9 = 0x0A,
    DIK_0 = 0x0B,
    DIK_MINUS = 0x0C,
    DIK_EQUALS = 0x0D,
    DIK_BACK = 0x0E,
    DIK_TAB = 0x0F,
    DIK_Q = 0x10,
    DIK_W = 0x11,
    DIK_E = 0x12,
    DIK_R = 0x13,
    DIK_T = 0x14,
    DIK_Y = 0x15,
    DIK_U = 0x16,
    DIK_I = 0x17,
    DIK_O = 0x18,
    DIK_P = 0x19,
    DIK_LBRACKET = 0x1A,
    DIK_RBRACKET = 0x1B,
    DIK_RETURN = 0x1C,
    DIK_LCONTROL = 0x1D,
    DIK_A = 0x1E,
    DIK_S = 0x1F,
    DIK_D = 0x20,
    DIK_F = 0x21,
    DIK_G = 0x22,
    DIK_H = 0x23,
    DIK_J = 0x24,
    DIK_K = 0x25,
    DIK_L = 0x26,
    DIK_SEMICOLON = 0x27,
    DIK_APOSTROPHE = 0x28,
    DIK_GRAVE = 0x29,
    DIK_LSHIFT = 0x2A,
    DIK_BACKSLASH = 0x2B,
    DIK_Z = 0x2C,
    DIK_X = 0x2D,
    DIK_C = 0x2E,
    DIK_V = 0x2F,
    DIK_B = 0x30,
    DIK_N = 0x31,
    DIK_M = 0x32,
    DIK_COMMA = 0x33,
    DIK_PERIOD = 0x34,
    DIK_SLASH = 0x35,
    DIK_RSHIFT = 0x36,
    DIK_MULTIPLY = 0x37,
    DIK_LMENU = 0x38,
    DIK_SPACE = 0x39,
    DIK_CAPITAL = 0x3A,
    DIK_F1 = 0x3B,
    DIK_F2 = 0x3C,
    DIK_F3 = 0x3D,
    DIK_F4 = 0x3E,
    DIK_F5 = 0x3F,
    DIK_F6 = 0x40,
    DIK_F7 = 0x41,
    DIK_F8 = 0x42,
    DIK_F9 = 0x43,
    DIK_F10 = 0x44,
    DIK_NUMLOCK = 0x45,
    DIK_SCROLL = 0x46,
    DIK_NUMPAD7 = 0x47,
    DIK_NUMPAD8 = 0x48,
    DIK_NUMPAD9 = 0x49,
    DIK_SUBTRACT = 0x4A,
    DIK_NUMPAD4 = 0x4B,
    DIK_NUMPAD5 = 0x4C,
    DIK_NUMPAD6 = 0x4D,
    DIK_ADD = 0x4E,
    DIK_NUMPAD1 = 0x4F,
    DIK_NUMPAD2 = 0x50,
    DIK_NUMPAD3 = 0x51,
    DIK_NUMPAD0 = 0x52,
    DIK_DECIMAL = 0x53,
    DIK_OEM_102 = 0x56,
    DIK_F11 = 0x57,
    DIK_F12 = 0x58,
    DIK_NUMPADENTER = 0x9C,
    DIK_RCONTROL = 0x9D,
    DIK_DIVIDE = 0xB5,
    DIK_SYSRQ = 0xB7,
    DIK_RMENU = 0xB8,
    DIK_PAUSE = 0xC5,
    DIK_HOME = 0xC7,
    DIK_UP = 0xC8,
    DIK_PRIOR = 0xC9,
    DIK_LEFT = 0xCB,
    DIK_RIGHT = 0xCD,
    DIK_END = 0xCF,
    DIK_DOWN = 0xD0,
    DIK_NEXT = 0xD1,
    DIK_INSERT = 0xD2,
    DIK_DELETE = 0xD3,
    DIK_LWIN = 0xDB,
    DIK_RWIN = 0xDC,
};

// Hands one event to the input layer; the application's event pump calls it for every SDL
// event it takes off the queue (keys, mouse, window focus and size, pad arrival and removal).
void onEvent(const SDL_Event& event);

// Whether one of the program's windows has the keyboard focus: by default from the focus
// events seen; the window manager may install its own query (null restores the default).
using FocusQuery = bool (*)();
void setFocusQuery(FocusQuery query);
bool hasFocus();

// Whether a pad arrived or left since the last call (from the device events seen).
bool takeDevicesChanged();

// ---- Devices ----

// Handles of the keyboard and the mouse; at most one of each is open.
struct Device;
Device* openKeyboard();
Device* openMouse();
void closeDevice(Device* device);

// ---- Keyboard ----

// The state of every key by scan code; false (state untouched) without an open keyboard.
bool readKeyboardState(const Device* keyboard, uint8_t state[256]);

// Buffered key changes, kept only while a buffer size is set (0 turns buffering off).
struct KeyRecord
{
    uint8_t scanCode;
    bool pressed;
};
void setKeyBufferSize(Device* keyboard, uint32_t size);
// Results of readKeyBuffer, as DirectInput gives them.
constexpr uint32_t kBufferOk = 0;
constexpr uint32_t kBufferOverflow = 1;             // records were lost; what was kept is dropped
constexpr uint32_t kBufferNotAcquired = 0x8007000C; // no open keyboard, or no buffer set
// Takes up to maxCount records, oldest first.
uint32_t readKeyBuffer(Device* keyboard, KeyRecord* out, uint32_t maxCount, uint32_t* count);

// SDL scancodes and scan codes, both ways; 0 when the key has no counterpart.
int32_t scanCodeFromSdl(int32_t sdlScancode);
int32_t sdlFromScanCode(int32_t scanCode);
// The key's name in the current layout (UTF-8); empty for an unknown key.
std::string getScanCodeName(int32_t scanCode);
// The character the key types with the current Shift and Caps Lock, 0 when none.
uint32_t scanCodeToChar(int32_t scanCode);

// ---- Mouse ----

struct MouseState
{
    float wheel = 0.0f;      // movement since the last read, 120 per notch
    uint8_t buttons[4] = {}; // 0x80 when down: left, right, middle, first extra
};
// Takes the wheel movement; false (state untouched) without an open mouse.
bool readMouseState(Device* mouse, MouseState* out);

// The cursor in client coordinates of the window it was last seen over, with that window's id
// (0 once it has left the window); false before any mouse event.
bool getCursorPosition(int32_t* x, int32_t* y, uint32_t* windowId);
// The client size of a window: SDL's when the window exists, else the last size its events
// gave; false when neither is known.
bool getWindowClientSize(uint32_t windowId, int32_t* width, int32_t* height);
bool isWindowFullscreen(uint32_t windowId);
// Keeps the cursor inside the window (or lets it go); nothing without the window.
void setCursorClip(uint32_t windowId, bool clip);
void warpCursor(uint32_t windowId, int32_t x, int32_t y);

// Forgets every key, button, position, size, focus (and its query) and buffered record; open
// devices stay open.
void reset();

} // namespace plat::input
