// Flow layout without a GPU: tables of horizontal, wrapping, vertical and stack layouts over
// boxes of fixed size (alignments, paddings, spacings, limits, child records, absolute children,
// reverse order, hidden children), the records kept in step with the children through every
// hierarchy change, and the lazy reflow protocol.

#include "rui/Flow.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "r2/Interact.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using r2::Flow;
using Align = Flow::Align;
using Layout = Flow::Layout;

// A node whose content is a w by h box from its origin.
class FlowBox : public r2::Node
{
public:
    FlowBox(r2::Node* p, double w, double h) : Node(p), m_w(w), m_h(h) {}
    void getLocalContentBounds(r2::Bounds& out) override
    {
        // The bounds are given in the parent's space, so the node's own scale counts in the
        // measure: a 10 by 10 box at scale (2, 3) comes out 20 by 30.
        Vantu::Matrix44 local;
        getLocalMatrix(local);
        out = r2::Bounds(0, 0, m_w, m_h).getTransformed(local);
    }
    // Public so that a test can resize a box after it has been laid out and see whether a later
    // reflow measures it again.
    double m_w, m_h;
};

// Whole-unit position for comparing and printing; the fraction of a child's real position is
// dropped before the comparison.
struct Pos
{
    int x, y;
    friend bool operator==(const Pos&, const Pos&) = default;
};

// Found by argument-dependent lookup when gtest prints a failed comparison, which then shows (x,
// y) instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const Pos& p)
{
    return os << "(" << p.x << ", " << p.y << ")";
}

// One layout case: the flow's settings, the children's sizes, the expected positions and size.
struct Case
{
    std::string name;
    // Runs after the children are added and before updateLimits, so limits set here reach the
    // reflow. May be null for a flow left at its defaults.
    std::function<void(Flow&)> setup;
    std::vector<std::pair<double, double>> sizes;
    // Runs when the boxes are already children of the flow, since getProps needs a child to find
    // its record; box i has sizes[i]. May be null.
    std::function<void(Flow&, std::vector<FlowBox*>&)> perChild;
    // In the order the children were added, also for a reversed flow.
    std::vector<Pos> expected;
    int width;
    int height;
};

// Builds the flow in the order its parts depend on: children, settings, updateLimits to turn the
// limits into the real ones, child records, and the reflow last. The reflow is called directly, so
// no update and no scene take part.
void runCase(const Case& c)
{
    Flow flow;
    std::vector<FlowBox*> boxes;
    for (const auto& s : c.sizes)
        boxes.push_back(new FlowBox(&flow, s.first, s.second));
    if (c.setup)
        c.setup(flow);
    flow.updateLimits();
    if (c.perChild)
        c.perChild(flow, boxes);
    flow.reflow();
    // Stops this case before the loop below could index past the expected positions. A fatal
    // assertion leaves only runCase, so runAll goes on with the next row.
    ASSERT_EQ(boxes.size(), c.expected.size()) << c.name;
    // The casts drop the fraction: a box 21 high centred in a row of 30 belongs at 4.5 and is
    // compared as 4.
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ((Pos{int(boxes[i]->x), int(boxes[i]->y)}), c.expected[i]) << c.name << ", child " << i;
    EXPECT_EQ(flow.calculatedWidth, c.width) << c.name;
    EXPECT_EQ(flow.calculatedHeight, c.height) << c.name;
    // Writing child records can mark the flow for another reflow, so this also shows that the
    // reflow cleared the mark.
    EXPECT_FALSE(flow.needReflow) << c.name;
}

void runAll(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        runCase(c);
    }
}

