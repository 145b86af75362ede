// The file-read recorder: the path table, the drain from several threads, the break filter and
// its settings file, and the window's row building.

#include "engine_cpp/1-containers/PersistentVector.h"
#include "engine_cpp/1-debug/FileStats.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "support/AssertCapture.h"
#include "support/ImGuiHeadless.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace Vantu;
namespace fs = std::filesystem;

// Each test starts with an empty folder, a recorder initialised on a settings file in it, no break
// filter and empty tables. Assertions are captured for counting.
class FileStatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/filestats/";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        // The filter and its switch are shared by the whole process, so a value set by another
        // test is removed before init looks at the settings file.
        FileStats::setBreakFilter("");
        FileStats::setBreakEnabled(true);
        FileStats::init("filestats.cfg");
        // Brings in whatever is still pending, so that clear can drop it and the counts start from
        // 0.
        FileStats::update();
        FileStats::clear();
    }
    void TearDown() override
    {
        FileStats::shutdown();
        FileStats::setBreakFilter("");
        FileStats::setBreakEnabled(true);
    }
    // The end time is computed, not measured, so durations are exact: the default 10000 ticks come
    // out as 1 ms and 2048 bytes as 2 KB.
    static void read(const char* path, uint32_t bytes = 2048, int64_t ticks = 10000)
    {
        const int64_t start = PerfCounter::now();
        FileStats::recordRead(path, bytes, start, start + ticks);
    }
    // Returns the raw bytes of the settings file; a missing file reads as an empty text, like an
    // empty one.
    std::string settings()
    {
        std::ifstream in(m_root + "filestats.cfg", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string m_root;
    WinFileMgr m_files;
    vtest::AssertCapture m_asserts;
};

TEST_F(FileStatsTest, PathTableFoldsLetterCaseButNotSlashes)
{
    read("A/b.png");
    read("a/B.PNG");
    read("a\\b.png");
    // The dot belongs to the folder, so this path has no extension. In the next one the extension
    // starts at the first dot of the file name, giving ".meta.json".
    read("dir.x/file");
    read("a.meta.json");
    FileStats::recordEvent("level start");
    // Reads and events are only queued when recorded; they reach the lists and counters here.
    FileStats::update();
    ASSERT_EQ(5u, FileStats::getStatCount());
    EXPECT_EQ(4u, FileStats::getPathCount());
    EXPECT_EQ(2u, FileStats::getTimesRead("a/b.png"));
    EXPECT_EQ(1u, FileStats::getTimesRead("a\\b.png"));
    // Compares the pointers, not the characters: both spellings refer to the text stored for the
    // first.
    EXPECT_EQ(FileStats::getStat(0).path, FileStats::getStat(1).path) << "one stored text";
    EXPECT_STREQ(".png", FileStats::getStat(0).extension);
    EXPECT_STREQ("", FileStats::getStat(3).extension);
    EXPECT_STREQ(".meta.json", FileStats::getStat(4).extension);
    EXPECT_FLOAT_EQ(2.0f, FileStats::getStat(0).sizeKB);
    EXPECT_FLOAT_EQ(1.0f, FileStats::getStat(0).durationMs);
    ASSERT_EQ(1u, FileStats::getEventCount());
    EXPECT_EQ("\xEF\x81\x9A Event: level start", FileStats::getEvent(0).text);
    // Five reads of 1 ms each; the event adds nothing to the time or to the count.
    EXPECT_FLOAT_EQ(0.005f, FileStats::getTotalReadSeconds());
    EXPECT_EQ(5, FileStats::getTimedReadCount());
}

TEST_F(FileStatsTest, ReadsFromManyThreadsAllArrive)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Each thread passes 20 times over the same 100 names, so the threads keep meeting on
            // the same paths: 8 * 2000 = 16000 reads, 160 for each name.
            for (int i = 0; i < 2000; ++i)
                read(("res/file" + std::to_string((t * 2000 + i) % 100) + ".png").c_str());
        });
    for (std::thread& t : threads)
        t.join();
    // Drained after the joins, so nothing can still be on its way when the counts are taken.
    FileStats::update();
    EXPECT_EQ(16000u, FileStats::getStatCount());
    uint32_t total = 0;
    for (int i = 0; i < 100; ++i)
        total += FileStats::getTimesRead(("res/file" + std::to_string(i) + ".png").c_str());
    EXPECT_EQ(16000u, total);
    // Taken before the clear, to show below that clearing does not restart the clock.
    float latest = 0.0f;
    for (uint32_t i = 0; i < FileStats::getStatCount(); ++i)
        latest = std::max(latest, FileStats::getStat(i).time);
    FileStats::clear();
    EXPECT_EQ(0u, FileStats::getStatCount());
    EXPECT_EQ(0u, FileStats::getPathCount());
    read("later.png");
    FileStats::update();
    EXPECT_GE(FileStats::getStat(0).time, latest) << "times keep counting from the program's start";
}

