/*
 * Checks LuaScript by running small scripts and then looking at their globals, their tables and
 * the height of the Lua stack. Scripts come either from text held in the test or from files
 * written by the fixture. AssertCapture collects the engine's reports, so a test can count them as
 * well as check return values. Scripts that may never finish run through runBounded, which hands
 * back only text, so those tests pack their outcome into a string and compare it in the parent.
 */
#include "highlevel_cpp/1-lua/LuaScript.h"
#include "highlevel_cpp/1-lua/LuaLoad.h"

#include "engine_cpp/1-files/FileResMgr.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include "../../engine_cpp/1-files/FilesFixture.h"
#include "support/AssertCapture.h"
#include "support/BoundedRun.h"
#include "support/LuaStockCases.h"

#include <gtest/gtest.h>

#include <lauxlib.h>
#include <lua.h>

#include <string>

namespace {

using Vantu::LuaScript;

// Runs a script whose last statement returns a value, and reads the global "out".
class Script
{
public:
    explicit Script(const std::string& text, const std::string& folder = std::string())
    {
        // Compiling and running share one flag, so ok() is true only when both succeeded, and
        // run() is not tried on a text that failed to compile. After a failure the reason is read
        // with get().getError().
        m_ok = m_script.CreateState(text.c_str(), text.size());
        (void)folder;
        if (m_ok)
            m_ok = m_script.run();
    }
    bool ok() const { return m_ok; }
    LuaScript& get() { return m_script; }
    // A refused read leaves the output argument as it was, so -1 is returned for a missing or
    // unsuitable global. A script that stores -1 itself can't be told apart from that.
    int integer(const char* name)
    {
        int value = -1;
        m_script.getGlobal(name, value);
        return value;
    }
    std::string text(const char* name)
    {
        std::string value;
        m_script.getGlobal(name, value);
        return value;
    }

private:
    LuaScript m_script;
    bool m_ok = false;
};

TEST(LuaScript, EngineHashes)
{
    // The doubled backslash passes the escape on to Lua, so the string hashed for f is an 'a', a
    // zero byte and 'zzz'. Calls without an argument are there because they differ from calls with
    // an empty string.
    Script s("a = FNV1() b = FNV1('') c = FNV1('a') d = StringHash('') e = StringHash('abc') "
             "f = FNV1('a\\0zzz') g = StringHash()");
    ASSERT_TRUE(s.ok()) << s.get().getError();
    std::string value;
    long long numbers[7] = {};
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (int i = 0; i < 7; ++i)
    {
        // Read through the Lua API because a 32-bit hash such as 2166136261 does not fit a signed
        // int. The integer check also rejects a hash returned as a float, and the pop keeps the
        // stack level for the next name.
        lua_State* L = s.get().getState();
        lua_getglobal(L, names[i]);
        ASSERT_TRUE(lua_isinteger(L, -1)) << names[i];
        numbers[i] = lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    EXPECT_EQ(numbers[0], 0);
    EXPECT_EQ(numbers[1], 2166136261ll);
    // Worked through: 2166136261 times the FNV prime 16777619, cut to 32 bits, is 0x050c5d1f, and
    // XOR with 'a' (0x61) gives 0x050c5d7e. The variant that mixes first would give another value.
    EXPECT_EQ(numbers[2], 0x050c5d7ell); // FNV-1: multiply, then mix in the byte
    EXPECT_EQ(numbers[3], 0);
    EXPECT_EQ(numbers[4], static_cast<long long>(Vantu::StringHash::hash("abc")));
    EXPECT_EQ(numbers[5], numbers[2]); // up to the first zero byte
    EXPECT_EQ(numbers[6], 0);
}

TEST(LuaScript, PrintAndWarningWriteTheirFirstArgument)
{
    testing::internal::CaptureStdout();
    Script s("print('one', 'two') print() warning('careful') warning() print(12)");
    // Capture ends before the first assertion, so a failing script can't leave stdout redirected
    // for the tests that follow.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.ok());
    // The second argument of print is dropped, print without arguments writes "nil", and warning
    // without arguments writes nothing at all.
    EXPECT_EQ(out, "one\nnil\n[WARNING] careful\n12\n");
}

TEST(LuaScript, NavigationAndTypedReads)
{
    Script s("config = { categories = { { name = 'a' }, { name = 'b', n = 2.0, f = 0.25, big = 1e300, yes = true } } } "
             "count = 7 big = 1e300 word = 'w'");
    ASSERT_TRUE(s.ok());
    LuaScript& script = s.get();
    lua_State* L = script.getState();
    // Height of the stack before any table is entered. Every successful enter must be paired with
    // one leaveTable, and failed enters must leave nothing behind, or the later comparisons with
    // this value fail.
    const int top = lua_gettop(L);
    EXPECT_FALSE(script.enterTable("missing"));
    ASSERT_TRUE(script.enterGlobalTable("config"));
    EXPECT_FALSE(script.enterTable("nothing"));
    ASSERT_TRUE(script.enterTable("categories"));
    EXPECT_EQ(script.getArrayLength(), 2);
    // Indices are Lua's, starting at 1, so with two entries 5 is refused and 2 is the table named
    // 'b'.
    EXPECT_FALSE(script.enterTableAt(5));
    ASSERT_TRUE(script.enterTableAt(2));
    std::string path;
    script.getTablePath(path);
    // The global "config" is not part of the path; the steps below it are joined by commas and
    // closed with a period.
    EXPECT_EQ(path, "categories, 2.");

    int32_t n = 0;
    // The script holds the float 2.0. It is accepted as an integer because it has no fractional
    // part.
    EXPECT_TRUE(script.readField("n", n));
    EXPECT_EQ(n, 2);
    float f = 0.0f;
    EXPECT_TRUE(script.readField("f", f));
    EXPECT_EQ(f, 0.25f);
    float big = 3.0f;
    EXPECT_FALSE(script.readField("big", big)); // no float holds it
    EXPECT_EQ(big, 3.0f);
    bool yes = false;
    EXPECT_TRUE(script.readField("yes", yes));
    EXPECT_FALSE(script.readField("n", yes)); // bools only from booleans
    std::string name;
    EXPECT_TRUE(script.readField("name", name));
    EXPECT_EQ(name, "b");
    script.leaveTable();
    script.leaveTable();
    script.leaveTable();
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(script.getDepth(), 0);

    vtest::AssertCapture capture;
    script.leaveTable(); // at depth 0: reported, the stack is left alone
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_EQ(lua_gettop(L), top);

    int count = 0;
    EXPECT_TRUE(script.getGlobal("count", count));
    EXPECT_EQ(count, 7);
    int tooBig = 5;
    // 1e300 is outside the range of int, so the read is refused and the preset 5 survives.
    EXPECT_FALSE(script.getGlobal("big", tooBig));
    EXPECT_EQ(tooBig, 5);
    EXPECT_EQ(s.text("word"), "w");
}

class LuaScriptFiles : public vtest::FilesFixture
{
};

// Writer callback for lua_dump, which may deliver the chunk in several pieces. Each is appended
// with its explicit size because the bytes can contain zeros; returning 0 lets the dump go on, and
// any other value would stop it.
int appendBytes(lua_State*, const void* bytes, size_t size, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// A precompiled chunk, as string.dump or luac would write it.
std::string binaryChunk()
{
    // A bare state is enough, since the chunk is only compiled and never run. luaL_loadstring
    // leaves the function on top of the stack, where lua_dump expects it.
    lua_State* L = luaL_newstate();
    std::string bytes;
    if (luaL_loadstring(L, "return 1") == LUA_OK)
        lua_dump(L, appendBytes, &bytes, 0);
    lua_close(L);
    return bytes;
}

TEST_F(LuaScriptFiles, LoadfileIncludeAndDofile)
{
    writeFile("lib.lua", "libValue = 3\nfunction twice(x) return 2 * x end\n");
    writeFile("broken.lua", "this is not lua");
    // The order matters: "leaked" is assigned after include but before includeGlobal, because the
    // latter does define libValue as a global. lib.twice(4) shows that include hands the file's
    // definitions back in a table. pcall keeps the failing dofile from ending the script before
    // the last two checks.
    writeFile("main.lua", "local lib = include('lib.lua')\n"
                          "localTwice = lib.twice(4)\n"
                          "leaked = libValue\n"
                          "includeGlobal('lib.lua')\n"
                          "globalValue = libValue\n"
                          "local f, err = loadfile('broken.lua')\n"
                          "brokenNil = (f == nil) brokenError = err\n"
                          "missing = loadfile('nope.lua')\n"
                          "ok, dofileError = pcall(dofile, 'nope.lua')\n"
                          // The mode is not read, and a binary chunk is refused.
                          "textInModeB = loadfile('lib.lua', 'b') ~= nil\n"
                          "binaryError = select(2, loadfile('bin.luac', 'bt'))\n");
    writeFile("bin.luac", binaryChunk());
    // Created before the script runs, so that both requests for nope.lua happen while reports are
    // being collected.
    vtest::AssertCapture capture;
    LuaScript script("main.lua");
    ASSERT_TRUE(script.LoadFromPath()) << script.getError();
    ASSERT_TRUE(script.run()) << script.getError();
    int value = 0;
    EXPECT_TRUE(script.getGlobal("localTwice", value));
    EXPECT_EQ(value, 8);
    EXPECT_FALSE(script.getGlobal("leaked", value)); // include defines no global
    EXPECT_TRUE(script.getGlobal("globalValue", value));
    EXPECT_EQ(value, 3);
    bool brokenNil = false;
    EXPECT_TRUE(script.getGlobal("brokenNil", brokenNil));
    EXPECT_TRUE(brokenNil);
    std::string error;
    EXPECT_TRUE(script.getGlobal("brokenError", error));
    EXPECT_NE(error.find("broken.lua"), std::string::npos) << error;
    EXPECT_TRUE(script.getGlobal("dofileError", error));
    EXPECT_NE(error.find("assertion failed!"), std::string::npos) << error;
    // Asked for twice, unchanged between: said once, with why.
    EXPECT_EQ(capture.countMessage("Lua Error: File not found (path: nope.lua): No such file or directory"), 1u);
    bool textInModeB = false;
    EXPECT_TRUE(script.getGlobal("textInModeB", textInModeB));
    EXPECT_TRUE(textInModeB);
    EXPECT_TRUE(script.getGlobal("binaryError", error));
    EXPECT_EQ(error, Vantu::luaload::kBinaryRefusedText);

    LuaScript absent("absent.lua");
    EXPECT_FALSE(absent.LoadFromPath());
    EXPECT_EQ(absent.getError(), "ERROR : File not found: No such file or directory\n");
}

TEST(LuaScript, ChunkReturningATableMakesItCurrent)
{
    LuaScript script;
    // A size of 0 makes the engine take the text up to its terminating zero. Of the three returned
    // values only the table stays on the stack, which is why the depth and the stack height are
    // both 1 and readField works without entering anything.
    ASSERT_TRUE(script.CreateState("return 1, 2, { x = 4 }", 0));
    ASSERT_TRUE(script.run());
    EXPECT_EQ(script.getDepth(), 1);
    int32_t x = 0;
    EXPECT_TRUE(script.readField("x", x));
    EXPECT_EQ(x, 4);
    EXPECT_EQ(lua_gettop(script.getState()), 1);

    vtest::AssertCapture capture;
    EXPECT_FALSE(script.CreateState("x = 1", 0)); // a second state is refused
    EXPECT_EQ(capture.countExpression("m_luaState == 0"), 1u);
}

// Scripts that try to run for ever, each in a child process with a time bound: stopped with
// the budget's error however the script catches it, and a finalizer that loops is stopped and
// reported when the state collects or closes.
TEST(LuaScript, NoScriptRunsForEver)
{
    // What the child does after run(), to bring about the collection in which a finalizer gets
    // called.
    enum class Then
    {
        Nothing,
        Collect,
        Close,
    };
    // The last two flags are independent: runFails means that run() itself must end with the limit
    // error, reported means that the limit message must also reach the assert reports, as it does
    // when a finalizer is stopped.
    struct Case
    {
        const char* label;
        const char* script;
        Then then;
        bool runFails;
        bool reported;
    };
    // A local is unreachable once the chunk has ended, so an explicit collection finalizes it,
    // while the global "keep" stays reachable until the state closes. In the last case __gc must
    // already be present when setmetatable is called, since Lua marks an object for finalization
    // only then; the looping function replaces the placeholder afterwards.
    const Case cases[] = {
        {"pcall swallows the error", "while true do pcall(function() while true do end end) end", Then::Nothing, true,
         false},
        {"error handler loops",
         "while true do xpcall(function() while true do end end, function() while true do end end) end", Then::Nothing,
         true, false},
        {"finalizer in the script's collection",
         "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()", Then::Nothing, true, true},
        {"finalizer at an explicit collection", "local _ = setmetatable({}, {__gc = function() while true do end end})",
         Then::Collect, false, true},
        {"finalizer at the close", "keep = setmetatable({}, {__gc = function() while true do end end})", Then::Close,
         false, true},
        {"finalizer given later, at the close",
         "local mt = {__gc = true} keep = setmetatable({}, mt) mt.__gc = function() while true do end end", Then::Close,
         false, true},
    };
    for (const Case& c : cases)
    {
        const vtest::BoundedResult run = vtest::runBounded(
            [&c]() {
                // Declared before the script, and therefore destroyed after it, so the capture
                // outlives the Lua state.
                vtest::AssertCapture reports;
                LuaScript script;
                // Set before CreateState. The low instruction budget makes each endless script
                // stop long before the 60 given to runBounded is used up.
                script.setLimits(LuaScript::kDefaultMemoryLimit, 2000000);
                const bool ran = script.CreateState(c.script, 0) && script.run();
                std::string result = std::string("run: ") + (ran ? "ok" : script.getError()) + "\n";
                if (c.then == Then::Collect)
                    lua_gc(script.getState(), LUA_GCCOLLECT);
                else if (c.then == Then::Close)
                    script.close();
                return result +
                       "reported: " + std::to_string(reports.countMessage("script instruction limit reached")) + "\n";
            },
            60);
        ASSERT_TRUE(run.ended) << c.label << ": ran for ever";
        // rfind with position 0 only tests the beginning of the text. The run counts as failed
        // when the limit message ends a line and the text does not start with "run: ok".
        EXPECT_EQ(run.text.find("script instruction limit reached\n") != std::string::npos &&
                      run.text.rfind("run: ok", 0) != 0,
                  c.runFails)
            << c.label << "\n"
            << run.text;
        EXPECT_EQ(run.text.find("\nreported: 0\n") == std::string::npos, c.reported) << c.label << "\n" << run.text;
    }
}

// Lines written by say(). It is global because a plain Lua C function has no access to the test's
// locals, and it is cleared at the start of each case.
std::string g_said;

int say(lua_State* L)
{
    g_said += luaL_checkstring(L, 1);
    g_said += "\n";
    return 0;
}

// The budget's machinery keeps stock Lua's results: each case in a child process with a time
// bound, its lines beside what stock Lua 5.4 gives (support/LuaStockCases.h).
TEST(LuaScript, BudgetedScriptsGiveStockResults)
{
    namespace stock = vtest::luastock;
    for (const stock::Case& c : stock::kCases)
    {
        if (c.coroutines)
            continue; // no coroutine library in this state
        const vtest::BoundedResult run = vtest::runBounded(
            [&c]() {
                g_said.clear();
                LuaScript script;
                const std::string text = std::string(stock::kPrelude) + c.script;
                if (!script.CreateState(text.c_str(), text.size()))
                    return "compile: " + script.getError() + "\n";
                // Registration needs an existing state, and has to come before run(), as the cases
                // call say while they execute.
                lua_register(script.getState(), "say", say);
                if (!script.run())
                {
                    const std::string& error = script.getError();
                    // A limit error is reduced to the word "limit", so the comparison does not
                    // depend on the text around it. Other errors are kept whole.
                    g_said += error.find(Vantu::luabudget::kLimitText) != std::string::npos ? "limit\n"
                                                                                            : "error: " + error + "\n";
                }
                // Done before g_said is returned, so that lines said by finalizers are part of the
                // compared text.
                if (c.after == stock::After::Collect)
                    lua_gc(script.getState(), LUA_GCCOLLECT);
                else if (c.after == stock::After::Close)
                    script.close();
                return g_said;
            },
            60);
        ASSERT_TRUE(run.ended) << c.label << ": ran for ever";
        EXPECT_EQ(run.text, stock::expectedOfEngine(c)) << c.label << " (stock Lua: " << c.stock << ")";
    }
}

} // namespace
