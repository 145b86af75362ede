// Budgets: creation, the period rules, peaks and limits, reports, and the windows drawn in a
// bare Dear ImGui context.

#include "engine_cpp/1-debug/Budget.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "support/AssertCapture.h"
#include "support/ImGuiHeadless.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace Vantu;
namespace fs = std::filesystem;

// Budgets live for the process: each test uses categories of its own.
std::string unique(const char* base)
{
    // The counter is shared by all callers and atomic, so even tests that pass the same base get
    // different suffixes: the first call ends in #0, the next in #1.
    static std::atomic<int> s_counter{0};
    return std::string(base) + "#" + std::to_string(s_counter++);
}

// Eight threads ask for the same category and name at once. They must all receive one pointer, and
// no increment made through it may be lost.
TEST(BudgetTest, RacingCreatorsMakeOneBudgetAndAddsAreExact)
{
    const std::string category = unique("Race");
    // Sized before the threads start, so each writes only its own slot and the storage never moves
    // under them.
    std::vector<Budget*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            seen[t] = Budget::get(category.c_str(), "new", 5);
            for (int i = 0; i < 20000; ++i)
                seen[t]->addValue(1);
        });
    // The slots and totals are plain reads below, so every thread has to be finished first.
    for (std::thread& t : threads)
        t.join();
    for (Budget* b : seen)
        EXPECT_EQ(seen[0], b);
    // The start value 5 counts once although eight callers pass it: 5 + 160000 = 160005.
    EXPECT_EQ(5u + 8u * 20000u, seen[0]->getCurrent());
    EXPECT_EQ(seen[0]->getCurrent(), seen[0]->getPeak());
}

// Every step adds 10 and then updates, so a budget that is not reset keeps growing, 10, 20, 30,
// while a reset one starts again from 0.
TEST(BudgetTest, PeriodRules)
{
    struct Case
    {
        int32_t kind;
        std::vector<float> steps;
        std::vector<bool> resets; // whether each update took the snapshot and reset current
    };
    // A period ends only once the elapsed time exceeds it. Steps of 0.4 give 0.8 after two and 1.2
    // after three, so the third resets; exactly 1.0 or 60.0 does not, and the next 0.1 does.
    const Case cases[] = {
        {Budget::PerSecond, {0.4f, 0.4f, 0.4f}, {false, false, true}},
        {Budget::PerSecond, {1.0f, 0.1f}, {false, true}},
        {Budget::PerMinute, {60.0f, 0.1f}, {false, true}},
        {Budget::PerFrame, {0.01f, 0.01f}, {true, true}},
        {Budget::Absolute, {0.5f, 2.0f}, {false, false}},
        {Budget::Time, {0.5f, 2.0f}, {false, false}},
    };
    for (const Case& c : cases)
    {
        // Without a fresh category, "b" would be the budget of the case before, with its value and
        // kind.
        const std::string category = unique("Periods");
        Budget::define(category.c_str(), "b", c.kind, 0);
        Budget* b = Budget::get(category.c_str(), "b", 0);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            b->addValue(10);
            // Read before the update, which may move this value into the snapshot and zero it.
            const uint32_t before = b->getCurrent();
            b->update(c.steps[i]);
            if (c.resets[i])
            {
                EXPECT_EQ(0u, b->getCurrent()) << c.kind << " step " << i;
                EXPECT_EQ(before, b->getSnapshot());
            }
            else
            {
                EXPECT_EQ(before, b->getCurrent()) << c.kind << " step " << i;
            }
            // These two kinds have no period: each update copies the running value into the
            // snapshot and leaves it standing.
            if (c.kind == Budget::Absolute || c.kind == Budget::Time)
            {
                EXPECT_EQ(before, b->getSnapshot());
            }
        }
    }
}

