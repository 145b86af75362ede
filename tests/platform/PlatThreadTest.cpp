/*
 * Checks the processor topology query and the thread helpers. The FakeSysfs tests write a small
 * imitation of the kernel's CPU tree under the temp root and pass its path to the query, so
 * layouts the host does not have can be tried; the expected results are affinity masks with one
 * bit per processor. The remaining tests use the real machine and real threads: its own topology,
 * thread names, and a thread created suspended, resumed and joined.
 */
#include "platform/Thread.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/sysfs-cpu";
        // Each test writes a different layout into the same folder, so a file left from the one
        // before would change the result.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void write(const std::string& rel, const std::string& text)
    {
        const fs::path p = fs::path(m_root) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Runs the query in its three forms and returns one mask per core in the order reported. A
    // null buffer fails but gives the needed count, a buffer one entry short fails and raises its
    // count to the needed one, and a buffer of the exact size succeeds.
    std::vector<uint64_t> cores()
    {
        uint32_t count = 0;
        EXPECT_FALSE(plat::getLogicalProcessorInformation(nullptr, &count, m_root.c_str()));
        std::vector<plat::LogicalProcessorInfo> infos(count);
        uint32_t small = count ? count - 1 : 0;
        if (count)
        {
            EXPECT_FALSE(plat::getLogicalProcessorInformation(infos.data(), &small, m_root.c_str()));
        }
        EXPECT_EQ(small, count);
        EXPECT_TRUE(plat::getLogicalProcessorInformation(infos.data(), &count, m_root.c_str()));
        std::vector<uint64_t> masks;
        for (const auto& i : infos)
        {
            EXPECT_EQ(i.relationship, plat::ProcessorRelationship::ProcessorCore);
            masks.push_back(i.processorMask);
        }
        return masks;
    }

    std::string m_root;
};

TEST_F(FakeSysfs, FourCoresOfTwoThreads)
{
    write("online", "0-7\n");
    // Processor n shares a core with n + 4: processors 1 and 5 both write "1,5", which is bits 1
    // and 5, or 0x22.
    for (int cpu = 0; cpu < 8; ++cpu)
        write("cpu" + std::to_string(cpu) + "/topology/thread_siblings_list",
              std::to_string(cpu % 4) + "," + std::to_string(cpu % 4 + 4) + "\n");
    EXPECT_EQ(cores(), (std::vector<uint64_t>{0x11, 0x22, 0x44, 0x88}));
}

TEST_F(FakeSysfs, RangesOfflineAndNewerFileName)
{
    // Processors 2 and 3 are offline and get no core, so the second core is bits 4 and 5, or 0x30.
    write("online", "0-1,4-5\n");
    write("cpu0/topology/core_cpus_list", "0-1\n");
    write("cpu1/topology/core_cpus_list", "0-1\n");
    write("cpu4/topology/core_cpus_list", "4-5\n");
    write("cpu5/topology/core_cpus_list", "4-5\n");
    EXPECT_EQ(cores(), (std::vector<uint64_t>{0x3, 0x30}));
}

TEST_F(FakeSysfs, WithoutTopologyEveryProcessorIsACore)
{
    write("online", "0-2\n");
    // Processors 0 and 2 have no sibling file and the one for 1 does not parse; in both cases the
    // processor becomes a core of its own.
    write("cpu1/topology/thread_siblings_list", "garbage\n");
    EXPECT_EQ(cores(), (std::vector<uint64_t>{0x1, 0x2, 0x4}));
}

TEST_F(FakeSysfs, UnreadableOnlineListFallsBackToOurProcessors)
{
    // A range that runs backwards makes the whole list unreadable, and the process's affinity mask
    // takes its place.
    write("online", "3-1\n");
    const uint64_t ours = plat::getProcessAffinityMask();
    uint64_t all = 0;
    for (uint64_t m : cores())
    {
        EXPECT_EQ(__builtin_popcountll(m), 1);
        all |= m;
    }
    EXPECT_EQ(all, ours);
}

TEST(PlatThread, RealTopologyCoversOurProcessors)
{
    uint32_t count = 0;
    plat::getLogicalProcessorInformation(nullptr, &count);
    ASSERT_GE(count, 1u);
    std::vector<plat::LogicalProcessorInfo> infos(count);
    ASSERT_TRUE(plat::getLogicalProcessorInformation(infos.data(), &count));
    uint64_t all = 0;
    for (const auto& i : infos)
    {
        EXPECT_EQ(all & i.processorMask, 0u); // cores do not overlap
        all |= i.processorMask;
    }
    // The topology may also hold processors this process is not allowed to run on, so only
    // coverage is checked, not equality.
    EXPECT_EQ(all & plat::getProcessAffinityMask(), plat::getProcessAffinityMask());
}

TEST(PlatThread, NamesAreCutOnCharacterBoundaries)
{
    // Runs on a thread of its own so that the test runner's thread keeps its name. Linux holds 15
    // bytes of name plus the terminator.
    std::thread([] {
        char name[32];
        EXPECT_TRUE(plat::setCurrentThreadName("exactly15chars!"));
        ASSERT_TRUE(plat::getCurrentThreadName(name, sizeof(name)));
        EXPECT_STREQ(name, "exactly15chars!");
        // "é" is two bytes at 14 and 15: the cut moves before it.
        EXPECT_TRUE(plat::setCurrentThreadName("abcdefghijklmn\xC3\xA9xyz"));
        ASSERT_TRUE(plat::getCurrentThreadName(name, sizeof(name)));
        EXPECT_STREQ(name, "abcdefghijklmn");
        EXPECT_FALSE(plat::setCurrentThreadName(nullptr));
    }).join();
}

TEST(PlatThread, SuspendedThreadWaitsAtItsGate)
{
    // Static, so the lambda can reach it without a capture.
    static std::atomic<bool> ran{false};
    plat::SuspendedThread t;
    ASSERT_TRUE(plat::createSuspendedThread(
        0,
        [](void*) -> uint32_t {
            ran = true;
            return 3;
        },
        nullptr, &t));
    EXPECT_NE(t.threadId, 0u);
    EXPECT_NE(t.handle, plat::kNoThread);
    // Gives a thread that wrongly ignores its gate time to set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran.load());
    plat::resumeThread(&t);
    // Resuming clears the gate in the caller's struct, while the handle stays good for the join.
    EXPECT_EQ(t.gate, nullptr);
    uint32_t code = 0;
    ASSERT_TRUE(plat::joinThread(t.handle, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_TRUE(ran.load());
}

} // namespace
