/*
 * Runs rui::Menu one frame at a time on fake input and checks what it focuses, activates, fires
 * and frees. A test states the keys held in a frame, then the menus it names are updated in order
 * and read that input themselves. Menus share the static menuStack, whose last entry is the front
 * menu, and may be ended through delayed calls or the garbage queue, so the fixture empties the
 * stack and collects between tests. A new menu must be warmed up before a press counts, a key must
 * be released before it counts again, and menus must end before the items they point to.
 */
#include "rui/Menu.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "dev/libs/r/rui/FakeItems.h"
#include "r2/Interact.h"
#include "r2/NodeSerialize.h"
#include "r2/NodeWatch.h"
#include "rd/Garbage.h"
#include "rs/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using rtest::FakeInput;
using uitest::FakeItem;

constexpr int kKeyboard = Vantu::kDeviceKeyboard;
// Key and pad codes mean something only together with a device: the keyboard ones go with
// kKeyboard, the pad ones with a slot number.
constexpr int kKeyLeft = 72;
constexpr int kKeyDown = 73;
constexpr int kKeyRight = 74;
constexpr int kKeyUp = 75;
constexpr int kKeyEscape = 106;
constexpr int kKeyReturn = 107;
constexpr int kKeyPadEnter = 91;
constexpr int kPad = 0;
constexpr int kPadA = 18;
// Shorter than the 0.15 input delay on purpose: one update leaves 0.05 of it, so a test can press
// while the delay still runs, and the next update uses it up.
constexpr double kDt = 0.1;

FakeInput::Key menuKey(int code)
{
    return {kKeyboard, code};
}
// The arguments are in the reverse order of the Key fields: pad(2, 8) is code 2 on slot 8, stored
// as {8, 2}.
FakeInput::Key pad(int code, int slot = kPad)
{
    return {slot, code};
}

class MenuTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        // The stack is static, so a menu left on it by an earlier test would be the front one and
        // take the input.
        rui::Menu::menuStack.clear();
    }
    void TearDown() override
    {
        // Menus still alive end before their items; a sub-menu may have ended with its parent.
        for (auto& w : m_menus)
        {
            // The watch gives null once its node has ended, so a menu destroyed by the test, or
            // with its parent, is not deleted twice.
            if (r2::Node* n = w->get())
                delete n;
        }
        m_menus.clear();
        // Menus closed by closeAll wait in the garbage queue; they are collected here, while the
        // items they point to still exist.
        rd::Garbage::collect();
        rui::Menu::menuStack.clear();
        FrameHarness::TearDown();
    }
    // Makes a parentless menu, which becomes the front one. The watch does not own it: a test may
    // destroy it at any time, and TearDown deletes it if it is still alive. The returned pointer
    // dangles after that, so tests that end a menu ask a watch instead.
    rui::Menu* makeMenu(const char* name = "menu")
    {
        m_menus.push_back(std::make_unique<r2::NodeWatch>(new rui::Menu(name)));
        return m_menus.back()->as<rui::Menu>();
    }
    // The fixture owns the item and the menu gets a bare pointer, so the item stays valid until
    // after TearDown, even when the menu has dropped it.
    FakeItem* item(rui::Menu* m, float x, float y)
    {
        m_items.push_back(std::make_unique<FakeItem>(x, y));
        m->addInteractive(m_items.back().get());
        return m_items.back().get();
    }
    // One frame: the keys held, then an update of each menu given.
    void frame(std::set<FakeInput::Key> down, std::initializer_list<rui::Menu*> menus)
    {
        // The input is set once, before any update, so all the menus given see the same keys. A
        // key that was also down in the previous frame is held, not pressed.
        input.frame(std::move(down));
        for (rui::Menu* m : menus)
            m->update(kDt);
    }
    // Past the start-up counters, with nothing pressed.
    void warm(std::initializer_list<rui::Menu*> menus)
    {
        // These empty updates also run out a 0.15 delay left by an earlier validate, and release
        // whatever keys were still down.
        for (int i = 0; i < rui::Menu::kStartupUpdates; ++i)
            frame({}, menus);
    }
    // A press of one frame followed by its release.
    void press(std::set<FakeInput::Key> keys, std::initializer_list<rui::Menu*> menus)
    {
        // The release lets the same key count as a new press next time. After a validate, these
        // two updates also use up the delay: 0.15 - 0.1 - 0.1 is below zero.
        frame(std::move(keys), menus);
        frame({}, menus);
    }

    std::vector<std::unique_ptr<r2::NodeWatch>> m_menus;
    // Declared after m_menus, so by member order the items would be destroyed first; TearDown has
    // to end the menus explicitly before that.
    std::vector<std::unique_ptr<FakeItem>> m_items;
};

