#include "engine_cpp/1-threads/LightweightMutex.h"

namespace Vantu {

void LightweightMutex::unlock()
{
    // A compare-exchange rather than a plain decrement: an unlock of a free mutex must leave the
    // count alone, or the next two lockers would both get in.
    int32_t oldCount = m_count.load_Relaxed();
    do
    {
        if (oldCount <= 0)
        {
            VANTU_ASSERT(oldCount > 0);
            return;
        }
    } while (!m_count.compareExchange(oldCount, oldCount - 1, 3));
    if (oldCount >= 2)
        m_sema.signal(1);
}

} // namespace Vantu
