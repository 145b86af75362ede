#include "rd/Console.h"

#include "engine_win32/1-files/WinPersistentMgr.h"
#include "platform/Utf.h"
#include "rs/CrashHandler.h"
#include "rs/Trace.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TestPersistentMgr : public Vantu::WinPersistentMgr
{
public:
    explicit TestPersistentMgr(const std::string& root)
    {
        initWithApplicationName("Vantu:Test");
        setSaveRootPath(plat::utf8ToUtf16(root).c_str());
    }
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class ConsoleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/console";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    // Commands print their errors too; the tests read the log.
    void submitQuietly(rd::Console& console, const std::string& command)
    {
        testing::internal::CaptureStdout();
        console.submitCommand(command);
        m_printed = testing::internal::GetCapturedStdout();
    }

    std::string m_root;
    std::string m_printed;
};

TEST_F(ConsoleTest, KeepsTenLinesOnScreenAndTheWholeLog)
{
    rd::Console console(nullptr, nullptr);
    std::string expected;
    for (int i = 0; i < 11; ++i)
    {
        console.log("line " + std::to_string(i));
        expected += "line " + std::to_string(i) + "\n";
    }
    ASSERT_EQ(console.lines.size(), rd::Console::kShownLines);
    EXPECT_EQ(console.lines.front().content, "line 1");
    EXPECT_EQ(console.lines.back().content, "line 10");
    EXPECT_EQ(console.logText, expected);
    console.log(nullptr);
    EXPECT_EQ(console.lines.back().content, "");
}

TEST_F(ConsoleTest, CommandsRunInTheConsolesOwnState)
{
    rd::Console console(nullptr, nullptr);
    submitQuietly(console, "log('x') log(nil) log(12) log()");
    std::vector<std::string> contents;
    for (const rd::Console::Line& line : console.lines)
        contents.push_back(line.content);
    EXPECT_EQ(contents, (std::vector<std::string>{"log('x') log(nil) log(12) log()", "x", "nil", "12", "nil"}));
    EXPECT_EQ(m_printed, "");

    submitQuietly(console, "x = = 1");
    const std::string error = "Lua Error\nsol: syntax error: [string \"x = = 1\"]:1: unexpected symbol near '='";
    EXPECT_EQ(console.lines.back().content, error);
    EXPECT_EQ(console.lines[console.lines.size() - 2].content, "x = = 1") << "the command is echoed first";
    EXPECT_EQ(m_printed, error + "\n");

    // The chunk is named after its text (Lua shows its start).
    const std::string longCommand = "error('" + std::string(600, 'y') + "')";
    submitQuietly(console, longCommand);
    EXPECT_EQ(console.lines.back().content.rfind("Lua Error\nsol: runtime error: [string \"error('yyy", 0), 0u)
        << console.lines.back().content;

    // Only the console's libraries; no binary chunks from the input line.
    submitQuietly(console, "log(type(os) .. type(coroutine) .. type(io) .. type(dump_log))");
    EXPECT_EQ(console.lines.back().content, "nilniltablefunction");
    submitQuietly(console, "\x1bLua");
    EXPECT_EQ(console.lines.back().content,
              "Lua Error\nsol: syntax error: attempt to load a binary chunk (mode is 't')");
    // A runaway recursion is an error like another, and the state goes on.
    submitQuietly(console, "local function f() return f() + 1 end f()");
    EXPECT_NE(console.lines.back().content.find("stack overflow"), std::string::npos);
    submitQuietly(console, "log('still here')");
    EXPECT_EQ(console.lines.back().content, "still here");

    rd::Console echo(nullptr, nullptr, 1);
    submitQuietly(echo, "log('never')");
    ASSERT_EQ(echo.lines.size(), 1u);
    EXPECT_EQ(echo.lines[0].content, "log('never')");

    // A cleared state has no functions at all.
    console.clearLua();
    submitQuietly(console, "log('x')");
    EXPECT_EQ(console.lines.back().content.rfind("Lua Error\nsol: runtime error:", 0), 0u);
    console.resetLua();
    submitQuietly(console, "log('back')");
    EXPECT_EQ(console.lines.back().content, "back");
}

TEST_F(ConsoleTest, HistoryWrapsBothWays)
{
    rd::Console console(nullptr, nullptr, 1);
    console.browseHistory(rd::Console::kKeyArrowUp);
    EXPECT_EQ(console.historyCursor, -1) << "empty archive: nothing happens";
    for (const char* command : {"a", "b", "c"})
        console.submitCommand(command);
    struct Step
    {
        int32_t key;
        const char* shown;
    };
    const Step ups[] = {{rd::Console::kKeyArrowUp, "c"}, {rd::Console::kKeyArrowUp, "b"},
                        {rd::Console::kKeyArrowUp, "a"}, {rd::Console::kKeyArrowUp, "c"},
                        {rd::Console::kKeyArrowDown, "a"}, {rd::Console::kKeyArrowDown, "b"}};
    for (const Step& step : ups)
    {
        console.browseHistory(step.key);
        EXPECT_EQ(console.inputText, step.shown);
    }
    console.submitCommand("d");
    EXPECT_EQ(console.historyCursor, -1);
    console.browseHistory(rd::Console::kKeyArrowDown);
    EXPECT_EQ(console.inputText, "a") << "down from -1 gives the oldest";
}

