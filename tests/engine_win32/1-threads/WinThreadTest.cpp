/*
 * Starts real threads and checks which scheduling their priority gave them and that the entry's
 * return value becomes the exit code. The priority table, the processor count and the sleep are
 * checked by direct calls. The entries are lambdas without captures, so results leave a worker
 * through static variables, read only after the join.
 */
#include "engine_win32/1-threads/WinThread.h"

#include "engine_cpp/1-time/Profiler.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

TEST(WinThread, PriorityTable)
{
    // Priorities 0 to 6 have a row each; values outside, such as -1, 7 and 99, give level 0, the
    // same as priority 3.
    struct Case
    {
        int32_t priority;
        int32_t level;
    } cases[] = {{0, -15}, {1, -2}, {2, -1}, {3, 0}, {4, 1}, {5, 2}, {6, 15}, {-1, 0}, {7, 0}, {99, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Vantu::threadPriorityLevel(c.priority), c.level) << c.priority;
}

TEST(WinThread, LowerPrioritiesApply)
{
    static int nice[3] = {-100, -100, -100};
    static int policy = -1;
    const int32_t priorities[3] = {1, 2, 3};
    errno = 0;
    // Linux keeps the nice value per thread and a new thread inherits it, so the creator's value
    // is the reference for the workers.
    const int base = getpriority(PRIO_PROCESS, Vantu::getCurrentThreadId());
    for (int i = 0; i < 3; ++i)
    {
        Vantu::Thread t;
        Vantu::ThreadDesc desc;
        desc.m_priority = priorities[i];
        // Static so that the lambda can use it without a capture; the join ends each worker before
        // the next round changes it.
        static int slot;
        slot = i;
        ASSERT_TRUE(t.start(
            [](void*) -> uint32_t {
                nice[slot] = getpriority(PRIO_PROCESS, Vantu::getCurrentThreadId());
                return 0;
            },
            nullptr, desc));
        t.join();
    }
    // Nice values end at 19: a base of 0 gives 10 and 5, a base of 12 gives 19 and 17.
    EXPECT_EQ(nice[0], std::min(base + 10, 19));
    EXPECT_EQ(nice[1], std::min(base + 5, 19));
    EXPECT_EQ(nice[2], base);

    Vantu::Thread idle;
    Vantu::ThreadDesc desc;
    desc.m_priority = 0;
    ASSERT_TRUE(idle.start(
        [](void*) -> uint32_t {
            policy = sched_getscheduler(0);
            return 0;
        },
        nullptr, desc));
    idle.join();
    EXPECT_EQ(policy, SCHED_IDLE);
}

TEST(WinThread, HooksRunAroundTheEntry)
{
    // Without a profiler the hooks only seed the generator; the entry's result is the exit code.
    ASSERT_EQ(Vantu::Profiler::getSingleton(), nullptr);
    static uint32_t code = 0;
    Vantu::Thread t;
    ASSERT_TRUE(t.start([](void*) -> uint32_t { return 7; }, nullptr, Vantu::ThreadDesc()));
    plat::ThreadHandle handle = t.m_handle;
    t.m_handle = plat::kNoThread; // join by hand to read the code
    ASSERT_TRUE(plat::joinThread(handle, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(plat::joinThread(plat::kNoThread, &code));
}

TEST(WinThread, Misc)
{
    EXPECT_GE(Vantu::getLogicalProcessorCount(), 1u);
    // The count is the number of bits set in the affinity mask, so a process bound to four
    // processors gets 4 on a larger machine too.
    EXPECT_EQ(Vantu::getLogicalProcessorCount(),
              static_cast<uint32_t>(__builtin_popcountll(plat::getProcessAffinityMask())));
    const auto start = std::chrono::steady_clock::now();
    Vantu::sleepMs(15);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

} // namespace
