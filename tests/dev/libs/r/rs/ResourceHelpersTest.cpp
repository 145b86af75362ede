#include "rs/ResourceHelpers.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(ResourceHelpers, FileExistsUnderTheDataFolder)
{
    EXPECT_FALSE(rs::fileExists("anything")) << "no file manager";
    const std::string root = vtest::tempRoot() + "/resource-helpers";
    std::filesystem::create_directories(root + "/sfx");
    std::ofstream(root + "/sfx/a.wav") << "x";
    Vantu::WinFileMgr files;
    files.init();
    files.setBasePath(root);
    EXPECT_TRUE(rs::fileExists("sfx/a.wav"));
    EXPECT_TRUE(rs::fileExists(std::string("sfx/a.wav")));
    EXPECT_FALSE(rs::fileExists("sfx/b.wav"));
    EXPECT_FALSE(rs::fileExists(std::string("sfx/b.wav")));
    EXPECT_FALSE(rs::fileExists(static_cast<const char*>(nullptr)));

    // A full path longer than the buffer is reported by the file manager and tests false.
    vtest::AssertCapture asserts;
    EXPECT_FALSE(rs::fileExists(std::string(rs::kFullPathCapacity, 'a').c_str()));
    EXPECT_EQ(asserts.count(), 1u);
}
