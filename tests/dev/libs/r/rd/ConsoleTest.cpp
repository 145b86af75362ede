/*
 * Exercises rd::Console without a window: commands and keys go in by direct calls or through a
 * scene's event handler, and the tests read back the shown lines, the full log, the history and
 * the glyph elements. A submitted command is echoed first, then run in the console's own Lua
 * state, so its output or error follows the echo. Lines that might never end run in child
 * processes that hand back text. Later tests add a font made in memory to check drawing and typed
 * input. Consoles share a static list and a current instance, so each test must leave none alive.
 */
#include "rd/Console.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Graphics.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Font.h"
#include "rui/InputField.h"

#include "engine_win32/1-files/WinPersistentMgr.h"
#include "platform/Utf.h"
#include "rs/CrashHandler.h"
#include "rs/Trace.h"
#include "support/AssertCapture.h"
#include "support/BoundedRun.h"
#include "support/LuaStockCases.h"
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

// Creating one is enough for the console's dump to find a place to write, and that place lies
// under the given root.
class TestPersistentMgr : public Vantu::WinPersistentMgr
{
public:
    explicit TestPersistentMgr(const std::string& root)
    {
        initWithApplicationName("Vantu:Test");
        setSaveRootPath(plat::utf8ToUtf16(root).c_str());
    }
};

// Binary mode keeps the bytes as they are, so comparisons with the log are exact. A file that
// cannot be opened gives an empty string, which then fails against a log that holds text.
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
        // The directory is emptied before each test, so a log file found later can only come from
        // the test that is running.
        m_root = vtest::tempRoot() + "/console";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    // Commands print their errors too; the tests read the log.
    void submitQuietly(rd::Console& console, const std::string& command)
    {
        // Only the output of this one command is captured, and m_printed is replaced each time, so
        // a test must look at it before the next submit.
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
    // The first entry is the command's echo. Both log(nil) and log() appear as "nil".
    EXPECT_EQ(contents, (std::vector<std::string>{"log('x') log(nil) log(12) log()", "x", "nil", "12", "nil"}));
    EXPECT_EQ(m_printed, "");

    submitQuietly(console, "x = = 1");
    const std::string error = "Lua Error\nsol: syntax error: [string \"x = = 1\"]:1: unexpected symbol near '='";
    // An error becomes one log entry even though it spans two lines of text. The same text goes to
    // standard output with a newline added.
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
    // The answers are joined without separators: os is nil, coroutine is nil, io is a table and
    // dump_log is a function.
    EXPECT_EQ(console.lines.back().content, "nilniltablefunction");
    // Lua recognises a precompiled chunk by its first byte, the escape character. The text-only
    // mode refuses the line on that byte, before any of it is decoded.
    submitQuietly(console, "\x1bLua");
    EXPECT_EQ(console.lines.back().content,
              "Lua Error\nsol: syntax error: attempt to load a binary chunk (mode is 't')");
    // Nor through load, loadfile or dofile; and no processes through io.
    struct Refused
    {
        const char* line;
        const char* expected;
    };
    // On failure load returns nil and a message instead of raising an error, so select(2, ...)
    // picks the message for the log.
    const Refused refused[] = {
        {"log(select(2, load(string.dump(function() return 42 end))))",
         "attempt to load a binary chunk (only text chunks are accepted)"},
        {"log(type(io.popen))", "nil"},
    };
    for (const Refused& r : refused)
    {
        submitQuietly(console, r.line);
        EXPECT_EQ(console.lines.back().content, r.expected) << r.line;
    }
    // A line that never ends is stopped, and the state goes on.
    submitQuietly(console, "while true do end");
    EXPECT_NE(console.lines.back().content.find(rd::lua::kInstructionLimitText), std::string::npos)
        << console.lines.back().content;
    // The instruction budget is counted per line: this loop completes although the line before it
    // used up its own.
    submitQuietly(console, "for i = 1, 1000 do end log('after the loop')");
    EXPECT_EQ(console.lines.back().content, "after the loop");
    // A runaway recursion is an error like another, and the state goes on.
    submitQuietly(console, "local function f() return f() + 1 end f()");
    // The recursion is written as f() + 1 because a bare return f() would be a tail call, which
    // needs no stack and would run into the instruction limit instead.
    EXPECT_NE(console.lines.back().content.find("stack overflow"), std::string::npos);
    submitQuietly(console, "log('still here')");
    EXPECT_EQ(console.lines.back().content, "still here");

    // With 1 as the third argument the console echoes and archives commands but does not run them,
    // hence a single line here.
    rd::Console echo(nullptr, nullptr, 1);
    submitQuietly(echo, "log('never')");
    ASSERT_EQ(echo.lines.size(), 1u);
    EXPECT_EQ(echo.lines[0].content, "log('never')");

    // A cleared state has no functions at all.
    console.clearLua();
    // The echo still works after clearLua, but the global log is gone, so calling it is a runtime
    // error. resetLua brings the functions back.
    submitQuietly(console, "log('x')");
    EXPECT_EQ(console.lines.back().content.rfind("Lua Error\nsol: runtime error:", 0), 0u);
    console.resetLua();
    submitQuietly(console, "log('back')");
    EXPECT_EQ(console.lines.back().content, "back");
}

