// The shape list of vector graphics (its keys in the node's values, replay into triangles, bad
// values) and the graphics inspector: the add-shape popup's states, and whole inspector frames
// drawn headless.

#include "r2/GeomShape.h"
#include "r2/Graphics.h"

#include "rd/Vars.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using r2::GeomShape;
using r2::Graphics;

// Fills one list entry field by field. The meaning of pos and sz depends on kind: a disc takes its
// radius from sz.x and its segment count from sz.y, while a triangle has its third corner in sz.
// The white default lets cases that don't test colour leave it out.
GeomShape shape(int32_t kind, Vantu::Vector4 pos, Vantu::Vector4 sz, r::Color col = r::Color::White)
{
    GeomShape s;
    s.kind = kind;
    s.pos = pos;
    s.sz = sz;
    s.col = col;
    return s;
}

TEST(GeomShapeTest, ListsRoundTripThroughTheNodeValues)
{
    rd::Vars vars;
    GeomShape::List list;
    EXPECT_FALSE(GeomShape::readList(vars, list));
    vars.setInt("1_type", 2);
    EXPECT_FALSE(GeomShape::readList(vars, list)) << "shape 1 without shape 0";
    EXPECT_TRUE(list.empty());

    // Kind 42 matches no known shape. It has to come back as the same number, so a round trip
    // keeps entries this code can't draw, and only kindName falls back to "Unknown".
    const GeomShape::List written = {
        shape(r2::GSK_Quad, {1, 2, 0, 0}, {3, 4, 0, 0}, r::Color::Red),
        shape(r2::GSK_Disc, {5, 6, 0, 0}, {7, 8, 0, 0}, r::Color::Blue),
        shape(42, {1, 1, 1, 1}, {2, 2, 2, 2}),
    };
    GeomShape::writeList(vars, written);
    ASSERT_TRUE(GeomShape::readList(vars, list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].kind, r2::GSK_Quad);
    EXPECT_EQ(list[1].col, r::Color::Blue);
    EXPECT_EQ(list[1].sz.y, 8.0f);
    EXPECT_EQ(list[2].kind, 42);
    EXPECT_STREQ(GeomShape::kindName(42), "Unknown");
    EXPECT_STREQ(GeomShape::kindName(r2::GSK_HollowRect), "HollowRect");

    // A shorter list leaves no old shape behind.
    GeomShape::writeList(vars, GeomShape::List(written.begin(), written.begin() + 1));
    // Emptied first so that the count below comes from this read alone.
    list.clear();
    ASSERT_TRUE(GeomShape::readList(vars, list));
    EXPECT_EQ(list.size(), 1u);

    // Type keys for 0, 1 and 3: two shapes.
    rd::Vars gaps;
    // Index 2 is missing, so the shape at 3 is not counted even though its key exists. Only type
    // keys are set here, which leaves position, size and colour to their defaults.
    gaps.setInt("0_type", 1);
    gaps.setInt("1_type", 1);
    gaps.setInt("3_type", 1);
    list.clear();
    ASSERT_TRUE(GeomShape::readList(gaps, list));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].col, r::Color::White) << "a missing colour is white";

    // A single float under a four-float key is not read past its end.
    gaps.setFloat("0_pos", 3.0f);
    list.clear();
    GeomShape::readList(gaps, list);
    // The short value is dropped as a whole: x falls back to 0 instead of taking the 3.0 that was
    // stored.
    EXPECT_EQ(list[0].pos.x, 0.0f);
}

TEST(GeomShapeTest, ApplyDrawsEachKindInItsColour)
{
    struct Case
    {
        GeomShape s;
        size_t triangles;
    };
    // For a disc sz.y is the segment count, one triangle each: 5.9 is cut to 5, NaN gives the 16
    // segments that radius 10 gets by default, and 1e12 is held at kMaxGeomSegments. The limits
    // must apply before the conversion, because casting NaN or an out-of-range float to an integer
    // is undefined in C++. A circle is a ring with two triangles per segment, hence 32.
    const Case cases[] = {
        {shape(r2::GSK_None, {}, {}), 0},
        {shape(r2::GSK_Quad, {0, 0, 0, 0}, {10, 10, 0, 0}), 2},
        {shape(r2::GSK_Circle, {0, 0, 0, 0}, {10, 1, 0, 0}), 32},
        {shape(r2::GSK_Disc, {0, 0, 0, 0}, {10, 5.9f, 0, 0}), 5},
        {shape(r2::GSK_Disc, {0, 0, 0, 0}, {10, NAN, 0, 0}), 16},
        {shape(r2::GSK_Disc, {0, 0, 0, 0}, {10, 1e12f, 0, 0}), size_t(r2::kMaxGeomSegments)},
        {shape(r2::GSK_Triangle, {0, 0, 1, 0}, {0, 1, 0, 0}), 1},
        {shape(r2::GSK_Line, {0, 0, 10, 0}, {2, 0, 0, 0}), 2},
        {shape(r2::GSK_HollowRect, {0, 0, 10, 10}, {1, 0, 0, 0}), 0},
        {shape(r2::GSK_Arc, {0, 0, 0, 0}, {1, 1, 0, 0}), 0},
    };
    for (const Case& c : cases)
    {
        Graphics g;
        GeomShape s = c.s;
        // Green differs from the white that shape() fills in, so the check on defaultColor shows
        // that applyList set it.
        s.col = r::Color::Green;
        GeomShape::applyList(g, {s}, true);
        EXPECT_EQ(g.triangles.size(), c.triangles) << GeomShape::kindName(s.kind);
        EXPECT_EQ(g.defaultColor, r::Color::Green) << "even a kind that draws nothing sets the colour";
    }
    Graphics g;
    // Leaves two triangles behind; appending the list's triangle would make three, replacing gives
    // one.
    g.drawRect(0, 0, 1, 1);
    GeomShape::applyList(g, {shape(r2::GSK_Triangle, {0, 0, 1, 0}, {0, 1, 0, 0})}, true);
    EXPECT_EQ(g.triangles.size(), 1u) << "the list replaces what was drawn by other means";
}

