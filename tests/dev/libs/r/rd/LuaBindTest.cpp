/*
 * Tests the layer that binds C++ functions and types to Lua, against real Lua states and mostly by
 * running short chunks and checking the values and error texts that come back. The first fixture
 * registers small C++ types and functions in a new state for each test; chunks call them, and
 * results are read back through globals, C++ counters or the bound objects. The second fixture
 * opens base, string and io, restricts their loaders, and runs chunks on files in a folder of its
 * own. The last tests hold references that outlive their state, so they declare the reference
 * outside the scope that closes it.
 */
#include "rd/LuaBind.h"

#include "engine_cpp/1-texts/Str.h"
#include "highlevel_cpp/1-lua/LuaLoad.h"

#include "support/BoundedRun.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace rd::lua;

// Raised by each Guard destructor. It is shared by the whole process, so SetUp puts it back to
// zero before a test counts on it.
int g_guards = 0;

// Counts its live copies, so a missed or doubled destructor shows.
struct Counted
{
    // SetUp does not reset this count, so a value leaked by an earlier test in the same process
    // would also upset the checks that expect an exact number.
    static int alive;
    Counted() { ++alive; }
    explicit Counted(int v) : value(v) { ++alive; }
    // Declaring the copy constructor leaves the type without an implicit move, so a move also
    // lands here and is counted. Without it copies would go uncounted while their destructors
    // still lowered the count.
    Counted(const Counted& o) : value(o.value) { ++alive; }
    ~Counted() { --alive; }
    int get() const { return value; }
    void add(int n) { value += n; }
    void add(const Counted& other) { value += other.value; }
    int value = 0;
};
int Counted::alive = 0;

struct Base
{
    virtual ~Base() = default;
    int baseValue = 7;
};
// Takes the front of Derived, so that the Base part lies at another address than the whole object.
struct Other
{
    virtual ~Other() = default;
    int pad = 0;
};
// Base is not first: the conversion must move the pointer.
struct Derived : Other, Base
{
    int own = 3;
};

// A type of its own for the property tests.
struct Probed
{
    int value = 0;
};

// Shows whether a C++ frame was unwound: if an error left the frame by a jump instead of an
// exception, the destructor would not run and the count would stay behind.
struct Guard
{
    ~Guard() { ++g_guards; }
};

class LuaBindTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_guards = 0;
        lua_State* L = m_state.get();
        openLibrary(L, LUA_GNAME, luaopen_base);
        openLibrary(L, LUA_STRLIBNAME, luaopen_string);
        // The two add overloads differ only in their argument, a number or another Counted, so the
        // binding must choose by the Lua value. They are lambdas because &Counted::add alone would
        // be ambiguous.
        UsertypeBuilder(L, typeOf<Counted>(), "Counted")
            .constructors([]() { return Counted(); }, [](int v) { return Counted(v); })
            .method("get", &Counted::get)
            .method(
                "add", [](Counted& self, int n) { self.add(n); },
                [](Counted& self, const Counted& other) { self.add(other); })
            .property(
                "value", [](const Counted& self) { return self.value; }, [](Counted& self, int v) { self.value = v; });
        UsertypeBuilder(L, typeOf<Base>(), "Base").method("baseValue", [](Base& self) { return self.baseValue; });
        // SetUp runs for each test, but the static initializer runs once per process, so the link
        // from Derived to Base is added a single time.
        static const bool linked = (addBase<Derived, Base>(), true);
        (void)linked;
        UsertypeBuilder(L, typeOf<Derived>(), "Derived").method("own", [](Derived& self) { return self.own; });
        lua_pushnil(L);
        lua_setglobal(L, "unused");
        // Raw hands over the calling lua_State, which luaL_error needs. The guard stands before
        // the raise, so only unwinding this frame can count it.
        setGlobalFunction("raiseWithGuard", [](Raw raw) {
            Guard guard;
            luaL_error(raw.L, "raised");
        });
        // The declared return type makes this a function with a result, although it leaves by the
        // exception each time.
        setGlobalFunction("throwStd", [](int) -> int {
            Guard guard;
            throw std::runtime_error("std failure");
        });
        setGlobalFunction("takesText", [](const std::string& s) { return s + "!"; });
    }

    template <typename F>
    void setGlobalFunction(const char* name, F fn)
    {
        // The function is left on top of the stack and lua_setglobal takes it off again, so the
        // stack stays level.
        pushOverloads(m_state.get(), std::move(fn));
        lua_setglobal(m_state.get(), name);
    }

    Result run(const std::string& code)
    {
        lua_State* L = m_state.get();
        // The chunk is named after its own text, which is why expected messages contain [string
        // "..."] with the code in it. Mode "t" admits source text only.
        const Result r = runChunk(L, code.data(), code.size(), chunkNameOf(code).c_str(), "t", 0);
        // Holds for failed chunks too: neither results nor an error value may stay on the stack.
        // Callers must therefore start with an empty stack.
        EXPECT_EQ(lua_gettop(L), 0) << code;
        return r;
    }

    std::string global(const char* name)
    {
        lua_getglobal(m_state.get(), name);
        // luaL_tolstring pushes the text as a second value above the global, hence the pop of two.
        // The text is copied first, because the pointer belongs to the Lua string. An unset global
        // reads as "nil".
        std::string out = luaL_tolstring(m_state.get(), -1, nullptr);
        lua_pop(m_state.get(), 2);
        return out;
    }

    // Each test gets a new fixture and so a state of its own; globals set by one test are not seen
    // by the next.
    State m_state;
};

