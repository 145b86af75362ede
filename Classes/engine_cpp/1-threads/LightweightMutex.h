#pragma once
// A mutex for short holds: uncontended lock and unlock are one atomic operation each on one word;
// a contended lock spins on that word (a pause hint after every failed attempt) before it
// sleeps on it, and an unlock wakes a sleeper only when there is one.

#include <atomic>
#include <cstdint>

namespace Vantu {

class LightweightMutex
{
public:
    explicit LightweightMutex(int32_t spinCount = 10000) : m_spinCount(spinCount) {}
    LightweightMutex(const LightweightMutex&) = delete;
    LightweightMutex& operator=(const LightweightMutex&) = delete;

    void lock()
    {
        uint32_t expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
            [[unlikely]]
            lockContended();
    }
    void unlock()
    {
        const uint32_t old = m_state.exchange(kFree, std::memory_order_release);
        if (old != kLocked) [[unlikely]]
            unlockContended(old);
    }

    class ScopedLock
    {
    public:
        explicit ScopedLock(LightweightMutex* mutex) : m_mutex(mutex)
        {
            if (m_mutex)
                m_mutex->lock();
        }
        ~ScopedLock()
        {
            if (m_mutex)
                m_mutex->unlock();
        }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        LightweightMutex* m_mutex;
    };

private:
    enum State : uint32_t
    {
        kFree = 0,
        kLocked = 1,
        kLockedWithSleepers = 2,
    };

    void lockContended();
    void unlockContended(uint32_t old);

    std::atomic<uint32_t> m_state{kFree};
    const int32_t m_spinCount;
};

} // namespace Vantu
