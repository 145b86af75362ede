#pragma once
// A mutex on a lightweight semaphore: uncontended lock and unlock touch one atomic count.

#include "engine_cpp/1-threads/Semaphore.h"

#include <cstdint>

namespace Vantu {

class LightweightMutex
{
public:
    explicit LightweightMutex(int32_t spinCount = 10000) : m_count(0), m_sema(0, spinCount) {}
    LightweightMutex(const LightweightMutex&) = delete;
    LightweightMutex& operator=(const LightweightMutex&) = delete;

    void lock()
    {
        if (m_count.fetchAdd_Acquire(1) > 0)
            m_sema.wait();
    }
    void unlock();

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
    Atomic m_count; // threads that hold or want the mutex
    LightweightSemaphore m_sema;
};

} // namespace Vantu
