/*
 * Gives a test an emptied folder as the file manager's base path, fixed localisation settings, and
 * a record of the trace lines. A test writes its sheets with write(), loads them by their path
 * relative to that folder, and asks logged() what was reported. The localisation state is global,
 * so it is reset both before and after a test.
 */
#pragma once
// Sheets written by the tests into a private data folder, the localisation state reset around
// every test, and the framework's log captured.

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "ri18n/DialogSheets.h"
#include "ri18n/Languages.h"
#include "ri18n/ParseTSVHost.h"
#include "ri18n/SheetLoading.h"
#include "ri18n/TextPostProcess.h"
#include "rs/Trace.h"
#include "support/TestEnvironment.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rtest {

// Starts from English and French with English as the main language, which the expected texts of
// the tests rely on. A test may change these globals freely, since TearDown calls this again.
inline void resetLocalisation()
{
    ParseTSVHost::destroyAll();
    ri18n::reset();
    ri18n::resetUiSheetState();
    ri18n::languages = {"en", "fr"};
    ri18n::mainLanguage = "en";
    ri18n::runProcGen = true;
    ri18n::warnUnknownColumns = false;
    ri18n::uiOrphans.clear();
    ri18n::dialogOrphans.clear();
    ri18n::dialogFileAliases.clear();
    ri18n::textPostProcessors.clear();
}

class SheetFixture : public FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        m_root = vtest::tempRoot() + "/sheets";
        // Removes sheets left by an earlier test that used the same folder.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        rs::clearWarned();
        rs::traceHook = [this](const char* line) { log.push_back(line); };
        resetLocalisation();
    }
    void TearDown() override
    {
        resetLocalisation();
        // The hook captures this fixture, so it must be gone before the fixture is destroyed.
        rs::traceHook = nullptr;
        FrameHarness::TearDown();
    }

    // Bytes as they stand (no newline translation).
    void write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_root + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // a load follows.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A stamp of its own, so coarse file-system clocks cannot hide a change.
    void setTime(const std::string& name, int seconds)
    {
        // The seconds count from the file clock's own epoch, so they serve for comparing stamps
        // and not as a real date.
        std::filesystem::last_write_time(m_root + "/" + name,
                                         std::filesystem::file_time_type(std::chrono::seconds(seconds)));
    }
    bool logged(const std::string& text) const
    {
        for (const std::string& line : log)
        {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    std::vector<std::string> log;
};

} // namespace rtest
