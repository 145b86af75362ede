#pragma once
// The engine's random generator; each thread has its own.

#include <cstdint>

namespace Vantu {

class Random
{
public:
    // Asserts a seed that is not positive, and stores it all the same.
    void setSeed(int32_t _seed);
    int32_t getSeed() const { return m_seed; }

    // The calling thread's generator (seed 0 until seeded).
    static Random& getThreadRandom();

private:
    int32_t m_seed = 0;
};

} // namespace Vantu
