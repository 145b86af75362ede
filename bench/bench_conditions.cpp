// A dialogue trigger, "met_guard and gold >= 10 and f(2)", evaluated 1,000,000 times against a
// record (met_guard = true, gold = 12) and a call hook, against Lua 5.4 running the same
// expression as a compiled chunk over globals and a C function, called in a loop. The trigger
// language has one precedence level, so that text reads ((met_guard and gold) >= 10) and f(2),
// is false and never calls f; the grouped pair evaluates the reading Lua gives the same text
// (met_guard and (gold >= 10) and f(2)), which calls f, so both sides do the same work.
// Then a procedural grammar of ten entries expanded, against copying a text of that length.

#include "rd/Rand.h"
#include "rd/Vars.h"
#include "ri18n/CondEval.h"
#include "ri18n/CondExpr.h"
#include "ri18n/ProcGen.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr const char* kTrigger = "met_guard and gold >= 10 and f(2)";
constexpr const char* kGroupedTrigger = "met_guard and (gold >= 10) and f(2)";
constexpr int64_t kEvaluations = 1000000;

void evaluateOurs(benchmark::State& state, const char* text, bool expected)
{
    rd::Vars vars;
    vars.setBool("met_guard", true);
    vars.setInt("gold", 12);
    ri18n::CondContext context;
    context.setVars(vars);
    context.callHook = [](const char*, const ri18n::AnyVec& args) {
        return std::any(!args.empty() && ri18n::anyToInt(args[0]) == 2);
    };
    std::unique_ptr<ri18n::CondExpr> e(ri18n::CondExpr::create(text));
    int64_t held = 0;
    for (auto _ : state)
        held += e->test(context);
    if (held != (expected ? state.iterations() : 0))
        state.SkipWithError("unexpected result");
}

void triggerOurs(benchmark::State& state)
{
    evaluateOurs(state, kTrigger, false);
}
void groupedOurs(benchmark::State& state)
{
    evaluateOurs(state, kGroupedTrigger, true);
}

int luaF(lua_State* L)
{
    lua_pushboolean(L, luaL_checkinteger(L, 1) == 2);
    return 1;
}

void triggerPeer(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushboolean(L, 1);
    lua_setglobal(L, "met_guard");
    lua_pushinteger(L, 12);
    lua_setglobal(L, "gold");
    lua_pushcfunction(L, luaF);
    lua_setglobal(L, "f");
    const std::string chunk = std::string("return ") + kTrigger;
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK)
    {
        state.SkipWithError("the chunk did not compile");
        lua_close(L);
        return;
    }
    int64_t held = 0;
    for (auto _ : state)
    {
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK)
            std::abort();
        held += lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    lua_close(L);
    if (held != state.iterations())
        state.SkipWithError("the trigger did not hold");
}

constexpr const char* kGrammar = "run: ::a:: ::b:: ::c:: ::d:: ::e:: ::f:: ::g:: ::h:: ::i::\n"
                                 "a: one<br/>two<br/>three\n"
                                 "b: red<br/>green\n"
                                 "c: cat<br/>dog<br/>owl\n"
                                 "d: runs<br/>sleeps\n"
                                 "e: under<br/>over\n"
                                 "f: the<br/>a\n"
                                 "g: old<br/>new<br/>tall\n"
                                 "h: bridge<br/>tree\n"
                                 "i: today<br/>tonight";

void grammarOurs(benchmark::State& state)
{
    std::unique_ptr<ri18n::ProcGen> g(ri18n::ProcGen::parse(kGrammar));
    rd::Rand::get()->seed(5);
    size_t bytes = 0;
    for (auto _ : state)
    {
        const std::string text = ri18n::expandVariables(*g, "run");
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Copying a text of the expansion's length ten times (one per entry): the floor of any
// expansion that builds its text.
void grammarPeer(benchmark::State& state)
{
    const std::string text = "three green owl sleeps under the tall bridge tonight";
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 10; ++i)
        {
            std::string copy = text;
            benchmark::DoNotOptimize(copy.data());
        }
        bytes += text.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

} // namespace

BENCHMARK(triggerOurs)->Name("Cond/evaluate/1000000:ours")->Iterations(kEvaluations);
BENCHMARK(triggerPeer)->Name("Cond/evaluate/1000000:peer")->Iterations(kEvaluations);
BENCHMARK(groupedOurs)->Name("Cond/evaluateGrouped/1000000:ours")->Iterations(kEvaluations);
BENCHMARK(triggerPeer)->Name("Cond/evaluateGrouped/1000000:peer")->Iterations(kEvaluations);
BENCHMARK(grammarOurs)->Name("ProcGen/expand10:ours");
BENCHMARK(grammarPeer)->Name("ProcGen/expand10:peer");

namespace {
const int g_targets = vantu_bench::addTarget("Cond/evaluate*", 2.0);
const int g_grammarTarget = vantu_bench::addTarget("ProcGen/expand10", 5.0);
} // namespace