// ---- Input gating ----

TEST_F(MenuTest, FirstTenUpdatesTakeNoInput)
{
    // The key goes down at update number pressAt only, counted from 1. The boundary is between 10,
    // still refused, and 11, the first one taken.
    for (int pressAt : {1, 8, 10, 11, 12})
    {
        SCOPED_TRACE(pressAt);
        rui::Menu* m = makeMenu();
        FakeItem* a = item(m, 0, 0);
        m->focusIndex(0);
        for (int i = 1; i <= pressAt; ++i)
            frame(i == pressAt ? std::set<FakeInput::Key>{menuKey(kKeyReturn)} : std::set<FakeInput::Key>{}, {m});
        EXPECT_EQ(a->activations, pressAt >= 11 ? 1 : 0);
        m->destroy();
        // Releases Return with no menu to update, so the next pass starts with no key down.
        frame({}, {});
    }
}

TEST_F(MenuTest, ValidateBackAndExitHoldInputForADelay)
{
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    m->focusIndex(0);
    warm({m});
    frame({menuKey(kKeyReturn)}, {m});
    EXPECT_EQ(a->activations, 1);
    // The delay is set while input is read and the same update then takes its own time off it:
    // 0.15 - 0.1 = 0.05.
    EXPECT_DOUBLE_EQ(m->yieldControlsSec, 0.15 - kDt);
    // Pressed again while the delay still runs (0.05 left): refused.
    EXPECT_FALSE(m->isReady());
    // Changes the input without updating the menu, so the delay is still 0.05 when keypad Enter
    // goes down in the next frame.
    input.frame({});
    frame({menuKey(kKeyPadEnter)}, {m});
    EXPECT_EQ(a->activations, 1);
    // Releases keypad Enter so the next press is a new one; by now the two updates have used up
    // the remaining 0.05.
    frame({}, {m});
    frame({menuKey(kKeyPadEnter)}, {m});
    EXPECT_EQ(a->activations, 2) << "keypad Enter validates too";

    m->exit();
    EXPECT_FALSE(m->inputEnabled);
    // The full 0.15 this time, because no update has run since exit().
    EXPECT_DOUBLE_EQ(m->yieldControlsSec, 0.15);

    m->inputEnabled = true;
    // Every ordered comparison with NaN is false, so isReady() has to ask whether the delay is at
    // or below zero; asking whether it is above zero and negating would let NaN through.
    m->yieldControlsSec = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(m->isReady()) << "a NaN delay refuses";
    m->yieldControlsSec = 0.0;
    EXPECT_TRUE(m->isReady());
    m->disposed = true;
    EXPECT_FALSE(m->isReady());
    // The flag was forced by hand without disposing of anything, so it is put back before teardown
    // deletes the menu.
    m->disposed = false;
}

TEST_F(MenuTest, OnlyTheFrontMenuReacts)
{
    rui::Menu* under = makeMenu("under");
    rui::Menu* over = makeMenu("over");
    FakeItem* u = item(under, 0, 0);
    FakeItem* o = item(over, 0, 0);
    // Both menus have a focused item, so which one reacts to Return depends on the stack alone.
    under->focusIndex(0);
    over->focusIndex(0);
    warm({under, over});
    press({menuKey(kKeyReturn)}, {under, over});
    EXPECT_EQ(o->activations, 1);
    EXPECT_EQ(u->activations, 0);
    EXPECT_TRUE(over->isFront());
    // isReady() looks at the menu's own state; canReceiveInput() also requires it to be in front.
    EXPECT_TRUE(under->isReady());
    EXPECT_FALSE(under->canReceiveInput());

    // Both are past their delay again.
    warm({under, over});
    under->bringToFront();
    press({menuKey(kKeyReturn)}, {under, over});
    EXPECT_EQ(u->activations, 1);
    EXPECT_EQ(o->activations, 1);

    // bringToFront() moved the existing entry to the end and did not add a second one.
    EXPECT_EQ(rui::Menu::menuStack, (Vantu::vector<rui::Menu*>{over, under}));
    under->dispose();
    EXPECT_TRUE(under->disposed);
    EXPECT_FALSE(under->inputEnabled);
    EXPECT_EQ(rui::Menu::menuStack, (Vantu::vector<rui::Menu*>{over}));
    under->dispose(); // a second dispose does nothing
    EXPECT_TRUE(over->isFront());
}

