#pragma once
// Threads, ids, names, priorities, affinity, processor counts and the CPU topology.

#include <cstddef>
#include <cstdint>

namespace plat {

// A pthread handle as a number; kNoThread while there is none.
using ThreadHandle = uint64_t;
constexpr ThreadHandle kNoThread = ~ThreadHandle(0);

using ThreadRoutine = uint32_t (*)(void* arg);

struct StartGate;

// A thread created stopped at its start gate: its id is known and it can be configured before
// it runs a single instruction of its routine.
struct SuspendedThread
{
    ThreadHandle handle = kNoThread;
    uint32_t threadId = 0;
    StartGate* gate = nullptr;
};

// The stack is at least PTHREAD_STACK_MIN, rounded up to whole pages. False when the system
// cannot make the thread (nothing is left behind).
bool createSuspendedThread(size_t stackSize, ThreadRoutine routine, void* arg, SuspendedThread* out);
// Opens the gate: the routine starts. The gate is gone afterwards.
void resumeThread(SuspendedThread* thread);
// Waits for the end of the thread and gives its exit code; false when it cannot be joined
// (already joined, or the calling thread itself).
bool joinThread(ThreadHandle handle, uint32_t* exitCode);

// Lets the system free the thread's resources when it ends, without a join.
void detachThread(ThreadHandle handle);

ThreadHandle currentThreadHandle();
// The kernel's id of the calling thread.
uint32_t currentThreadId();

// Linux takes at most 15 bytes: longer names are cut there (on a character boundary).
bool setCurrentThreadName(const char* name);
bool getCurrentThreadName(char* buffer, size_t size);

// Relative priority levels of the engine (-15 idle, -2 .. 2, 15 time-critical), applied as a
// niceness relative to the creating thread's, or the idle policy. Raising above the creator
// needs privileges; false when refused.
bool setThreadPriority(uint32_t threadId, int32_t level);

// Processor masks of at most 64 processors; all bits set means every processor of the process
// (its own mask, which may be narrower than the machine).
constexpr uint64_t kAllProcessors = ~uint64_t(0);
bool setThreadAffinity(uint32_t threadId, uint64_t mask);
uint64_t getThreadAffinity(uint32_t threadId);
uint64_t getProcessAffinityMask();
// Applies the mask to every thread of the process (Linux affinity is per thread).
bool setProcessAffinityMask(uint64_t mask);

// Processors this process may run on.
uint32_t getLogicalProcessorCount();

void sleepMs(uint32_t milliseconds);

// One logical-processor record: the processors of one core.
enum class ProcessorRelationship : uint32_t
{
    ProcessorCore = 0,
};

struct LogicalProcessorInfo
{
    uint64_t processorMask;
    ProcessorRelationship relationship;
};

// The cores of the machine as read below sysfsCpuRoot (normally /sys/devices/system/cpu), in
// order of their first processor. With buffer null or too small, only *count is set to the
// number of records needed and false is returned. Without topology files every online
// processor counts as a core of its own.
bool getLogicalProcessorInformation(LogicalProcessorInfo* buffer, uint32_t* count,
                                    const char* sysfsCpuRoot = "/sys/devices/system/cpu");

} // namespace plat
