/*
 * Drives the gamepad back end with virtual SDL pads and checks the device descriptions, the state
 * arrays and the callbacks that result. Two plain tests cover the hat conversions; the others run
 * in a fixture that registers a Recorder before Gamepad_init, so that pads found during init are
 * logged too. A test changes a virtual pad, lets the back end detect or read it, then compares the
 * device's states or the recorded lines. The back end's state is global, so the fixture releases
 * it and clears the callbacks after each test.
 */
#include "engine_win32/1-input/Gamepad.h"

#include "engine_win32/1-input/VirtualPads.h"
#include "platform/Gamepads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vtest::attachDualShock4;
using vtest::attachXboxPad;
using vtest::pumpEvents;
using vtest::VirtualPad;

// An angle in hundredths of a degree becomes a pair of axes, with y negative for up. Only the
// exact multiples of 9000 leave one axis at 0; anything between two of them is a full diagonal, so
// 1 already gives (1, -1) and 17999 still gives (1, 1). Both 0xFFFF and 0xFFFFFFFF mean centred.
TEST(Gamepad, HatRule)
{
    struct Case
    {
        uint32_t value;
        float x, y;
    };
    const Case cases[] = {
        {0, 0, -1},     {4500, 1, -1},  {9000, 1, 0},    {13500, 1, 1},  {18000, 0, 1},
        {22500, -1, 1}, {27000, -1, 0}, {31500, -1, -1}, {1, 1, -1},     {17999, 1, 1},
        {18001, -1, 1}, {9001, 1, 1},   {26999, -1, 1},  {0xFFFF, 0, 0}, {0xFFFFFFFF, 0, 0},
    };
    for (const Case& c : cases)
    {
        // 7 is no possible result, so an output left unwritten shows up, above all in the centred
        // cases that must write 0.
        float x = 7, y = 7;
        Gamepad_hatToAxes(c.value, &x, &y);
        EXPECT_EQ(x, c.x) << c.value;
        EXPECT_EQ(y, c.y) << c.value;
    }
}

TEST(Gamepad, SdlHatsInHundredthsOfDegrees)
{
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_UP), 0u);
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_RIGHTUP), 4500u);
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_RIGHT), 9000u);
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_RIGHTDOWN), 13500u);
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_DOWN), 18000u);
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_LEFTDOWN), 22500u);
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_LEFT), 27000u);
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_LEFTUP), 31500u);
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_CENTERED), 0xFFFFFFFFu);
    // Opposite directions together name no angle and count as centred.
    EXPECT_EQ(plat::pads::hatToPov(SDL_HAT_UP | SDL_HAT_DOWN), 0xFFFFFFFFu);
}

// The callbacks are static functions, so each gets its Recorder back through the context pointer.
// Events become text lines that a test can compare in order.
struct Recorder
{
    std::vector<std::string> log;
    std::vector<GamepadDevice*> devices;
    static void attach(GamepadDevice* d, void* c)
    {
        auto* r = static_cast<Recorder*>(c);
        r->log.push_back(std::string("attach ") + d->description);
        r->devices.push_back(d);
    }
    static void remove(GamepadDevice* d, void* c)
    {
        auto* r = static_cast<Recorder*>(c);
        // The description is read here, so the device must still be valid while its remove
        // callback runs.
        r->log.push_back(std::string("remove ") + d->description);
        std::erase(r->devices, d);
    }
    static void down(GamepadDevice*, uint32_t b, double, void* c)
    {
        static_cast<Recorder*>(c)->log.push_back("down " + std::to_string(b));
    }
    static void up(GamepadDevice*, uint32_t b, double, void* c)
    {
        static_cast<Recorder*>(c)->log.push_back("up " + std::to_string(b));
    }
    static void axis(GamepadDevice*, uint32_t a, float v, float, double, void* c)
    {
        // std::to_string prints a float with six decimals, which is why full deflection is logged
        // as "axis 0 1.000000".
        static_cast<Recorder*>(c)->log.push_back("axis " + std::to_string(a) + " " + std::to_string(v));
    }
};

