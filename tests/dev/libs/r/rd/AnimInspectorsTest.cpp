// The animation inspectors drawn in a bare Dear ImGui frame, open, with and without a current
// animation: Dear ImGui's own checks (balanced ids, item widths, style colours) abort on a fault.

#include "AnimSupport.h"

#include "r2/Tile.h"
#include "r2/TilePicker.h"
#include "rd/ABatchElem.h"
#include "rd/ABitmap.h"
#include "rd/Promise.h"
#include "rs/Framework.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include <gtest/gtest.h>

#include <any>
#include <string>

namespace {

// Draws the inspectors of an animated batch element, a bitmap, a tile player and a speed bus in a
// headless frame, then checks the text they show and what a picked group does to the element. The
// tests build their own in-memory library and gui first, and hand pooled elements back before
// these go out of scope. For a pick, control runs from the inspector's button to a picker found
// among the frame processes, and chooseInPicker then settles it by resolving its promise, which
// leads back to the element.
TEST(AnimInspectorsTest, DrawOpenWithAndWithoutAnAnimation)
{
    atest::MemoryLib lib;
    vtest::ImGuiHeadless gui;
    rd::ABatchElem* elem = rd::ABatchElem::fromPool("walk", lib.get());
    rd::ABitmap* bitmap = rd::ABitmap::fromLib(lib.get(), "run");
    rd::SpeedBus bus;
    bus.name = "bus";
    // The player holds a bare pointer to this stack object, so the element is released while the
    // bus still lives.
    elem->player.bus = &bus;
    elem->player.debug = true;
    elem->player.play("run");
    // The second frame draws them stopped.
    for (int frame = 0; frame < 2; ++frame)
    {
        gui.frame([&] {
            ImGui::Begin("inspect");
            ImGui::SetNextItemOpen(true);
            elem->im();
            // The open request is used up by the next tree node or header, so it is repeated for
            // the second inspector.
            ImGui::SetNextItemOpen(true);
            bitmap->im();
            elem->player.im();
            bus.im();
            ImGui::End();
        });
        // The stop comes after the draw, so frame 0 covers a current animation and frame 1 none.
        elem->stop();
        bitmap->stop();
    }
    elem->release();
    bitmap->destroy();
}

// The picker settles as a click on one of its groups does.
void chooseInPicker(r2::im::TilePicker& picker, rd::TileLib* lib, const char* group)
{
    picker.library = lib;
    picker.group = lib->getGroup(group);
    // Asked for with 0, 0, unlike the element's 0.5 and 1.0, so the later pivot checks can tell a
    // kept pivot from one taken from the picker.
    lib->getTile(picker.group, 0, 0.0f, 0.0f, picker.tile);
    // The promise is detached before it is resolved: code run by resolve finds the picker already
    // done and holding no promise.
    rd::Promise* settled = picker.promise;
    picker.promise = nullptr;
    picker.done = true;
    settled->resolve(std::any(picker.tile));
}

TEST(AnimInspectorsTest, PickAnimPlaysThePickedGroupWithThePivotKept)
{
    // Both passes make the same pick; in the second the element goes back to its pool between the
    // button and the choice, so the promise settles late.
    for (const bool endsFirst : {false, true})
    {
        SCOPED_TRACE(endsFirst ? "element back in its pool before the pick" : "element alive");
        atest::MemoryLib lib;
        vtest::ImGuiHeadless gui;
        rd::ABatchElem* elem = rd::ABatchElem::fromPool("walk", lib.get());
        ASSERT_NE(elem, nullptr);
        elem->setCenterRatio(0.5, 1.0);
        gui.windowFrame([&] {
            vtest::setOpen({}, "\xee\x95\xa6 Animated Batch Element");
            vtest::activate({"BatchElemSettings"}, "Pick anim");
            elem->im();
        });
        gui.windowFrame([&] { elem->im(); });
        // The static cast relies on the window name being carried by a TilePicker and nothing
        // else.
        auto* picker = static_cast<r2::im::TilePicker*>(
            rs::enterFrameProcesses.findByName(r2::im::TilePicker::kWindowName));
        ASSERT_NE(picker, nullptr) << "the button opens the tile picker";
        if (endsFirst)
            elem->release();
        chooseInPicker(*picker, lib.get(), "run");
        if (!endsFirst)
        {
            EXPECT_EQ(std::string(elem->group.c_str()), "run");
            ASSERT_NE(elem->player.getCurrent(), nullptr);
            EXPECT_EQ(std::string(elem->player.getCurrent()->name.c_str()), "run");
            EXPECT_EQ(elem->player.getCurrent()->nbPlays, -1) << "played in a loop";
            EXPECT_EQ(elem->lib, lib.get());
            EXPECT_FLOAT_EQ(elem->pivotX, 0.5f);
            EXPECT_FLOAT_EQ(elem->pivotY, 1.0f);
            // The shown frame (16 x 16, untrimmed) hangs from its bottom centre.
            ASSERT_NE(elem->tile, nullptr);
            EXPECT_EQ(elem->tile->texture, &lib.page);
            EXPECT_EQ(elem->tile->width, 16);
            // Ratios 0.5 and 1.0 on a 16 x 16 frame give -(16 * 0.5) = -8 and -(16 * 1.0) = -16.
            EXPECT_EQ(elem->tile->dx, -8);
            EXPECT_EQ(elem->tile->dy, -16);
            elem->stop();
            elem->release();
        }
        else
        {
            // The pool keeps the object: nothing was written into it.
            EXPECT_TRUE(elem->isInPool());
            EXPECT_EQ(elem->player.getCurrent(), nullptr);
        }
        delete picker;
        rd::Promise::collect();
    }
}

TEST(AnimInspectorsTest, TheBatchElementInspectorShowsThePlayerUnderAnimated)
{
    atest::MemoryLib lib;
    vtest::ImGuiHeadless gui;
    rd::ABatchElem* elem = rd::ABatchElem::fromPool("walk", lib.get());
    ASSERT_NE(elem, nullptr);
    elem->player.play("walk");
    gui.windowFrame([&] {
        vtest::setOpen({}, "Animated");
        // The qualified call bypasses virtual dispatch, so the text checked below comes from the
        // base inspector run on an animated element.
        elem->r2::BatchElem::im();
    });
    EXPECT_TRUE(gui.shows("Animated")) << gui.text();
    // MemoryLib gives "walk" 3 frames and nothing advances the player here, so it stands on the
    // first of them.
    EXPECT_TRUE(gui.shows("1 / 3")) << "the player's rows: " << gui.text();

    r2::BatchElem plain;
    gui.windowFrame([&] {
        vtest::setOpen({}, "Animated");
        plain.im();
    });
    EXPECT_FALSE(gui.shows("Animated")) << "only for animated elements";
    elem->stop();
    elem->release();
}

} // namespace
