/*
 * Drives the input manager through the life of a pad: connection, slot choice, mapping, raw
 * records, warm-up and removal. WinInputPads plugs in SDL virtual pads, and its frame() pumps
 * events before the update, as the application does. WinInputSlots skips SDL and hands made-up
 * back-end devices to the manager's static callbacks. Results are read from the manager, from the
 * callbacks logged by PadRecorder and from the text of the system log.
 */
#include "engine_win32/1-input/WinInputMgr.h"

#include "engine_cpp/1-texts/Str.h"
#include "engine_cpp/2-application/Application.h"
#include "engine_win32/1-input/Gamepad.h"
#include "engine_win32/1-input/VirtualPads.h"
#include "support/AssertCapture.h"
#include "support/SysLogFile.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vantu;
using vtest::attachDualShock4;
using vtest::attachXboxPad;
using vtest::pumpEvents;

// Writes key and connection callbacks into one list, so a comparison checks their order as well as
// their content.
class PadRecorder : public ControllerListener
{
public:
    void onKeyDown(int32_t d, int32_t k) override
    {
        log.push_back("down " + std::to_string(d) + " " + std::to_string(k));
    }
    void onKeyUp(int32_t d, int32_t k) override { log.push_back("up " + std::to_string(d) + " " + std::to_string(k)); }
    void onConnectionChanged(int32_t d, bool c) override
    {
        log.push_back("conn " + std::to_string(d) + " " + (c ? "1" : "0"));
    }
    std::vector<std::string> log;
};

// Reports focus for window 1 without opening a window. Without focus the manager masks raw values
// to 0.
void focus()
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = 1;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    plat::input::onEvent(e);
}

// Pads plugged into a running game, seen through the input manager.
class WinInputPads : public vtest::VirtualPadsFixture
{
protected:
    void SetUp() override
    {
        VirtualPadsFixture::SetUp();
        m_logPath = vtest::tempRoot() + "/pads.log";
        // Opened before the manager starts, so that the messages about pads found at the start are
        // caught too.
        m_logFile = std::make_unique<vtest::SysLogFile>(m_logPath);
        ASSERT_TRUE(m_logFile->isOpen());
        focus();
    }
    void TearDown() override
    {
        // The manager closes while the log file and SDL are still there, and both go afterwards.
        input.close();
        m_logFile.reset();
        VirtualPadsFixture::TearDown();
    }
    void start()
    {
        input.init();
        input.addControllerListener(&rec);
    }
    // One frame of the application: its events, then the input step.
    void frame(int64_t delta = 16)
    {
        // Events go first, so that device and button changes of this frame are seen by the update
        // that follows.
        pumpEvents();
        input.update(delta);
    }
    std::string logText() const
    {
        // Opens the file anew on each call, so a test can look again after more frames.
        std::ifstream f(m_logPath);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    WinInputMgr input;
    PadRecorder rec;
    std::string m_logPath;
    std::unique_ptr<vtest::SysLogFile> m_logFile;
};

TEST_F(WinInputPads, XboxPadTakesSlotZeroWithTheXInputLayout)
{
    auto pad = attachXboxPad();
    start();
    frame();
    EXPECT_TRUE(input.isDeviceConnected(0));
    EXPECT_TRUE(input.isXInputPad(0));
    EXPECT_EQ(input.getXInputUserIndex(0), 0u);
    EXPECT_EQ(input.getPadDescriptor(0), &g_padDescXInput);
    EXPECT_FALSE(input.isUsingCustomMapping(0));
    Str name;
    EXPECT_TRUE(input.getDeviceName(0, name));
    EXPECT_STREQ(name.c_str(), "XInput Controller 1 [XInput]");
    EXPECT_TRUE(input.getDeviceDescription(0, name));
    // The pad was attached as product 02EA but is described as 028E, the identity used for XInput
    // pads.
    EXPECT_STREQ(name.c_str(), "Vendor:0000045E Product:0000028E, XInput:1, Known:1 'XInput Controller 1'");
    EXPECT_NE(logText().find("[gamepad] Connected #0 'XInput Controller 1' (vendor:0000045E product:0000028E, "
                             "xinput:1, drv:1) time = 0\n"),
              std::string::npos)
        << logText();
    // Triggers at rest read 0: no press on connection.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"conn 0 1", "conn 9 1", "conn 10 1"}));
    // SDL holds the trigger at -32768 here, which must come out as 0 and not as half pressed.
    EXPECT_EQ(input.getKeyValue(0, 22), 0.0f);

    pad->button(vtest::kVA, true);
    pad->axis(1, -32768); // left stick up
    pad->axis(3, 4000);   // right stick barely down: inside the dead zone
    pad->axis(4, 32767);  // left trigger fully pressed
    frame();
    EXPECT_TRUE(input.isKeyDown(0, 18)) << "A is cross";
    EXPECT_FLOAT_EQ(input.getKeyValue(0, 7), 1.0f) << "up is positive";
    EXPECT_FLOAT_EQ(input.getKeyValue(0, 8), 1.0f);
    // 4000 of 32767 is about 0.12, which the dead zone turns into exactly 0.
    EXPECT_EQ(input.getKeyValue(0, 13), 0.0f);
    EXPECT_FLOAT_EQ(input.getKeyValue(0, 22), 1.0f);
    EXPECT_EQ(input.getRawButtonCount(0), 15u);
    EXPECT_EQ(input.getRawAxisCount(0), 6u);
    // Raw buttons are numbered in XInput order: A is number 10 here, though it is button 0 of the
    // virtual pad.
    EXPECT_EQ(input.getRawButton(0, 10, false).m_value, 1.0f);
    // Passing true asks for the record of the frame before, in which A was still up.
    EXPECT_EQ(input.getRawButton(0, 10, true).m_value, 0.0f);
    EXPECT_EQ(input.getLastDevice(), 0u);
    pad->button(vtest::kVA, false);
    rec.log.clear();
    frame();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"up 0 18"}));
}