TEST(FlowLayout, HorizontalRows)
{
    const std::vector<std::pair<double, double>> three = {{10, 10}, {20, 10}, {30, 10}};
    runAll({
        {"three children, spacing 5",
         [](Flow& f) { f.horizontalSpacing = 5; },
         three,
         nullptr,
         {{0, 0}, {15, 0}, {40, 0}},
         70,
         10},
        {"halign Right in a minimum width of 100",
         [](Flow& f) {
             // The content is 10 + 5 + 20 + 5 + 30 = 70 wide, so a minimum of 100 leaves 30 over.
             // Right moves the whole row by that: 0, 15, 40 become 30, 45, 70.
             f.horizontalSpacing = 5;
             f.halign = Align::Right;
             f.minWidth = 100;
         },
         three,
         nullptr,
         {{30, 0}, {45, 0}, {70, 0}},
         100,
         10},
        {"halign Middle in a minimum width of 100",
         [](Flow& f) {
             // The same 30 left over is split in half, so the row starts at 15 and the spacing
             // inside it is unchanged.
             f.horizontalSpacing = 5;
             f.halign = Align::Middle;
             f.minWidth = 100;
         },
         three,
         nullptr,
         {{15, 0}, {30, 0}, {55, 0}},
         100,
         10},
        {"default vertical alignment is Bottom",
         nullptr,
         {{10, 10}, {10, 20}, {10, 30}},
         nullptr,
         {{0, 20}, {10, 10}, {20, 0}},
         30,
         30},
        {"valign Top and Middle",
         [](Flow& f) { f.valign = Align::Middle; },
         {{10, 10}, {10, 21}, {10, 30}},
         [](Flow& f, std::vector<FlowBox*>& b) { f.getProps(b[0]).valign = Align::Top; },
         {{0, 0}, {10, 4}, {20, 0}},
         30,
         30},
        {"paddings and spacings",
         [](Flow& f) {
             // Child 1 starts at 3 + 10 + 2 = 15. The size takes in both sides, 3 + 10 + 2 + 10 +
             // 5 = 30 wide and 4 + 10 + 6 = 20 high, with no spacing after the last child.
             f.paddingLeft = 3;
             f.paddingTop = 4;
             f.paddingRight = 5;
             f.paddingBottom = 6;
             f.horizontalSpacing = 2;
         },
         {{10, 10}, {10, 10}},
         nullptr,
         {{3, 4}, {15, 4}},
         30,
         20},
        {"row height raises short rows; a lineHeight of 0 does nothing",
         [](Flow& f) { f.lineHeight = 25; },
         {{10, 10}, {10, 20}},
         nullptr,
         {{0, 15}, {10, 5}},
         20,
         25},
        {"child record: paddings widen the measure, offsets move the child",
         nullptr,
         {{10, 10}, {10, 10}},
         [](Flow& f, std::vector<FlowBox*>& b) {
             // The paddings make child 0 count as 2 + 10 + 3 = 15 by 1 + 10 = 11, so child 1
             // starts at 15 and, bottom aligned in a row 11 high, sits at y 1. The offsets come on
             // top for child 0 alone, 2 + 100 = 102 and 1 + 50 = 51, and leave the total at 25 by
             // 11.
             Flow::ChildProps& p = f.getProps(b[0]);
             p.paddingLeft = 2;
             p.paddingRight = 3;
             p.paddingTop = 1;
             p.offsetX = 100;
             p.offsetY = 50;
         },
         {{102, 51}, {15, 1}},
         25,
         11},
        {"the record's minimum sizes do not apply to rows",
         nullptr,
         {{10, 10}},
         [](Flow& f, std::vector<FlowBox*>& b) { f.getProps(b[0]).minWidth = 50; },
         {{0, 0}},
         10,
         10},
        {"reverse lays out the last child first",
         [](Flow& f) {
             // Spacing applies from the other end: the 30 wide child sits at 0, the 20 wide one at
             // 30 + 5 = 35 and the first child at 35 + 20 + 5 = 60.
             f.horizontalSpacing = 5;
             f.reverse = true;
         },
         three,
         nullptr,
         {{60, 0}, {35, 0}, {0, 0}},
         70,
         10},
        {"a fractional box is measured up to the next whole unit",
         nullptr,
         {{10.2, 9.5}, {10, 10}},
         nullptr,
         {{0, 0}, {11, 0}},
         21,
         10},
        {"an empty flow is its paddings",
         [](Flow& f) {
             f.paddingLeft = 3;
             f.paddingTop = 4;
             f.paddingRight = 5;
             f.paddingBottom = 6;
         },
         {},
         nullptr,
         {},
         8,
         10},
        {"an empty flow raised to its minimum sizes",
         [](Flow& f) {
             // The paddings alone give 3 by 4, below both minimums, so the size comes out at 20 by
             // 30 even with no child to lay out.
             f.paddingLeft = 3;
             f.paddingTop = 4;
             f.minWidth = 20;
             f.minHeight = 30;
         },
         {},
         nullptr,
         {},
         20,
         30},
    });
}

