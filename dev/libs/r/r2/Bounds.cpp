/*
 * Box arithmetic in doubles, with an integer variant for pixel boxes. A box is built up by
 * starting from the empty value and merging points or other boxes with min and max, which works
 * because the empty minimum is huge and the empty maximum hugely negative. Mapping by a matrix
 * reuses that same accumulation on the corners.
 */
#include "r2/Bounds.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace r2 {

// A negative n shrinks the box and can turn it empty. On the empty box n is lost in double
// rounding at 1e20, so it stays empty.
void Bounds::grow(int32_t n)
{
    xMin -= n;
    yMin -= n;
    xMax += n;
    yMax += n;
}

void Bounds::addBounds(const Bounds& other)
{
    // A zero-width box still has real coordinates, which would stretch this one if merged.
    if (other.isEmpty())
        return;
    xMin = std::min(xMin, other.xMin);
    yMin = std::min(yMin, other.yMin);
    xMax = std::max(xMax, other.xMax);
    yMax = std::max(yMax, other.yMax);
}

// The first point added to an empty box gives a box of zero size, which still counts as empty
// until a later point widens both axes.
void Bounds::addPoint(double x, double y)
{
    xMin = std::min(xMin, x);
    yMin = std::min(yMin, y);
    xMax = std::max(xMax, x);
    yMax = std::max(yMax, y);
}

void Bounds::scaleAroundCentre(double sx, double sy)
{
    const double cx = (xMin + xMax) * 0.5;
    const double cy = (yMin + yMax) * 0.5;
    // An inverted side counts as length 0, so it collapses onto the centre. Example: (0,0,10,20)
    // scaled by 2 and 0.5 becomes (-5,5,15,15).
    const double hw = std::max(xMax - xMin, 0.0) * sx * 0.5;
    const double hh = std::max(yMax - yMin, 0.0) * sy * 0.5;
    xMin = cx - hw;
    xMax = cx + hw;
    yMin = cy - hh;
    yMax = cy + hh;
}

void Bounds::transform(const Vantu::Matrix44& m)
{
    if (isEmpty())
        return;
    const float xs[2] = {static_cast<float>(xMin), static_cast<float>(xMax)};
    const float ys[2] = {static_cast<float>(yMin), static_cast<float>(yMax)};
    Bounds out;
    // Rotation can make any corner the extreme one, so all four are mapped. z is taken as 0, hence
    // no term for the matrix's third column.
    for (float y : ys)
    {
        for (float x : xs)
        {
            const float w = m.m[12] * x + m.m[13] * y + m.m[15];
            const float px = (m.m[0] * x + m.m[1] * y + m.m[3]) / w;
            const float py = (m.m[4] * x + m.m[5] * y + m.m[7]) / w;
            out.addPoint(px, py);
        }
    }
    *this = out;
}

Bounds Bounds::getTransformed(const Vantu::Matrix44& m) const
{
    Bounds b = *this;
    b.transform(m);
    return b;
}

std::string Bounds::toString() const
{
    char text[192];
    std::snprintf(text, sizeof(text), "tlbr(%f,%f,%f,%f)", xMin, yMin, xMax, yMax);
    return text;
}

void Bounds::im()
{
    const double lo = 0.0;
    const double hi = 1000.0;
    // xMin, yMin and xMax, yMax are adjacent members.
    ImGui::DragScalarN("min", ImGuiDataType_Double, &xMin, 2, 0.1f, &lo, &hi);
    ImGui::DragScalarN("max", ImGuiDataType_Double, &xMax, 2, 0.1f, &lo, &hi);
}

// Sides are rounded separately, so the size can differ from w: centre 5 with width 5 gives 2.5 to
// 2 and 7.5 to 8, a width of 6.
IntBounds IntBounds::fromCentre(double cx, double cy, double w, double h)
{
    IntBounds b;
    b.xMin = static_cast<int32_t>(std::nearbyint(cx - w / 2));
    b.yMin = static_cast<int32_t>(std::nearbyint(cy - h / 2));
    b.xMax = static_cast<int32_t>(std::nearbyint(cx + w / 2));
    b.yMax = static_cast<int32_t>(std::nearbyint(cy + h / 2));
    return b;
}

bool IntBounds::intersectsCircle(double cx, double cy, double r) const
{
    // The clamped centre is the box's nearest point to the circle, and equals the centre when that
    // lies inside. std::clamp needs each minimum to be no greater than its maximum.
    const double px = std::clamp(cx, static_cast<double>(xMin), static_cast<double>(xMax));
    const double py = std::clamp(cy, static_cast<double>(yMin), static_cast<double>(yMax));
    const double dx = cx - px;
    const double dy = cy - py;
    return dx * dx + dy * dy < r * r;
}

std::string IntBounds::toString() const
{
    char text[160];
    std::snprintf(text, sizeof(text), "tl br(%d,%d) , (%d,%d) %dx%d", xMin, yMin, xMax, yMax, std::abs(xMax - xMin),
                  std::abs(yMax - yMin));
    return text;
}

void IntBounds::im()
{
    ImGui::DragInt2("min", &xMin, 1.0f, 0, 0, "%d");
    ImGui::DragInt2("max", &xMax, 1.0f, 0, 0, "%d");
}

} // namespace r2