// One thread adds while this one updates. The update has to take the value and zero it in a single
// step; an add landing between a separate read and reset would vanish, and the sums at the end
// would differ.
TEST(BudgetTest, ResetLosesNothingAddedMeanwhile)
{
    const std::string category = unique("Exchange");
    Budget::define(category.c_str(), "b", Budget::PerFrame, 0);
    Budget* b = Budget::get(category.c_str(), "b", 0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> added{0};
    std::thread adder([&] {
        while (!stop)
        {
            // The add and its count are two steps, so the totals agree only after the thread has
            // been joined.
            b->addValue(1);
            added.fetch_add(1);
        }
    });
    uint64_t snapshots = 0;
    for (int i = 0; i < 2000; ++i)
    {
        b->update(0.016f);
        snapshots += b->getSnapshot();
    }
    stop = true;
    adder.join();
    // Whatever was added after the last update is in no snapshot yet and still sits in the current
    // value.
    EXPECT_EQ(added.load(), snapshots + b->getCurrent());
}

TEST(BudgetTest, PeaksLimitsAndWarnings)
{
    const std::string category = unique("Limits");
    // Setting a budget that does not exist creates it, and the start value 0 in the lookup below
    // does not replace the 42.
    Budget::set(category.c_str(), "set", 42);
    Budget* b = Budget::get(category.c_str(), "set", 0);
    EXPECT_EQ(42u, b->getCurrent());
    EXPECT_EQ(42u, b->getPeak());
    b->setValue(7);
    b->update(0.1f); // Absolute: snapshot 7
    // Current value and snapshot are both 7 by now, so the peak falls from 42 to 7 and not to 0.
    b->resetPeak();
    EXPECT_EQ(7u, b->getPeak());
    EXPECT_FALSE(b->isOverLimit()) << "no limit";
    b->setLimit(7);
    EXPECT_TRUE(b->isOverLimit()) << "a snapshot equal to the limit is over";
    // Being over the limit puts the warning time at 3 seconds, and the step comes off at once: 3 -
    // 0.5 = 2.5. Under the limit it only runs down, to 2.0 below.
    b->updateWarning(0.5f);
    EXPECT_FLOAT_EQ(2.5f, b->getWarningTime());
    b->setLimit(100);
    b->updateWarning(0.5f);
    EXPECT_FLOAT_EQ(2.0f, b->getWarningTime());
}

TEST(BudgetTest, CollidingHashesStayTwoBudgets)
{
    // "ab" and "bA" have equal djb2 hashes.
    const std::string category = unique("Collide");
    // djb2 multiplies by 33 and adds the next character: 97 * 33 + 98 and 98 * 33 + 65 are both
    // 3299. A lookup that compared hashes alone would return one budget for both names.
    Budget* ab = Budget::get(category.c_str(), "ab", 1);
    Budget* bA = Budget::get(category.c_str(), "bA", 2);
    EXPECT_NE(ab, bA);
    EXPECT_EQ("ab", ab->getName());
    EXPECT_EQ("bA", bA->getName());
    EXPECT_EQ(ab, Budget::get(category.c_str(), "ab", 0));
    // A category text that does not live on is copied.
    std::string temporary = unique("Temporary");
    const std::string copy = temporary;
    Budget* t = Budget::get(temporary.c_str(), "x", 0);
    // Overwrites the characters in place, the length being the same, so a budget that had kept the
    // pointer would now show question marks.
    temporary.assign(temporary.size(), '?');
    EXPECT_EQ(copy, t->getCategory());
}

TEST(BudgetTest, TimeScopeAccumulatesMicrosecondsAndKeepsALimit)
{
    // Time scopes share the fixed category "Time Budget", so here the name has to be the unique
    // part.
    const std::string name = unique("scope");
    {
        Budget::TimeScope scope(name.c_str());
        // The sleep lasts at least 2 ms, hence the lower bound of 2000 microseconds. It may last
        // longer, so no upper bound is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Budget* b = Budget::get("Time Budget", name.c_str(), 0);
    EXPECT_EQ(Budget::Time, b->getKind());
    const uint32_t first = b->getCurrent();
    EXPECT_GE(first, 2000u);
    b->setLimit(500000);
    {
        // A second scope of the same name finds the existing budget; it adds its time and must not
        // put the limit back.
        Budget::TimeScope scope(name.c_str());
    }
    EXPECT_GE(b->getCurrent(), first);
    EXPECT_EQ(500000u, b->getLimit()) << "a limit set in the viewer stays";
}

// Gives each test an emptied folder as the file manager's base path, so relative report paths land
// there, and captures assertions so that a provoked one can be counted.
class BudgetReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/budgets/";
        // Files left by an earlier run would otherwise hide a report that was not written.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
    }
    std::string m_root;
    WinFileMgr m_files;
    vtest::AssertCapture m_asserts;
};

