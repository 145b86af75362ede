#pragma once
// Pooled completion counters. A producer creates one with the number of pieces of work to come,
// each finished piece decrements it, and consumers wait until it falls to a value: threads block
// on it, job fibers park on it and are handed back to their scheduler.

#include <cstdint>

namespace Vantu {

class Fiber;

// Generation in the high 16 bits, pool index in the low 16 bits.
using SyncCounterID = uint32_t;
constexpr SyncCounterID INVALID_SYNC_COUNTER_ID = 0xFFFFFFFFu;

// Hands fibers back to their scheduler.
using WakeFiberFunc = void (*)(Fiber** fibers, uint32_t count);

class SyncCounter
{
public:
    static bool isValid(SyncCounterID id) { return id != INVALID_SYNC_COUNTER_ID; }

    // A value of 0 (nothing to wait for) or below gives the invalid id.
    static void Create(SyncCounterID& out, int32_t value);
    // The value before the decrement; 0 for an invalid or finished counter.
    static int32_t Decrement(SyncCounterID id, int32_t n);
    static int32_t GetValue(SyncCounterID id);
    // Blocks the calling thread until the counter has fallen to the value or has finished. Any
    // number of threads may wait on one counter.
    static void Wait(SyncCounterID id, int32_t value);
    // Parks the fiber until the counter falls to the value; wakes it at once when it already has.
    static void AddWaitingFiber(SyncCounterID id, int32_t value, Fiber* fiber, WakeFiberFunc wakeFiberFunc);
};

} // namespace Vantu