class GamepadBackEnd : public vtest::VirtualPadsFixture
{
protected:
    void SetUp() override
    {
        VirtualPadsFixture::SetUp();
        Gamepad_setAttachCallback(&Recorder::attach, &rec);
        Gamepad_setRemoveCallback(&Recorder::remove, &rec);
    }
    void TearDown() override
    {
        // Released while the callbacks are still set, so that removals reach rec. They are cleared
        // next because rec dies with the fixture and the back end would keep a dangling pointer to
        // it.
        Gamepad_release();
        Gamepad_setAttachCallback(nullptr, nullptr);
        Gamepad_setRemoveCallback(nullptr, nullptr);
        Gamepad_setButtonDownCallback(nullptr, nullptr);
        Gamepad_setButtonUpCallback(nullptr, nullptr);
        Gamepad_setAxisMoveCallback(nullptr, nullptr);
        VirtualPadsFixture::TearDown();
    }
    // A second of the input manager's life: the events, the detection pass, a reading pass.
    void pass()
    {
        // Pumped first, so that the detection pass sees arrivals and removals already delivered,
        // and a pad just added is read in the same pass.
        pumpEvents();
        Gamepad_detectDevices();
        Gamepad_processEvents();
    }
    // Its address is the context of the registered callbacks, so it has to outlive them.
    Recorder rec;
};

TEST_F(GamepadBackEnd, NothingHappensBeforeInit)
{
    // The pad is present from the start, so an empty device list can only come from the missing
    // init.
    auto pad = attachXboxPad();
    Gamepad_detectDevices();
    Gamepad_processEvents();
    EXPECT_EQ(Gamepad_deviceCount(), 0u);
    EXPECT_TRUE(rec.log.empty());
}

TEST_F(GamepadBackEnd, XboxPadIsAnXInputController)
{
    auto pad = attachXboxPad();
    Gamepad_init();
    ASSERT_EQ(Gamepad_deviceCount(), 1u);
    GamepadDevice* d = Gamepad_deviceAt(0);
    EXPECT_STREQ(d->description, "XInput Controller 1");
    // As the XInput driver reports it, so that the exclusion list of Xbox One pads keeps it.
    EXPECT_EQ(d->vendorID, 0x045E);
    EXPECT_EQ(d->productID, 0x028E);
    EXPECT_TRUE(d->isXInput);
    EXPECT_EQ(d->numButtons, 15u);
    EXPECT_EQ(d->numAxes, 6u);
    EXPECT_EQ(d->devicePath, nullptr);
    EXPECT_EQ(Gamepad_getXInputUserIndex(d), 0u);
    EXPECT_EQ(Gamepad_deviceAt(1), nullptr);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"attach XInput Controller 1"}));

    Gamepad_processEvents();
    EXPECT_FLOAT_EQ(d->axisStates[4], -1.0f) << "trigger at rest";
    // The range -32768 to 32767 has no whole number in its middle, so scaling it to -1 to 1 may
    // leave a centred stick slightly off 0.
    EXPECT_NEAR(d->axisStates[0], 0.0f, 1e-4);

    pad->button(vtest::kVA, true);
    pad->button(vtest::kVUp, true);
    pad->button(vtest::kVGuide, true);
    pad->axis(1, -32768); // pushed up: SDL's Y grows downwards
    pad->axis(2, 32767);
    pad->axis(5, 32767);
    Gamepad_processEvents();
    // The device has its own button order, not that of the virtual pad: d-pad up comes out at 0, A
    // at 10 and the guide button at 14.
    EXPECT_TRUE(d->buttonStates[10]) << "A";
    EXPECT_TRUE(d->buttonStates[0]) << "d-pad up";
    EXPECT_TRUE(d->buttonStates[14]) << "guide";
    EXPECT_FALSE(d->buttonStates[11]);
    // The raw -32768 comes out as +1: for this kind of device up is positive, so the sign of Y is
    // turned. The other two axes keep theirs.
    EXPECT_FLOAT_EQ(d->axisStates[1], 1.0f);
    EXPECT_FLOAT_EQ(d->axisStates[2], 1.0f);
    EXPECT_FLOAT_EQ(d->axisStates[5], 1.0f);
}

