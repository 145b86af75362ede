#pragma once
// The gamepad back end: finds game controllers, keeps one record per controller with its raw
// buttons and axes, and reports changes through callbacks. Xbox-type controllers take the four
// XInput user indices and report themselves as the XInput driver does (vendor 045E, product
// 028E, 15 buttons and 6 axes); every other controller is read as a DirectInput joystick, in
// the order its objects are listed: plain joysticks by their buffer of changes (read again whole
// when it overflows), pads rebuilt from a game controller by state. The caller serialises the
// calls; no lock is held here.

#include <cstdint>

struct GamepadDevice
{
    uint32_t deviceID;       // running number, never reused
    const char* description; // product name, or "XInput Controller 1" to "XInput Controller 4"
    const char* devicePath;  // the system's device node; null when none (always for XInput)
    int32_t vendorID;
    int32_t productID;
    bool isXInput;
    uint32_t numAxes;
    uint32_t numButtons;
    float* axisStates; // -1 to 1
    bool* buttonStates;
    void* privateData;
};

using GamepadDeviceCallback = void (*)(GamepadDevice* device, void* context);
using GamepadButtonCallback = void (*)(GamepadDevice* device, uint32_t buttonID, double timestamp, void* context);
using GamepadAxisCallback = void (*)(GamepadDevice* device, uint32_t axisID, float value, float lastValue,
                                     double timestamp, void* context);

// Starts the module and scans for pads at once; nothing when already started.
void Gamepad_init();
// Removes every device (with the remove callback) and stops the module.
void Gamepad_release();
// Looks for new and lost controllers.
void Gamepad_detectDevices();
// Reads every device; a device that cannot be read any more is removed.
void Gamepad_processEvents();
// Reads a joystick's whole state again (not XInput devices).
void Gamepad_resyncDevice(GamepadDevice* device);

uint32_t Gamepad_deviceCount();
// Null past the end.
GamepadDevice* Gamepad_deviceAt(uint32_t index);
// The user index of an XInput device, 0 for the others.
uint32_t Gamepad_getXInputUserIndex(GamepadDevice* device);
// Whether the state of that XInput user index can be read.
bool Gamepad_isXInputConnected(uint32_t userIndex);

void Gamepad_setAttachCallback(GamepadDeviceCallback callback, void* context);
void Gamepad_setRemoveCallback(GamepadDeviceCallback callback, void* context);
void Gamepad_setButtonDownCallback(GamepadButtonCallback callback, void* context);
void Gamepad_setButtonUpCallback(GamepadButtonCallback callback, void* context);
void Gamepad_setAxisMoveCallback(GamepadAxisCallback callback, void* context);

// Output. The XInput motors of a user index (left is the low-frequency one); nothing for an
// index without a device.
void Gamepad_setXInputState(uint32_t userIndex, uint16_t leftMotor, uint16_t rightMotor);
// A HID output report, its first byte being the report id; false when the device takes none.
bool Gamepad_writeOutputReport(GamepadDevice* device, const uint8_t* report, uint32_t size);
// Motors and light through the device's driver; false when it has none.
bool Gamepad_setRumble(GamepadDevice* device, uint16_t lowFrequency, uint16_t highFrequency);
bool Gamepad_setLight(GamepadDevice* device, uint8_t red, uint8_t green, uint8_t blue);

// The hat rule: a hat value in hundredths of degrees (centred when its low 16 bits are FFFF)
// as x right and y down, each -1, 0 or 1.
void Gamepad_hatToAxes(uint32_t value, float* x, float* y);
