/*
 * Reads joysticks and game controllers through SDL and turns them into fixed state records, either
 * polled or, for pads opened with the joystick layout, as a buffered stream of changes. init comes
 * first, since the device calls check the flags it sets; open then makes the Pad that the readers
 * take, and close frees it. update lets SDL refresh the devices and feeds queued joystick events
 * to onEvent, which files them by instance id in buffers shared under one mutex until readBuffer
 * takes them. Polled reads go straight to SDL and leave those buffers alone.
 */
#include "platform/Gamepads.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace plat::pads {

// One opened device. open hands it out only with joystick set; controller is set as well when the
// pad was opened through SDL's game controller mapping. The caller holds it until close deletes
// it.
struct Pad
{
    SDL_GameController* controller = nullptr;
    // Borrowed from controller when that is set, otherwise opened in its own right. close relies
    // on this to release the device exactly once.
    SDL_Joystick* joystick = nullptr;
    Layout layout = Layout::Joystick;
    // Taken from SDL at open and kept, as it is the key of the pad's entry in g_buffers.
    int32_t instanceId = -1;
};

namespace {

// Zero cannot stand for a hat at rest, because 0 is the angle for up.
constexpr uint32_t kCentred = 0xFFFFFFFFu;

// The digital L2 and R2 of a DualShock 4 report any press.
constexpr int16_t kTriggerButtonThreshold = 0;

// Which SDL subsystems init started. Device calls are refused while the first is false, and quit
// shuts down just the ones that are true.
bool g_joysticks = false;
bool g_controllers = false;

// The buffers of the pads read by buffer, by SDL instance id. Filled by the event pump's thread
// and by update(), read by the pads' reader.
struct Buffer
{
    std::vector<BufferedRecord> records;
    // Set when a record had to be dropped. It stays set until the next readBuffer, which reports
    // the loss.
    bool overflow = false;
};
// Guards the map and the contents of its buffers. It is not recursive, so code holding it must not
// call record, onEvent or hasBufferedPads.
std::mutex g_bufferLock;
std::unordered_map<int32_t, Buffer> g_buffers;

constexpr int32_t kStateAxes = 8;
constexpr int32_t kStateHats = 4;
constexpr int32_t kStateButtons = 128;
constexpr uint32_t kButtonDown = 0x80;

// The state offset of one SDL joystick object; -1 when the state record has no place for it.
int32_t axisOffset(int32_t axis)
{
    // Axes take four bytes each, so axis 2 lies at kOffsetX + 8, while axis 8 is past the last
    // place and gives -1.
    return axis >= 0 && axis < kStateAxes ? kOffsetX + 4 * axis : -1;
}
int32_t hatOffset(int32_t hat)
{
    return hat >= 0 && hat < kStateHats ? kOffsetPov0 + 4 * hat : -1;
}
int32_t buttonOffset(int32_t button)
{
    // Buttons take one byte each: button 127 is the last with a place, and 128 gives -1.
    return button >= 0 && button < kStateButtons ? kOffsetButton0 + button : -1;
}

// Appends one change to the buffer of the device. Changes of objects without a place in the state
// record, and of devices with no buffer, are dropped silently, so callers can pass every joystick
// event without checking who reads it.
void record(int32_t instanceId, int32_t offset, uint32_t data, uint32_t timestampMs)
{
    if (offset < 0)
        return;
    std::lock_guard<std::mutex> guard(g_bufferLock);
    auto found = g_buffers.find(instanceId);
    if (found == g_buffers.end())
        return;
    Buffer& buffer = found->second;
    if (buffer.records.size() >= kBufferSize)
    {
        // The records already held are kept for now, but the flag makes readBuffer throw them
        // away, since a sequence with a gap would leave the reader with a wrong state.
        buffer.overflow = true;
        return;
    }
    buffer.records.push_back({offset, data, timestampMs});
}

bool hasBufferedPads()
{
    std::lock_guard<std::mutex> guard(g_bufferLock);
    return !g_buffers.empty();
}

// What SDL's update left in the queue for buffered pads. Taking events out scans the whole
// queue, so it is skipped when no pad reads by buffer: the events stay for the application's
// pump, which ignores them.
void drainJoystickEvents()
{
    // hasBufferedPads gives the lock back before returning. That matters because onEvent below
    // ends in record, which takes the same mutex.
    if (!hasBufferedPads())
        return;
    SDL_Event events[64];
    for (;;)
    {
        // Removes the events from the queue, for every joystick and not just buffered ones. The
        // type range also covers trackball motion, which onEvent ignores.
        const int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_JOYBUTTONUP);
        for (int i = 0; i < n; ++i)
            onEvent(events[i]);
        // A batch that is not full means the queue holds no more of these events. An error,
        // returned as -1, ends the loop here too.
        if (n < 64)
            return;
    }
}

