// Boxes of doubles and of integers: the empty convention, sizes, mapping by a matrix, the
// centre-keeping scale, rounding of integer boxes (ties to even), circle tests and the texts.

#include "r2/Bounds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using r2::Bounds;
using r2::IntBounds;

// A box whose maximum is not above its minimum on either axis is empty, and both sizes then read
// 0: (0, 0, 10, 0) gives width 0 although its x range spans 10.
TEST(BoundsTest, SizesAndEmptiness)
{
    struct Case
    {
        Bounds b;
        double w, h;
        bool empty;
    };
    const Case cases[] = {
        {Bounds(), 0, 0, true},
        {Bounds(0, 0, 10, 0), 0, 0, true},
        {Bounds(0, 0, 10, 5), 10, 5, false},
        {Bounds(5, 0, 1, 5), 0, 0, true},
        {Bounds::fromRect(1, 2, 3, 4), 3, 4, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.b.width(), c.w) << c.b.toString();
        EXPECT_EQ(c.b.height(), c.h) << c.b.toString();
        EXPECT_EQ(c.b.isEmpty(), c.empty) << c.b.toString();
    }
    // Growing by 2 moves each edge outwards, so 0 becomes -2 and 1 becomes 3.
    Bounds g(0, 0, 1, 1);
    g.grow(2);
    EXPECT_EQ(g, Bounds(-2, -2, 3, 3));
    EXPECT_TRUE(g.contains(-2, -2));
    EXPECT_FALSE(g.contains(3, 0)) << "the maximum edge is outside";
}

TEST(BoundsTest, Transform)
{
    Bounds e;
    e.transform(Vantu::Matrix44::translation(Vantu::Vector3(5, 5, 0)));
    EXPECT_EQ(e, Bounds());
    // An empty box keeps its own values.
    Bounds flat(0, 0, 10, 0);
    flat.transform(Vantu::Matrix44::translation(Vantu::Vector3(5, 5, 0)));
    EXPECT_EQ(flat, Bounds(0, 0, 10, 0));

    // Turned by 45 degrees, the square needs a box as wide as its diagonal, 10 times the square
    // root of 2. The turn is about the origin, so the box centre must follow the matrix too.
    Bounds sq(0, 0, 10, 10);
    const Vantu::Matrix44 rot = Vantu::Matrix44::rotationZ(45.0f);
    const Bounds r = sq.getTransformed(rot);
    EXPECT_NEAR(r.width(), 14.142, 1e-3);
    EXPECT_NEAR(r.height(), 14.142, 1e-3);
    const Vantu::Vector3 c = rot.transformPoint(Vantu::Vector3(5, 5, 0));
    EXPECT_NEAR((r.xMin + r.xMax) / 2, c.x, 1e-4);
    EXPECT_NEAR((r.yMin + r.yMax) / 2, c.y, 1e-4);
}

TEST(BoundsTest, ScaleAroundCentreAndText)
{
    // The centre x is 5 and the half width 5 doubles to 10, giving -5 to 15; factor 1 leaves y
    // alone.
    Bounds b(0, 0, 10, 4);
    b.scaleAroundCentre(2, 1);
    EXPECT_EQ(b, Bounds(-5, 0, 15, 4));
    EXPECT_EQ(Bounds(0, 1, 2, 3).toString(), "tlbr(0.000000,1.000000,2.000000,3.000000)");
}

TEST(BoundsTest, IntBounds)
{
    // Edges are the centre plus and minus half the size: 10 - 2 = 8 and 10 - 3 = 7.
    EXPECT_EQ(IntBounds::fromCentre(10, 10, 4, 6), (IntBounds{8, 7, 12, 13}));
    EXPECT_EQ(IntBounds::fromCentre(0, 0, 1, 1), (IntBounds{0, 0, 0, 0})) << "ties to even";
    // The edges 0.5 and 1.5 round to the even neighbours 0 and 2, so a size of 1 comes out as 2
    // here and as 0 in the row above.
    EXPECT_EQ(IntBounds::fromCentre(1, 1, 1, 1), (IntBounds{0, 0, 2, 2}));
    const IntBounds box{0, 0, 10, 20};
    EXPECT_TRUE(box.intersectsCircle(5, 5, 1));
    // The circle's centre is 2 to the right of the edge at x 10, so radius 2.5 reaches in and
    // radius 2 only touches.
    EXPECT_TRUE(box.intersectsCircle(12, 5, 2.5));
    EXPECT_FALSE(box.intersectsCircle(12, 5, 2)) << "touching is not intersecting";
    EXPECT_EQ(box.toString(), "tl br(0,0) , (10,20) 10x20");
}

} // namespace
