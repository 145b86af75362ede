/*
 * Presents Xbox-type pads and generic joysticks as one list of GamepadDevice objects and reports
 * their changes through callbacks. Gamepad_detectDevices builds the list: with full driver support
 * Xbox-type pads go to one of four user slots, and other controllers are opened as joysticks.
 * Gamepad_processEvents polls the listed devices, turns states or buffered records into buttons
 * and axes, and calls back where a value has changed. A pad that can no longer be read is removed,
 * and the next detection scans again. Gamepad_init comes first, and the shared state has no
 * locking of its own.
 */
#include "engine_win32/1-input/Gamepad.h"

#include "engine_cpp/1-time/PerfCounter.h"
#include "platform/Gamepads.h"
#include "platform/Input.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kXInputUsers = 4;
// Ten buttons from the low mask bits, four from the high ones and one from 0x0400, as readXInput
// numbers them.
constexpr uint32_t kXInputButtons = 15;
// Two sticks with two axes each, then the two triggers.
constexpr uint32_t kXInputAxes = 6;
constexpr int32_t kXInputVendor = 0x045E;
constexpr int32_t kXInputProduct = 0x028E;

// Tells where one device axis is read from. A hat takes two neighbouring entries with the same
// offset, the first for x and the second for y.
struct AxisDesc
{
    int32_t offset; // into the joystick state; -1 when not handled
    bool isHat;
};

// The data behind GamepadDevice::privateData. A joystick owns its pad here; an Xbox-type device
// leaves pad null and reaches it through userIndex and g_xinputPads.
struct GamepadPrivate
{
    bool isXInput = false;
    plat::pads::Pad* pad = nullptr;
    int32_t instanceId = -1;
    uint32_t userIndex = 0;
    uint32_t hatCount = 0;
    uint32_t sliderCount = 0;
    // A buffered pad starts from its whole state: SDL reports no change for what it found at
    // opening.
    bool resyncPending = true;
    std::vector<AxisDesc> axes;
    std::vector<int32_t> buttonOffsets;
    // The device's public text pointers lead into this string and path, so neither may change once
    // newDevice has run.
    std::string description;
    std::string path;
};

struct DeviceCallback
{
    GamepadDeviceCallback fn = nullptr;
    void* context = nullptr;
};
struct ButtonCallback
{
    GamepadButtonCallback fn = nullptr;
    void* context = nullptr;
};
struct AxisCallback
{
    GamepadAxisCallback fn = nullptr;
    void* context = nullptr;
};

bool g_initialised = false;
// Asks for a joystick scan. Set by Gamepad_init, by a platform notice and by removeDevice; cleared
// once the scan is done.
bool g_devicesChanged = false;
// While false, Xbox-type controllers are opened through the joystick path like the others.
bool g_xinputAvailable = false;
// Set during Gamepad_processEvents, so that a callback calling it again returns at once.
bool g_busy = false;
std::vector<GamepadDevice*> g_devices;
// Not reset by Gamepad_release, so ids go on counting after a new Gamepad_init.
uint32_t g_nextDeviceID = 0;
// The Xbox-type pads holding each user index, and the devices made for them.
plat::pads::Pad* g_xinputPads[kXInputUsers] = {};
// Belongs to the pad at the same index. For a short while a pad stands without a device, between
// assignXInputUsers and the loop that follows it in Gamepad_detectDevices.
GamepadDevice* g_xinputDevices[kXInputUsers] = {};
DeviceCallback g_attach;
DeviceCallback g_remove;
ButtonCallback g_buttonDown;
ButtonCallback g_buttonUp;
AxisCallback g_axisMove;

struct VendorProduct
{
    int32_t vendor;
    int32_t product;
};

