#pragma once
// Axis-aligned boxes exchanged by the bounds queries of nodes, elements, graphics and filters.
// y grows downward, so yMin is the top edge. The empty box is (1e20, 1e20, -1e20, -1e20); any box
// whose minimum is not below its maximum on both axes counts as empty (a zero-width box is
// empty), and mapping an empty box leaves it as it is.

#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>
#include <string>

namespace r2 {

struct Bounds
{
    static constexpr double kEmptyMin = 1e20;
    static constexpr double kEmptyMax = -1e20;

    double xMin = kEmptyMin;
    double yMin = kEmptyMin;
    double xMax = kEmptyMax;
    double yMax = kEmptyMax;

    constexpr Bounds() = default;
    constexpr Bounds(double x0, double y0, double x1, double y1) : xMin(x0), yMin(y0), xMax(x1), yMax(y1) {}

    static Bounds fromRect(double x, double y, double w, double h) { return Bounds(x, y, x + w, y + h); }

    bool isEmpty() const { return xMin >= xMax || yMin >= yMax; }
    void empty() { *this = Bounds(); }
    double left() const { return xMin; }
    double top() const { return yMin; }
    double right() const { return xMax; }
    double bottom() const { return yMax; }
    // 0 for an empty box.
    double width() const { return isEmpty() ? 0.0 : xMax - xMin; }
    double height() const { return isEmpty() ? 0.0 : yMax - yMin; }
    // xMin <= x < xMax and yMin <= y < yMax.
    bool contains(double x, double y) const { return x >= xMin && x < xMax && y >= yMin && y < yMax; }

    // Every side moved outward by n.
    void grow(int32_t n);
    // The smallest box holding both (an empty other changes nothing).
    void addBounds(const Bounds& other);
    void addPoint(double x, double y);
    void scaleAroundCentre(double sx, double sy);
    // The four corners mapped (in single precision, with the perspective divide).
    void transform(const Vantu::Matrix44& m);
    Bounds getTransformed(const Vantu::Matrix44& m) const;
    std::string toString() const;
    void im();

    friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct IntBounds
{
    int32_t xMin = 0;
    int32_t yMin = 0;
    int32_t xMax = 0;
    int32_t yMax = 0;

    // Each side rounded to the nearest integer, ties to even.
    static IntBounds fromCentre(double cx, double cy, double w, double h);
    // Whether the circle overlaps the box (a circle that only touches it does not).
    bool intersectsCircle(double cx, double cy, double r) const;
    std::string toString() const;
    void im();

    friend bool operator==(const IntBounds&, const IntBounds&) = default;
};

} // namespace r2
