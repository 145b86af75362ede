/*
 * Reads the monotonic clock as 100 ns ticks: 2 s and 350 ns give 20000003.
 */
#include "engine_cpp/1-time/PerfCounter.h"

#include <time.h>

namespace Vantu {
namespace PerfCounter {

int64_t now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kFrequency + ts.tv_nsec / (1000000000 / kFrequency);
}

} // namespace PerfCounter
} // namespace Vantu
