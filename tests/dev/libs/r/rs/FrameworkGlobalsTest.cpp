// The framework's globals are built before the program's ordinary static objects and destroyed
// after them. A static object of this file uses them from its constructor and destructor; a
// child run of this program with the probe switched on shows both ends work (ASan watches).

#include "rd/Agent.h"
#include "rs/Framework.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr const char* kProbeVariable = "VANTU_FRAMEWORK_GLOBALS_PROBE";

class CountingAgent : public rd::Agent
{
public:
    CountingAgent() : rd::Agent("globals probe", nullptr) {}
    void update(double) override { ++updates; }
    int updates = 0;
};

// An ordinary static object: files of the program are built before the libraries' files, so
// without the framework's priorities this would run before the registries exist.
struct EarlyProbe
{
    EarlyProbe()
    {
        if (!getenv(kProbeVariable))
            return;
        active = true;
        agent = std::make_unique<CountingAgent>();
        listed = std::make_unique<CountingAgent>();
        uid = getUID();
        trace("early probe");
        traceWarning("early warning");
        rs::addProcess(agent.get(), 0);
        rs::enterFrameProcesses.add(listed.get());
        rs::Timer::delay(1.0, [] {});
    }
    ~EarlyProbe()
    {
        if (!active)
            return;
        rs::enterFrameProcesses.remove(listed.get());
        rs::removeProcess(agent.get());
        listed.reset();
        agent.reset();
        traceWarning("late warning");
        trace("late probe");
    }
    bool active = false;
    uint64_t uid = 0;
    // Made only when the probe runs: other runs keep their uid counter untouched.
    std::unique_ptr<CountingAgent> agent;
    std::unique_ptr<CountingAgent> listed;
};

EarlyProbe g_probe;

TEST(FrameworkGlobals, ProbeBody)
{
    if (!g_probe.active)
        GTEST_SKIP() << "run by EarlyAndLateUseIsSafe";
    EXPECT_NE(g_probe.uid, 0u);
    EXPECT_TRUE(rs::isProcess(g_probe.agent.get()));
    rs::updateProcesses(0.016);
    rs::enterFrameProcesses.update(0.016);
    EXPECT_EQ(g_probe.agent->updates, 1);
    EXPECT_EQ(g_probe.listed->updates, 1);
    EXPECT_EQ(rs::Timer::pendingCalls(), 1u);
}

TEST(FrameworkGlobals, EarlyAndLateUseIsSafe)
{
    setenv(kProbeVariable, "1", 1);
    std::string output;
    int32_t status = -1;
    const bool ran = plat::runAndCapture({"/proc/self/exe", "--gtest_filter=FrameworkGlobals.ProbeBody"}, output,
                                         &status);
    unsetenv(kProbeVariable);
    ASSERT_TRUE(ran);
    EXPECT_EQ(status, 0) << output;
    const size_t early = output.find("early probe");
    const size_t passed = output.find("[  PASSED  ] 1 test");
    const size_t late = output.find("late probe");
    EXPECT_NE(early, std::string::npos) << output;
    EXPECT_NE(passed, std::string::npos) << output;
    EXPECT_NE(late, std::string::npos) << output;
    EXPECT_LT(early, passed);
    EXPECT_LT(passed, late);
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

} // namespace