TEST_F(LuaBindTest, LuaErrorsUnwindCppFramesOfBoundFunctions)
{
    // The C++ build of Lua throws: the guard of the raising frame is destroyed.
    Result r = run("raiseWithGuard()");
    EXPECT_EQ(r.message, "sol: runtime error: [string \"raiseWithGuard()\"]:1: raised");
    EXPECT_EQ(g_guards, 1);
    // A standard exception becomes a Lua error with its text, after its frame is gone.
    r = run("throwStd(1)");
    EXPECT_EQ(r.kind, Result::LuaError);
    EXPECT_EQ(r.message, "sol: runtime error: std failure");
    EXPECT_EQ(g_guards, 2);
    // Caught inside Lua too, and the state goes on.
    EXPECT_TRUE(run("ok, msg = pcall(throwStd, 1)").ok());
    EXPECT_EQ(global("msg"), "std failure");
}

TEST_F(LuaBindTest, ErrorTexts)
{
    // The message is the start the error text must have; null skips that check, as for the
    // overflow, whose text is searched separately below.
    struct Case
    {
        const char* code;
        Result::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"x = = 1", Result::LuaError, "sol: syntax error: [string \"x = = 1\"]:1: unexpected symbol near '='"},
        {"error('boom', 0)", Result::LuaError, "sol: runtime error: boom"},
        {"error({})", Result::LuaError, "sol: runtime error"},
        {"local function f() return f() + 1 end f()", Result::LuaError, nullptr},
        {"takesText(1)", Result::LuaError, "sol: runtime error: " /* then the text below */},
        {"Counted.new('x')", Result::LuaError, "sol: runtime error: "},
        {"local c = Counted.new() c.get()", Result::LuaError, "sol: runtime error: "},
        {"local c = Counted.new() c:add('no')", Result::LuaError, "sol: runtime error: "},
        {"return takesText('a')", Result::Ok, ""},
    };
    for (const Case& c : cases)
    {
        const Result r = run(c.code);
        EXPECT_EQ(r.kind, c.kind) << c.code;
        if (c.message)
        {
            // rfind with position 0 can match only at the start, so this is a prefix test. An
            // empty prefix matches any text, so the last row checks the kind alone.
            EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.code << " -> " << r.message;
        }
    }
    // The addition after the call keeps it from being a tail call, so every level takes stack
    // until Lua reports the overflow.
    EXPECT_NE(run("local function f() return f() + 1 end f()").message.find("stack overflow"), std::string::npos);
    // Lua itself would turn the number 1 into text, but the binding does not: a number is no match
    // for a string parameter.
    EXPECT_NE(run("takesText(1)").message.find(kNoMatchingCall), std::string::npos);
    EXPECT_NE(run("Counted.new('x')").message.find(kNoMatchingCall), std::string::npos);
    // The dot instead of the colon passes no object, which has an error text of its own, apart
    // from arguments that do not match.
    EXPECT_NE(run("local c = Counted.new() c.get()").message.find(kSelfMissing), std::string::npos);
    EXPECT_NE(run("local c = Counted.new() c:add('no')").message.find(kNoMatchingCall), std::string::npos);

    // Binary chunks are refused in text mode.
    const std::string binary = "\x1bLua\x54";
    // Lua tells a binary chunk by its first byte and checks the mode before decoding, so these few
    // bytes are enough.
    const Result r = runChunk(m_state.get(), binary.data(), binary.size(), "bin", "t", 0);
    EXPECT_EQ(r.message, "sol: syntax error: attempt to load a binary chunk (mode is 't')");

    // Plain messages of protected calls; a value that is no text gives the panic text.
    lua_State* L = m_state.get();
    // The loaded function is the only value on the stack and protectedCall uses it up. Its
    // messages carry no "sol:" prefix, unlike those of runChunk.
    luaL_loadstring(L, "error('plain', 0)");
    EXPECT_EQ(protectedCall(L, 0).message, "plain");
    luaL_loadstring(L, "error({})");
    EXPECT_EQ(protectedCall(L, 0).message, kPanicText);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaBindTest, UsertypesOverloadsAndOwnedValues)
{
    ASSERT_TRUE(run("c = Counted.new(5) c:add(2) d = Counted.new(10) c:add(d) v = c:get() c.value = c.value + 1 "
                    "w = c.value")
                    .ok());
    // 5 + 2 gives 7, and adding d, which holds 10, gives 17. The property then reads 17 and writes
    // 18, so both overloads and both accessors took part.
    EXPECT_EQ(global("v"), "17");
    EXPECT_EQ(global("w"), "18");
    // Just c and d remain: temporaries made while the constructors returned by value are already
    // destroyed.
    EXPECT_EQ(Counted::alive, 2);
    // Assigning an unknown member must fail and not quietly create a field on the object.
    EXPECT_FALSE(run("c.nothing = 1").ok());
    // The globals must be cleared first, since they keep both values reachable and no collection
    // could destroy them.
    ASSERT_TRUE(run("c = nil d = nil collectgarbage() collectgarbage()").ok());
    EXPECT_EQ(Counted::alive, 0) << "each Lua-owned value destroyed once";
    // The collector may already run during the loop, so only the count after the full collections
    // is certain.
    ASSERT_TRUE(run("for i = 1, 100 do Counted.new(i) end collectgarbage() collectgarbage()").ok());
    EXPECT_EQ(Counted::alive, 0);
}

