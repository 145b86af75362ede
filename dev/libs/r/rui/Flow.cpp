/*
 * Arranges the visible children in rows, columns or a stack and derives the flow's own size from
 * them. Each child has a record in props at the same index as in children; the add and remove
 * hooks keep the two in step. Changes only set needReflow, and update then runs reflow, which
 * refreshes the limits from the scene, fills a Run and hands it to one layout method. Rows and
 * columns take two passes: the first measures, breaks lines and settles the cross axis, the second
 * aligns along the line using the sizes and breaks stored by the first.
 */
#include "rui/Flow.h"

#include "r2/Scene.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace r2 {

namespace {

// The limit of an axis without a maximum size: nothing ever wraps against it.
constexpr int32_t kNoLimit = 100000000;
// The icon glyph of the editor's header (a grid), UTF-8.
constexpr const char* kFlowHeader = "\xee\x97\x83 Flow"; // U+E5C3

int32_t halfOf(int32_t v)
{
    // Rounds toward zero for either sign: 7 gives 3 and -7 gives -3, so a child larger than its
    // line is shifted back by the same rule.
    return static_cast<int32_t>(std::trunc(static_cast<double>(v) * 0.5));
}

} // namespace

Flow::Flow(Node* p) : Node(p)
{
    setName("Flow");
}

Flow::~Flow() = default;

const char* Flow::layoutName(Layout l)
{
    switch (l)
    {
    case Layout::Horizontal: return "Horizontal";
    case Layout::Vertical: return "Vertical";
    case Layout::Stack: return "Stack";
    }
    return "?";
}

const char* Flow::alignName(Align a)
{
    switch (a)
    {
    case Align::Top: return "Top";
    case Align::Left: return "Left";
    case Align::Right: return "Right";
    case Align::Middle: return "Middle";
    case Align::Bottom: return "Bottom";
    }
    return "?";
}

// ---- Records ------------------------------------------------------------------------------

void Flow::onChildAdded(Node* child)
{
    Node::onChildAdded(child);
    // The base call and this lookup rely on the child already being in the list; its position
    // there decides where the record goes.
    const int32_t index = getChildIndex(child);
    if (index < 0)
        return;
    ChildProps record;
    // A child moved within the flow (taken out and put back at once) keeps its record.
    if (m_moving.node == child && m_moving.uid == child->uid)
        record = m_moving.props;
    // The saved record is dropped by the next add, whichever child it is. Removing A, adding B and
    // then adding A again gives A a default record.
    m_moving = Moving();
    // The index is capped at the end of props, so a record list that is too short still gets a
    // valid insert position.
    props.insert(props.begin() + std::min<size_t>(static_cast<size_t>(index), props.size()), record);
    trsDirty = true;
    needReflow = true;
}

void Flow::onChildRemoved(Node* child)
{
    Node::onChildRemoved(child);
    // The child must still be in the list at this point, since its index is what finds the record.
    const int32_t index = getChildIndex(child);
    if (index < 0)
        return;
    if (static_cast<size_t>(index) < props.size())
    {
        // The uid is kept beside the pointer because a new node can be allocated at the address of
        // a dead one and must not inherit its record.
        m_moving = Moving{child, child->uid, props[static_cast<size_t>(index)]};
        props.erase(props.begin() + index);
    }
    needReflow = true;
    childValues.erase(child);
}

void Flow::syncRecords()
{
    if (props.size() == children.size())
        return;
    traceError("r2::Flow: child records out of step with the children");
    // The layout reads children and props with one shared index and no range test, so the lengths
    // must agree before it starts. Growing adds default records at the end, shrinking cuts from
    // the end.
    props.resize(children.size());
}

// Meant for editing: a hit requests a reflow even if the caller changes nothing. The reference
// points into a vector, so it is good only until a child is added or removed.
Flow::ChildProps& Flow::getProps(Node* child)
{
    const int32_t index = getChildIndex(child);
    if (index < 0 || static_cast<size_t>(index) >= props.size())
    {
        traceError("failure to retrieve element, it's probably not in the children");
        // The dummy is reset on each miss, so values written to it by an earlier caller do not
        // show up, and writes to it reach no child.
        m_dummy = ChildProps();
        return m_dummy;
    }
    needReflow = true;
    return props[static_cast<size_t>(index)];
}

