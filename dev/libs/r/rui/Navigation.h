#pragma once
// Directional links between the items of a menu: for each item its neighbour to the left,
// right, up and down, generated from the items' scene positions (the nearest item in each
// 90-degree sector, horizontal links winning over vertical ones) or set by hand.
//
// Directions are the DIRECTION bits; the link operations also read UP_DOWN as DOWN and
// LEFT_RIGHT as LEFT, everywhere alike. link is the only thrower: any other direction is a
// std::invalid_argument "cannot understand direction". The menu forgets an item here whenever
// it leaves, so no record outlives its item. Main thread only.

#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>
#include <unordered_map>

namespace rui {

class IInteractive;
class Menu;
class Navigation;

enum DIRECTION : int32_t
{
    UP = 1,
    DOWN = 2,
    UP_DOWN = 3,
    LEFT = 4,
    RIGHT = 8,
    LEFT_RIGHT = 12,
};

struct NavNode
{
    Navigation* navigation = nullptr;
    IInteractive* owner = nullptr;
    IInteractive* left = nullptr;
    IInteractive* right = nullptr;
    IInteractive* up = nullptr;
    IInteractive* down = nullptr;

    // UP, DOWN (or UP_DOWN), LEFT (or LEFT_RIGHT); any other value reads right.
    IInteractive* get(int32_t dir) const;
    // Clears each link that equals the item.
    void forget(IInteractive* item);
};

class Navigation
{
public:
    Navigation();
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    // Rebuilds the map from the owner's items (only clears without an owner).
    void generate();
    // Throws std::invalid_argument for a direction other than 1, 2, 3, 4, 8, 12.
    void link(IInteractive* from, IInteractive* to, int32_t dir, bool twoWay);
    // Links only when to is strictly nearer to from than its current neighbour in dir.
    void linkIfNearer(IInteractive* from, IInteractive* to, int32_t dir, bool twoWay);
    void unlink(IInteractive* from, IInteractive* to, int32_t dir);
    // Forgets the item in every record, then its own record.
    void remove(IInteractive* item);
    // The record of an item, made empty when missing.
    NavNode& getNode(IInteractive* item);
    // Null when the item has no record.
    const NavNode* findNode(IInteractive* item) const;
    void clear() { nodes.clear(); }
    void im();

    // The sector of b seen from a (y grows downwards).
    static int32_t getDirection(const Vantu::Vector2& a, const Vantu::Vector2& b);
    // UP_DOWN as DOWN, LEFT_RIGHT as LEFT; other values as they are.
    static int32_t normalize(int32_t dir);

    Menu* owner = nullptr;
    std::unordered_map<IInteractive*, NavNode> nodes;
    bool filterGreyed = true;

private:
    // The debug arrows of a record, for one frame.
    void drawLinks(const NavNode& node);
};

} // namespace rui
