#include "engine_cpp/1-threads/SyncCounter.h"

#include "engine_cpp/1-containers/FixedArray.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-memory/Memory.h"
#include "engine_cpp/1-threads/Synchro.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>

namespace Vantu {

namespace {

constexpr uint32_t MAX_WAITING_VALUES = 16;
constexpr uint32_t kWaitScopeHash = StringHash::hash("SyncCounter::Wait");
constexpr uint32_t MAX_WAITING_FIBERS = 256;
constexpr uint16_t kNone = 0xFFFF;

// An id: the record's generation above kGenerationShift, its pool index in kIndexMask.
constexpr uint32_t kGenerationShift = 16;
constexpr SyncCounterID kIndexMask = (SyncCounterID(1) << kGenerationShift) - 1;

constexpr uint32_t generationOf(SyncCounterID id)
{
    return id >> kGenerationShift;
}

// A thread blocked in Wait; the record lives on its stack.
struct sSyncCounterWaiter
{
    Event event{true};
    int32_t value = 0;
    sSyncCounterWaiter* next = nullptr;
};

struct FiberEntry
{
    Fiber* fiber;
    WakeFiberFunc wake;
};

// Fibers parked per waited value. Indices are 16-bit so that all 256 entries are usable (an
// 8-bit index would make entry 255 read as the end of its chain).
struct WaitingFibers
{
    uint8_t m_nbValues = 0; // distinct waited values
    uint16_t m_nbEntries = 0;
    uint8_t m_wakeCursor = 0;                 // leading values already woken
    int32_t m_values[MAX_WAITING_VALUES];     // descending
    uint16_t m_heads[MAX_WAITING_VALUES];     // newest entry per value
    uint16_t m_next[MAX_WAITING_FIBERS];      // older entry of the same value
    FiberEntry m_entries[MAX_WAITING_FIBERS]; // in arrival order

    void clear()
    {
        m_nbValues = 0;
        m_nbEntries = 0;
        m_wakeCursor = 0;
    }

    enum ParkResult
    {
        Parked,
        TooManyValues,
        TooManyFibers,
    };

    // When full the caller wakes the fiber at once.
    ParkResult park(int32_t value, Fiber* fiber, WakeFiberFunc wake)
    {
        uint32_t pos = m_wakeCursor;
        while (pos < m_nbValues && m_values[pos] > value)
            ++pos;
        const bool present = pos < m_nbValues && m_values[pos] == value;
        if (!present && m_nbValues >= MAX_WAITING_VALUES)
            return TooManyValues;
        if (m_nbEntries >= MAX_WAITING_FIBERS)
            return TooManyFibers;
        if (!present)
        {
            for (uint32_t i = m_nbValues; i > pos; --i)
            {
                m_values[i] = m_values[i - 1];
                m_heads[i] = m_heads[i - 1];
            }
            m_values[pos] = value;
            m_heads[pos] = kNone;
            ++m_nbValues;
        }
        const uint16_t entry = m_nbEntries++;
        m_entries[entry] = FiberEntry{fiber, wake};
        m_next[entry] = m_heads[pos];
        m_heads[pos] = entry;
        return Parked;
    }

    // Moves out the fibers of every value at or above the given one (all of them when all).
    void collect(int32_t value, bool all, FixedArray<FiberEntry, MAX_WAITING_FIBERS>& out)
    {
        while (m_wakeCursor < m_nbValues && (all || m_values[m_wakeCursor] >= value))
        {
            for (uint16_t e = m_heads[m_wakeCursor]; e != kNone; e = m_next[e])
                out.push_back(m_entries[e]);
            ++m_wakeCursor;
        }
    }
};

struct alignas(64) sSyncCounter
{
    enum State : uint16_t
    {
        Free = 0,
        InUse = 1,
        Finished = 2,
    };

    uint16_t m_state = Free;
    // Changed under the lock only; read without it too, to turn stale ids away before locking.
    std::atomic<uint16_t> m_generation{0};
    int32_t m_value = -100;
    sSyncCounterWaiter* m_signal = nullptr; // blocked threads
    SpinLock m_lock;
    WaitingFibers m_fibers;

    sSyncCounter()
    {
        VANTU_ASSERT((size_t)this % 64 == 0);
        reset();
    }

    void reset()
    {
        m_value = -100;
        m_state = Free;
        m_signal = nullptr;
        m_fibers.clear();
    }
};

// A live record with its lock held, given back when it goes; empty for a stale or bad id.
// Conditions read under the lock are reported once it is given back: no assertion handler runs
// inside it.
struct LockedCounter
{
    sSyncCounter* m_counter = nullptr;
    std::unique_lock<SpinLock> m_lock;

