/*
 * Checks that the base save manager, used without a platform class, answers each of its six data
 * operations with a failed assertion, and reads and writes also with kFailed.
 */
#include "engine_cpp/1-files/PersistentMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

namespace {

using Vantu::PersistentMgr;

TEST(PersistentMgr, BaseOperationsAssertAndFail)
{
    {
        // The scope ends the manager's life before the last check, which expects the singleton to
        // be cleared.
        PersistentMgr mgr;
        EXPECT_EQ(PersistentMgr::getSingleton(), &mgr);
        EXPECT_FALSE(mgr.isInitialized());
        vtest::AssertCapture capture;
        uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(mgr.readData("a", &data, &size, 0), PersistentMgr::kFailed);
        EXPECT_EQ(mgr.writeData("a", nullptr, 0, 0), PersistentMgr::kFailed);
        mgr.openSave("c", 1, 0x8000);
        mgr.closeSave();
        mgr.deleteSave("c");
        mgr.freeBuffer(nullptr);
        EXPECT_EQ(capture.countExpression("false"), 6u);
        mgr.init(); // nothing in the base
        EXPECT_EQ(capture.count(), 6u);
    }
    EXPECT_EQ(PersistentMgr::getSingleton(), nullptr);
}

} // namespace