TEST_F(MenuTest, DisposingTheFrontMenuHandsInputBack)
{
    rui::Menu* under = makeMenu("under");
    rui::Menu* over = makeMenu("over");
    FakeItem* u = item(under, 0, 0);
    under->focusIndex(0);
    // The lower menu gets through its start-up updates while it is behind, which is why it can
    // take Return as soon as the other is disposed.
    warm({under, over});
    over->dispose();
    press({menuKey(kKeyReturn)}, {under});
    EXPECT_EQ(u->activations, 1);
}

// ---- Directions from keys and pad codes ----

TEST_F(MenuTest, OneDirectionPerFrameInItsPriority)
{
    // One frame of held keys and the direction expected from it. The handlers append to one
    // string, so two directions in a frame would show up as, for example, "downleft".
    struct Case
    {
        const char* what;
        std::set<FakeInput::Key> keys;
        uint32_t flags;
        const char* fired;
    };
    const uint32_t all = rui::kMenuInputAll;
    // The rows fit the order left stick, then arrows and dpad, then right stick. In the first, the
    // stick's down beats the arrow's left; with the up arrow and the right stick's left, the arrow
    // wins. A direction or source masked out by the flags does not use up the frame: the next
    // candidate is tried, as the last row shows.
    const Case cases[] = {
        {"left arrow and left stick down", {menuKey(kKeyLeft), pad(9)}, all, "down"},
        {"left and down arrows: the first digital that holds", {menuKey(kKeyLeft), menuKey(kKeyDown)}, all, "left"},
        {"LEFT not allowed: the next digital one",
         {menuKey(kKeyLeft), menuKey(kKeyDown)},
         all & ~rui::MIF_Left,
         "down"},
        {"up arrow and right stick left", {menuKey(kKeyUp), pad(12)}, all, "up"},
        {"dpad right on the ninth pad", {pad(2, 8)}, all, "right"},
        {"dpad up", {pad(3)}, all, "up"},
        {"left stick up, left, right", {pad(8)}, all, "up"},
        {"left stick left", {pad(6)}, all, "left"},
        {"left stick right", {pad(5)}, all, "right"},
        {"right stick down", {pad(15)}, all, "down"},
        {"right stick up", {pad(14)}, all, "up"},
        {"right stick right", {pad(11)}, all, "right"},
        {"arrows off", {menuKey(kKeyLeft)}, all & ~rui::MIF_Digital, ""},
        {"left stick off", {pad(9)}, all & ~rui::MIF_LeftStick, ""},
        {"right stick off", {pad(15)}, all & ~rui::MIF_RightStick, ""},
        {"DOWN not allowed from the stick", {pad(9), menuKey(kKeyRight)}, all & ~rui::MIF_Down, "right"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        rui::Menu* m = makeMenu();
        m->inputFlags = c.flags;
        std::string fired;
        m->onLeft.add([&] { fired += "left"; });
        m->onRight.add([&] { fired += "right"; });
        m->onUp.add([&] { fired += "up"; });
        m->onDown.add([&] { fired += "down"; });
        // The previous row ended with its keys still down. The empty frames release them, so a key
        // shared by two rows counts as a fresh press.
        warm({m});
        frame(c.keys, {m});
        EXPECT_EQ(fired, c.fired);
        // Held keys are not pressed again; directions set no input delay.
        frame(c.keys, {m});
        EXPECT_EQ(fired, c.fired);
        EXPECT_LE(m->yieldControlsSec, 0.0);
        m->destroy();
    }
}

TEST_F(MenuTest, ReplacementReadsInsteadAndExtraAfter)
{
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    m->focusIndex(0);
    int replaced = 0, extra = 0;
    // Set before the start-up updates and still counted once after the press: neither those
    // updates nor the release frame, with 0.05 of delay left, call it.
    m->inputExtra = [&] { ++extra; };
    warm({m});
    press({menuKey(kKeyReturn)}, {m});
    EXPECT_EQ(a->activations, 1);
    EXPECT_EQ(extra, 1) << "only the frame that validated";
    warm({m});
    // With a replacement set, the menu no longer reads Return itself, so the item stays at one
    // activation.
    m->inputReplacement = [&] { ++replaced; };
    frame({menuKey(kKeyReturn)}, {m});
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(a->activations, 1);
    EXPECT_GE(extra, 1);
}

// ---- Simple navigation ----

// A 3x2 grid, order lists generated with every item focusable; then b is greyed and d hidden.
//   a(0,0)  b(100,0)  c(200,0)
//   d(0,50) e(100,50) f(200,50)
// left-right order: a d b e c f; up-down order: a b c d e f.
TEST_F(MenuTest, OrderListsMoveWithoutWrapSideways_WrapVertically)
{
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    FakeItem* b = item(m, 100, 0);
    FakeItem* c = item(m, 200, 0);
    FakeItem* d = item(m, 0, 50);
    FakeItem* e = item(m, 100, 50);
    FakeItem* f = item(m, 200, 50);
    m->generateSimpleNavigation();
    // Left-right order sorts by x, then y; up-down order sorts by y, then x.
    ASSERT_EQ(m->leftRightOrder, (rui::Menu::Items{a, d, b, e, c, f}));
    ASSERT_EQ(m->upDownOrder, (rui::Menu::Items{a, b, c, d, e, f}));
    // Changed after the lists were built, so b and d are still in them and the moves have to step
    // over them.
    b->greyed = true;
    d->visible = false;

    struct Case
    {
        FakeItem* from;
        void (rui::Menu::*move)();
        FakeItem* to;
    };
    // Example: right from a meets d (hidden) and b (greyed) in a d b e c f, and lands on e. Up
    // from e meets d in a b c d e f and lands on c. Right from f stays on f, while down from f
    // wraps to a.
    const Case cases[] = {
        {a, &rui::Menu::moveRight, e},
        {e, &rui::Menu::moveRight, c},
        {c, &rui::Menu::moveRight, f},
        {f, &rui::Menu::moveRight, f},
        {f, &rui::Menu::moveLeft, c},
        {c, &rui::Menu::moveLeft, e},
        {e, &rui::Menu::moveLeft, a},
        {a, &rui::Menu::moveLeft, a},
        {a, &rui::Menu::moveDown, c},
        {c, &rui::Menu::moveDown, e},
        {f, &rui::Menu::moveDown, a},
        {a, &rui::Menu::moveUp, f},
        {e, &rui::Menu::moveUp, c},
        {c, &rui::Menu::moveUp, a},
        // No current item: the first focusable one.
        {nullptr, &rui::Menu::moveRight, a},
        {nullptr, &rui::Menu::moveLeft, a},
        {nullptr, &rui::Menu::moveDown, a},
        {nullptr, &rui::Menu::moveUp, a},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(&k - cases));
        // Clears the previous row's focus first; for the last rows, granting null then leaves no
        // current item.
        m->blurAll();
        m->grantFocus(k.from);
        (m->*k.move)();
        EXPECT_EQ(m->getFocused(), k.to);
        for (auto& it : m_items)
            EXPECT_EQ(it->focused, it.get() == k.to) << "only the focused item holds focus";
    }

    // An item outside the order lists cannot move.
    FakeItem* g = item(m, 300, 300);
    // The moves do not rebuild the lists themselves: with g in the up-down order as its last
    // entry, moving down would have wrapped to a.
    m->grantFocus(g);
    m->moveDown();
    EXPECT_EQ(m->getFocused(), g);
}