TEST_F(BudgetReportTest, TextAndCommaSeparatedFormats)
{
    // Metadata, categories and names are deliberately set out of order: the reports below list
    // each of them sorted.
    Budget::setMetadata("build", "debug");
    Budget::setMetadata("a key", "with \"quotes\"");
    const std::string tag = unique("Rep");
    const std::string zc = tag + "Z";
    // Quotes and a comma in the name exercise the quoting of the comma-separated format.
    const std::string ac = tag + "A \"q\", c";
    Budget::set(zc.c_str(), "zeta", 3);
    Budget::set(zc.c_str(), "alpha", 1);
    Budget::add(ac.c_str(), "count", 10);
    Budget* timed = Budget::get(ac.c_str(), "timed", 1500000);
    timed->setKind(Budget::Time);

    const char* previous = setlocale(LC_NUMERIC, nullptr);
    // The next setlocale call may overwrite the text behind the returned pointer, so it is copied
    // first.
    const std::string saved = previous ? previous : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8"); // a decimal comma where installed: the report keeps its point
    // The registry is process-wide: only this test's categories.
    const std::string text = Budget::buildReport(Budget::kReportText, {zc, ac});
    const std::string csv = Budget::buildReport(Budget::kReportCsv, {zc, ac});
    setlocale(LC_NUMERIC, saved.c_str());

    // Names are padded to 30 columns. The five-letter names need 25 spaces; "zeta" has four
    // letters, so its line carries one more.
    const std::string pad = std::string(30 - 5, ' ');
    EXPECT_EQ("Metadata :\n"
              "\ta key                          : with \"quotes\"\n"
              "\tbuild                          : debug\n" +
                  ac + " :\n\tcount" + pad + " : 10 / 10\n\ttimed" + pad + " : 1.50 seconds\n" + zc + " :\n\talpha" +
                  pad + " : 1 / 1\n\tzeta " + pad + " : 3 / 3\n",
              text);
    const std::string acQuoted = "\"" + tag + "A \"\"q\"\", c\"";
    // Inner quotes are doubled. The timed row gives 1500000 microseconds as seconds and has no
    // peak, so it ends at the comma.
    EXPECT_EQ("\"Metadata\", \"a key\", \"with \"\"quotes\"\"\",\n"
              "\"Metadata\", \"build\", \"debug\",\n" +
                  acQuoted + ", \"count\", 10, 10\n" + acQuoted + ", \"timed\", 1.500000,\n\"" + zc +
                  "\", \"alpha\", 1, 1\n\"" + zc + "\", \"zeta\", 3, 3\n",
              csv);

    // The category list does not filter the metadata, which heads the report either way.
    const std::string only = Budget::buildReport(Budget::kReportText, {zc});
    EXPECT_EQ(std::string::npos, only.find(ac));
    EXPECT_NE(std::string::npos, only.find(zc + " :"));
    EXPECT_NE(std::string::npos, only.find("Metadata :"));

    // An unknown format asserts and yields an empty text.
    const std::string bad = Budget::buildReport(7, {});
    EXPECT_TRUE(bad.empty());
    EXPECT_GE(m_asserts.countExpression("false"), 1u);
}

