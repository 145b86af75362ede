// The animated-bitmap inspector's transport driven headless: the loop switch sets the play count
// of the current animation, or only the remembered switch without one; stepping stays within the
// animation's frames; play without an animation follows the switch.

#include "AnimSupport.h"

#include "rd/ABitmap.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kHeader = "\uE566 Animated Bitmap";
constexpr const char* kScope = "ABitmapSettings";
constexpr const char* kLoop = "\uE028";
constexpr const char* kPlay = "\uE037";
constexpr const char* kStop = "\uE047";
constexpr const char* kBack = "\uE045";

TEST(ABitmapInspectorTest, TransportFollowsTheLoopSwitch)
{
    atest::MemoryLib lib;
    vtest::ImGuiHeadless gui(1280.0f, 4000.0f);
    rd::ABitmap* bitmap = rd::ABitmap::fromLib(lib.get(), "walk");
    ASSERT_NE(bitmap->player.getCurrent(), nullptr);
    ASSERT_EQ(bitmap->player.getCurrent()->nbPlays, -1) << "made looping";
    auto draw = [&] { bitmap->im(); };
    auto press = [&](const char* label) {
        gui.windowFrame([&] {
            vtest::activate({kScope}, label);
            draw();
        });
        gui.windowFrame(draw);
    };
    gui.windowFrame([&] {
        vtest::setOpen({}, kHeader);
        draw();
    });
    EXPECT_TRUE(gui.shows("Frame Rate"));

    press(kLoop);
    EXPECT_EQ(bitmap->player.getCurrent()->nbPlays, 1) << "a looping animation now plays once";

    // From frame 0 one step back is the last frame, never a negative position.
    bitmap->player.setFrame(0);
    press(kBack);
    EXPECT_FALSE(bitmap->player.playing);
    EXPECT_EQ(bitmap->player.getPosition(), 2);

    // Without an animation the switch alone flips (it was off: the animation played once).
    press(kStop);
    ASSERT_EQ(bitmap->player.getCurrent(), nullptr);
    press(kLoop);
    EXPECT_EQ(bitmap->player.getCurrent(), nullptr);
    press(kPlay);
    ASSERT_NE(bitmap->player.getCurrent(), nullptr) << "plays the bitmap's own animation";
    EXPECT_EQ(bitmap->player.getCurrent()->nbPlays, -1) << "and loops it, as the switch now says";
    bitmap->destroy();
}

} // namespace