TEST_F(WinInputPads, DualShock4TakesItsDescriptorAndTable)
{
    // Starts the manager before the pad exists, so this pad must be found while running and not by
    // the first scan.
    start();
    auto pad = attachDualShock4();
    frame(1000); // the detection pass of the second
    ASSERT_TRUE(input.isDeviceConnected(0));
    EXPECT_FALSE(input.isXInputPad(0));
    EXPECT_EQ(input.getPadDescriptor(0), &g_padDescDS4);
    Str name;
    input.getDeviceName(0, name);
    EXPECT_STREQ(name.c_str(), "Test pad P [DS4]");
    pad->button(vtest::kVA, true);
    pad->button(vtest::kVTouchpad, true);
    pad->button(vtest::kVUp, true);
    pad->button(vtest::kVLeftShoulder, true);
    pad->axis(0, -32768); // left stick left
    frame();
    EXPECT_TRUE(input.isKeyDown(0, 18)) << "cross";
    EXPECT_TRUE(input.isKeyDown(0, 28)) << "touch pad";
    EXPECT_TRUE(input.isKeyDown(0, 3)) << "d-pad up";
    EXPECT_FALSE(input.isKeyDown(0, 1));
    EXPECT_TRUE(input.isKeyDown(0, 20)) << "L1";
    // The lowest raw value, -32768, reads as exactly -1, and key 6 holds the same push as a
    // positive half.
    EXPECT_FLOAT_EQ(input.getKeyValue(0, 4), -1.0f);
    EXPECT_FLOAT_EQ(input.getKeyValue(0, 6), 1.0f);
    EXPECT_EQ(input.getKeyValue(0, 23), 0.0f) << "R2 at rest";
    // Cross is raw button 1 in this pad's table, although the virtual pad presses it as SDL button
    // 0.
    EXPECT_EQ(input.getMappedPadKey(0, 1), 18);
}

TEST_F(WinInputPads, RemovalFreesTheSlotAndReleasesItsKeys)
{
    auto pad = attachXboxPad();
    auto ds4 = attachDualShock4();
    start();
    frame();
    // The scan of joysticks comes before the XInput users.
    ASSERT_TRUE(input.isDeviceConnected(0));
    ASSERT_TRUE(input.isXInputPad(1));
    // B is left held, so that the removal has a key to release.
    pad->button(vtest::kVB, true);
    frame();
    rec.log.clear();
    pad->detach();
    frame(1000);
    EXPECT_FALSE(input.isDeviceConnected(1));
    EXPECT_EQ(input.getPadDevice(1), nullptr);
    EXPECT_STREQ(input.getPadDevicePath(1), "");
    EXPECT_TRUE(input.isDeviceConnected(0));
    // The disconnection is reported first, and the release of the held key 17 follows.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"conn 1 0", "up 1 17"}));
    EXPECT_NE(logText().find("[gamepad] Disconnected #1 'XInput Controller 1' (vendor:0000045E product:0000028E)\n"),
              std::string::npos);
    // Plugged back: the free slot again.
    pad = attachXboxPad();
    frame(1000);
    EXPECT_TRUE(input.isDeviceConnected(1));
    EXPECT_TRUE(input.isXInputPad(1));
}