int16_t negate(int16_t v)
{
    // -32768 has no positive counterpart in 16 bits and would wrap back to itself, turning a full
    // push into the opposite direction, so it becomes 32767.
    return v == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-v);
}

// SDL triggers run 0 to 32767.
uint8_t triggerByte(int16_t v)
{
    const int32_t t = std::max<int32_t>(0, v);
    // Adding half the divisor rounds to the nearest step: 64 gives 0, 65 gives 1 and 32767 gives
    // 255.
    return static_cast<uint8_t>((t * 255 + 16383) / 32767);
}

// Stretches a trigger over the full signed axis range: released gives -32768, 16384 gives 0 and
// 32767 gives 32767. The largest product, 32767 * 65535 = 2147385345, still fits in 32 bits.
int32_t triggerAxis(int16_t v)
{
    const int32_t t = std::max<int32_t>(0, v);
    return t * 65535 / 32767 - 32768;
}

bool button(SDL_GameController* c, SDL_GameControllerButton b)
{
    return SDL_GameControllerGetButton(c, b) != 0;
}

// Builds SDL's hat bits from the four separate buttons, so that hatToPov serves controllers and
// plain joysticks alike.
uint8_t dpadHat(SDL_GameController* c)
{
    uint8_t hat = SDL_HAT_CENTERED;
    if (button(c, SDL_CONTROLLER_BUTTON_DPAD_UP))
        hat |= SDL_HAT_UP;
    if (button(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN))
        hat |= SDL_HAT_DOWN;
    if (button(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT))
        hat |= SDL_HAT_LEFT;
    if (button(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT))
        hat |= SDL_HAT_RIGHT;
    return hat;
}

// Must run before a reader fills the record: readJoystick writes just the objects the device has,
// and a hat left at zero would read as held up.
void setDefaults(JoyState* s)
{
    memset(s, 0, sizeof(*s));
    for (uint32_t& pov : s->rgdwPOV)
        pov = kCentred;
}

// Fills the record in the fixed layout that listObjects describes for this pad. The right stick
// goes to Z and Rz, and the triggers to Rx and Ry.
void readDualShock4(SDL_GameController* c, JoyState* s)
{
    s->lX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    s->lY = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    s->lZ = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    s->lRz = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    // Each trigger is read once, so its axis and its digital button below come from the same
    // value.
    const int16_t l2 = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    const int16_t r2 = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    s->lRx = triggerAxis(l2);
    s->lRy = triggerAxis(r2);
    s->rgdwPOV[0] = hatToPov(dpadHat(c));
    // Square, cross, circle, triangle, L1, R1, L2, R2, share, options, L3, R3, PS, touch pad.
    const bool buttons[] = {
        button(c, SDL_CONTROLLER_BUTTON_X),
        button(c, SDL_CONTROLLER_BUTTON_A),
        button(c, SDL_CONTROLLER_BUTTON_B),
        button(c, SDL_CONTROLLER_BUTTON_Y),
        button(c, SDL_CONTROLLER_BUTTON_LEFTSHOULDER),
        button(c, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER),
        l2 > kTriggerButtonThreshold,
        r2 > kTriggerButtonThreshold,
        button(c, SDL_CONTROLLER_BUTTON_BACK),
        button(c, SDL_CONTROLLER_BUTTON_START),
        button(c, SDL_CONTROLLER_BUTTON_LEFTSTICK),
        button(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK),
        button(c, SDL_CONTROLLER_BUTTON_GUIDE),
        button(c, SDL_CONTROLLER_BUTTON_TOUCHPAD),
    };
    // The order of the array is the button numbering; its 14 entries match the 14 buttons in
    // listObjects.
    for (size_t i = 0; i < sizeof(buttons) / sizeof(buttons[0]); ++i)
        s->rgbButtons[i] = buttons[i] ? 0x80 : 0;
}