// Controllers served by the XInput driver.
constexpr VendorProduct kXInputProducts[] = {
    {0x28DE, 0x11FF}, {0x045E, 0x02A1}, {0x045E, 0x028E}, {0x045E, 0x0291}, {0x044F, 0xB326}, {0x045E, 0x02D1},
    {0x045E, 0x02DD}, {0x045E, 0x02E0}, {0x045E, 0x02E3}, {0x045E, 0x02EA}, {0x045E, 0x02FD}, {0x045E, 0x02FF},
    {0x045E, 0x0B13}, {0x0738, 0x4716}, {0x0738, 0x4726}, {0x1BAD, 0xF016},
};

// Read in the order of their DirectInput driver, so that their mapping tables apply.
constexpr VendorProduct kDualShock4Products[] = {{0x054C, 0x05C4}, {0x054C, 0x09CC}};

template <size_t N>
bool contains(const VendorProduct (&list)[N], int32_t vendor, int32_t product)
{
    for (const VendorProduct& vp : list)
        if (vp.vendor == vendor && vp.product == product)
            return true;
    return false;
}

// Either test is enough: a listed product counts even when the platform reports another type for
// it.
bool isXInputController(const plat::pads::DeviceInfo& info)
{
    return info.type == plat::pads::ControllerType::Xbox || contains(kXInputProducts, info.vendor, info.product);
}

GamepadPrivate* priv(GamepadDevice* device)
{
    return static_cast<GamepadPrivate*>(device->privateData);
}

double now()
{
    return static_cast<double>(Vantu::PerfCounter::now()) / Vantu::PerfCounter::kFrequency;
}

// Maps -32768..32767 onto -1..1. Both ends come out exact, but the middle is slightly off: 0 gives
// 32768 / 65535 * 2 - 1, about 0.000015, so a test for rest needs a tolerance.
float rangeRule(int32_t v)
{
    return (static_cast<float>(v) + 32768.0f) / 65535.0f * 2.0f - 1.0f;
}

// The state is stored before the callback runs, so a callback that looks at the device sees the
// new value. A repeated state is not reported.
void updateButton(GamepadDevice* device, uint32_t button, bool down, double timestamp)
{
    if (device->buttonStates[button] == down)
        return;
    device->buttonStates[button] = down;
    const ButtonCallback& cb = down ? g_buttonDown : g_buttonUp;
    if (cb.fn)
        cb.fn(device, button, timestamp, cb.context);
}

// The callback finds the new value already in axisStates and gets the old one as an argument. A
// NaN on either side counts as a change.
void updateAxis(GamepadDevice* device, uint32_t axis, float value, double timestamp)
{
    const float last = device->axisStates[axis];
    device->axisStates[axis] = value;
    if ((value != last || std::isnan(value) || std::isnan(last)) && g_axisMove.fn)
        g_axisMove.fn(device, axis, value, last, timestamp, g_axisMove.context);
}

// Takes over p, which freeDevice deletes. The trailing () zeroes the arrays, so buttons start
// released and axes at 0. Listing the device and calling the attach callback is left to the
// caller.
GamepadDevice* newDevice(GamepadPrivate* p, uint32_t axes, uint32_t buttons)
{
    GamepadDevice* device = new GamepadDevice();
    device->deviceID = g_nextDeviceID++;
    device->description = p->description.c_str();
    device->devicePath = p->path.empty() ? nullptr : p->path.c_str();
    device->numAxes = axes;
    device->numButtons = buttons;
    device->axisStates = new float[axes > 0 ? axes : 1]();
    device->buttonStates = new bool[buttons > 0 ? buttons : 1]();
    device->privateData = p;
    return device;
}

void freeDevice(GamepadDevice* device)
{
    GamepadPrivate* p = priv(device);
    // An Xbox-type pad belongs to its user slot and is closed by whoever empties that slot.
    if (!p->isXInput)
        plat::pads::close(p->pad);
    delete p;
    delete[] device->axisStates;
    delete[] device->buttonStates;
    delete device;
}

