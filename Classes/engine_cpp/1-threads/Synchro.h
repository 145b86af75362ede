#pragma once
// Atomic integer with explicit memory orders, the platform mutex and a spin lock.
//
// Orders are the standard numbering: 0 relaxed, 1 consume, 2 acquire, 3 release,
// 4 acquire-release, 5 sequentially consistent.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "platform/Cpu.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Vantu {

// Global switch for the profiler events of waits and spins ("wait", "spin", "DecrJobCounter").
extern bool g_waitProfiling;

namespace detail {

// Orders a load cannot have become the nearest stronger one it can.
constexpr std::memory_order loadOrder(int order)
{
    switch (order)
    {
    case 0: return std::memory_order_relaxed;
    case 1:
    case 2:
    case 4: return std::memory_order_acquire;
    default: return std::memory_order_seq_cst;
    }
}

constexpr std::memory_order rmwOrder(int order)
{
    switch (order)
    {
    case 0: return std::memory_order_relaxed;
    case 1:
    case 2: return std::memory_order_acquire;
    case 3: return std::memory_order_release;
    case 4: return std::memory_order_acq_rel;
    default: return std::memory_order_seq_cst;
    }
}

} // namespace detail

class Atomic
{
public:
    explicit Atomic(int32_t value = 0) : m_value(value) {}
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    int32_t load(int order) const { return m_value.load(detail::loadOrder(order)); }
    int32_t load_Relaxed() const { return m_value.load(std::memory_order_relaxed); }
    int32_t load_SeqCst() const { return m_value.load(std::memory_order_seq_cst); }

    // Orders 0 and 3 are plain ordered stores; any other is an exchange (a full barrier).
    void store(int32_t value, int order)
    {
        if (order == 0)
            m_value.store(value, std::memory_order_relaxed);
        else if (order == 3)
            m_value.store(value, std::memory_order_release);
        else
            m_value.exchange(value, std::memory_order_seq_cst);
    }
    void store_Release(int32_t value) { m_value.store(value, std::memory_order_release); }

    int32_t exchange(int32_t value, int order) { return m_value.exchange(value, detail::rmwOrder(order)); }

    int32_t fetchAdd(int32_t value, int order) { return m_value.fetch_add(value, detail::rmwOrder(order)); }
    int32_t fetchAdd_Acquire(int32_t value) { return m_value.fetch_add(value, std::memory_order_acquire); }
    int32_t fetchAdd_Release(int32_t value) { return m_value.fetch_add(value, std::memory_order_release); }
    int32_t fetchAdd_SeqCst(int32_t value) { return m_value.fetch_add(value, std::memory_order_seq_cst); }

    // On failure the current value is copied into expected.
    bool compareExchange(int32_t& expected, int32_t desired, int order)
    {
        return m_value.compare_exchange_strong(expected, desired, detail::rmwOrder(order));
    }
    bool compareExchange_Acquire(int32_t& expected, int32_t desired)
    {
        return m_value.compare_exchange_strong(expected, desired, std::memory_order_acquire);
    }

private:
    std::atomic<int32_t> m_value;
};

// Raises the cell to at least value, comparing as unsigned 32-bit numbers.
inline void atomicMax(Atomic& cell, int32_t value)
{
    int32_t current = cell.load(5);
    while (static_cast<uint32_t>(current) < static_cast<uint32_t>(value))
    {
        if (cell.compareExchange(current, value, 5))
            break;
    }
}

// The platform's plain (non-recursive) mutex; destroying it while held asserts.
class Mutex
{
public:
    Mutex() = default;
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { m_mutex.lock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

    std::mutex& getNative() { return m_mutex; }

    class ScopedLock
    {
    public:
        explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
        ~ScopedLock() { m_mutex.unlock(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        Mutex& m_mutex;
    };

private:
    std::mutex m_mutex;
};

// 0 free, 1 held; for very short holds, never blocks in the kernel.
class SpinLock
{
public:
    void lock()
    {
        for (;;)
        {
            int32_t expected = 0;
            if (m_state.load_Relaxed() == 0 && m_state.compareExchange_Acquire(expected, 1))
                return;
            plat::cpuPause();
        }
    }
    void unlock() { m_state.store_Release(0); }

private:
    Atomic m_state{0};
};

} // namespace Vantu