void readJoystick(SDL_Joystick* j, JoyState* s)
{
    // SDL's axis number picks the field, in this order. The counts below are capped at the places
    // in the record, and a negative count, SDL's error value, makes the loop do nothing.
    int32_t* axes[] = {&s->lX, &s->lY, &s->lZ, &s->lRx, &s->lRy, &s->lRz, &s->rglSlider[0], &s->rglSlider[1]};
    const int32_t axisCount = std::min<int32_t>(SDL_JoystickNumAxes(j), 8);
    for (int32_t i = 0; i < axisCount; ++i)
        *axes[i] = SDL_JoystickGetAxis(j, i);
    const int32_t hatCount = std::min<int32_t>(SDL_JoystickNumHats(j), 4);
    for (int32_t i = 0; i < hatCount; ++i)
        s->rgdwPOV[i] = hatToPov(SDL_JoystickGetHat(j, i));
    const int32_t buttonCount = std::min<int32_t>(SDL_JoystickNumButtons(j), 128);
    for (int32_t i = 0; i < buttonCount; ++i)
        s->rgbButtons[i] = SDL_JoystickGetButton(j, i) ? 0x80 : 0;
}

} // namespace

Support init()
{
    // The engine decides what an unfocused game reads.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    g_joysticks = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if (!g_joysticks)
        return Support::None;
    // A failure here is not fatal: joysticks keep working, but open then fails for layouts other
    // than Layout::Joystick.
    g_controllers = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    return g_controllers ? Support::Full : Support::JoysticksOnly;
}

void quit()
{
    if (g_controllers)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    if (g_joysticks)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    g_controllers = false;
    g_joysticks = false;
}

void update()
{
    if (!g_joysticks)
        return;
    // SDL posts the changes it finds to its event queue, so the drain has to come after this call
    // to pick them up in the same update.
    SDL_JoystickUpdate();
    drainJoystickEvents();
}

int32_t deviceCount()
{
    return g_joysticks ? std::max(0, SDL_NumJoysticks()) : 0;
}

// index is SDL's current device index, which can shift as devices come and go; instanceId is what
// identifies a device while it stays connected. type keeps its default when SDL has no controller
// mapping for the device.
bool getDeviceInfo(int32_t index, DeviceInfo* out)
{
    if (!g_joysticks || index < 0 || index >= SDL_NumJoysticks())
        return false;
    *out = DeviceInfo();
    out->instanceId = SDL_JoystickGetDeviceInstanceID(index);
    if (out->instanceId < 0)
        return false;
    out->vendor = SDL_JoystickGetDeviceVendor(index);
    out->product = SDL_JoystickGetDeviceProduct(index);
    if (const char* name = SDL_JoystickNameForIndex(index))
        out->name = name;
    if (const char* path = SDL_JoystickPathForIndex(index))
        out->path = path;
    if (g_controllers && SDL_IsGameController(index))
    {
        switch (SDL_GameControllerTypeForIndex(index))
        {
        case SDL_CONTROLLER_TYPE_XBOX360:
        case SDL_CONTROLLER_TYPE_XBOXONE: out->type = ControllerType::Xbox; break;
        case SDL_CONTROLLER_TYPE_PS4: out->type = ControllerType::PS4; break;
        default: out->type = ControllerType::Other; break;
        }
    }
    return true;
}

