// The dialogue script lexer and parser on a generated 1 MiB sheet of dialogue and UI cells
// (plain lines, emphasis, tags, events, scripts and variables, as the sheets hold them), against
// a plain scan of the same bytes for the script's special characters with memchr, which bounds
// what any reader of the text can reach, and the parse against the lexer on the same text: the
// parser folds the lexer's tokens, so work that grows faster than the text shows as a ratio far
// above the few passes it makes. Constructor cells are timed on their own.

#include "ri18n/Constructor.h"
#include "ri18n/ScriptParser.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

namespace {

constexpr size_t kSheetSize = 1u << 20;

const std::string& sheet()
{
    static const std::string s = [] {
        static const char* const cells[] = {
            "Hello, traveller. The gate is closed tonight.\n",
            "You *really* should not go there alone.\n",
            "**Warning**: the boss wakes at midnight.\n",
            "<b>Imp</b> hunters get <color val=\"#ff0000\">double</color> pay.\n",
            "[?hp < 10] You look hurt. [give potion] Take this.\n",
            "{?first} Welcome to Kelvarrock! {unlock map}\n",
            "Your score is ::score:: and your name |getName| .\n",
            "[!alarm] Run!<br/>Now!\n",
            "[>merchant] The usual, I suppose?\n",
            "\xC3\x89t\xC3\xA9 comme hiver, la for\xC3\xAAt reste sombre.\n",
        };
        std::mt19937 rng(5);
        std::string out;
        while (out.size() < kSheetSize)
            out += cells[rng() % std::size(cells)];
        out.resize(kSheetSize);
        return out;
    }();
    return s;
}

void parseOurs(benchmark::State& state)
{
    const std::string& text = sheet();
    for (auto _ : state)
    {
        const ri18n::AstPtr root(ri18n::Script::parse(text));
        benchmark::DoNotOptimize(root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void lexOurs(benchmark::State& state)
{
    const std::string& text = sheet();
    for (auto _ : state)
    {
        const ri18n::Script::TokenList tokens = ri18n::Script::tokenizeText(text);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One memchr pass per special character: the bytes a lexer must at least look at.
void scanPeer(benchmark::State& state)
{
    const std::string& text = sheet();
    static const char specials[] = "|[]{}<>*:\\";
    for (auto _ : state)
    {
        size_t found = 0;
        for (const char* c = specials; *c; ++c)
        {
            const char* p = text.data();
            const char* end = p + text.size();
            while ((p = static_cast<const char*>(memchr(p, *c, static_cast<size_t>(end - p)))) != nullptr)
            {
                ++found;
                ++p;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void constructorCells(benchmark::State& state)
{
    std::string cell;
    for (int i = 0; i < 1000; ++i)
        cell += "anim" + std::to_string(i) + "(idle, 0.5, loop=true, \"a b\") ";
    for (auto _ : state)
    {
        const ri18n::ConstructorList list = ri18n::ConstructorList::parse(cell, ',');
        benchmark::DoNotOptimize(list.items.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cell.size()));
}

const int g_targets = (vantu_bench::addTarget("Script/parseOverLex1MiB", 3.0), 0);

} // namespace

BENCHMARK(parseOurs)->Name("Script/parse1MiB:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(scanPeer)->Name("Script/parse1MiB:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(lexOurs)->Name("Script/lex1MiB:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(scanPeer)->Name("Script/lex1MiB:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(parseOurs)->Name("Script/parseOverLex1MiB:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(lexOurs)->Name("Script/parseOverLex1MiB:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(constructorCells)->Name("Script/constructorCells")->Unit(benchmark::kMicrosecond);
