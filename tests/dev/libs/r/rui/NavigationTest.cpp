#include "rui/Navigation.h"

#include "dev/libs/r/rui/FakeItems.h"
#include "rui/Menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rui::DOWN;
using rui::LEFT;
using rui::Navigation;
using rui::RIGHT;
using rui::UP;
using uitest::FakeItem;

// The sector rule as its steps compute it (float atan2 and fmod, double bounds). The exact
// diagonals are what those steps give, which is not what a plain reading of "the boundary
// belongs to the next sector" would say at 135 degrees.
TEST(NavigationSector, StepsOfTheRule)
{
    struct Case
    {
        float dx, dy;
        int32_t dir;
    };
    const float e = 1e-3f;
    const Case cases[] = {
        {1, 0, RIGHT},
        {0, 1, DOWN},
        {-1, 0, LEFT},
        {0, -1, UP},
        {1, 1, DOWN},
        {-1, 1, DOWN},
        {-1, -1, UP},
        {1, -1, RIGHT},
        // Either side of each boundary.
        {1, 1 - e, RIGHT},
        {1, 1 + e, DOWN},
        {-1 + e, 1, DOWN},
        {-1 - e, 1, LEFT},
        {-1, -1 + e, LEFT},
        {-1, -1 - e, UP},
        {1 - e, -1, UP},
        {1 + e, -1, RIGHT},
        // The same point reads as angle 0.
        {0, 0, RIGHT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        EXPECT_EQ(Navigation::getDirection({10, 20}, {10 + c.dx, 20 + c.dy}), c.dir);
    }
}

class NavigationGenerate : public ::testing::Test
{
protected:
    FakeItem* add(float x, float y)
    {
        m_items.push_back(std::make_unique<FakeItem>(x, y));
        menu.addInteractive(m_items.back().get());
        return m_items.back().get();
    }
    const rui::NavNode& node(FakeItem* item)
    {
        const rui::NavNode* n = nav().findNode(item);
        EXPECT_NE(n, nullptr);
        static const rui::NavNode kEmpty;
        return n ? *n : kEmpty;
    }
    Navigation& nav() { return menu.navigation; }

    std::vector<std::unique_ptr<FakeItem>> m_items;
    rui::Menu menu{"m"};
};

TEST_F(NavigationGenerate, RowLinksNearestEachWayAndGridKeepsHorizontalOverVertical)
{
    FakeItem* a = add(0, 0);
    FakeItem* b = add(100, 0);
    FakeItem* c = add(200, 0);
    nav().generate();
    EXPECT_EQ(node(a).right, b);
    EXPECT_EQ(node(a).left, nullptr);
    EXPECT_EQ(node(b).left, a);
    EXPECT_EQ(node(b).right, c);
    EXPECT_EQ(node(c).left, b);
    EXPECT_EQ(node(a).up, nullptr);
    EXPECT_EQ(node(a).down, nullptr);
    EXPECT_EQ(node(a).navigation, &nav());
    EXPECT_EQ(node(a).owner, a);

    // d exactly below-right of a at 45 degrees is a's DOWN, not its RIGHT; e straight above
    // is UP. Seen from d, the exact diagonals fall as the steps put them: a (up-left) is UP and
    // b (up-right) is RIGHT.
    FakeItem* d = add(50, 50);
    FakeItem* e = add(0, -300);
    nav().generate();
    EXPECT_EQ(node(a).down, d);
    EXPECT_EQ(node(a).right, b);
    EXPECT_EQ(node(a).up, e);
    EXPECT_EQ(node(d).up, a);
    EXPECT_EQ(node(d).right, b);
    EXPECT_EQ(node(d).left, nullptr);
}

// Both at the same distance in a's RIGHT sector (one just above the axis, one just below):
// the one earlier in the menu's list stays, whichever side it is on.
TEST_F(NavigationGenerate, EqualDistanceKeepsTheEarlierItem)
{
    FakeItem* a = add(0, 0);
    FakeItem* below = add(100, 10);
    FakeItem* above = add(100, -10);
    nav().generate();
    EXPECT_EQ(node(a).right, below);

    menu.removeInteractive(below);
    menu.addInteractive(below);
    nav().generate();
    EXPECT_EQ(node(a).right, above);
}

TEST_F(NavigationGenerate, GreyedItemsTakePartOnlyWithoutTheFilter)
{
    FakeItem* a = add(0, 0);
    FakeItem* g = add(100, 0);
    FakeItem* c = add(200, 0);
    g->greyed = true;
    nav().generate();
    EXPECT_EQ(node(a).right, c);
    EXPECT_EQ(nav().findNode(g), nullptr);
    EXPECT_EQ(node(c).left, a);

    nav().filterGreyed = false;
    nav().generate();
    EXPECT_EQ(node(a).right, g);
    EXPECT_EQ(node(g).right, c);
    // The owner menu then treats greyed items as focusable, in new navigation only.
    EXPECT_FALSE(menu.isFocusable(g));
    menu.useNewNavigation = true;
    EXPECT_TRUE(menu.isFocusable(g));
}

TEST(NavigationLinks, DirectionsTwoWayAndTheOneException)
{
    struct Row
    {
        int32_t dir;
        // Which link of a, and of b when two-way, should name the other.
        rui::IInteractive* rui::NavNode::*fromLink;
        rui::IInteractive* rui::NavNode::*toLink;
    };
    const Row rows[] = {
        {rui::UP, &rui::NavNode::up, &rui::NavNode::down},
        {rui::DOWN, &rui::NavNode::down, &rui::NavNode::up},
        {rui::UP_DOWN, &rui::NavNode::down, &rui::NavNode::up},
        {rui::LEFT, &rui::NavNode::left, &rui::NavNode::right},
        {rui::RIGHT, &rui::NavNode::right, &rui::NavNode::left},
        {rui::LEFT_RIGHT, &rui::NavNode::left, &rui::NavNode::right},
    };
    for (const Row& r : rows)
    {
        for (bool twoWay : {false, true})
        {
            SCOPED_TRACE(std::to_string(r.dir) + (twoWay ? " two-way" : " one-way"));
            Navigation nav;
            FakeItem a(0, 0), b(5, 5);
            nav.link(&a, &b, r.dir, twoWay);
            const rui::NavNode& na = nav.getNode(&a);
            const rui::NavNode& nb = nav.getNode(&b);
            EXPECT_EQ(na.*r.fromLink, &b);
            EXPECT_EQ(nb.*r.toLink, twoWay ? &a : nullptr);
            // get, linkIfNearer and unlink read 3 and 12 as link writes them.
            EXPECT_EQ(na.get(r.dir), &b);
            FakeItem c(1, 1);
            nav.linkIfNearer(&a, &c, r.dir, false);
            EXPECT_EQ(na.*r.fromLink, &c) << "c is nearer than b";
            nav.linkIfNearer(&a, &b, r.dir, false);
            EXPECT_EQ(na.*r.fromLink, &c) << "b is farther: kept";
            nav.unlink(&a, &c, r.dir);
            EXPECT_EQ(na.*r.fromLink, nullptr);
        }
    }
    for (int32_t bad : {0, 5, 6, 7, 9, 16, -1})
    {
        SCOPED_TRACE(bad);
        Navigation nav;
        FakeItem a, b;
        try
        {
            nav.link(&a, &b, bad, true);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::invalid_argument& ex)
        {
            EXPECT_STREQ(ex.what(), "cannot understand direction");
        }
        // unlink of anything unknown changes nothing, and a never-linked pair gets empty records.
        nav.unlink(&a, &b, bad);
        nav.unlink(&a, &b, rui::UP);
        ASSERT_NE(nav.findNode(&a), nullptr);
        ASSERT_NE(nav.findNode(&b), nullptr);
        EXPECT_EQ(nav.findNode(&a)->up, nullptr);
    }
    // Null items link nothing and make no record.
    Navigation nav;
    FakeItem a;
    nav.link(&a, nullptr, rui::UP, true);
    nav.link(nullptr, &a, 5, true);
    EXPECT_TRUE(nav.nodes.empty());
}

TEST(NavigationLinks, RemoveForgetsTheItemEverywhere)
{
    Navigation nav;
    FakeItem a(0, 0), b(10, 0), c(20, 0);
    nav.link(&a, &b, RIGHT, true);
    nav.link(&c, &b, LEFT, true);
    nav.link(&a, &b, DOWN, false);
    nav.remove(&b);
    EXPECT_EQ(nav.findNode(&b), nullptr);
    EXPECT_EQ(nav.findNode(&a)->right, nullptr);
    EXPECT_EQ(nav.findNode(&a)->down, nullptr);
    EXPECT_EQ(nav.findNode(&c)->left, nullptr);
    // get reads right for any value it does not know.
    nav.link(&a, &c, RIGHT, false);
    EXPECT_EQ(nav.findNode(&a)->get(77), &c);
}

} // namespace
