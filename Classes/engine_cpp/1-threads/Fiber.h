#pragma once
// A user-mode execution context with its own stack, switched to explicitly. The job manager makes
// all of its fibers at start, turns each worker thread into a host with Run and moves between
// fibers with switchTo. A fiber carries a short name and a few fiber-local values.
//
// Code that runs on fibers must not keep thread-local values across a switch: the fiber may
// resume on another thread.

#include "extern/EASTL/VantuConfig.h"
#include "platform/Fiber.h"

#include <cstdint>

namespace Vantu {

using FiberEntry = void (*)(void* data);

class Fiber
{
public:
    static constexpr uint32_t kNameSize = 32;

    Fiber();
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Makes the platform fiber. The entry must never return: a fiber leaves only by switching
    // to another. False (asserted) when the platform refused.
    bool init(FiberEntry entry, void* data, uint32_t stackSize, const char* name);
    bool isInitialised() const { return m_fiber != nullptr; }

    // Makes the calling thread a host of fibers and switches to this one; returns when some
    // fiber switches back to the thread. 1 on success, 0 when the thread could not host.
    int32_t Run();

    // Inline: a switch is one platform call; misuse is reported out of line.
    static void switchTo(Fiber* fiber)
    {
        if (fiber && fiber->m_fiber) [[likely]]
        {
            const plat::SwitchResult result = plat::switchToFiber(fiber->m_fiber);
            if (result != plat::SwitchResult::Switched) [[unlikely]]
                reportSwitch(fiber, result);
            return;
        }
        reportSwitch(fiber, plat::SwitchResult::NotSuspended);
    }
    static void switchToStartupFiber();
    // The running fiber; null on a thread that hosts none or while the thread's own runs.
    static Fiber* getCurrent();

    void setName(const char* name);
    // As setName, without the copy when the name is that already (once per job).
    void resetName(const char* name);
    const char* getName() const { return m_name; }

    // What a job leaves on its fiber, set aside while another job runs nested on the same stack.
    struct JobState
    {
        char m_name[kNameSize];
        fixed_vector_map<uint32_t, void*, 4> m_locals;
    };
    // Moves the name and locals out (the fiber keeps the given name and no locals), and back.
    void setAsideJobState(JobState& out, const char* name);
    void restoreJobState(JobState& saved);

    void* getLocal(uint32_t key) const;
    // A null value removes the key.
    void setLocal(uint32_t key, void* value);
    void clearLocals();

private:
    static void start(void* self);
    // Why a switch to the fiber did not happen.
    static void reportSwitch(const Fiber* fiber, plat::SwitchResult result);

    plat::FiberContext* m_fiber;
    FiberEntry m_entry;
    void* m_data;
    char m_name[kNameSize];
    // In the object, so that a job using locals allocates nothing up to 4 of them; clearing
    // keeps whatever room it grew to.
    fixed_vector_map<uint32_t, void*, 4> m_localStorage;
};

} // namespace Vantu
