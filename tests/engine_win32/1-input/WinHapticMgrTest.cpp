/*
 * Follows haptic effects from play() and update() to what a pad receives. The first test compares
 * the bytes of the output report alone. The others attach a virtual pad, connect it through the
 * input manager in start(), and read the rumble and effect calls recorded in the pad's output.
 * CountingHaptics also records the sends before SDL can drop repeated ones, so the two counts may
 * differ.
 */
#include "engine_win32/1-input/WinHapticMgr.h"

#include "engine_win32/1-input/VirtualPads.h"
#include "engine_win32/1-input/WinInputMgr.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Vantu;
using vtest::attachDualShock4;
using vtest::attachXboxPad;
using vtest::pumpEvents;
using vtest::VirtualPad;

std::vector<uint8_t> report(float s0, float s1, HapticColor color)
{
    const float speeds[2] = {s0, s1};
    std::vector<uint8_t> r(WinHapticMgr::kReportSize);
    WinHapticMgr::buildOutputReport(speeds, color, r.data());
    return r;
}

// Fills a short list up with zeros to the full report size, so a comparison also proves that the
// remaining bytes are zero.
std::vector<uint8_t> bytes(std::vector<uint8_t> head)
{
    head.resize(WinHapticMgr::kReportSize, 0);
    return head;
}

TEST(WinHapticReport, Layout)
{
    // Speeds are scaled to 255 and cut off: 0.5 gives 127 (0x7F) and 0.25 gives 63 (0x3F). With
    // the flag set, the colour is dimmed as well: at speeds 0.5 and 0.25, {200, 100, 0} becomes
    // {100, 50, 0}.
    EXPECT_EQ(report(1.0f, 0.5f, {255, 0, 0, 1}), bytes({0x05, 0xFF, 0, 0, 0xFF, 0x7F, 0xFF, 0, 0}));
    EXPECT_EQ(report(1.0f, 0.5f, {10, 20, 30, 0}), bytes({0x05, 0xFF, 0, 0, 0xFF, 0x7F, 10, 20, 30}));
    EXPECT_EQ(report(0.5f, 0.25f, {200, 100, 0, 0x100}), bytes({0x05, 0xFF, 0, 0, 0x7F, 0x3F, 200, 100, 0}))
        << "only the low byte of the flag counts";
    EXPECT_EQ(report(0.5f, 0.25f, {200, 100, 0, 1}), bytes({0x05, 0xFF, 0, 0, 0x7F, 0x3F, 100, 50, 0}));
    // Out-of-range colours saturate instead of wrapping.
    EXPECT_EQ(report(0.0f, 0.0f, {300, -20, 256, 0}), bytes({0x05, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF}));
}

// Counts what reaches the pads; SDL itself passes on only changed rumble values and just
// extends a repeated one.
class CountingHaptics : public WinHapticMgr
{
public:
    // Records first and then forwards, so a send is counted even when it changes nothing on the
    // pad.
    void setRumble(int32_t pad, const float speeds[2], const HapticColor& color) override
    {
        sends.push_back({pad, speeds[0], speeds[1]});
        WinHapticMgr::setRumble(pad, speeds, color);
    }
    struct Send
    {
        int32_t pad;
        float s0, s1;
    };
    std::vector<Send> sends;
};

class WinHaptics : public vtest::VirtualPadsFixture
{
protected:
    void SetUp() override
    {
        VirtualPadsFixture::SetUp();
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = 1;
        e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        plat::input::onEvent(e);
    }
    // Attach the virtual pad before calling this: the one pump and update made here must already
    // find it and give it slot 0.
    void start()
    {
        input.init();
        haptics.init();
        pumpEvents();
        input.update(16);
    }
    void TearDown() override
    {
        // Closes the input while SDL's joystick subsystems still run, as the base class shuts them
        // down next.
        input.close();
        VirtualPadsFixture::TearDown();
    }
    WinInputMgr input;
    CountingHaptics haptics;
};

TEST_F(WinHaptics, XInputPadsTakeTheirMotorsLeftLow)
{
    auto pad = attachXboxPad();
    start();
    ASSERT_TRUE(input.isXInputPad(0));
    const float speeds[2] = {0.5f, 1.0f};
    haptics.play(0, speeds, 100.0f, {255, 0, 0, 1});
    ASSERT_EQ(pad->output.rumbles.size(), 1u);
    // The second speed drives the low motor and the first the high one: 1.0 gives 65535, and 0.5
    // gives 32767 after cutting off the fraction.
    EXPECT_EQ(pad->output.rumbles[0].low, 65535);
    EXPECT_EQ(pad->output.rumbles[0].high, 32767);
    EXPECT_TRUE(pad->output.effects.empty());
    // 150 is past the duration of 100, so the effect ends and zeros are sent to both motors.
    haptics.update(150.0f);
    ASSERT_EQ(pad->output.rumbles.size(), 2u);
    EXPECT_EQ(pad->output.rumbles[1].low, 0);
    EXPECT_EQ(pad->output.rumbles[1].high, 0);
}

