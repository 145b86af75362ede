/*
 * Checks how Environment counts processors, sets the affinity of the process and keeps its
 * singleton pointer. The Game Mode cases plug a fake function into the implementation object, and
 * the affinity cases change real masks of the running threads and put them back. Standard output
 * and assertions are captured, because the messages are part of what is checked.
 */
#include "engine_cpp/1-environment/Environment.h"

#include "engine_win32/1-environment/WinEnvironmentImpl.h"
#include "engine_win32/1-threads/WinThread.h"
#include "platform/Thread.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The count that fakeGameMode hands out; a test sets it before each query.
uint32_t g_reserved = 0;
int32_t fakeGameMode(uint32_t* count)
{
    *count = g_reserved;
    return 0;
}

TEST(Environment, WithoutGameModeLeavesOneProcessor)
{
    testing::internal::CaptureStdout();
    Vantu::Environment env;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Game Mode : Gamemode.dll not found\n"), std::string::npos) << out;
    EXPECT_EQ(Vantu::Environment::getSingleton(), &env);

    const uint32_t n = env.getLogicalProcessorCount();
    EXPECT_EQ(n, Vantu::getLogicalProcessorCount());
    testing::internal::CaptureStdout();
    // One processor is left out, but the result never falls below one: 8 gives 7, and 1 gives 1.
    EXPECT_EQ(env.getAvailableCpuCount(), n > 1 ? n - 1 : 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Environment, GameModeReservation)
{
    Vantu::Environment env;
    env.getImpl()->m_getExpandedResourceExclusiveCpuCount = fakeGameMode;

    g_reserved = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.getAvailableCpuCount(), 4u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Game Mode : Enabled -> 4 CPU reserved\n"), std::string::npos) << out;

    // A reservation of zero means Game Mode is off, so the count returns to the rule of all
    // processors but one.
    g_reserved = 0;
    testing::internal::CaptureStdout();
    const uint32_t n = env.getLogicalProcessorCount();
    EXPECT_EQ(env.getAvailableCpuCount(), n > 1 ? n - 1 : 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Game Mode : Disabled\n"), std::string::npos) << out;
    env.getImpl()->m_getExpandedResourceExclusiveCpuCount = nullptr;
}

TEST(Environment, OneProcessorGivesOne)
{
    const uint32_t me = Vantu::getCurrentThreadId();
    const uint64_t before = plat::getThreadAffinity(me);
    // Isolates the lowest set bit, which is a processor this thread may already use: a mask of
    // 1100 in binary gives 0100.
    const uint64_t first = before & (~before + 1);
    ASSERT_TRUE(plat::setThreadAffinity(me, first));
    {
        // Built after the thread was restricted to one processor, so that the count it reports is
        // 1.
        Vantu::Environment env;
        EXPECT_EQ(env.getLogicalProcessorCount(), 1u);
        EXPECT_EQ(env.getAvailableCpuCount(), 1u);
    }
    // Puts the old mask back, or the rest of the run would stay on one processor.
    plat::setThreadAffinity(me, before);
}

TEST(Environment, ProcessAffinityReachesEveryThread)
{
    Vantu::Environment env;
    const uint64_t before = plat::getProcessAffinityMask();
    const uint64_t first = before & (~before + 1);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> otherId{0};
    std::thread other([&] {
        otherId = Vantu::getCurrentThreadId();
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The new thread must have published its id before the mask is set, since the checks below
    // look it up by that id.
    while (otherId == 0)
        std::this_thread::yield();
    env.setProcessAffinityMask(first);
    EXPECT_EQ(plat::getThreadAffinity(otherId), first);
    EXPECT_EQ(plat::getThreadAffinity(Vantu::getCurrentThreadId()), first);

    vtest::AssertCapture capture;
    // An empty mask is refused and reported once.
    env.setProcessAffinityMask(0);
    EXPECT_EQ(capture.countExpression("SetProcessAffinityMask(GetCurrentProcess(), _affinityMask)"), 1u);
    env.setProcessAffinityMask(before);
    EXPECT_EQ(plat::getThreadAffinity(otherId), before);
    // Must come before the join, because the thread loops until it sees this flag.
    stop = true;
    other.join();
}

TEST(Environment, SecondEnvironmentReplacesTheFirst)
{
    vtest::AssertCapture capture;
    {
        auto* first = new Vantu::Environment;
        {
            Vantu::Environment second;
            EXPECT_EQ(capture.countExpression("s_singleton == nullptr"), 1u);
            EXPECT_EQ(Vantu::Environment::getSingleton(), &second);
        }
        // The count is still the one report from the second construction: destroying the second
        // environment found a singleton to clear and reported nothing.
        EXPECT_EQ(capture.count(), 1u);
        delete first; // no singleton left to clear: reported
    }
    EXPECT_EQ(capture.countExpression("s_singleton != nullptr"), 1u);
    EXPECT_EQ(Vantu::Environment::getSingleton(), nullptr);
}

} // namespace