TEST_F(FileStatsTest, NothingIsRecordedOutsideInitAndShutdown)
{
    // A read made while the recorder is shut down must be dropped, not kept back and delivered
    // after the next init; the update after that init would reveal it.
    FileStats::shutdown();
    read("dropped.png");
    FileStats::update();
    FileStats::init("filestats.cfg");
    FileStats::update();
    EXPECT_EQ(0u, FileStats::getTimesRead("dropped.png"));
    FileStats::init("other.cfg"); // a second init keeps the first
    read("kept.png");
    FileStats::update();
    EXPECT_EQ(1u, FileStats::getTimesRead("kept.png"));
}

TEST_F(FileStatsTest, BreakWithoutADebuggerLogsAndGoesOn)
{
    // Terms are separated by commas and a leading minus excludes. "res/tex.png" matches;
    // "res/tex_skip.png" matches too, but the exclusion wins; "res/other.png" matches nothing. So
    // one break is logged.
    EXPECT_TRUE(FileStats::setBreakFilter("-skip,tex"));
    const uint32_t before = FileStats::getBreaksLogged();
    FileStats::breakOnRead("res/tex.png"); // would be a SIGTRAP if it trapped
    FileStats::breakOnRead("res/tex_skip.png");
    FileStats::breakOnRead("res/other.png");
    EXPECT_EQ(before + 1, FileStats::getBreaksLogged());
    // The switch stops breaks without touching the filter.
    FileStats::setBreakEnabled(false);
    FileStats::breakOnRead("res/tex.png");
    EXPECT_EQ(before + 1, FileStats::getBreaksLogged());
}

TEST_F(FileStatsTest, SettingsFileHoldsTheFilter)
{
    {
        std::ofstream out(m_root + "filestats.cfg", std::ios::binary);
        // The inner block closes the file before init reads it; binary mode keeps both line break
        // characters as written.
        out << "foo,bar\r\n";
    }
    FileStats::shutdown();
    FileStats::init("filestats.cfg");
    EXPECT_EQ("foo,bar", FileStats::getBreakFilter()) << "a trailing line break is not part of the last term";
    const uint32_t before = FileStats::getBreaksLogged();
    FileStats::breakOnRead("bar.png");
    EXPECT_EQ(before + 1, FileStats::getBreaksLogged());

    {
        std::ofstream out(m_root + "filestats.cfg", std::ios::binary);
        // Longer than the filter may be: only the first 255 of the 400 characters are kept.
        out << std::string(400, 'a');
    }
    FileStats::shutdown();
    FileStats::init("filestats.cfg");
    EXPECT_EQ(std::string(255, 'a'), FileStats::getBreakFilter());

    FileStats::setBreakFilter("keep");
    FileStats::saveSettings();
    EXPECT_EQ("keep", settings());
    // Empties the filter and writes the file by itself, with no saveSettings call.
    FileStats::disableBreak();
    EXPECT_EQ("", settings());
}

