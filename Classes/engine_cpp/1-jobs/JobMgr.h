#pragma once
// The job system's unit. So far it holds the event that waiters of sync counters block on.

#include "engine_cpp/1-threads/Synchro.h"

#include <condition_variable>

namespace Vantu {

// A manual- or auto-reset event.
class Event
{
public:
    explicit Event(bool manualReset) : m_manualReset(manualReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void signal();
    void reset();
    // timeoutMs -1 (or any negative value) waits without limit; false when the time ran out.
    bool wait(int32_t timeoutMs);

private:
    const bool m_manualReset;
    bool m_signalled = false;
    std::condition_variable m_condition;
    Mutex m_mutex;
};

} // namespace Vantu