// The reading counterpart of getProps: the same lookup, but it requests no reflow and a miss is
// silent.
Flow::ChildProps& Flow::findProps(Node* child)
{
    const int32_t index = getChildIndex(child);
    if (index < 0 || static_cast<size_t>(index) >= props.size())
    {
        m_dummy = ChildProps();
        return m_dummy;
    }
    return props[static_cast<size_t>(index)];
}

void Flow::setChildValues(Node* child, int32_t a, int32_t b)
{
    // Replaces an earlier pair for the same child and requests no reflow. onChildRemoved drops the
    // entry, so the map keeps no key for a child that left.
    childValues[child] = {a, b};
}

// ---- Limits and update --------------------------------------------------------------------

void Flow::updateLimits()
{
    // The old results are kept for the comparison at the end. Throughout these limits a negative
    // value means that the axis has none.
    const float oldMaxW = realMaxWidth;
    const float oldMaxH = realMaxHeight;
    const int32_t oldMinW = realMinWidth;
    const int32_t oldMinH = realMinHeight;

    // Combines a fixed maximum with the scene constraint, the smaller one winning. A maximum of
    // 300 gives 300 with a constraint of 800, 200 with a constraint of 200, and 300 with no
    // constraint at -1.
    auto maxOf = [](const std::optional<int32_t>& limit, float constraint) {
        if (!limit)
            return constraint;
        const float v = static_cast<float>(*limit);
        return constraint < 0.0f ? v : std::min(constraint, v);
    };
    realMaxWidth = maxOf(maxWidth, constraintWidth);
    realMaxHeight = maxOf(maxHeight, constraintHeight);
    // The minimum wins over the maximum: a minimum of 400 with a maximum of 300 raises the maximum
    // to 400. The test for zero or more keeps an unlimited axis unlimited.
    if (minWidth && static_cast<float>(*minWidth) > realMaxWidth && realMaxWidth >= 0.0f)
        realMaxWidth = static_cast<float>(*minWidth);
    if (minHeight && static_cast<float>(*minHeight) > realMaxHeight && realMaxHeight >= 0.0f)
        realMaxHeight = static_cast<float>(*minHeight);

    // While the axis follows the scene, the set minimum acts only as a switch and the constraint
    // supplies the number: a minimum of 100 in a scene 800 wide gives 800. Rounding up keeps a
    // fractional constraint covered.
    auto minOf = [](const std::optional<int32_t>& limit, bool fit, float constraint) -> int32_t {
        if (!limit)
            return -1;
        if (fit)
            return static_cast<int32_t>(std::ceil(constraint));
        return *limit;
    };
    realMinWidth = minOf(minWidth, fitSceneWidth, constraintWidth);
    realMinHeight = minOf(minHeight, fitSceneHeight, constraintHeight);

    // Calling this again with the same inputs requests no reflow.
    if (oldMaxW != realMaxWidth || oldMaxH != realMaxHeight || oldMinW != realMinWidth || oldMinH != realMinHeight)
        needReflow = true;
}

void Flow::sceneConstraint(float& w, float& h)
{
    Scene* scene = getScene();
    // An axis that does not follow the scene, or a flow outside a scene, gets -1, which
    // updateLimits reads as no constraint.
    w = (fitSceneWidth && scene) ? static_cast<float>(scene->width()) : -1.0f;
    h = (fitSceneHeight && scene) ? static_cast<float>(scene->height()) : -1.0f;
}

void Flow::update(double dt)
{
    // The scene size is compared on each update, so a resized scene leads to a reflow. The new
    // size is not stored here; reflow does that, together with the limits that depend on it.
    if (!inConstraintUpdate && (fitSceneWidth || fitSceneHeight))
    {
        float w = -1.0f;
        float h = -1.0f;
        sceneConstraint(w, h);
        if (w != constraintWidth || h != constraintHeight)
            needReflow = true;
    }
    // A reflow handler may end the flow.
    const LifeGuard guard(*this);
    // While reflows are suspended needReflow stays set, so the requests collapse into one layout
    // on the first update after the suspension ends.
    if (needReflow && !reflowSuspended)
    {
        reflow();
        if (guard.ended())
            return;
    }
    Node::update(dt);
}

// ---- Layout -------------------------------------------------------------------------------

bool Flow::takesPart(size_t index) const
{
    const Node* c = children[index];
    if (!c || !c->visible)
        return false;
    const ChildProps& p = props[index];
    // An absolute child without an alignment of its own is neither measured nor moved. With at
    // least one, it is measured and placed on the axes it names, but it takes no room in the line.
    return !p.isAbsolute || p.halign || p.valign;
}