TEST_F(GamepadBackEnd, DualShock4IsRebuiltInItsDirectInputOrder)
{
    auto pad = attachDualShock4();
    Gamepad_init();
    ASSERT_EQ(Gamepad_deviceCount(), 1u);
    GamepadDevice* d = Gamepad_deviceAt(0);
    EXPECT_STREQ(d->description, "Test pad P");
    EXPECT_EQ(d->vendorID, 0x054C);
    EXPECT_EQ(d->productID, 0x05C4);
    EXPECT_FALSE(d->isXInput);
    EXPECT_EQ(d->numButtons, 14u);
    EXPECT_EQ(d->numAxes, 8u);

    pad->button(vtest::kVA, true);     // cross
    pad->button(vtest::kVX, true);     // square
    pad->button(vtest::kVStart, true); // options
    pad->button(vtest::kVTouchpad, true);
    pad->button(vtest::kVUp, true);
    pad->button(vtest::kVRight, true);
    pad->axis(0, 32767);  // left X
    pad->axis(3, -32768); // right Y
    pad->axis(4, 32767);  // L2
    Gamepad_processEvents();
    EXPECT_TRUE(d->buttonStates[1]) << "cross";
    EXPECT_TRUE(d->buttonStates[0]) << "square";
    EXPECT_TRUE(d->buttonStates[9]) << "options";
    EXPECT_TRUE(d->buttonStates[13]) << "touch pad";
    // No button was pressed for this one: it follows from axis 4 being pulled fully, which also
    // sets the analogue value in axis 7.
    EXPECT_TRUE(d->buttonStates[6]) << "digital L2";
    EXPECT_FALSE(d->buttonStates[2]);
    EXPECT_FLOAT_EQ(d->axisStates[3], 1.0f) << "left X";
    // Unlike on the XInput controller, Y keeps SDL's sign here.
    EXPECT_FLOAT_EQ(d->axisStates[0], -1.0f) << "right Y, up negative";
    // The d-pad arrives as two buttons but is reported as a hat: up and right together make 4500,
    // which gives (1, -1) in axes 4 and 5.
    EXPECT_FLOAT_EQ(d->axisStates[4], 1.0f) << "hat x";
    EXPECT_FLOAT_EQ(d->axisStates[5], -1.0f) << "hat y";
    EXPECT_FLOAT_EQ(d->axisStates[7], 1.0f) << "L2";
    EXPECT_FLOAT_EQ(d->axisStates[6], -1.0f) << "R2 at rest";
}

TEST_F(GamepadBackEnd, OtherJoysticksKeepTheirOwnOrderWithHatsAsAxisPairs)
{
    VirtualPad stick(0x1234, 0x5678, 3, 4, 2, "Plain stick", false);
    Gamepad_init();
    ASSERT_EQ(Gamepad_deviceCount(), 1u);
    GamepadDevice* d = Gamepad_deviceAt(0);
    EXPECT_EQ(d->vendorID, 0x1234);
    EXPECT_EQ(d->productID, 0x5678);
    // Each hat adds two axes after the real ones: hat 0 takes 3 and 4, hat 1 takes 5 and 6, seven
    // in all.
    EXPECT_EQ(d->numAxes, 3u + 2u * 2u);
    EXPECT_EQ(d->numButtons, 4u);
    stick.hat(1, SDL_HAT_RIGHTUP);
    stick.axis(2, 32767);
    stick.button(3, true);
    Gamepad_processEvents();
    EXPECT_FLOAT_EQ(d->axisStates[2], 1.0f);
    EXPECT_FLOAT_EQ(d->axisStates[3], 0.0f) << "first hat centred";
    EXPECT_FLOAT_EQ(d->axisStates[5], 1.0f);
    EXPECT_FLOAT_EQ(d->axisStates[6], -1.0f);
    EXPECT_TRUE(d->buttonStates[3]);
}

