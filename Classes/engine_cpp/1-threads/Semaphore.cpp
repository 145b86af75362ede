#include "engine_cpp/1-threads/Semaphore.h"

#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace Vantu {

namespace {

constexpr uint32_t kWaitHash = StringHash::hash("wait");
constexpr uint32_t kSpinHash = StringHash::hash("spin");

Profiler* waitProfiler()
{
    return g_waitProfiling ? Profiler::getSingleton() : nullptr;
}

} // namespace

void Semaphore::signal(int32_t n)
{
    std::unique_lock<std::mutex> lock(m_mutex.getNative());
    m_count += n;
    if (m_waiters > 0)
    {
        lock.unlock();
        m_condition.notify_one();
    }
}

void Semaphore::wait()
{
    Profiler* profiler = waitProfiler();
    if (profiler)
        profiler->beginEvent("wait", kWaitHash);

    std::unique_lock<std::mutex> lock(m_mutex.getNative());
    // A count below zero has no unit to give either.
    while (m_count <= 0)
    {
        ++m_waiters;
        // No time limit: signal changes the count under this mutex and wakes after it, so no
        // wake-up is missed, and a periodic re-test would keep every idle waiter (an idle job
        // worker) waking a thousand times a second.
        m_condition.wait(lock);
        --m_waiters;
    }
    --m_count;
    const bool passOn = m_count > 0 && m_waiters > 0;
    lock.unlock();
    if (passOn)
        m_condition.notify_one();

    if (profiler)
        profiler->endEvent("wait", kWaitHash);
}

LightweightSemaphore::LightweightSemaphore(int32_t initialCount, int32_t spinCount)
    : m_spinCount(spinCount), m_count(initialCount)
{
    VANTU_ASSERT(initialCount >= 0);
}

bool LightweightSemaphore::tryWait()
{
    // A read and a compare-exchange, never counted as a waiter: a thread that only tries (a
    // waiting job looking for work) must not read as idle to those that count the waiters (a
    // flush would end while its job still runs).
    int32_t count = m_count.load_Relaxed();
    if (count > 0)
        return m_count.compareExchange_Acquire(count, count - 1);
    return false;
}

int32_t LightweightSemaphore::tryWaitMany(int32_t max)
{
    int32_t count = m_count.load_Relaxed();
    while (count > 0 && max > 0)
    {
        const int32_t taken = std::min(count, max);
        if (m_count.compareExchange_Acquire(count, count - taken))
            return taken;
    }
    return 0;
}

void LightweightSemaphore::wait()
{
    // Counted as a waiter at once unless a unit is free: from then on only a signal's hand-over
    // on the released word concerns this thread.
    if (m_count.fetchAdd_Acquire(-1) > 0)
        return;
    waitForRelease();
}

bool LightweightSemaphore::takeReleased()
{
    int32_t released = m_released.load(std::memory_order_relaxed);
    while (released > 0)
    {
        if (m_released.compare_exchange_weak(released, released - 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            return true;
    }
    return false;
}

void LightweightSemaphore::waitForRelease()
{
    if (takeReleased())
        return;

    Profiler* profiler = waitProfiler();
    if (profiler)
        profiler->beginEvent("spin", kSpinHash);
    const int32_t spinCount = getSpinCount();
    const int32_t yieldInterval = m_yieldInterval.load(std::memory_order_relaxed);
    bool taken = false;
    for (int32_t i = 0, untilYield = yieldInterval; i < spinCount && !taken; ++i)
    {
        if (m_released.load(std::memory_order_relaxed) > 0 && takeReleased())
            taken = true;
        else if (yieldInterval > 0 && --untilYield == 0)
        {
            std::this_thread::yield();
            untilYield = yieldInterval;
        }
        else
        {
            plat::cpuPause();
        }
    }
    if (profiler)
        profiler->endEvent("spin", kSpinHash);
    if (taken)
        return;

    if (profiler)
        profiler->beginEvent("wait", kWaitHash);
    for (;;)
    {
        // No time limit: a signal raises the word before it wakes, so no wake-up is missed, and
        // an idle waiter (an idle job worker) wakes only for a signal (whose unit a spinning
        // waiter may take first).
        m_released.wait(0, std::memory_order_relaxed);
        if (takeReleased())
            break;
    }
    if (profiler)
        profiler->endEvent("wait", kWaitHash);
}

void LightweightSemaphore::signal(int32_t n)
{
    const int32_t oldCount = m_count.fetchAdd_Release(n);
    const int32_t toRelease = std::min(n, -oldCount);
    if (toRelease <= 0)
        return;
    m_released.fetch_add(toRelease, std::memory_order_release);
    if (toRelease == 1)
        m_released.notify_one();
    else
        m_released.notify_all();
}

int32_t LightweightSemaphore::getWaitingCount() const
{
    const int32_t count = m_count.load_Relaxed();
    return count < 0 ? -count : 0;
}

SpinSemaphore::SpinSemaphore(int32_t initialCount) : m_count(initialCount)
{
    VANTU_ASSERT(initialCount >= 0);
}

bool SpinSemaphore::tryWait()
{
    int32_t count = m_count.load_Relaxed();
    if (count > 0)
        return m_count.compareExchange_Acquire(count, count - 1);
    return false;
}

void SpinSemaphore::wait()
{
    if (tryWait())
        return;
    for (;;)
    {
        int32_t count = m_count.load_Relaxed();
        if (count > 0 && m_count.compareExchange_Acquire(count, count - 1))
            return;
        plat::cpuPause();
    }
}

} // namespace Vantu