void Flow::measure(size_t index, bool applyMinimums)
{
    Node* c = children[index];
    ChildProps& p = props[index];
    // The child's bounds in the flow's space, read in the child's own parent space directly
    // (the flow is that parent), which spares a matrix round trip and its rounding.
    const Bounds b = c->getLocalBoundsWithFilter();
    // Empty bounds count as zero, so such a child still occupies its padding.
    double right = 0.0;
    double bottom = 0.0;
    if (!b.isEmpty())
    {
        // The extent is counted from the child's origin, so content to the left of it or above it
        // adds nothing. A child at x 50 whose right edge is at 120.4 measures 70.4, rounded up to
        // 71; paddings of 2 and 3 make 76.
        right = b.right() - c->x;
        bottom = b.bottom() - c->y;
    }
    p.calculatedWidth = static_cast<int32_t>(std::trunc(std::ceil(right) + p.paddingLeft + p.paddingRight));
    p.calculatedHeight = static_cast<int32_t>(std::trunc(std::ceil(bottom) + p.paddingTop + p.paddingBottom));
    // Minimums apply to the padded size, and only the vertical and stacked layouts ask for them.
    if (applyMinimums)
    {
        if (p.minWidth)
            p.calculatedWidth = std::max(p.calculatedWidth, *p.minWidth);
        if (p.minHeight)
            p.calculatedHeight = std::max(p.calculatedHeight, *p.minHeight);
    }
}

int32_t Flow::restWidth(const Run& r, int32_t from) const
{
    // Adds up what follows on the same row, each child with the spacing before it: widths 50 and
    // 30 with spacing 10 give 100. It depends on the first pass, which stores both calculatedWidth
    // and the isBreak that ends the sum.
    int32_t sum = 0;
    for (int32_t i = from; i < r.n; ++i)
    {
        const size_t idx = at(r, i);
        const ChildProps& p = props[idx];
        if (!children[idx] || !children[idx]->visible || p.isAbsolute)
            continue;
        if (p.isBreak)
            break;
        sum += horizontalSpacing + p.calculatedWidth;
    }
    return sum;
}

int32_t Flow::restHeight(const Run& r, int32_t from) const
{
    // The column version of restWidth, under the same condition that the first pass has run.
    int32_t sum = 0;
    for (int32_t i = from; i < r.n; ++i)
    {
        const size_t idx = at(r, i);
        const ChildProps& p = props[idx];
        if (!children[idx] || !children[idx]->visible || p.isAbsolute)
            continue;
        if (p.isBreak)
            break;
        sum += verticalSpacing + p.calculatedHeight;
    }
    return sum;
}

namespace {

void placeX(Node* c, int32_t x)
{
    // Only one axis is written, because the layouts settle x and y at different moments.
    c->x = x;
    c->trsDirty = true;
}

void placeY(Node* c, int32_t y)
{
    c->y = y;
    c->trsDirty = true;
}

} // namespace

void Flow::alignLine(Run& r, int32_t end)
{
    // lineSize is a least height for the row, or the exact height when sizeMode is not 0. With
    // lineSize 40, a tallest child of 30 gives 40; one of 60 gives 60 in mode 0 and 40 otherwise.
    // The caller reads the adjusted lineMax to find the next row.
    if (r.lineMax < r.lineSize || (sizeMode != 0 && r.lineSize != 0))
        r.lineMax = r.lineSize;
    for (int32_t i = r.lineStart; i < end; ++i)
    {
        const size_t idx = at(r, i);
        if (!takesPart(idx))
            continue;
        const ChildProps& p = props[idx];
        // An absolute child with a vertical alignment is aligned within the row its list position
        // falls in; without one it keeps its y.
        if (p.isAbsolute && !p.valign)
            continue;
        int32_t y = r.linePos + p.offsetY + p.paddingTop;
        const Align a = p.valign.value_or(r.defV);
        // calculatedHeight includes the paddings, so the whole padded box is aligned. In a row of
        // 40 a box of 20 moves down by 10 for Middle and by 20 for Bottom; other values stay at
        // the top.
        if (a == Align::Middle)
            y += halfOf(r.lineMax - p.calculatedHeight);
        else if (a == Align::Bottom)
            y += r.lineMax - p.calculatedHeight;
        placeY(children[idx], y);
    }
    // The next call continues from here, so each child belongs to exactly one row.
    r.lineStart = end;
}

