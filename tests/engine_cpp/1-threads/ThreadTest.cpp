/*
 * Tests the engine's thread wrapper, the registry that maps thread ids to Thread objects, and
 * processor affinity. Entry functions record what they see from inside the started thread, and the
 * test compares it from outside afterwards. Because join removes the registry entry before it
 * waits, tests whose entry looks itself up wait for a flag or run count before joining. Registry
 * entries, the main thread's identity and affinity masks outlive a single test, so tests that
 * change them by hand put them back.
 */
#include "engine_cpp/1-threads/Thread.h"

#include "engine_cpp/1-math/Random.h"
#include "engine_win32/1-threads/WinThread.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Vantu::Thread;
using Vantu::ThreadDesc;

template <typename F>
bool eventuallyTrue(F f)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(200us);
    }
    // Checked once more after the deadline, so a condition met during the last sleep is not
    // reported as a failure.
    return f();
}

TEST(ThreadDesc, Defaults)
{
    const ThreadDesc desc;
    EXPECT_EQ(desc.m_stackSize, 65536u);
    EXPECT_STREQ(desc.m_name, "");
    EXPECT_EQ(desc.m_priority, 3);
    // -1 stands for every processor the process may use; the affinity test below checks the
    // resulting mask.
    EXPECT_EQ(desc.m_affinity, -1);
    EXPECT_FALSE(desc.m_createGLContext);
}

// What one started thread observed about itself. Each thread gets its own instance, and the test
// reads the plain fields only after done is true. isMain starts as true, the opposite of the
// expected answer, so the check passes only if the entry really wrote it.
struct Seen
{
    Thread* self = nullptr;
    Thread* current = nullptr;
    Thread* found = nullptr;
    bool isMain = true;
    uint32_t id = 0;
    int32_t seed = 0;
    char name[32] = {};
    std::atomic<bool> done{false};
};

uint32_t recordEntry(void* p)
{
    // Looked up first thing: the thread is registered before it runs.
    Seen* seen = static_cast<Seen*>(p);
    seen->current = Thread::getCurrentThread();
    seen->id = Vantu::getCurrentThreadId();
    seen->found = Thread::findThread(seen->id);
    seen->isMain = Thread::isMainThread();
    seen->seed = Vantu::Random::getThreadRandom().getSeed();
    plat::getCurrentThreadName(seen->name, sizeof(seen->name));
    // Must stay the last write: this atomic store publishes the plain fields above to the thread
    // that polls done.
    seen->done = true;
    return 0;
}

TEST(Thread, MainThreadAndStartedThreads)
{
    Thread::initMainThread();
    EXPECT_TRUE(Thread::isMainThread());
    EXPECT_EQ(Thread::getMainThreadID(), Vantu::getCurrentThreadId());
    Thread* main = Thread::getCurrentThread();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(Vantu::getThreadId(main), Vantu::getCurrentThreadId());
    Thread::initMainThread(); // again: same object, no report
    EXPECT_EQ(Thread::getCurrentThread(), main);

    // Declared before the threads and so destroyed after them, since the entries write into these
    // objects.
    Seen seen[3];
    Thread threads[3];
    // The second name has 30 characters, twice what fits, to show that it is cut rather than
    // refused. The third is empty and has to start as well.
    const char* names[3] = {"Worker", "A name far longer than fifteen", ""};
    for (int i = 0; i < 3; ++i)
    {
        ThreadDesc desc;
        desc.m_name = names[i];
        ASSERT_TRUE(threads[i].start(recordEntry, &seen[i], desc));
        EXPECT_NE(Vantu::getThreadId(&threads[i]), 0u);
    }
    for (int i = 0; i < 3; ++i)
    {
        // join unregisters first: let the entry look itself up before.
        ASSERT_TRUE(eventuallyTrue([&] { return seen[i].done.load(); }));
        // Read before join, so the lookup afterwards uses the right id whatever join does to the
        // handle.
        const uint32_t id = Vantu::getThreadId(&threads[i]);
        threads[i].join();
        EXPECT_EQ(Thread::findThread(id), nullptr);
        EXPECT_EQ(seen[i].current, &threads[i]);
        EXPECT_EQ(seen[i].found, &threads[i]);
        EXPECT_EQ(seen[i].id, id);
        EXPECT_FALSE(seen[i].isMain);
        // A thread's random generator is expected to start from its own id, so threads alive
        // together draw from different seeds.
        EXPECT_EQ(seen[i].seed, static_cast<int32_t>(id));
    }
    EXPECT_STREQ(seen[0].name, "Worker");
    EXPECT_STREQ(seen[1].name, "A name far long"); // cut to the 15 characters Linux takes
    EXPECT_TRUE(Thread::isMainThread());

    // A thread not started by the engine is unknown.
    Thread* foreign = main;
    // Both results start with the wrong answer, so the checks hold only if the foreign thread
    // overwrites them.
    bool foreignMain = true;
    std::thread([&] {
        foreign = Thread::getCurrentThread();
        foreignMain = Thread::isMainThread();
    }).join();
    EXPECT_EQ(foreign, nullptr);
    EXPECT_FALSE(foreignMain);
}

