#pragma once
// A stopwatch on the performance counter, and the one started with the program.

#include "engine_cpp/1-time/PerfCounter.h"

#include <cstdint>

namespace Vantu {

class Stopwatch
{
public:
    Stopwatch() : m_start(PerfCounter::now()), m_stop(0) {}

    // From the start to the stop, or to now while running (stop 0).
    uint64_t elapsedNanoseconds() const
    {
        const int64_t end = m_stop != 0 ? m_stop : PerfCounter::now();
        return PerfCounter::elapsedNanoseconds(m_start, end);
    }
    float elapsedMilliseconds() const { return static_cast<float>(elapsedNanoseconds() / 100) / 10000.f; }

    // Counter values in performance-counter ticks.
    int64_t m_start;
    int64_t m_stop;
};

// Started by a start-up initialiser; the timed debug print reads it.
extern Stopwatch appStopwatch;

} // namespace Vantu