void Flow::alignColumn(Run& r, int32_t end)
{
    // The same rule as in alignLine, with widths: lineSize is a least column width, or the exact
    // one when sizeMode is not 0.
    if (r.lineMax < r.lineSize || (sizeMode != 0 && r.lineSize != 0))
        r.lineMax = r.lineSize;
    for (int32_t i = r.lineStart; i < end; ++i)
    {
        const size_t idx = at(r, i);
        if (!takesPart(idx))
            continue;
        const ChildProps& p = props[idx];
        if (p.isAbsolute && !p.halign)
            continue;
        // The column's left edge is the base; Right and Middle then move the padded box by all or
        // half of the spare width.
        int32_t x = r.linePos + p.offsetX + p.paddingLeft;
        const Align a = p.halign.value_or(r.defH);
        if (a == Align::Right)
            x += r.lineMax - p.calculatedWidth;
        else if (a == Align::Middle)
            x += halfOf(r.lineMax - p.calculatedWidth);
        placeX(children[idx], x);
    }
    r.lineStart = end;
}

void Flow::layoutHorizontal(Run& r)
{
    // Children rest on the bottom of their row unless told otherwise, while the other two layouts
    // default to the top.
    r.defH = halign.value_or(Align::Left);
    r.defV = valign.value_or(Align::Bottom);
    // An explicit line height comes first. A single row otherwise fills the minimum height: 100
    // with paddings of 10 and 10 gives 80. With multiline the rows take their height from their
    // children.
    if (lineHeight)
        r.lineSize = *lineHeight;
    else if (realMinHeight >= 0 && !multiline)
        r.lineSize = realMinHeight - paddingBottom - paddingTop;
    else
        r.lineSize = 0;

    // First pass: rows, breaks and vertical positions.
    int32_t x = paddingLeft;
    r.linePos = paddingTop;
    r.lineMax = 0;
    r.lineStart = 0;
    int32_t maxX = paddingLeft;
    for (int32_t i = 0; i < r.n; ++i)
    {
        const size_t idx = at(r, i);
        if (!takesPart(idx))
            continue;
        measure(idx, false);
        ChildProps& p = props[idx];
        // Absolute children are skipped only after measuring, because their size is still needed
        // for alignment.
        if (p.isAbsolute)
            continue;
        // Nothing breaks at the start of a row, so a child wider than the limit stays there
        // instead of leaving an empty row. With an inner limit of 200, widths of 90 and spacing
        // 10, the second child ends at 190 and fits, while the third would end at 290 and breaks.
        // A lineBreak works without multiline too.
        const bool breaks = x - paddingLeft > 0 &&
                            ((multiline && p.calculatedWidth - paddingLeft + x > r.innerLimitW) || p.lineBreak);
        if (breaks)
        {
            // The finished row is aligned before the advance, because alignLine may change
            // lineMax, which is part of the step to the next row.
            alignLine(r, i);
            r.linePos += verticalSpacing + r.lineMax;
            x = paddingLeft;
            r.lineMax = 0;
        }
        // Stored even when false, so a break from an earlier layout does not survive into the
        // second pass.
        p.isBreak = breaks;
        const int32_t right = x + p.calculatedWidth;
        x = right + horizontalSpacing;
        // The right edge is taken before the spacing is added, so trailing spacing does not widen
        // the flow.
        maxX = std::max(maxX, right);
        r.lineMax = std::max(r.lineMax, p.calculatedHeight);
    }
    // Closes the last row, which no break has ended. linePos already contains the top padding: two
    // rows of 30 with spacing 5 and paddings of 10 give 10 + 30 + 45 = 85.
    alignLine(r, r.n);
    r.height = paddingBottom + r.lineMax + r.linePos;
    r.width = maxX + paddingRight;
    if (realMinWidth >= 0)
        r.width = std::max(r.width, realMinWidth);
    const int32_t contentRight = r.width - paddingRight;

    // Second pass: horizontal positions.
    x = paddingLeft;
    // Zero means that the current group has not been moved yet. Once a group is shifted, its later
    // children simply follow on from x.
    int32_t shift = 0;
    std::optional<Align> previous;
    for (int32_t i = 0; i < r.n; ++i)
    {
        const size_t idx = at(r, i);
        if (!takesPart(idx))
            continue;
        const ChildProps& p = props[idx];
        Node* c = children[idx];
        if (p.isAbsolute)
        {
            // Absolute children align to the content box of the whole flow and leave x alone, so
            // their neighbours close up around them. Their own padding counts in the width but is
            // not added to the position.
            if (!p.halign)
                continue;
            switch (*p.halign)
            {
            case Align::Left: placeX(c, p.offsetX + paddingLeft); break;
            case Align::Right: placeX(c, contentRight - p.calculatedWidth + p.offsetX); break;
            case Align::Middle:
                placeX(c, p.offsetX + paddingLeft +
                              static_cast<int32_t>(std::trunc((contentRight - paddingLeft - p.calculatedWidth) / 2.0)));
                break;
            default: break;
            }
            continue;
        }
        if (p.isBreak)
        {
            x = paddingLeft;
            shift = 0;
        }
        const Align a = p.halign.value_or(r.defH);
        // A change of alignment starts a new group. The optionals are compared, so an unset
        // alignment and an explicit one equal to the default count as different.
        if (p.halign != previous)
            shift = 0;
        previous = p.halign;
        if (shift == 0)
        {
            // The space left once this child and the rest of its row are placed. With contentRight
            // 300, x at 0, two children of 50 and spacing 10, room is 300 - (60 + 50) = 190; Right
            // puts them at 190 and 250, ending at 300, and Middle starts at 95.
            const int32_t room = contentRight - x - (restWidth(r, i + 1) + p.calculatedWidth);
            if (a == Align::Right)
                shift = room;
            else if (a == Align::Middle)
                shift = halfOf(room);
            x += shift;
        }
        placeX(c, p.offsetX + p.paddingLeft + x);
        x += p.calculatedWidth + horizontalSpacing;
    }
}

