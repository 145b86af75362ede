#include "engine_cpp/1-threads/SyncCounter.h"

#include "engine_cpp/1-containers/FixedArray.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/Memory.h"
#include "engine_cpp/1-threads/Synchro.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "platform/Cpu.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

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

// A record's state in one word, so that creating, decrementing and reading take no lock: the
// value in the high 32 bits, so that a decrement is one atomic subtraction that cannot borrow
// from the rest; below it the tag: the generation, whether the record is in use and whether
// threads or fibers wait on it (their lists are kept under the record's lock, and the mark is
// set and cleared under it).
constexpr uint32_t kWordValueShift = 32;
constexpr uint64_t kWordTagMask = (uint64_t(1) << kWordValueShift) - 1;
constexpr uint64_t kWordGenerationMask = kIndexMask;
constexpr uint64_t kWordLive = uint64_t(1) << 16;
constexpr uint64_t kWordWaiters = uint64_t(1) << 17;
static_assert(kWordGenerationMask < kWordLive && kWordWaiters <= kWordTagMask, "the tag's fields stay apart");
constexpr int32_t kFreeValue = -100;
// No thread or fiber waits.
constexpr int32_t kNoneWaited = INT32_MIN;

// What adding the amount to the value adds to the word: modulo 2^64 only the value's bits move.
constexpr uint64_t valueStep(uint32_t amount)
{
    return uint64_t(amount) << kWordValueShift;
}

constexpr int32_t wordValue(uint64_t word)
{
    return static_cast<int32_t>(static_cast<uint32_t>(word >> kWordValueShift));
}

constexpr uint32_t wordTag(uint64_t word)
{
    return static_cast<uint32_t>(word & kWordTagMask);
}

constexpr uint32_t wordGeneration(uint64_t word)
{
    return static_cast<uint32_t>(word & kWordGenerationMask);
}

constexpr uint64_t makeWord(uint32_t generation, int32_t value, uint64_t flags)
{
    return valueStep(static_cast<uint32_t>(value)) | (uint64_t(generation) & kWordGenerationMask) | flags;
}

// The tag of the word of a live id that nobody waits on.
constexpr uint32_t liveTag(SyncCounterID id)
{
    return static_cast<uint32_t>(generationOf(id) | kWordLive);
}

// The word of a record that finished: free, and every id of its last use stale.
constexpr uint64_t finishedWord(uint64_t word)
{
    return makeWord(wordGeneration(word) + 1, kFreeValue, 0);
}

static_assert(wordValue(makeWord(3, -7, kWordLive)) == -7 && wordGeneration(makeWord(3, -7, kWordLive)) == 3);
static_assert(wordGeneration(finishedWord(makeWord(0xFFFF, 1, kWordLive))) == 0, "generations wrap");
static_assert(wordValue(makeWord(3, 1, kWordLive) - valueStep(2)) == -1 &&
                  wordTag(makeWord(3, 1, kWordLive) - valueStep(2)) == liveTag(SyncCounterID(3) << kGenerationShift),
              "a decrement past 0 leaves the tag alone");

// A thread blocked in Wait; the record lives on its stack. The waiter watches its state for a
// while, then sleeps on it; the waker marks it woken, wakes a sleeper, then lets it go, and the
// waiter returns only once let go (the waker touches the record until then).
struct sSyncCounterWaiter
{
    enum State : uint32_t
    {
        Watching = 0,
        Sleeping = 1,
        Woken = 2,
        Released = 3,
    };

    std::atomic<uint32_t> state{Watching};
    int32_t value = 0;
    sSyncCounterWaiter* next = nullptr;

    // Pause hints spent watching before sleeping: a counter's last decrement usually lands
    // within microseconds, and a sleeping thread takes tens of them to wake.
    static constexpr int32_t kSpinsBeforeSleep = 2000;

    void block()
    {
        for (int32_t i = 0; i < kSpinsBeforeSleep; ++i)
        {
            if (state.load(std::memory_order_acquire) >= Woken)
                break;
            plat::cpuPause();
        }
        uint32_t expected = Watching;
        if (state.compare_exchange_strong(expected, Sleeping, std::memory_order_acq_rel))
        {
            while (state.load(std::memory_order_acquire) == Sleeping)
                state.wait(Sleeping, std::memory_order_acquire);
        }
        while (state.load(std::memory_order_acquire) != Released)
            plat::cpuPause();
    }