TEST_F(FileStatsTest, RowsForTimeOrder)
{
    using FileStats::Stat;
    auto row = [](float time) {
        Stat s;
        s.path = "p";
        s.time = time;
        return s;
    };
    std::vector<Stat> newest{row(2.0f), row(1.0f)};
    // Direction 1 is newest first. The gap from 1.0 to 2.0 exceeds the threshold of 0.5, so an
    // idle row goes between the two, starting at 1.0 and lasting 1000 ms.
    FileStats::insertIdleTime(newest, 1, 0.5f);
    ASSERT_EQ(3u, newest.size());
    EXPECT_EQ(FileStats::kKindIdle, newest[1].kind);
    EXPECT_FLOAT_EQ(1.0f, newest[1].time);
    EXPECT_FLOAT_EQ(1000.0f, newest[1].durationMs);

    // 1.5, 1.0 and 0.5 are exact as floats, so this gap really equals the threshold.
    std::vector<Stat> exact{row(1.5f), row(1.0f)};
    FileStats::insertIdleTime(exact, 1, 0.5f);
    EXPECT_EQ(2u, exact.size()) << "a gap equal to the threshold adds nothing";

    std::vector<Stat> oldest{row(0.7f)};
    // Oldest first, the wait from time 0 to the first read counts as a gap too and becomes the
    // first row.
    FileStats::insertIdleTime(oldest, 0, 0.5f);
    ASSERT_EQ(2u, oldest.size());
    EXPECT_FLOAT_EQ(0.0f, oldest[0].time);
    EXPECT_NEAR(700.0f, oldest[0].durationMs, 0.01f);
}

TEST_F(FileStatsTest, RowsForPathAndExtensionOrders)
{
    // Three reads of one path form a group whose duration is their sum, 3 * 2 ms = 6 ms. Paths
    // read once stay single rows without children.
    for (int i = 0; i < 3; ++i)
        read("three.png", 1024, 20000);
    read("a.png");
    read("b.PNG");
    read("c.json");
    FileStats::update();
    std::vector<FileStats::Stat> rows;
    FileStats::buildSortedList(0, 0, 0.5f, rows); // by path, ascending
    // a.png, b.PNG, c.json, then the group of three.png with its reads.
    ASSERT_EQ(7u, rows.size());
    EXPECT_STREQ("three.png", rows[3].path);
    EXPECT_EQ(3u, rows[3].children);
    EXPECT_FLOAT_EQ(6.0f, rows[3].durationMs);
    EXPECT_EQ(0u, rows[0].children);

    FileStats::buildSortedList(4, 1, 0.5f, rows); // by extension, descending
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(FileStats::kKindExtensionTotal, rows[0].kind);
    EXPECT_STREQ(".png", rows[0].extension);
    // The total counts the rows beneath it, not the reads: two single reads, the group's own row
    // and its three reads make 6.
    EXPECT_EQ(6u, rows[0].children) << "a.png, b.PNG and the group of three";
    // A total stands ahead of its rows, and ".json" comes last with a single row, so its total is
    // the last but one.
    const FileStats::Stat& json = rows[rows.size() - 2];
    EXPECT_EQ(FileStats::kKindExtensionTotal, json.kind);
    EXPECT_STREQ(".json", json.extension);
    EXPECT_EQ(1u, json.children);

    FileStats::recordEvent("e");
    FileStats::update();
    // In time order there are no groups: six reads and one event make 7. The threshold of 100
    // seconds keeps idle rows out.
    FileStats::buildSortedList(1, 1, 100.0f, rows);
    EXPECT_EQ(7u, rows.size()) << "events take part only in time order";
    FileStats::buildSortedList(0, 1, 100.0f, rows);
    for (const FileStats::Stat& r : rows)
        EXPECT_NE(FileStats::kKindEvent, r.kind);
}

TEST_F(FileStatsTest, WindowDrawsInEveryOrder)
{
    for (int i = 0; i < 3; ++i)
        read("three.png");
    read("b.json");
    FileStats::recordEvent("e");
    FileStats::update();
    vtest::ImGuiHeadless imgui;
    bool open = true;
    for (int column = 0; column < 6; ++column)
    {
        for (int direction : {0, 1})
        {
            FileStats::setSortOrder(column, direction);
            imgui.frame([&] { FileStats::Display(&open); });
            // A second frame goes through the window again with the sorting and layout the first
            // one left.
            imgui.frame([&] { FileStats::Display(&open); });
            EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("File Stats")) << column;
        }
    }
    EXPECT_EQ(0u, m_asserts.count());
}