TEST(Thread, RegistryKeepsEarlierEntryAndIgnoresOtherOwners)
{
    Thread a;
    Thread b;
    vtest::AssertCapture capture;
    // The id is made up and no thread runs under it; the registry is exercised purely as a map
    // from id to object.
    Thread::registerThread(0x7FFFFF01u, &a);
    Thread::registerThread(0x7FFFFF01u, &b);
    EXPECT_EQ(Thread::findThread(0x7FFFFF01u), &a);
    EXPECT_EQ(capture.countMessage("already registered"), 1u);
    Thread::registerThread(0x7FFFFF01u, &a); // the same pair again is no conflict
    // Still the single report from the conflict above, because the capture keeps its count.
    EXPECT_EQ(capture.count(), 1u);
    Thread::unregisterThread(0x7FFFFF01u, &b); // not b's entry
    EXPECT_EQ(Thread::findThread(0x7FFFFF01u), &a);
    // Also needed as cleanup: the registry outlives this test, and an entry left behind would
    // point at a destroyed local.
    Thread::unregisterThread(0x7FFFFF01u, &a);
    EXPECT_EQ(Thread::findThread(0x7FFFFF01u), nullptr);
}

// p must point to an atomic flag that outlives the thread.
uint32_t quickEntry(void* p)
{
    static_cast<std::atomic<bool>*>(p)->store(true);
    return 0;
}

// The kernel hands a dead thread's id out again: the dead thread must not be found under it.
TEST(Thread, EndedThreadLeavesNoEntryForAReusedId)
{
    Thread a;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(a.start(quickEntry, &ran, ThreadDesc()));
    const uint32_t id = Vantu::getThreadId(&a);
    // No join has happened yet, so the entry must be removed by the ending thread itself.
    // Requiring ran as well rules out a null lookup from before the thread got going.
    ASSERT_TRUE(eventuallyTrue([&] { return ran.load() && Thread::findThread(id) == nullptr; }));

    // A newer thread that got the same id registers without conflict, and joining the dead one
    // leaves the newer entry alone.
    Thread newer;
    vtest::AssertCapture capture;
    Thread::registerThread(id, &newer);
    EXPECT_EQ(capture.count(), 0u);
    // The id now belongs to newer, so this join must compare the owner and not just remove
    // whatever is stored under the id.
    a.join();
    EXPECT_EQ(Thread::findThread(id), &newer);
    Thread::unregisterThread(id, &newer);
}