// Back-end devices made by hand, for what no SDL pad shows.
struct FakeDevice
{
    // The device points at the two arrays of its own object, so a FakeDevice must stay where it
    // was built: a copy would still point at the arrays of the first. Tests write to the arrays to
    // press buttons and move axes. The description is kept as a bare pointer and must outlive the
    // device.
    GamepadDevice device{};
    float axes[8] = {};
    bool buttons[16] = {};
    FakeDevice(int32_t vendor, int32_t product, const char* description, bool xinput = false)
    {
        device.description = description;
        device.vendorID = vendor;
        device.productID = product;
        device.isXInput = xinput;
        device.numAxes = 8;
        device.numButtons = 16;
        device.axisStates = axes;
        device.buttonStates = buttons;
    }
};

class WinInputSlots : public WinInputPads
{
protected:
    // Starts the manager here, so the tests can attach devices at once and do not call start()
    // themselves.
    void SetUp() override
    {
        WinInputPads::SetUp();
        start();
    }
    // Calls the callback as the back end would, with the manager as its context. The slot is taken
    // within the call, so it can be checked before a frame runs.
    void attach(FakeDevice& d) { WinInputMgr::onPadAttached(&d.device, &input); }
    void remove(FakeDevice& d) { WinInputMgr::onPadRemoved(&d.device, &input); }
};

TEST_F(WinInputSlots, ExcludedAndUnknownDevices)
{
    FakeDevice xboxOne(0x045E, 0x02EA, "Xbox One S (direct)");
    attach(xboxOne);
    // kPadSlotCount is the answer for a device that holds no slot.
    EXPECT_EQ(input.getPadSlotOfDevice(&xboxOne.device), kPadSlotCount);
    EXPECT_NE(logText().find("[gamepad] Excluded controller 'Xbox One S (direct)'.\n"), std::string::npos);

    FakeDevice unknown(0x1234, 0x0001, "Some pad");
    unknown.buttons[0] = true;
    unknown.axes[0] = 1.0f;
    attach(unknown);
    EXPECT_NE(logText().find("[gamepad] Unknown driver for dinput device. User will need to remap.\n"),
              std::string::npos);
    // Slot 0 is still free, as the excluded pad did not use one up.
    ASSERT_EQ(input.getPadSlotOfDevice(&unknown.device), 0);
    EXPECT_TRUE(input.isUsingCustomMapping(0));
    EXPECT_STREQ(input.getPadDescriptor(0)->m_name, "DirectInput");
    Str name;
    input.getDeviceName(0, name);
    EXPECT_STREQ(name.c_str(), "Some pad [DirectInput]");
    frame();
    // The pad starts with a custom mapping that has no entries, so the pressed button and the full
    // axis reach no key.
    for (int32_t k = 0; k < PAD_END_ENUM; ++k)
        EXPECT_EQ(input.getKeyValue(0, k), 0.0f) << k;
    EXPECT_EQ(input.getRawButton(0, 0, false).m_value, 1.0f) << "raw records still update";

    // A table of the caller's: copied, so it may go away.
    {
        // Maps key 18 to button 0 and key 4 to axis 0. The inner block destroys the vector before
        // the next frame reads the mapping.
        std::vector<PadMapEntry> table = {{18, 1, 0}, {4, 2, 0}, {kKeyMapEnd, 0, 0}};
        input.setPadCustomMapping(0, table.data());
    }
    frame();
    EXPECT_TRUE(input.isKeyDown(0, 18));
    EXPECT_FLOAT_EQ(input.getKeyValue(0, 4), 1.0f);
    EXPECT_EQ(input.getMappedPadKey(0, 0), 18);
    // The device is a local and ends before TearDown closes the manager, so it has to leave its
    // slot here.
    remove(unknown);
}

TEST_F(WinInputSlots, ATenthPadIsRefusedAndAttachThenRemoveLogsBoth)
{
    vtest::AssertCapture capture;
    // Held by pointer, because growing a vector of FakeDevice objects would move them away from
    // their own arrays.
    std::vector<std::unique_ptr<FakeDevice>> pads;
    for (int i = 0; i < 10; ++i)
    {
        pads.push_back(std::make_unique<FakeDevice>(0x1234, 0x0100 + i, "pad"));
        attach(*pads.back());
    }
    // Slots 0 to 8 take nine pads; the tenth raises one assertion and gets no slot.
    EXPECT_EQ(capture.countMessage("Too many controller are connected, only supporting 9"), 1u);
    EXPECT_EQ(capture.countExpression("false"), 1u);
    EXPECT_EQ(input.getPadSlotOfDevice(&pads[9]->device), kPadSlotCount);
    EXPECT_EQ(input.getPadSlotOfDevice(&pads[8]->device), 8);
    // Removing the refused pad is still logged, but as unknown, since there is no slot to name it
    // by.
    remove(*pads[9]);
    EXPECT_NE(logText().find("[gamepad] Disconnected Unknown\n"), std::string::npos);
    remove(*pads[3]);
    // The product is 0x0100 + 3, which shows that slot 3 belonged to the fourth pad.
    EXPECT_NE(logText().find("[gamepad] Disconnected #3 'pad' (vendor:00001234 product:00000103)\n"),
              std::string::npos);
    for (int i = 0; i < 9; ++i)
        if (i != 3)
            remove(*pads[i]);
}

