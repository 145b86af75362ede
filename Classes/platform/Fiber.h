#pragma once
// User-mode execution contexts on Boost.Context: each fiber has its own guard-paged stack, a
// thread becomes a host of fibers and comes back, and any fiber may be resumed on any thread.
// The sanitizers (AddressSanitizer, ThreadSanitizer) are told about every switch.

#include <cstddef>
#include <cstdint>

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

// Suspends the running fiber and resumes the given one; returns Switched when some fiber
// switches back here, possibly on another thread. Any other result: nothing happened.
SwitchResult switchToFiber(FiberContext* to);

// The running fiber of the calling thread, null when it hosts none. Read anew on every call
// (never kept in a register across a switch).
FiberContext* getCurrentFiber();
// The thread's own fiber while it hosts fibers.
FiberContext* getThreadFiber();
// The arg given at creation; null for a thread's own fiber.
void* getFiberData(const FiberContext* fiber);

// Usable stack of a fiber (its size without the guard page) and the guard page's address.
size_t getFiberStackSize(const FiberContext* fiber);
const void* getFiberGuardPage(const FiberContext* fiber);

// Called from the fault handler when the running fiber ran into its guard page; it must not
// return. Without one the process ends with the message on standard error.
using FiberOverflowHandler = void (*)(const void* faultAddress);
void setFiberOverflowHandler(FiberOverflowHandler handler);

} // namespace plat