TEST_F(MenuTest, FocusGrantsRefusalsAndValidateWithoutCurrent)
{
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    FakeItem* g = item(m, 10, 0);
    FakeItem* h = item(m, 20, 0);
    g->greyed = true;
    int granted = 0, refused = 0;
    m->onFocusGranted.add([&] { ++granted; });
    m->onFocusRefused.add([&] { ++refused; });
    m->grantFocus(h);
    // currentFocus counts focusable items only: with g greyed the list is a, h, so h is 1 although
    // it was added third.
    EXPECT_EQ(m->currentFocus, 1);
    m->grantFocus(g);
    EXPECT_EQ(m->currentFocus, 1) << "refused: unchanged";
    EXPECT_FALSE(g->focused);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(m->getFocusableIndex(g), -1);
    m->grantFocus(nullptr);
    EXPECT_EQ(m->currentFocus, -1);
    EXPECT_EQ(m->getFocused(), nullptr);

    // No current item: every item that reports focus is activated, focusable or not.
    m->blurAll();
    // Sets the items' own flags behind the menu's back, while currentFocus stays -1.
    a->focused = true;
    g->focused = true;
    m->validate();
    EXPECT_EQ(a->activations, 1);
    EXPECT_EQ(g->activations, 1);
    EXPECT_EQ(h->activations, 0);

    EXPECT_FALSE(m->addInteractive(a));
    EXPECT_FALSE(m->addInteractive(nullptr));
    // Past the end of the list, so it names no item.
    m->focusIndex(5);
    EXPECT_EQ(m->currentFocus, -1);
}

