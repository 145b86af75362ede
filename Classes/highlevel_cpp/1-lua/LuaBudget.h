#pragma once
// The instruction budget of every Lua state of the program (the engine's own and the
// framework's), so that no script runs for ever.
//
// - A count hook adds up the instructions run while a Scope is held; past the limit the budget
//   is spent, and a spent budget stays spent: from then on every thread of the state raises
//   kLimitText at each instruction, so a pcall, a coroutine or an error handler cannot swallow
//   it; it ends only when the outermost Scope ends, back in C++. Until the limit the hook runs
//   every kHookInterval instructions and costs nothing more.
// - Lua runs finalizers with hooks off, so a __gc that loops could never be stopped. With
//   guardFinalizers a script's finalizer runs on a thread of its own with the hook on (where,
//   as in Lua, it cannot yield): inside a running budget it counts against it; started from
//   C++ (a collection, lua_close) it runs under a budget of its own. A finalizer that fails, the budget's error included, is
//   reported and dropped. A finalizer marked again (setmetatable in its __gc) runs again, as
//   in Lua. An xpcall's message handler runs where Lua runs it, except when the budget is
//   spent: Lua would call it with hooks off, so it is not called and the xpcall gives Lua's
//   error-in-error-handling result, which a handler that raises gives too.
//
// Debian's C++ build of Lua: errors unwind C++ frames.

#include <cstdint>

struct lua_State;
struct lua_Debug;

namespace Vantu::luabudget {

// The error a script gets when it runs past its budget.
constexpr const char* kLimitText = "script instruction limit reached";
// The count hook runs every this many instructions until the budget is spent.
constexpr int kHookInterval = 1000;

// The count of one state, kept by its owner; the owner's hook finds it and calls count().
struct Counter
{
    // Instructions a budget may run; 0: no limit.
    uint64_t limit = 0;
    uint64_t used = 0;
    bool running = false;
    bool spent = false;
    // The state's count hook (set on threads that run budgeted code).
    void (*hook)(lua_State*, lua_Debug*) = nullptr;
};

// The hook's step on the thread L with its state's counter (null: none, nothing happens).
void count(lua_State* L, Counter* counter);

// Held around a call from C++ into Lua on L: a new budget, unless one is running (nested
// calls count against the outermost). Sets the counter's hook on L when L lacks it.
class Scope
{
public:
    Scope(lua_State* L, Counter& counter);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    lua_State* m_state = nullptr;
    Counter* m_counter = nullptr;
};

// Once the base library is open: the counter is kept with the state, setmetatable is replaced
// by one that gives a table's finalizer to a guarded runner (a __gc given to the metatable
// later is found as Lua finds it, at collection), xpcall by one whose handler is guarded,
// and the metatables of io's files are closed to scripts. The counter must outlive the state.
void guardFinalizers(lua_State* L, Counter& counter);

// Closes a metatable to scripts (getmetatable gives name), so that no script can give the
// objects made with it a finalizer. The metatable is on top of the stack (left there).
void protectMetatable(lua_State* L, const char* name);

} // namespace Vantu::luabudget
