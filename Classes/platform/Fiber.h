#pragma once
// User-mode execution contexts on Boost.Context: each fiber has its own guard-paged stack, a
// thread becomes a host of fibers and comes back, and any fiber may be resumed on any thread.
// The sanitizers (AddressSanitizer, ThreadSanitizer) are told about every switch.

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define PLAT_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAT_FIBER_ASAN 1
#endif
#endif
#ifndef PLAT_FIBER_ASAN
#define PLAT_FIBER_ASAN 0
#endif
#if defined(__SANITIZE_THREAD__)
#define PLAT_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLAT_FIBER_TSAN 1
#endif
#endif
#ifndef PLAT_FIBER_TSAN
#define PLAT_FIBER_TSAN 0
#endif

#if PLAT_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if PLAT_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// For functions that read or write a thread-local which fiber code uses: the compiler must
// neither inline them nor reuse an address computed before a switch (after which the fiber may
// run on another thread).
#if defined(__clang__)
#define PLAT_FIBER_TLS_ACCESS __attribute__((noinline))
#else
#define PLAT_FIBER_TLS_ACCESS __attribute__((noinline, noipa))
#endif
#define PLAT_FIBER_TLS_BARRIER() asm volatile("" ::: "memory")

namespace plat {

struct FiberContext;

using FiberRoutine = void (*)(void* arg);

// Windows reserves this much stack behind a fiber whatever it commits, and fibers grow into it;
// the stack is committed lazily, so the reserve costs address space only.
constexpr size_t kFiberStackReserve = 1024 * 1024;

// A fiber that will run routine (arg) when first switched to; its stack takes at least stackSize
// bytes and at least the reserve, below it lies one inaccessible guard page. Null on failure
// with *error set to the errno of the failed call. The routine must never return.
FiberContext* createFiber(size_t stackSize, FiberRoutine routine, void* arg, int* error);
// Frees a fiber that does not run (its stack goes with it).
void deleteFiber(FiberContext* fiber);

// Makes the calling thread's own execution a fiber to come back to; null (errno EBUSY) when the
// thread already hosts fibers.
FiberContext* convertThreadToFiber(int* error);
// Ends hosting; false (errno EPERM) when the thread hosts nothing or runs another fiber than
// its own.
bool convertFiberToThread(int* error);

enum class SwitchResult
{
    Switched,
    NotHosting,     // the calling thread hosts no fibers
    AlreadyRunning, // the fiber is the running one
    NotSuspended,   // null, or running on another thread
};

#if defined(__x86_64__) && !defined(_WIN32)
#define PLAT_FIBER_INLINE_SWITCH 1
#else
#define PLAT_FIBER_INLINE_SWITCH 0
#endif

#if PLAT_FIBER_INLINE_SWITCH
namespace detail {

// What the sanitizers are told just before the jump: the left fiber's record of its stack and
// the bounds and shadow fiber of the one resumed.
struct SanitizerSwitch
{
    void** fakeStackSave = nullptr;
    const void* stackBottom = nullptr;
    size_t stackSize = 0;
    void* tsanFiber = nullptr;
};

// The checks and bookkeeping of a switch, out of line (they touch the thread-locals): the
// running fiber (null when refused, *refused says why), with `to` marked running, the stack
// pointer to resume it from in *target and what the sanitizers need in *notice.
FiberContext* beginSwitch(FiberContext* to, void** target, SwitchResult* refused, SanitizerSwitch* notice);
// Told to the sanitizers on arrival; self is the fiber now running, previous the one it left.
void finishSwitch(FiberContext* self, FiberContext* previous);

constexpr bool kTellSanitizers = PLAT_FIBER_ASAN || PLAT_FIBER_TSAN;

// Saves the running context on its own stack (the frame pointer, the floating-point control
// words and where to go on; the compiler saves whatever else it keeps live, as around a call),
// stores that stack pointer in *save and resumes the context saved at target, handing it pass.
// Returns, once resumed, what the switching side handed over. Inline and free of calls and
// returns, so that branch prediction follows each switch site to the one it resumes.
inline void* jumpStack(void** save, void* target, void* pass)
{
    asm volatile("leaq -128(%%rsp), %%rsp\n\t" // the caller's red zone stays untouched
                 "pushq %%rbp\n\t"
                 "leaq -8(%%rsp), %%rsp\n\t"
                 "stmxcsr (%%rsp)\n\t"
                 "fnstcw 4(%%rsp)\n\t"
                 "leaq 1f(%%rip), %%rcx\n\t"
                 "pushq %%rcx\n\t"
                 "movq %%rsp, (%%rdi)\n\t"
                 "movq %%rsi, %%rsp\n\t"
                 "popq %%rcx\n\t"
                 "ldmxcsr (%%rsp)\n\t"
                 "fldcw 4(%%rsp)\n\t"
                 "leaq 8(%%rsp), %%rsp\n\t"
                 "popq %%rbp\n\t"
                 "leaq 128(%%rsp), %%rsp\n\t"
                 "jmpq *%%rcx\n"
                 "1:\n\t"
                 : "+a"(pass), "+D"(save), "+S"(target)
                 :
                 : "rbx", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "memory", "cc", "xmm0",
                   "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
                   "xmm13", "xmm14", "xmm15",
#if defined(__AVX512F__)
                   "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26",
                   "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "k1", "k2", "k3", "k4", "k5", "k6", "k7",
#endif
                   "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "mm0", "mm1", "mm2", "mm3",
                   "mm4", "mm5", "mm6", "mm7");
    return pass;
}

} // namespace detail

// Suspends the running fiber and resumes the given one; returns Switched when some fiber
// switches back here, possibly on another thread. Any other result: nothing happened.
inline SwitchResult switchToFiber(FiberContext* to)
{
    void* target = nullptr;
    SwitchResult refused = SwitchResult::Switched;
    detail::SanitizerSwitch notice;
    FiberContext* from = detail::beginSwitch(to, &target, &refused, &notice);
    if (!from) [[unlikely]]
        return refused;
        // The last thing before the jump, here and not in a call: an instrumented function returning
        // after ThreadSanitizer moved to the new fiber would pop a frame off that fiber's stack.
#if PLAT_FIBER_ASAN
    __sanitizer_start_switch_fiber(notice.fakeStackSave, notice.stackBottom, notice.stackSize);
#endif
#if PLAT_FIBER_TSAN
    __tsan_switch_to_fiber(notice.tsanFiber, 0);
#endif
    // The saved stack pointer is the context's first member.
    FiberContext* previous = static_cast<FiberContext*>(
        detail::jumpStack(reinterpret_cast<void**>(from), target, from));
    if constexpr (detail::kTellSanitizers)
        detail::finishSwitch(from, previous);
    (void)previous;
    return SwitchResult::Switched;
}
#else
// Suspends the running fiber and resumes the given one; returns Switched when some fiber
// switches back here, possibly on another thread. Any other result: nothing happened.
SwitchResult switchToFiber(FiberContext* to);
#endif

// The running fiber of the calling thread, null when it hosts none. Read anew on every call
// (never kept in a register across a switch).
FiberContext* getCurrentFiber();
// The thread's own fiber while it hosts fibers.
FiberContext* getThreadFiber();
// The arg given at creation; null for a thread's own fiber.
void* getFiberData(const FiberContext* fiber);

// Bytes of stack left below the caller's frame on the running fiber; 0 on a thread's own.
size_t getFiberStackLeft();

// Usable stack of a fiber (its size without the guard page) and the guard page's address.
size_t getFiberStackSize(const FiberContext* fiber);
const void* getFiberGuardPage(const FiberContext* fiber);

// Called from the fault handler when the running fiber ran into its guard page; it must not
// return. Without one the process ends with the message on standard error.
using FiberOverflowHandler = void (*)(const void* faultAddress);
void setFiberOverflowHandler(FiberOverflowHandler handler);

} // namespace plat
