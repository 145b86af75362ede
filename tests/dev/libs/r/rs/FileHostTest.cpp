#include "rs/FileHost.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "rs/Framework.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Counts the stamp queries, so a step that must not look at the file shows it.
class CountingFileMgr : public Vantu::WinFileMgr
{
public:
    int64_t getLastWriteTime(const char* path) override
    {
        ++queries;
        return WinFileMgr::getLastWriteTime(path);
    }
    int queries = 0;
};

class FileHostTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        m_root = vtest::tempRoot() + "/file-host";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        write("watched.txt", "one");
        setTime("watched.txt", 1000);
    }

    void write(const std::string& name, const std::string& text) { std::ofstream(m_root + "/" + name) << text; }
    // A stamp of its own, so coarse file-system clocks cannot hide a change.
    void setTime(const std::string& name, int seconds)
    {
        fs::last_write_time(m_root + "/" + name, fs::file_time_type(std::chrono::seconds(seconds)));
    }
    // Frames of dt seconds until the host has reloaded that often, at most maxFrames.
    int framesUntil(rs::FileHost& host, int count, double dt, int maxFrames)
    {
        for (int frame = 1; frame <= maxFrames; ++frame)
        {
            rs::updateProcesses(dt);
            if (host.reloadCount >= count)
                return frame;
        }
        return -1;
    }

    std::string m_root;
    CountingFileMgr m_files;
};

TEST_F(FileHostTest, ReloadsAChangedFileWithinOnePollInterval)
{
    std::vector<std::string> calls;
    std::unique_ptr<rs::FileHost> host(
        rs::FileHost::create("watched.txt", [&](const char* path) { calls.push_back(path); }));
    EXPECT_EQ(calls, std::vector<std::string>{"watched.txt"}) << "read once at creation";
    EXPECT_EQ(host->reloadCount, 1);
    EXPECT_STREQ(host->name.c_str(), "File Host of watched.txt");
    EXPECT_EQ(host->fullPath, m_root + "/watched.txt");
    EXPECT_TRUE(rs::isProcess(host.get()));

    // A time step of 0 never looks at the file.
    const int before = m_files.queries;
    for (int i = 0; i < 5; ++i)
        rs::updateProcesses(0.0);
    EXPECT_EQ(m_files.queries, before);

    // Unchanged: no further call, and at most one query per 0.1 s.
    EXPECT_EQ(framesUntil(*host, 2, 1.0 / 60.0, 60), -1);
    EXPECT_LE(m_files.queries - before, 11);
    EXPECT_EQ(calls.size(), 1u);

    // Changed: called once, within 0.1 s of frame time (two frames of 50 ms).
    write("watched.txt", "two");
    setTime("watched.txt", 2000);
    const int frames = framesUntil(*host, 2, 0.05, 10);
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 2);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(framesUntil(*host, 3, 0.05, 10), -1) << "one change, one reload";

    // At 60 frames a second a change is seen within the interval too.
    setTime("watched.txt", 3000);
    const int frames60 = framesUntil(*host, 3, 1.0 / 60.0, 20);
    EXPECT_GE(frames60, 1);
    EXPECT_LE(frames60, 7);

    // Deleting the file is a change (its stamp becomes -1).
    fs::remove(m_root + "/watched.txt");
    EXPECT_GT(framesUntil(*host, 4, 0.05, 3), 0);
    EXPECT_EQ(host->lastWriteTime, Vantu::INVALID_TIMESTAMP);

    // reload runs the callback now.
    write("watched.txt", "three");
    const int64_t stamp = host->reload();
    EXPECT_NE(stamp, Vantu::INVALID_TIMESTAMP);
    EXPECT_EQ(host->reloadCount, 5);

    // Deleting the host takes it out of the processes: the next pass does not reach it.
    rs::FileHost* raw = host.get();
    host.reset();
    EXPECT_FALSE(rs::isProcess(raw));
    rs::updateProcesses(0.5);
}

TEST_F(FileHostTest, ACallbackThatRewritesOrDeletesItsHost)
{
    // A callback that rewrites the file does not trigger itself again.
    int rewrites = 0;
    std::unique_ptr<rs::FileHost> host(rs::FileHost::create("watched.txt", [&](const char*) {
        ++rewrites;
        write("watched.txt", "rewritten");
        setTime("watched.txt", 5000 + rewrites);
    }));
    setTime("watched.txt", 4000);
    EXPECT_GT(framesUntil(*host, 2, 0.2, 2), 0);
    EXPECT_EQ(framesUntil(*host, 3, 0.2, 5), -1);
    EXPECT_EQ(rewrites, 2);
    host.reset();

    // A host deleted by its own callback ends the step there (checked by ASan).
    rs::FileHost* selfDeleting = nullptr;
    int calls = 0;
    selfDeleting = new rs::FileHost(
        "watched.txt",
        [&](const char*) {
            if (++calls == 2)
                delete selfDeleting;
        },
        true);
    rs::addProcess(selfDeleting, 0);
    setTime("watched.txt", 6000);
    rs::updateProcesses(0.2);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(rs::processes.empty());

    // A host without a callback still counts its reloads; without loadNow it starts at 0.
    rs::FileHost quiet("watched.txt", nullptr, false);
    EXPECT_EQ(quiet.reloadCount, 0);
    EXPECT_EQ(quiet.lastWriteTime, 0);
    quiet.update(0.2);
    EXPECT_EQ(quiet.reloadCount, 1);
}

} // namespace
