#pragma once
// What a pool takes back is never freed, so the sanitizers cannot tell a read of a released
// object from a read of a live one. Under AddressSanitizer the pools poison what they take back
// and unpoison what they hand out, and leave the most recent releases waiting behind a
// quarantine before they hand them out again: a use after release is then reported as
// "use-after-poison", even when the pool would otherwise have handed the object out already.
// Elsewhere every step here is nothing, and the pools hand out last in, first out as before.

#include <cstddef>

//
// Opt-in for now (build with -DVANTU_POOL_POISON): the framework's own guards still read a node
// released to its pool until the outermost guard lets it go, so poisoning at the release itself
// reports those reads too.
#if defined(VANTU_POOL_POISON)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RS_POOL_POISON 1
#endif
#endif
#if !defined(RS_POOL_POISON) && defined(__SANITIZE_ADDRESS__)
#define RS_POOL_POISON 1
#endif
#endif

#if defined(RS_POOL_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace rs::poolPoison {

#if defined(RS_POOL_POISON)
inline constexpr bool kOn = true;
// Releases that wait, oldest first, before the pool hands one of them out again.
inline constexpr size_t kQuarantine = 64;
#else
inline constexpr bool kOn = false;
inline constexpr size_t kQuarantine = 0;
#endif
// The wait in force; a test of hand-out order sets it to 0 for its own run (QuarantineOff).
inline size_t quarantine = kQuarantine;

struct QuarantineOff
{
    QuarantineOff() : m_was(quarantine) { quarantine = 0; }
    ~QuarantineOff() { quarantine = m_was; }
    QuarantineOff(const QuarantineOff&) = delete;
    QuarantineOff& operator=(const QuarantineOff&) = delete;

private:
    size_t m_was;
};

inline void poison([[maybe_unused]] const void* at, [[maybe_unused]] size_t size)
{
#if defined(RS_POOL_POISON)
    ASAN_POISON_MEMORY_REGION(at, size);
#endif
}

inline void unpoison([[maybe_unused]] const void* at, [[maybe_unused]] size_t size)
{
#if defined(RS_POOL_POISON)
    ASAN_UNPOISON_MEMORY_REGION(at, size);
#endif
}

template <typename T>
void poisonObject(const T* object)
{
    poison(object, sizeof(T));
}

template <typename T>
void unpoisonObject(const T* object)
{
    unpoison(object, sizeof(T));
}

// Takes the next object to hand out from a waiting list whose newest entry is at the back:
// the newest without a quarantine; with one, the oldest once more than the quarantine wait,
// and null (build a new one) before. The object comes back unpoisoned.
template <typename T, typename List>
T* take(List& waiting)
{
    if (waiting.empty() || waiting.size() <= quarantine)
        return nullptr;
    T* object;
    if (quarantine)
    {
        object = waiting.front();
        waiting.erase(waiting.begin());
    }
    else
    {
        object = waiting.back();
        waiting.pop_back();
    }
    if (object)
        unpoisonObject(object);
    return object;
}

} // namespace rs::poolPoison