void Flow::layoutVertical(Run& r)
{
    r.defH = halign.value_or(Align::Left);
    r.defV = valign.value_or(Align::Top);
    // The same choice as for rows, with widths: an explicit column width, then the inner minimum
    // width of a single column, then the children themselves.
    if (colWidth)
        r.lineSize = *colWidth;
    else if (realMinWidth >= 0 && !multiline)
        r.lineSize = realMinWidth - paddingRight - paddingLeft;
    else
        r.lineSize = 0;

    // First pass: columns, breaks and horizontal positions.
    int32_t y = paddingTop;
    r.linePos = paddingLeft;
    r.lineMax = 0;
    r.lineStart = 0;
    int32_t maxY = paddingTop;
    for (int32_t i = 0; i < r.n; ++i)
    {
        const size_t idx = at(r, i);
        if (!takesPart(idx))
            continue;
        measure(idx, true);
        ChildProps& p = props[idx];
        if (p.isAbsolute)
            continue;
        // The first child of a column stays even if it is too tall. With an inner limit of 100,
        // heights of 40 and spacing 10, the second child ends at 90 and fits, while the third
        // would end at 140 and opens a new column.
        const bool breaks = y - paddingTop > 0 &&
                            ((multiline && y - paddingTop + p.calculatedHeight > r.innerLimitH) || p.lineBreak);
        if (breaks)
        {
            // Aligned before linePos moves on, since the column's final width is known only after
            // alignColumn.
            alignColumn(r, i);
            r.linePos += horizontalSpacing + r.lineMax;
            y = paddingTop;
            r.lineMax = 0;
        }
        p.isBreak = breaks;
        // A provisional y: the second pass writes it again for the same children once the total
        // height, and so the free room, is known.
        placeY(children[idx], p.offsetY + p.paddingTop + y);
        const int32_t bottom = y + p.calculatedHeight;
        y = bottom + verticalSpacing;
        maxY = std::max(maxY, bottom);
        r.lineMax = std::max(r.lineMax, p.calculatedWidth);
    }
    alignColumn(r, r.n);
    r.width = r.linePos + r.lineMax + paddingRight;
    r.height = maxY + paddingBottom;
    // Applied before contentBottom is taken, so Middle and Bottom align within the enlarged
    // height.
    if (realMinHeight >= 0)
        r.height = std::max(r.height, realMinHeight);
    const int32_t contentBottom = r.height - paddingBottom;

    // Second pass: vertical positions.
    y = paddingTop;
    int32_t shift = 0;
    std::optional<Align> previous;
    for (int32_t i = 0; i < r.n; ++i)
    {
        const size_t idx = at(r, i);
        if (!takesPart(idx))
            continue;
        const ChildProps& p = props[idx];
        Node* c = children[idx];
        if (p.isAbsolute)
        {
            if (!p.valign)
                continue;
            switch (*p.valign)
            {
            case Align::Top: placeY(c, p.offsetY + paddingTop); break;
            // Centres in the content box: with paddingTop 10, contentBottom 190 and a child 60
            // high, the gap is (190 - 60 - 10) / 2 = 60 and y becomes 70 plus the offset.
            case Align::Middle:
                placeY(c,
                       p.offsetY + paddingTop +
                           static_cast<int32_t>(std::trunc((contentBottom - p.calculatedHeight - paddingTop) / 2.0)));
                break;
            case Align::Bottom: placeY(c, p.offsetY + contentBottom - p.calculatedHeight); break;
            default: break;
            }
            continue;
        }
        if (p.isBreak)
        {
            y = paddingTop;
            shift = 0;
        }
        const Align a = p.valign.value_or(r.defV);
        if (p.valign != previous)
            shift = 0;
        previous = p.valign;
        if (shift == 0)
        {
            // Works as in the rows: with contentBottom 300, two children of 40 and spacing 10,
            // room is 300 - 40 - 0 - 50 = 210, so Bottom puts them at 210 and 260.
            const int32_t room = contentBottom - p.calculatedHeight - y - restHeight(r, i + 1);
            if (a == Align::Bottom)
                shift = room;
            else if (a == Align::Middle)
                shift = halfOf(room);
            y += shift;
        }
        placeY(c, p.offsetY + p.paddingTop + y);
        y += p.calculatedHeight + verticalSpacing;
    }
}