// The remove callback comes first, while the device and its texts are still valid; after the
// return the pointer is dead. Later devices move down one place, so a loop over the list must not
// step on after a removal.
void removeDevice(uint32_t index)
{
    GamepadDevice* device = g_devices[index];
    if (g_remove.fn)
        g_remove.fn(device, g_remove.context);
    GamepadPrivate* p = priv(device);
    if (p->isXInput && p->userIndex < kXInputUsers && g_xinputDevices[p->userIndex] == device)
    {
        g_xinputDevices[p->userIndex] = nullptr;
        plat::pads::close(g_xinputPads[p->userIndex]);
        g_xinputPads[p->userIndex] = nullptr;
    }
    freeDevice(device);
    g_devices.erase(g_devices.begin() + index);
    // Another scan finds the controller again if it is still there.
    g_devicesChanged = true;
}

// Looks at listed joysticks and at the pads in user slots, so a repeated scan does not open a
// controller a second time.
bool hasInstance(int32_t instanceId)
{
    for (GamepadDevice* d : g_devices)
        if (!priv(d)->isXInput && priv(d)->instanceId == instanceId)
            return true;
    for (plat::pads::Pad* pad : g_xinputPads)
        if (pad && plat::pads::getInstanceId(pad) == instanceId)
            return true;
    return false;
}

// One DirectInput-style controller.
void onJoystick(int32_t index, const plat::pads::DeviceInfo& info)
{
    // These controllers are left to assignXInputUsers.
    if (g_xinputAvailable && isXInputController(info))
        return;
    if (hasInstance(info.instanceId))
        return;
    // The DualShock 4 layout is asked for only with full support and when the platform gives the
    // pad a controller type; a listed pad without these is read in the plain joystick layout.
    const bool ds4 = g_xinputAvailable && info.type != plat::pads::ControllerType::None &&
                     contains(kDualShock4Products, info.vendor, info.product);
    plat::pads::Pad* pad = plat::pads::open(index, ds4 ? plat::pads::Layout::DualShock4 : plat::pads::Layout::Joystick);
    if (!pad)
    {
        fprintf(stderr, "Warning: couldn't open the controller '%s'\n", info.name.c_str());
        return;
    }

    GamepadPrivate* p = new GamepadPrivate();
    p->pad = pad;
    p->instanceId = info.instanceId;
    p->description = info.name;
    p->path = info.path;
    // Axis and button numbers follow the order of this list. Three axes followed by a hat become
    // axes 0 to 2, with the hat at 3 (x) and 4 (y).
    std::vector<plat::pads::JoyObject> objects = plat::pads::listObjects(pad);
    for (const plat::pads::JoyObject& o : objects)
    {
        switch (o.kind)
        {
        case plat::pads::ObjectKind::Axis:
            p->axes.push_back({o.offset, false});
            if (o.offset >= plat::pads::kOffsetSlider0 && o.offset < plat::pads::kOffsetPov0)
                ++p->sliderCount;
            break;
        case plat::pads::ObjectKind::Hat:
            p->axes.push_back({o.offset, true});
            p->axes.push_back({o.offset, true});
            ++p->hatCount;
            break;
        case plat::pads::ObjectKind::Button: p->buttonOffsets.push_back(o.offset); break;
        }
    }
    GamepadDevice* device = newDevice(p, static_cast<uint32_t>(p->axes.size()),
                                      static_cast<uint32_t>(p->buttonOffsets.size()));
    device->vendorID = info.vendor;
    device->productID = info.product;
    device->isXInput = false;
    g_devices.push_back(device);
    if (g_attach.fn)
        g_attach.fn(device, g_attach.context);
}

// Stands in for the XInput driver: an Xbox-type controller not seen yet takes the lowest free
// user index; a fifth one waits until an index is free.
void assignXInputUsers()
{
    const int32_t count = plat::pads::deviceCount();
    for (int32_t i = 0; i < count; ++i)
    {
        plat::pads::DeviceInfo info;
        if (!plat::pads::getDeviceInfo(i, &info) || !isXInputController(info) || hasInstance(info.instanceId))
            continue;
        uint32_t user = 0;
        // With slots 0 and 2 taken, the new pad gets 1.
        while (user < kXInputUsers && g_xinputPads[user])
            ++user;
        if (user == kXInputUsers)
            return;
        // A failed open leaves the slot null, so it stays free for the next controller or the next
        // call.
        g_xinputPads[user] = plat::pads::open(i, plat::pads::Layout::XInput);
    }
}

