#pragma once
// The margin rules the 3-slice and the 9-slice share, along one axis of the source tile: a pair
// of margins (left and right, or top and bottom) that must fit in the tile's extent.

#include <algorithm>
#include <cmath>

namespace rd::slice {

// -1 in a setter means "keep".
constexpr int kKeep = -1;

inline int wholeExtent(double extent)
{
    return extent > 0.0 ? int(std::trunc(extent)) : 0;
}

// Margins from a description (a file, a caller) made to fit: each at least 0 and the pair at
// most the extent, the second margin giving way first.
inline void clampPair(int& first, int& second, double extent)
{
    const int whole = wholeExtent(extent);
    first = std::clamp(first, 0, whole);
    second = std::clamp(second, 0, whole - first);
}

// A setter's new margins: a new first margin that leaves no room for the second lowers it (and
// a requested second above the room left), then a new second margin lowers the first. Requested
// values other than kKeep are taken between 0 and the extent.
inline void setPair(int& first, int& second, int newFirst, int newSecond, double extent)
{
    const int whole = wholeExtent(extent);
    if (newFirst != kKeep)
        newFirst = std::clamp(newFirst, 0, whole);
    if (newSecond != kKeep)
        newSecond = std::clamp(newSecond, 0, whole);
    if (newFirst != kKeep && newFirst != first)
    {
        first = newFirst;
        if (double(newFirst) > extent - double(second))
        {
            second = int(std::trunc(extent - double(newFirst)));
            if (newSecond > second)
                newSecond = second;
        }
    }
    if (newSecond != kKeep && newSecond != second)
    {
        second = newSecond;
        if (double(first) > extent - double(newSecond))
            first = int(std::trunc(extent - double(newSecond)));
    }
}

} // namespace rd::slice
