#pragma once
// Counting semaphores: a blocking one (mutex and condition variable), a lightweight one that
// counts a waiter on an atomic count and then spins and sleeps on a second atomic word, and a
// purely spinning one.

#include "engine_cpp/1-threads/Synchro.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>

namespace Vantu {

class Semaphore
{
public:
    explicit Semaphore(int32_t initialCount = 0) : m_count(initialCount) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal(int32_t n = 1);
    void wait();

private:
    int32_t m_count;
    int32_t m_waiters = 0;
    Mutex m_mutex;
    std::condition_variable m_condition;
};

class LightweightSemaphore
{
public:
    explicit LightweightSemaphore(int32_t initialCount = 0, int32_t spinCount = 10000);
    LightweightSemaphore(const LightweightSemaphore&) = delete;
    LightweightSemaphore& operator=(const LightweightSemaphore&) = delete;

    // One attempt at taking a unit; a lost race answers false.
    bool tryWait();
    // Takes up to max free units at once (none when none is free); the number taken.
    int32_t tryWaitMany(int32_t max);
    void wait();
    void signal(int32_t n = 1);
    // Free units at the moment (0 while threads wait).
    int32_t getAvailableCount() const
    {
        const int32_t count = m_count.load_Relaxed();
        return count > 0 ? count : 0;
    }
    // The number of threads blocked or about to block.
    int32_t getWaitingCount() const;
    // Attempts before blocking; may change while others wait.
    void setSpinCount(int32_t spinCount) { m_spinCount.store(spinCount, std::memory_order_relaxed); }
    int32_t getSpinCount() const { return m_spinCount.load(std::memory_order_relaxed); }
    // Attempts between two yields of the processor while spinning, 0 for none: where threads
    // outnumber cores, a spinner gives way to one that holds the work it waits for.
    void setYieldInterval(int32_t attempts) { m_yieldInterval.store(attempts, std::memory_order_relaxed); }

private:
    static constexpr size_t kCacheLine = 64;

    // A thread counted as a waiter spins, then sleeps, here until a signal hands it a unit.
    void waitForRelease();
    bool takeReleased();

    std::atomic<int32_t> m_spinCount;
    std::atomic<int32_t> m_yieldInterval{0};
    Atomic m_count; // > 0 free units, < 0 minus the waiters
    // Waiters spin on the word below, not on the count: the takers' and signallers' writes to
    // the count then find its line in their own cache instead of shared with every spinner.
    char m_padding[kCacheLine];
    // Units handed to counted waiters and not yet taken; the blocked ones sleep on it.
    std::atomic<int32_t> m_released{0};
};

class SpinSemaphore
{
public:
    explicit SpinSemaphore(int32_t initialCount = 0);
    SpinSemaphore(const SpinSemaphore&) = delete;
    SpinSemaphore& operator=(const SpinSemaphore&) = delete;

    bool tryWait();
    void wait();
    void signal(int32_t n = 1) { m_count.fetchAdd_Release(n); }

private:
    Atomic m_count;
};

} // namespace Vantu
