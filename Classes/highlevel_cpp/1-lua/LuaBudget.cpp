#include "highlevel_cpp/1-lua/LuaBudget.h"

#include "engine_cpp/1-debug/VantuAssert.h"

// Debian's C++ build of Lua: its API has C++ linkage.
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <optional>

namespace Vantu::luabudget {

namespace {

// Registry keys (their addresses): the state's counter, and the weak-keyed table that gives
// each table with a finalizer its sentinel.
const char kCounterKey = 0;
const char kSentinelsKey = 0;
// The metatable of sentinels: a userdata whose user value is the table it finalizes.
constexpr const char* kSentinelMeta = "vantu.lua.finalizer";
// Lua's own message of an error while its message handler runs (LUA_ERRERR).
constexpr const char* kErrorInErrorHandling = "error in error handling";

void setInterval(lua_State* L, const Counter& counter, int interval)
{
    if (counter.hook)
        lua_sethook(L, counter.hook, LUA_MASKCOUNT, interval);
}

// A budget spent on a thread of our own is spent for the thread that started it too: it
// raises at its next instruction.
void raiseOnSpent(lua_State* L, const Counter* counter)
{
    if (counter && counter->running && counter->spent)
        setInterval(L, *counter, 1);
}

Counter* counterOf(lua_State* L)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kCounterKey);
    Counter* counter = static_cast<Counter*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return counter;
}

// The table's mark is spent once its finalizer starts: a setmetatable in the finalizer or
// later marks it again, with a new sentinel, as Lua marks an object again.
void forgetSentinel(lua_State* L, int sentinel, int object)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kSentinelsKey);
    lua_pushvalue(L, object);
    lua_rawget(L, -2);
    const bool current = lua_rawequal(L, -1, sentinel);
    lua_pop(L, 1);
    if (current)
    {
        lua_pushvalue(L, object);
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

// The body of a finalizer's thread: the finalizer (argument 1) called with its table, as Lua
// calls one, where it cannot yield.
int callFinalizer(lua_State* L)
{
    lua_call(L, 1, 0);
    return 0;
}

// __gc of sentinels: the finalizer of the table, as Lua finds it at collection (its
// metatable's raw __gc), called on a new thread, where hooks run.
int runFinalizer(lua_State* L)
{
    lua_settop(L, 1);
    lua_getiuservalue(L, 1, 1);
    forgetSentinel(L, 1, 2);
    if (!lua_getmetatable(L, 2))
        return 0;
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, -2) != LUA_TFUNCTION)
        return 0;
    Counter* counter = counterOf(L);
    lua_State* thread = lua_newthread(L);
    lua_pushcfunction(L, callFinalizer);
    lua_pushvalue(L, -3);
    lua_pushvalue(L, 2);
    lua_xmove(L, thread, 3);
    int status = LUA_OK;
    {
        // Started from C++ (a collection, a close): a budget of its own.
        std::optional<Scope> own;
        if (counter && !counter->running)
            own.emplace(thread, *counter);
        if (counter)
            setInterval(thread, *counter, counter->spent ? 1 : kHookInterval);
        int results = 0;
        status = lua_resume(thread, L, 2, &results);
    }
    raiseOnSpent(L, counter);
    if (status != LUA_OK)
    {
        const char* message = lua_type(thread, -1) == LUA_TSTRING ? lua_tostring(thread, -1) : "(no message)";
        VANTU_REPORT(-1, "finalizer", "error in __gc: %s", message);
    }
    return 0;
}

// The sentinel of the table at index: one per mark, as Lua marks an object once until its
// finalizer runs.
void giveSentinel(lua_State* L, int object)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kSentinelsKey);
    lua_pushvalue(L, object);
    if (lua_rawget(L, -2) != LUA_TNIL)
    {
        lua_pop(L, 2);
        return;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, object);
    lua_newuserdatauv(L, 0, 1);
    lua_pushvalue(L, object);
    lua_setiuservalue(L, -2, 1);
    luaL_setmetatable(L, kSentinelMeta);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// The base library's setmetatable, but a metatable with a __gc marks the table for the
