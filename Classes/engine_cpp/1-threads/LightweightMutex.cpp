#include "engine_cpp/1-threads/LightweightMutex.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "platform/Cpu.h"

#include <algorithm>

namespace Vantu {

namespace {

// The most pause hints between two looks at a held mutex. Looking less often as the wait goes on
// leaves the word to its owner (whose next lock then finds it in its own cache) instead of
// pulling it from core to core on every hand-over.
constexpr int32_t kMaxPausesPerAttempt = 8;

} // namespace

void LightweightMutex::lockContended()
{
    // Up to the spin count of pause hints, each failed attempt followed by at least one: short
    // holds never reach the kernel.
    int32_t pausesLeft = m_spinCount;
    int32_t pauses = 1;
    while (pausesLeft > 0)
    {
        uint32_t expected = kFree;
        if (m_state.load(std::memory_order_relaxed) == kFree &&
            m_state.compare_exchange_weak(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        const int32_t n = std::min(pauses, pausesLeft);
        for (int32_t i = 0; i < n; ++i)
            plat::cpuPause();
        pausesLeft -= n;
        pauses = std::min(pauses * 2, kMaxPausesPerAttempt);
    }
    // Taken with the sleepers mark: whoever may sleep behind this thread is woken by its unlock.
    while (m_state.exchange(kLockedWithSleepers, std::memory_order_acquire) != kFree)
        m_state.wait(kLockedWithSleepers, std::memory_order_relaxed);
}

void LightweightMutex::unlockContended(uint32_t old)
{
    if (old == kLockedWithSleepers)
    {
        m_state.notify_one();
        return;
    }
    // An unlock of a free mutex: it stays free, so the next two lockers cannot both get in.
    const int32_t oldCount = static_cast<int32_t>(old);
    VANTU_ASSERT(oldCount > 0);
}

} // namespace Vantu
