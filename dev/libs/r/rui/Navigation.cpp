/*
 * Keeps a graph of neighbour links between menu items, one record per item in a hash map keyed by
 * the item's address. generate fills it from scene positions: getDirection sorts every ordered
 * pair of candidates into a quarter, and link stores the nearest item found there. Links can also
 * be set by hand through link, linkIfNearer and unlink, but generate starts by clearing the map,
 * so those have to be made after it. Records hold plain pointers and own nothing, so remove has to
 * run before an item is freed.
 */
#include "rui/Navigation.h"

#include "rui/IInteractive.h"
#include "rui/Menu.h"
#include "rs/Trace.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace rui {

namespace {

constexpr size_t kInitialBuckets = 8;
constexpr float kTwoPi = 6.2831855f;
constexpr float kQuarterPi = 0.7853982f;
// 3, 5 and 7 times the single-precision quarter turn, compared in double precision.
constexpr double kBoundDown = 2.35619455575943;
constexpr double kBoundLeft = 3.9269909262657166;
constexpr double kBoundUp = 5.497787296772003;

float distanceSquared(const Vantu::Vector2& a, const Vantu::Vector2& b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return dx * dx + dy * dy;
}

} // namespace

IInteractive* NavNode::get(int32_t dir) const
{
    switch (Navigation::normalize(dir))
    {
    case UP: return up;
    case DOWN: return down;
    case LEFT: return left;
    default: return right;
    }
}

void NavNode::forget(IInteractive* item)
{
    for (IInteractive** link : {&left, &right, &up, &down})
    {
        if (*link == item)
            *link = nullptr;
    }
}

Navigation::Navigation()
{
    nodes.max_load_factor(1.0f);
    nodes.rehash(kInitialBuckets);
}

int32_t Navigation::normalize(int32_t dir)
{
    if (dir == UP_DOWN)
        return DOWN;
    if (dir == LEFT_RIGHT)
        return LEFT;
    return dir;
}

// The angle is brought into 0 to 2 pi and compared with the odd multiples of 45 degrees. From (0,
// 0), a point at (0, 10) gives 1.57 and reads DOWN; (0, -10) gives -1.57, which wraps to 4.71 and
// reads UP. Two equal positions give angle 0 and read RIGHT.
int32_t Navigation::getDirection(const Vantu::Vector2& a, const Vantu::Vector2& b)
{
    float angle = std::atan2(b.y - a.y, b.x - a.x);
    angle = std::fmod(angle, kTwoPi);
    while (angle < 0.0f)
        angle += kTwoPi;
    // Adding a full turn to a tiny negative angle can round to exactly kTwoPi; this brings it back
    // to 0.
    while (angle >= kTwoPi)
        angle -= kTwoPi;
    if (angle < kQuarterPi)
        return RIGHT;
    const double wide = angle;
    if (wide < kBoundDown)
        return DOWN;
    if (wide < kBoundLeft)
        return LEFT;
    if (wide > kBoundUp)
        return RIGHT;
    return UP;
}

NavNode& Navigation::getNode(IInteractive* item)
{
    // Inserting may rehash the map, but references to its records stay valid, so callers can hold
    // one record while asking for another.
    NavNode& node = nodes[item];
    node.navigation = this;
    node.owner = item;
    return node;
}

const NavNode* Navigation::findNode(IInteractive* item) const
{
    auto it = nodes.find(item);
    return it == nodes.end() ? nullptr : &it->second;
}

void Navigation::generate()
{
    trace("rui::Navigation::generate");
    nodes.clear();
    if (!owner)
        return;
    std::vector<IInteractive*> candidates;
    for (IInteractive* item : owner->items)
    {
        if (item && !(filterGreyed && item->isGreyed()))
            candidates.push_back(item);
    }
    for (IInteractive* a : candidates)
    {
        for (IInteractive* b : candidates)
        {
            if (a == b)
                continue;
            // With a at (0, 0), items at (10, 2) and (30, 0) both lie to the right; their squared
            // distances are 104 and 900, so the first one holds the link. Squares order the same
            // way as distances and save the root.
            const Vantu::Vector2 pa = a->getScenePosition();
            const Vantu::Vector2 pb = b->getScenePosition();
            const int32_t dir = getDirection(pa, pb);
            NavNode& na = getNode(a);
            getNode(b);
            IInteractive* cur = na.get(dir);
            if (cur == b)
                continue;
            // Equal distances keep the earlier neighbour.
            if (cur && distanceSquared(pa, cur->getScenePosition()) <= distanceSquared(pa, pb))
                continue;
            link(a, b, dir, false);
        }
    }
    // Horizontal links win over vertical ones.
    for (IInteractive* item : candidates)
    {
        // A lone candidate never met a partner above and has no record; find avoids creating one
        // here.
        auto it = nodes.find(item);
        if (it == nodes.end())
            continue;
        NavNode& n = it->second;
        if (n.up && (n.up == n.left || n.up == n.right))
            n.up = nullptr;
        if (n.down && (n.down == n.left || n.down == n.right))
            n.down = nullptr;
    }
}

void Navigation::link(IInteractive* from, IInteractive* to, int32_t dir, bool twoWay)
{
    if (!from || !to)
        return;
    // The direction is checked before getNode runs, so a throw leaves the map as it was.
    const int32_t d = normalize(dir);
    if (d != UP && d != DOWN && d != LEFT && d != RIGHT)
        throw std::invalid_argument("cannot understand direction");
    NavNode& a = getNode(from);
    NavNode& b = getNode(to);
    switch (d)
    {
    case UP:
        a.up = to;
        if (twoWay)
            b.down = from;
        break;
    case DOWN:
        a.down = to;
        if (twoWay)
            b.up = from;
        break;
    case LEFT:
        a.left = to;
        if (twoWay)
            b.right = from;
        break;
    default:
        a.right = to;
        if (twoWay)
            b.left = from;
        break;
    }
}

void Navigation::linkIfNearer(IInteractive* from, IInteractive* to, int32_t dir, bool twoWay)
{
    if (!from || !to)
        return;
    const int32_t d = normalize(dir);
    getNode(to);
    IInteractive* cur = getNode(from).get(d);
    if (cur == to)
        return;
    // An occupied slot is replaced one way, whatever twoWay says; twoWay counts only when the slot
    // was free.
    if (cur)
    {
        const Vantu::Vector2 p = from->getScenePosition();
        if (distanceSquared(p, to->getScenePosition()) < distanceSquared(p, cur->getScenePosition()))
            link(from, to, d, false);
        return;
    }
    link(from, to, d, twoWay);
}

void Navigation::unlink(IInteractive* from, IInteractive* to, int32_t dir)
{
    if (!from || !to)
        return;
    NavNode& a = getNode(from);
    NavNode& b = getNode(to);
    switch (normalize(dir))
    {
    case UP:
        a.up = nullptr;
        b.down = nullptr;
        break;
    case DOWN:
        a.down = nullptr;
        b.up = nullptr;
        break;
    case LEFT:
        a.left = nullptr;
        b.right = nullptr;
        break;
    case RIGHT:
        a.right = nullptr;
        b.left = nullptr;
        break;
    // Unlike link, an unknown direction is ignored here, though both records have been created by
    // then.
    default: break;
    }
}

void Navigation::remove(IInteractive* item)
{
    if (!item)
        return;
    // Any record may point at the item, so all are scanned. The item is compared by address and
    // never dereferenced.
    for (auto& entry : nodes)
        entry.second.forget(item);
    nodes.erase(item);
}

} // namespace rui
