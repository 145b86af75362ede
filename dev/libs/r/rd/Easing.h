#pragma once
// The easing curves: nineteen fixed shapes from the progress of a play (0 at its start, 1 at its
// end) to the factor applied between a tween's start and end values. Some overshoot or end back
// at 0 on purpose. The table is constant data, complete before any static initialiser runs.

#include <cstdint>
#include <functional>

namespace rd {

enum TType : int32_t
{
    TLinear = 0,
    TLoop,
    TLoopEaseIn,
    TLoopEaseOut,
    TCos,
    TSin,
    TEase,
    TEaseIn,
    TEaseOut,
    TBurn,
    TBurnIn,
    TBurnOut,
    TZigZag,
    TJump,
    TBounceOut,
    TShake,
    TElasticEnd,
    TQuad,
    TCubic,
    TTypeCount
};

using EaseFn = double (*)(double);

// Indexed by TType; wrapped in std::function by the tweens that copy an entry.
extern const EaseFn easingTable[TTypeCount];

// The member names, as scripts see them.
const char* typeName(int32_t type);

// The curve of a type; a type outside TType reads as TLinear, with one warning per run.
EaseFn easing(int32_t type);

} // namespace rd