// Lines that try to run for ever, each in a child process with a time bound: stopped with the
// budget's error however the line catches it, and a finalizer that loops is stopped and
// reported when the console collects or closes its state.
TEST_F(ConsoleTest, NoLineRunsForEver)
{
    // What happens to the console after the line has run, which decides when a finalizer left
    // behind by the line gets its turn.
    enum class Then
    {
        Nothing,
        Reset,
        Destroy,
    };
    // lineFails says whether the line itself ends with the instruction limit error. reported says
    // whether that text is also raised as a report, the way out for a finalizer that runs when no
    // line can receive its error.
    struct Case
    {
        const char* label;
        const char* line;
        Then then;
        bool lineFails;
        bool reported;
    };
    // The global keep holds the object until the state closes. In the last case __gc is first set
    // to true, because Lua marks an object for finalization only if the field exists when the
    // metatable is set; the function put there later is the one that runs.
    const Case cases[] = {
        {"pcall swallows the error", "while true do pcall(function() while true do end end) end", Then::Nothing, true,
         false},
        {"error handler loops",
         "while true do xpcall(function() while true do end end, function() while true do end end) end", Then::Nothing,
         true, false},
        {"finalizer in the line's collection",
         "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()", Then::Nothing, true, true},
        {"finalizer at a reset", "keep = setmetatable({}, {__gc = function() while true do end end})", Then::Reset,
         false, true},
        {"finalizer at the console's destruction",
         "local mt = {__gc = true} keep = setmetatable({}, mt) mt.__gc = function() while true do end end",
         Then::Destroy, false, true},
    };
    for (const Case& c : cases)
    {
        const vtest::BoundedResult run = vtest::runBounded(
            [&]() {
                // Declared before the console so that it is destroyed after it and still catches
                // reports raised while the console closes.
                vtest::AssertCapture reports;
                auto console = std::make_unique<rd::Console>(nullptr, nullptr);
                submitQuietly(*console, c.line);
                std::string result = "line: " + console->lines.back().content + "\n";
                if (c.then == Then::Reset)
                    console->resetLua();
                else if (c.then == Then::Destroy)
                    console.reset();
                // After a destruction a fresh console takes the final command, which shows that
                // the stopped finalizer did no harm outside its own state.
                if (!console)
                    console = std::make_unique<rd::Console>(nullptr, nullptr);
                submitQuietly(*console, "log('after')");
                // The child's objects are out of the parent's reach, so the outcome travels back
                // as three labelled parts that the checks below search for.
                return result + "reported: " + std::to_string(reports.countMessage(rd::lua::kInstructionLimitText)) +
                       "\nafter: " + console->lines.back().content + "\n";
            },
            60);
        ASSERT_TRUE(run.ended) << c.label << ": ran for ever";
        // A find result of 0 means that the text begins with this error, not merely that it
        // contains it.
        EXPECT_EQ(run.text.find(std::string("line: Lua Error\nsol: runtime error: ") +
                                rd::lua::kInstructionLimitText) == 0,
                  c.lineFails)
            << c.label << "\n"
            << run.text;
        // The count may be more than one, so the test asks whether the zero line is absent instead
        // of expecting an exact number.
        EXPECT_EQ(run.text.find("\nreported: 0\n") == std::string::npos, c.reported) << c.label << "\n" << run.text;
        EXPECT_NE(run.text.find("after: after\n"), std::string::npos) << c.label << "\n" << run.text;
    }
}

// Collects what a script says, in order. It lives outside the test because a plain C function
// registered with Lua cannot capture local variables.
std::string g_said;