// guarded runner instead of for Lua's own finalization, which runs with hooks off.
int guardedSetmetatable(lua_State* L)
{
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    if (type == LUA_TTABLE)
    {
        lua_pushliteral(L, "__gc"); // 3
        lua_pushvalue(L, 3);
        if (lua_rawget(L, 2) != LUA_TNIL) // 4: the finalizer
        {
            // Everything that allocates first: between the two raw sets nothing can collect.
            giveSentinel(L, 1);
            lua_pushvalue(L, 3);
            lua_pushnil(L);
            lua_rawset(L, 2);
            lua_pushvalue(L, 2);
            lua_setmetatable(L, 1);
            lua_pushvalue(L, 3);
            lua_pushvalue(L, 4);
            lua_rawset(L, 2);
            lua_settop(L, 1);
            return 1;
        }
        lua_settop(L, 2);
    }
    lua_setmetatable(L, 1);
    return 1;
}

// The message handler of a guarded xpcall: the script's handler (upvalue 1), called as Lua
// calls a handler, on the thread that failed and its stack. Lua calls it inside the hook when
// the budget's error is raised there, with hooks off, where a handler that loops could not be
// stopped; but then the budget is spent and the handler would raise at its first instruction:
// it is not called, and the call ends as Lua ends one whose handler raises.
int runHandler(lua_State* L)
{
    const Counter* counter = counterOf(L);
    if (counter && counter->running && counter->spent)
    {
        lua_pushstring(L, kErrorInErrorHandling);
        return 1;
    }
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    // A handler that raises comes back here with its own error, as in Lua, until the C stack
    // gives out with Lua's own error-in-error-handling result.
    lua_call(L, 1, 1);
    return 1;
}

// The results of a guarded xpcall, as the base library gives them; extra: the slots below the
// function's results.
int finishXpcall(lua_State* L, int status, lua_KContext extra)
{
    if (status != LUA_OK && status != LUA_YIELD)
    {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    return lua_gettop(L) - static_cast<int>(extra);
}

// xpcall(f, handler, ...) as the base library's, with the handler run by runHandler. One C
// level a call, as the base library's costs.
int guardedXpcall(lua_State* L)
{
    const int arguments = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, runHandler, 1);
    lua_replace(L, 2);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);
    const int status = lua_pcallk(L, arguments - 2, LUA_MULTRET, 2, 2, finishXpcall);
    return finishXpcall(L, status, 2);
}

} // namespace

void count(lua_State* L, Counter* counter)
{
    if (!counter)
        return;
    const int interval = lua_gethookcount(L);
    if (!counter->running)
    {
        // A thread left at every instruction by a spent budget goes back to the interval.
        if (interval != kHookInterval)
            setInterval(L, *counter, kHookInterval);
        return;
    }
    if (!counter->spent)
    {
        counter->used += static_cast<uint64_t>(interval);
        if (counter->limit == 0 || counter->used <= counter->limit)
        {
            if (interval != kHookInterval)
                setInterval(L, *counter, kHookInterval);
            return;
        }
        counter->spent = true;
    }
    // Spent: this thread raises at every instruction until the budget ends.
    if (interval != 1)
        setInterval(L, *counter, 1);
    luaL_error(L, "%s", kLimitText);
}

Scope::Scope(lua_State* L, Counter& counter)
{
    if (counter.running)
        return;
    counter.running = true;
    counter.spent = false;
    counter.used = 0;
    m_state = L;
    m_counter = &counter;
    if (counter.hook && (lua_gethook(L) != counter.hook || lua_gethookcount(L) != kHookInterval))
        setInterval(L, counter, kHookInterval);
}

Scope::~Scope()
{
    if (!m_counter)
        return;
    m_counter->running = false;
    if (m_counter->spent)
    {
        m_counter->spent = false;
        setInterval(m_state, *m_counter, kHookInterval);
    }
}

void guardFinalizers(lua_State* L, Counter& counter)
{
    lua_pushlightuserdata(L, &counter);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kCounterKey);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kSentinelsKey);
    if (luaL_newmetatable(L, kSentinelMeta))
    {
        lua_pushcfunction(L, runFinalizer);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
    lua_pushcfunction(L, guardedSetmetatable);
    lua_setglobal(L, "setmetatable");
    if (lua_getglobal(L, "xpcall") == LUA_TFUNCTION)
    {
        lua_pushcclosure(L, guardedXpcall, 1);
        lua_setglobal(L, "xpcall");
    }
    else
        lua_pop(L, 1);
    // io's files: a __gc given to their metatable would run with hooks off.
    if (luaL_getmetatable(L, LUA_FILEHANDLE) == LUA_TTABLE)
        protectMetatable(L, LUA_FILEHANDLE);
    lua_pop(L, 1);
}

void protectMetatable(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__metatable");
}

} // namespace Vantu::luabudget