// Accessors without captures run inside the box's metamethods, the others through a call: both
// read and write the same object and give the same errors, for a live and for a dead box.
TEST_F(LuaBindTest, PropertiesOfEitherKindShareValuesAndErrors)
{
    lua_State* L = m_state.get();
    const int offset = 100;
    // The lambdas of "captured" carry the offset, those of "plain" carry nothing, so the two
    // properties take the two different paths to the same field.
    UsertypeBuilder(L, typeOf<Probed>(), "Probe")
        .property(
            "plain", [](const Probed& b) { return b.value; }, [](Probed& b, int v) { b.value = v; })
        .property(
            "captured", [offset](const Probed& b) { return b.value + offset; },
            [offset](Probed& b, int v) { b.value = v - offset; })
        .property("throws", [](const Probed&) -> int { throw std::runtime_error("getter failed"); });
    Probed object;
    // The box refers to the local object without owning it, so writes from Lua show in
    // object.value.
    pushWeak(L, &object, typeOf<Probed>());
    lua_setglobal(L, "p");
    ASSERT_TRUE(run("p.plain = 5 a = p.plain b = p.captured p.captured = 142 c = p.plain").ok());
    EXPECT_EQ(global("a"), "5");
    // The getter adds the offset, 5 + 100 = 105. The setter takes it off, so writing 142 stores
    // 42, which "plain" then reads.
    EXPECT_EQ(global("b"), "105");
    EXPECT_EQ(global("c"), "42");

    struct Case
    {
        const char* code;
        const char* message;
    };
    // The first two rows pass a value of the wrong type, one for each kind of accessor. "throws"
    // has a getter only: reading it gives the exception's text, assigning to it finds no setter.
    const Case live[] = {
        {"p.plain = 'no'", kNoMatchingCall},
        {"p.captured = 'no'", kNoMatchingCall},
        {"local v = p.throws", "getter failed"},
        {"p.throws = 1", "no writable member 'throws'"},
    };
    for (const Case& c : live)
    {
        const Result r = run(c.code);
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.code << " -> " << r.message;
    }
    EXPECT_EQ(object.value, 42) << "a refused write changes nothing";

    // The C++ object still exists here; this call alone turns its box dead. From then on reads and
    // writes of both kinds must report the destroyed object.
    invalidate(L, &object);
    for (const char* code : {"local v = p.plain", "p.plain = 1", "local v = p.captured", "p.captured = 1"})
    {
        const Result r = run(code);
        EXPECT_NE(r.message.find(kDestroyedObject), std::string::npos) << code << " -> " << r.message;
    }
}