TEST(FlowLayout, Wrapping)
{
    const std::vector<std::pair<double, double>> three = {{20, 10}, {20, 10}, {20, 10}};
    runAll({
        {"wraps before the child that passes the maximum width",
         [](Flow& f) {
             // Two children take 40 and a third would make 60, past 50, so it opens a row at y 10
             // + 2 = 12. The width is that of the widest row, 40, not the maximum.
             f.multiline = true;
             f.maxWidth = 50;
             f.verticalSpacing = 2;
         },
         three,
         nullptr,
         {{0, 0}, {20, 0}, {0, 12}},
         40,
         22},
        {"wrapping against the width inside the paddings",
         [](Flow& f) {
             // The paddings leave 50 - 5 - 5 = 40 for the children. Two of 20 fill that exactly
             // and stay together: a row breaks when it would pass the limit, not when it reaches
             // it.
             f.multiline = true;
             f.maxWidth = 50;
             f.paddingLeft = f.paddingRight = f.paddingTop = f.paddingBottom = 5;
         },
         three,
         nullptr,
         {{5, 5}, {25, 5}, {5, 15}},
         50,
         30},
        {"each row aligns on its own",
         [](Flow& f) {
             // Rows align within the widest row, 40, not within the maximum of 50, so the single
             // child of row two goes to 40 - 20 = 20.
             f.multiline = true;
             f.maxWidth = 50;
             f.halign = Align::Right;
         },
         three,
         nullptr,
         {{0, 0}, {20, 0}, {20, 10}},
         40,
         20},
        {"lineBreak starts a new row without multiline",
         nullptr,
         three,
         [](Flow& f, std::vector<FlowBox*>& b) { f.getProps(b[1]).lineBreak = true; },
         {{0, 0}, {0, 10}, {20, 10}},
         40,
         20},
        {"the first child never breaks, even with lineBreak or alone too wide",
         [](Flow& f) {
             // Child 0 stays in the first row with no empty row before it. Child 1 then breaks,
             // since 100 + 20 passes 50, and the width of 100 exceeds the maximum because sizeMode
             // is not set.
             f.multiline = true;
             f.maxWidth = 50;
         },
         {{100, 10}, {20, 10}},
         [](Flow& f, std::vector<FlowBox*>& b) { f.getProps(b[0]).lineBreak = true; },
         {{0, 0}, {0, 10}},
         100,
         20},
        {"without a maximum, multiline never wraps",
         [](Flow& f) { f.multiline = true; },
         {{1000, 10}, {1000, 10}, {1000, 10}},
         nullptr,
         {{0, 0}, {1000, 0}, {2000, 0}},
         3000,
         10},
        {"sizeMode clamps to the maximum and keeps the content size",
         [](Flow& f) {
             // The children take 60 and keep their positions, the last one reaching past the edge;
             // just the reported width is cut to 50.
             f.maxWidth = 50;
             f.sizeMode = 1;
         },
         three,
         nullptr,
         {{0, 0}, {20, 0}, {40, 0}},
         50,
         10},
    });

    // The breaks are recorded.
    Flow flow;
    std::vector<FlowBox*> boxes;
    for (int i = 0; i < 5; ++i)
        boxes.push_back(new FlowBox(&flow, 20, 10));
    flow.multiline = true;
    flow.maxWidth = 45;
    flow.updateLimits();
    flow.reflow();
    // At a maximum of 45 two children of 20 fit and a third does not, so children 2 and 4 start
    // new rows. Child 0 starts a row too but is not recorded as a break.
    const bool expected[] = {false, false, true, false, true};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(flow.findProps(boxes[i]).isBreak, expected[i]) << i;
    // Content size beyond the clamp.
    Flow clamped;
    new FlowBox(&clamped, 80, 10);
    clamped.maxWidth = 50;
    // With the clamp on, contentWidth still reports the full 80, so a caller can tell how much
    // lies beyond the 50.
    clamped.sizeMode = 1;
    clamped.updateLimits();
    clamped.reflow();
    EXPECT_EQ(clamped.contentWidth, 80);
    EXPECT_EQ(clamped.calculatedWidth, 50);
}

