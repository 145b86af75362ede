// The animation inspectors drawn in a bare Dear ImGui frame, open, with and without a current
// animation: Dear ImGui's own checks (balanced ids, item widths, style colours) abort on a fault.

#include "AnimSupport.h"

#include "rd/ABatchElem.h"
#include "rd/ABitmap.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

namespace {

TEST(AnimInspectorsTest, DrawOpenWithAndWithoutAnAnimation)
{
    atest::MemoryLib lib;
    vtest::ImGuiHeadless gui;
    rd::ABatchElem* elem = rd::ABatchElem::fromPool("walk", lib.get());
    rd::ABitmap* bitmap = rd::ABitmap::fromLib(lib.get(), "run");
    rd::SpeedBus bus;
    bus.name = "bus";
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
            ImGui::SetNextItemOpen(true);
            bitmap->im();
            elem->player.im();
            bus.im();
            ImGui::End();
        });
        elem->stop();
        bitmap->stop();
    }
    elem->release();
    bitmap->destroy();
}

} // namespace
