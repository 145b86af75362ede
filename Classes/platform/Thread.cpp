/*
 * Wraps Linux threads: creation behind a start gate, naming, niceness, processor affinity,
 * processor counts and core layout. A new thread runs threadTrampoline, which publishes its kernel
 * id and then waits, so createSuspendedThread can return that id before the routine has begun;
 * resumeThread lets it go, and the handle is later joined or detached. Priority and affinity calls
 * address threads by kernel id, not by pthread handle. Affinity masks cover processors 0 to 63 and
 * are converted to and from the kernel's CPU sets. The topology reader parses sysfs text and falls
 * back on the process's own mask.
 */
#include "platform/Thread.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace plat {

// Carries the handshake between creator and new thread. It is on the heap because it outlives
// createSuspendedThread; the new thread deletes it once the gate opens, or the creator does when
// pthread_create fails.
struct StartGate
{
    ThreadRoutine routine;
    void* arg;
    uint32_t threadId;
    sem_t ready; // the thread has published its id
    sem_t open;  // the creator lets it run
};

namespace {

// A signal can interrupt sem_wait; without the retry the waiter would go on before the post.
void waitSemaphore(sem_t* sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR)
    {
    }
}

void* threadTrampoline(void* p)
{
    StartGate* gate = static_cast<StartGate*>(p);
    gate->threadId = currentThreadId();
    sem_post(&gate->ready);
    waitSemaphore(&gate->open);
    // The creator no longer touches the gate once it is open.
    const ThreadRoutine routine = gate->routine;
    void* arg = gate->arg;
    sem_destroy(&gate->ready);
    sem_destroy(&gate->open);
    delete gate;
    // The 32-bit exit code travels inside the pointer value itself and joinThread casts it back,
    // so nothing is allocated for it.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(routine(arg)));
}

size_t stackSizeFor(size_t requested)
{
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum < PTHREAD_STACK_MIN)
        minimum = PTHREAD_STACK_MIN;
    const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    size_t size = std::max(requested, static_cast<size_t>(minimum));
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes (20000 + 4095) / 4096 = 5
    // pages, or 20480 bytes.
    size = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
    return size;
}

void maskToSet(uint64_t mask, cpu_set_t* set)
{
    CPU_ZERO(set);
    if (mask == kAllProcessors)
    {
        // Every processor of the process, never more: a CPU set that the user or the container
        // gave the process holds for the threads it starts. Linux keeps the mask per thread;
        // the first thread's stands for the process's.
        if (sched_getaffinity(getpid(), sizeof(*set), set) == 0)
            return;
        // Reached only when the query fails: name every processor the set can hold and leave the
        // kernel to ignore those that do not exist.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, set);
        return;
    }
    for (int cpu = 0; cpu < 64; ++cpu)
    {
        if (mask & (uint64_t(1) << cpu))
            CPU_SET(cpu, set);
    }
}

// Processors from 64 up have no bit and are dropped.
uint64_t setToMask(const cpu_set_t& set)
{
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
    {
        if (CPU_ISSET(cpu, &set))
            mask |= uint64_t(1) << cpu;
    }
    return mask;
}

bool readText(const std::string& path, std::string* out)
{
    const StreamHandle f(fopen(path.c_str(), "r"));
    if (!f)
        return false;
    char buf[4096];
    // One read of at most 4095 bytes, which leaves room for the terminator; longer content is cut.
    const size_t n = fread(buf, 1, sizeof(buf) - 1, f.get());
    buf[n] = 0;
    *out = buf;
    return true;
}

