/*
 * Answers polled input queries from the engine input manager's present and previous key states,
 * and builds and names input events. The public queries are thin layers over down, wasDown,
 * justPressed and justReleased; they differ in the devices they ask and in whether the code goes
 * through remapKey first. The remap reads the language anew at each keyboard query, from a source
 * that is set at run time. Without an input manager no key counts as down and values are 0.
 */
#include "rs/InputEvent.h"

#include "engine_cpp/1-input/InputMgr.h"

#include <cmath>
#include <cstring>

namespace rs {

namespace {

// Indexed by the kind's value, so the order must follow InputEventKind; the assert checks the
// number of names, not their order.
constexpr const char* kKindNames[] = {
    "EIK_Push",  "EIK_Release",   "EIK_Move",    "EIK_Enter", "EIK_Over",      "EIK_Out",       "EIK_Wheel",
    "EIK_Focus", "EIK_FocusLost", "EIK_KeyDown", "EIK_KeyUp", "EIK_Simulated", "EIK_Character",
};
static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) == EIK_Count, "one name per event kind");

// Keyboard codes exchanged under "fr".
constexpr int kKeyA = 29;
constexpr int kKeyQ = 45;
constexpr int kKeyW = 51;
constexpr int kKeyZ = 54;

// Arrow keys and the pad codes they pair with.
constexpr int kKeyLeft = 72;
constexpr int kKeyDown = 73;
constexpr int kKeyRight = 74;
constexpr int kKeyUp = 75;
constexpr int kPadLeft = 0;
constexpr int kPadDown = 1;
constexpr int kPadRight = 2;
constexpr int kPadUp = 3;

constexpr int kEventDeviceKeyboard = Vantu::kDeviceKeyboard;
constexpr int kEventDeviceMouse = Vantu::kDeviceMouse;

// Shared by all keyboard remaps; while it is null, codes pass unchanged.
LanguageSource g_languageSource = nullptr;

Vantu::InputMgr* input()
{
    return Vantu::InputMgr::getSingleton();
}

// A missing manager reads as "not down", so isKeyUp and isUp then give true.
bool down(int device, int code)
{
    Vantu::InputMgr* in = input();
    return in && in->isKeyDown(device, code);
}

bool wasDown(int device, int code)
{
    Vantu::InputMgr* in = input();
    return in && in->wasKeyDown(device, code);
}

// An edge is the difference between two polled states: a key that goes down and up again between
// them shows no press here.
bool justPressed(int device, int code)
{
    return down(device, code) && !wasDown(device, code);
}

bool justReleased(int device, int code)
{
    return !down(device, code) && wasDown(device, code);
}

// Keyboard codes are remapped; other devices keep theirs.
int remapFor(int device, int code)
{
    return device == kEventDeviceKeyboard ? remapKey(code) : code;
}

// Stops at the first pad that passes. The pad number serves as the device number, and an edge test
// runs on each pad by itself, so a button held on pad 0 does not hide a press of it on pad 1.
template <typename F>
bool anyPad(F&& test)
{
    for (int pad = 0; pad < Vantu::kPadSlotCount; ++pad)
    {
        if (test(pad))
            return true;
    }
    return false;
}

} // namespace

InputEvent::InputEvent() : InputEvent(EIK_Simulated, 0.0f, 0.0f) {}

InputEvent::InputEvent(int k, float px, float py) : kind(k), x(px), y(py) {}

// Enter, key, character and simulated events are not interact kinds, nor is an unknown value.
bool InputEvent::isInteractKind() const
{
    switch (kind)
    {
    case EIK_Push:
    case EIK_Release:
    case EIK_Move:
    case EIK_Over:
    case EIK_Out:
    case EIK_Wheel:
    case EIK_Focus:
    case EIK_FocusLost: return true;
    default: return false;
    }
}

// std::to_string keeps six decimals: a push at (2.5, 3.5) reads "EIK_Push[2.000000,4.000000]".
std::string InputEvent::toString() const
{
    // nearbyint in the default mode: halves to the even neighbour.
    return std::string(inputEventKindName(kind)) + "[" + std::to_string(std::nearbyint(x)) + "," +
           std::to_string(std::nearbyint(y)) + "]";
}

// An unknown kind gives "" and not null, since toString builds a std::string from the result.
const char* inputEventKindName(int kind)
{
    return kind >= 0 && kind < EIK_Count ? kKindNames[kind] : "";
}

// Every device other than keyboard and mouse counts as a pad, whatever its number.
int inputSourceOfDevice(int device)
{
    if (device == kEventDeviceKeyboard)
        return kSourceKeyboard;
    if (device == kEventDeviceMouse)
        return kSourceMouse;
    return kSourcePad;
}

void setMainLanguageSource(LanguageSource source)
{
    g_languageSource = source;
}

