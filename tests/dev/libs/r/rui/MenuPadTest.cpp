// A menu driven by an SDL virtual pad through the real input manager.

#include "rui/Menu.h"

#include "dev/libs/r/rui/FakeItems.h"
#include "engine_win32/1-input/VirtualPads.h"
#include "engine_win32/1-input/WinInputMgr.h"
#include "rs/Framework.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using uitest::FakeItem;

constexpr int16_t kStickFull = 32767;
constexpr int16_t kStickFullNegative = -32768;
constexpr int kAxisLeftY = 1;

void focusWindow()
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = 1;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    plat::input::onEvent(e);
}

class MenuPad : public vtest::VirtualPadsFixture
{
protected:
    void SetUp() override
    {
        VirtualPadsFixture::SetUp();
        rs::resetFramework();
        rui::Menu::menuStack.clear();
        focusWindow();
        m_pad = vtest::attachXboxPad();
        input.init();
        menu = std::make_unique<rui::Menu>("pad menu");
        for (FakeItem& it : items)
            menu->addInteractive(&it);
        menu->generateSimpleNavigation();
        for (int i = 0; i < rui::Menu::kStartupUpdates; ++i)
            frame();
    }
    void TearDown() override
    {
        menu.reset();
        input.close();
        m_pad.reset();
        rs::resetFramework();
        VirtualPadsFixture::TearDown();
    }
    // The application's order: events, the input step, then the scene (the menu).
    void frame()
    {
        vtest::pumpEvents();
        input.update(16);
        menu->update(0.2); // past the input delay at every frame
    }
    void stick(int axis, int16_t value)
    {
        m_pad->axis(axis, value);
        frame();
        m_pad->axis(axis, 0);
        frame();
    }
    void button(int b)
    {
        m_pad->button(b, true);
        frame();
        m_pad->button(b, false);
        frame();
    }
    FakeItem* focused() { return static_cast<FakeItem*>(menu->getFocused()); }

    FakeItem items[3] = {FakeItem(0, 0), FakeItem(0, 50), FakeItem(0, 100)};
    Vantu::WinInputMgr input;
    std::unique_ptr<rui::Menu> menu;
    std::unique_ptr<vtest::VirtualPad> m_pad;
};

TEST_F(MenuPad, SticksAndPadMoveTheFocusAndTheBottomButtonValidatesOnce)
{
    stick(kAxisLeftY, kStickFull); // down, nothing focused yet: the first item
    EXPECT_EQ(focused(), &items[0]);
    stick(kAxisLeftY, kStickFull);
    EXPECT_EQ(focused(), &items[1]);
    stick(kAxisLeftY, kStickFullNegative); // the stick pushed up
    EXPECT_EQ(focused(), &items[0]);
    button(vtest::kVDown);
    EXPECT_EQ(focused(), &items[1]);
    button(vtest::kVUp);
    EXPECT_EQ(focused(), &items[0]);
    button(vtest::kVUp); // up from the first wraps to the last
    EXPECT_EQ(focused(), &items[2]);

    // Held for several frames, the button counts once.
    m_pad->button(vtest::kVA, true);
    for (int i = 0; i < 4; ++i)
        frame();
    m_pad->button(vtest::kVA, false);
    frame();
    EXPECT_EQ(items[2].activations, 1);
    EXPECT_EQ(items[0].activations + items[1].activations, 0);
}

TEST_F(MenuPad, StickBitsOffLeaveTheStickUnread)
{
    menu->inputFlags &= ~rui::MIF_LeftStick;
    stick(kAxisLeftY, kStickFull);
    EXPECT_EQ(focused(), nullptr);
    button(vtest::kVDown);
    EXPECT_EQ(focused(), &items[0]);
}

} // namespace