// The joystick state as the device's axes and buttons.
void applyJoyState(GamepadDevice* device, const plat::pads::JoyState& state, double timestamp, bool reportUnsupported)
{
    GamepadPrivate* p = priv(device);
    // Offsets count bytes from the start of the state. Wider values are copied out with memcpy,
    // which does not depend on alignment.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&state);
    for (uint32_t b = 0; b < device->numButtons; ++b)
    {
        const int32_t offset = p->buttonOffsets[b];
        // An offset outside the state leaves the button as it was.
        if (offset >= 0 && offset < static_cast<int32_t>(sizeof(state)))
            updateButton(device, b, bytes[offset] != 0, timestamp);
    }
    for (uint32_t a = 0; a < device->numAxes; ++a)
    {
        const AxisDesc& desc = p->axes[a];
        if (desc.isHat && desc.offset >= plat::pads::kOffsetPov0 && desc.offset < plat::pads::kOffsetButton0 &&
            a + 1 < device->numAxes)
        {
            uint32_t pov;
            memcpy(&pov, bytes + desc.offset, sizeof(pov));
            float x, y;
            Gamepad_hatToAxes(pov, &x, &y);
            updateAxis(device, a, x, timestamp);
            updateAxis(device, a + 1, y, timestamp);
            // One hat value has filled both entries, so the y entry is stepped over.
            ++a;
        }
        else if (!desc.isHat && desc.offset >= 0 && desc.offset < plat::pads::kOffsetPov0)
        {
            int32_t v;
            memcpy(&v, bytes + desc.offset, sizeof(v));
            updateAxis(device, a, rangeRule(v), timestamp);
        }
        else if (reportUnsupported)
            fprintf(stderr, "Unsupported button update : %d", desc.offset);
    }
}

// One buffered record: every button and every axis of its offset.
void applyRecord(GamepadDevice* device, const plat::pads::BufferedRecord& r)
{
    GamepadPrivate* p = priv(device);
    // Records carry milliseconds, while callbacks are given seconds.
    const double timestamp = r.timestampMs / 1000.0;
    for (uint32_t b = 0; b < device->numButtons; ++b)
    {
        if (p->buttonOffsets[b] == r.offset)
            updateButton(device, b, r.data != 0, timestamp);
    }
    for (uint32_t a = 0; a < device->numAxes; ++a)
    {
        const AxisDesc& desc = p->axes[a];
        if (desc.offset != r.offset)
            continue;
        if (desc.isHat && a + 1 < device->numAxes)
        {
            float x, y;
            Gamepad_hatToAxes(r.data, &x, &y);
            updateAxis(device, a, x, timestamp);
            updateAxis(device, a + 1, y, timestamp);
            // The second entry has the same offset and would otherwise be taken for the first half
            // of another pair.
            ++a;
        }
        else if (!desc.isHat)
        {
            updateAxis(device, a, rangeRule(static_cast<int32_t>(r.data)), timestamp);
        }
    }
}

// False when the device is gone.
bool readBuffered(GamepadDevice* device)
{
    GamepadPrivate* p = priv(device);
    std::vector<plat::pads::BufferedRecord> records;
    const plat::pads::BufferRead result = plat::pads::readBuffer(p->pad, &records);
    if (result == plat::pads::BufferRead::Failed)
        return false;
    // Records that missed some changes would leave a wrong state: it is read again whole.
    if (result == plat::pads::BufferRead::Overflow || p->resyncPending)
    {
        // The records just fetched are dropped, since the whole state read next already includes
        // their effect.
        p->resyncPending = false;
        Gamepad_resyncDevice(device);
        return true;
    }
    for (const plat::pads::BufferedRecord& r : records)
        applyRecord(device, r);
    return true;
}