// Layout::Joystick opens the raw device; other layouts need a controller mapping and give null
// without one.
Pad* open(int32_t index, Layout layout)
{
    if (!g_joysticks || index < 0 || index >= SDL_NumJoysticks())
        return nullptr;
    Pad* pad = new Pad();
    pad->layout = layout;
    if (layout == Layout::Joystick)
        pad->joystick = SDL_JoystickOpen(index);
    else if (g_controllers && SDL_IsGameController(index))
    {
        pad->controller = SDL_GameControllerOpen(index);
        if (pad->controller)
            pad->joystick = SDL_GameControllerGetJoystick(pad->controller);
    }
    if (!pad->joystick)
    {
        delete pad;
        return nullptr;
    }
    pad->instanceId = SDL_JoystickInstanceID(pad->joystick);
    if (layout == Layout::Joystick)
    {
        std::lock_guard<std::mutex> guard(g_bufferLock);
        // Registering the id is what makes record start keeping changes. An entry already there is
        // replaced by an empty one.
        g_buffers[pad->instanceId] = Buffer();
    }
    return pad;
}

void close(Pad* pad)
{
    if (!pad)
        return;
    if (isBuffered(pad))
    {
        std::lock_guard<std::mutex> guard(g_bufferLock);
        g_buffers.erase(pad->instanceId);
    }
    // Closing the controller also closes the joystick it owns, so the joystick is closed directly
    // just when there is no controller.
    if (pad->controller)
        SDL_GameControllerClose(pad->controller);
    else if (pad->joystick)
        SDL_JoystickClose(pad->joystick);
    delete pad;
}

int32_t getInstanceId(const Pad* pad)
{
    return pad ? pad->instanceId : -1;
}

bool isAttached(Pad* pad)
{
    return pad && SDL_JoystickGetAttached(pad->joystick) == SDL_TRUE;
}