TEST_F(WinHaptics, DualShock4TakesItsReport)
{
    auto pad = attachDualShock4();
    start();
    ASSERT_EQ(input.getPadDescriptor(0), &g_padDescDS4);
    const float speeds[2] = {1.0f, 0.5f};
    haptics.play(0, speeds, -1.0f, {255, 0, 0, 1});
    // The driver is given the report without its id, which it adds for the link in use.
    ASSERT_EQ(pad->output.effects.size(), 1u);
    std::vector<uint8_t> expected = bytes({0x05, 0xFF, 0, 0, 0xFF, 0x7F, 0xFF, 0, 0});
    // Drops the leading 0x05, the report id, which leaves one byte less than kReportSize.
    expected.erase(expected.begin());
    EXPECT_EQ(pad->output.effects[0], expected);
}

TEST_F(WinHaptics, OtherPadsGetNoReport)
{
    VirtualPad stick(0x1234, 0x5678, 2, 4, 0, "Plain stick", false);
    start();
    // Makes sure that the stick holds a slot, or the empty outputs below would prove nothing.
    ASSERT_NE(input.getPadDevice(0), nullptr);
    const float speeds[2] = {1.0f, 1.0f};
    // The effect is accepted with a valid id even though this kind of pad is sent nothing.
    EXPECT_GE(haptics.play(0, speeds, 100.0f, {255, 255, 255, 0}), 0);
    EXPECT_TRUE(stick.output.effects.empty());
    EXPECT_TRUE(stick.output.rumbles.empty());
    EXPECT_TRUE(stick.output.leds.empty());
}

TEST_F(WinHaptics, EndlessEffectsAreSentAgainBeforeThePlatformLimit)
{
    auto pad = attachXboxPad();
    start();
    const float speeds[2] = {0.0f, 1.0f};
    haptics.play(0, speeds, -1.0f, {});
    ASSERT_EQ(pad->output.rumbles.size(), 1u);
    EXPECT_EQ(pad->output.rumbles[0].low, 65535);
    // 29 updates of 1000 make 29000 and cause no new send. The next one reaches 30000 and sends
    // again; the 60 after it add sends at 60000 and 90000, four in all.
    for (int i = 0; i < 29; ++i)
        haptics.update(1000.0f);
    EXPECT_EQ(haptics.sends.size(), 1u);
    haptics.update(1000.0f);
    ASSERT_EQ(haptics.sends.size(), 2u);
    EXPECT_EQ(haptics.sends[1].s1, 1.0f);
    for (int i = 0; i < 60; ++i)
        haptics.update(1000.0f);
    EXPECT_EQ(haptics.sends.size(), 4u);
    // A quiet pad is not sent again.
    haptics.stopAll();
    // Read after stopAll, so whatever stopping sends is already in the count.
    const size_t quiet = haptics.sends.size();
    haptics.update(40000.0f);
    EXPECT_EQ(haptics.sends.size(), quiet);
    // The pad never went quiet on its own: SDL was told nothing but the one strength.
    EXPECT_EQ(pad->output.rumbles.size(), 2u);
}

TEST_F(WinHaptics, ClosingTheInputStopsEffectsWhileThePadsAreThere)
{
    auto pad = attachXboxPad();
    start();
    const float speeds[2] = {1.0f, 1.0f};
    haptics.play(0, speeds, -1.0f, {});
    // No haptics call is made here: closing the input alone must end the effects and silence the
    // motors.
    input.close();
    EXPECT_TRUE(haptics.getEffects().empty());
    ASSERT_FALSE(pad->output.rumbles.empty());
    EXPECT_EQ(pad->output.rumbles.back().low, 0);
    EXPECT_EQ(pad->output.rumbles.back().high, 0);
    // Later calls find no pad and send nothing.
    const size_t sent = pad->output.rumbles.size();
    haptics.play(0, speeds, -1.0f, {});
    haptics.update(40000.0f);
    haptics.close();
    EXPECT_EQ(pad->output.rumbles.size(), sent);
}

} // namespace