// Removing an item keeps currentFocus on the item it named: Return never activates an item the
// user did not focus.
TEST_F(MenuTest, RemovingItemsKeepsTheFocusHonest)
{
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    FakeItem* b = item(m, 10, 0);
    FakeItem* c = item(m, 20, 0);
    m->grantFocus(c);
    // c was at index 2 and is now at 1, so currentFocus has to shift with the list to keep naming
    // it.
    m->removeInteractive(a);
    EXPECT_EQ(m->getFocused(), c);
    // Index 0 is still b, but the focus becomes empty and does not slide to a neighbour. The
    // Return below therefore finds neither a current item nor one that reports focus.
    m->removeInteractive(c);
    EXPECT_EQ(m->getFocused(), nullptr);
    warm({m});
    press({menuKey(kKeyReturn)}, {m});
    EXPECT_EQ(b->activations, 0);
    EXPECT_EQ(a->activations + c->activations, 0);
}

// ---- Directional links ----

TEST_F(MenuTest, NavigateWalksPastNeighboursItCannotFocus)
{
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    FakeItem* b = item(m, 100, 0);
    FakeItem* c = item(m, 200, 0);
    m->generateNewNavigation();
    EXPECT_TRUE(m->useNewNavigation);
    m->focusFirst();
    EXPECT_EQ(m->getFocused(), a);
    // The link from a still leads to b; the move follows b's own right link and reaches c.
    b->visible = false;
    m->moveRight();
    EXPECT_EQ(m->getFocused(), c);
    EXPECT_FALSE(a->focused);
    c->visible = false;
    b->visible = true;
    b->greyed = true;
    m->grantFocus(a);
    m->moveRight();
    EXPECT_EQ(m->getFocused(), a) << "nothing focusable that way: the focus stays";
    EXPECT_TRUE(a->focused);

    // A loop of links ends.
    m->resetNavigation();
    EXPECT_FALSE(m->autonav);
    b->greyed = false;
    b->visible = false;
    // Down from a leads to hidden b and from there back to a, so a walk that only looked for a
    // focusable item or a missing link could go round or refocus a.
    m->navigation.link(a, b, rui::DOWN, false);
    m->navigation.link(b, a, rui::DOWN, false);
    m->moveDown();
    EXPECT_EQ(m->getFocused(), a);

    // Without autonav the links are left alone.
    m->generateNavigation();
    // Built from positions, b would be to the right of a and not below it, so this hand-made link
    // shows that nothing was rebuilt.
    EXPECT_EQ(m->navigation.findNode(a)->down, b);
}

