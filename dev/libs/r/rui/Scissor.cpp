/*
 * Turns a node's clip rectangle into whole target pixels and holds it as the scissor while the
 * children draw. draw picks the target size, computeClip maps the rectangle with mapClip and cuts
 * it to the target with clampClip, and Node::draw then runs between a push and a pop of the
 * scissor. mapClip and clampClip are static and touch no node state, so the arithmetic can be
 * checked apart from drawing.
 */
#include "rui/Scissor.h"

#include "r2/RenderContext.h"
#include "rs/Framework.h"

#include <algorithm>
#include <cmath>

namespace r2 {

namespace {

// Element (row, column) of a matrix stored row after row.
float at(const Vantu::Matrix44& m, int row, int col)
{
    return m.m[4 * row + col];
}

void mapPoint(const Vantu::Matrix44& m, double px, double py, double& outX, double& outY)
{
    // The point lies at z = 0, so column 2 is left out. Translation sits in column 3, and w stays
    // 1 for a matrix whose last row is 0, 0, 0, 1.
    const double w = at(m, 3, 0) * px + at(m, 3, 1) * py + at(m, 3, 3);
    outX = (at(m, 0, 0) * px + at(m, 0, 1) * py + at(m, 0, 3)) / w;
    outY = (at(m, 1, 0) * px + at(m, 1, 1) * py + at(m, 1, 3)) / w;
}

} // namespace

// The screen size is read once, at construction; a later change of the screen does not alter the
// rectangle.
Scissor::Scissor(Node* p)
    : Scissor(0.0, 0.0, static_cast<double>(rs::getScreenWidth()), static_cast<double>(rs::getScreenHeight()), p)
{
}

Scissor::Scissor(double px, double py, double w, double h, Node* p)
    : Node(p), clipX(px), clipY(py), clipWidth(w), clipHeight(h)
{
    setName("r2::Scissor");
}

Scissor::Clip Scissor::mapClip(double px, double py, double w, double h, const Vantu::Matrix44* m)
{
    Clip c;
    if (!m)
    {
        c.x = static_cast<int32_t>(std::trunc(px));
        c.y = static_cast<int32_t>(std::trunc(py));
        c.width = static_cast<int32_t>(std::rint(std::fabs(w)));
        c.height = static_cast<int32_t>(std::rint(std::fabs(h)));
        // A negative size extends back from the position, so the far edge becomes the origin: px
        // 10.7 with w -4.2 gives x 6 and width 4.
        if (w < 0.0)
            c.x = static_cast<int32_t>(std::trunc(px + w));
        if (h < 0.0)
            c.y = static_cast<int32_t>(std::trunc(py + h));
        return c;
    }
    double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
    mapPoint(*m, px, py, ax, ay);
    mapPoint(*m, px + w, py + h, bx, by);
    c.x = static_cast<int32_t>(std::trunc(ax));
    // Take the smaller of the two mapped edges. Corners mapped to 100 and 40 give x 40 and, below,
    // width 60.
    if (!(ax < bx))
        c.x = static_cast<int32_t>(std::trunc(bx));
    c.y = static_cast<int32_t>(std::trunc(ay));
    if (!(ay < by))
        c.y = static_cast<int32_t>(std::trunc(by));
    // A mirroring matrix swaps the corners: the extent is what clips.
    c.width = static_cast<int32_t>(std::rint(std::fabs(bx - ax)));
    c.height = static_cast<int32_t>(std::rint(std::fabs(by - ay)));
    return c;
}

Scissor::Clip Scissor::clampClip(const Clip& clip, int32_t targetWidth, int32_t targetHeight)
{
    // 64-bit sums keep position plus size from overflowing. An x of -20 with width 50 spans -20 to
    // 30, and after the cut at 0 it leaves x 0 and width 30, not 50.
    int64_t x0 = clip.x;
    int64_t y0 = clip.y;
    int64_t x1 = x0 + std::max(clip.width, 0);
    int64_t y1 = y0 + std::max(clip.height, 0);
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    if (targetWidth > 0)
        x1 = std::min<int64_t>(x1, targetWidth);
    if (targetHeight > 0)
        y1 = std::min<int64_t>(y1, targetHeight);
    Clip c;
    if (x1 <= x0 || y1 <= y0)
        return c;
    c.x = static_cast<int32_t>(x0);
    c.y = static_cast<int32_t>(y0);
    c.width = static_cast<int32_t>(x1 - x0);
    c.height = static_cast<int32_t>(y1 - y0);
    return c;
}

Scissor::Clip Scissor::computeClip(int32_t targetWidth, int32_t targetHeight)
{
    Clip c;
    if (transformed)
    {
        syncMatrix();
        const Vantu::Matrix44 global = getGlobalMatrix();
        c = mapClip(clipX, clipY, clipWidth, clipHeight, &global);
    }
    else
        c = mapClip(clipX, clipY, clipWidth, clipHeight, nullptr);
    return clampClip(c, targetWidth, targetHeight);
}

void Scissor::draw(RenderContext* ctx)
{
    if (!visible || !ctx)
        return;
    int32_t targetW = ctx->viewport.width;
    int32_t targetH = ctx->viewport.height;
    // A context without a usable viewport size falls back to the screen, since clampClip would
    // read a size of 0 as no upper bound.
    if (targetW <= 0 || targetH <= 0)
    {
        targetW = rs::getScreenWidth();
        targetH = rs::getScreenHeight();
    }
    const Clip clip = computeClip(targetW, targetH);
    // Nothing left to draw into: an empty scissor would switch clipping off instead.
    if (clip.isEmpty())
        return;
    // The early returns all come before this push, so pushes and pops stay paired.
    ctx->pushScissor();
    ctx->setScissor(clip.x, clip.y, clip.width, clip.height);
    Node::draw(ctx);
    ctx->popScissor();
}

void Scissor::getLocalContentBounds(Bounds& out)
{
    if (!transformed)
    {
        out = Bounds(clipX, clipY, clipX + clipWidth, clipY + clipHeight);
        return;
    }
    // The mapped rectangle met with a plain node's empty content: nothing of its own.
    out = Bounds();
}

} // namespace r2
