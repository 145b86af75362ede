#include "engine_win32/1-graphics/WinDeviceMgr.h"

#include <gtest/gtest.h>

namespace {

using Vantu::WinDeviceMgr;

TEST(WinDeviceMgrTest, UnsetResolutionTakesTheLogicalSize)
{
    WinDeviceMgr unset;
    unset.init();
    EXPECT_EQ(unset.getResolutionWidth(), unset.getWidth());
    EXPECT_EQ(unset.getResolutionHeight(), unset.getHeight());
    EXPECT_NE(unset.getWidth(), -1);

    // A side already known stays; only the one still -1 is replaced.
    WinDeviceMgr half;
    half.setResolution(1920, -1);
    half.init();
    EXPECT_EQ(half.getResolutionWidth(), 1920);
    EXPECT_EQ(half.getResolutionHeight(), half.getHeight());
}

} // namespace