    explicit operator bool() const { return m_counter != nullptr; }
    sSyncCounter* operator->() const { return m_counter; }
    void unlock()
    {
        if (m_lock.owns_lock())
            m_lock.unlock();
    }
};

struct QueueTraits : moodycamel::ConcurrentQueueDefaultTraits
{
    // Through the engine's global heap like every other allocation.
    static void* malloc(size_t size) { return ::operator new(size, std::nothrow); }
    static void free(void* block) { ::operator delete(block); }
};

class SyncCounterPool
{
public:
    explicit SyncCounterPool(uint32_t nbCounters) : m_nbCounters(nbCounters)
    {
        m_counters = static_cast<sSyncCounter*>(
            sysAlignedMalloc(sizeof(sSyncCounter) * m_nbCounters, 64, __FILE__, __LINE__));
        for (uint32_t i = 0; i < m_nbCounters; ++i)
            new (&m_counters[i]) sSyncCounter();
        for (uint32_t i = 0; i < m_nbCounters; ++i)
            m_freeList.enqueue(&m_counters[i]);
    }
    ~SyncCounterPool()
    {
        for (uint32_t i = 0; i < m_nbCounters; ++i)
            m_counters[i].~sSyncCounter();
        sysAlignedFree(m_counters, __FILE__, __LINE__);
    }

    sSyncCounter* getCounter(SyncCounterID id)
    {
        const uint32_t ctIndex = id & kIndexMask;
        if (ctIndex < m_nbCounters)
            return &m_counters[ctIndex];
        VANTU_ASSERT_CAT(0, ctIndex < m_nbCounters, "SyncCounter: Bad counter ID: 0x%x", id);
        return nullptr;
    }

    // The live record of the id with its lock held; empty when stale or bad.
    LockedCounter lockCounter(SyncCounterID id)
    {
        sSyncCounter* counter = getCounter(id);
        if (!counter)
            return {};
        // A stale id stays stale (generations only move on): no need to lock for it. Acquire,
        // paired with the finishing decrement's release: what came before the counter finished
        // is visible to whoever sees it finished, as through the lock.
        if (counter->m_generation.load(std::memory_order_acquire) != generationOf(id))
            return {};
        std::unique_lock<SpinLock> lock(counter->m_lock);
        if (counter->m_generation.load(std::memory_order_relaxed) != generationOf(id))
            return {};
        if (counter->m_value <= 0)
        {
            // A free record under a forged or wrapped id: treated as stale, never touched.
            lock.unlock();
            VANTU_REPORT(-1, "counter->m_value > 0");
            return {};
        }
        return LockedCounter{counter, std::move(lock)};
    }

    SyncCounterID indexOf(const sSyncCounter* counter) const
    {
        return static_cast<SyncCounterID>(counter - m_counters);
    }