TEST_F(LuaBindTest, WeakBoxesKeepIdentityFollowBasesAndDie)
{
    lua_State* L = m_state.get();
    Derived object;
    // The cast moves the pointer to the Base part, so that the address fits the type passed beside
    // it.
    pushWeak(L, static_cast<Base*>(&object), typeOf<Base>());
    lua_setglobal(L, "asBase");
    pushWeak(L, static_cast<Base*>(&object), typeOf<Base>());
    lua_setglobal(L, "again");
    // rawequal compares identity without metamethods, so the second push must have given the very
    // same box and not an equal one.
    ASSERT_TRUE(run("same = rawequal(asBase, again) b = asBase:baseValue()").ok());
    EXPECT_EQ(global("same"), "true");
    EXPECT_EQ(global("b"), "7");

    // A box of the derived type answers both its own and its base's members, with the pointer
    // adjusted for the base.
    pushWeak(L, &object, typeOf<Derived>());
    lua_setglobal(L, "asDerived");
    // Changed from C++ after the push: reading 9 shows that the box looks at the live object
    // through the right address, where an unadjusted pointer would read the Other part.
    object.baseValue = 9;
    ASSERT_TRUE(run("o = asDerived:own() b = asDerived:baseValue()").ok()) << run("asDerived:own()").message;
    EXPECT_EQ(global("o"), "3");
    EXPECT_EQ(global("b"), "9");
    EXPECT_FALSE(run("asBase:own()").ok()) << "a base box is no derived object";

    // The boxes were pushed under two addresses, the whole object's and its Base part's, so both
    // are invalidated.
    invalidate(L, &object);
    invalidate(L, static_cast<Base*>(&object));
    const Result r = run("asDerived:own()");
    EXPECT_NE(r.message.find(kDestroyedObject), std::string::npos) << r.message;
    EXPECT_NE(run("asBase:baseValue()").message.find(kDestroyedObject), std::string::npos);
}

TEST_F(LuaBindTest, StrUsertypeAndChunkNames)
{
    lua_State* L = m_state.get();
    UsertypeBuilder(L, typeOf<Vantu::Str>(), "Str")
        .constructors([]() { return Vantu::Str(); }, [](const char* t) { return Vantu::Str(t); })
        .method("cpp_str", &Vantu::Str::cpp_str)
        .method(
            "set", [](Vantu::Str& s, const char* t) { s.set(t); },
            [](Vantu::Str& s, const Vantu::Str& o) { s.set(o); });
    ASSERT_TRUE(run("a = Str.new('one') b = Str.new() b:set(a) a:set('two') r = a:cpp_str() .. b:cpp_str()").ok());
    // b took the text 'one' from a before a was set to 'two', and keeps it: changing a does not
    // reach b.
    EXPECT_EQ(global("r"), "twoone");
    EXPECT_NE(run("Str.new():set(1)").message.find(kNoMatchingCall), std::string::npos);

    EXPECT_EQ(chunkNameOf("short"), "short");
    // The text must be longer than kChunkNameLength to be cut. The dots come on top, so a cut name
    // is three characters longer than that length.
    const std::string longText(600, 'x');
    EXPECT_EQ(chunkNameOf(longText), std::string(kChunkNameLength, 'x') + "...");
}

