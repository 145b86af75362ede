#include "engine_cpp/1-math/Random.h"

#include "engine_cpp/1-debug/VantuAssert.h"

namespace Vantu {

void Random::setSeed(int32_t _seed)
{
    VANTU_ASSERT(_seed > 0);
    m_seed = _seed;
}

// Out of line and opaque: a job fiber may resume on another thread between two calls.
#if defined(__clang__)
__attribute__((noinline, optnone))
#else
__attribute__((noinline, noipa))
#endif
Random&
Random::getThreadRandom()
{
    static thread_local Random s_random;
    return s_random;
}

} // namespace Vantu