// Buttons 0 to 9 are mask bits 0 to 9, and buttons 10 to 13 are bits 12 to 15, so button 10 tests
// 1 << 12 = 0x1000. Bit 10 comes last as button 14, and bit 11 is not used.
void readXInput(GamepadDevice* device, const plat::pads::XInputState& state, double timestamp)
{
    for (uint32_t b = 0; b < 10; ++b)
        updateButton(device, b, (state.buttons & (1u << b)) != 0, timestamp);
    for (uint32_t b = 10; b < 14; ++b)
        updateButton(device, b, (state.buttons & (1u << (b + 2))) != 0, timestamp);
    updateButton(device, 14, (state.buttons & 0x0400) != 0, timestamp);
    updateAxis(device, 0, rangeRule(state.thumbLX), timestamp);
    updateAxis(device, 1, rangeRule(state.thumbLY), timestamp);
    updateAxis(device, 2, rangeRule(state.thumbRX), timestamp);
    updateAxis(device, 3, rangeRule(state.thumbRY), timestamp);
    // A released trigger gives 0 / 127.5 - 1 = -1 and a full one 255 / 127.5 - 1 = 1. As axes
    // start at 0, the first read of a released trigger is reported as a move to -1.
    updateAxis(device, 4, state.leftTrigger / 127.5f - 1.0f, timestamp);
    updateAxis(device, 5, state.rightTrigger / 127.5f - 1.0f, timestamp);
}

// Finds the pad for both kinds of device; null for a null device or an Xbox-type one whose slot is
// empty.
plat::pads::Pad* padOf(GamepadDevice* device)
{
    if (!device || !device->privateData)
        return nullptr;
    GamepadPrivate* p = priv(device);
    if (p->isXInput)
        return p->userIndex < kXInputUsers ? g_xinputPads[p->userIndex] : nullptr;
    return p->pad;
}

} // namespace

// Runs the first detection itself, so an attach callback must be set beforehand to hear of pads
// already connected. Without pad support the module still counts as initialised and works on an
// empty list.
void Gamepad_init()
{
    if (g_initialised)
        return;
    switch (plat::pads::init())
    {
    case plat::pads::Support::Full: g_xinputAvailable = true; break;
    case plat::pads::Support::JoysticksOnly:
        g_xinputAvailable = false;
        fprintf(stderr, "Gamepad_init couldn't start game controllers; proceeding with joysticks only\n");
        break;
    case plat::pads::Support::None:
        // Without pads the game still runs.
        g_xinputAvailable = false;
        fprintf(stderr, "Gamepad_init couldn't start joysticks; proceeding without pads\n");
        break;
    }
    g_initialised = true;
    g_devicesChanged = true;
    Gamepad_detectDevices();
}

// Calls the remove callback for each listed device. The registered callbacks stay in place for a
// later Gamepad_init.
void Gamepad_release()
{
    if (!g_initialised)
        return;
    while (!g_devices.empty())
        removeDevice(static_cast<uint32_t>(g_devices.size() - 1));
    // Covers pads that hold a slot but have no device yet.
    for (uint32_t user = 0; user < kXInputUsers; ++user)
    {
        plat::pads::close(g_xinputPads[user]);
        g_xinputPads[user] = nullptr;
        g_xinputDevices[user] = nullptr;
    }
    plat::pads::quit();
    g_initialised = false;
    // Cleared after the removals, because removeDevice sets it.
    g_devicesChanged = false;
    g_xinputAvailable = false;
}

