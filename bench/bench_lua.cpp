// The script host's per-frame re-evaluation of an empty entry function, against a bare
// lua_pcall of the same function on the same state (the floor of any protected call); a bound
// C++ method called from Lua through the binding layer's checked trampoline, against a
// hand-written lua_CFunction doing the same work; and the reload of a 200 KB script, which the
// Lua compiler dominates (measured to set expectations, no peer).

#include "engine_cpp/1-texts/Str.h"
#include "rd/LuaScriptHost.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// A host whose script is given as text (no file below a data folder is needed).
class BenchHost : public rd::LuaScriptHost
{
public:
    explicit BenchHost(const std::string& text) : rd::LuaScriptHost("bench.lua", nullptr, "main")
    {
        onError = [](const std::string& e) { std::fprintf(stderr, "%s", e.c_str()); };
        loadText(text.data(), text.size());
    }
};

// The shared context, built, with the globals the method loops use.
lua_State* preparedState()
{
    BenchHost warmUp("function main() end");
    lua_State* L = rd::LuaScriptHost::getGlobalState().get();
    rd::lua::pushOwned<Vantu::Str>(L);
    lua_setglobal(L, "text");
    return L;
}

void reevalOurs(benchmark::State& state)
{
    BenchHost host("function main() end");
    for (auto _ : state)
        host.reeval();
}

void reevalPeer(benchmark::State& state)
{
    BenchHost host("function main() end");
    lua_State* L = rd::LuaScriptHost::getGlobalState().get();
    host.entryFunction.push(L);
    const int function = lua_gettop(L);
    for (auto _ : state)
    {
        lua_pushvalue(L, function);
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
    }
    lua_settop(L, 0);
}

constexpr const char* kCallLoop = "function main() local s = text for i = 1, 1000 do s:set('x') end end";

void methodOurs(benchmark::State& state)
{
    preparedState();
    BenchHost host(kCallLoop);
    for (auto _ : state)
        host.reeval();
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The floor: a C function that checks its two arguments and sets the text, with no layer,
// called as a global (one table lookup, as the method lookup of ours).
int bareSet(lua_State* L)
{
    auto* text = static_cast<Vantu::Str*>(rd::lua::toObject(L, 1, rd::lua::typeOf<Vantu::Str>()));
    const char* value = lua_tostring(L, 2);
    if (!text || !value)
        return luaL_error(L, "bad arguments");
    text->set(value);
    return 0;
}

void methodPeer(benchmark::State& state)
{
    lua_State* L = preparedState();
    lua_pushcfunction(L, bareSet);
    lua_setglobal(L, "bareSet");
    BenchHost host("function main() local s = text for i = 1, 1000 do bareSet(s, 'x') end end");
    for (auto _ : state)
        host.reeval();
    state.SetItemsProcessed(state.iterations() * 1000);
}

void reload200k(benchmark::State& state)
{
    std::string text;
    for (int i = 0; text.size() < 200 * 1024; ++i)
        text += "function f" + std::to_string(i) + "(a, b) local t = {a, b, " + std::to_string(i) +
                "} return t[1] + t[2] * 2 end\n";
    text += "function main() end\n";
    BenchHost host(text);
    for (auto _ : state)
        host.loadText(text.data(), text.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const int g_targets = (vantu_bench::addTarget("LuaHost/reeval", 1.5),
                       vantu_bench::addTarget("LuaHost/method1000", 2.0));

} // namespace

BENCHMARK(reevalOurs)->Name("LuaHost/reeval:ours");
BENCHMARK(reevalPeer)->Name("LuaHost/reeval:peer");
BENCHMARK(methodOurs)->Name("LuaHost/method1000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(methodPeer)->Name("LuaHost/method1000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(reload200k)->Name("LuaHost/reload200KB")->Unit(benchmark::kMillisecond);
