/*
 * Feeds hand-built SDL events to the input layer through onEvent and checks what its readers hand
 * back. The fixture clears the module's shared state, opens one keyboard and one mouse for the
 * test, and closes them and clears the state again afterwards, so nothing held down or focused
 * leaks into the next test. Several reads consume what they return (buffered keys, wheel travel,
 * the device-change flag), so the number and order of reads in a test matter.
 */
#include "platform/Input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace {

using namespace plat::input;

void keyEvent(SDL_Scancode sc, bool down, bool repeat = false)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = sc;
    onEvent(e);
}

class PlatInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset();
        keyboard = openKeyboard();
        mouse = openMouse();
    }
    void TearDown() override
    {
        closeDevice(keyboard);
        closeDevice(mouse);
        reset();
    }
    Device* keyboard = nullptr;
    Device* mouse = nullptr;
};

TEST_F(PlatInput, OneKeyboardAndOneMouseAtATime)
{
    ASSERT_NE(keyboard, nullptr);
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(openKeyboard(), nullptr);
    EXPECT_EQ(openMouse(), nullptr);
    uint8_t state[256];
    // Closing does two things checked here: the old handle is refused by later reads, and the
    // single keyboard place is free for the next open.
    closeDevice(keyboard);
    EXPECT_FALSE(readKeyboardState(keyboard, state));
    keyboard = openKeyboard();
    EXPECT_TRUE(readKeyboardState(keyboard, state));
}

TEST_F(PlatInput, KeyboardStateByScanCode)
{
    keyEvent(SDL_SCANCODE_A, true);
    keyEvent(SDL_SCANCODE_KP_ENTER, true);
    keyEvent(SDL_SCANCODE_F13, true); // no scan code of its own
    uint8_t state[256];
    ASSERT_TRUE(readKeyboardState(keyboard, state));
    // Three keys are down but two bytes may be set. Counting over the whole array also catches F13
    // landing at some unexpected index.
    int down = 0;
    for (uint8_t b : state)
        down += b != 0;
    EXPECT_EQ(down, 2);
    EXPECT_EQ(state[DIK_A], 0x80);
    EXPECT_EQ(state[DIK_NUMPADENTER], 0x80);
    keyEvent(SDL_SCANCODE_A, false);
    readKeyboardState(keyboard, state);
    EXPECT_EQ(state[DIK_A], 0);
}

TEST_F(PlatInput, BufferedKeysKeepChangesAndReportAnOverflow)
{
    // Starts at 9 so that the zero below proves the refused read wrote the count.
    uint32_t count = 9;
    KeyRecord records[8];
    EXPECT_EQ(readKeyBuffer(keyboard, records, 8, &count), kBufferNotAcquired) << "no buffer set";
    EXPECT_EQ(count, 0u);
    // Room for three records: the press and release of A fit, while the six changes of B further
    // down do not.
    setKeyBufferSize(keyboard, 3);
    keyEvent(SDL_SCANCODE_A, true);
    keyEvent(SDL_SCANCODE_A, true, true); // repeats change nothing
    keyEvent(SDL_SCANCODE_A, false);
    EXPECT_EQ(readKeyBuffer(keyboard, records, 8, &count), kBufferOk);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].scanCode, DIK_A);
    EXPECT_TRUE(records[0].pressed);
    EXPECT_FALSE(records[1].pressed);
    for (int i = 0; i < 3; ++i)
    {
        keyEvent(SDL_SCANCODE_B, true);
        keyEvent(SDL_SCANCODE_B, false);
    }
    // The overflowing read returns no records at all, not even the three that had room.
    EXPECT_EQ(readKeyBuffer(keyboard, records, 8, &count), kBufferOverflow);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(readKeyBuffer(keyboard, records, 8, &count), kBufferOk) << "the loss is reported once";
    EXPECT_EQ(count, 0u);
}

TEST_F(PlatInput, WheelInHundredTwentiethsAndTakenOnRead)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseY = 1.5f;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    onEvent(e);
    e.wheel.preciseY = 1.0f;
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    onEvent(e);
    MouseState m;
    ASSERT_TRUE(readMouseState(mouse, &m));
    // 1.5 notches give 180 and the flipped 1.0 counts as -120, which leaves 60.
    EXPECT_FLOAT_EQ(m.wheel, 60.0f);
    ASSERT_TRUE(readMouseState(mouse, &m));
    EXPECT_FLOAT_EQ(m.wheel, 0.0f);
}

bool alwaysFocused()
{
    return true;
}

TEST_F(PlatInput, FocusFromEventsOrTheInstalledQuery)
{
    EXPECT_FALSE(hasFocus());
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = 3;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    onEvent(e);
    EXPECT_TRUE(hasFocus());
    e.window.windowID = 4;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    onEvent(e);
    EXPECT_TRUE(hasFocus()) << "another window lost it";
    e.window.windowID = 3;
    onEvent(e);
    EXPECT_FALSE(hasFocus());
    // An installed query replaces the answer from events: the last event took the focus away, yet
    // hasFocus is true until the query is removed.
    setFocusQuery(&alwaysFocused);
    EXPECT_TRUE(hasFocus());
    setFocusQuery(nullptr);
    EXPECT_FALSE(hasFocus());
}

TEST_F(PlatInput, PadArrivalAndRemovalAreNoticedOnce)
{
    EXPECT_FALSE(takeDevicesChanged());
    SDL_Event e{};
    e.type = SDL_JOYDEVICEADDED;
    onEvent(e);
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    onEvent(e);
    // An arrival and a removal, one from SDL's joystick events and one from its controller events,
    // end up in one flag that the first take clears.
    EXPECT_TRUE(takeDevicesChanged());
    EXPECT_FALSE(takeDevicesChanged());
}

} // namespace