TEST(FlowLayout, VerticalColumns)
{
    runAll({
        {"the HUD's column of lines: each directly under the previous",
         [](Flow& f) { f.layout = Layout::Vertical; },
         {{80, 12}, {120, 14}, {60, 12}, {90, 16}},
         nullptr,
         {{0, 0}, {0, 12}, {0, 26}, {0, 38}},
         120,
         54},
        {"spacing, padding and halign Right in a column width",
         [](Flow& f) {
             // The column is 50 wide whatever the children measure, so Right gives 2 + 50 - 10 =
             // 42 and 2 + 50 - 20 = 32. The second child stands at y 1 + 10 + 3 = 14, and the
             // total is 52 by 24.
             f.layout = Layout::Vertical;
             f.colWidth = 50;
             f.halign = Align::Right;
             f.verticalSpacing = 3;
             f.paddingLeft = 2;
             f.paddingTop = 1;
         },
         {{10, 10}, {20, 10}},
         nullptr,
         {{42, 1}, {32, 14}},
         52,
         24},
        {"halign Middle and valign Bottom in a minimum height",
         [](Flow& f) {
             // The children are 20 high in a minimum of 50, so Bottom moves the column down by 30
             // as a whole. Middle works per child against the widest, 21: (21 - 10) / 2 is 5.5,
             // compared as 5.
             f.layout = Layout::Vertical;
             f.halign = Align::Middle;
             f.valign = Align::Bottom;
             f.minHeight = 50;
         },
         {{10, 10}, {21, 10}},
         nullptr,
         {{5, 30}, {0, 40}},
         21,
         50},
        {"valign Middle",
         [](Flow& f) {
             // An odd remainder on purpose of the arithmetic: 41 - 20 = 21, half of it 10.5,
             // compared as 10 and 20 in whole units.
             f.layout = Layout::Vertical;
             f.valign = Align::Middle;
             f.minHeight = 41;
         },
         {{10, 10}, {10, 10}},
         nullptr,
         {{0, 10}, {0, 20}},
         10,
         41},
        {"wrapping into columns",
         [](Flow& f) {
             // Two children take 20 and a third would reach 30, past 25. The first column is as
             // wide as its widest child, so the next starts at 12 + 4 = 16, and the total width is
             // 16 + 10 = 26.
             f.layout = Layout::Vertical;
             f.multiline = true;
             f.maxHeight = 25;
             f.horizontalSpacing = 4;
         },
         {{10, 10}, {12, 10}, {10, 10}},
         nullptr,
         {{0, 0}, {0, 10}, {16, 0}},
         26,
         20},
        {"the record's minimum sizes apply to columns",
         [](Flow& f) { f.layout = Layout::Vertical; },
         {{10, 10}, {10, 10}},
         [](Flow& f, std::vector<FlowBox*>& b) {
             // Unlike in a row, the record's minimums count here: child 0 measures 40 by 30, which
             // puts child 1 at y 30 and makes the flow 40 wide.
             f.getProps(b[0]).minHeight = 30;
             f.getProps(b[0]).minWidth = 40;
         },
         {{0, 0}, {0, 30}},
         40,
         40},
    });
}

