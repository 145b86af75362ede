/*
 * Runs rd::LuaScriptHost on short Lua scripts, from files in a temporary directory or from text,
 * and checks what they recorded, which errors the host reported and what is left on the shared Lua
 * stack. Data comes back by two paths: scripts call record or say, which fill process-wide
 * variables, and the host calls onError, which TestHost collects per host. All hosts share one
 * global Lua state, so the fixture closes it before and after each test. Scripts that may never
 * end run in a child process, which hands its findings back as text.
 */
#include "rd/LuaScriptHost.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "r2/Node.h"
#include "rs/Trace.h"
#include "support/AssertCapture.h"
#include "support/BoundedRun.h"
#include "support/LuaStockCases.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Named, not anonymous: a unity batch may hold another test whose helpers share these names.
namespace lua_script_host_test {

namespace fs = std::filesystem;

// Kept outside the host because many tests delete the host while its script runs and still need
// what it recorded. Entries stay in call order and pile up until SetUp or a test clears them.
std::vector<std::string> g_records;
// Run by record() after it stores its text: a script's way to reach code that ends its host.
std::function<void()> g_onRecord;
// What the stock-result cases said.
std::string g_said;

// raise(value [, level]): the base library's error, which the framework's API replaces with a
// trace.
int raise(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING && luaL_optinteger(L, 2, 1) > 0)
    {
        luaL_where(L, 1);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    else
        lua_settop(L, 1);
    // Both branches leave the error value on top of the stack, where lua_error takes it. The call
    // does not return.
    return lua_error(L);
}

// record(text): what scripts report to the test.
void registerRecord(lua_State* L)
{
    rd::lua::pushOverloads(L, [](const std::string& text) {
        // Stored before the hook runs, since the hook may delete the host and the test still
        // expects this entry.
        g_records.push_back(text);
        if (g_onRecord)
            g_onRecord();
    });
    lua_setglobal(L, "record");
    // raise is a plain C function, so it can raise any Lua value, such as a table, and not just
    // text.
    lua_pushcfunction(L, raise);
    lua_setglobal(L, "raise");
    rd::lua::pushOverloads(L, [](const std::string& text) { g_said += text + "\n"; });
    lua_setglobal(L, "say");
}

// Counts runs of buildContext and onContextBuilt over all TestHosts, so a test can tell the one
// full build from later loads into the same state.
int g_builds = 0;
int g_rebuildHooks = 0;

// A host that makes the test functions known to Lua, counts context builds and keeps its error
// texts. It registers in both overrides, so the functions are there after a first build and are
// set again on later loads; setting them twice just replaces the globals.
class TestHost : public rd::LuaScriptHost
{
public:
    TestHost(const std::string& path, rd::AgentList* list, std::string entry)
        : rd::LuaScriptHost(path, list, std::move(entry))
    {
        // The closure holds this, so it must not be called once the host is gone. Tests that want
        // other behaviour assign onError again after construction.
        onError = [this](const std::string& text) { errors.push_back(text); };
    }
    void buildContext() override
    {
        ++g_builds;
        // The base builds the state first; registerRecord needs it to exist.
        LuaScriptHost::buildContext();
        registerRecord(getGlobalState().get());
    }
    void onContextBuilt(rd::lua::State& state) override
    {
        ++g_rebuildHooks;
        registerRecord(state.get());
    }
    // One entry per call of onError, in order. It goes with the host, so a test that deletes its
    // host checks g_records instead.
    std::vector<std::string> errors;
};

// Gives each test an empty script directory, a file manager based there, no Lua state at the start
// and a list of the traces written.
class LuaScriptHostTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        // Another test in the process may have left a state open. Without this the first load here
        // might find a context already built, and g_builds would stay 0 where a test expects 1.
        rd::LuaScriptHost::closeGlobalState();
        g_records.clear();
        g_builds = 0;
        g_rebuildHooks = 0;
        m_root = vtest::tempRoot() + "/lua-host";
        // Scripts of an earlier test must not be found: one test starts from a file that does not
        // exist yet.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        rs::clearWarned();
        // The hook is global but holds this fixture, so TearDown has to take it off before the
        // fixture goes.
        rs::traceHook = [this](const char* text) { m_traces.push_back(text); };
    }
    void TearDown() override
    {
        // Cleared before the state closes, because closing runs finalizers and the hook may hold a
        // pointer to a deleted host.
        g_onRecord = nullptr;
        rs::traceHook = nullptr;
        rd::LuaScriptHost::closeGlobalState();
        FrameHarness::TearDown();
    }

    void write(const std::string& name, const std::string& text, int seconds)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. Were it still open in setTime, the late write would replace the stamp. Binary
        // mode keeps the bytes as given, which the byte order mark case needs.
        std::ofstream(m_root + "/" + name, std::ios::binary) << text;
        setTime(name, seconds);
    }
    // A stamp of its own, so coarse file-system clocks cannot hide a change.
    void setTime(const std::string& name, int seconds)
    {
        // The seconds count from the file clock's epoch, so the dates mean nothing; tests rely
        // just on which stamp is greater.
        fs::last_write_time(m_root + "/" + name, fs::file_time_type(std::chrono::seconds(seconds)));
    }
    // Searches everything traced since the last clear of m_traces. Tests that ask whether a
    // message came again clear the list first.
    bool traced(const std::string& part) const
    {
        for (const std::string& t : m_traces)
        {
            if (t.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    std::vector<std::string> m_traces;
};

TEST_F(LuaScriptHostTest, LoadsAtTheFirstPollAndReloadsOnANewerTimeOnly)
{
    // The chunk defines main and then records, and the host calls the entry afterwards, so a full
    // load gives "chunk", "main" and a mere evaluation gives "main".
    write("s.lua", "function main() record('main') end record('chunk')", 1000);
    TestHost host("s.lua", nullptr, "main");
    // Five frames of 1/60 s make about 0.083 s, below the poll interval; the sixth brings the sum
    // to 0.1 s and the file is loaded.
    for (int i = 0; i < 5; ++i)
        host.update(1.0 / 60.0);
    EXPECT_TRUE(g_records.empty()) << "below 0.1 s nothing loads";
    host.update(1.0 / 60.0);
    EXPECT_EQ(g_records, (std::vector<std::string>{"chunk", "main"}));
    EXPECT_TRUE(host.loaded);
    EXPECT_EQ(g_builds, 1);

    struct Step
    {
        int seconds;
        bool reloads;
    };
    // Each step sets a stamp and lets one poll pass. 999 is the telling one: it differs from the
    // loaded 1000 but is older, so a plain test for inequality would reload wrongly. The second
    // 1001 shows that the new time was kept after the reload.
    const Step steps[] = {{1000, false}, {999, false}, {1001, true}, {1001, false}, {5000, true}};
    for (const Step& step : steps)
    {
        g_records.clear();
        setTime("s.lua", step.seconds);
        host.update(0.1);
        EXPECT_EQ(!g_records.empty(), step.reloads) << step.seconds;
    }
    EXPECT_EQ(g_builds, 1) << "the context is built once per process";
    // The steps hold two reloads, at 1001 and 5000, and each must reach the hook. The bound is a
    // minimum, so further calls do not matter.
    EXPECT_GE(g_rebuildHooks, 2) << "later loads only call the hook";

    // Without hot reload nothing loads, unless every frame re-evaluates.
    TestHost still("s.lua", nullptr, "main");
    still.hotReload = false;
    g_records.clear();
    still.update(1.0);
    EXPECT_TRUE(g_records.empty());
    // With this set, a host that is not loaded yet loads even when no time passes. The next update
    // finds it loaded and runs just the entry, so the records grow from two to three.
    still.evalEveryFrame = true;
    still.update(0.0);
    EXPECT_EQ(g_records, (std::vector<std::string>{"chunk", "main"}));
    still.update(0.0);
    EXPECT_EQ(g_records.back(), "main");
    EXPECT_EQ(g_records.size(), 3u) << "loaded: re-evaluation only";
}

// Scripts that try to run for ever, each in a child process with a time bound: the loop is
// stopped with the budget's error however the script catches it, and a finalizer that loops is
// stopped and reported wherever its collection starts.
TEST_F(LuaScriptHostTest, NoScriptRunsForEver)
{
    // What the child does once the script has been loaded, to choose where a finalizer gets its
    // chance to run.
    enum class Then
    {
        Nothing,
        DestroyHost,
        Collect,
        CloseState,
    };
    struct Case
    {
        const char* label;
        const char* script;
        Then then;
        // Whether the load itself ends with the budget's error, and whether a finalizer's
        // run was stopped and reported.
        bool loadFails;
        bool reported;
    };
    // The first three scripts catch errors inside an outer endless loop, so an error raised once
    // would be swallowed and the loop would go on. In the two cases with "local _" the object
    // stays reachable until the chunk returns, so its finalizer runs later, outside the load. In
    // the close case __gc is already set when setmetatable is called, which is what marks an
    // object for finalization in Lua; the function put there later is the one that runs.
    const Case cases[] = {
        {"pcall swallows the error", "while true do pcall(function() while true do end end) end", Then::Nothing, true,
         false},
        {"coroutine swallows the error",
         "while true do coroutine.resume(coroutine.create(function() while true do end end)) end", Then::Nothing, true,
         false},
        {"error handler loops",
         "while true do xpcall(function() while true do end end, function() while true do end end) end", Then::Nothing,
         true, false},
        {"finalizer in the script's collection",
         "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()", Then::Nothing, true, true},
        {"finalizer at the host's destruction", "local _ = setmetatable({}, {__gc = function() while true do end end})",
         Then::DestroyHost, false, true},
        {"finalizer at an explicit collection", "local _ = setmetatable({}, {__gc = function() while true do end end})",
         Then::Collect, false, true},
        {"finalizer given later, at the close",
         "local mt = {__gc = true} keep = setmetatable({}, mt) mt.__gc = function() while true do end end",
         Then::CloseState, false, true},
        // Nothing a script does reaches the finalizers of io's files.
        {"finalizer on io's files",
         "pcall(function() getmetatable(io.stdout).__gc = function() while true do end end end) "
         "for i = 1, 10 do io.tmpfile() end",
         Then::Collect, false, false},
    };
    for (const Case& c : cases)
    {
        // A child that hangs or breaks its Lua state leaves this process and the other cases
        // untouched. What it returns arrives as run.text.
        const vtest::BoundedResult run = vtest::runBounded(
            [&c]() {
                // Made before the host, so reports from a finalizer are counted even when it runs
                // during the load.
                vtest::AssertCapture reports;
                std::string errors;
                {
                    auto host = std::make_unique<TestHost>("e.lua", nullptr, "");
                    host->loadText(c.script, std::strlen(c.script));
                    for (const std::string& e : host->errors)
                        errors += e;
                    // In the other two cases the host is still alive while the state is collected
                    // or closed, and is destroyed at the end of this block.
                    if (c.then == Then::DestroyHost)
                        host.reset();
                    else if (c.then == Then::Collect)
                        lua_gc(rd::LuaScriptHost::getGlobalState().get(), LUA_GCCOLLECT);
                    else if (c.then == Then::CloseState)
                        rd::LuaScriptHost::closeGlobalState();
                }
                // The state goes on after any of it.
                TestHost after("e.lua", nullptr, "");
                // 15 is the length of the text. After CloseState this load also has to build a new
                // state.
                after.loadText("record('after')", 15);
                return "load: " + errors +
                       "\nreported: " + std::to_string(reports.countMessage(rd::lua::kInstructionLimitText)) +
                       "\nafter: " + (g_records.empty() ? "" : g_records.back()) + "\n";
            },
            60);
        // An assertion, because the text of a child that was stopped says nothing about the checks
        // below.
        ASSERT_TRUE(run.ended) << c.label << ": ran for ever";
        // The match must be at position 0, so the budget's error has to be the first thing the
        // load reported. A load without errors gives "load: " and a line end, which does not
        // match.
        EXPECT_EQ(run.text.find(std::string("load: Lua Error\nsol: runtime error: ") +
                                rd::lua::kInstructionLimitText) == 0,
                  c.loadFails)
            << c.label << "\n"
            << run.text;
        // Any count other than 0 passes as reported; how often a finalizer was reported is left
        // open.
        EXPECT_EQ(run.text.find("\nreported: 0\n") == std::string::npos, c.reported) << c.label << "\n" << run.text;
        EXPECT_NE(run.text.find("after: after\n"), std::string::npos) << c.label << "\n" << run.text;
    }
}

// Each of the host's signals, its error handler and the script itself may end the host: the
// call that ran them touches nothing of it afterwards, and the next host still loads and runs.
TEST_F(LuaScriptHostTest, EndedByItsOwnHandlersOrScript)
{
    // Files for the cases that go through load() or a poll; the others hand their text to
    // loadText.
    write("raise.lua", "raise('boom')", 100);
    write("delete.lua", "record('deleting')", 100);
    struct Case
    {
        const char* label;
        // Makes a host, runs it so that something ends it; gives the records expected.
        std::function<std::vector<std::string>()> run;
    };
    // Hosts are made with plain new because something they run deletes them, and no case deletes
    // one twice. The expected records show where each run stopped: code after the deletion may
    // finish inside Lua, but the entry function or later signals must not follow.
    const Case cases[] = {
        {"env ready: the handler deletes the host",
         [] {
             auto* host = new TestHost("e.lua", nullptr, "");
             // The signal comes before the chunk runs, so 'ran' is never recorded.
             host->sigEnvReady.add([host] { delete host; });
             host->loadText("record('ran')", 13);
             return std::vector<std::string>{};
         }},
        {"load: the script deletes its host",
         [] {
             auto* host = new TestHost("e.lua", nullptr, "main");
             // The host goes in the middle of its chunk. The chunk still defines main, but the
             // entry is not called, so "deleting" stays alone.
             g_onRecord = [host] { delete host; };
             host->loadText("record('deleting') function main() record('main') end", 53);
             return std::vector<std::string>{"deleting"};
         }},
        {"load: the script deletes its host, then fails",
         [] {
             auto* host = new TestHost("e.lua", nullptr, "");
             g_onRecord = [host] { delete host; };
             // The error is raised when there is no host left to report it to, and has to end
             // quietly.
             host->loadText("record('deleting') raise('after')", 33);
             return std::vector<std::string>{"deleting"};
         }},
        {"before eval: the handler deletes the host",
         [] {
             auto* host = new TestHost("e.lua", nullptr, "main");
             // The chunk has run by now and main exists; the deletion comes just before the entry,
             // so nothing is recorded.
             host->sigBeforeEval.add([host] { delete host; });
             host->loadText("function main() record('main') end", 34);
             return std::vector<std::string>{};
         }},
        {"load: the entry function deletes its host, then fails",
         [] {
             auto* host = new TestHost("e.lua", nullptr, "main");
             g_onRecord = [host] { delete host; };
             host->loadText("function main() record('main') raise('after') end", 49);
             return std::vector<std::string>{"main"};
         }},
        {"load from the file: the error handler deletes the host",
         [] {
             auto* host = new TestHost("raise.lua", nullptr, "");
             // The handler is a member of the host it deletes, so the function object goes while
             // it is running.
             host->onError = [host](const std::string&) { delete host; };
             host->load();
             return std::vector<std::string>{};
         }},
        {"reeval: the entry function deletes its host",
         [] {
             auto* host = new TestHost("e.lua", nullptr, "main");
             host->loadText("function main() record('main') end", 34);
             // Set after the load, so the first "main" passes without harm and the one from reeval
             // deletes the host. That "after eval" is absent shows that the signal is not fired on
             // a deleted host.
             g_onRecord = [host] { delete host; };
             host->sigAfterEval.add([] { g_records.push_back("after eval"); });
             host->reeval();
             return std::vector<std::string>{"main", "main"};
         }},
        {"call: the function deletes its host, then fails",
         [] {
             auto* host = new TestHost("e.lua", nullptr, "");
             host->loadText("function f() record('f') raise('after') end", 43);
             g_onRecord = [host] { delete host; };
             host->call("f");
             return std::vector<std::string>{"f"};
         }},
        {"update: the reloaded script deletes its host",
         [] {
             // The list outlives the host here. The host leaves it in the middle of the walk that
             // update is making.
             rd::AgentList list;
             auto* host = new TestHost("delete.lua", &list, "");
             g_onRecord = [host] { delete host; };
             list.update(1.0);
             return std::vector<std::string>{"deleting"};
         }},
        {"destroyed: the handler deletes the host's list",
         [] {
             auto* list = new rd::AgentList();
             auto* host = new TestHost("e.lua", list, "");
             host->deleteSelf = true;
             // The reverse case: the list is deleted from inside the host's destructor, so neither
             // may use the other afterwards.
             host->sigDestroyed.add([list] { delete list; });
             delete host;
             return std::vector<std::string>{};
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        g_records.clear();
        const std::vector<std::string> expected = c.run();
        // Must come before the next host records anything, or the hook would delete the old host a
        // second time.
        g_onRecord = nullptr;
        EXPECT_EQ(g_records, expected);
        // A new host on the same shared state shows that the case left the state usable and that
        // no late error landed on a living host.
        TestHost after("e.lua", nullptr, "main");
        after.loadText("function main() record('after') end", 35);
        ASSERT_FALSE(g_records.empty());
        EXPECT_EQ(g_records.back(), "after");
        EXPECT_TRUE(after.errors.empty());
    }
}

TEST_F(LuaScriptHostTest, ErrorTexts)
{
    // A null text means exactly one error with any wording, an empty text means no error, and
    // anything else must match in full. loaded tells the two phases apart: an error in the chunk
    // leaves the host not loaded, one in the entry does not undo the load.
    struct Case
    {
        const char* script;
        const char* entry;
        const char* text;
        bool loaded;
    };
    // Chunk errors carry a "sol:" prefix with their kind; entry errors carry the bare message. An
    // error value that is a table has no text, so each phase falls back to a fixed wording. The
    // call with a dot passes no host as its first argument and so fails. In the recursion case the
    // "+ 1" prevents a tail call, so the stack really grows.
    const Case cases[] = {
        {"x = = 1", "", "Lua Error\nsol: syntax error: e.lua:1: unexpected symbol near '='\n", false},
        {"raise('boom')", "", "Lua Error\nsol: runtime error: e.lua:1: boom\n", false},
        {"raise({})", "", "Lua Error\nsol: runtime error\n", false},
        {"function main() raise('in entry') end", "main", "Lua Error\ne.lua:1: in entry\n", true},
        {"function main() raise({}) end", "main",
         "Lua Error\nAn unexpected error occurred and panic has been invoked\n", true},
        {"function main() host.cleanupDestroyList() end", "main", nullptr, true},
        {"x = 1", "missing", "Lua Error\nattempt to call a nil value\n", true},
        {"\xEF\xBB\xBFrecord('bom')", "", "", true},
        {"\x1bLua\x54\x00", "", "Lua Error\nsol: syntax error: attempt to load a binary chunk (mode is 't')\n", false},
        {"local function f() return f() + 1 end f()", "", nullptr, false},
        // Loops without end, in the chunk, in the entry, in a coroutine.
        {"while true do end", "", "Lua Error\nsol: runtime error: script instruction limit reached\n", false},
        {"function main() while true do end end", "main", "Lua Error\nscript instruction limit reached\n", true},
        {"coroutine.wrap(function() while true do end end)()", "", nullptr, false},
    };
    int seconds = 100;
    for (const Case& c : cases)
    {
        write("e.lua", c.script, ++seconds);
        TestHost host("e.lua", nullptr, c.entry);
        host.load();
        EXPECT_EQ(host.loaded, c.loaded) << c.script;
        if (!c.text)
        {
            EXPECT_EQ(host.errors.size(), 1u) << c.script;
        }
        else if (*c.text)
        {
            EXPECT_EQ(host.errors, std::vector<std::string>{c.text}) << c.script;
        }
        else
        {
            EXPECT_TRUE(host.errors.empty()) << c.script << ": " << (host.errors.empty() ? "" : host.errors[0]);
        }
        // The state is shared, so a value left on the stack by one failed load would add up over
        // all later ones.
        EXPECT_EQ(lua_gettop(rd::LuaScriptHost::getGlobalState().get()), 0) << c.script;
    }
    // Of all the scripts above just the one behind the byte order mark records, which shows that
    // the mark was skipped and the rest was run.
    EXPECT_EQ(g_records, std::vector<std::string>{"bom"});

    // Without onError the texts go to standard output; with it, nothing does.
    write("e.lua", "raise('out', 0)", ++seconds);
    TestHost loud("e.lua", nullptr, "");
    loud.onError = nullptr;
    testing::internal::CaptureStdout();
    loud.load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Lua Error\nsol: runtime error: out\n");
    TestHost quiet("e.lua", nullptr, "");
    testing::internal::CaptureStdout();
    quiet.load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(quiet.errors.size(), 1u);
}

TEST_F(LuaScriptHostTest, ForeignAndStandardExceptionsAreReportedByKind)
{
    write("x.lua", "function main() throwForeign() end", 100);
    TestHost host("x.lua", nullptr, "main");
    // The function is registered when the context is built, so it is there before the script's
    // entry looks for it.
    host.sigContextBuilt.add([]() {
        // An exception that is neither Lua's nor a standard one crosses Lua's catch-all.
        rd::lua::pushOverloads(rd::LuaScriptHost::getGlobalState().get(), []() { throw 42; });
        lua_setglobal(rd::LuaScriptHost::getGlobalState().get(), "throwForeign");
    });
    host.load();
    EXPECT_TRUE(host.loaded);
    EXPECT_EQ(host.errors, std::vector<std::string>{"Unknown Error\n"});
    host.onError = nullptr;
    testing::internal::CaptureStdout();
    host.reeval();
    // On standard output this text ends with two newlines, one more than onError received. The Lua
    // error text checked in ErrorTexts gets no extra one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown Error\n\n");

    // A standard exception of C++ code on the host's own path: a subclass's registrations.
    struct Thrower : TestHost
    {
        using TestHost::TestHost;
        void onContextBuilt(rd::lua::State&) override { throw std::runtime_error("registration failed"); }
    };
    Thrower thrower("x.lua", nullptr, "");
    thrower.load();
    EXPECT_FALSE(thrower.loaded);
    EXPECT_EQ(thrower.errors, std::vector<std::string>{"Std Error\nregistration failed\n"});
    EXPECT_EQ(lua_gettop(rd::LuaScriptHost::getGlobalState().get()), 0);
}

TEST_F(LuaScriptHostTest, ReloadsLeaveOldEnvironmentsCollectable)
{
    // Two thousand small tables take more than 64 KiB, so even a single old environment kept alive
    // would break the bound below.
    write("big.lua", "data = {} for i = 1, 2000 do data[i] = {i} end function main() end", 100);
    TestHost host("big.lua", nullptr, "main");
    host.load();
    lua_State* L = rd::LuaScriptHost::getGlobalState().get();
    // A full collection first, so that garbage from the first load does not raise the starting
    // figure and hide growth.
    lua_gc(L, LUA_GCCOLLECT);
    const int before = lua_gc(L, LUA_GCCOUNT);
    for (int i = 0; i < 200; ++i)
        host.load();
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT), before + 64) << "KiB after 200 reloads";
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(LuaScriptHostTest, TheSharedStateSurvivesAThousandEntryErrors)
{
    write("bad.lua", "function main() raise('again') end", 100);
    write("good.lua", "function main() record('good') end", 100);
    TestHost bad("bad.lua", nullptr, "main");
    // The first update loads and evaluates, each later one just evaluates again, so a thousand
    // updates give a thousand errors, all through the same state.
    bad.evalEveryFrame = true;
    bad.hotReload = false;
    for (int i = 0; i < 1000; ++i)
        bad.update(1.0 / 60.0);
    EXPECT_EQ(bad.errors.size(), 1000u);
    EXPECT_EQ(bad.errors.back(), "Lua Error\nbad.lua:1: again\n");
    EXPECT_EQ(lua_gettop(rd::LuaScriptHost::getGlobalState().get()), 0);

    TestHost good("good.lua", nullptr, "main");
    good.load();
    EXPECT_TRUE(good.errors.empty());
    EXPECT_EQ(g_records, std::vector<std::string>{"good"});
    good.reeval();
    good.call("main");
    // One record each from load, reeval and call.
    EXPECT_EQ(g_records.size(), 3u);
}

TEST_F(LuaScriptHostTest, EnvironmentsAreIsolatedAndTheSandboxHoldsBackSystemAccess)
{
    // 'shared' is an ordinary global assignment, which lands in this script's own environment.
    write("a.lua", "shared = 'a' record(tostring(Str ~= nil))", 100);
    // Several types are joined into one record, so five absent libraries read as five times "nil".
    // The dumped function is bytecode, which load must refuse by returning nil.
    write("b.lua",
          "record(tostring(shared)) record(type(os) .. type(package) .. type(debug) .. type(utf8) .. type(require)) "
          "record(type(io) .. type(io.popen) .. type(coroutine)) "
          "record(tostring(load(string.dump(function() end)))) "
          "record(tostring(host ~= nil) .. type(END_SCRIPT))",
          100);
    // This host stays alive while the second one loads, so 'shared' is nil there because the
    // environments are separate and not because the first has gone.
    TestHost a("a.lua", nullptr, "");
    a.load();
    TestHost b("b.lua", nullptr, "");
    b.load();
    EXPECT_TRUE(a.errors.empty() && b.errors.empty());
    EXPECT_EQ(g_records,
              (std::vector<std::string>{"true", "nil", "nilnilnilnilnil", "tableniltable", "nil", "truefunction"}));
}

TEST_F(LuaScriptHostTest, CallNeedsALoadedScript)
{
    write("c.lua", "function hello() record('hello') end", 100);
    TestHost host("c.lua", nullptr, "");
    // Before a load there is no environment to search, so the call is traced and neither recorded
    // nor reported through onError.
    host.call("hello");
    EXPECT_TRUE(traced("no env to run lua func"));
    host.load();
    host.call("hello");
    host.call("nothing");
    EXPECT_EQ(g_records, std::vector<std::string>{"hello"});
    EXPECT_EQ(host.errors, std::vector<std::string>{"Lua Error\nattempt to call a nil value\n"});
    // A metatable on the environment that raises during the lookup stays inside the call.
    write("c.lua", "local raise = raise setmetatable(_ENV, {__index = function() raise('trap', 0) end})", 200);
    host.load();
    host.call("anything");
    EXPECT_EQ(host.errors.back(), "Lua Error\ntrap\n");
}

TEST_F(LuaScriptHostTest, MissingThenPresentThenDeletedThenPresentAgain)
{
    TestHost host("late.lua", nullptr, "main");
    host.update(0.1);
    EXPECT_TRUE(traced("ERR: no file content for lua script late.lua: No such file or directory"));
    // Cleared so that the next check sees the second poll alone.
    m_traces.clear();
    host.update(0.1);
    EXPECT_FALSE(traced("ERR: no file content for lua script")) << "retried at every poll, said once";

    write("late.lua", "function main() record('v1') end", 100);
    host.update(0.1);
    EXPECT_EQ(g_records, std::vector<std::string>{"v1"});
    EXPECT_EQ(host.lastWriteTime, static_cast<uint64_t>(m_files.getLastWriteTime((m_root + "/late.lua").c_str())));

    fs::remove(m_root + "/late.lua");
    m_traces.clear();
    host.update(0.1);
    EXPECT_TRUE(traced("ERR: no file content for lua script late.lua")) << "read since: said again";
    // Kept as an unsigned number, minus one is the greatest value there is. No later file could
    // then look newer, and the script would not come back.
    EXPECT_NE(host.lastWriteTime, static_cast<uint64_t>(-1)) << "a missing file's time is never kept";

    write("late.lua", "function main() record('v2') end", 200);
    host.update(0.1);
    EXPECT_EQ(g_records, (std::vector<std::string>{"v1", "v2"}));
}

TEST_F(LuaScriptHostTest, EndScriptRunsToTheEndThenTheHostGoes)
{
    // END_SCRIPT does not interrupt the chunk, so 'after' is still recorded. rawset on _G puts the
    // two values in the shared globals, past the script's own environment, where they outlast the
    // host.
    write("end.lua", "END_SCRIPT() record('after') rawset(_G, 'keptEnd', END_SCRIPT) rawset(_G, 'keptHost', host)",
          100);
    // Uses both leftovers: main calls the kept function and probe calls a method on the kept host.
    write("other.lua", "function main() keptEnd() end function probe() keptHost:cleanupDestroyList() end", 100);
    rd::AgentList list;
    bool destroyed = false;
    TestHost* host = new TestHost("end.lua", &list, "");
    host->sigDestroyed.add([&]() { destroyed = true; });
    list.update(0.1);
    EXPECT_EQ(g_records, std::vector<std::string>{"after"});
    EXPECT_TRUE(traced("END_SCRIPT called"));
    EXPECT_TRUE(list.empty()) << "off its list during the walk";
    EXPECT_FALSE(destroyed);
    // The deletion waits for the delayed calls, so the host is not destroyed under the script or
    // the list walk that ended it.
    rs::Timer::updateDelayedCalls();
    EXPECT_TRUE(destroyed) << "deleted at the next frame";

    // What the dead host left in the globals answers with an error, not a use after free.
    TestHost other("other.lua", nullptr, "main");
    other.load();
    other.call("probe");
    // One error from main during the load and one from probe. Asserted, because the next lines
    // index both.
    ASSERT_EQ(other.errors.size(), 2u);
    EXPECT_NE(other.errors[0].find(rd::lua::kDestroyedObject), std::string::npos) << other.errors[0];
    EXPECT_NE(other.errors[1].find(rd::lua::kDestroyedObject), std::string::npos) << other.errors[1];

    // Once per process.
    m_traces.clear();
    write("end.lua", "END_SCRIPT()", 200);
    TestHost again("end.lua", nullptr, "");
    again.load();
    EXPECT_TRUE(again.scriptEnded);
    EXPECT_FALSE(traced("END_SCRIPT called"));
}

TEST_F(LuaScriptHostTest, TheDestroyListSkipsWhatIsAlreadyGone)
{
    // Adds five values: a parent, its child, the same loner twice, and nil. nil is dropped and the
    // duplicate is kept, which gives the size of 4 checked below.
    write("d.lua",
          "host:addToDestroyList(parent) host:addToDestroyList(child) host:addToDestroyList(loner) "
          "host:addToDestroyList(loner) host:addToDestroyList(nil)",
          100);
    auto* parent = new r2::Node();
    // Made under the parent, so destroying the parent ends this node too, before the list gets to
    // its own entry.
    auto* child = new r2::Node(parent);
    auto* loner = new r2::Node();
    auto* survivor = new r2::Node();
    // Counts destructions per node. Exactly 1 is wanted for the first three: 0 would mean a
    // skipped node, 2 a second destruction through a stale entry.
    int destroys[4] = {};
    r2::Node* nodes[4] = {parent, child, loner, survivor};
    for (int i = 0; i < 4; ++i)
        nodes[i]->onDestroy.add([&destroys, i]() { ++destroys[i]; });
    auto host = std::make_unique<TestHost>("d.lua", nullptr, "");
    // The nodes have to be put in after the environment is made and before the chunk reads them,
    // and this signal comes between the two.
    host->sigEnvReady.add([&]() {
        lua_State* L = rd::LuaScriptHost::getGlobalState().get();
        host->env.push(L);
        const char* names[] = {"parent", "child", "loner"};
        for (int i = 0; i < 3; ++i)
        {
            rd::lua::pushWeak(L, nodes[i], rd::lua::typeOf<r2::Node>());
            // Pops the node it stores, so the environment is on top again for the next round and
            // one pop afterwards clears the stack.
            lua_setfield(L, -2, names[i]);
        }
        lua_pop(L, 1);
    });
    host->load();
    ASSERT_TRUE(host->errors.empty()) << host->errors[0];
    EXPECT_EQ(host->destroyList.size(), 4u);
    loner->destroy(); // the script's node ends before the host
    host.reset();
    EXPECT_EQ(destroys[0], 1);
    EXPECT_EQ(destroys[1], 1);
    EXPECT_EQ(destroys[2], 1);
    EXPECT_EQ(destroys[3], 0);
    // Never given to the list, so the host's end left it alone, and the test has to destroy it.
    survivor->destroy();
}

// The budget's machinery keeps stock Lua's results, the framework's "error" left as it is (the
// cases raise with assert): each case in a child process with a time bound, its lines beside
// what stock Lua 5.4 gives (support/LuaStockCases.h).
TEST_F(LuaScriptHostTest, BudgetedScriptsGiveStockResults)
{
    namespace stock = vtest::luastock;
    for (const stock::Case& c : stock::kCases)
    {
        const vtest::BoundedResult run = vtest::runBounded(
            [&c]() {
                // Text left by the parent process would otherwise come first in the child's
                // result.
                g_said.clear();
                auto host = std::make_unique<TestHost>("e.lua", nullptr, "");
                const std::string text = std::string(stock::kPrelude) + c.script;
                host->loadText(text.c_str(), text.size());
                // Budget errors shrink to "limit", so the expected lines need not hold the host's
                // wording. They follow what the script said itself, and what a finalizer says in
                // the step below comes last.
                for (const std::string& e : host->errors)
                    g_said += e.find(rd::lua::kInstructionLimitText) != std::string::npos ? "limit\n" : "error: " + e;
                if (c.after == stock::After::Collect)
                    lua_gc(rd::LuaScriptHost::getGlobalState().get(), LUA_GCCOLLECT);
                else if (c.after == stock::After::Close)
                    rd::LuaScriptHost::closeGlobalState();
                // Copied before the host is destroyed, so anything said by a finalizer at that
                // point is not part of the result.
                return g_said;
            },
            60);
        ASSERT_TRUE(run.ended) << c.label << ": ran for ever";
        EXPECT_EQ(run.text, stock::expected(c)) << c.label << " (stock Lua: " << c.stock << ")";
    }
}

} // namespace lua_script_host_test
