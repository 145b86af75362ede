#pragma once
// The performance counter: a monotonic tick count in 100 ns units, and its conversions.

#include <cstdint>

namespace Vantu {
namespace PerfCounter {

// Ticks per second of now().
constexpr int64_t kFrequency = 10000000;

// Raw counter reading (100 ns ticks of the monotonic clock).
int64_t now();

// Ticks to nanoseconds, at 100 ns resolution. With 100 ns ticks this is a plain product, so it
// cannot overflow within any realistic uptime.
inline uint64_t toNanoseconds(int64_t ticks)
{
    return static_cast<uint64_t>(ticks) * (1000000000 / kFrequency);
}

inline uint64_t elapsedNanoseconds(int64_t start, int64_t end)
{
    return static_cast<uint64_t>(end - start) * (1000000000 / kFrequency);
}

} // namespace PerfCounter
} // namespace Vantu