// A function handed to bound code is kept as the function passed, from the main thread and from
// inside coroutines alike, and neither stack loses or gains a value.
TEST_F(LuaBindTest, FunctionsHandedOverFromCoroutinesAreKeptAsPassed)
{
    lua_State* L = m_state.get();
    openLibrary(L, LUA_COLIBNAME, luaopen_coroutine);
    Function kept;
    // The closure in the Lua state refers to the local variable, so "keep" may be called only
    // while this test body runs.
    setGlobalFunction("keep", [&kept](Function f) { kept = std::move(f); });
    ASSERT_TRUE(run("function probe() return 'passed' end").ok());
    struct Row
    {
        const char* name;
        const char* code;
    };
    // The local named before sits on the main stack under the call. If handing over the function
    // took or overwrote a slot there, the last assert of the row would see it.
    const Row rows[] = {
        {"main thread", "local before = 'kept'\nkeep(probe)\nassert(before == 'kept')"},
        {"coroutine.resume", "local before = 'kept'\n"
                             "local co = coroutine.create(function() keep(probe) return 'done' end)\n"
                             "local ok, r = coroutine.resume(co)\n"
                             "assert(ok and r == 'done', tostring(r))\n"
                             "assert(before == 'kept')"},
        {"coroutine.wrap", "local before = 'kept'\n"
                           "local r = coroutine.wrap(function() keep(probe) return 'done' end)()\n"
                           "assert(r == 'done', tostring(r))\n"
                           "assert(before == 'kept')"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so that a chunk which never reached "keep" cannot pass with the
        // function of the row before.
        kept = Function{};
        const Result r = run(row.code);
        EXPECT_TRUE(r.ok()) << r.message;
        ASSERT_TRUE(kept.ref && kept.ref->valid());
        kept.ref->push(L);
        lua_getglobal(L, "probe");
        // The kept function lies at -2 and the global at -1. Raw equality demands the same
        // function, and the type name in the message tells what was kept instead.
        EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "kept " << luaL_typename(L, -2);
        lua_pop(L, 2);
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

// A state with the libraries the script host and the console give (base, string, io), fenced.
class ScriptFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/lua-files";
        // Files left by an earlier run must go: mkfifo, for one, fails when its path already
        // exists.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        openLibrary(m_state, LUA_GNAME, luaopen_base);
        openLibrary(m_state, LUA_STRLIBNAME, luaopen_string);
        openLibrary(m_state, LUA_IOLIBNAME, luaopen_io);
        // Comes after the libraries are opened, so that the functions it restricts are there.
        restrictLoaders(m_state);
        lua_pushstring(m_state, m_root.c_str());
        lua_setglobal(m_state, "ROOT");
    }
    // Runs the chunk; "error: ..." on failure, else the text it returns.
    std::string run(const std::string& chunk)
    {
        const int top = lua_gettop(m_state);
        if (luaL_loadstring(m_state, chunk.c_str()) != LUA_OK)
            return std::string("error: ") + lua_tostring(m_state, -1);
        const Result result = protectedCall(m_state, 0, 1);
        if (!result.ok())
            return "error: " + result.message;
        size_t size = 0;
        const char* text = luaL_tolstring(m_state, -1, &size);
        // Built with the size, so zero bytes inside a returned text survive. The settop then drops
        // both the result and the text made from it.
        std::string out(text, size);
        lua_settop(m_state, top);
        return out;
    }

    std::string m_root;
    State m_state;
};

TEST_F(ScriptFilesTest, EveryOpeningRefusesWhatIsNoRegularFile)
{
    const std::string fifo = m_root + "/fifo";
    // Nothing opens the other end, so an ordinary open for reading or for writing alone would wait
    // without end. This is why the runs below are bounded.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: past the bound without using the disk.
    const std::string big = m_root + "/big";
    // The left side of the comma creates the file, then truncate stretches it to one byte past the
    // bound.
    ASSERT_EQ(truncate((std::ofstream(big), big.c_str()), static_cast<off_t>(kMaxScriptFileBytes + 1)), 0);
    struct Target
    {
        const char* label;
        std::string path;
        const char* refusal;
    };
    const Target targets[] = {
        {"a pipe", fifo, "not a regular file"},
        {"a device", "/dev/zero", "not a regular file"},
        {"a folder", m_root, "not a regular file"},
    };
    // Each returns the error its function gives for the path P.
    struct Opening
    {
        const char* label;
        const char* chunk;
    };
    // io.open and loadfile return nil and a message, while the others raise. pcall brings those
    // into the same shape, so select(2, ...) finds the message in each case.
    const Opening openings[] = {
        {"io.open", "local f, e = io.open(P) return e"},
        {"io.open for writing", "local f, e = io.open(P, 'w') return e"},
        {"io.open for update", "local f, e = io.open(P, 'r+') return e"},
        {"io.lines", "return select(2, pcall(io.lines, P))"},
        {"io.input", "return select(2, pcall(io.input, P))"},
        {"io.output", "return select(2, pcall(io.output, P))"},
        {"loadfile", "return select(2, loadfile(P))"},
        {"dofile", "return select(2, pcall(dofile, P))"},
    };
    for (const Target& t : targets)
    {
        for (const Opening& o : openings)
        {
            const vtest::BoundedResult result =
                vtest::runBounded([&]() { return run("local P = '" + t.path + "' " + o.chunk); }, 20);
            // Stops the test at the first opening that hangs, before its text is looked at.
            ASSERT_TRUE(result.ended) << o.label << " on " << t.label << ": never returned";
            EXPECT_NE(result.text.find(t.refusal), std::string::npos)
                << o.label << " on " << t.label << ": " << result.text;
            // The refusal must come as the function's own error value; the "error: " prefix would
            // mean that the chunk itself failed.
            EXPECT_EQ(result.text.find("error: "), std::string::npos) << o.label << " on " << t.label;
        }
    }
    // A regular file above the bound is refused for reading, before anything is read.
    for (const char* chunk :
         {"local f, e = io.open(P) return e", "return select(2, pcall(io.lines, P))", "return select(2, loadfile(P))"})
    {
        EXPECT_NE(run("local P = '" + big + "' " + chunk).find("file too large"), std::string::npos) << chunk;
    }
}

TEST_F(ScriptFilesTest, RegularFilesStillOpenReadWriteAndLoad)
{
    const std::string chunk = R"(
        local name = ROOT .. '/notes.txt'
        local f = assert(io.open(name, 'w'))
        f:write('one\ntwo\n')
        f:close()
        local seen = {}
        for line in io.lines(name) do seen[#seen + 1] = line end
        local a = assert(io.open(name, 'a')) a:write('three\n') a:close()
        io.input(name)
        local first = io.read('l')
        io.input():close()
        io.output(ROOT .. '/out.txt') io.write('written') io.output():close()
        local o = io.open(ROOT .. '/out.txt'):read('a')
        local s = assert(io.open(ROOT .. '/script.lua', 'w'))
        s:write('#!/first line skipped\nreturn (x or 0) + 2\n') s:close()
        local env = {x = 40}
        local fn = assert(loadfile(ROOT .. '/script.lua', 'bt', env))
        local sum = fn()
        local missing = select(2, io.open(ROOT .. '/none'))
        local bad = select(2, pcall(io.open, name, 'rw'))
        return seen[1] .. ',' .. seen[2] .. '|' .. first .. '|' .. o .. '|' .. sum .. '|' .. dofile(ROOT .. '/script.lua') ..
               '|' .. missing .. '|' .. bad
    )";
    // 'three' is missing because seen was filled before the append. loadfile ran the script with x
    // = 40 in its own environment, 40 + 2 = 42; dofile uses the globals, where x is unset, and
    // gives 0 + 2 = 2. A missing file returns its message, a bad mode raises one.
    EXPECT_EQ(run(chunk), "one,two|one|written|42|2|" + m_root + "/none: No such file or directory|" +
                              "bad argument #2 to 'io.open' (invalid mode)");
    // A loop that breaks closes the file (generic for's closing value), one that ends too.
    EXPECT_EQ(run("local f for l, _, _, file in io.lines(ROOT .. '/notes.txt') do break end "
                  "local it, _, _, file = io.lines(ROOT .. '/notes.txt') for l in it do end return io.type(file)"),
              "closed file");
    // loadfile's mode holds for text chunks, as in stock Lua; a binary chunk is refused whatever
    // the mode (stock Lua loads it in modes b and bt).
    struct Load
    {
        const char* call;
        const char* expected;
    };
    // With mode 't' the binary chunk gets the mode message, not the refusal text: the mode has the
    // first word there.
    const Load loads[] = {
        {"select(2, loadfile(ROOT .. '/script.lua', 'b'))", "attempt to load a text chunk (mode is 'b')"},
        {"loadfile(ROOT .. '/script.lua', 't')()", "2"},
        {"select(2, loadfile(ROOT .. '/bin.luac'))", Vantu::luaload::kBinaryRefusedText},
        {"select(2, loadfile(ROOT .. '/bin.luac', 'b'))", Vantu::luaload::kBinaryRefusedText},
        {"select(2, loadfile(ROOT .. '/bin.luac', 't'))", "attempt to load a binary chunk (mode is 't')"},
    };
    for (const Load& load : loads)
    {
        // Writes bin.luac anew for each row, while script.lua is still the one from the chunk
        // above, so that chunk has to run first.
        EXPECT_EQ(run(std::string("local s = io.open(ROOT .. '/bin.luac', 'wb') s:write(string.dump(function() end)) "
                                  "s:close() return ") +
                      load.call),
                  load.expected)
            << load.call;
    }
}

TEST(LuaBindRefTest, ReferencesReleaseAndGoInertWithTheirState)
{
    // Declared outside the block so that it outlives the state it refers to.
    Ref ref;
    {
        State state;
        lua_pushinteger(state, 42);
        ref.set(state);
        ASSERT_TRUE(ref.valid());
        ref.push(state);
        EXPECT_EQ(lua_tointeger(state, -1), 42);
        lua_pop(state, 1);
        Ref moved = std::move(ref);
        EXPECT_FALSE(ref.valid());
        // Moved back so that ref itself holds the value when the state closes. Left in moved, it
        // would be gone before that, and the check after the block would prove nothing.
        ref = std::move(moved);
    }
    EXPECT_FALSE(ref.valid()) << "the state closed";
    ref.reset(); // touches nothing of the closed state
}

// The value lives on a thread of its own: kept through collections, pushed unchanged on the
// main stack and on a coroutine's, released on reset and replaced by a second set.
TEST(LuaBindRefTest, PinnedValuesSurviveCollectionsAndGoWithResetAndTheirState)
{
    PinnedRef pinned;
    {
        State state;
        lua_State* L = state.get();
        lua_newtable(L);
        // One copy goes to the global and one to the pin, since each call takes a value off the
        // stack.
        lua_pushvalue(L, -1);
        lua_setglobal(L, "original");
        pinned.set(state);
        ASSERT_TRUE(pinned.valid());
        EXPECT_EQ(lua_gettop(L), 0) << "the value was taken from the stack";
        // With the global cleared, the pin is the only thing that keeps the table alive through
        // the collection.
        lua_pushnil(L);
        lua_setglobal(L, "original");
        lua_gc(L, LUA_GCCOLLECT);

        // The new thread stays on the main stack during the loop, which keeps it from being
        // collected.
        lua_State* co = lua_newthread(L);
        for (lua_State* target : {L, co})
        {
            const int top = lua_gettop(target);
            ASSERT_TRUE(pinned.push(target));
            EXPECT_EQ(lua_type(target, -1), LUA_TTABLE);
            EXPECT_EQ(lua_gettop(target), top + 1);
            lua_settop(target, top);
        }
        lua_pop(L, 1);

        // Set over a live pin: the next push must give 7, no longer the table.
        lua_pushinteger(L, 7);
        pinned.set(state);
        ASSERT_TRUE(pinned.push(L));
        EXPECT_EQ(lua_tointeger(L, -1), 7);
        lua_pop(L, 1);

        pinned.reset();
        EXPECT_FALSE(pinned.valid());
        // Even when it fails, push leaves a nil on the stack, so a caller has one value to pop
        // either way.
        EXPECT_FALSE(pinned.push(L));
        EXPECT_TRUE(lua_isnil(L, -1));
        lua_pop(L, 1);

        // A pin can be set again after a reset. It is filled here so that the state closes while
        // the pin still holds a value.
        lua_pushinteger(L, 8);
        pinned.set(state);
    }
    EXPECT_FALSE(pinned.valid()) << "the state closed";
    // A reset after the state has closed must do nothing to it, just as for Ref.
    pinned.reset();
}

} // namespace