TEST_F(MenuTest, FocusIndexRegeneratesOnceTheListChanged)
{
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    FakeItem* b = item(m, 0, 100);
    EXPECT_TRUE(m->navDirty);
    // The lists are rebuilt by an update even during start-up, when input is still refused.
    m->update(kDt);
    EXPECT_FALSE(m->navDirty);
    EXPECT_EQ(m->upDownOrder, (rui::Menu::Items{a, b}));
    EXPECT_EQ(m->getFocused(), nullptr) << "currentFocus -1 names nothing";
    m->focusIndex(1);
    EXPECT_EQ(m->getFocused(), b);
}

// ---- Lifetimes ----

TEST_F(MenuTest, BackDestroysOneTimerPassLaterAndOnlyOnce)
{
    rui::Menu* m = makeMenu();
    // m dangles once the delayed call has run, so the test asks the watch whether the menu is
    // alive.
    r2::NodeWatch watch(m);
    int backs = 0;
    m->onBack.add([&] { ++backs; });
    warm({m});
    frame({menuKey(kKeyEscape)}, {m});
    EXPECT_EQ(backs, 1);
    EXPECT_DOUBLE_EQ(m->yieldControlsSec, 0.15 - kDt) << "back holds input";
    EXPECT_NE(watch.get(), nullptr);
    // The handlers run at once but the destruction is delayed; a second call in between must
    // neither fire them again nor destroy twice.
    m->back();
    EXPECT_EQ(backs, 1) << "a back already pending";
    rs::Timer::kr = 0.016;
    // Delayed calls are run by hand here; the frame above left the menu alive.
    rs::Timer::updateDelayedCalls();
    EXPECT_EQ(watch.get(), nullptr);
    EXPECT_TRUE(rui::Menu::menuStack.empty());
}

TEST_F(MenuTest, BackTimerAfterTheMenuIsGone)
{
    r2::Node* root = new r2::Node();
    // Not made through makeMenu: the parent owns this menu and deletes it.
    rui::Menu* m = new rui::Menu("child", root);
    m->back();
    delete root; // the menu dies with its parent before the timer
    EXPECT_TRUE(rui::Menu::menuStack.empty());
    rs::Timer::kr = 0.016;
    // The call was queued for a menu that no longer exists; it has to go without touching it and
    // leave nothing pending.
    rs::Timer::updateDelayedCalls();
    EXPECT_EQ(rs::Timer::pendingCalls(), 0u);
}

TEST_F(MenuTest, CloseAllFromInsideAClick)
{
    rui::Menu* outer = makeMenu("outer");
    rui::Menu* kept = makeMenu("kept");
    kept->keepOnCloseAll = true;
    rui::Menu* inner = new rui::Menu("inner", outer); // a sub-menu, child of outer
    r2::NodeWatch outerWatch(outer), innerWatch(inner);
    FakeItem* a = item(inner, 0, 0);
    inner->focusIndex(0);
    bool afterClose = false;
    // closeAll() runs deep inside the menus it closes: outer's update, inner's update, inner's
    // validate, then this handler. Deleting them on the spot would free objects those calls still
    // return into.
    a->onActivate = [&] {
        rui::Menu::closeAll();
        afterClose = true;
    };
    warm({outer, kept});
    inner->bringToFront();
    for (int i = 0; i < rui::Menu::kStartupUpdates; ++i)
        inner->update(kDt);
    input.frame({menuKey(kKeyReturn)});
    // Only outer is updated, so the key can reach inner only through its parent.
    outer->update(kDt); // updates inner as its child, which validates and closes everything
    EXPECT_TRUE(afterClose);
    EXPECT_EQ(a->activations, 1);
    EXPECT_TRUE(rui::Menu::menuStack.empty());
    EXPECT_NE(outerWatch.get(), nullptr) << "ended at the next collection, not under the click";
    EXPECT_FALSE(inner->canReceiveInput());
    // Deletes outer, and inner along with it as its child.
    rd::Garbage::collect();
    EXPECT_EQ(outerWatch.get(), nullptr);
    EXPECT_EQ(innerWatch.get(), nullptr);
    ASSERT_NE(kept->uid, 0u);
    EXPECT_FALSE(kept->isFront()) << "kept, but off the stack";
    // keepOnCloseAll spares a menu from being ended but not from leaving the stack, so it must be
    // brought to the front before it takes input again.
    kept->bringToFront();
    EXPECT_TRUE(kept->canReceiveInput());
}