// Appends its argument as one line. luaL_checkstring also accepts numbers, and raises a Lua error
// for other types, which then ends up in the console's log.
int say(lua_State* L)
{
    g_said += luaL_checkstring(L, 1);
    g_said += "\n";
    return 0;
}

// The budget's machinery keeps stock Lua's results: each case in a child process with a time
// bound, its lines beside what stock Lua 5.4 gives (support/LuaStockCases.h).
TEST_F(ConsoleTest, BudgetedLinesGiveStockResults)
{
    namespace stock = vtest::luastock;
    for (const stock::Case& c : stock::kCases)
    {
        if (c.coroutines)
            continue; // no coroutine library in this state
        const vtest::BoundedResult run = vtest::runBounded(
            [&]() {
                g_said.clear();
                rd::Console console(nullptr, nullptr);
                // Registered straight in the console's state before the script runs, since the
                // prelude and the script share that state's globals.
                lua_register(console.lua->get(), "say", say);
                submitQuietly(console, std::string(stock::kPrelude) + c.script);
                const std::string& last = console.lines.back().content;
                // Failures are turned into plain lines so that they can be compared like other
                // output: the instruction limit becomes "limit", and other errors keep their text.
                if (last.rfind("Lua Error\n", 0) == 0)
                    g_said += last.find(rd::lua::kInstructionLimitText) != std::string::npos ? "limit\n"
                                                                                             : "error: " + last + "\n";
                // Finalizers may call say too, so the collection or the closing of the state has
                // to come before the buffer is returned.
                if (c.after == stock::After::Collect)
                    lua_gc(console.lua->get(), LUA_GCCOLLECT);
                else if (c.after == stock::After::Close)
                    console.resetLua();
                return g_said;
            },
            60);
        ASSERT_TRUE(run.ended) << c.label << ": ran for ever";
        EXPECT_EQ(run.text, stock::expected(c)) << c.label << " (stock Lua: " << c.stock << ")";
    }
}

TEST_F(ConsoleTest, HistoryWrapsBothWays)
{
    rd::Console console(nullptr, nullptr, 1);
    // The cursor is -1 while no entry is selected, and with nothing archived it must stay there.
    console.browseHistory(rd::Console::kKeyArrowUp);
    EXPECT_EQ(console.historyCursor, -1) << "empty archive: nothing happens";
    for (const char* command : {"a", "b", "c"})
        console.submitCommand(command);
    struct Step
    {
        int32_t key;
        const char* shown;
    };
    // With a, b and c archived, up starts at the newest and goes c, b, a, then wraps to c. Down
    // from c wraps to a and moves on to b.
    const Step ups[] = {{rd::Console::kKeyArrowUp, "c"},   {rd::Console::kKeyArrowUp, "b"},
                        {rd::Console::kKeyArrowUp, "a"},   {rd::Console::kKeyArrowUp, "c"},
                        {rd::Console::kKeyArrowDown, "a"}, {rd::Console::kKeyArrowDown, "b"}};
    for (const Step& step : ups)
    {
        console.browseHistory(step.key);
        EXPECT_EQ(console.input->value, step.shown);
    }
    // A new command drops the selection, so the next step down goes from -1 to 0, the oldest
    // entry.
    console.submitCommand("d");
    EXPECT_EQ(console.historyCursor, -1);
    console.browseHistory(rd::Console::kKeyArrowDown);
    EXPECT_EQ(console.input->value, "a") << "down from -1 gives the oldest";
}

