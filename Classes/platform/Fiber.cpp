#include "platform/Fiber.h"

#if !PLAT_FIBER_INLINE_SWITCH
#include <boost/context/detail/fcontext.hpp>
#endif

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if !PLAT_FIBER_INLINE_SWITCH
namespace ctx = boost::context::detail;
#endif

namespace plat {

struct FiberContext
{
    void* context = nullptr; // where it was suspended; null while it runs
    FiberRoutine routine = nullptr;
    void* arg = nullptr;
    char* mapping = nullptr; // guard pages first, then the stack
    size_t mappingSize = 0;
    size_t guardSize = 0;
    const void* stackBottom = nullptr; // lowest usable address
    size_t stackSize = 0;
    bool isThread = false;
    char* altStack = nullptr; // a thread's signal stack when this layer installed it
    size_t altStackSize = 0;
    void* fakeStack = nullptr; // AddressSanitizer's record of the suspended stack
    void* tsanFiber = nullptr;
};
// The inline switch saves the stack pointer through the context's address.
static_assert(offsetof(FiberContext, context) == 0, "the saved context comes first");

} // namespace plat

#if PLAT_FIBER_INLINE_SWITCH
// The first frame of a fiber resumes here: the switching side handed over its context in rax,
// and the frame pointer slot held this fiber's. A zero return address ends every unwind.
extern "C" {
__attribute__((visibility("hidden"))) void platFiberEntryStub();
__attribute__((visibility("hidden"), used, noreturn)) void platFiberStart(plat::FiberContext* previous,
                                                                          plat::FiberContext* self);
}
asm(".pushsection .text\n"
    ".p2align 4\n"
    ".globl platFiberEntryStub\n"
    ".hidden platFiberEntryStub\n"
    ".type platFiberEntryStub, @function\n"
    "platFiberEntryStub:\n"
    "    movq %rax, %rdi\n"
    "    movq %rbp, %rsi\n"
    "    xorl %ebp, %ebp\n"
    "    andq $-16, %rsp\n"
    "    pushq $0\n"
    "    jmp platFiberStart\n"
    ".size platFiberEntryStub, .-platFiberEntryStub\n"
    ".popsection\n");
#endif

namespace plat {

namespace {

// A few pages, so that a frame larger than one page still lands in the guard.
constexpr size_t kGuardPages = 16;
constexpr size_t kAltStackSize = 64 * 1024;

thread_local FiberContext* t_current = nullptr;
thread_local FiberContext* t_thread = nullptr;

// A fiber may leave one thread and resume on another: the compiler must not keep the address of
// a thread-local across the switch, so every read and write goes through a call it cannot see
// into.
PLAT_FIBER_TLS_ACCESS FiberContext* readCurrent()
{
    PLAT_FIBER_TLS_BARRIER();
    return t_current;
}

PLAT_FIBER_TLS_ACCESS void writeCurrent(FiberContext* fiber)
{
    PLAT_FIBER_TLS_BARRIER();
    t_current = fiber;
}

PLAT_FIBER_TLS_ACCESS FiberContext* readThread()
{
    PLAT_FIBER_TLS_BARRIER();
    return t_thread;
}

PLAT_FIBER_TLS_ACCESS void writeThread(FiberContext* fiber)
{
    PLAT_FIBER_TLS_BARRIER();
    t_thread = fiber;
}

size_t pageSize()
{
    static const size_t s_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return s_size;
}

std::atomic<FiberOverflowHandler> g_overflowHandler{nullptr};
struct sigaction g_previousSegv;
struct sigaction g_previousBus;

void writeStderr(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// Faults inside the running fiber's guard pages are stack overflows; every other fault goes to
// whoever handled it before.
void onFault(int sig, siginfo_t* info, void* uc)
{
    const FiberContext* fiber = t_current;
    const char* address = static_cast<const char*>(info->si_addr);
    if (fiber && !fiber->isThread && address >= fiber->mapping && address < fiber->mapping + fiber->guardSize)
    {
        if (FiberOverflowHandler handler = g_overflowHandler.load(std::memory_order_relaxed))
            handler(address);
        writeStderr("fiber stack overflow\n");
        abort();
    }
    struct sigaction& previous = sig == SIGSEGV ? g_previousSegv : g_previousBus;
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction)
    {
        previous.sa_sigaction(sig, info, uc);
        return;
    }
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN)
    {
        // The faulting instruction runs again and meets the earlier disposition.
        sigaction(sig, &previous, nullptr);
        return;
    }
    previous.sa_handler(sig);
}

void installFaultHandler()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &g_previousSegv);
        sigaction(SIGBUS, &action, &g_previousBus);
    });
}

// The overflow handler runs on the thread's signal stack: the fiber's own stack is exhausted.
void installAltStack(FiberContext* thread)
{
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return; // one exists already (the sanitizers install their own)
    void* block = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return;
    stack_t alt;
    alt.ss_sp = block;
    alt.ss_size = kAltStackSize;
    alt.ss_flags = 0;
    if (sigaltstack(&alt, nullptr) != 0)
    {
        munmap(block, kAltStackSize);
        return;
    }
    thread->altStack = static_cast<char*>(block);
    thread->altStackSize = kAltStackSize;
}