TEST_F(GamepadBackEnd, HatsAndSlidersTakeTheirStateOffsets)
{
    // Six axes, a slider and two hats: the slider is the seventh axis, each hat a pair after it.
    VirtualPad stick(0x1234, 0x5679, 7, 2, 2, "Slider stick", false);
    Gamepad_init();
    ASSERT_EQ(Gamepad_deviceCount(), 1u);
    GamepadDevice* d = Gamepad_deviceAt(0);
    ASSERT_EQ(d->numAxes, 7u + 2u * 2u);
    Gamepad_processEvents();
    stick.axis(6, -32768);         // slider 0, offset 24
    stick.hat(0, SDL_HAT_RIGHTUP); // offset 32: 4500, (1, -1)
    stick.hat(1, SDL_HAT_UP);      // offset 36: 0, (0, -1)
    Gamepad_processEvents();
    // Index 6 is the slider, 7 and 8 the first hat, 9 and 10 the second. Six axes of 4 bytes end
    // at offset 24, where the slider lies, but the hats begin at 32 and not at 28, so offsets
    // cannot be taken as the axis index times 4.
    const float expected[] = {0, 0, 0, 0, 0, 0, -1, 1, -1, 0, -1};
    for (uint32_t a = 0; a < d->numAxes; ++a)
        EXPECT_NEAR(d->axisStates[a], expected[a], 1e-4f) << "axis " << a;
    stick.hat(0, SDL_HAT_CENTERED);
    Gamepad_processEvents();
    EXPECT_FLOAT_EQ(d->axisStates[7], 0.0f);
    EXPECT_FLOAT_EQ(d->axisStates[8], 0.0f);
    EXPECT_FLOAT_EQ(d->axisStates[10], -1.0f) << "the second hat keeps its place";
}

TEST_F(GamepadBackEnd, JoysticksAreReadByBufferAndReadAgainWholeAfterAnOverflow)
{
    VirtualPad stick(0x1234, 0x5678, 2, 4, 1, "Plain stick", false);
    Gamepad_init();
    // Read once before the button and axis callbacks are set, so that settling into the initial
    // state leaves no lines in the log.
    Gamepad_processEvents();
    Gamepad_setButtonDownCallback(&Recorder::down, &rec);
    Gamepad_setButtonUpCallback(&Recorder::up, &rec);
    Gamepad_setAxisMoveCallback(&Recorder::axis, &rec);
    rec.log.clear();

    // A press and its release between two reads: both come, in order.
    stick.button(2, true);
    // Pumped between the two changes so that each is seen; without it the release would cancel the
    // press before either was queued.
    pumpEvents();
    stick.button(2, false);
    pumpEvents();
    Gamepad_processEvents();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down 2", "up 2"}));

    // Changes the application's pump has not taken yet are found as well.
    rec.log.clear();
    stick.button(3, true);
    Gamepad_processEvents();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down 3"}));

    // More changes than the buffer holds: none of them is replayed, the state is read whole.
    rec.log.clear();
    // Button 0 is pressed on even i and released on odd i. The last i is kBufferSize + 7, which is
    // odd when the buffer size is even, so the button ends released as it began. An odd size would
    // end with it held and break the checks below.
    for (uint32_t i = 0; i < plat::pads::kBufferSize + 8; ++i)
    {
        stick.button(0, i % 2 == 0);
        pumpEvents();
    }
    stick.button(1, true);
    // Button 3 has been held since the previous step, so this is a real change.
    stick.button(3, false);
    pumpEvents();
    Gamepad_processEvents();
    // Only the differences between the last known state and the present one are reported. Button 0
    // moved many times but ended where it was, so it has no line.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down 1", "up 3"}));
    EXPECT_FALSE(Gamepad_deviceAt(0)->buttonStates[0]);

    // And the buffer works again after it.
    rec.log.clear();
    stick.button(1, false);
    Gamepad_processEvents();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"up 1"}));

    // A re-read whole drops what was queued before it: nothing older is replayed afterwards.
    rec.log.clear();
    stick.button(2, true);
    pumpEvents();
    stick.button(2, false);
    pumpEvents();
    // The button is already up again, so the state read here equals the last known one and gives
    // no event either.
    Gamepad_resyncDevice(Gamepad_deviceAt(0));
    Gamepad_processEvents();
    EXPECT_TRUE(rec.log.empty());
}