    moodycamel::BlockingConcurrentQueue<sSyncCounter*, QueueTraits> m_freeList;
    sSyncCounter* m_counters;
    uint32_t m_nbCounters;
};

// Made on first use, so that a counter created from another unit's static initialiser finds it.
SyncCounterPool& pool()
{
    static SyncCounterPool s_pool(1024);
    return s_pool;
}

const bool s_poolAtStart = (pool(), true);

// With the record's lock held: takes out the threads whose value is reached, all of them when
// the counter has finished.
sSyncCounterWaiter* takeReachedWaiters(sSyncCounter& counter, bool finished)
{
    sSyncCounterWaiter* woken = nullptr;
    for (sSyncCounterWaiter** link = &counter.m_signal; *link;)
    {
        sSyncCounterWaiter* w = *link;
        if (finished || w->value >= counter.m_value)
        {
            *link = w->next;
            w->next = woken;
            woken = w;
        }
        else
        {
            link = &w->next;
        }
    }
    return woken;
}

void signalWaiters(sSyncCounterWaiter* woken)
{
    while (woken)
    {
        // Read before the signal: the record lives on the waiter's stack.
        sSyncCounterWaiter* next = woken->next;
        woken->event.signal();
        woken = next;
    }
}

// Hands the fibers back, one call per scheduler.
void wakeFibers(FixedArray<FiberEntry, MAX_WAITING_FIBERS>& fibers)
{
    if (fibers.empty())
        return;
    std::sort(fibers.begin(), fibers.end(),
              [](const FiberEntry& a, const FiberEntry& b) { return std::less<WakeFiberFunc>()(a.wake, b.wake); });
    Fiber* list[MAX_WAITING_FIBERS];
    for (uint32_t i = 0; i < fibers.size();)
    {
        const WakeFiberFunc wake = fibers[i].wake;
        uint32_t count = 0;
        while (i < fibers.size() && fibers[i].wake == wake)
            list[count++] = fibers[i++].fiber;
        wake(list, count);
    }
}

} // namespace

void SyncCounter::Create(SyncCounterID& out, int32_t value)
{
    const int32_t val = value;
    if (val < 0)
    {
        VANTU_ASSERT(val >= 0, "SyncCounter::Create: value cannot be negative (was %d).", val);
        out = INVALID_SYNC_COUNTER_ID;
        return;
    }
    if (val == 0)
    {
        out = INVALID_SYNC_COUNTER_ID;
        return;
    }

    SyncCounterPool& p = pool();
    sSyncCounter* counter = nullptr;
    const bool getCounterSuccess = p.m_freeList.try_dequeue(counter);
    if (!getCounterSuccess)
    {
        VANTU_ASSERT_CAT(0, getCounterSuccess,
                         "SyncCounter: Can't create a counter! The counter pool is not big enough!");
        p.m_freeList.wait_dequeue(counter);
    }

    bool isFree = false;
    {
        std::lock_guard<SpinLock> lock(counter->m_lock);
        isFree = counter->m_state == sSyncCounter::Free;
        counter->m_value = val;
        counter->m_state = sSyncCounter::InUse;
        const SyncCounterID generation = counter->m_generation.load(std::memory_order_relaxed);
        out = (generation << kGenerationShift) | p.indexOf(counter);
    }
    if (!isFree)
        VANTU_REPORT(-1, "counter->m_state == sSyncCounter::Free");
}

int32_t SyncCounter::Decrement(SyncCounterID counterID, int32_t n)
{
    if (counterID == INVALID_SYNC_COUNTER_ID)
    {
        VANTU_ASSERT_CAT(0, counterID != INVALID_SYNC_COUNTER_ID, "SyncCounter: Decrementing an invalid counter!");
        return 0;
    }

    SyncCounterPool& p = pool();
    LockedCounter counter = p.lockCounter(counterID);
    if (!counter || counter->m_value < n)
    {
        counter.unlock();
        VANTU_REPORT(0, "counter != NULL && counter->m_value >= val", "SyncCounter: Decrementing a counter past 0!");
        if (!counter)
            return 0;
        // Applied all the same: look the record up again (another thread may have finished it).
        counter = p.lockCounter(counterID);
        if (!counter)
            return 0;
    }

    const int32_t old = counter->m_value;
    counter->m_value = old - n;
    const bool finished = counter->m_value <= 0;
    if (finished)
    {
        // Every id handed out for this use is stale from now on.
        counter->m_generation.store(static_cast<uint16_t>(counter->m_generation.load(std::memory_order_relaxed) + 1),
                                    std::memory_order_release);
        counter->m_state = sSyncCounter::Finished;
    }

    sSyncCounterWaiter* woken = takeReachedWaiters(*counter.m_counter, finished);
    FixedArray<FiberEntry, MAX_WAITING_FIBERS> fibers;
    counter->m_fibers.collect(counter->m_value, finished, fibers);
    if (finished)
        counter->reset(); // under the lock, before the record can be handed out again
    counter.unlock();

    signalWaiters(woken);
    wakeFibers(fibers);
    if (finished)
        p.m_freeList.enqueue(counter.m_counter); // wakes a Create waiting for a record
    return old;
}

int32_t SyncCounter::GetValue(SyncCounterID id)
{
    if (id == INVALID_SYNC_COUNTER_ID)
        return 0;
    LockedCounter counter = pool().lockCounter(id);
    if (!counter)
        return 0;
    return counter->m_value;
}

void SyncCounter::Wait(SyncCounterID id, int32_t value)
{
    if (id == INVALID_SYNC_COUNTER_ID)
        return;
    LockedCounter counter = pool().lockCounter(id);
    if (!counter)
        return;
    // Tested under the lock: a decrement that landed before this point is not missed.
    if (counter->m_value <= value)
        return;
    sSyncCounterWaiter waiter;
    waiter.value = value;
    waiter.next = counter->m_signal;
    counter->m_signal = &waiter;
    counter.unlock();

    Profiling::Scope scope("SyncCounter::Wait", kWaitScopeHash);
    waiter.event.wait(-1);
}

void SyncCounter::AddWaitingFiber(SyncCounterID id, int32_t value, Fiber* fiber, WakeFiberFunc wakeFiberFunc)
{
    VANTU_ASSERT(fiber && wakeFiberFunc);
    if (!wakeFiberFunc)
        return;
    if (id != INVALID_SYNC_COUNTER_ID)
    {
        LockedCounter counter = pool().lockCounter(id);
        if (counter && value < counter->m_value)
        {
            const WaitingFibers::ParkResult result = counter->m_fibers.park(value, fiber, wakeFiberFunc);
            counter.unlock();
            if (result == WaitingFibers::Parked)
                return;
            if (result == WaitingFibers::TooManyValues)
                VANTU_REPORT(-1, "m_nbValues < MAX_WAITING_VALUES");
            else
                VANTU_REPORT(-1, "m_nbEntries < MAX_WAITING_FIBERS",
                             "SyncCounter: too many fibers wait on one counter");
        }
    }
    // Nothing to wait for (or no room left to wait): back to the scheduler at once.
    Fiber* list[1] = {fiber};
    wakeFiberFunc(list, 1);
}

} // namespace Vantu