TEST_F(WinInputSlots, WarmUpHidesAFreshPad)
{
    input.setWarmUpDuration(500);
    FakeDevice d(0x1234, 0x0001, "warm");
    d.buttons[0] = true;
    std::vector<PadMapEntry> table = {{18, 1, 0}, {kKeyMapEnd, 0, 0}};
    attach(d);
    input.setPadCustomMapping(0, table.data());
    frame(0); // the keyboard and mouse connect; no time passes
    rec.log.clear();
    // 200 + 200 + 99 = 499, one short of the warm-up of 500, so the pad stays hidden in all three
    // frames. The frame of 1 after the loop completes it.
    const int64_t deltas[] = {200, 200, 99};
    for (int64_t delta : deltas)
    {
        frame(delta);
        EXPECT_FALSE(input.isDeviceConnected(0));
        EXPECT_FALSE(input.isKeyDown(0, 18));
        EXPECT_EQ(input.getRawButtonCount(0), 0u);
        // Given a text beforehand, as the call must report failure for a hidden pad.
        Str name("x");
        EXPECT_FALSE(input.getDeviceName(0, name));
        EXPECT_FALSE(input.getDeviceDescription(0, name));
    }
    EXPECT_TRUE(rec.log.empty());
    // Read again at once, connected before its first press.
    frame(1);
    EXPECT_TRUE(input.isDeviceConnected(0));
    EXPECT_TRUE(input.isKeyDown(0, 18));
    // The button was held during the whole warm-up, yet its press is reported only once the pad
    // has connected.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"conn 0 1", "down 0 18"}));
    remove(d);
}

TEST_F(WinInputSlots, SlotsOutsideZeroToEightAreRefused)
{
    // 9 is the number of the keyboard device but not a pad slot, so the pad functions must refuse
    // it as they do -1 and 12.
    for (int32_t slot : {-1, 9, 12})
    {
        EXPECT_EQ(input.getMappedPadKey(slot, 0), kKeyNone) << slot;
        EXPECT_FALSE(input.isXInputPad(slot));
        EXPECT_STREQ(input.getPadDevicePath(slot), "");
        EXPECT_EQ(input.getPadDevice(slot), nullptr);
        EXPECT_EQ(input.getRawAxisCount(slot), 0u);
        EXPECT_EQ(input.getRawButtonCount(slot), 0u);
        EXPECT_EQ(input.getRawAxis(slot, 0, false).m_value, 0.0f);
        // A refused slot yields a record of zeros, its range included.
        EXPECT_EQ(input.getRawButton(slot, 0, true).m_max, 0.0f);
        EXPECT_FALSE(input.isUsingCustomMapping(slot));
        // Must be ignored without touching the mapping of another slot.
        input.setPadCustomMapping(slot, g_padMapXInput);
        Str name;
        EXPECT_FALSE(input.getDeviceName(slot, name));
    }
    // The pad-button callback of a device in no slot asks for slot 9: nothing happens.
    FakeDevice stray(0x1234, 1, "stray");
    WinInputMgr::onPadButtonDown(&stray.device, 0, 0.0, &input);
}

TEST_F(WinInputSlots, RawRecordsKeepRangesAndTheRestValue)
{
    FakeDevice d(0x1234, 0x0001, "raw");
    attach(d);
    d.axes[2] = 0.3f;
    frame(); // first frame since connection
    // The rest value is taken in the second frame: the 0.3 of the first frame is not kept, and the
    // 0.9 of the third no longer changes it.
    d.axes[2] = -0.6f;
    frame(); // second: rest taken
    d.axes[2] = 0.9f;
    frame();
    const PadRawControl r = input.getRawAxis(0, 2, false);
    EXPECT_FLOAT_EQ(r.m_value, 0.9f);
    EXPECT_FLOAT_EQ(r.m_rest, -0.6f);
    // The record of the frame before carries the same rest value as the current one.
    EXPECT_FLOAT_EQ(input.getRawAxis(0, 2, true).m_rest, -0.6f);
    // Unfocused: values masked to 0, nothing read.
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = 1;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    plat::input::onEvent(e);
    frame();
    // The axis is still at 0.9 in the device, so the 0 comes from the lost focus.
    EXPECT_EQ(input.getRawAxis(0, 2, false).m_value, 0.0f);
    remove(d);
}

} // namespace