void Flow::layoutStack(Run& r)
{
    r.defH = halign.value_or(Align::Left);
    r.defV = valign.value_or(Align::Top);
    int32_t maxW = 0;
    int32_t maxH = 0;
    for (int32_t i = 0; i < r.n; ++i)
    {
        const size_t idx = at(r, i);
        if (!takesPart(idx))
            continue;
        measure(idx, true);
        const ChildProps& p = props[idx];
        // Absolute children are measured for their alignment but do not enlarge the stack.
        if (p.isAbsolute)
            continue;
        maxW = std::max(maxW, p.calculatedWidth);
        maxH = std::max(maxH, p.calculatedHeight);
    }
    // This is the position of the content's right edge, left padding included. With sizeMode set
    // and a positive maximum it is fixed by that maximum; otherwise the widest child or the
    // minimum decides. A child of 100, paddings of 10 and a minimum of 200 give max(110, 190) =
    // 190, for a width of 200.
    const int32_t right = (sizeMode != 0 && realMaxWidth > 0.0f)
                              ? static_cast<int32_t>(std::floor(realMaxWidth - paddingRight))
                              : std::max(maxW + paddingLeft, realMinWidth - paddingRight);
    const int32_t bottom = (sizeMode != 0 && realMaxHeight > 0.0f)
                               ? static_cast<int32_t>(std::floor(realMaxHeight - paddingBottom))
                               : std::max(maxH + paddingTop, realMinHeight - paddingBottom);
    r.width = right + paddingRight;
    r.height = bottom + paddingBottom;

    for (int32_t i = 0; i < r.n; ++i)
    {
        const size_t idx = at(r, i);
        if (!takesPart(idx))
            continue;
        const ChildProps& p = props[idx];
        // Left is the starting value, and an alignment that belongs to the other axis falls back
        // to it.
        int32_t cx = paddingLeft;
        switch (p.halign.value_or(r.defH))
        {
        case Align::Right: cx = right - p.calculatedWidth; break;
        case Align::Middle:
            cx = paddingLeft + static_cast<int32_t>(std::trunc((right - paddingLeft - p.calculatedWidth) / 2.0));
            break;
        default: break;
        }
        int32_t cy = paddingTop;
        switch (p.valign.value_or(r.defV))
        {
        case Align::Middle:
            cy = paddingTop + static_cast<int32_t>(std::trunc((bottom - paddingTop - p.calculatedHeight) / 2.0));
            break;
        case Align::Bottom: cy = bottom - p.calculatedHeight; break;
        default: break;
        }
        // An absolute child keeps its coordinate on an axis for which it has no alignment of its
        // own, even though the default was used to compute one.
        if (!p.isAbsolute || p.halign)
            placeX(children[idx], p.offsetX + p.paddingLeft + cx);
        if (!p.isAbsolute || p.valign)
            placeY(children[idx], p.offsetY + p.paddingTop + cy);
    }
}