TEST(Thread, StressStartJoinCycles)
{
    Thread::initMainThread();
    constexpr int kThreads = 8;
    constexpr int kCycles = 150;
    struct Worker
    {
        Thread thread;
        std::atomic<int> wrong{0};
        std::atomic<int> runs{0};
        std::atomic<uint32_t> id{0}; // published by the driver for the main thread's lookups
    };
    // Sized once and never grown: the running threads hold pointers to the elements, and the
    // atomics inside cannot be copied or moved.
    std::vector<Worker> workers(kThreads);
    // Captures nothing, so it converts to a plain entry function, and the worker arrives through
    // p. It checks from inside that the current thread and the registry both lead back to the
    // worker's own object.
    auto entry = [](void* p) -> uint32_t {
        Worker* w = static_cast<Worker*>(p);
        if (Thread::getCurrentThread() != &w->thread || Thread::isMainThread() ||
            Thread::findThread(Vantu::getCurrentThreadId()) != &w->thread)
            w->wrong.fetch_add(1);
        w->runs.fetch_add(1);
        return 0;
    };

    // Drivers start and join their own worker over and over while the main thread looks up
    // every id it has seen.
    std::atomic<bool> stop{false};
    std::vector<std::thread> drivers;
    std::atomic<int> lookupsWrong{0};
    for (int i = 0; i < kThreads; ++i)
        drivers.emplace_back([&, i] {
            ThreadDesc desc;
            desc.m_name = "Stress";
            for (int c = 0; c < kCycles; ++c)
            {
                if (!workers[i].thread.start(entry, &workers[i], desc))
                {
                    workers[i].wrong.fetch_add(1);
                    continue;
                }
                const uint32_t id = Vantu::getThreadId(&workers[i].thread);
                workers[i].id = id;
                Thread* found = Thread::findThread(id);
                // Null is acceptable here, since the short entry may already have ended and
                // dropped its registration. Another worker's object is not.
                if (found != nullptr && found != &workers[i].thread)
                    lookupsWrong.fetch_add(1);
                // join unregisters before it waits: let the entry check itself first.
                while (workers[i].runs.load() <= c)
                    std::this_thread::yield();
                workers[i].thread.join();
                // After join the finished thread must no longer be found. The id may already
                // belong to another worker, so only a match with this worker's object counts as an
                // error.
                if (Thread::findThread(id) == &workers[i].thread)
                    lookupsWrong.fetch_add(1);
            }
        });
    std::mt19937 rng(1);
    while (!stop.load())
    {
        bool all = true;
        for (auto& w : workers)
        {
            // The id is 0 until the driver first publishes one, and may be stale between cycles,
            // so null is accepted again.
            Thread* found = Thread::findThread(w.id.load());
            if (found != nullptr && found != &w.thread)
                lookupsWrong.fetch_add(1);
            // Stays true only if every worker has completed its 150 runs, so lookups go on for as
            // long as threads are being started.
            all = all && w.runs.load() >= kCycles;
        }
        // The main thread's own entry must survive all the registering and unregistering around
        // it.
        if (Thread::findThread(Thread::getMainThreadID()) == nullptr)
            lookupsWrong.fetch_add(1);
        if (all)
            stop = true;
        // Pauses of 0 to 49 microseconds vary where the lookups fall within the start and join
        // cycles; the fixed seed repeats the same sequence of pauses.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 50));
    }
    for (auto& d : drivers)
        d.join();
    for (auto& w : workers)
    {
        EXPECT_EQ(w.runs.load(), kCycles);
        EXPECT_EQ(w.wrong.load(), 0);
    }
    EXPECT_EQ(lookupsWrong.load(), 0);
}

TEST(Thread, JoinWithoutStartAndTwice)
{
    Thread never;
    const auto start = std::chrono::steady_clock::now();
    never.join();
    Vantu::waitForThread(&never);
    // Neither call has a thread to wait for, so both must return almost at once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(Vantu::getThreadId(&never), 0u);

    Thread once;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(once.start(quickEntry, &ran, ThreadDesc()));
    once.join();
    // The second join finds the thread already joined and must return without waiting on it again.
    once.join();
    EXPECT_TRUE(ran.load());
}

TEST(Thread, SelfJoinIsRefused)
{
    struct Ctx
    {
        Thread thread;
        size_t reports = 0;
    } ctx;
    vtest::AssertCapture capture;
    auto entry = [](void* p) -> uint32_t {
        // Waiting here would block forever, since the thread cannot end while it waits for itself.
        // The call must report and return.
        static_cast<Ctx*>(p)->thread.join();
        return 0;
    };
    ASSERT_TRUE(ctx.thread.start(entry, &ctx, ThreadDesc()));
    ASSERT_TRUE(eventuallyTrue([&] { return capture.countExpression("joined") == 1; }));
    // The refused self-join must leave the thread joinable from outside.
    ctx.thread.join();
}

// The default description's small stack is only what Windows commits: deep frames still fit.
TEST(Thread, DefaultStackHoldsHalfAMegabyte)
{
    struct Deep
    {
        static int recurse(int depth)
        {
            // 33 frames, for depths 32 down to 0, hold 16 KB each: 528 KB in all, more than eight
            // times the default 65536. Reading block[5] after the recursive call keeps each block
            // in use while the deeper frames run.
            volatile char block[16 * 1024];
            memset(const_cast<char*>(block), depth, sizeof(block));
            return depth == 0 ? block[100] : recurse(depth - 1) + block[5];
        }
    };
    Thread t;
    // Starts negative to show whether the recursion finished. The full run adds the depths 32 + 31
    // + ... + 0 and gives 528. Static, because the entry lambda cannot capture.
    static int result = -1;
    ASSERT_TRUE(t.start(
        [](void*) -> uint32_t {
            result = Deep::recurse(32);
            return 0;
        },
        nullptr, ThreadDesc()));
    t.join();
    EXPECT_GE(result, 0);
}