TEST_F(MenuTest, BlockerEndedFirstByTheParent)
{
    r2::Node* root = new r2::Node();
    rui::Menu* m = new rui::Menu("m", root);
    r2::Node* before = new r2::Node(root);
    // The blocker goes right before the menu under the same parent, giving blocker 0, menu 1, and
    // 2 for the node added after the menu. A second request returns the same blocker.
    r2::Interact* blocker = m->addInteractBlocker();
    ASSERT_NE(blocker, nullptr);
    EXPECT_EQ(m->addInteractBlocker(), blocker);
    EXPECT_TRUE(blocker->boundless);
    EXPECT_EQ(std::string(blocker->name.c_str()), "InteractBlocker#" + std::to_string(m->uid));
    EXPECT_EQ(root->getChildIndex(blocker) + 1, root->getChildIndex(m));
    EXPECT_EQ(root->getChildIndex(before), 2);
    blocker->destroy();
    // The blocker was ended on its own, so the update must drop the menu's pointer to it before
    // the menu ends and would reach for it.
    m->update(kDt);
    EXPECT_EQ(m->blocker, nullptr);
    delete root;
    EXPECT_TRUE(rui::Menu::menuStack.empty());

    // A parentless menu's blocker is parentless too, and ends with the menu.
    rui::Menu* lone = new rui::Menu("lone");
    r2::NodeWatch bw(lone->addInteractBlocker());
    EXPECT_NE(bw.get(), nullptr);
    delete lone;
    EXPECT_EQ(bw.get(), nullptr);
}

// Records of removed items go in simple mode too: a later item at the same address would take
// their links.
TEST_F(MenuTest, RemovedItemsLeaveNoNavigationRecord)
{
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    // Owned by the test and not the fixture, so it can be freed while the menu is still alive.
    auto gone = std::make_unique<FakeItem>(100, 0);
    m->addInteractive(gone.get());
    m->navigation.link(a, gone.get(), rui::RIGHT, true);
    m->removeInteractive(gone.get());
    gone.reset();
    // Of the two records made by the link, only a's is left, and its right link is cleared as
    // well; otherwise it would point to freed memory.
    EXPECT_EQ(m->navigation.nodes.size(), 1u);
    EXPECT_EQ(m->navigation.findNode(a)->right, nullptr);
    // Makes moveRight follow the links, so a leftover one would be used here.
    m->useNewNavigation = true;
    m->grantFocus(a);
    m->moveRight();
    EXPECT_EQ(m->getFocused(), a);

    m->clearInteractives();
    EXPECT_TRUE(m->items.empty());
    EXPECT_TRUE(m->navigation.nodes.empty());
}

TEST_F(MenuTest, FactoryMakesAPlainNamedNothingMenu)
{
    r2::Node* n = r2::createNodeOfType(r2::NT_Menu);
    ASSERT_NE(n, nullptr);
    rui::Menu* m = dynamic_cast<rui::Menu*>(n);
    ASSERT_NE(m, nullptr);
    // Created from NT_Menu, yet it reports the plain node type, so code that needs a menu must use
    // the dynamic cast.
    EXPECT_EQ(m->getType(), r2::NT_Node);
    EXPECT_STREQ(m->name.c_str(), "");
    EXPECT_EQ(m->parent, nullptr);
    EXPECT_TRUE(m->isFront());
    EXPECT_EQ(m->navigation.owner, m);
    EXPECT_EQ(m->inputFlags, 0xFFFFFFu);
    delete m;

    rui::Menu named("Main menu");
    EXPECT_STREQ(named.name.c_str(), "Main menu") << "no uid suffix";
    r2::Node child(&named);
    // findMenu() starts at the node itself, while getParentMenu() starts above it; hence the
    // different answers for the menu.
    EXPECT_EQ(rui::Menu::findMenu(&named), &named);
    EXPECT_EQ(rui::Menu::findMenu(&child), &named);
    EXPECT_EQ(rui::Menu::getParentMenu(&named), nullptr);
    EXPECT_EQ(rui::Menu::getParentMenu(&child), &named);
    // A parent deletes its children, and this one is on the stack, so it is detached before either
    // goes out of scope.
    child.removeFromParent();
}