// Joysticks are scanned only when a change was noted, while the user slots are checked on each
// call if full support is there.
void Gamepad_detectDevices()
{
    if (!g_initialised)
        return;
    if (plat::input::takeDevicesChanged())
        g_devicesChanged = true;
    if (g_devicesChanged)
    {
        const int32_t count = plat::pads::deviceCount();
        for (int32_t i = 0; i < count; ++i)
        {
            plat::pads::DeviceInfo info;
            if (plat::pads::getDeviceInfo(i, &info))
                onJoystick(i, info);
        }
        // Cleared before the slots are checked, so a removal there still asks for a scan on the
        // next call.
        g_devicesChanged = false;
    }
    if (!g_xinputAvailable)
        return;
    // Pads are placed first and the slots compared with their devices afterwards, so a pad found
    // now also gets its device in this call.
    assignXInputUsers();
    for (uint32_t user = 0; user < kXInputUsers; ++user)
    {
        const bool present = g_xinputPads[user] && plat::pads::isAttached(g_xinputPads[user]);
        if (!present)
        {
            if (GamepadDevice* device = g_xinputDevices[user])
            {
                for (uint32_t i = 0; i < g_devices.size(); ++i)
                    if (g_devices[i] == device)
                    {
                        removeDevice(i);
                        break;
                    }
            }
            // After removeDevice the slot is already empty; this is for a pad that went away
            // before a device was made for it.
            plat::pads::close(g_xinputPads[user]);
            g_xinputPads[user] = nullptr;
            g_xinputDevices[user] = nullptr;
            continue;
        }
        if (g_xinputDevices[user])
            continue;
        GamepadPrivate* p = new GamepadPrivate();
        p->isXInput = true;
        p->userIndex = user;
        // Counted from 1 in the text, so slot 0 reads "XInput Controller 1".
        p->description = "XInput Controller " + std::to_string(user + 1);
        GamepadDevice* device = newDevice(p, kXInputAxes, kXInputButtons);
        // Every Xbox-type device reports this one pair of ids, not those of the actual controller.
        device->vendorID = kXInputVendor;
        device->productID = kXInputProduct;
        device->isXInput = true;
        g_devices.push_back(device);
        g_xinputDevices[user] = device;
        if (g_attach.fn)
            g_attach.fn(device, g_attach.context);
    }
}

// One platform update serves the whole pass; each device is then read in one of three ways: XInput
// state, buffered records or a full joystick state. The index advances only past a device that was
// read.
void Gamepad_processEvents()
{
    if (!g_initialised || g_busy)
        return;
    g_busy = true;
    plat::pads::update();
    for (uint32_t i = 0; i < g_devices.size();)
    {
        GamepadDevice* device = g_devices[i];
        GamepadPrivate* p = priv(device);
        const double timestamp = now();
        if (p->isXInput)
        {
            plat::pads::XInputState state;
            if (!plat::pads::readXInputState(padOf(device), &state))
            {
                // The next device has moved into this place.
                removeDevice(i);
                continue;
            }
            readXInput(device, state, timestamp);
        }
        else if (plat::pads::isBuffered(p->pad))
        {
            if (!readBuffered(device))
            {
                removeDevice(i);
                continue;
            }
        }
        else
        {
            plat::pads::JoyState state;
            if (!plat::pads::readJoyState(p->pad, &state))
            {
                removeDevice(i);
                continue;
            }
            // Reporting is off here, as an unsupported axis would be printed again on every pass.
            applyJoyState(device, state, timestamp, false);
        }
        ++i;
    }
    g_busy = false;
}

// Brings a joystick up to its present state and reports the differences. Xbox-type devices are
// left out because readXInput takes their whole state on each pass anyway.
void Gamepad_resyncDevice(GamepadDevice* device)
{
    if (!device || !device->privateData || priv(device)->isXInput)
        return;
    // Changes queued so far are older than the state read now: replayed later they would undo it.
    std::vector<plat::pads::BufferedRecord> stale;
    if (plat::pads::isBuffered(priv(device)->pad))
        plat::pads::readBuffer(priv(device)->pad, &stale);
    plat::pads::JoyState state;
    if (!plat::pads::readJoyState(priv(device)->pad, &state))
        return;
    applyJoyState(device, state, now(), true);
}

