/*
 * Defines the wait-profiling switch and the mutex destructor's held-lock check.
 */
#include "engine_cpp/1-threads/Synchro.h"

namespace Vantu {

bool g_waitProfiling = false;

Mutex::~Mutex()
{
    if (m_mutex.try_lock())
    {
        m_mutex.unlock();
        return;
    }
    VANTU_ASSERT(false);
}

} // namespace Vantu