// The exchange is its own inverse: 29 becomes 45 and 45 becomes 29. A code must therefore be
// remapped exactly once on its way to the manager; a second pass would undo the first. The
// language must equal "fr" exactly, so "FR" leaves codes alone.
int remapKey(int code)
{
    const char* language = g_languageSource ? g_languageSource() : nullptr;
    if (!language || std::strcmp(language, "fr") != 0)
        return code;
    switch (code)
    {
    case kKeyA: return kKeyQ;
    case kKeyQ: return kKeyA;
    case kKeyW: return kKeyZ;
    case kKeyZ: return kKeyW;
    default: return code;
    }
}

bool isKeyDown(int code)
{
    return down(kEventDeviceKeyboard, remapKey(code));
}
bool isKeyUp(int code)
{
    return !down(kEventDeviceKeyboard, remapKey(code));
}
bool isKeyJustPressed(int code)
{
    return justPressed(kEventDeviceKeyboard, remapKey(code));
}
bool isKeyJustReleased(int code)
{
    return justReleased(kEventDeviceKeyboard, remapKey(code));
}
bool isDown(int device, int code)
{
    return down(device, remapFor(device, code));
}
bool isUp(int device, int code)
{
    return !down(device, remapFor(device, code));
}
bool isJustPressed(int device, int code)
{
    return justPressed(device, remapFor(device, code));
}
bool isJustReleased(int device, int code)
{
    return justReleased(device, remapFor(device, code));
}

float getValue(int device, int code)
{
    Vantu::InputMgr* in = input();
    return in ? in->getKeyValue(device, remapFor(device, code)) : 0.0f;
}

// The raw queries skip the remap even for the keyboard, so the code asked for is the one the
// manager sees.
bool isRawJustPressed(int device, int code)
{
    return justPressed(device, code);
}
bool isRawJustReleased(int device, int code)
{
    return justReleased(device, code);
}
bool isMouseDown(int code)
{
    return down(kEventDeviceMouse, code);
}
bool isMouseJustPressed(int code)
{
    return justPressed(kEventDeviceMouse, code);
}

float getMouseWheel()
{
    Vantu::InputMgr* in = input();
    return in ? in->getKeyValue(kEventDeviceMouse, Vantu::kKeyMouseWheel) : 0.0f;
}

// Looks at the previous state alone; a button that went down just now does not count yet.
bool wasAnyMouseButtonDown()
{
    return wasDown(kEventDeviceMouse, Vantu::kKeyMouseLeft) || wasDown(kEventDeviceMouse, Vantu::kKeyMouseRight) ||
           wasDown(kEventDeviceMouse, Vantu::kKeyMouseMiddle);
}

bool isAnyPadDown(int code)
{
    return anyPad([code](int pad) { return down(pad, code); });
}

bool isAnyPadJustPressed(int code)
{
    return anyPad([code](int pad) { return justPressed(pad, code); });
}

bool isAnyPadJustReleased(int code)
{
    return anyPad([code](int pad) { return justReleased(pad, code); });
}

// One number is tried on all three device classes, but only the keyboard remaps it: under "fr", 29
// asks the keyboard for 45 and the pads and mouse for 29.
bool isAnyDown(int code)
{
    return isKeyDown(code) || isAnyPadDown(code) || down(kEventDeviceMouse, code);
}

bool isAnyJustPressed(int code)
{
    if (isKeyJustPressed(code) || isAnyPadJustPressed(code) || justPressed(kEventDeviceMouse, code))
        return true;
    // The event buffer, when enabled, can also report a mouse press that the two polled states do
    // not show. Keyboard and pads have no such second look, nor does isAnyJustReleased.
    Vantu::InputMgr* in = input();
    return in && in->isEventsBufferEnabled() && in->getEvents().containsPress(kEventDeviceMouse, code);
}

bool isAnyJustReleased(int code)
{
    return isKeyJustReleased(code) || isAnyPadJustReleased(code) || justReleased(kEventDeviceMouse, code);
}

// The arrow codes go to the manager directly, as the remap leaves 72 to 75 unchanged. Keyboard and
// pad edges are tested apart, so a pad press counts even while the arrow key is held.
bool isLeftJustPressed()
{
    return justPressed(kEventDeviceKeyboard, kKeyLeft) || isAnyPadJustPressed(kPadLeft);
}
bool isDownJustPressed()
{
    return justPressed(kEventDeviceKeyboard, kKeyDown) || isAnyPadJustPressed(kPadDown);
}
bool isRightJustPressed()
{
    return justPressed(kEventDeviceKeyboard, kKeyRight) || isAnyPadJustPressed(kPadRight);
}
bool isUpJustPressed()
{
    return justPressed(kEventDeviceKeyboard, kKeyUp) || isAnyPadJustPressed(kPadUp);
}
bool isLeftHeld()
{
    return down(kEventDeviceKeyboard, kKeyLeft) || isAnyPadDown(kPadLeft);
}
bool isDownHeld()
{
    return down(kEventDeviceKeyboard, kKeyDown) || isAnyPadDown(kPadDown);
}
bool isRightHeld()
{
    return down(kEventDeviceKeyboard, kKeyRight) || isAnyPadDown(kPadRight);
}
bool isUpHeld()
{
    return down(kEventDeviceKeyboard, kKeyUp) || isAnyPadDown(kPadUp);
}

} // namespace rs