// Works only for pads opened through the controller mapping. On failure out is left as it was.
bool readXInputState(Pad* pad, XInputState* out)
{
    if (!pad || !pad->controller || !isAttached(pad))
        return false;
    SDL_GameController* c = pad->controller;
    struct Bit
    {
        SDL_GameControllerButton button;
        uint16_t mask;
    };
    static const Bit kBits[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
        {SDL_CONTROLLER_BUTTON_START, 0x0010},
        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0x0400},
        {SDL_CONTROLLER_BUTTON_A, 0x1000},
        {SDL_CONTROLLER_BUTTON_B, 0x2000},
        {SDL_CONTROLLER_BUTTON_X, 0x4000},
        {SDL_CONTROLLER_BUTTON_Y, 0x8000},
    };
    *out = XInputState();
    // Held buttons add up as bits: A with the D-pad's up gives 0x1001.
    for (const Bit& b : kBits)
        if (button(c, b.button))
            out->buttons |= b.mask;
    out->leftTrigger = triggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    out->rightTrigger = triggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    // SDL's Y grows downwards, XInput's upwards.
    out->thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    out->thumbLY = negate(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    out->thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    out->thumbRY = negate(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    return true;
}

std::vector<JoyObject> listObjects(Pad* pad)
{
    std::vector<JoyObject> objects;
    if (!pad)
        return objects;
    // This layout is fixed, so the device is not asked what it has.
    if (pad->layout == Layout::DualShock4)
    {
        objects = {{ObjectKind::Axis, kOffsetRz}, {ObjectKind::Axis, kOffsetZ},   {ObjectKind::Axis, kOffsetY},
                   {ObjectKind::Axis, kOffsetX},  {ObjectKind::Hat, kOffsetPov0}, {ObjectKind::Axis, kOffsetRy},
                   {ObjectKind::Axis, kOffsetRx}};
        for (int32_t i = 0; i < 14; ++i)
            objects.push_back({ObjectKind::Button, kOffsetButton0 + i});
        return objects;
    }
    SDL_Joystick* j = pad->joystick;
    const int32_t axes = std::max(0, SDL_JoystickNumAxes(j));
    // Objects beyond the record's places are still listed, with offset -1: a device with ten axes
    // yields two such entries.
    for (int32_t i = 0; i < axes; ++i)
        objects.push_back({ObjectKind::Axis, axisOffset(i)});
    const int32_t hats = std::max(0, SDL_JoystickNumHats(j));
    for (int32_t i = 0; i < hats; ++i)
        objects.push_back({ObjectKind::Hat, hatOffset(i)});
    const int32_t buttons = std::max(0, SDL_JoystickNumButtons(j));
    for (int32_t i = 0; i < buttons; ++i)
        objects.push_back({ObjectKind::Button, buttonOffset(i)});
    return objects;
}

bool readJoyState(Pad* pad, JoyState* out)
{
    if (!pad || !isAttached(pad))
        return false;
    setDefaults(out);
    if (pad->layout == Layout::DualShock4 && pad->controller)
        readDualShock4(pad->controller, out);
    else
        readJoystick(pad->joystick, out);
    return true;
}

uint32_t hatToPov(uint8_t hat)
{
    // Opposite directions held together cancel out. Right with up gives x = 1 and y = -1, which
    // picks 4500 from the table; left with right gives the centre.
    const int32_t x = ((hat & SDL_HAT_RIGHT) ? 1 : 0) - ((hat & SDL_HAT_LEFT) ? 1 : 0);
    const int32_t y = ((hat & SDL_HAT_DOWN) ? 1 : 0) - ((hat & SDL_HAT_UP) ? 1 : 0);
    // Clockwise from up, in steps of 45 degrees.
    static const uint32_t kPov[3][3] = {
        {31500, 0, 4500}, // up row: left, centre, right
        {27000, kCentred, 9000},
        {22500, 18000, 13500},
    };
    return kPov[y + 1][x + 1];
}

bool rumble(Pad* pad, uint16_t lowFrequency, uint16_t highFrequency, uint32_t durationMs)
{
    return pad &&
           SDL_JoystickRumble(pad->joystick, lowFrequency, highFrequency, std::min(durationMs, kMaxRumbleMs)) == 0;
}

bool setLed(Pad* pad, uint8_t red, uint8_t green, uint8_t blue)
{
    return pad && SDL_JoystickSetLED(pad->joystick, red, green, blue) == 0;
}

bool sendEffect(Pad* pad, const void* data, int32_t size)
{
    return pad && data && size > 0 && SDL_JoystickSendEffect(pad->joystick, data, size) == 0;
}

bool isBuffered(const Pad* pad)
{
    return pad && pad->layout == Layout::Joystick;
}

// Hands over the changes since the last read and empties the buffer. After an overflow out stays
// empty and the flag is reset, so the caller has to take the current state from readJoyState and
// go on from there.
BufferRead readBuffer(Pad* pad, std::vector<BufferedRecord>* out)
{
    out->clear();
    if (!isBuffered(pad) || !isAttached(pad))
        return BufferRead::Failed;
    std::lock_guard<std::mutex> guard(g_bufferLock);
    auto found = g_buffers.find(pad->instanceId);
    if (found == g_buffers.end())
        return BufferRead::Failed;
    Buffer& buffer = found->second;
    const bool overflow = buffer.overflow;
    if (!overflow)
        out->swap(buffer.records);
    buffer.records.clear();
    buffer.overflow = false;
    return overflow ? BufferRead::Overflow : BufferRead::Ok;
}

void onEvent(const SDL_Event& e)
{
    switch (e.type)
    {
    case SDL_JOYAXISMOTION:
        // The value is widened with its sign before the cast, so -1 is stored as 0xFFFFFFFF and
        // casting the data back to int32_t restores it.
        record(e.jaxis.which, axisOffset(e.jaxis.axis), static_cast<uint32_t>(static_cast<int32_t>(e.jaxis.value)),
               e.jaxis.timestamp);
        break;
    case SDL_JOYHATMOTION: record(e.jhat.which, hatOffset(e.jhat.hat), hatToPov(e.jhat.value), e.jhat.timestamp); break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        record(e.jbutton.which, buttonOffset(e.jbutton.button), e.jbutton.state == SDL_PRESSED ? kButtonDown : 0u,
               e.jbutton.timestamp);
        break;
    default: break;
    }
}

} // namespace plat::pads
