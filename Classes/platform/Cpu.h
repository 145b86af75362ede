#pragma once
// Processor hints.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#include <chrono>
#include <thread>
#endif

#include <cstdint>

namespace plat {

// The spin-wait hint between two attempts of a busy loop.
inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// A cheap, steadily rising count (the time-stamp counter where there is one), for spans measured
// often and read rarely: the caller converts it against a real clock.
inline uint64_t readCycleCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

} // namespace plat