TEST_F(BudgetReportTest, WriteCreatesTheFolderAndReportsFailures)
{
    const std::string path = Budget::reportPath(2026, 3, 4, 5, 6, 7);
    EXPECT_EQ("reports/budgetReport_20260304_050607.txt", path);
    // SetUp left the root empty, so success here means the reports folder was created on the way.
    ASSERT_TRUE(Budget::writeReport(path.c_str(), Budget::kReportText, {}));
    std::ifstream in(m_root + path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(Budget::buildReport(Budget::kReportText, {}), ss.str());
    // This device accepts an open but fails writes for lack of space. It does not exist on every
    // platform, hence the check.
    if (fs::exists("/dev/full"))
    {
        m_files.setBasePath("/dev/");
        EXPECT_FALSE(Budget::writeReport("full", Budget::kReportText, {})) << "a full disk is not a success";
    }
}

TEST(BudgetGraphTest, SamplesLimitColoursAndText)
{
    const std::string category = unique("Graph");
    Budget::define(category.c_str(), "ps", Budget::PerSecond, 0);
    Budget* b = Budget::get(category.c_str(), "ps", 0);
    Budget::Graph graph(b);
    graph.m_scale = 1; // 10 periods per sample
    float expectedSum = 0.0f;
    uint32_t frames = 0;
    // At 0.4 seconds a step, a period ends with every third update, so 10 periods take 30 updates
    // and only the last one stores a sample.
    for (int i = 0; i < 10 * 3; ++i)
    {
        b->addValue(static_cast<uint32_t>(i));
        b->update(0.4f);
        graph.update(0.4f);
        // The sample is the mean over all 30 updates, not over the 10 periods, so the snapshot is
        // summed each time.
        expectedSum += static_cast<float>(b->getSnapshot());
        ++frames;
        if (i < 29)
        {
            EXPECT_EQ(0u, graph.m_head) << i;
        }
    }
    EXPECT_EQ(99u, graph.m_head) << "the newest sample is one slot before the previous newest";
    EXPECT_FLOAT_EQ(expectedSum / static_cast<float>(frames), graph.m_samples[99]);
    // A paused graph takes no samples, and its highlight does not fade either.
    graph.m_paused = true;
    graph.m_highlight = 0.5f;
    graph.update(10.0f);
    EXPECT_EQ(99u, graph.m_head);
    EXPECT_FLOAT_EQ(0.5f, graph.m_highlight);

    struct ColourCase
    {
        float value, limit;
        float r, g;
    };
    // The base colour holds below 80 % of the limit, orange starts at exactly 80 % and red at 100
    // %. A limit of 0 means none and keeps the base colour.
    const ColourCase colours[] = {{79, 100, 0.3f, 0.4f},
                                  {80, 100, 1.0f, 0.5f},
                                  {100, 100, 1.0f, 0.0f},
                                  {5, 0, 0.3f, 0.4f}};
    for (const ColourCase& c : colours)
    {
        ImVec4 out;
        Budget::getLimitColour(ImVec4(0.3f, 0.4f, 0.5f, 1.0f), c.value, c.limit, out);
        EXPECT_FLOAT_EQ(c.r, out.x) << c.value << " of " << c.limit;
        EXPECT_FLOAT_EQ(c.g, out.y) << c.value << " of " << c.limit;
    }
    EXPECT_EQ("5 (max 0, 0%) peak 9 (0%)", Budget::formatGraphText(5, 0, 9));
    // 50000000 * 100 does not fit in 32 bits, so the percentage has to be worked out in a wider
    // type.
    EXPECT_EQ("50000000 (max 100000000, 50%) peak 100000000 (100%)",
              Budget::formatGraphText(50000000, 100000000, 100000000));
}

TEST(BudgetWindowTest, ViewerWarningsAndGraphsDraw)
{
    vtest::AssertCapture asserts;
    vtest::ImGuiHeadless imgui;
    const std::string a = unique("WinA");
    const std::string b = unique("WinB");
    Budget::define(a.c_str(), "load", Budget::Absolute, 10);
    Budget::define(b.c_str(), "load", Budget::Absolute, 10);
    Budget* overA = Budget::get(a.c_str(), "load", 0);
    Budget* underB = Budget::get(b.c_str(), "load", 0);
    // A 120-letter name checks that a long title still gives a window that draws.
    Budget* longName = Budget::get(b.c_str(), std::string(120, 'n').c_str(), 0);
    overA->setValue(20);
    Budget::updateAll(0.016f);
    ASSERT_TRUE(Budget::isAnyWarning());
    bool open = true;
    Budget::openGraph(overA);
    Budget::openGraph(underB);
    Budget::openGraph(longName);
    // Opening a graph twice adds no second window, so the count stays at three.
    Budget::openGraph(overA); // focuses the first
    ASSERT_EQ(3u, Budget::getGraphs().size());
    EXPECT_FLOAT_EQ(0.7f, Budget::getGraphs()[0]->m_highlight);
    imgui.frame([&] {
        ImGui::GetStyle();
        Budget::drawViewer(&open);
        Budget::drawWarnings();
    });
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("Budget viewer"));
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("Budget warnings"));
    // Budgets of one name in two categories have windows of their own.
    const std::vector<Budget::Graph*> graphs = Budget::getGraphs();
    // Dear ImGui identifies a window by its title; equal titles would put both graphs into one
    // window.
    EXPECT_NE(graphs[0]->getTitle(), graphs[1]->getTitle());
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn(graphs[0]->getTitle().c_str()));
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn(graphs[1]->getTitle().c_str()));
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn(graphs[2]->getTitle().c_str()));

    // Closing one leaves the others.
    Budget::closeGraph(graphs[0]);
    ASSERT_EQ(2u, Budget::getGraphs().size());
    EXPECT_EQ(underB, Budget::getGraphs()[0]->m_budget);

    // Below the limit, the warning fades for 3 seconds while another budget is still over.
    Budget::define(b.c_str(), "still over", Budget::Absolute, 1);
    Budget::get(b.c_str(), "still over", 0)->setValue(5);
    overA->setValue(0);
    // One of the 3 seconds passes, so the fading warning must still have time left.
    Budget::updateAll(1.0f);
    EXPECT_TRUE(Budget::isAnyWarning());
    EXPECT_GT(overA->getWarningTime(), 0.0f);
    overA->setLimit(0); // while it fades: shown as 0 %, no division by zero
    imgui.frame([&] { Budget::drawWarnings(); });
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("Budget warnings"));

    // None over: the panel is not drawn.
    Budget::get(b.c_str(), "still over", 0)->setValue(0);
    Budget::updateAll(0.016f);
    // Both warnings still have time to fade, yet this is false: it depends on a budget being over
    // now.
    EXPECT_FALSE(Budget::isAnyWarning());
    imgui.frame([&] { Budget::drawWarnings(); });
    EXPECT_FALSE(vtest::ImGuiHeadless::wasDrawn("Budget warnings"));

    // The open graphs are held outside this test and would otherwise still be there for the next
    // one.
    for (Budget::Graph* g : Budget::getGraphs())
        Budget::closeGraph(g);
    EXPECT_EQ(0u, asserts.count());
}

} // namespace