TEST(FlowLayout, Stack)
{
    runAll({
        {"one box: Middle and Bottom inside the paddings",
         [](Flow& f) {
             // The box is as large as the largest child, 30 by 20, and the paddings make the flow
             // 34 by 24. The small child lands at 2 + (30 - 10) / 2 = 12 across and 2 + 20 - 10 =
             // 12 down.
             f.layout = Layout::Stack;
             f.halign = Align::Middle;
             f.valign = Align::Bottom;
             f.paddingLeft = f.paddingTop = f.paddingRight = f.paddingBottom = 2;
         },
         {{10, 10}, {30, 20}},
         nullptr,
         {{12, 12}, {2, 2}},
         34,
         24},
        {"defaults Left and Top; the record's alignments win",
         [](Flow& f) { f.layout = Layout::Stack; },
         {{10, 10}, {30, 20}},
         [](Flow& f, std::vector<FlowBox*>& b) {
             // Set for child 0 alone: Right gives 30 - 10 = 20 and Middle (20 - 10) / 2 = 5, while
             // child 1 keeps the defaults.
             f.getProps(b[0]).halign = Align::Right;
             f.getProps(b[0]).valign = Align::Middle;
         },
         {{20, 5}, {0, 0}},
         30,
         20},
        {"sizeMode makes the box the maximum size",
         [](Flow& f) {
             // The maximums are the outer size, paddings included: Right gives 100 - 4 - 10 = 86,
             // and Bottom, with no bottom padding, 60 - 10 = 50.
             f.layout = Layout::Stack;
             f.sizeMode = 1;
             f.maxWidth = 100;
             f.maxHeight = 60;
             f.halign = Align::Right;
             f.valign = Align::Bottom;
             f.paddingRight = 4;
         },
         {{10, 10}},
         nullptr,
         {{86, 50}},
         100,
         60},
        {"a minimum size raises the box",
         [](Flow& f) {
             // Just the width is raised, to 50, so the child is centred at (50 - 10) / 2 = 20 and
             // the height stays the child's 10.
             f.layout = Layout::Stack;
             f.minWidth = 50;
             f.halign = Align::Middle;
         },
         {{10, 10}},
         nullptr,
         {{20, 0}},
         50,
         10},
    });
}

TEST(FlowLayout, AbsoluteChildren)
{
    // Padding 4 and two 20 by 10 children: the content box is x 4..44, y 4..14.
    auto padded = [](Flow& f) { f.paddingLeft = f.paddingTop = f.paddingRight = f.paddingBottom = 4; };
    // Takes a child out of the flow and gives it the alignments under test; an empty one means
    // that the layout must leave that axis alone.
    auto absolute = [](Flow& f, FlowBox* b, std::optional<Align> h, std::optional<Align> v) {
        Flow::ChildProps& p = f.getProps(b);
        p.isAbsolute = true;
        p.halign = h;
        p.valign = v;
        // Positions that no case here would compute, so finding 777 or 888 after the reflow proves
        // that the axis was not written.
        b->x = 777;
        b->y = 888;
    };
    runAll({
        {"centred in the content box, the padding counted once",
         padded,
         {{20, 10}, {20, 10}, {10, 4}},
         [&](Flow& f, std::vector<FlowBox*>& b) { absolute(f, b[2], Align::Middle, std::nullopt); },
         {{4, 4}, {24, 4}, {19, 888}},
         48,
         18},
        {"right and bottom",
         padded,
         {{20, 10}, {20, 10}, {10, 4}},
         [&](Flow& f, std::vector<FlowBox*>& b) { absolute(f, b[2], Align::Right, Align::Bottom); },
         {{4, 4}, {24, 4}, {34, 10}},
         48,
         18},
        {"without alignments: untouched and taking no room",
         padded,
         {{20, 10}, {500, 500}, {20, 10}},
         [&](Flow& f, std::vector<FlowBox*>& b) { absolute(f, b[1], std::nullopt, std::nullopt); },
         {{4, 4}, {777, 888}, {24, 4}},
         48,
         18},
        {"vertical: centred in the content box",
         [&](Flow& f) {
             // Two children of 10 make the content box y 4..24, so Middle puts the child at 4 +
             // (20 - 10) / 2 = 9. The size of 28 by 28 comes from the two ordinary children and
             // the paddings.
             padded(f);
             f.layout = Layout::Vertical;
         },
         {{20, 10}, {20, 10}, {4, 10}},
         [&](Flow& f, std::vector<FlowBox*>& b) { absolute(f, b[2], Align::Left, Align::Middle); },
         {{4, 4}, {4, 14}, {4, 9}},
         28,
         28},
        {"stack: only the axes with an alignment",
         [](Flow& f) { f.layout = Layout::Stack; },
         {{20, 10}, {4, 4}},
         [&](Flow& f, std::vector<FlowBox*>& b) { absolute(f, b[1], std::nullopt, Align::Bottom); },
         {{0, 0}, {777, 6}},
         20,
         10},
    });
}