    // The waker's side; the record may be gone once this returns.
    void wake()
    {
        if (state.exchange(Woken, std::memory_order_acq_rel) == Sleeping)
            state.notify_one();
        state.store(Released, std::memory_order_release);
    }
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

    // Some fiber waits for a value at or above the given one (any value when all).
    bool hasReached(int32_t value, bool all) const
    {
        return m_wakeCursor < m_nbValues && (all || m_values[m_wakeCursor] >= value);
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

// One cache line per record, the records side by side: counters in use stay few lines and pages
// apart. The fiber list, large and touched only when fibers wait, lives in a block of its own.
struct alignas(64) sSyncCounter
{
    std::atomic<uint64_t> m_word{makeWord(0, kFreeValue, 0)};
    SpinLock m_lock; // guards the two lists below
    // The highest value a thread or fiber on the lists waits for, kNoneWaited when none; written
    // under the lock. A decrement that leaves the value above it wakes nobody and takes no lock.
    std::atomic<int32_t> m_highestWaited{kNoneWaited};
    sSyncCounterWaiter* m_signal = nullptr; // blocked threads
    WaitingFibers& m_fibers;

    explicit sSyncCounter(WaitingFibers& fibers) : m_fibers(fibers) { VANTU_ASSERT((size_t)this % 64 == 0); }

    // With the lock held: nobody left to wake at the current value.
    bool hasNoWaiters() const { return m_signal == nullptr && m_fibers.m_wakeCursor == m_fibers.m_nbValues; }
};
static_assert(sizeof(sSyncCounter) == 64, "one cache line per record");

// The free records of one shard, first in first out, so that a record's generation moves on
// only once the shard's other free records have had their turn: a bounded ring of sequenced
// cells, one compare-exchange per push or pop. A record always goes back to its own shard, whose
// ring holds all of them: a push never finds it full, only, at times, its cell still being
// released by the pop that took it a lap ago.
class FreeShard
{
public:
    static constexpr uint32_t kCapacity = 128;
    static_assert((kCapacity & (kCapacity - 1)) == 0, "the ring indexes by mask");

    FreeShard()
    {
        for (uint32_t i = 0; i < kCapacity; ++i)
            m_cells[i].m_sequence.store(i, std::memory_order_relaxed);
    }

    // False when empty, or when the next record is still being written by its pusher.
    bool tryPop(sSyncCounter*& out)
    {
        uint64_t pos = m_popPos.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = m_cells[pos & kMask];
            const uint64_t sequence = cell.m_sequence.load(std::memory_order_acquire);
            const int64_t diff = static_cast<int64_t>(sequence - (pos + 1));
            if (diff == 0)
            {
                if (m_popPos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                {
                    out = cell.m_counter;
                    cell.m_sequence.store(pos + kCapacity, std::memory_order_release);
                    return true;
                }
            }
            else if (diff < 0)
            {
                return false;
            }
            else
            {
                pos = m_popPos.load(std::memory_order_relaxed);
            }
        }
    }

    // Sequentially consistent claim: a creator that counted itself blocked and then reads the
    // positions sees this push, or the pusher sees the creator (see SyncCounterPool::waitPop).
    bool push(sSyncCounter* counter)
    {
        uint32_t releaseWaits = 0;
        uint64_t pos = m_pushPos.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = m_cells[pos & kMask];
            const uint64_t sequence = cell.m_sequence.load(std::memory_order_acquire);
            const int64_t diff = static_cast<int64_t>(sequence - pos);
            if (diff == 0)
            {
                if (m_pushPos.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst, std::memory_order_relaxed))
                {
                    cell.m_counter = counter;
                    cell.m_sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (diff < 0)
            {
                // The cell still holds the record pushed a lap ago. If a pop has claimed it, that
                // pop is only releasing the cell: wait for it. Otherwise the ring is full, which
                // only a record pushed twice can make.
                if (m_popPos.load(std::memory_order_acquire) + kCapacity <= pos)
                    return false;
                // The pop may have lost its core between its claim and its release.
                if (++releaseWaits % kReleaseSpins == 0)
                    std::this_thread::yield();
                else
                    plat::cpuPause();
                pos = m_pushPos.load(std::memory_order_relaxed);
            }
            else
            {
                pos = m_pushPos.load(std::memory_order_relaxed);
            }
        }
    }

    // A push has claimed a cell that no pop has taken yet (written or about to be).
    bool hasPending() const
    {
        return m_pushPos.load(std::memory_order_seq_cst) > m_popPos.load(std::memory_order_seq_cst);
    }

private:
    static constexpr uint64_t kMask = kCapacity - 1;
    // Pause hints between yields while a pop releases the cell a push needs.
    static constexpr uint32_t kReleaseSpins = 64;

    struct Cell
    {
        std::atomic<uint64_t> m_sequence{0};
        sSyncCounter* m_counter = nullptr;
    };

    alignas(64) std::atomic<uint64_t> m_pushPos{0};
    alignas(64) std::atomic<uint64_t> m_popPos{0};
    alignas(64) Cell m_cells[kCapacity];
};

class SyncCounterPool
{
public:
    static constexpr uint32_t kNbCounters = 1024;
    static constexpr uint32_t kNbShards = kNbCounters / FreeShard::kCapacity;
    static_assert(kNbShards * FreeShard::kCapacity == kNbCounters, "every record has a shard");

    SyncCounterPool() : m_nbCounters(kNbCounters)
    {
        m_counters = static_cast<sSyncCounter*>(
            sysAlignedMalloc(sizeof(sSyncCounter) * m_nbCounters, 64, __FILE__, __LINE__));
        m_fiberLists = static_cast<WaitingFibers*>(
            sysAlignedMalloc(sizeof(WaitingFibers) * m_nbCounters, 64, __FILE__, __LINE__));
        m_useTags = static_cast<UseTag*>(sysAlignedMalloc(sizeof(UseTag) * m_nbCounters, 64, __FILE__, __LINE__));
        for (uint32_t i = 0; i < m_nbCounters; ++i)
        {
            new (&m_counters[i]) sSyncCounter(*new (&m_fiberLists[i]) WaitingFibers());
            new (&m_useTags[i]) UseTag();
        }
        for (uint32_t i = 0; i < m_nbCounters; ++i)
            m_shards[shardOf(&m_counters[i])].push(&m_counters[i]);
    }
    ~SyncCounterPool()
    {
        for (uint32_t i = 0; i < m_nbCounters; ++i)
        {
            m_counters[i].~sSyncCounter();
            m_fiberLists[i].~WaitingFibers();
            m_useTags[i].~UseTag();
        }
        sysAlignedFree(m_useTags, __FILE__, __LINE__);
        sysAlignedFree(m_fiberLists, __FILE__, __LINE__);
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

    SyncCounterID indexOf(const sSyncCounter* counter) const
    {
        return static_cast<SyncCounterID>(counter - m_counters);
    }

    // A free record: from the calling thread's shard first, then from the others.
    bool tryPop(sSyncCounter*& out)
    {
        const uint32_t first = homeShard();
        for (uint32_t i = 0; i < kNbShards; ++i)
        {
            if (m_shards[(first + i) % kNbShards].tryPop(out))
                return true;
        }
        return false;
    }

    // As tryPop, and waits out a record on its way in (a push that has claimed its cell: the
    // rings are first in first out, so the records behind it wait for it too). False only when
    // no record is free.
    bool tryPopWhilePending(sSyncCounter*& out)
    {
        for (;;)
        {
            if (tryPop(out))
                return true;
            if (!anyPending())
                return false;
            std::this_thread::yield();
        }
    }

    // Blocks until a record is given back.
    void waitPop(sSyncCounter*& out)
    {
        m_blockedCreators.fetch_add(1, std::memory_order_seq_cst);
        for (;;)
        {
            const uint32_t epoch = m_pushEpoch.load(std::memory_order_seq_cst);
            // A record on its way in is waited out: its pusher may not look for blocked creators.
            if (tryPopWhilePending(out))
                break;
            m_pushEpoch.wait(epoch, std::memory_order_seq_cst);
        }
        m_blockedCreators.fetch_sub(1, std::memory_order_relaxed);
    }

    void push(sSyncCounter* counter)
    {
        if (!m_shards[shardOf(counter)].push(counter))
        {
            VANTU_REPORT(-1, "free ring not full");
            return;
        }
        if (m_blockedCreators.load(std::memory_order_seq_cst) > 0)
        {
            m_pushEpoch.fetch_add(1, std::memory_order_seq_cst);
            m_pushEpoch.notify_all();
        }
    }

    // The tag of a record's word while a use is live, 0 once it has ended: a copy on a line of
    // its own that only a use's start and end write, so that reading it costs a decrement no
    // transfer of the record's contended line. Decrements look at it before their subtraction,
    // and an id whose use has ended is refused without writing to a record that may already
    // serve another use. Only a decrement past 0 that loses its core between the two, while
    // the record's shard hands out all its other records and this one again, lands on the next
    // use: that use reads low until the give-back, the price of one locked add per decrement.
    struct alignas(64) UseTag
    {
        std::atomic<uint32_t> m_tag{0};
    };
    std::atomic<uint32_t>& useTagOf(const sSyncCounter* counter) { return m_useTags[indexOf(counter)].m_tag; }

    sSyncCounter* m_counters;
    WaitingFibers* m_fiberLists;
    UseTag* m_useTags;
    uint32_t m_nbCounters;

private:
    uint32_t shardOf(const sSyncCounter* counter) const { return indexOf(counter) / FreeShard::kCapacity; }

    bool anyPending() const
    {
        for (const FreeShard& shard : m_shards)
        {
            if (shard.hasPending())
                return true;
        }
        return false;
    }

    // Threads take turns over the shards, so that threads that each create and finish their own
    // counters share no ring.
    uint32_t homeShard()
    {
        // Constant-initialised: no guard on every call.
        static thread_local uint32_t t_shard = kNbShards;
        if (t_shard == kNbShards)
            t_shard = m_nextShard.fetch_add(1, std::memory_order_relaxed) % kNbShards;
        return t_shard;
    }

    FreeShard m_shards[kNbShards];
    std::atomic<uint32_t> m_nextShard{0};
    alignas(64) std::atomic<int32_t> m_blockedCreators{0};
    std::atomic<uint32_t> m_pushEpoch{0};
};

// Made on first use, so that a counter created from another unit's static initialiser finds it.
// Constant-initialised, so that every later use is one load, the making kept out of line.
std::atomic<SyncCounterPool*> s_pool{nullptr};

__attribute__((noinline, cold)) SyncCounterPool& makePool()
{
    static SyncCounterPool s_made;
    s_pool.store(&s_made, std::memory_order_release);
    return s_made;
}

inline SyncCounterPool& pool()
{
    SyncCounterPool* made = s_pool.load(std::memory_order_acquire);
    return made ? *made : makePool();
}

const bool s_poolAtStart = (pool(), true);

// What an id names: its record and the record's word, when the id is live.
struct LiveCounter
{
    sSyncCounter* m_counter = nullptr;
    uint64_t m_word = 0;

    explicit operator bool() const { return m_counter != nullptr; }
};

constexpr bool isLiveWord(uint64_t word, uint32_t generation)
{
    return wordGeneration(word) == generation && (word & kWordLive);
}

// As isLiveWord, and reports a free record under a forged or wrapped id.
bool isLiveFor(uint64_t word, SyncCounterID id)
{
    if (wordGeneration(word) != generationOf(id))
        return false;
    if (!(word & kWordLive))
    {
        VANTU_REPORT(-1, "counter->m_value > 0");
        return false;
    }
    return true;
}

// Acquire, paired with the finishing decrement's release: what came before the counter finished
// is visible to whoever sees it finished.
LiveCounter findLive(SyncCounterID id)
{
    sSyncCounter* counter = pool().getCounter(id);
    if (!counter)
        return {};
    const uint64_t word = counter->m_word.load(std::memory_order_acquire);
    if (!isLiveFor(word, id))
        return {};
    return LiveCounter{counter, word};
}

// With the record's lock held: takes out the threads whose value is reached, all of them when
// the counter has finished.
sSyncCounterWaiter* takeReachedWaiters(sSyncCounter& counter, int32_t value, bool finished)
{
    sSyncCounterWaiter* woken = nullptr;
    for (sSyncCounterWaiter** link = &counter.m_signal; *link;)
    {
        sSyncCounterWaiter* w = *link;
        if (finished || w->value >= value)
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
        // Read before the wake: the record lives on the waiter's stack.
        sSyncCounterWaiter* next = woken->next;
        woken->wake();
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

void reportPastZero()
{
    VANTU_REPORT(0, "counter != NULL && counter->m_value >= val", "SyncCounter: Decrementing a counter past 0!");
}

// With the lock held: the highest value waited for on the lists.
int32_t highestWaited(const sSyncCounter& counter)
{
    int32_t highest = kNoneWaited;
    for (const sSyncCounterWaiter* w = counter.m_signal; w; w = w->next)
        highest = std::max(highest, w->value);
    const WaitingFibers& fibers = counter.m_fibers;
    if (fibers.m_wakeCursor < fibers.m_nbValues)
        highest = std::max(highest, fibers.m_values[fibers.m_wakeCursor]);
    return highest;
}

// Under the lock, once the reached waiters are out: the lists start again empty once nobody is
// left on them (as a record without the waiters mark has them: a decrement may then finish it
// without the lock), then the lock goes and the woken threads and fibers are handed back.
void settleDecrement(sSyncCounter& counter, std::unique_lock<SpinLock>& lock, bool finished, sSyncCounterWaiter* woken,
                     FixedArray<FiberEntry, MAX_WAITING_FIBERS>* fibers)
{
    if (finished)
    {
        // Before the record can be handed out again.
        counter.m_signal = nullptr;
        counter.m_fibers.clear();
        counter.m_highestWaited.store(kNoneWaited, std::memory_order_relaxed);
    }
    else
    {
        counter.m_highestWaited.store(highestWaited(counter), std::memory_order_relaxed);
        if (counter.hasNoWaiters())
        {
            // The mark is only set under this lock; decrements change the value beside it.
            counter.m_fibers.clear();
            counter.m_word.fetch_and(~kWordWaiters, std::memory_order_relaxed);
        }
    }
    lock.unlock();

    signalWaiters(woken);
    if (fibers)
        wakeFibers(*fibers);
    if (finished)
        pool().push(&counter); // wakes a Create waiting for a record
}

// Apart, so that only decrements that wake fibers carry the collection list on their stack.
__attribute__((noinline)) void settleDecrementWithFibers(sSyncCounter& counter, std::unique_lock<SpinLock>& lock,
                                                         int32_t value, bool finished, sSyncCounterWaiter* woken)
{
    FixedArray<FiberEntry, MAX_WAITING_FIBERS> fibers;
    counter.m_fibers.collect(value, finished, fibers);
    settleDecrement(counter, lock, finished, woken, &fibers);
}

// With the lock held: takes out the waiters reached at the value (all of them when the use has
// finished), then settles and wakes them.
void wakeAndSettle(sSyncCounter& counter, std::unique_lock<SpinLock>& lock, int32_t value, bool finished)
{
    sSyncCounterWaiter* woken = takeReachedWaiters(counter, value, finished);
    if (counter.m_fibers.hasReached(value, finished))
        settleDecrementWithFibers(counter, lock, value, finished, woken);
    else
        settleDecrement(counter, lock, finished, woken, nullptr);
}

// With the lock held, after a change of the value of a word with the waiters mark: wakes those
// whose value is reached at the current value. At or below 0 the use is ending, and whoever
// finishes it wakes them all. While the word has the mark and the lock is held, the word stays
// with its use: its finish takes the lock.
void wakeReached(sSyncCounter& counter, std::unique_lock<SpinLock>& lock, uint32_t generation)
{
    const uint64_t word = counter.m_word.load(std::memory_order_acquire);
    const int32_t value = wordValue(word);
    if (!isLiveWord(word, generation) || !(word & kWordWaiters) || value <= 0)
        return;
    wakeAndSettle(counter, lock, value, false);
}

// The value of a use fell to 0 or below: the record moves to its next generation, unless a stale
// id's give-back raised the value again first (the use goes on) or another decrement or give-back
// finished it. A compare-exchange from the word the caller left, so that it replaces a word that
// may carry a stale id's pending subtraction: the fresh word drops it, and the give-back sees the
// record's state moved on.
void finishIfDue(sSyncCounter& counter, uint32_t generation, uint64_t word)
{
    std::unique_lock<SpinLock> lock(counter.m_lock, std::defer_lock);
    for (;;)
    {
        if (!isLiveWord(word, generation))
            return;
        if (wordValue(word) > 0)
        {
            if (word & kWordWaiters)
            {
                if (!lock.owns_lock())
                    lock.lock();
                wakeReached(counter, lock, generation);
            }
            return;
        }
        if ((word & kWordWaiters) && !lock.owns_lock())
        {
            // The lists are emptied with the finish, before anyone can wait on the next use; with
            // the lock held nobody sets the mark meanwhile.
            lock.lock();
            word = counter.m_word.load(std::memory_order_acquire);
            continue;
        }
        if (counter.m_word.compare_exchange_weak(word, finishedWord(word), std::memory_order_acq_rel,
                                                 std::memory_order_acquire))
            break;
    }
    // Before the record goes back, so that its next use's tag comes after this one.
    pool().useTagOf(&counter).store(0, std::memory_order_relaxed);
    if (!lock.owns_lock())
    {
        pool().push(&counter); // without the mark the lists are empty
        return;
    }
    wakeAndSettle(counter, lock, 0, true);
}

// A stale id's subtraction landed on a record it does not name: it is added back while the
// record stays in the state it landed in (free, or in one use). Create and the finish store a
// fresh word, which drops it when it came first; the give-back then sees the state moved on.
// Decrements of the use that saw its value at or below 0 because of it left the finish, or the
// waiters they reached, to this give-back. What that use did with the low value in between (a
// decrement that finished it, a wait that returned) stands: see UseTag.
void giveBack(sSyncCounter& counter, int32_t n, uint64_t landedOn)
{
    constexpr uint64_t kStateMask = kWordGenerationMask | kWordLive;
    const uint32_t generation = wordGeneration(landedOn);
    uint64_t word = counter.m_word.load(std::memory_order_relaxed);
    uint64_t restored = 0;
    do
    {
        if ((word & kStateMask) != (landedOn & kStateMask))
            return;
        restored = word + valueStep(static_cast<uint32_t>(n));
    } while (
        !counter.m_word.compare_exchange_weak(word, restored, std::memory_order_acq_rel, std::memory_order_relaxed));
    if (!(restored & kWordLive))
        return;
    if (wordValue(restored) <= 0)
    {
        finishIfDue(counter, generation, restored);
    }
    else if (restored & kWordWaiters)
    {
        std::unique_lock<SpinLock> lock(counter.m_lock);
        wakeReached(counter, lock, generation);
    }
}

// The decrements that the one subtraction does not settle alone: a stale id, a use ending, or
// waiters it may reach.
__attribute__((noinline)) int32_t decrementFurther(sSyncCounter& counter, SyncCounterID id, int32_t n, uint64_t before)
{
    const uint32_t generation = generationOf(id);
    if (!isLiveWord(before, generation))
    {
        giveBack(counter, n, before);
        if (wordGeneration(before) == generation)
            VANTU_REPORT(-1, "counter->m_value > 0"); // a free record under a forged or wrapped id
        reportPastZero();
        return 0;
    }
    const int32_t old = wordValue(before);
    if (old <= 0)
    {
        // The use's finishing decrement has landed and not yet moved the generation on: this one
        // comes after the end, and its subtraction goes with the value the finish drops (when a
        // stale subtraction took the value there, its give-back finishes the use instead).
        reportPastZero();
        return 0;
    }
    if (int64_t(old) - n <= 0)
    {
        if (old < n)
            reportPastZero(); // applied all the same
        finishIfDue(counter, generation, before - valueStep(static_cast<uint32_t>(n)));
        return old;
    }
    std::unique_lock<SpinLock> lock(counter.m_lock);
    wakeReached(counter, lock, generation);
    return old;
}

// With the record's lock held: marks the live word of the id as waited on, unless its value is
// already at or below the one waited for, or the use is ending. False when there is nothing to
// wait for.
bool markWaited(sSyncCounter& counter, SyncCounterID id, int32_t value)
{
    // Raised before the word's compare-exchange: a decrement that comes after it sees the mark
    // and this value. Always exchanged, the mark already there or not, for that order.
    const int32_t highest = counter.m_highestWaited.load(std::memory_order_relaxed);
    if (value > highest)
        counter.m_highestWaited.store(value, std::memory_order_relaxed);
    uint64_t word = counter.m_word.load(std::memory_order_acquire);
    for (;;)
    {
        if (!isLiveWord(word, generationOf(id)) || wordValue(word) <= value || wordValue(word) <= 0)
        {
            counter.m_highestWaited.store(highest, std::memory_order_relaxed); // nobody joined the lists
            return false;
        }
        if (counter.m_word.compare_exchange_weak(word, word | kWordWaiters, std::memory_order_acq_rel,
                                                 std::memory_order_acquire))
            return true;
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
    const bool getCounterSuccess = p.tryPopWhilePending(counter);
    if (!getCounterSuccess)
    {
        VANTU_ASSERT_CAT(0, getCounterSuccess,
                         "SyncCounter: Can't create a counter! The counter pool is not big enough!");
        p.waitPop(counter);
    }

    // The record is this thread's alone, but a stale id's subtraction may land on it meanwhile:
    // the store drops one that came first, and its give-back, which adds back only within the
    // state it landed in, sees the record in use and leaves it.
    const uint64_t word = counter->m_word.load(std::memory_order_relaxed);
    counter->m_word.store(makeWord(wordGeneration(word), val, kWordLive), std::memory_order_release);
    out = (SyncCounterID(wordGeneration(word)) << kGenerationShift) | p.indexOf(counter);
    // Before the id leaves this thread: whoever gets it sees the tag of its use.
    p.useTagOf(counter).store(liveTag(out), std::memory_order_relaxed);
    if (word & kWordLive)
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
    sSyncCounter* counter = p.getCounter(counterID);
    if (!counter)
    {
        reportPastZero();
        return 0;
    }
    // An id whose use has ended touches nothing (the word itself is read to tell, and to report,
    // a free record under a forged id).
    if (p.useTagOf(counter).load(std::memory_order_relaxed) != liveTag(counterID) &&
        !isLiveFor(counter->m_word.load(std::memory_order_acquire), counterID))
    {
        reportPastZero();
        return 0;
    }
    // One atomic subtraction, whatever the word holds; all but a live use staying above the
    // values waited for is settled afterwards (a stale id's subtraction is given back).
    const uint64_t before = counter->m_word.fetch_sub(valueStep(static_cast<uint32_t>(n)), std::memory_order_acq_rel);
    const int32_t old = wordValue(before);
    const int64_t now = int64_t(old) - n;
    if (now > 0)
    {
        const uint32_t tag = wordTag(before);
        if (tag == liveTag(counterID))
            return old;
        // The mark and the highest waited value were published before the mark's exchange,
        // which this subtraction follows when it sees the mark.
        if (tag == (liveTag(counterID) | kWordWaiters) &&
            now > counter->m_highestWaited.load(std::memory_order_relaxed))
            return old;
    }
    return decrementFurther(*counter, counterID, n, before);
}

int32_t SyncCounter::GetValue(SyncCounterID id)
{
    if (id == INVALID_SYNC_COUNTER_ID)
        return 0;
    const LiveCounter live = findLive(id);
    // At or below 0 the use is ending: its finishing decrement has landed.
    return live ? std::max(wordValue(live.m_word), 0) : 0;
}

void SyncCounter::Wait(SyncCounterID id, int32_t value)
{
    if (id == INVALID_SYNC_COUNTER_ID)
        return;
    const LiveCounter live = findLive(id);
    if (!live || wordValue(live.m_word) <= value)
        return;
    sSyncCounter& counter = *live.m_counter;
    sSyncCounterWaiter waiter;
    {
        // Tested under the lock: a decrement that landed before this point is not missed.
        std::lock_guard<SpinLock> lock(counter.m_lock);
        if (!markWaited(counter, id, value))
            return;
        waiter.value = value;
        waiter.next = counter.m_signal;
        counter.m_signal = &waiter;
    }

    Profiling::Scope scope("SyncCounter::Wait", kWaitScopeHash);
    waiter.block();
}

void SyncCounter::AddWaitingFiber(SyncCounterID id, int32_t value, Fiber* fiber, WakeFiberFunc wakeFiberFunc)
{
    VANTU_ASSERT(fiber && wakeFiberFunc);
    if (!wakeFiberFunc)
        return;
    const LiveCounter live = id != INVALID_SYNC_COUNTER_ID ? findLive(id) : LiveCounter{};
    if (live && value < wordValue(live.m_word))
    {
        sSyncCounter& counter = *live.m_counter;
        std::unique_lock<SpinLock> lock(counter.m_lock);
        if (markWaited(counter, id, value))
        {
            const WaitingFibers::ParkResult result = counter.m_fibers.park(value, fiber, wakeFiberFunc);
            lock.unlock();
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
