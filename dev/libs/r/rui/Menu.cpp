#include "rui/Menu.h"

#include "r2/Interact.h"
#include "r2/NodeSerialize.h"
#include "r2/NodeWatch.h"
#include "r2/Sprite.h"
#include "rd/Easing.h"
#include "rd/Garbage.h"
#include "rs/ITweenable.h"
#include "rs/InputEvent.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include "engine_cpp/1-graphics/GraphicEnums.h"

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_set>

namespace rui {

Vantu::vector<Menu*> Menu::menuStack;

namespace {

// Keyboard codes of the input manager.
constexpr int kKeyEscape = 106;
constexpr int kKeyReturn = 107;
constexpr int kKeyNumpadEnter = 91;

// Pad codes: the stick halves as the pad back end reports them (Y up is positive).
constexpr int kPadLeftStickRight = 5;
constexpr int kPadLeftStickLeft = 6;
constexpr int kPadLeftStickUp = 8;
constexpr int kPadLeftStickDown = 9;
constexpr int kPadRightStickRight = 11;
constexpr int kPadRightStickLeft = 12;
constexpr int kPadRightStickUp = 14;
constexpr int kPadRightStickDown = 15;
constexpr int kPadBottomFace = 18;

constexpr double kBackDelayMs = 1.0;
constexpr uint32_t kDirectionBits = MIF_Up | MIF_Down | MIF_Left | MIF_Right;

struct StickCodes
{
    uint32_t enableBit;
    int down, up, left, right;
};
constexpr StickCodes kSticks[] = {
    {MIF_LeftStick, kPadLeftStickDown, kPadLeftStickUp, kPadLeftStickLeft, kPadLeftStickRight},
    {MIF_RightStick, kPadRightStickDown, kPadRightStickUp, kPadRightStickLeft, kPadRightStickRight},
};

template <class V, class T>
void eraseFirst(V& v, const T& value)
{
    auto it = std::find(v.begin(), v.end(), value);
    if (it != v.end())
        v.erase(it);
}

template <class V, class T>
int32_t indexOf(const V& v, const T& value)
{
    auto it = std::find(v.begin(), v.end(), value);
    return it == v.end() ? -1 : static_cast<int32_t>(it - v.begin());
}

template <class V, class T>
int32_t lastIndexOf(const V& v, const T& value)
{
    for (size_t i = v.size(); i-- > 0;)
    {
        if (v[i] == value)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Keeps the factory entry from the start, whoever links the menu in.
const bool g_registered = (Menu::registerNodeType(), true);

} // namespace

Menu::Menu(const char* menuName, r2::Node* parent) : r2::Node(parent)
{
    navigation.owner = this;
    navigation.filterGreyed = true;
    tweener.embedded = true;
    inputAgents.name.set("Menu input agents");
    agents.name.set("Menu agents");
    menuStack.push_back(this);
    name.set(menuName ? menuName : "");
    agents.add(&tweener);
}

Menu::~Menu()
{
    // Its agents, tweens and disposal call out: none may end the menu again.
    beginDeletion();
    inputAgents.destroyAll();
    if (!disposed)
        disposeMenu();
    leaveStack();
    agents.remove(&tweener);
}

void Menu::registerNodeType()
{
    r2::registerNodeType(r2::NT_Menu, [] { return static_cast<r2::Node*>(new Menu(nullptr, nullptr)); });
}

// ---- Node operations ----

void Menu::update(double dt)
{
    // The menu may be ended by anything it runs: each step stops the update once it is.
    const LifeGuard guard(*this);
    if (blocker && !(m_blockerWatch && m_blockerWatch->get()))
        blocker = nullptr;
    r2::Node::update(dt);
    if (guard.ended())
        return;
    agents.update(dt);
    if (guard.ended())
        return;
    if (autonav && navDirty)
    {
        focusIndex(currentFocus);
        if (guard.ended())
            return;
    }
    if (canReceiveInput())
    {
        pollInput();
        if (guard.ended())
            return;
        inputAgents.update(dt);
        if (guard.ended())
            return;
    }
    yieldControlsSec -= dt;
    // Both counters only matter near 0 and 10: saturate instead of overflowing.
    if (yieldControls > 0)
        --yieldControls;
    if (life < INT_MAX)
        ++life;
}

void Menu::dispose()
{
    if (disposed)
        return;
    disposeMenu();
}

void Menu::disposeMenu()
{
    // Marked first: a dispose that the tweens, agents or blocker ask for meanwhile is refused.
    disposed = true;
    // They may also end the menu: deleted, it stops; destroyed, it is disposed of and then ends.
    const LifeGuard guard(*this);
    agents.remove(&tweener);
    tweener.dispose();
    if (guard.deleted())
        return;
    agents.destroyAll();
    if (guard.deleted())
        return;
    if (r2::Node* b = m_blockerWatch ? m_blockerWatch->get() : nullptr)
    {
        b->destroy();
        if (guard.deleted())
            return;
    }
    m_blockerWatch.reset();
    blocker = nullptr;
    inputEnabled = false;
    leaveStack();
    r2::Node::dispose();
}

void Menu::leaveStack()
{
    eraseFirst(menuStack, this);
}

// ---- Input ----

void Menu::exit()
{
    const LifeGuard guard(*this);
    holdInput();
    traceString(std::string("rui::Menu::exit") + name.c_str());
    inputEnabled = false;
    onExit.trigger();
}

bool Menu::isFront() const
{
    return !menuStack.empty() && menuStack.back() == this;
}

bool Menu::isReady()
{
    // Written so that a NaN delay refuses.
    return !disposed && yieldControls <= 0 && yieldControlsSec <= 0.0 && inputEnabled && life >= kStartupUpdates;
}

bool Menu::canReceiveInput()
{
    return isFront() && isReady();
}

uint32_t Menu::readDirections() const
{
    uint32_t dirs = 0;
    const uint32_t allowed = inputFlags & kDirectionBits;
    if (inputFlags & MIF_Digital)
    {
        // Only the first that holds, in this order.
        if ((allowed & MIF_Left) && rs::isLeftJustPressed())
            dirs |= MIF_Left;
        else if ((allowed & MIF_Up) && rs::isUpJustPressed())
            dirs |= MIF_Up;
        else if ((allowed & MIF_Right) && rs::isRightJustPressed())
            dirs |= MIF_Right;
        else if ((allowed & MIF_Down) && rs::isDownJustPressed())
            dirs |= MIF_Down;
    }
    for (const StickCodes& s : kSticks)
    {
        if (!(inputFlags & s.enableBit))
            continue;
        if ((allowed & MIF_Down) && rs::isPadJustPressed(s.down))
            dirs |= MIF_Down;
        if ((allowed & MIF_Up) && rs::isPadJustPressed(s.up))
            dirs |= MIF_Up;
        if ((allowed & MIF_Left) && rs::isPadJustPressed(s.left))
            dirs |= MIF_Left;
        if ((allowed & MIF_Right) && rs::isPadJustPressed(s.right))
            dirs |= MIF_Right;
    }
    return dirs;
}

void Menu::pollInput()
{
    // An item activated here (a "Close") may end the menu.
    const LifeGuard guard(*this);
    // Copies: a function that replaces itself (or ends the menu) would free the running one.
    if (inputReplacement)
    {
        inputReplacement();
        return;
    }
    const uint32_t dirs = readDirections();
    if (dirs & MIF_Down)
        moveDown();
    else if (dirs & MIF_Up)
        moveUp();
    else if (dirs & MIF_Left)
        moveLeft();
    else if (dirs & MIF_Right)
        moveRight();
    if (guard.ended())
        return;

    if ((inputFlags & MIF_Validate) && (rs::isKeyJustPressed(kKeyReturn) || rs::isKeyJustPressed(kKeyNumpadEnter) ||
                                        rs::isPadJustPressed(kPadBottomFace)))
    {
        validate();
        if (guard.ended())
            return;
        holdInput();
    }
    if ((inputFlags & MIF_Back) && rs::isKeyJustPressed(kKeyEscape))
    {
        back();
        if (guard.ended())
            return;
        holdInput();
    }
    if (inputExtra)
        inputExtra();
}

void Menu::resetInputDelay()
{
    yieldControlsSec = kInputDelaySec;
}

void Menu::holdInput()
{
    resetInputDelay();
}

// ---- Focus ----

bool Menu::focusesGreyed() const
{
    return useNewNavigation && !navigation.filterGreyed;
}

Menu::Items Menu::getFocusables()
{
    Items out;
    const bool greyedToo = focusesGreyed();
    for (IInteractive* item : items)
    {
        if (item && item->isVisible() && (greyedToo || !item->isGreyed()))
            out.push_back(item);
    }
    return out;
}

int32_t Menu::getFocusableIndex(IInteractive* item)
{
    return indexOf(getFocusables(), item);
}

bool Menu::isFocusable(IInteractive* item)
{
    return item && getFocusableIndex(item) >= 0;
}

IInteractive* Menu::getFocused()
{
    const Items f = getFocusables();
    if (currentFocus < 0 || currentFocus >= static_cast<int32_t>(f.size()))
        return nullptr;
    return f[static_cast<size_t>(currentFocus)];
}

void Menu::grantFocus(IInteractive* item)
{
    if (debug)
        traceObj("grantFocus ", item);
    if (!item)
    {
        if (debug)
            trace("no inter early exit");
        currentFocus = -1;
        return;
    }
    const int32_t index = getFocusableIndex(item);
    if (index < 0)
    {
        if (debug)
            traceObj((std::string(name.c_str()) + " not in focusabled exit ").c_str(), item);
        onFocusRefused.trigger();
        return;
    }
    if (debug)
        traceObj("focusing ", item);
    const LifeGuard guard(*this);
    currentFocus = index;
    item->setFocused(true);
    if (guard.ended())
        return;
    // The item's own handlers may have ended it (it left the list, and the focus with it).
    if (indexOf(items, item) < 0)
        return;
    onFocusGranted.trigger();
}

void Menu::blurItem(IInteractive* item)
{
    if (item)
        item->setFocused(false);
}

bool Menu::isListed(IInteractive* item) const
{
    return item && indexOf(items, item) >= 0;
}

void Menu::blurAll()
{
    if (debug)
        trace("blurAll");
    // A copy: a focus handler may change the list, or end the menu.
    const LifeGuard guard(*this);
    const Items all = items;
    for (IInteractive* item : all)
    {
        // An item ended by an earlier one's handler has left the list.
        if (!isListed(item))
            continue;
        blurItem(item);
        if (guard.ended())
            return;
    }
}

void Menu::focusOnly(IInteractive* item)
{
    const LifeGuard guard(*this);
    blurAll();
    if (guard.ended())
        return;
    // A blur handler may have ended the item to focus.
    if (!isListed(item))
        return;
    grantFocus(item);
}

void Menu::focusFirst()
{
    const LifeGuard guard(*this);
    blurAll();
    if (guard.ended())
        return;
    const Items f = getFocusables();
    if (!f.empty())
        grantFocus(f.front());
}

void Menu::focusIndex(int32_t index)
{
    const LifeGuard guard(*this);
    if (autonav && navDirty)
        generateNavigation();
    const Items f = getFocusables();
    if (index >= 0 && index < static_cast<int32_t>(f.size()))
    {
        grantFocus(f[static_cast<size_t>(index)]);
        if (guard.ended())
            return;
    }
    navDirty = false;
}

void Menu::validate()
{
    if (IInteractive* focused = getFocused())
    {
        focused->activate();
        return;
    }
    // An activation may end the menu: the items after it are left alone then.
    const LifeGuard guard(*this);
    const Items all = items;
    for (IInteractive* item : all)
    {
        // An item ended by an earlier activation has left the list.
        if (isListed(item) && item->isFocused())
            item->activate();
        if (guard.ended())
            return;
    }
}

// ---- Moves ----

// A move with nothing focused yet focuses the first focusable item.
void Menu::focusFirstFocusable()
{
    const Items f = getFocusables();
    if (!f.empty())
        focusOnly(f.front());
}

void Menu::moveLeft()
{
    const LifeGuard guard(*this);
    onLeft.trigger();
    if (guard.ended())
        return;
    if (useNewNavigation)
    {
        navigateLeft();
        return;
    }
    IInteractive* cur = getFocused();
    if (!cur)
    {
        focusFirstFocusable();
        return;
    }
    const int32_t at = lastIndexOf(leftRightOrder, cur);
    for (int32_t i = at - 1; at > 0 && i >= 0; --i)
    {
        IInteractive* e = leftRightOrder[static_cast<size_t>(i)];
        if (isFocusable(e))
        {
            focusOnly(e);
            return;
        }
    }
}

void Menu::moveRight()
{
    const LifeGuard guard(*this);
    onRight.trigger();
    if (guard.ended())
        return;
    if (useNewNavigation)
    {
        navigateRight();
        return;
    }
    IInteractive* cur = getFocused();
    if (!cur)
    {
        focusFirstFocusable();
        return;
    }
    const int32_t at = indexOf(leftRightOrder, cur);
    if (at < 0)
        return;
    for (size_t i = static_cast<size_t>(at) + 1; i < leftRightOrder.size(); ++i)
    {
        if (isFocusable(leftRightOrder[i]))
        {
            focusOnly(leftRightOrder[i]);
            return;
        }
    }
}

void Menu::moveDown()
{
    const LifeGuard guard(*this);
    onDown.trigger();
    if (guard.ended())
        return;
    if (useNewNavigation)
    {
        navigateDown();
        return;
    }
    IInteractive* cur = getFocused();
    if (!cur)
    {
        focusFirstFocusable();
        return;
    }
    const int32_t at = indexOf(upDownOrder, cur);
    if (at < 0)
        return;
    const size_t n = upDownOrder.size();
    const size_t start = static_cast<size_t>(at) + 1 >= n ? 0 : static_cast<size_t>(at) + 1;
    for (size_t i = start; i < n; ++i)
    {
        if (isFocusable(upDownOrder[i]))
        {
            focusOnly(upDownOrder[i]);
            return;
        }
    }
}

void Menu::moveUp()
{
    const LifeGuard guard(*this);
    onUp.trigger();
    if (guard.ended())
        return;
    if (useNewNavigation)
    {
        navigateUp();
        return;
    }
    IInteractive* cur = getFocused();
    if (!cur)
    {
        // The stricter test first: visible and not greyed.
        for (IInteractive* e : upDownOrder)
        {
            if (e && e->isVisible() && !e->isGreyed())
            {
                focusOnly(e);
                return;
            }
        }
        focusFirstFocusable();
        return;
    }
    const int32_t at = lastIndexOf(upDownOrder, cur);
    if (at < 0)
        return;
    const int32_t start = at == 0 ? static_cast<int32_t>(upDownOrder.size()) - 1 : at - 1;
    for (int32_t i = start; i >= 0; --i)
    {
        if (isFocusable(upDownOrder[static_cast<size_t>(i)]))
        {
            focusOnly(upDownOrder[static_cast<size_t>(i)]);
            return;
        }
    }
}

void Menu::navigateLeft()
{
    if (getFocused())
        navigate(LEFT);
    else
        focusFirst();
}

void Menu::navigateUp()
{
    if (getFocused())
        navigate(UP);
    else
        focusFirst();
}

void Menu::navigateRight()
{
    if (getFocused())
        navigate(RIGHT);
    else
        focusFirst();
}

void Menu::navigateDown()
{
    if (getFocused())
        navigate(DOWN);
    else
        focusFirst();
}

void Menu::navigate(int32_t dir)
{
    IInteractive* cur = getFocused();
    if (!cur)
        return;
    // Walk the links in that direction past neighbours that cannot take the focus; the focus
    // only moves once a focusable one is found.
    std::unordered_set<IInteractive*> seen{cur};
    IInteractive* at = cur;
    while (const NavNode* node = navigation.findNode(at))
    {
        IInteractive* next = node->get(dir);
        if (!next || !seen.insert(next).second)
            return;
        if (isFocusable(next))
        {
            focusOnly(next);
            return;
        }
        at = next;
    }
}

// ---- Item list and navigation ----

bool Menu::addInteractive(IInteractive* item)
{
    if (!item || indexOf(items, item) >= 0)
        return false;
    items.push_back(item);
    navigation.getNode(item);
    if (autonav)
        navDirty = true;
    trsDirty = true;
    return true;
}

void Menu::removeInteractive(IInteractive* item)
{
    if (!item)
        return;
    // Keep currentFocus on the item it named, or on none when that one leaves.
    const int32_t removedIndex = getFocusableIndex(item);
    eraseFirst(items, item);
    eraseFirst(leftRightOrder, item);
    eraseFirst(upDownOrder, item);
    // In both modes: a record keyed by a dead item would pass its links to a new item at the
    // same address.
    navigation.remove(item);
    if (autonav)
        navDirty = true;
    if (removedIndex >= 0 && currentFocus >= 0)
    {
        if (removedIndex == currentFocus)
            currentFocus = -1;
        else if (removedIndex < currentFocus)
            --currentFocus;
    }
}

void Menu::clearInteractives()
{
    // Their links go with them, as in removeInteractive.
    for (IInteractive* item : items)
        navigation.remove(item);
    items.clear();
}

void Menu::resetNavigation()
{
    useNewNavigation = true;
    navDirty = false;
    autonav = false;
    navigation.clear();
    leftRightOrder.clear();
    upDownOrder.clear();
}

void Menu::generateNavigation()
{
    syncAllMatrix(false);
    if (!autonav)
    {
        traceWarning("generateNavigation but not autonav : bailing out");
        return;
    }
    if (useNewNavigation)
    {
        navigation.generate();
        navDirty = false;
    }
    else
        generateSimpleNavigation();
}

void Menu::generateNewNavigation()
{
    useNewNavigation = true;
    generateNavigation();
}

void Menu::generateSimpleNavigation()
{
    const Items f = getFocusables();
    leftRightOrder.assign(f.begin(), f.end());
    std::stable_sort(leftRightOrder.begin(), leftRightOrder.end(), [](IInteractive* a, IInteractive* b) {
        return a->getScenePosition().x < b->getScenePosition().x;
    });
    upDownOrder = leftRightOrder;
    std::stable_sort(upDownOrder.begin(), upDownOrder.end(), [](IInteractive* a, IInteractive* b) {
        return a->getScenePosition().y < b->getScenePosition().y;
    });
    navDirty = false;
}

// ---- Stack ----

void Menu::back()
{
    holdInput();
    if (m_backPending)
        return;
    m_backPending = true;
    const LifeGuard guard(*this);
    onBack.trigger();
    if (guard.ended())
        return;
    // The menu may die another way before the timer runs (its parent, closeAll).
    auto watch = std::make_shared<r2::NodeWatch>(this);
    rs::Timer::delay(kBackDelayMs, [watch] {
        if (r2::Node* menu = watch->get())
            menu->destroy();
    });
}

void Menu::bringToFront()
{
    leaveStack();
    menuStack.push_back(this);
}

void Menu::closeAll()
{
    // A copy: ending a menu changes the stack. Menus end at the next collection, since this is
    // usually called from inside one of them (a click during its update).
    const Vantu::vector<Menu*> stack = menuStack;
    menuStack.clear();
    for (size_t i = stack.size(); i-- > 0;)
    {
        Menu* m = stack[i];
        if (!m || m->keepOnCloseAll)
            continue;
        m->inputEnabled = false;
        rd::Garbage::trash(m);
    }
}

Menu* Menu::findMenu(r2::Node* node)
{
    for (r2::Node* n = node; n; n = n->parent)
    {
        if (Menu* m = dynamic_cast<Menu*>(n))
            return m;
    }
    return nullptr;
}

Menu* Menu::getParentMenu(r2::Node* node)
{
    return node ? findMenu(node->parent) : nullptr;
}

r2::Interact* Menu::addInteractBlocker()
{
    if (blocker && m_blockerWatch && m_blockerWatch->get() == blocker)
        return blocker;
    blocker = new r2::Interact(parent);
    blocker->boundless = true;
    blocker->setName(("InteractBlocker#" + std::to_string(uid)).c_str());
    m_blockerWatch = std::make_unique<r2::NodeWatch>(blocker);
    if (parent)
        parent->setChildIndex(blocker, parent->getChildIndex(this));
    return blocker;
}

rd::Tween* Menu::fadeIn(rs::ITweenable* target, double durationMs)
{
    if (!target)
        return nullptr;
    return tweener.create(target, rs::VAlpha, 1.0, rd::TBurnIn, durationMs, false);
}

rd::Tween* Menu::fadeOut(rs::ITweenable* target, double durationMs)
{
    if (!target)
        return nullptr;
    if (r2::Sprite* sprite = dynamic_cast<r2::Sprite*>(target))
    {
        if (sprite->blendmode == Vantu::TT_CLIP_ALPHA)
            sprite->blendAlpha();
    }
    return tweener.create(target, rs::VAlpha, 0.0, rd::TBurnIn, durationMs, false);
}

} // namespace rui