void Flow::reflow()
{
    const LifeGuard guard(*this);
    syncMatrix();
    // A handler that destroys the flow ends the layout here.
    onReflowStart.trigger();
    if (guard.ended())
        return;

    // Refreshed here as well as checked in update, so a direct call to reflow also works with the
    // current scene size.
    if (!inConstraintUpdate && (fitSceneWidth || fitSceneHeight))
    {
        float w = -1.0f;
        float h = -1.0f;
        sceneConstraint(w, h);
        if (w != constraintWidth || h != constraintHeight)
        {
            // While the flag is set, update and reflow skip their constraint checks, so
            // recomputing the limits cannot start a nested round.
            inConstraintUpdate = true;
            constraintWidth = w;
            constraintHeight = h;
            updateLimits();
            inConstraintUpdate = false;
        }
    }

    // Done after the start signal, whose handlers may have added or removed children, and before
    // the count is taken.
    syncRecords();
    Run r;
    r.n = static_cast<int32_t>(children.size());
    r.hasMaxW = realMaxWidth >= 0.0f;
    r.hasMaxH = realMaxHeight >= 0.0f;
    // Fractions are cut, so 300.7 limits to 300. An unlimited axis gets a huge number instead, so
    // the break tests need no special case.
    r.limitW = r.hasMaxW ? static_cast<int32_t>(std::floor(realMaxWidth)) : kNoLimit;
    r.limitH = r.hasMaxH ? static_cast<int32_t>(std::floor(realMaxHeight)) : kNoLimit;
    r.innerLimitW = r.limitW - (paddingRight + paddingLeft);
    r.innerLimitH = r.limitH - (paddingBottom + paddingTop);

    switch (layout)
    {
    case Layout::Horizontal: layoutHorizontal(r); break;
    case Layout::Vertical: layoutVertical(r); break;
    case Layout::Stack: layoutStack(r); break;
    default: break; // the children stay where they are; the size is 0 by 0
    }

    int32_t w = r.width;
    int32_t h = r.height;
    // Repeated for both axes because the row layout raises only its width to the minimum, and the
    // column layout only its height.
    if (realMinWidth >= 0)
        w = std::max(w, realMinWidth);
    if (realMinHeight >= 0)
        h = std::max(h, realMinHeight);
    // The content size is stored before clipping. With sizeMode set, content of 500 under a limit
    // of 300 reports a calculated width of 300 and a content width of 500; no child is moved by
    // this.
    contentWidth = static_cast<float>(w);
    contentHeight = static_cast<float>(h);
    if (sizeMode != 0)
    {
        if (r.hasMaxW)
            w = std::min(w, r.limitW);
        if (r.hasMaxH)
            h = std::min(h, r.limitH);
    }
    calculatedWidth = static_cast<float>(w);
    calculatedHeight = static_cast<float>(h);
    // Cleared before the end signal, so a handler that requests another reflow keeps its request
    // for the next update. Requests made earlier, during the start signal, are covered by this
    // layout.
    needReflow = false;
    // No member is touched after this, because a handler may end the flow; update checks for that
    // itself.
    onReflowEnd.trigger();
}

// ---- Editor -------------------------------------------------------------------------------

namespace {

bool alignCombo(const char* label, std::optional<Flow::Align>& value, Flow::Align whenSet)
{
    bool changed = false;
    // The label scopes the ids, since the set and unset buttons carry the same text for each
    // alignment.
    ImGui::PushID(label);
    if (value)
    {
        int v = static_cast<int>(*value);
        // The chosen index is cast straight to the enum, so the names must stay in its numeric
        // order.
        const char* names[] = {"Top", "Left", "Right", "Middle", "Bottom"};
        if (ImGui::Combo(label, &v, names, IM_ARRAYSIZE(names)))
        {
            value = static_cast<Flow::Align>(v);
            changed = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("unset"))
        {
            value.reset();
            changed = true;
        }
    }
    else
    {
        ImGui::Text("%s: nullopt", label);
        ImGui::SameLine();
        if (ImGui::Button("set"))
        {
            value = whenSet;
            changed = true;
        }
    }
    ImGui::PopID();
    return changed;
}

bool optionalInt(const char* label, std::optional<int32_t>& value)
{
    bool on = value.has_value();
    bool changed = false;
    ImGui::PushID(label);
    if (ImGui::Checkbox("##on", &on))
    {
        // Switching on starts from 0, not from the value held before it was switched off. For a
        // maximum that means a limit of zero until it is dragged up.
        if (on)
            value = 0;
        else
            value.reset();
        changed = true;
    }
    ImGui::SameLine();
    if (value)
        changed |= ImGui::DragInt(label, &*value, 1.0f, 0, 0, "%d");
    else
        ImGui::TextUnformatted(label);
    ImGui::PopID();
    return changed;
}

void optionalValue(const char* label, const std::optional<int32_t>& v)
{
    if (v)
        ImGui::Text("%s: %d", label, *v);
    else
        ImGui::Text("%s: <nullopt>", label);
}

} // namespace

