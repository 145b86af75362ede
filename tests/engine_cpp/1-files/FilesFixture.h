/*
 * Gives each disk test a fresh folder named after its suite and test, with a file manager pointing
 * at it. The path and file helpers build on m_root, so they work only after SetUp, and a derived
 * TearDown has to call this one for the folder to be removed.
 */
#pragma once
// A private folder below the test HOME and a platform file manager whose data folder is it.

#include "engine_win32/1-files/WinFileMgr.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vtest {

class FilesFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_root = tempRoot() + "/files-" + info->test_suite_name() + "-" + info->name() + "/";
        // Clears what an aborted earlier run may have left.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        m_mgr.init();
        m_mgr.setBasePath(m_root);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::string path(const std::string& relative) const { return m_root + relative; }
    void writeFile(const std::string& relative, const std::string& content) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        // The temporary stream is closed at the end of the statement, so the bytes are written out
        // before the test reads them.
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    std::string readFile(const std::string& relative) const
    {
        std::ifstream in(path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_root; // ends with "/"
    Vantu::WinFileMgr m_mgr;
};

} // namespace vtest