TEST(FlowLayout, HiddenChildrenKeepTheirPlaceAndMeasure)
{
    Flow flow;
    auto* a = new FlowBox(&flow, 10, 10);
    auto* b = new FlowBox(&flow, 20, 10);
    auto* c = new FlowBox(&flow, 30, 10);
    flow.reflow();
    EXPECT_EQ(c->x, 30);
    b->visible = false;
    // Changed so that a new measure of the hidden box would show as 99. The record must keep 20,
    // while the next child closes up to x 10 and the flow shrinks to 10 + 30 = 40.
    b->m_w = 99;
    flow.reflow();
    EXPECT_EQ(b->x, 10) << "not moved";
    EXPECT_EQ(flow.findProps(b).calculatedWidth, 20) << "not measured";
    EXPECT_EQ(c->x, 10);
    EXPECT_EQ(flow.calculatedWidth, 40);
    (void)a;
}

TEST(FlowLayout, MeasuresAnyNodeByItsBounds)
{
    // A plain node measures by its children (an interactive area here), a scaled child in its
    // parent's space; a node with no content counts as 0 by 0.
    Flow flow;
    auto* group = new r2::Node(&flow);
    new r2::Interact(30, 12, group);
    auto* scaled = new FlowBox(&flow, 10, 10);
    scaled->setScale(2, 3);
    auto* empty = new r2::Node(&flow);
    auto* last = new FlowBox(&flow, 5, 5);
    // The empty node takes no width but still gets its spacing: 30 + 1 = 31, then 31 + 20 + 1 =
    // 52, then 52 + 0 + 1 = 53, and 53 + 5 = 58 in all. The height is the scaled box's, 10 * 3 =
    // 30.
    flow.horizontalSpacing = 1;
    flow.valign = Align::Top;
    flow.reflow();
    EXPECT_EQ(scaled->x, 31);
    EXPECT_EQ(empty->x, 52);
    EXPECT_EQ(last->x, 53);
    EXPECT_EQ(flow.calculatedWidth, 58);
    EXPECT_EQ(flow.calculatedHeight, 30);
}

TEST(FlowLayout, UnknownLayoutLeavesTheChildrenAlone)
{
    Flow flow;
    auto* b = new FlowBox(&flow, 10, 10);
    b->x = 5;
    // A value that matches no layout: the reflow must then move no child and report 0 by 0,
    // although the box itself measures 10 by 10.
    flow.layout = static_cast<Layout>(9);
    flow.reflow();
    EXPECT_EQ(b->x, 5);
    EXPECT_EQ(flow.calculatedWidth, 0);
    EXPECT_EQ(flow.calculatedHeight, 0);
}

TEST(FlowLayout, LimitsFromTheConstraint)
{
    Flow flow;
    flow.maxWidth = 300;
    flow.updateLimits();
    EXPECT_EQ(flow.realMaxWidth, 300);
    // Of the maximum of 300 and the constraint of 200 the smaller one counts; once maxWidth is
    // reset, the constraint holds alone.
    flow.constraintWidth = 200;
    flow.updateLimits();
    EXPECT_EQ(flow.realMaxWidth, 200);
    flow.maxWidth.reset();
    flow.updateLimits();
    EXPECT_EQ(flow.realMaxWidth, 200);
    flow.minWidth = 250;
    // Cleared by hand so that the check below shows updateLimits setting it again when a real
    // limit changes.
    flow.needReflow = false;
    flow.updateLimits();
    EXPECT_EQ(flow.realMaxWidth, 250) << "the minimum wins over a smaller maximum";
    EXPECT_EQ(flow.realMinWidth, 250);
    EXPECT_TRUE(flow.needReflow);
    // The constraint now gives the minimum as well: 199.5 is rounded up to 200 and takes the place
    // of the minWidth of 250 that applied before.
    flow.fitSceneWidth = true;
    flow.constraintWidth = 199.5f;
    flow.updateLimits();
    EXPECT_EQ(flow.realMinWidth, 200) << "the scene's width, rounded up";
    flow.needReflow = false;
    flow.updateLimits();
    EXPECT_FALSE(flow.needReflow) << "nothing changed";
    // The height was given no limit and no constraint, and -1 stands for that.
    EXPECT_EQ(flow.realMaxHeight, -1);
    EXPECT_EQ(flow.realMinHeight, -1);
}

// ---- Records and the reflow protocol ------------------------------------------------------

