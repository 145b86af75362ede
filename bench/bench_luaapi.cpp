// The framework's Lua API: a bound node setter called 1,000,000 times from a script against a
// hand-written lua_CFunction doing the same work, run by the same host under the same budget
// hook (the floor of any call from Lua); the same calls made from C++ are shown beside them,
// with an empty lua_CFunction with and without the hook (the interpreter's own floor). And a
// property read and write (n.x = n.x + 1) against a hand-written lua_CFunction pair doing the
// same work with no layer.

#include "r2/Node.h"
#include "rd/LuaScriptHost.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kCalls = 1000000;

class BenchHost : public rd::LuaScriptHost
{
public:
    explicit BenchHost(const std::string& text) : rd::LuaScriptHost("bench.lua", nullptr, "main")
    {
        onError = [](const std::string& e) { std::fprintf(stderr, "%s", e.c_str()); };
        loadText(text.data(), text.size());
    }
};

// The shared context, built, with the node as the global "node".
void prepare(r2::Node& node)
{
    BenchHost warmUp("function main() end");
    lua_State* L = rd::LuaScriptHost::getGlobalState().get();
    rd::lua::pushWeak(L, &node, rd::lua::typeOf<r2::Node>());
    lua_setglobal(L, "node");
}

void setPosOurs(benchmark::State& state)
{
    r2::Node node;
    prepare(node);
    BenchHost host("function main() local n = node for i = 1, 1000000 do n:setPos(i, i, 0) end end");
    for (auto _ : state)
        host.reeval();
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// The same calls from C++, for scale.
void setPosCpp(benchmark::State& state)
{
    r2::Node node;
    r2::Node* volatile target = &node;
    for (auto _ : state)
    {
        for (int i = 1; i <= kCalls; ++i)
            target->setPos(i, i, 0);
        benchmark::DoNotOptimize(node.x);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// The peer: the same loop over a hand-written lua_CFunction that checks its four arguments and
// sets the position (no layer), registered as a global, run by the same host and budget.
int bareSetPos(lua_State* L)
{
    auto* n = static_cast<r2::Node*>(rd::lua::toObject(L, 1, rd::lua::typeOf<r2::Node>()));
    if (!n || lua_gettop(L) != 4)
        return luaL_error(L, "bad arguments");
    n->setPos(luaL_checknumber(L, 2), luaL_checknumber(L, 3), luaL_checknumber(L, 4));
    return 0;
}

void setPosPeer(benchmark::State& state)
{
    r2::Node node;
    prepare(node);
    lua_register(rd::LuaScriptHost::getGlobalState().get(), "bareSetPos", bareSetPos);
    BenchHost host("function main() local n = node for i = 1, 1000000 do bareSetPos(n, i, i, 0) end end");
    for (auto _ : state)
        host.reeval();
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// The interpreter's own floor under the layer: the same loop over a lua_CFunction that does
// nothing, run as a plain protected call with no hook, and under the script budget with its
// count hook (every instruction then goes through Lua's hook dispatch).
int emptyCall(lua_State*)
{
    return 0;
}

void runEmptyCalls(benchmark::State& state, bool hooked)
{
    r2::Node node;
    prepare(node);
    lua_State* L = rd::LuaScriptHost::getGlobalState().get();
    lua_register(L, "emptyCall", emptyCall);
    if (luaL_loadstring(L, "local n = node for i = 1, 1000000 do emptyCall(n, i, i, 0) end") != LUA_OK)
    {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    if (!hooked)
        lua_sethook(L, nullptr, 0, 0);
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        int status = LUA_OK;
        if (hooked)
        {
            const rd::lua::InstructionBudget budget(L);
            status = lua_pcall(L, 0, 0, 0);
        }
        else
            status = lua_pcall(L, 0, 0, 0);
        if (status != LUA_OK)
        {
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            break;
        }
    }
    // The state keeps its budget hook for the rows after this one.
    rd::lua::InstructionBudget::install(L);
    luaL_unref(L, LUA_REGISTRYINDEX, chunk);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void setPosEmptyC(benchmark::State& state)
{
    runEmptyCalls(state, false);
}

void setPosEmptyCHooked(benchmark::State& state)
{
    runEmptyCalls(state, true);
}

void propertyOurs(benchmark::State& state)
{
    r2::Node node;
    prepare(node);
    BenchHost host("function main() local n = node for i = 1, 1000 do n.x = n.x + 1 end end");
    for (auto _ : state)
        host.reeval();
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The floor: getX(n) and setX(n, v) as bare C functions over the same box.
r2::Node* nodeAt(lua_State* L)
{
    auto* n = static_cast<r2::Node*>(rd::lua::toObject(L, 1, rd::lua::typeOf<r2::Node>()));
    if (!n)
        luaL_error(L, "bad node");
    return n;
}

int bareGetX(lua_State* L)
{
    lua_pushnumber(L, nodeAt(L)->x);
    return 1;
}

int bareSetX(lua_State* L)
{
    nodeAt(L)->x = luaL_checknumber(L, 2);
    return 0;
}

void propertyPeer(benchmark::State& state)
{
    r2::Node node;
    prepare(node);
    lua_State* L = rd::LuaScriptHost::getGlobalState().get();
    lua_register(L, "getX", bareGetX);
    lua_register(L, "setX", bareSetX);
    BenchHost host("function main() local n = node for i = 1, 1000 do setX(n, getX(n) + 1) end end");
    for (auto _ : state)
        host.reeval();
    state.SetItemsProcessed(state.iterations() * 1000);
}

const int g_targets = (vantu_bench::addTarget("LuaApi/setPos1M", 1.5),
                       vantu_bench::addTarget("LuaApi/property1000", 2.0));

} // namespace

BENCHMARK(setPosOurs)->Name("LuaApi/setPos1M:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(setPosPeer)->Name("LuaApi/setPos1M:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(setPosCpp)->Name("LuaApi/setPos1M:cpp")->Unit(benchmark::kMillisecond);
BENCHMARK(setPosEmptyC)->Name("LuaApi/setPos1M:emptyC")->Unit(benchmark::kMillisecond);
BENCHMARK(setPosEmptyCHooked)->Name("LuaApi/setPos1M:emptyCHooked")->Unit(benchmark::kMillisecond);
BENCHMARK(propertyOurs)->Name("LuaApi/property1000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(propertyPeer)->Name("LuaApi/property1000:peer")->Unit(benchmark::kMicrosecond);