void removeAltStack(FiberContext* thread)
{
    if (!thread->altStack)
        return;
    stack_t alt;
    memset(&alt, 0, sizeof(alt));
    alt.ss_flags = SS_DISABLE;
    sigaltstack(&alt, nullptr);
    munmap(thread->altStack, thread->altStackSize);
    thread->altStack = nullptr;
}

// The resumed side of a switch tells the address sanitizer the switch has ended.
void finishSanitizerSwitch(FiberContext* self, FiberContext* previous)
{
#if PLAT_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self->fakeStack, &bottom, &size);
    // A thread's stack bounds are learnt when it is first left.
    if (previous->isThread)
    {
        previous->stackBottom = bottom;
        previous->stackSize = size;
    }
#else
    (void)self;
    (void)previous;
#endif
}

#if !PLAT_FIBER_INLINE_SWITCH
// Runs first on the resumed side of every switch: the fiber that was left gets its context.
void arrived(FiberContext* self, ctx::transfer_t from)
{
    FiberContext* previous = static_cast<FiberContext*>(from.data);
    previous->context = from.fctx;
    finishSanitizerSwitch(self, previous);
}

void trampoline(ctx::transfer_t from)
{
    FiberContext* self = readCurrent();
    arrived(self, from);
    self->routine(self->arg);
    // The routine's contract forbids this: there is no frame to return to.
    writeStderr("fiber routine returned\n");
    abort();
}
#else
// The first frame the inline switch resumes: the entry stub, then the control words the
// creating thread had, then this fiber in the frame pointer's slot, above them the red zone the
// switch steps over.
struct FirstFrame
{
    void (*resume)();
    uint32_t mxcsr;
    uint16_t x87ControlWord;
    uint16_t padding;
    FiberContext* self;
    char redZone[128];
};
static_assert(offsetof(FirstFrame, mxcsr) == 8 && offsetof(FirstFrame, x87ControlWord) == 12 &&
                  offsetof(FirstFrame, self) == 16 && sizeof(FirstFrame) == 152,
              "the layout jumpStack pops");

constexpr uintptr_t kStackAlignment = 16;
// Below the top of a fresh stack: the first frame and room for the entry stub's alignment.
constexpr uintptr_t kFirstFrameRoom = 256;
static_assert(kFirstFrameRoom >= sizeof(FirstFrame) + 2 * kStackAlignment, "the stub aligns within the room");

void* placeFirstFrame(char* stackTop, FiberContext* self)
{
    const uintptr_t top = reinterpret_cast<uintptr_t>(stackTop) & ~(kStackAlignment - 1);
    FirstFrame* frame = reinterpret_cast<FirstFrame*>(top - kFirstFrameRoom);
    frame->resume = &platFiberEntryStub;
    asm volatile("stmxcsr %0" : "=m"(frame->mxcsr));
    asm volatile("fnstcw %0" : "=m"(frame->x87ControlWord));
    frame->padding = 0;
    frame->self = self;
    return frame;
}
#endif

} // namespace

FiberContext* createFiber(size_t stackSize, FiberRoutine routine, void* arg, int* error)
{
    const size_t page = pageSize();
    const size_t usable = (std::max(stackSize, kFiberStackReserve) + page - 1) / page * page;
    const size_t guard = kGuardPages * page;
    const size_t total = usable + guard;
    void* mapping = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
    {
        if (error)
            *error = errno;
        return nullptr;
    }
    char* base = static_cast<char*>(mapping);
    if (mprotect(base + guard, usable, PROT_READ | PROT_WRITE) != 0)
    {
        if (error)
            *error = errno;
        munmap(mapping, total);
        return nullptr;
    }
    FiberContext* fiber = new (std::nothrow) FiberContext;
    if (!fiber)
    {
        if (error)
            *error = ENOMEM;
        munmap(mapping, total);
        return nullptr;
    }
    fiber->routine = routine;
    fiber->arg = arg;
    fiber->mapping = base;
    fiber->mappingSize = total;
    fiber->guardSize = guard;
    fiber->stackBottom = base + guard;
    fiber->stackSize = usable;
#if PLAT_FIBER_INLINE_SWITCH
    fiber->context = placeFirstFrame(base + total, fiber);
#else
    fiber->context = ctx::make_fcontext(base + total, usable, trampoline);
#endif
#if PLAT_FIBER_TSAN
    fiber->tsanFiber = __tsan_create_fiber(0);
#endif
    return fiber;
}

void deleteFiber(FiberContext* fiber)
{
    if (!fiber || fiber->isThread)
        return;
#if PLAT_FIBER_TSAN
    __tsan_destroy_fiber(fiber->tsanFiber);
#endif
#if PLAT_FIBER_ASAN
    // Frames of a suspended fiber leave poisoned shadow behind; a later mapping at the same
    // address must not inherit it.
    ASAN_UNPOISON_MEMORY_REGION(fiber->mapping + fiber->guardSize, fiber->stackSize);
#endif
    munmap(fiber->mapping, fiber->mappingSize);
    delete fiber;
}