class FlowProtocol : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        m_devices->setResolution(1600, 900);
    }
    void TearDown() override
    {
        // The hook may hold references to locals of the test that has just ended, so it goes
        // before anything torn down below can trace through it.
        rs::traceHook = nullptr;
        m_devices.reset();
        FrameHarness::TearDown();
    }
    std::unique_ptr<Vantu::DeviceMgr> m_devices;
};

// Each child carries a tag in its vars and the same number as offsetX in its record. After every
// random change to the hierarchy the two must still match index by index, which fails as soon as a
// record is lost, doubled or left in the old order.
TEST_F(FlowProtocol, RecordsFollowTheirChildrenThroughEveryChange)
{
    Flow flow;
    std::vector<r2::Node*> kids;
    // The fixed seed gives the same sequence of operations on every run, so a failing step can be
    // reproduced.
    std::mt19937 rng(47);
    // Tags start at 1 because a fresh record has offsetX 0: a record that was silently replaced
    // cannot pass for a tagged one.
    int nextTag = 1;
    auto tagOf = [&](r2::Node* n) { return int(n->vars.getInt("tag", 0)); };
    // Adds a tagged box at the given index, or at the end for a negative one.
    auto add = [&](int at) {
        auto* n = new FlowBox(nullptr, 1, 1);
        n->vars.setInt("tag", nextTag);
        if (at < 0)
            flow.addChild(n);
        else
            flow.addChildAt(n, at);
        // Must follow the insertion, since getProps for a node that is not a child yet would hand
        // out the dummy record and the tag would be lost.
        flow.getProps(n).offsetX = nextTag++;
        kids.push_back(n);
    };
    for (int i = 0; i < 4; ++i)
        add(-1);
    for (int step = 0; step < 400; ++step)
    {
        const int n = int(flow.children.size());
        // Null when the flow has no children, which also avoids a remainder by zero; the cases
        // that need a child test for it.
        r2::Node* some = n ? flow.children[size_t(rng() % size_t(n))] : nullptr;
        switch (rng() % 7)
        {
        case 0: add(-1); break;
        // The index runs from 0 to n inclusive, n being an insertion after the last child;
        // setChildIndex below stays within 0 to n - 1.
        case 1: add(int(rng() % size_t(n + 1))); break;
        case 2:
            if (some)
                flow.setChildIndex(some, int(rng() % size_t(n)));
            break;
        case 3:
            if (some)
            {
                flow.removeChild(some);
                flow.addChild(some);
                // Written again after the child returns, so the check does not count on a record
                // outliving the removal.
                flow.getProps(some).offsetX = tagOf(some);
            }
            break;
        case 4:
            if (some)
                some->toFront();
            break;
        case 5:
            if (some)
                some->toBack();
            break;
        case 6:
            // Leaves at least two children, so there is still an order to get wrong in the
            // following steps.
            if (some && n > 2)
            {
                kids.erase(std::find(kids.begin(), kids.end(), some));
                some->destroy();
            }
            break;
        }
        // Compared first, so the loop below cannot read past the end of props.
        ASSERT_EQ(flow.props.size(), flow.children.size()) << "step " << step;
        for (size_t i = 0; i < flow.children.size(); ++i)
            ASSERT_EQ(flow.props[i].offsetX, tagOf(flow.children[i])) << "step " << step << " index " << i;
    }
}

TEST_F(FlowProtocol, ChildOutsideTheFlowGetsAFreshDummy)
{
    std::vector<std::string> lines;
    rs::traceHook = [&](const char* t) { lines.push_back(t); };
    Flow flow;
    r2::Node stranger;
    // The record handed out belongs to no child. It is cleared for the next caller, so what is
    // written here must not turn up in the findProps calls below.
    Flow::ChildProps& d = flow.getProps(&stranger);
    d.offsetX = 42;
    d.isAbsolute = true;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("failure to retrieve element, it's probably not in the children"), std::string::npos);
    EXPECT_EQ(flow.findProps(&stranger).offsetX, 0) << "the last caller's writes are gone";
    EXPECT_FALSE(flow.findProps(&stranger).isAbsolute);
    EXPECT_EQ(lines.size(), 1u) << "findProps is silent";

    auto* kid = new FlowBox(&flow, 1, 1);
    // The values are keyed by the child's pointer, so removing the child has to drop the entry, or
    // it would stay under a node that is no longer there.
    flow.setChildValues(kid, 3, 4);
    EXPECT_EQ(flow.childValues.at(kid), std::make_pair(3, 4));
    flow.removeChild(kid);
    EXPECT_EQ(flow.childValues.count(kid), 0u);
    // Once removed, the box has no parent, so the test deletes it.
    delete kid;
}