TEST_F(ConsoleTest, OpenKeysVisibilityAndFade)
{
    // The command line's focus lives in a scene.
    r2::Scene scene;
    scene.stopListening();
    rd::Console console(nullptr, &scene, 1);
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
        // Cleared before each key so that every one of them has to open the console by itself.
        console.typing = false;
        console.onKeyUp(rd::Console::kKeyboardDevice, key);
        EXPECT_TRUE(console.typing) << key;
        EXPECT_TRUE(console.hasInputFocus());
        EXPECT_DOUBLE_EQ(console.showTime, rd::Console::kShowSeconds);
    }
    // Typing: the arrows browse the history.
    console.submitCommand("one");
    console.onKeyUp(rd::Console::kKeyboardDevice, rd::Console::kKeyArrowUp);
    EXPECT_EQ(console.input->value, "one");

    // Visible five seconds, fading one, then hidden and no longer typing.
    for (int i = 0; i < 50; ++i)
        console.update(0.1);
    EXPECT_TRUE(console.visible);
    EXPECT_TRUE(console.typing);
    // showTime is now about -0.5, which makes alpha 1 - 0.5 = 0.5. The further 0.6 takes it past
    // -1, where the console hides, stops typing and gives up the focus. The tolerance covers the
    // rounding of fifty steps of 0.1.
    console.update(0.5);
    EXPECT_TRUE(console.visible);
    EXPECT_NEAR(console.alpha, 0.5, 1e-9);
    console.update(0.6);
    EXPECT_FALSE(console.visible);
    EXPECT_FALSE(console.typing);
    EXPECT_FALSE(console.hasInputFocus());

    // Auto-show: activity reveals it; a disabled console stays hidden.
    console.noAutoShow = false;
    // Any key on any device counts as activity here, not just the open keys. An update of zero
    // seconds applies the new state without using up show time.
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
    // The lines read from the end: the printed result, the failure message written by dump_log,
    // then the command's echo.
    EXPECT_EQ(console.lines.back().content, "false") << "no saved-data manager";
    EXPECT_EQ(console.lines[console.lines.size() - 2].content, "dump_log: cannot write log.txt");
    TestPersistentMgr saves(m_root + "/saves");
    // The two bytes of the accented letter must reach the file unchanged.
    console.log("caf\xc3\xa9");
    submitQuietly(console, "dump_log()");
    // The echo of dump_log() is logged before the dump is written, so the file contains it, and a
    // successful dump adds nothing to the log afterwards.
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
    // The finalizer calls log while the console is being destroyed, so the Lua state has to close
    // while the members that log uses are still alive.
    submitQuietly(*newer, "keep = setmetatable({}, {__gc = function() log('bye') end})");
    // A marker set by hand: it must survive the first destruction and be cleared by the last one.
    rs::traceHook = [](const char*) {};
    newer.reset();
    EXPECT_EQ(rd::Console::instance, older.get()) << "the remaining console";
    EXPECT_TRUE(static_cast<bool>(rs::traceHook)) << "a console is left";
    // The static hello writes to the current instance, which shows that the older console has
    // really taken over.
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
    // Sends the dump into this test's directory. The variable is set back before the assertion, so
    // a failed write does not leave later tests with the changed path.
    setenv("TMPDIR", m_root.c_str(), 1);
    // The dump text may already hold earlier content, so only what is added after this point is
    // examined.
    const size_t start = rs::crashDumpText().size();
    const bool written = rs::writeCrashDump(std::string("crashdump_3_4.xml"), 11);
    setenv("TMPDIR", (vtest::tempRoot() + "/tmp").c_str(), 1);
    ASSERT_TRUE(written);
    const std::string dump(rs::crashDumpText().substr(start));
    // Consoles appear in the order of their creation, and markup in the log is escaped. The blank
    // line comes from the newline that ends each log plus the one before the closing tag.
    EXPECT_NE(dump.find("<log>\nfirst &lt;log&gt;\n\n</log>\n<log>\nsecond\n\n</log>"), std::string::npos)
        << dump.substr(0, 400);
}

} // namespace

// ---- Drawing: glyph elements from the producer, stacked above the command line ----

namespace {

// Stands in for loading an image: whatever the page's name, it returns a blank texture of the size
// declared in the font text. The font gives it back through releaseConsolePage, which deletes it.
Vantu::Texture* acquireConsolePage(const char*)
{
    return new vtest::BareTexture(128, 128);
}

void releaseConsolePage(Vantu::Texture* page)
{
    delete page;
}

// Lower-case letters and space, 8-pixel advances, line height 10, size 10.
std::unique_ptr<rd::Font> makeConsoleFont()
{
    std::string s = "info face=\"Fixture\" size=10\ncommon lineHeight=10 base=8 scaleW=128 scaleH=128 pages=1\n"
                    "page id=0 file=\"fixture_0.png\"\n";
    std::vector<int> ids = {' '};
    for (int c = 'a'; c <= 'z'; ++c)
        ids.push_back(c);
    // Glyphs lie sixteen to a row in cells of 8 pixels. Slot 17, the letter q, is at x = 17 % 16 *
    // 8 = 8 and y = 17 / 16 * 8 = 8.
    for (size_t slot = 0; slot < ids.size(); ++slot)
        s += "char id=" + std::to_string(ids[slot]) + " x=" + std::to_string(slot % 16 * 8) +
             " y=" + std::to_string(slot / 16 * 8) +
             " width=6 height=8 xoffset=1 yoffset=1 xadvance=8 page=0 chnl=15\n";
    auto font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
    // Set before the font is loaded, so that its page comes from the test's own functions and not
    // from an image file.
    font->setPageSource({acquireConsolePage, releaseConsolePage});
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size())));
    return font;
}