// A sysfs cpu list ("0-3,8,10-11") as the processors below 64; false when it is malformed.
bool parseCpuList(const std::string& text, uint64_t* mask)
{
    // "0-3,8,10-11" sets bits 0 to 3, 8, 10 and 11, which gives 0xD0F.
    uint64_t result = 0;
    const char* p = text.c_str();
    bool any = false;
    while (*p && *p != '\n')
    {
        char* end = nullptr;
        errno = 0;
        const long first = strtol(p, &end, 10);
        if (end == p || errno != 0 || first < 0)
            return false;
        long last = first;
        p = end;
        if (*p == '-')
        {
            ++p;
            last = strtol(p, &end, 10);
            if (end == p || errno != 0 || last < first)
                return false;
            p = end;
        }
        // A range may run past 63, and the bound keeps the shift within 64 bits: "60-127" sets
        // bits 60 to 63.
        for (long cpu = first; cpu <= last && cpu < 64; ++cpu)
            result |= uint64_t(1) << cpu;
        any = true;
        if (*p == ',')
            ++p;
        else if (*p && *p != '\n')
            return false;
    }
    *mask = result;
    // An empty list counts as a failure, so that callers use their fallback.
    return any;
}

} // namespace

bool createSuspendedThread(size_t stackSize, ThreadRoutine routine, void* arg, SuspendedThread* out)
{
    *out = SuspendedThread();
    StartGate* gate = new StartGate;
    gate->routine = routine;
    gate->arg = arg;
    gate->threadId = 0;
    sem_init(&gate->ready, 0, 0);
    sem_init(&gate->open, 0, 0);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSizeFor(stackSize));
    pthread_t thread;
    const int ret = pthread_create(&thread, &attr, threadTrampoline, gate);
    pthread_attr_destroy(&attr);
    if (ret != 0)
    {
        // The thread never started, so the creator still owns the gate and must free it.
        sem_destroy(&gate->ready);
        sem_destroy(&gate->open);
        delete gate;
        return false;
    }
    // Once this returns, threadId has been written. The thread then stays blocked until
    // resumeThread, so each successful creation needs that call for the routine to run and the
    // gate to be freed.
    waitSemaphore(&gate->ready);
    out->handle = static_cast<ThreadHandle>(thread);
    out->threadId = gate->threadId;
    out->gate = gate;
    return true;
}

void resumeThread(SuspendedThread* thread)
{
    if (!thread->gate)
        return;
    StartGate* gate = thread->gate;
    // Cleared before the post, because the released thread deletes the gate. A second call finds
    // null and does nothing.
    thread->gate = nullptr;
    sem_post(&gate->open);
}

bool joinThread(ThreadHandle handle, uint32_t* exitCode)
{
    if (handle == kNoThread)
        return false;
    void* result = nullptr;
    if (pthread_join(static_cast<pthread_t>(handle), &result) != 0)
        return false;
    if (exitCode)
        *exitCode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
    return true;
}

void detachThread(ThreadHandle handle)
{
    if (handle != kNoThread)
        pthread_detach(static_cast<pthread_t>(handle));
}

ThreadHandle currentThreadHandle()
{
    return static_cast<ThreadHandle>(pthread_self());
}

// Out of line and opaque to the optimiser: a job fiber may move to another thread between two
// calls, so the thread-local address must be taken anew each time.
__attribute__((noinline, noipa)) uint32_t currentThreadId()
{
    static thread_local uint32_t s_id = 0;
    if (s_id == 0)
        s_id = static_cast<uint32_t>(syscall(SYS_gettid));
    return s_id;
}

bool setCurrentThreadName(const char* name)
{
    if (!name)
        return false;
    char cut[16];
    size_t n = strlen(name);
    // A continuation byte at name[n] means the cut falls inside a character, so n moves back to
    // its lead byte. With a two-byte character in bytes 14 and 15, n drops from 15 to 14.
    if (n > 15)
    {
        n = 15;
        // Do not leave half of a UTF-8 character at the end.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    memcpy(cut, name, n);
    cut[n] = 0;
    return pthread_setname_np(pthread_self(), cut) == 0;
}

bool getCurrentThreadName(char* buffer, size_t size)
{
    return pthread_getname_np(pthread_self(), buffer, size) == 0;
}

bool setThreadPriority(uint32_t threadId, int32_t level)
{
    if (level <= -15)
    {
        sched_param param{};
        return sched_setscheduler(static_cast<pid_t>(threadId), SCHED_IDLE, &param) == 0;
    }
    int offset;
    switch (level)
    {
    case -2: offset = 10; break;
    case -1: offset = 5; break;
    case 1: offset = -5; break;
    case 2: offset = -10; break;
    case 15: offset = -15; break;
    default: return true; // normal: the creator's own
    }
    // -1 is also a valid niceness, so only errno tells a failed getpriority apart.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()));
    if (base == -1 && errno != 0)
        return false;
    // The base is the calling thread's niceness. Level 2 from base 0 gives -10; level -2 from base
    // 15 gives 25, which is held at 19.
    const int nice = std::clamp(base + offset, -20, 19);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0;
}

bool setThreadAffinity(uint32_t threadId, uint64_t mask)
{
    cpu_set_t set;
    maskToSet(mask, &set);
    return sched_setaffinity(static_cast<pid_t>(threadId), sizeof(set), &set) == 0;
}

uint64_t getThreadAffinity(uint32_t threadId)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(static_cast<pid_t>(threadId), sizeof(set), &set) != 0)
        return 0;
    return setToMask(set);
}