TEST(GeomShapeTest, AddShapePopupStates)
{
    r2::GraphicsShapePopup& popup = r2::GraphicsShapePopup::get();
    EXPECT_EQ(r2::GraphicsShapePopup::shapeKind(r2::GraphicsShapePopup::Rectangle), r2::GSK_Quad);
    EXPECT_EQ(r2::GraphicsShapePopup::shapeKind(r2::GraphicsShapePopup::Triangle), r2::GSK_Triangle);
    EXPECT_EQ(r2::GraphicsShapePopup::shapeKind(9), r2::GSK_None);

    // OK without changes: a 50 by 5 rectangle at the origin in white, no backup left.
    Graphics g;
    // A red default and three disc triangles give the popup earlier content to preserve, so an
    // added rectangle shows up as exactly two more.
    g.setDefaultColor(r::Color::Red);
    g.drawDisc(0, 0, 10, 3);
    popup.open(g);
    popup.preview(g);
    popup.preview(g);
    EXPECT_EQ(g.triangles.size(), 3u + 2u) << "previews do not pile up";
    EXPECT_EQ(g.defaultColor, r::Color::Red) << "a preview sets no lasting colour";
    popup.accept(g);
    ASSERT_EQ(g.triangles.size(), 5u);
    // Indices 0 to 2 are the disc, 3 and 4 the rectangle; p1 of the last triangle is its far
    // corner.
    EXPECT_EQ(g.triangles[4].p1.x, 50.0f);
    EXPECT_EQ(g.triangles[4].p1.y, 5.0f);
    EXPECT_EQ(g.triangles[4].c0, r::Color::White);
    EXPECT_EQ(g.defaultColor, r::Color::White);
    EXPECT_FALSE(g.hasBackup());

    // Dismiss after changing the shape: as before, colour included.
    g.setDefaultColor(r::Color::Blue);
    // This is 5, since the accepted rectangle now belongs to the drawing. Dismissing must return
    // to that state, not to the three triangles of the first popup session.
    const size_t before = g.triangles.size();
    popup.open(g);
    popup.entry = r2::GraphicsShapePopup::Circle;
    popup.color = r::Color::Green;
    popup.preview(g);
    EXPECT_GT(g.triangles.size(), before);
    popup.dismiss(g);
    EXPECT_EQ(g.triangles.size(), before);
    EXPECT_EQ(g.defaultColor, r::Color::Blue);

    // The node reset while the popup is open: the popup no longer touches it.
    popup.open(g);
    // The reset ends the editing session, so preview and accept must do nothing and only the two
    // triangles of the new rectangle remain.
    g.reset();
    g.drawRect(0, 0, 1, 1);
    EXPECT_FALSE(popup.edits(g));
    popup.preview(g);
    popup.accept(g);
    EXPECT_EQ(g.triangles.size(), 2u);
}

TEST(GeomShapeTest, InspectorFramesDrawHeadless)
{
    vtest::ImGuiHeadless imgui;
    Graphics g;
    g.drawRect(0, 0, 4, 4);
    // Fills the node's values without applying them. Were the inspector to add the listed quad to
    // the drawn rectangle, the count would be 4.
    GeomShape::writeList(g.vars, {shape(r2::GSK_Quad, {0, 0, 0, 0}, {8, 8, 0, 0})});
    for (int frame = 0; frame < 3; ++frame)
    {
        imgui.frame([&] {
            ImGui::Begin("inspector");
            // Forces the node's section open, since a collapsed one would skip the code that draws
            // its contents.
            ImGui::SetNextItemOpen(true);
            g.im();
            ImGui::End();
        });
    }
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("inspector"));
    EXPECT_EQ(g.triangles.size(), 2u) << "drawing the inspector changes nothing by itself";
    // A node destroyed while its popup is open is never touched again.
    auto* pooled = Graphics::fromPool(nullptr);
    // The popup now refers to a node that ends before the next frame, so drawing another node's
    // inspector must not reach through the old pointer.
    r2::GraphicsShapePopup::get().open(*pooled);
    pooled->destroy();
    imgui.frame([&] {
        ImGui::Begin("inspector");
        g.im();
        ImGui::End();
    });
}

} // namespace