// Provides the font and the batch fixture around it. Consoles keep a plain pointer to the font, so
// each must be gone before TearDown unloads it; that is why the tests hold them as locals.
class ConsoleGlyphsTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = makeConsoleFont();
    }
    void TearDown() override
    {
        // The font's page is released while the base fixture is still set up, hence the reverse
        // order of SetUp.
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }
    static std::vector<r2::BatchElem*> batchElems(const r2::Batch& batch)
    {
        std::vector<r2::BatchElem*> out;
        for (r2::BatchElem* e = batch.getFirstElem(); e; e = e->next)
            out.push_back(e);
        return out;
    }
    std::unique_ptr<rd::Font> m_font;
};

TEST_F(ConsoleGlyphsTest, LinesStackUpwardsByTheirHeightsOverTheBackground)
{
    rd::Console console(m_font.get(), nullptr);
    ASSERT_NE(console.glyphs, nullptr);
    ASSERT_NE(console.background, nullptr);
    EXPECT_EQ(console.lineHeight, 12) << "the font size plus 2";
    EXPECT_EQ(console.background->name.cpp_str(), "cons.bg");
    EXPECT_EQ(console.producer->name.cpp_str(), "cons.prod");
    EXPECT_EQ(console.producer->parent, nullptr);

    console.log("ab");
    console.log("cd\nef");
    console.log("g");
    ASSERT_EQ(console.lines.size(), 3u);
    // A line's height is its number of text lines times 10, and its elements are its visible
    // characters: "cd\nef" has height 20 and four glyphs, with none for the newline.
    const double heights[] = {10.0, 20.0, 10.0};
    const size_t counts[] = {2, 4, 1};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(console.lines[i].height, heights[i]);
        EXPECT_EQ(console.lines[i].elems.size(), counts[i]);
    }
    // The producer lays the text out, then its elements move to the glyph batch, which ends up
    // with 2 + 4 + 1 = 7.
    EXPECT_EQ(console.producer->getNbElems(), 0) << "the producer keeps nothing";
    EXPECT_EQ(batchElems(*console.glyphs).size(), 7u);

    // y = laid-out y - total + top - lineHeight; x = laid-out x + 1.
    const int total = 40;
    int top = 0;
    for (const rd::Console::Line& line : console.lines)
    {
        for (size_t i = 0; i < line.elems.size(); ++i)
        {
            EXPECT_TRUE(line.elems[i]->visible);
            EXPECT_EQ(line.elems[i]->batch, console.glyphs);
            EXPECT_FLOAT_EQ(line.elems[i]->x, line.positions[i].x + 1.0f);
            EXPECT_FLOAT_EQ(line.elems[i]->y, line.positions[i].y - total + top - 12.0f);
        }
        top += static_cast<int>(line.height);
    }
    // The second line of "cd\nef" lies one line below its first.
    EXPECT_FLOAT_EQ(console.lines[1].positions[2].y - console.lines[1].positions[0].y, 10.0f);

    // One rectangle from (0, -(lineHeight + total)) to (width, -lineHeight), tinted.
    const r2::GeomTriList& tris = console.background->getTriangles();
    ASSERT_EQ(tris.size(), 2u);
    // The bounds start inverted so that the first corner replaces all of them.
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const r2::GeomTri& t : tris)
    {
        for (const r2::GeomPoint& p : {t.p0, t.p1, t.p2})
        {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        EXPECT_FLOAT_EQ(t.c0.a, 0.2f);
        EXPECT_FLOAT_EQ(t.c0.r, 0.5f);
    }
    EXPECT_FLOAT_EQ(minX, 0.0f);
    // That is -(12 + 40): the rectangle grows with the total height of the shown lines, while its
    // lower edge stays put.
    EXPECT_FLOAT_EQ(minY, -52.0f);
    EXPECT_FLOAT_EQ(maxX, 400.0f);
    EXPECT_FLOAT_EQ(maxY, -12.0f);
}

