#include "engine_cpp/1-jobs/JobMgr.h"

#include <chrono>
#include <mutex>

namespace Vantu {

void Event::signal()
{
    std::lock_guard<std::mutex> lock(m_mutex.getNative());
    if (m_signalled)
        return;
    m_signalled = true;
    // Woken while the mutex is held.
    if (m_manualReset)
        m_condition.notify_all();
    else
        m_condition.notify_one();
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex.getNative());
    m_signalled = false;
}

bool Event::wait(int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex.getNative());
    if (timeoutMs < 0)
    {
        while (!m_signalled)
            m_condition.wait(lock);
    }
    else
    {
        // One deadline for the whole wait, so spurious wake-ups do not extend it; a signal that
        // lands right at the deadline still counts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        m_condition.wait_until(lock, deadline, [this] { return m_signalled; });
    }
    const bool signalled = m_signalled;
    if (signalled && !m_manualReset)
        m_signalled = false;
    return signalled;
}

} // namespace Vantu
