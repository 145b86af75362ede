#pragma once
// Input events handed to scenes and interface objects, and the polled key queries of game play
// over the engine input manager (keyboard, nine pads, mouse). The keyboard queries exchange A/Q
// and W/Z while the interface language is "fr", so AZERTY letter positions play like QWERTY.

#include <cstdint>
#include <string>

namespace rs {

enum InputEventKind : int32_t
{
    EIK_Push = 0,
    EIK_Release = 1,
    EIK_Move = 2,
    EIK_Enter = 3,
    EIK_Over = 4,
    EIK_Out = 5,
    EIK_Wheel = 6,
    EIK_Focus = 7,
    EIK_FocusLost = 8,
    EIK_KeyDown = 9,
    EIK_KeyUp = 10,
    EIK_Simulated = 11,
    EIK_Character = 12,
    EIK_Count = 13,
};

// Device classes of InputEvent::source.
constexpr int32_t kSourceMouse = 1;
constexpr int32_t kSourcePad = 3;
constexpr int32_t kSourceKeyboard = 4;
constexpr int32_t kSourceNone = 5;

// Mouse button bits of InputEvent::buttons.
constexpr int32_t kButtonLeft = 1;
constexpr int32_t kButtonRight = 2;
constexpr int32_t kButtonMiddle = 4;

struct InputEvent
{
    // A simulated event from no device.
    InputEvent();
    InputEvent(int kind, float x, float y);
    InputEvent(const InputEvent& other) = default;
    InputEvent& operator=(const InputEvent& other) = default;

    bool isInteractKind() const;
    std::string toString() const;

    int32_t kind;
    int32_t source = kSourceNone;
    // A receiver decided about propagation (propagationSet), and that decision stops it
    // (propagationStop 1): the scene offers the event to no further node once both are set.
    uint8_t propagationStop = 0;
    bool propagationSet = false;
    float x;
    float y;
    float wheel = 0.0f;
    int32_t buttons = 0;
    uint32_t character = 0;
    int32_t key = 0;
};

const char* inputEventKindName(int kind);
int inputSourceOfDevice(int device);

// The interface's main language, read by the keyboard remap at each query; "" until the
// localisation sets a source.
using LanguageSource = const char* (*)();
void setMainLanguageSource(LanguageSource source);
// The keyboard code asked for the given one under the current language.
int remapKey(int code);

bool isKeyDown(int code);
bool isKeyUp(int code);
bool isKeyJustPressed(int code);
bool isKeyJustReleased(int code);
bool isDown(int device, int code);
bool isUp(int device, int code);
bool isJustPressed(int device, int code);
bool isJustReleased(int device, int code);
float getValue(int device, int code);
bool isRawJustPressed(int device, int code);
bool isRawJustReleased(int device, int code);
bool isMouseDown(int code);
bool isMouseJustPressed(int code);
float getMouseWheel();
bool wasAnyMouseButtonDown();
bool isAnyPadDown(int code);
bool isAnyPadJustPressed(int code);
// The same query under the name the menus use.
inline bool isPadJustPressed(int code)
{
    return isAnyPadJustPressed(code);
}
bool isAnyPadJustReleased(int code);
bool isAnyDown(int code);
bool isAnyJustPressed(int code);
bool isAnyJustReleased(int code);
bool isLeftJustPressed();
bool isDownJustPressed();
bool isRightJustPressed();
bool isUpJustPressed();
bool isLeftHeld();
bool isDownHeld();
bool isRightHeld();
bool isUpHeld();

} // namespace rs
