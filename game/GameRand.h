#pragma once
// The game's draws, one definition for every actor and effect: an integer below n with the
// remainder taken non-negative, a uniform value in [0, 1) from 30 bits of one draw, and the full
// turn the angles are drawn over.

#include "rd/Rand.h"

#include <cstdint>

namespace gameRand {

inline constexpr float kTwoPi = 6.283185307179586f;

inline int32_t roll(rd::Rand& rand, int32_t n)
{
    const int32_t r = rand.next() % n;
    return r < 0 ? r + n : r;
}

// From the shared generator.
inline int32_t roll(int32_t n)
{
    return roll(*rd::Rand::get(), n);
}

inline float unit()
{
    return static_cast<float>(rd::Rand::fractionOf(rd::Rand::get()->next()));
}

} // namespace gameRand
