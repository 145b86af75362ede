#pragma once
// Game pads over SDL joysticks and game controllers, read in the shapes the pad back end was
// made for: the XInput state (button word, thumbs with Y up, trigger bytes) for Xbox-type pads,
// and the DirectInput joystick state (six axes, two sliders, four hats in hundredths of degrees,
// 128 button bytes) for the others, with their objects in listing order. A DualShock 4 is
// rebuilt in the order DirectInput gives it; other joysticks keep SDL's order. Rumble, light
// and output effects go through SDL. Main thread, or one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

union SDL_Event;

namespace plat::pads {

enum class Support
{
    None,          // no pads at all
    JoysticksOnly, // no game controllers: every pad is read as a joystick
    Full,
};

// Starts SDL's joystick and game-controller subsystems (counted, like SDL's own).
Support init();
void quit();
// Reads every open pad's new state and notices pads that came or went; the changes of buffered
// pads still waiting in the event queue go to their buffers.
void update();

// Kinds of controller SDL recognises.
enum class ControllerType
{
    None, // not a game controller
    Xbox, // Xbox 360 and Xbox One families
    PS4,
    Other,
};

struct DeviceInfo
{
    int32_t instanceId = -1; // unique while the pad is attached
    int32_t vendor = 0;
    int32_t product = 0;
    ControllerType type = ControllerType::None;
    std::string name;
    std::string path; // the system's device node, empty when unknown
};

// Pads by index 0 to deviceCount - 1; indices change as pads come and go.
int32_t deviceCount();
bool getDeviceInfo(int32_t index, DeviceInfo* out);

enum class Layout
{
    XInput,     // needs a game controller
    DualShock4, // needs a game controller
    Joystick,
};

struct Pad;
// Null when the pad cannot be opened in that layout.
Pad* open(int32_t index, Layout layout);
void close(Pad* pad);
int32_t getInstanceId(const Pad* pad);
bool isAttached(Pad* pad);

struct XInputState
{
    uint16_t buttons = 0; // XInput bits; 0x0400 is the guide button
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0;
    int16_t thumbLY = 0; // up is positive
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;
};
bool readXInputState(Pad* pad, XInputState* out);

// DirectInput's joystick state with 128 buttons; offsets below are into this record.
struct JoyState
{
    int32_t lX, lY, lZ, lRx, lRy, lRz; // -32768 to 32767, Y down
    int32_t rglSlider[2];
    uint32_t rgdwPOV[4]; // hundredths of degrees clockwise from up, 0xFFFFFFFF centred
    uint8_t rgbButtons[128];
};
static_assert(sizeof(JoyState) == 176, "DirectInput joystick state layout");
constexpr int32_t kOffsetX = 0;
constexpr int32_t kOffsetY = 4;
constexpr int32_t kOffsetZ = 8;
constexpr int32_t kOffsetRx = 12;
constexpr int32_t kOffsetRy = 16;
constexpr int32_t kOffsetRz = 20;
constexpr int32_t kOffsetSlider0 = 24;
constexpr int32_t kOffsetPov0 = 32;
constexpr int32_t kOffsetButton0 = 48;

enum class ObjectKind
{
    Axis,
    Hat,
    Button,
};
// offset -1: a control the state record has no place for.
struct JoyObject
{
    ObjectKind kind;
    int32_t offset;
};
// Axes and hats in listing order, then the buttons.
std::vector<JoyObject> listObjects(Pad* pad);
bool readJoyState(Pad* pad, JoyState* out);
// A hat mask of SDL in hundredths of degrees (0xFFFFFFFF when centred or contradictory).
uint32_t hatToPov(uint8_t sdlHat);

// Joysticks are also read by buffer, as DirectInput's buffered devices are: each change of an
// object is one record of the object's state offset and its new value (an axis value, a hat in
// hundredths of degrees, 0x80 or 0 for a button) with SDL's millisecond timestamp, taken from
// SDL's joystick events. Pads rebuilt from a game controller have no records of their own and
// are read by state.
constexpr uint32_t kBufferSize = 32;
struct BufferedRecord
{
    int32_t offset;
    uint32_t data;
    uint32_t timestampMs;
};
enum class BufferRead
{
    Ok,
    Overflow, // more changes came than the buffer holds: they are dropped, read the state whole
    Failed,   // the pad is gone
};
bool isBuffered(const Pad* pad);
// The records since the last read, oldest first, at most kBufferSize; the buffer is emptied.
BufferRead readBuffer(Pad* pad, std::vector<BufferedRecord>* out);
// The input layer hands every event of the application's queue here; pad changes of buffered
// pads are kept, everything else is ignored. Any thread.
void onEvent(const SDL_Event& event);

// SDL ends a rumble after at most this long; longer effects are sent again.
constexpr uint32_t kMaxRumbleMs = 0xFFFF;
bool rumble(Pad* pad, uint16_t lowFrequency, uint16_t highFrequency, uint32_t durationMs);
bool setLed(Pad* pad, uint8_t red, uint8_t green, uint8_t blue);
// A raw output report for the pad's own driver (without the report id).
bool sendEffect(Pad* pad, const void* data, int32_t size);

} // namespace plat::pads