TEST_F(FileStatsTest, ClearingTheBreakFilterInTheWindowIsSaved)
{
    // Any free index into KeysDown would do; the KeyMap entry below makes Dear ImGui take it for
    // Backspace.
    constexpr int kBackspaceKey = 8;
    FileStats::setBreakFilter("foo");
    FileStats::saveSettings();
    ASSERT_EQ("foo", settings());
    vtest::ImGuiHeadless imgui;
    bool open = true;
    const auto display = [&] { FileStats::Display(&open); };
    imgui.frame(display);
    imgui.frame(display);
    const ImVec2 menu = vtest::ImGuiHeadless::textPosition("File Stats", "DebugBreak");
    ASSERT_GE(menu.x, 0.0f) << "the menu bar shows Debug Break";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(menu.x + 2.0f, menu.y + 4.0f);
    // Dear ImGui samples the input once per frame, so moving, pressing and releasing each need a
    // frame of their own to make a click.
    imgui.frame(display);
    io.MouseDown[0] = true;
    imgui.frame(display);
    io.MouseDown[0] = false;
    imgui.frame(display);
    // Dear ImGui names menu windows by depth; this is the outermost one.
    ImGuiWindow* popup = ImGui::FindWindowByName("##Menu_00");
    ASSERT_TRUE(popup && popup->Active) << "the menu opened";
    // The filter's box, its text selected as keyboard navigation leaves it, then erased.
    const ImGuiID box = popup->GetID("##breakFilter");
    imgui.frame([&] {
        ImGui::ActivateItem(box);
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        display();
    });
    // The activation requested in the frame before takes effect in this one; the key must not
    // arrive earlier.
    imgui.frame(display);
    io.KeyMap[ImGuiKey_Backspace] = kBackspaceKey;
    io.KeysDown[kBackspaceKey] = true;
    imgui.frame(display);
    io.KeysDown[kBackspaceKey] = false;
    imgui.frame(display);
    ASSERT_EQ("", FileStats::getBreakFilter()) << "the box was cleared";
    // Nothing here calls saveSettings after the edit, so the window itself wrote the file.
    // Otherwise "foo" would return at the next init.
    EXPECT_EQ("", settings());

    FileStats::shutdown();
    FileStats::init("filestats.cfg");
    EXPECT_EQ("", FileStats::getBreakFilter()) << "the cleared filter stays cleared at the next start";
}

TEST(PersistentVectorTest, ElementsNeverMoveAndBlocksAreReused)
{
    vtest::AssertCapture asserts;
    // With 64 elements to a block, 5000 need 79 blocks: 78 full ones hold 4992 and the last holds
    // 8.
    PersistentVector<int> v(64);
    std::vector<int*> first;
    // Keeps the addresses of the first 1000 elements, to compare after 4000 more appends have
    // added blocks.
    for (int i = 0; i < 1000; ++i)
        first.push_back(v.append(i));
    for (int i = 1000; i < 5000; ++i)
        v.append(i);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(first[i], &v[i]);
    EXPECT_EQ(79u, v.getAllocatedBlockCount());
    EXPECT_EQ(8u, v.getElementsInBlock(78));
    // Clearing resets the size but keeps the blocks, so the next append lands at the old first
    // address.
    v.clear();
    EXPECT_EQ(0u, v.size());
    EXPECT_EQ(79u, v.getAllocatedBlockCount());
    EXPECT_EQ(first[0], v.append(7)) << "the first block is filled again";
    EXPECT_EQ(0u, asserts.count());
    (void)v[1];
    // One element was appended after the clear, so index 1 is the first one out of range.
    EXPECT_EQ(1u, asserts.countExpression("i < size()"));
}

} // namespace