TEST(Thread, AffinityFromTheDescription)
{
    // Bit 0 of the mask is processor 0, which the pinned thread needs below.
    if (!(plat::getProcessAffinityMask() & 1))
        GTEST_SKIP() << "processor 0 is not ours";
    static std::atomic<int> cpu{-1};
    static std::atomic<uint64_t> mask{0};
    auto entry = [](void*) -> uint32_t {
        cpu = sched_getcpu();
        mask = plat::getThreadAffinity(Vantu::getCurrentThreadId());
        return 0;
    };
    Thread pinned;
    ThreadDesc desc;
    desc.m_affinity = 1;
    ASSERT_TRUE(pinned.start(entry, nullptr, desc));
    pinned.join();
    EXPECT_EQ(cpu.load(), 0);
    EXPECT_EQ(mask.load(), 1u);

    // No processor at all: reported, and the thread still runs where it may.
    vtest::AssertCapture capture;
    Thread none;
    desc.m_affinity = 0;
    // Reset so that the check below proves this thread ran, and not the previous one.
    cpu = -1;
    ASSERT_TRUE(none.start(entry, nullptr, desc));
    none.join();
    EXPECT_EQ(capture.countExpression("ret != 0"), 1u);
    EXPECT_GE(cpu.load(), 0);

    // -1: every processor of the process.
    Thread all;
    desc.m_affinity = -1;
    ASSERT_TRUE(all.start(entry, nullptr, desc));
    all.join();
    EXPECT_EQ(mask.load(), plat::getProcessAffinityMask());

    // A process held to fewer processors than the machine has (taskset, a container's CPU set):
    // -1 and the widest explicit masks stay inside it.
    const uint64_t before = plat::getProcessAffinityMask();
    // Keeps only the lowest set bit: binary 1100 gives 0100. The result is one processor the
    // process already owns.
    const uint64_t narrow = before & (~before + 1);
    ASSERT_TRUE(plat::setProcessAffinityMask(narrow));
    Thread inside;
    // desc still carries -1, which must now mean the narrowed process mask instead of the one from
    // before.
    ASSERT_TRUE(inside.start(entry, nullptr, desc));
    inside.join();
    EXPECT_EQ(mask.load(), narrow);
    Thread::setCurrentThreadAffinity(plat::kAllProcessors);
    EXPECT_EQ(plat::getThreadAffinity(Vantu::getCurrentThreadId()), narrow);
    // The mask applies to the whole process, so it has to be restored or later tests would run on
    // one processor.
    plat::setProcessAffinityMask(before);
}

TEST(Thread, AffinityOfRunningAndCurrentThread)
{
    const uint64_t before = plat::getThreadAffinity(Vantu::getCurrentThreadId());
    const uint64_t first = before & (~before + 1); // lowest processor we may use
    Thread::setCurrentThreadAffinity(first);
    EXPECT_EQ(plat::getThreadAffinity(Vantu::getCurrentThreadId()), first);
    // Undoes the pinning of the test's own thread, which goes on to run other tests.
    Thread::setCurrentThreadAffinity(before);

    Thread never;
    vtest::AssertCapture capture;
    Vantu::setThreadAffinity(&never, first); // no handle: nothing
    EXPECT_EQ(capture.count(), 0u);
}

TEST(Thread, GLContextThreadWithoutCurrentContextIsRefused)
{
    // Its context would share with nothing: the thread never starts without one.
    vtest::AssertCapture capture;
    Thread t;
    ThreadDesc desc;
    desc.m_createGLContext = true;
    std::atomic<bool> ran{false};
    EXPECT_FALSE(t.start(quickEntry, &ran, desc));
    EXPECT_EQ(capture.countMessage("needs one current"), 1u);
    // The handle must still have its empty value: the refusal leaves nothing behind to wait for,
    // so the join below returns like one on a thread never started.
    EXPECT_EQ(t.m_handle, plat::kNoThread);
    t.join();
    EXPECT_FALSE(ran.load());
}

} // namespace