TEST_F(ConsoleGlyphsTest, TheOldestLineGoesWithItsGlyphs)
{
    auto console = std::make_unique<rd::Console>(m_font.get(), nullptr);
    console->log("first");
    // A copy of the pointers, kept to look them up by address later. The elements may be gone by
    // then, so they must not be dereferenced.
    const std::vector<r2::BatchElem*> firstElems = console->lines[0].elems;
    for (int i = 0; i < 10; ++i)
        console->log("line");
    ASSERT_EQ(console->lines.size(), rd::Console::kShownLines);
    EXPECT_EQ(console->lines.front().content, "line");
    const std::vector<r2::BatchElem*> left = batchElems(*console->glyphs);
    EXPECT_EQ(left.size(), 10u * 4u) << "only the shown lines' glyphs remain";
    for (r2::BatchElem* e : firstElems)
        EXPECT_EQ(std::count(left.begin(), left.end(), e), 0);
    // Disposed, the batch's elements end and the records forget them; logging goes on.
    console->dispose();
    // The records hold plain pointers to elements that the batch owns, so keeping them past the
    // dispose would leave them dangling.
    EXPECT_TRUE(console->lines.back().elems.empty());
    console->log("after");
    EXPECT_EQ(console->lines.back().content, "after");
    // Destroyed with its children and its producer (ASan watches the elements).
    console.reset();
}

// The command line as a user drives it through the scene: the open key focuses it, typed
// characters fill it, Return runs the line in the console's state and empties it, and the
// arrows bring earlier commands back into it.
TEST_F(ConsoleGlyphsTest, TheCommandLineRunsWhatIsTypedIntoIt)
{
    r2::Scene scene;
    scene.stopListening();
    rd::Console console(m_font.get(), &scene);
    r2::InputField* field = console.input;
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name.cpp_str(), "cons.input");
    EXPECT_EQ(field->parent, &console);
    EXPECT_DOUBLE_EQ(field->y, -12.0);
    EXPECT_FLOAT_EQ(field->desc.width, static_cast<float>(console.width));
    EXPECT_TRUE(field->notifyOnValidateOnly);

    // Characters and keys travel in different fields of the event, so the kind decides which one
    // receives the code.
    auto send = [&](int kind, int code) {
        rs::InputEvent e(kind, -1.0f, -1.0f);
        e.source = rs::kSourceKeyboard;
        if (kind == rs::EIK_Character)
            e.character = static_cast<uint32_t>(code);
        else
            e.key = code;
        scene.handleEvent(e);
    };
    auto type = [&](const std::string& text) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended into a huge
        // character code.
        for (char c : text)
            send(rs::EIK_Character, static_cast<unsigned char>(c));
    };

    type("x = 1");
    EXPECT_EQ(field->value, "") << "closed: nothing is typed";
    console.onKeyUp(rd::Console::kKeyboardDevice, rd::Console::kKeyGrave);
    ASSERT_TRUE(console.hasInputFocus());
    type("log(6 * 7)");
    EXPECT_EQ(field->value, "log(6 * 7)");
    // The command runs when Return is released. The echo and the result are then the last two
    // lines, in that order.
    send(rs::EIK_KeyUp, r2::InputField::kKeyReturn);
    ASSERT_GE(console.lines.size(), 2u);
    EXPECT_EQ(console.lines[console.lines.size() - 2].content, "log(6 * 7)");
    EXPECT_EQ(console.lines.back().content, "42");
    EXPECT_EQ(field->value, "");
    EXPECT_EQ(console.archive, std::vector<std::string>{"log(6 * 7)"});
    EXPECT_FALSE(console.hasInputFocus()) << "Return leaves the line";
    // Return takes the focus away, and the console notices it in its next update, so typing is
    // checked only after this call.
    console.update(0.0);
    EXPECT_FALSE(console.typing);

    // Opened again, the up arrow shows the last command, and Return runs it once more.
    console.onKeyUp(rd::Console::kKeyboardDevice, rd::Console::kKeyGrave);
    console.onKeyUp(rd::Console::kKeyboardDevice, rd::Console::kKeyArrowUp);
    EXPECT_EQ(field->value, "log(6 * 7)");
    send(rs::EIK_KeyUp, r2::InputField::kKeyReturn);
    EXPECT_EQ(console.lines.back().content, "42");
    // Repeating a command archives it again; duplicates are not merged.
    EXPECT_EQ(console.archive.size(), 2u);
}

} // namespace
