#pragma once
// A node that gathers focusable items (anything implementing rui::IInteractive), keeps one of
// them focused, moves the focus with the arrow keys, the directional pad or the sticks,
// activates the focused item on Return, keypad Enter or the pad's bottom face button, and
// reacts to Escape. Focus moves through two order lists (left-right and up-down, the "simple"
// navigation) or through the directional links of rui::Navigation.
//
// Menus stack: only the most recently opened menu that is still alive (the last of menuStack)
// takes input, and not before its first ten updates nor during its input delay.
//
// Items register themselves (a button with the nearest menu above it, findMenu/getParentMenu)
// and must unregister before they die: items holds plain pointers. Rules beyond that:
// - removing an item forgets it in the navigation and moves currentFocus with the list, so
//   Return never activates an item the user did not focus;
// - navigate never blurs the focused item for a neighbour it cannot focus: it walks on along
//   the same direction's links, or keeps the focus;
// - back destroys the menu one timer pass later, only if it still lives then; a second back
//   meanwhile is ignored;
// - an item's focus, blur or activation handler may end the menu, that item or another one:
//   the menu stops, or skips the items no longer listed;
// - closeAll takes the menus off the stack and out of input at once and destroys them at the
//   next garbage collection, so it is safe from inside one of their own clicks.
// Main thread only; menuStack is an unguarded global.

#include "engine_cpp/1-memory/HeldFn.h"
#include "r2/Node.h"
#include "rd/Agent.h"
#include "rd/Sig.h"
#include "rd/Tweener.h"
#include "rui/IInteractive.h"
#include "rui/Navigation.h"

#include "extern/EASTL/VantuConfig.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace r2 {
class Interact;
class NodeWatch;
} // namespace r2

namespace rs {
class ITweenable;
} // namespace rs

namespace rui {

// Bits of Menu::inputFlags: what pollInput reads.
enum MenuInputFlag : uint32_t
{
    MIF_Up = 0x1,
    MIF_Down = 0x2,
    MIF_Left = 0x4,
    MIF_Right = 0x8,
    MIF_Validate = 0x10, // Return, keypad Enter, pad key 18
    MIF_Back = 0x20,     // Escape
    MIF_Digital = 0x40,  // arrow keys and directional pad
    MIF_LeftStick = 0x80,
    MIF_RightStick = 0x100,
};
constexpr uint32_t kMenuInputAll = 0xFFFFFF;

class Menu : public r2::Node
{
public:
    using Items = Vantu::vector<IInteractive*>;

    explicit Menu(const char* name = nullptr, r2::Node* parent = nullptr);
    ~Menu() override;

    // ---- Node operations ----
    void update(double dt) override;
    void dispose() override;
    void im() override;
    void show() override { r2::Node::show(); }
    void hide() override { r2::Node::hide(); }
    void onEnterHierarchy() override { r2::Node::onEnterHierarchy(); }
    void onExitHierarchy() override { r2::Node::onExitHierarchy(); }

    // ---- Menu operations ----
    virtual void exit();
    // The front-menu input test.
    virtual bool canReceiveInput();
    // canReceiveInput without the front test.
    virtual bool isReady();
    virtual void pollInput();
    virtual void navigateLeft();
    virtual void navigateUp();
    virtual void navigateRight();
    virtual void navigateDown();
    virtual void moveLeft();
    virtual void moveUp();
    virtual void moveRight();
    virtual void moveDown();
    virtual void resetInputDelay();
    virtual void holdInput();
    virtual bool isFocusable(IInteractive* item);
    virtual void grantFocus(IInteractive* item);
    virtual void blurItem(IInteractive* item);
    virtual void focusIndex(int32_t index);
    virtual void resetNavigation();
    virtual void validate();
    virtual void back();
    virtual void bringToFront();

    // False for null or an item already listed.
    bool addInteractive(IInteractive* item);
    void removeInteractive(IInteractive* item);
    // Empties items (and their navigation records) only: focus and order lists stay.
    void clearInteractives();
    Items getInteractives() const { return items; }
    // Visible items, not greyed unless focusesGreyed; rebuilt at every call.
    Items getFocusables();
    bool focusesGreyed() const;
    // -1 when absent.
    int32_t getFocusableIndex(IInteractive* item);
    // The focusable item at currentFocus, else null.
    IInteractive* getFocused();
    void focusFirst();
    void blurAll();
    void navigate(int32_t dir);
    void generateNavigation();
    void generateNewNavigation();
    void generateSimpleNavigation();
    bool isFront() const;
    // Whether the menu itself activates its focused item on the pad's bottom face button
    // (items that also listen to that key leave the press to it, so it counts once).
    bool validatesOnPad() const { return (inputFlags & MIF_Validate) != 0; }
    // A boundless interact just before the menu among its parent's children, made once.
    r2::Interact* addInteractBlocker();
    // Null without a target.
    rd::Tween* fadeIn(rs::ITweenable* target, double durationMs);
    rd::Tween* fadeOut(rs::ITweenable* target, double durationMs);

    // Every menu off the stack; those without keepOnCloseAll are destroyed at the next
    // garbage collection.
    static void closeAll();
    // The node itself or its nearest ancestor that is a menu, else null.
    static Menu* findMenu(r2::Node* node);
    // The same search starting at the node's parent.
    static Menu* getParentMenu(r2::Node* node);
    // Type 66 in the node factory; done at load, callable again.
    static void registerNodeType();

    // ---- Members ----
    Items items;
    bool useNewNavigation = false;
    bool inputEnabled = true;
    bool disposed = false;
    bool showNav = false;
    bool keepOnCloseAll = false;
    Navigation navigation;
    rd::Tweener tweener;
    rd::AgentList inputAgents;
    rd::AgentList agents;
    bool autonav = true;
    bool debug = false;
    int32_t yieldControls = 7;
    double yieldControlsSec = 0.0;
    int32_t life = 0;
    int32_t currentFocus = -1;
    uint32_t inputFlags = kMenuInputAll;
    rd::Sig onBack;
    rd::Sig onExit;
    rd::Sig onFocusGranted;
    rd::Sig onFocusRefused;
    rd::Sig onLeft;
    rd::Sig onRight;
    rd::Sig onUp;
    rd::Sig onDown;
    bool navDirty = false;
    r2::Interact* blocker = nullptr;
    Vantu::HeldFn<void()> inputReplacement;
    Vantu::HeldFn<void()> inputExtra;
    Items leftRightOrder;
    Items upDownOrder;

    static Vantu::vector<Menu*> menuStack;

    static constexpr int32_t kStartupUpdates = 10;
    static constexpr double kInputDelaySec = 0.15;

private:
    // The steps dispose and the destructor share.
    void disposeMenu();
    // Removes the first occurrence from menuStack.
    void leaveStack();
    // blurAll, then grantFocus.
    void focusOnly(IInteractive* item);
    // Whether the item is still one of items: an item's handlers may end another item, which
    // then leaves the list (the menu's watch of the items it calls).
    bool isListed(IInteractive* item) const;
    void focusFirstFocusable();
    // The directions pollInput read this frame, as MIF_Up..MIF_Right bits.
    uint32_t readDirections() const;
    void imNavigation();
    void imValues();
    void drawSimpleNav();

    bool m_backPending = false;
    // The blocker lives among the parent's children, which may end it first.
    std::unique_ptr<r2::NodeWatch> m_blockerWatch;
};

} // namespace rui
