// The globals of the background resource machinery exist before the program entry and outlive
// the managers that use them: a manager built and used during static construction, and used
// again during static destruction, works.

#include "engine_cpp/1-files/BigFileMgr.h"
#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Vantu::INVALID_SYNC_COUNTER_ID;

// Built before main in this file, whatever the order of the engine's own files.
struct EarlyUser
{
    EarlyUser()
    {
        noLoadingThread = Vantu::LoadingThread::getSingleton() == nullptr;
        bigFileMgr = Vantu::BigFileMgr::getSingleton() != nullptr;
        // A request run as a job takes its record from the shared pool.
        const auto request = mgr.asyncRequest(Vantu::ASYNC_REQUEST_USE_AND_LOAD, Vantu::ASYNC_MODE_JOB, "early",
                                              nullptr);
        Vantu::Resource* res = mgr.getAsyncResult(request);
        requestWorked = request != INVALID_SYNC_COUNTER_ID && res != nullptr && counters.loads.load() == 1;
        if (res)
        {
            mgr.release(res);
            mgr.unuse(res);
        }
    }
    ~EarlyUser()
    {
        // After main: the pool is still there.
        const auto request = mgr.asyncRequest(Vantu::ASYNC_REQUEST_USE, Vantu::ASYNC_MODE_JOB, "late", nullptr);
        if (Vantu::Resource* res = mgr.getAsyncResult(request))
            mgr.unuse(res);
    }

    vtest::ResourceCounters counters;
    vtest::CopyingMgr mgr{&counters};
    bool noLoadingThread = false;
    bool bigFileMgr = false;
    bool requestWorked = false;
};

EarlyUser s_early;

TEST(EngineGlobalsTest, UsableDuringStaticConstruction)
{
    EXPECT_TRUE(s_early.noLoadingThread);
    EXPECT_TRUE(s_early.bigFileMgr);
    EXPECT_TRUE(s_early.requestWorked);
    EXPECT_EQ(s_early.counters.live(), 0);
}

TEST(EngineGlobalsTest, UsableDuringStaticDestruction)
{
    // The exit runs every static destructor, this file's manager among them.
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
}

} // namespace