uint32_t Gamepad_deviceCount()
{
    return static_cast<uint32_t>(g_devices.size());
}

// Null past the end of the list. An index holds only until a removal moves the later devices down,
// and the pointer only until its own device is removed.
GamepadDevice* Gamepad_deviceAt(uint32_t index)
{
    return index < g_devices.size() ? g_devices[index] : nullptr;
}

// Gives 0 for other devices too, so isXInput has to be checked to tell them from user 0.
uint32_t Gamepad_getXInputUserIndex(GamepadDevice* device)
{
    if (!device || !device->privateData || !priv(device)->isXInput)
        return 0;
    return priv(device)->userIndex;
}

// Asks for the real connection as well, because a device stays listed until a detection or a
// failed read removes it.
bool Gamepad_isXInputConnected(uint32_t userIndex)
{
    return userIndex < kXInputUsers && g_xinputDevices[userIndex] && plat::pads::isAttached(g_xinputPads[userIndex]);
}

// As with the other setters, there is one callback for the event: a new one replaces the old, and
// null turns it off. Devices attached earlier are not reported afterwards.
void Gamepad_setAttachCallback(GamepadDeviceCallback callback, void* context)
{
    g_attach = {callback, context};
}

void Gamepad_setRemoveCallback(GamepadDeviceCallback callback, void* context)
{
    g_remove = {callback, context};
}

void Gamepad_setButtonDownCallback(GamepadButtonCallback callback, void* context)
{
    g_buttonDown = {callback, context};
}

void Gamepad_setButtonUpCallback(GamepadButtonCallback callback, void* context)
{
    g_buttonUp = {callback, context};
}

void Gamepad_setAxisMoveCallback(GamepadAxisCallback callback, void* context)
{
    g_axisMove = {callback, context};
}

// An index out of range or without a device is ignored, so the caller need not check first.
void Gamepad_setXInputState(uint32_t userIndex, uint16_t leftMotor, uint16_t rightMotor)
{
    if (userIndex >= kXInputUsers || !g_xinputDevices[userIndex])
        return;
    plat::pads::rumble(g_xinputPads[userIndex], leftMotor, rightMotor, plat::pads::kMaxRumbleMs);
}

// The first byte is the report id and is left out: a 32-byte report sends 31 bytes, and an id
// alone is refused.
bool Gamepad_writeOutputReport(GamepadDevice* device, const uint8_t* report, uint32_t size)
{
    // The driver adds the report id itself (and wraps the report for Bluetooth).
    if (!report || size < 2)
        return false;
    return plat::pads::sendEffect(padOf(device), report + 1, static_cast<int32_t>(size - 1));
}

bool Gamepad_setRumble(GamepadDevice* device, uint16_t lowFrequency, uint16_t highFrequency)
{
    return plat::pads::rumble(padOf(device), lowFrequency, highFrequency, plat::pads::kMaxRumbleMs);
}

bool Gamepad_setLight(GamepadDevice* device, uint8_t red, uint8_t green, uint8_t blue)
{
    return plat::pads::setLed(padOf(device), red, green, blue);
}

// Takes hundredths of a degree clockwise from up, with 0xFFFF in the low half meaning centred; y
// is -1 for up. So 0 gives (0, -1), 4500 gives (1, -1), 9000 gives (1, 0), 18000 gives (0, 1) and
// 31500 gives (-1, -1). The straight directions are matched exactly, so 9001 already counts as a
// diagonal.
void Gamepad_hatToAxes(uint32_t value, float* x, float* y)
{
    if ((value & 0xFFFF) == 0xFFFF)
    {
        *x = 0.0f;
        *y = 0.0f;
        return;
    }
    if (value >= 1 && value <= 17999)
        *x = 1.0f;
    else if (value > 18000)
        *x = -1.0f;
    else
        *x = 0.0f;
    if (value < 9000 || value > 27000)
        *y = -1.0f;
    else if (value >= 9001 && value <= 26999)
        *y = 1.0f;
    else
        *y = 0.0f;
}