TEST_F(FlowProtocol, LazyReflow)
{
    Flow flow;
    int reflows = 0;
    int starts = 0;
    // Two counters, so a reflow that starts without reporting its end, or the reverse, would show.
    flow.onReflowStart.add([&] { ++starts; });
    flow.onReflowEnd.add([&] { ++reflows; });
    auto* b = new FlowBox(&flow, 10, 10);
    EXPECT_TRUE(flow.needReflow);
    flow.update(0.016);
    EXPECT_EQ(reflows, 1);
    EXPECT_EQ(starts, 1);
    flow.update(0.016);
    EXPECT_EQ(reflows, 1) << "nothing changed";

    // Fetching a child's record and writing to it is enough to ask for a reflow; no separate call
    // is needed.
    flow.getProps(b).offsetX = 7;
    EXPECT_TRUE(flow.needReflow);
    // Suspension holds the request back without dropping it: needReflow stays set, and the first
    // update after the release runs the reflow with no further change.
    flow.reflowSuspended = true;
    flow.update(0.016);
    EXPECT_EQ(reflows, 1) << "suspended";
    flow.reflowSuspended = false;
    flow.update(0.016);
    EXPECT_EQ(reflows, 2);
    EXPECT_EQ(b->x, 7);

    // Taking the constraint from the scene: one reflow per change of the scene's width.
    r2::Scene scene;
    scene.stopListening();
    scene.setSceneSize(300, 200);
    scene.addChild(&flow);
    flow.fitSceneWidth = true;
    // With fitSceneWidth on, the real minimum is the scene's 300 and not this 0. Right then puts
    // the 10 wide box at 290, and its offset of 7 makes 297; at a width of 400 it is 397.
    flow.minWidth = 0;
    flow.halign = Align::Right;
    flow.update(0.016);
    EXPECT_EQ(reflows, 3);
    EXPECT_EQ(flow.constraintWidth, 300);
    // Just the width was asked to follow the scene, so the height constraint stays at -1.
    EXPECT_EQ(flow.constraintHeight, -1);
    EXPECT_EQ(flow.calculatedWidth, 300) << "the minimum follows the scene";
    EXPECT_EQ(b->x, 297);
    flow.update(0.016);
    EXPECT_EQ(reflows, 3);
    scene.setSceneSize(400, 200);
    flow.update(0.016);
    flow.update(0.016);
    EXPECT_EQ(reflows, 4);
    EXPECT_EQ(b->x, 397);
    // The flow is a local, and the scene, declared later, is destroyed first; taking the flow out
    // leaves the scene no child that it did not get from new.
    scene.removeChild(&flow);
}

TEST_F(FlowProtocol, AHandlerMayDestroyTheFlow)
{
    // Both signals are tried through both ways in, since update too has to stop using the flow
    // once the reflow inside it has ended it.
    struct Row
    {
        const char* name;
        bool onEnd;
        bool throughUpdate;
    };
    const Row rows[] = {
        {"reflow start, direct reflow", false, false},
        {"reflow end, direct reflow", true, false},
        {"reflow start, during update", false, true},
        {"reflow end, during update", true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto* flow = new Flow();
        new FlowBox(flow, 10, 10);
        (row.onEnd ? flow->onReflowEnd : flow->onReflowStart).add([flow] { flow->destroy(); });
        // Set up before the handler can run: the raw pointer must not be used after the flow has
        // destroyed itself, and the watch answers null from then on.
        const r2::NodeWatch watch(flow);
        if (row.throughUpdate)
        {
            // Makes sure that update reaches the reflow, as it skips it when nothing is marked.
            flow->needReflow = true;
            flow->update(0.016);
        }
        else
            flow->reflow();
        EXPECT_EQ(watch.get(), nullptr) << "ended, and nothing of it touched afterwards (ASan)";
    }
}

} // namespace