TEST_F(MenuTest, FadesTweenAlphaOnTheMenusTweener)
{
    rui::Menu* m = makeMenu();
    r2::Node target;
    EXPECT_EQ(m->fadeIn(nullptr, 100), nullptr);
    target.alpha = 0.0;
    ASSERT_NE(m->fadeIn(&target, 100), nullptr);
    // Five updates of 0.05 make 0.25 s, enough for the fade to finish.
    for (int i = 0; i < 5; ++i)
        m->update(0.05);
    EXPECT_NEAR(target.alpha, 1.0, 1e-9);
    ASSERT_NE(m->fadeOut(&target, 100), nullptr);
    // Disposed before the fade out has had an update, so the alpha stays at 1 even though the menu
    // is updated once more.
    m->dispose(); // drops the running tween
    m->update(0.05);
    EXPECT_NEAR(target.alpha, 1.0, 1e-9);
}

// Whatever ends the menu while it runs (an item it activates, its behaviour, one of its agents,
// its own handlers, the end of one of its fades), the menu is not touched again.
TEST_F(MenuTest, AMenuEndedByWhatItRunsIsNotTouchedAgain)
{
    struct Row
    {
        const char* name;
        std::set<FakeInput::Key> keys;
        // Called after the warm-up. Armed earlier, a behaviour or an agent would end the menu
        // during the start-up updates, before the frame being tested.
        std::function<void(rui::Menu*, FakeItem*)> arm;
    };
    r2::Node target;
    const Row rows[] = {
        {"an item's activation",
         {menuKey(kKeyReturn)},
         [](rui::Menu* m, FakeItem* a) { a->onActivate = [m] { m->destroy(); }; }},
        {"a focused item's activation",
         {menuKey(kKeyReturn)},
         [](rui::Menu* m, FakeItem* a) {
             // With no current item, validate() goes through the items that report focus, so the
             // menu is ended in the middle of that walk.
             m->currentFocus = -1;
             a->focused = true;
             a->onActivate = [m] { m->destroy(); };
         }},
        {"its behaviour", {}, [](rui::Menu* m, FakeItem*) { m->bhv = [](r2::Node* n) { n->destroy(); }; }},
        {"one of its agents", {}, [](rui::Menu* m, FakeItem*) { m->agents.addAnon([m] { m->destroy(); }); }},
        {"one of its input agents", {}, [](rui::Menu* m, FakeItem*) { m->inputAgents.addAnon([m] { m->destroy(); }); }},
        {"its move handler",
         {menuKey(kKeyDown)},
         [](rui::Menu* m, FakeItem*) { m->onDown.add([m] { m->destroy(); }); }},
        {"its back handler",
         {menuKey(kKeyEscape)},
         [](rui::Menu* m, FakeItem*) { m->onBack.add([m] { m->destroy(); }); }},
        {"the end of its fade",
         {},
         [&target](rui::Menu* m, FakeItem*) {
             // The fade is short enough to end within one update, so onEnd runs from the menu's
             // own tweener during that update.
             m->fadeOut(&target, 1)->onEnd = [m](rs::ITweenable*) { m->destroy(); };
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        rui::Menu* m = makeMenu();
        FakeItem* a = item(m, 0, 0);
        m->focusIndex(0);
        warm({m});
        row.arm(m, a);
        const r2::NodeWatch watch(m);
        frame(row.keys, {m});
        EXPECT_EQ(watch.get(), nullptr) << "ended once its update returned";
        // Releases the row's keys; there is no menu left to update.
        frame({}, {});
    }
    // Activated outside any update, from a direct validate.
    rui::Menu* m = makeMenu();
    FakeItem* a = item(m, 0, 0);
    m->focusIndex(0);
    a->onActivate = [m] { m->destroy(); };
    const r2::NodeWatch watch(m);
    // No update is running that could put off the end, so the menu is gone by the time this call
    // returns.
    m->validate();
    EXPECT_EQ(watch.get(), nullptr);
}

} // namespace