TEST_F(ConsoleTest, OpenKeysVisibilityAndFade)
{
    rd::Console console(nullptr, nullptr, 1);
    console.log("quiet");
    EXPECT_DOUBLE_EQ(console.showTime, 0.0) << "noAutoShow: a log does not show the console";
    console.update(0.1);
    EXPECT_LT(console.showTime, 0.0);

    // Keys of other devices and other keys do not open it.
    console.onKeyUp(1, rd::Console::kKeyGrave);
    console.onKeyUp(rd::Console::kKeyboardDevice, 5);
    EXPECT_FALSE(console.typing);
    for (int32_t key : {rd::Console::kKeyGrave, rd::Console::kKeyKeypadDivide, rd::Console::kKeySlash})
    {
        console.typing = false;
        console.onKeyUp(rd::Console::kKeyboardDevice, key);
        EXPECT_TRUE(console.typing) << key;
        EXPECT_TRUE(console.hasInputFocus());
        EXPECT_DOUBLE_EQ(console.showTime, rd::Console::kShowSeconds);
    }
    // Typing: the arrows browse the history.
    console.submitCommand("one");
    console.onKeyUp(rd::Console::kKeyboardDevice, rd::Console::kKeyArrowUp);
    EXPECT_EQ(console.inputText, "one");

    // Visible five seconds, fading one, then hidden and no longer typing.
    for (int i = 0; i < 50; ++i)
        console.update(0.1);
    EXPECT_TRUE(console.visible);
    EXPECT_TRUE(console.typing);
    console.update(0.5);
    EXPECT_TRUE(console.visible);
    EXPECT_NEAR(console.alpha, 0.5, 1e-9);
    console.update(0.6);
    EXPECT_FALSE(console.visible);
    EXPECT_FALSE(console.typing);
    EXPECT_FALSE(console.hasInputFocus());

    // Auto-show: activity reveals it; a disabled console stays hidden.
    console.noAutoShow = false;
    console.onKeyDown(3, 1);
    console.update(0.0);
    EXPECT_TRUE(console.visible);
    console.enabled = false;
    console.update(0.0);
    EXPECT_FALSE(console.visible);
}

TEST_F(ConsoleTest, DumpLogWritesTheLogExactlyAndReportsFailure)
{
    rd::Console console(nullptr, nullptr);
    submitQuietly(console, "ok = dump_log() log(tostring(ok))");
    EXPECT_EQ(console.lines.back().content, "false") << "no saved-data manager";
    EXPECT_EQ(console.lines[console.lines.size() - 2].content, "dump_log: cannot write log.txt");
    TestPersistentMgr saves(m_root + "/saves");
    console.log("caf\xc3\xa9");
    submitQuietly(console, "dump_log()");
    EXPECT_EQ(readFile(m_root + "/saves/ovk/log.txt"), console.logText);
    const std::string first = console.logText;
    console.log("more");
    ASSERT_TRUE(console.dumpLog());
    EXPECT_EQ(readFile(m_root + "/saves/ovk/log.txt"), first + "more\n") << "overwritten";
}

TEST_F(ConsoleTest, DestructionRunsFinalizersOnAWholeConsoleAndHandsTheInstanceOn)
{
    auto older = std::make_unique<rd::Console>(nullptr, nullptr);
    auto newer = std::make_unique<rd::Console>(nullptr, nullptr);
    EXPECT_EQ(rd::Console::instance, newer.get());
    EXPECT_EQ(rd::Console::consoles.size(), 2u);
    submitQuietly(*newer, "keep = setmetatable({}, {__gc = function() log('bye') end})");
    rs::traceHook = [](const char*) {};
    newer.reset();
    EXPECT_EQ(rd::Console::instance, older.get()) << "the remaining console";
    EXPECT_TRUE(static_cast<bool>(rs::traceHook)) << "a console is left";
    rd::Console::hello();
    EXPECT_EQ(older->lines.back().content, "Hello!");
    older.reset();
    EXPECT_EQ(rd::Console::instance, nullptr);
    EXPECT_TRUE(rd::Console::consoles.empty());
    EXPECT_FALSE(static_cast<bool>(rs::traceHook)) << "the last console clears the trace hook";
}

} // namespace

namespace {

TEST_F(ConsoleTest, TheCrashDumpCarriesEveryLiveConsolesLog)
{
    rd::Console first(nullptr, nullptr, 1);
    rd::Console second(nullptr, nullptr, 1);
    first.log("first <log>");
    second.log("second");
    setenv("TMPDIR", m_root.c_str(), 1);
    const size_t start = rs::crashDumpText().size();
    const bool written = rs::writeCrashDump(std::string("crashdump_3_4.xml"), 11);
    setenv("TMPDIR", (vtest::tempRoot() + "/tmp").c_str(), 1);
    ASSERT_TRUE(written);
    const std::string dump(rs::crashDumpText().substr(start));
    EXPECT_NE(dump.find("<log>\nfirst &lt;log&gt;\n\n</log>\n<log>\nsecond\n\n</log>"), std::string::npos)
        << dump.substr(0, 400);
}

} // namespace