uint64_t getProcessAffinityMask()
{
    return getThreadAffinity(static_cast<uint32_t>(getpid()));
}

bool setProcessAffinityMask(uint64_t mask)
{
    cpu_set_t set;
    maskToSet(mask, &set);
    if (mask == 0)
        return false;
    const DirHandle dir(opendir("/proc/self/task"));
    if (!dir)
        return sched_setaffinity(0, sizeof(set), &set) == 0;
    bool ok = true;
    while (dirent* entry = readdir(dir.get()))
    {
        char* end = nullptr;
        const long tid = strtol(entry->d_name, &end, 10);
        // Skips "." and "..", whose names are not numbers.
        if (end == entry->d_name || *end != 0)
            continue;
        // A thread that ended meanwhile is no failure.
        if (sched_setaffinity(static_cast<pid_t>(tid), sizeof(set), &set) != 0 && errno != ESRCH)
            ok = false;
    }
    return ok;
}

uint32_t getLogicalProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The process's processors, whichever thread asks.
    if (sched_getaffinity(getpid(), sizeof(set), &set) == 0)
    {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<uint32_t>(n);
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

void sleepMs(uint32_t milliseconds)
{
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    // nanosleep writes the time left back into ts, so the retry after a signal sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

bool getLogicalProcessorInformation(LogicalProcessorInfo* buffer, uint32_t* count, const char* sysfsCpuRoot)
{
    const std::string root = sysfsCpuRoot ? sysfsCpuRoot : "/sys/devices/system/cpu";
    std::string text;
    uint64_t online = 0;
    if (!readText(root + "/online", &text) || !parseCpuList(text, &online))
        online = getProcessAffinityMask();

    // With processors 0 to 3 online and sibling lists "0,2" and "1,3", the loop stores 0x5 and
    // 0xA, and skips processors 2 and 3 as already seen.
    std::vector<uint64_t> cores;
    uint64_t seen = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
    {
        const uint64_t bit = uint64_t(1) << cpu;
        if (!(online & bit) || (seen & bit))
            continue;
        uint64_t siblings = 0;
        const std::string topo = root + "/cpu" + std::to_string(cpu) + "/topology/";
        if (!((readText(topo + "core_cpus_list", &text) && parseCpuList(text, &siblings)) ||
              (readText(topo + "thread_siblings_list", &text) && parseCpuList(text, &siblings))))
            siblings = bit;
        // The processor's own bit is added even if the list omits it, and offline siblings are
        // taken out.
        siblings = (siblings | bit) & online;
        seen |= siblings;
        cores.push_back(siblings);
    }

    const uint32_t needed = static_cast<uint32_t>(cores.size());
    // *count is the buffer's capacity on entry and the number of records on return. A null buffer
    // is tested first, so *count is not read in that case.
    if (!buffer || *count < needed)
    {
        *count = needed;
        return false;
    }
    for (uint32_t i = 0; i < needed; ++i)
        buffer[i] = LogicalProcessorInfo{cores[i], ProcessorRelationship::ProcessorCore};
    *count = needed;
    return true;
}

} // namespace plat