TEST_F(GamepadBackEnd, ArrivalAndRemovalThroughDeviceEvents)
{
    Gamepad_init();
    EXPECT_EQ(Gamepad_deviceCount(), 0u);
    auto pad = attachXboxPad();
    pass();
    ASSERT_EQ(Gamepad_deviceCount(), 1u);
    // Copied out as a number, because the device is removed before the comparison.
    const uint32_t firstId = Gamepad_deviceAt(0)->deviceID;

    pad->detach();
    pass();
    EXPECT_EQ(Gamepad_deviceCount(), 0u);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"attach XInput Controller 1", "remove XInput Controller 1"}));

    pad = attachXboxPad();
    pass();
    ASSERT_EQ(Gamepad_deviceCount(), 1u);
    EXPECT_GT(Gamepad_deviceAt(0)->deviceID, firstId) << "a new device, a new id";

    auto ds4 = attachDualShock4();
    pass();
    ASSERT_EQ(Gamepad_deviceCount(), 2u);
    ds4->detach();
    pad->detach();
    // Both fail their reads in one pass: neither is skipped.
    Gamepad_processEvents();
    EXPECT_EQ(Gamepad_deviceCount(), 0u);
    ASSERT_GE(rec.log.size(), 2u);
    EXPECT_EQ(rec.log[rec.log.size() - 2], "remove XInput Controller 1");
    EXPECT_EQ(rec.log.back(), "remove Test pad P");
}

TEST_F(GamepadBackEnd, FifthXboxPadWaitsForAFreeUserIndex)
{
    std::vector<std::unique_ptr<VirtualPad>> pads;
    for (int i = 0; i < 5; ++i)
        pads.push_back(attachXboxPad());
    Gamepad_init();
    // There are four XInput user indexes, 0 to 3, so the fifth pad stays out of the list while
    // they are taken.
    ASSERT_EQ(Gamepad_deviceCount(), 4u);
    EXPECT_STREQ(Gamepad_deviceAt(3)->description, "XInput Controller 4");
    pads[1]->detach();
    pass(); // the second pad goes
    pass(); // the fifth takes its index
    ASSERT_EQ(Gamepad_deviceCount(), 4u);
    // The newcomer is appended at the end of the list but takes the freed user index 1. The number
    // in the description is that index plus one, so list position and controller number differ
    // here.
    EXPECT_STREQ(Gamepad_deviceAt(3)->description, "XInput Controller 2");
    EXPECT_EQ(Gamepad_getXInputUserIndex(Gamepad_deviceAt(3)), 1u);
}

TEST_F(GamepadBackEnd, CallbacksFireOnChangesOnly)
{
    auto pad = attachXboxPad();
    Gamepad_init();
    Gamepad_processEvents();
    Gamepad_setButtonDownCallback(&Recorder::down, &rec);
    Gamepad_setButtonUpCallback(&Recorder::up, &rec);
    Gamepad_setAxisMoveCallback(&Recorder::axis, &rec);
    rec.log.clear();
    Gamepad_processEvents();
    EXPECT_TRUE(rec.log.empty());
    pad->button(vtest::kVB, true);
    pad->axis(0, 32767);
    Gamepad_processEvents();
    // The button and the stick are still held, so this second read must add nothing to the log.
    Gamepad_processEvents();
    pad->button(vtest::kVB, false);
    Gamepad_processEvents();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down 11", "axis 0 1.000000", "up 11"}));
}

TEST_F(GamepadBackEnd, ReleaseRemovesEveryDevice)
{
    auto a = attachXboxPad();
    auto b = attachDualShock4();
    Gamepad_init();
    EXPECT_EQ(Gamepad_deviceCount(), 2u);
    Gamepad_release();
    EXPECT_EQ(Gamepad_deviceCount(), 0u);
    // Empty only if the remove callback ran for both devices, not merely because the list was
    // cleared.
    EXPECT_EQ(rec.devices.size(), 0u);
    // Both pads are still attached, so a detection pass that still worked after the release would
    // find them again.
    Gamepad_detectDevices();
    EXPECT_EQ(Gamepad_deviceCount(), 0u) << "stopped";
}

} // namespace
