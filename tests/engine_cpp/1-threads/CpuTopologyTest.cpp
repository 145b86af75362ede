/*
 * Checks how processors are grouped into cores, first on a made-up directory tree with known
 * siblings and then on the machine running the test. The fake tree gives exact answers, while the
 * real machine is held to rules that fit any layout. Both tests also follow the singleton, which a
 * constructor sets and a destructor clears.
 */
#include "engine_cpp/1-threads/CpuTopology.h"

#include "platform/Thread.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Four cores of two hardware threads each: processors n and n + 4 share a core.
std::string fakeTree()
{
    const std::string root = vtest::tempRoot() + "/topology";
    fs::create_directories(root);
    std::ofstream(root + "/online") << "0-7\n";
    for (int cpu = 0; cpu < 8; ++cpu)
    {
        const std::string dir = root + "/cpu" + std::to_string(cpu) + "/topology";
        fs::create_directories(dir);
        // Processor 5 gets "1,5", the same list as processor 1.
        std::ofstream(dir + "/thread_siblings_list") << cpu % 4 << "," << cpu % 4 + 4 << "\n";
    }
    return root;
}

TEST(CpuTopology, CoresOfAFakeMachine)
{
    Vantu::CpuTopology topology(fakeTree().c_str());
    EXPECT_EQ(Vantu::CpuTopology::getSingleton(), &topology);
    EXPECT_EQ(topology.getCoreCount(), 4u);

    // A mask names a core only if all its processors belong to that core: 0x22 is processors 1 and
    // 5, both on core 1, but 0x41 is 0 and 6, on cores 0 and 2. An empty mask, or processor 8
    // which the tree lacks, gives -1.
    struct Case
    {
        uint64_t mask;
        int32_t core;
    } cases[] = {{0x01, 0}, {0x10, 0}, {0x11, 0}, {0x22, 1}, {0x80, 3}, {0x03, -1}, {0x41, -1}, {0, -1}, {0x100, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(topology.getCoreIndex(c.mask), c.core) << std::hex << c.mask;

    // Masks are limited to the processors this process may use.
    const uint64_t ours = plat::getProcessAffinityMask();
    for (uint32_t core = 0; core < 4; ++core)
        EXPECT_EQ(topology.getCoreAffinityMask(core), (uint64_t(0x11) << core) & ours);
    EXPECT_EQ(topology.getCoreAffinityMask(4), 0u);
    EXPECT_EQ(topology.getCoreAffinityMask(1000), 0u);
}

TEST(CpuTopology, SingletonAndTheRealMachine)
{
    EXPECT_EQ(Vantu::CpuTopology::getSingleton(), nullptr);
    {
        Vantu::CpuTopology first;
        ASSERT_GE(first.getCoreCount(), 1u);
        uint64_t all = 0;
        for (uint32_t core = 0; core < first.getCoreCount(); ++core)
        {
            const uint64_t mask = first.getCoreAffinityMask(core);
            // A core with no processor open to this process has mask 0, which maps to no index.
            if (mask)
            {
                EXPECT_EQ(first.getCoreIndex(mask), static_cast<int32_t>(core));
            }
            all |= mask;
        }
        // Together the cores must cover every processor the process may use.
        EXPECT_EQ(all, plat::getProcessAffinityMask());

        vtest::AssertCapture capture;
        {
            Vantu::CpuTopology second;
            EXPECT_EQ(capture.countExpression("s_singleton == nullptr"), 1u);
            // The second object is reported yet still takes over. Its destructor then clears the
            // pointer and does not restore the first.
            EXPECT_EQ(Vantu::CpuTopology::getSingleton(), &second);
        }
        EXPECT_EQ(Vantu::CpuTopology::getSingleton(), nullptr);
    }
    EXPECT_EQ(Vantu::CpuTopology::getSingleton(), nullptr);
}

} // namespace