void Flow::imBody()
{
    // Two levels of change: limitsChanged also recomputes the real limits, while changed only
    // requests a reflow.
    bool changed = false;
    bool limitsChanged = false;
    if (ImGui::TreeNode("Layout"))
    {
        int l = static_cast<int>(layout);
        // As with the alignments, the order of the names must match the enum values.
        const char* names[] = {"Horizontal", "Vertical", "Stack"};
        if (ImGui::Combo("layout", &l, names, IM_ARRAYSIZE(names)))
        {
            layout = static_cast<Layout>(l);
            limitsChanged = true;
        }
        limitsChanged |= ImGui::Checkbox("multiline", &multiline);
        limitsChanged |= ImGui::Checkbox("reverse", &reverse);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Control"))
    {
        ImGui::Checkbox("needReflow", &needReflow);
        // Runs the layout at once, even while reflows are suspended, because only update looks at
        // that flag.
        if (needReflow && ImGui::Button("Reflow Now"))
            reflow();
        limitsChanged |= alignCombo("halign", halign, Align::Left);
        limitsChanged |= alignCombo("valign", valign, Align::Top);
        limitsChanged |= optionalInt("minWidth", minWidth);
        limitsChanged |= optionalInt("maxWidth", maxWidth);
        limitsChanged |= optionalInt("minHeight", minHeight);
        limitsChanged |= optionalInt("maxHeight", maxHeight);
        changed |= optionalInt("lineHeight", lineHeight);
        changed |= optionalInt("colWidth", colWidth);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Boxing"))
    {
        changed |= ImGui::DragInt("paddingLeft", &paddingLeft, 1.0f, 0, 0, "%d");
        changed |= ImGui::DragInt("paddingTop", &paddingTop, 1.0f, 0, 0, "%d");
        changed |= ImGui::DragInt("paddingRight", &paddingRight, 1.0f, 0, 0, "%d");
        changed |= ImGui::DragInt("paddingBottom", &paddingBottom, 1.0f, 0, 0, "%d");
        changed |= ImGui::DragInt("horizontalSpacing", &horizontalSpacing, 1.0f, 0, 0, "%d");
        changed |= ImGui::DragInt("verticalSpacing", &verticalSpacing, 1.0f, 0, 0, "%d");
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Calcs."))
    {
        ImGui::Text("calculated: %.1f x %.1f", calculatedWidth, calculatedHeight);
        ImGui::Text("content: %.1f x %.1f", contentWidth, contentHeight);
        ImGui::Text("constraint: %.1f x %.1f", constraintWidth, constraintHeight);
        ImGui::Text("realMax: %.1f x %.1f", realMaxWidth, realMaxHeight);
        ImGui::Text("realMin: %d x %d", realMinWidth, realMinHeight);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Properties"))
    {
        for (size_t i = 0; i < props.size(); ++i)
        {
            const ChildProps& p = props[i];
            // The index serves as both id and label, so an open entry shows whichever child holds
            // that position now.
            if (!ImGui::TreeNode(reinterpret_cast<void*>(i), "%zu", i))
                continue;
            ImGui::Text("padding: %d %d %d %d", p.paddingLeft, p.paddingTop, p.paddingRight, p.paddingBottom);
            ImGui::Text("isAbsolute: %d lineBreak: %d isBreak: %d", p.isAbsolute, p.lineBreak, p.isBreak);
            ImGui::Text("halign: %s valign: %s", p.halign ? alignName(*p.halign) : "<nullopt>",
                        p.valign ? alignName(*p.valign) : "<nullopt>");
            ImGui::Text("offset: %d %d", p.offsetX, p.offsetY);
            optionalValue("minWidth", p.minWidth);
            optionalValue("minHeight", p.minHeight);
            ImGui::Text("calculated: %d x %d", p.calculatedWidth, p.calculatedHeight);
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    // Left until all the widgets have run, so several edits in one frame lead to a single
    // recomputation.
    if (limitsChanged)
        updateLimits();
    if (changed || limitsChanged)
        needReflow = true;
}

void Flow::im()
{
    if (ImGui::CollapsingHeader(kFlowHeader))
        imBody();
    Node::im();
}

} // namespace r2
