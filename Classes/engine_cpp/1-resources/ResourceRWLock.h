#pragma once
// The reader/writer lock of the resource tables and request lists: one 32-bit status word
// counting the readers holding it, the readers waiting for it and the writers holding or
// waiting for it, and two light semaphores that the waiters spin on before they block. The
// uncontended paths are inline and take one atomic operation each, so that a lookup that hits
// pays little more than its two counts; a contended one never enters the kernel for a short
// hold.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-threads/Semaphore.h"

#include <atomic>
#include <cstdint>

namespace Vantu {

class ResourceRWLock
{
public:
    ResourceRWLock() = default;
    ResourceRWLock(const ResourceRWLock&) = delete;
    ResourceRWLock& operator=(const ResourceRWLock&) = delete;

    // Shared: waits while a writer holds the lock or waits for it.
    [[gnu::always_inline]] void lock_shared()
    {
        if (tryEnterShared()) [[likely]]
            return;
        lockSharedSlow();
    }
    // The last reader out hands the lock to one waiting writer.
    [[gnu::always_inline]] void unlock_shared()
    {
        // Acquire too: the last reader out wakes a writer through the semaphore, and that
        // writer must come after every reader that left before, not only after the last one.
        const uint32_t status = m_status.fetch_sub(kOneReader, std::memory_order_acq_rel);
        // A writer counted, or no reader at all (a misuse, reported there).
        if (writersOf(status) != 0 || readersOf(status) == 0) [[unlikely]]
            unlockSharedSlow(status);
    }
    // Exclusive: waits while anyone else is counted.
    [[gnu::always_inline]] void lock()
    {
        const uint32_t status = m_status.fetch_add(kOneWriter, std::memory_order_acquire);
        if (status != 0) [[unlikely]]
            lockSlow(status);
    }
    // Hands the lock to every reader that waits, else to one waiting writer.
    inline void unlock();

private:
    // Three 10-bit fields: readers holding the lock, readers waiting for it, writers.
    static constexpr uint32_t kFieldBits = 10;
    static constexpr uint32_t kFieldMask = (uint32_t(1) << kFieldBits) - 1;
    static constexpr uint32_t kReadersShift = 0;
    static constexpr uint32_t kWaitingShift = kFieldBits;
    static constexpr uint32_t kWritersShift = 2 * kFieldBits;
    static constexpr uint32_t kOneReader = uint32_t(1) << kReadersShift;
    static constexpr uint32_t kOneWaiting = uint32_t(1) << kWaitingShift;
    static constexpr uint32_t kOneWriter = uint32_t(1) << kWritersShift;
    // Attempts of a waiter before it blocks: a table is held for a few hundred nanoseconds.
    static constexpr int32_t kSpinCount = 4000;
    // Reads of a reader behind a writer before it queues: about the length of a table hold.
    static constexpr int32_t kWatchCount = 128;

    static constexpr uint32_t readersOf(uint32_t status) { return (status >> kReadersShift) & kFieldMask; }
    static constexpr uint32_t waitingOf(uint32_t status) { return (status >> kWaitingShift) & kFieldMask; }
    static constexpr uint32_t writersOf(uint32_t status) { return (status >> kWritersShift) & kFieldMask; }

    // One attempt at entering as a reader while no writer is counted.
    [[gnu::always_inline]] bool tryEnterShared()
    {
        uint32_t status = m_status.load(std::memory_order_relaxed);
        return writersOf(status) == 0 &&
               m_status.compare_exchange_weak(status, status + kOneReader, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    // The contended paths, kept out of the callers' code.
    [[gnu::noinline]] void lockSharedSlow()
    {
        // A writer's hold is short: watched first with reads only, then entered as the fast path
        // does, so that the word is not taken from the writer while it holds it and its unlock
        // has nobody to hand over to. Only a writer that stays makes this reader queue.
        for (int32_t i = 0; i < kWatchCount; ++i)
        {
            if (tryEnterShared())
                return;
            plat::cpuPause();
        }
        uint32_t status = m_status.load(std::memory_order_relaxed);
        for (;;)
        {
            // Behind a writer, holding or waiting: counted as a waiting reader, let in by its unlock.
            const bool behindWriter = writersOf(status) != 0;
            const uint32_t next = status + (behindWriter ? kOneWaiting : kOneReader);
            if (m_status.compare_exchange_weak(status, next, std::memory_order_acquire, std::memory_order_relaxed))
            {
                if (behindWriter)
                    m_readers.wait();
                return;
            }
        }
    }

    [[gnu::noinline]] void unlockSharedSlow(uint32_t oldStatus)
    {
        if (readersOf(oldStatus) == 0)
        {
            // Nothing to give back: the subtraction is undone so that the other fields stay right.
            m_status.fetch_add(kOneReader, std::memory_order_relaxed);
            VANTU_REPORT(-1, "oldStatus.readers > 0");
            return;
        }
        if (readersOf(oldStatus) == 1)
            m_writers.signal();
    }

    [[gnu::noinline]] void lockSlow(uint32_t oldStatus)
    {
        if (writersOf(oldStatus) + 1 > kFieldMask)
            VANTU_REPORT(-1, "oldStatus.writers + 1 <= (u32)Status::WritersMax()");
        // Readers wait only behind a writer, so anything counted here is a holder or a writer queued
        // before this one; the one that goes last wakes this one.
        m_writers.wait();
    }

    std::atomic<uint32_t> m_status{0};
    LightweightSemaphore m_readers{0, kSpinCount};
    LightweightSemaphore m_writers{0, kSpinCount};
};

// A shared hold of a ResourceRWLock, as std::shared_lock but with every step inline: the hit
// paths of the resource lookups take and give back one on every call.
class ResourceReadLock
{
public:
    ResourceReadLock() = default;
    [[gnu::always_inline]] explicit ResourceReadLock(ResourceRWLock& lock) : m_lock(&lock) { lock.lock_shared(); }
    ResourceReadLock(ResourceReadLock&& other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
    ResourceReadLock& operator=(ResourceReadLock&& other) noexcept
    {
        if (this != &other)
        {
            unlock();
            m_lock = other.m_lock;
            other.m_lock = nullptr;
        }
        return *this;
    }
    ResourceReadLock(const ResourceReadLock&) = delete;
    ResourceReadLock& operator=(const ResourceReadLock&) = delete;
    [[gnu::always_inline]] ~ResourceReadLock() { unlock(); }

    bool owns_lock() const { return m_lock != nullptr; }
    // Nothing when nothing is held.
    [[gnu::always_inline]] void unlock()
    {
        if (m_lock)
        {
            m_lock->unlock_shared();
            m_lock = nullptr;
        }
    }

private:
    ResourceRWLock* m_lock = nullptr;
};

inline void ResourceRWLock::unlock()
{
    uint32_t status = m_status.load(std::memory_order_relaxed);
    uint32_t next = 0;
    uint32_t waking = 0;
    do
    {
        if (readersOf(status) != 0)
        {
            VANTU_REPORT(-1, "oldStatus.readers == 0");
            return;
        }
        waking = waitingOf(status);
        // The waiting readers become holders all at once.
        next = status - kOneWriter - waking * kOneWaiting + waking * kOneReader;
    } while (!m_status.compare_exchange_weak(status, next, std::memory_order_release, std::memory_order_relaxed));
    if (waking != 0)
        m_readers.signal(static_cast<int32_t>(waking));
    else if (writersOf(next) != 0)
        m_writers.signal();
}

} // namespace Vantu
