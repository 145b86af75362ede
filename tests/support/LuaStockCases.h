#pragma once
// Scripts whose results under the instruction budget must be those of the stock interpreter:
// finalizers marked again, message handlers that fail, nested xpcall calls and load's mode.
// Each state's test runs every case in its own state and compares what the script said.
//
// The stock column is what Debian's lua5.4 (Lua 5.4.4) printed for the same script, run by hand
// with say = print, the collection or the end of the interpreter after it. Where the budget
// or the refusal of binary chunks gives another result, expected says what and why.

#include <string>

namespace vtest::luastock {

// What follows the chunk: nothing, a full collection from C++, or the close of the state.
enum class After
{
    Nothing,
    Collect,
    Close,
};

struct Case
{
    const char* label;
    // Run after kPrelude; reports through say(text), one line a call.
    const char* script;
    After after;
    // The state's lines, as said; "limit" when the chunk ended with the budget's error.
    const char* stock;
    // Null: the stock result. Otherwise this state's result, where stock Lua has none or is
    // unsafe.
    const char* expected;
    // Needs the coroutine library (the script host's state has it; the engine's and the
    // console's do not).
    bool coroutines;
    // Null: as expected. The engine's script state, where its memory limit (64 MiB) ends a
    // runaway recursion before Lua's stack limit does (stock Lua took 76 MiB for it): a memory
    // error, which Lua hands to no message handler.
    const char* engine = nullptr;
};

// raise: an error with a string value and no framework function involved (the script host's
// "error" traces and returns).
constexpr const char* kPrelude =
    "local function raise(m) assert(false, m) end local function loop() while true do end end ";

// clang-format off
constexpr Case kCases[] = {
    // Message handlers that fail: stock Lua calls the handler again with its own error until
    // the C stack runs out, then gives its error-in-error-handling result.
    {"a handler that raises",
     "local ok, m = xpcall(function() raise('x') end, function() raise('y') end) say(tostring(ok) .. ' ' .. m)",
     After::Nothing, "false error in error handling\n", nullptr, false},
    {"a handler that raises once is called again with its own error",
     "local n = 0 local ok, m = xpcall(function() raise('x') end, "
     "function() n = n + 1 if n == 1 then raise('y') end return 'handled ' .. n end) "
     "say(tostring(ok) .. ' ' .. m)",
     After::Nothing, "false handled 2\n", nullptr, false},
    {"a handler that overflows the stack",
     "local ok, m = xpcall(function() raise('x') end, "
     "function() local function f() return f() + 1 end return f() end) say(tostring(ok) .. ' ' .. m)",
     After::Nothing, "false error in error handling\n", nullptr, false, "false not enough memory\n"},
    {"a handler that yields outside a coroutine",
     "local ok, m = xpcall(function() raise('x') end, coroutine.yield) say(tostring(ok) .. ' ' .. m)",
     After::Nothing, "false error in error handling\n", nullptr, true},
    {"a handler that yields inside a coroutine",
     "coroutine.wrap(function() local ok, m = xpcall(function() raise('x') end, coroutine.yield) "
     "say(tostring(ok) .. ' ' .. m) end)()",
     After::Nothing, "false error in error handling\n", nullptr, true},
    {"a handler runs on the thread of its xpcall and cannot yield",
     "coroutine.wrap(function() local co = coroutine.running() local ok, m = xpcall(function() raise('x') end, "
     "function() return tostring(coroutine.running() == co) .. ' ' .. tostring(coroutine.isyieldable()) end) "
     "say(m) end)()",
     After::Nothing, "true false\n", nullptr, true},
    {"a body and a handler that recurse through pcall",
     "local function ploop() assert(pcall(ploop)) end local ok, m = xpcall(ploop, ploop) "
     "say(tostring(ok) .. ' ' .. m)",
     After::Nothing, "false error in error handling\n", nullptr, false},
    {"a handler runs on the stack that overflowed",
     "local function over() return 1 + over() end local ok, m = xpcall(over, function(m) "
     "local ok2, m2 = pcall(over) return (m:match('stack overflow') or m) .. ', then ' .. m2 end) "
     "say(tostring(ok) .. ' ' .. m)",
     After::Nothing, "false stack overflow, then error in error handling\n", nullptr, false,
     "false not enough memory\n"},
    {"a body yields across xpcall",
     "local co = coroutine.wrap(function() local ok, v = xpcall(function() coroutine.yield('y') return 2 end, "
     "print) say(tostring(ok) .. ' ' .. v) end) say(co()) co()",
     After::Nothing, "y\ntrue 2\n", nullptr, true},
    {"a body and a handler that loop",
     "xpcall(loop, loop) say('after')",
     After::Nothing, "(runs for ever)\n", "limit\n", false},
    {"a handler that loops",
     "xpcall(function() raise('x') end, loop) say('after')",
     After::Nothing, "(runs for ever)\n", "limit\n", false},
    // Each nested xpcall costs one C level: stock Lua reaches 198 levels under its 200.
    {"nested xpcall calls",
     "local depth, last = 0 local function nest() depth = depth + 1 "
     "local ok, m = xpcall(nest, function(m) return m end) last = last or m end nest() "
     "say((depth >= 198 and '198 or more' or tostring(depth)) .. ' ' .. last)",
     After::Nothing, "198 or more C stack overflow\n", nullptr, false},
    // Finalizers marked again run again.
    {"a finalizer marked again runs at the next collection",
     "local runs = 0 local mt = {} mt.__gc = function(o) runs = runs + 1 if runs == 1 then setmetatable(o, mt) end end "
     "setmetatable({}, mt) collectgarbage() collectgarbage() say(tostring(runs))",
     After::Nothing, "2\n", nullptr, false},
    {"a finalizer marked again runs at a collection from outside",
     "local runs = 0 local mt = {} mt.__gc = function(o) runs = runs + 1 say('gc ' .. runs) "
     "if runs == 1 then setmetatable(o, mt) end end setmetatable({}, mt) collectgarbage()",
     After::Collect, "gc 1\ngc 2\n", nullptr, false},
    {"a finalizer marked again runs at the close",
     "local runs = 0 local mt = {} mt.__gc = function(o) runs = runs + 1 say('gc ' .. runs) "
     "if runs == 1 then keep = o setmetatable(o, mt) end end setmetatable({}, mt) collectgarbage()",
     After::Close, "gc 1\ngc 2\n", nullptr, false},
    {"a finalizer marked again while the state closes runs once",
     "local runs = 0 local mt = {} mt.__gc = function(o) runs = runs + 1 say('gc ' .. runs) setmetatable(o, mt) end "
     "keep = setmetatable({}, mt)",
     After::Close, "gc 1\n", nullptr, false},
    {"a finalizer cannot yield",
     "setmetatable({}, {__gc = function() say(tostring(coroutine.isyieldable())) end}) collectgarbage() "
     "setmetatable({}, {__gc = function() coroutine.yield() say('after') end}) collectgarbage() say('done')",
     After::Nothing, "false\ndone\n", nullptr, true},
    {"a finalizer that resurrects its object without a mark runs once",
     "local runs = 0 local mt = {} mt.__gc = function(o) runs = runs + 1 kept = o end "
     "setmetatable({}, mt) collectgarbage() kept = nil collectgarbage() say(tostring(runs))",
     After::Nothing, "1\n", nullptr, false},
    // load's mode.
    {"load of a text chunk in mode b",
     "say(select(2, load('return 1', 'n', 'b')))",
     After::Nothing, "attempt to load a text chunk (mode is 'b')\n", nullptr, false},
    {"load of a text chunk in an empty mode",
     "say(select(2, load('return 1', 'n', '')))",
     After::Nothing, "attempt to load a text chunk (mode is '')\n", nullptr, false},
    {"load of a text chunk through a reader in mode b",
     "local parts, i = {'return ', '1'}, 0 "
     "say(select(2, load(function() i = i + 1 return parts[i] end, 'n', 'b')))",
     After::Nothing, "attempt to load a text chunk (mode is 'b')\n", nullptr, false},
    {"load of a text chunk in modes t and bt and by default",
     "say(load('return 1', 'n', 't')() .. load('return 2', 'n', 'bt')() .. load('return 3')())",
     After::Nothing, "123\n", nullptr, false},
    {"load of a binary chunk in mode t",
     "say(select(2, load(string.dump(function() return 1 end), 'n', 't')))",
     After::Nothing, "attempt to load a binary chunk (mode is 't')\n", nullptr, false},
    // Lua does not verify precompiled code: no state takes it.
    {"load of a binary chunk in mode bt",
     "local f, m = load(string.dump(function() return 1 end), 'n', 'bt') say(f and tostring(f()) or m)",
     After::Nothing, "1\n", "attempt to load a binary chunk (only text chunks are accepted)\n", false},
    {"load of a binary chunk through a reader by default",
     "local parts, i = {string.dump(function() return 1 end)}, 0 "
     "local f, m = load(function() i = i + 1 return parts[i] end) say(f and tostring(f()) or m)",
     After::Nothing, "1\n", "attempt to load a binary chunk (only text chunks are accepted)\n", false},
};
// clang-format on

// What a state's test expects of a case.
inline std::string expected(const Case& c)
{
    return c.expected ? c.expected : c.stock;
}
inline std::string expectedOfEngine(const Case& c)
{
    return c.engine ? c.engine : expected(c);
}

} // namespace vtest::luastock