FiberContext* convertThreadToFiber(int* error)
{
    if (readThread())
    {
        if (error)
            *error = EBUSY;
        return nullptr;
    }
    FiberContext* thread = new (std::nothrow) FiberContext;
    if (!thread)
    {
        if (error)
            *error = ENOMEM;
        return nullptr;
    }
    thread->isThread = true;
#if PLAT_FIBER_TSAN
    thread->tsanFiber = __tsan_get_current_fiber();
#endif
    installFaultHandler();
    installAltStack(thread);
    writeThread(thread);
    writeCurrent(thread);
    return thread;
}

bool convertFiberToThread(int* error)
{
    FiberContext* thread = readThread();
    if (!thread || readCurrent() != thread)
    {
        if (error)
            *error = EPERM;
        return false;
    }
    removeAltStack(thread);
    writeCurrent(nullptr);
    writeThread(nullptr);
    delete thread;
    return true;
}

#if PLAT_FIBER_INLINE_SWITCH
// Never inlined: no caller keeps the thread-local's address across the switch that follows.
PLAT_FIBER_TLS_ACCESS FiberContext* detail::beginSwitch(FiberContext* to, void** target, SwitchResult* refused,
                                                        SanitizerSwitch* notice)
{
    PLAT_FIBER_TLS_BARRIER();
    FiberContext* from = t_current;
    if (!from)
    {
        *refused = SwitchResult::NotHosting;
        return nullptr;
    }
    if (to == from)
    {
        *refused = SwitchResult::AlreadyRunning;
        return nullptr;
    }
    if (!to || !to->context)
    {
        *refused = SwitchResult::NotSuspended; // never jump to nothing
        return nullptr;
    }
    t_current = to;
    *target = to->context;
    to->context = nullptr; // running from now on
    if constexpr (kTellSanitizers)
    {
        notice->fakeStackSave = &from->fakeStack;
        notice->stackBottom = to->stackBottom;
        notice->stackSize = to->stackSize;
        notice->tsanFiber = to->tsanFiber;
    }
    (void)notice;
    return from;
}

void detail::finishSwitch(FiberContext* self, FiberContext* previous)
{
    finishSanitizerSwitch(self, previous);
}
#else
// The thread-local is read and written here directly, before the jump only: after it this frame
// may go on on another thread, and it touches no thread-local again. Never inlined, so that no
// caller keeps the thread-local's address across the switch either.
PLAT_FIBER_TLS_ACCESS SwitchResult switchToFiber(FiberContext* to)
{
    PLAT_FIBER_TLS_BARRIER();
    FiberContext* from = t_current;
    if (!from)
        return SwitchResult::NotHosting;
    if (to == from)
        return SwitchResult::AlreadyRunning;
    if (!to || !to->context)
        return SwitchResult::NotSuspended; // never jump to nothing
    t_current = to;
    const ctx::fcontext_t target = to->context;
    to->context = nullptr; // running from now on
#if PLAT_FIBER_ASAN
    __sanitizer_start_switch_fiber(&from->fakeStack, to->stackBottom, to->stackSize);
#endif
#if PLAT_FIBER_TSAN
    __tsan_switch_to_fiber(to->tsanFiber, 0);
#endif
    const ctx::transfer_t back = ctx::jump_fcontext(target, from);
    arrived(from, back);
    return SwitchResult::Switched;
}
#endif

FiberContext* getCurrentFiber()
{
    return readCurrent();
}

FiberContext* getThreadFiber()
{
    return readThread();
}

void* getFiberData(const FiberContext* fiber)
{
    return fiber && !fiber->isThread ? fiber->arg : nullptr;
}

size_t getFiberStackLeft()
{
    const FiberContext* fiber = readCurrent();
    if (!fiber || fiber->isThread)
        return 0;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    const char* bottom = static_cast<const char*>(fiber->stackBottom);
    return here > bottom ? static_cast<size_t>(here - bottom) : 0;
}

size_t getFiberStackSize(const FiberContext* fiber)
{
    return fiber ? fiber->stackSize : 0;
}

const void* getFiberGuardPage(const FiberContext* fiber)
{
    return fiber && !fiber->isThread ? fiber->mapping : nullptr;
}

void setFiberOverflowHandler(FiberOverflowHandler handler)
{
    g_overflowHandler.store(handler, std::memory_order_relaxed);
}

} // namespace plat

#if PLAT_FIBER_INLINE_SWITCH
void platFiberStart(plat::FiberContext* previous, plat::FiberContext* self)
{
    if constexpr (plat::detail::kTellSanitizers)
        plat::detail::finishSwitch(self, previous);
    self->routine(self->arg);
    // The routine's contract forbids this: there is no frame to return to.
    plat::writeStderr("fiber routine returned\n");
    abort();
}
#endif
