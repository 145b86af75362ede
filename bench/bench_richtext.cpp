// Rich text rebuilds. A 1000-character text with about 50 tags and emphasis runs, rebuilt from
// its tree into glyph quads, against a plain text rebuild of the same characters (the layout
// any rich text makes; the target is within 2 times that); a tag-heavy text (200 tags in 1000
// characters) against the same, and the char map's cost on the first. Pages are stand-in
// textures: no GPU work is measured.

#include "ri18n/RichText.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "rd/Font.h"
#include "rs/Framework.h"
#include "support/BenchFont.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The tags' fonts and the default font are the benchmark font.
rd::Font* benchFont()
{
    static rd::Font* font = [] {
        rd::Font* f = vantu_bench::benchFont();
        rs::defaultFont = f;
        return f;
    }();
    return font;
}

// Words of 4 letters and a space; every step-th word wrapped in one of the markup forms.
struct Sample
{
    std::string markup;
    std::string plain;
};

Sample sample(int step)
{
    const char* forms[][2] = {{"*", "*"}, {"<color val=\"#ff0000\">", "</color>"}, {"**", "**"}, {"<em>", "</em>"}};
    Sample s;
    for (int i = 0; s.plain.size() < 1000; ++i)
    {
        const std::string word = std::string(1, char('a' + i % 26)) + "ord ";
        s.plain += word;
        if (i % step == 0)
        {
            const auto& f = forms[(i / step) % 4];
            s.markup += std::string(f[0]) + word + f[1];
        }
        else
            s.markup += word;
    }
    return s;
}

void rebuildRich(benchmark::State& state, int step, bool charMap)
{
    const Sample s = sample(step);
    ri18n::RichText text(benchFont(), s.markup.c_str(), nullptr);
    text.charMapEnabled = charMap;
    text.setMaxWidth(300);
    for (auto _ : state)
    {
        text.rebuild();
        benchmark::DoNotOptimize(text.getFirstElem());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.plain.size()));
}

void rebuildPlain(benchmark::State& state, int step)
{
    const Sample s = sample(step);
    r2::Text text(benchFont(), s.plain.c_str(), nullptr);
    text.setMaxWidth(300);
    for (auto _ : state)
    {
        text.rebuild();
        benchmark::DoNotOptimize(text.getFirstElem());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.plain.size()));
}

// About 200 words: one in four is marked for about 50 tags, every one for about 200.
constexpr int kTagsEvery4 = 4;
constexpr int kTagsEveryWord = 1;

int registerAll()
{
    benchmark::RegisterBenchmark("RichTextRebuild1000:ours", [](benchmark::State& s) {
        rebuildRich(s, kTagsEvery4, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("RichTextRebuild1000:peer", [](benchmark::State& s) {
        rebuildPlain(s, kTagsEvery4);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("RichTextTagHeavy1000:ours", [](benchmark::State& s) {
        rebuildRich(s, kTagsEveryWord, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("RichTextTagHeavy1000:peer", [](benchmark::State& s) {
        rebuildPlain(s, kTagsEveryWord);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("RichTextRebuildCharMap1000", [](benchmark::State& s) {
        rebuildRich(s, kTagsEvery4, true);
    })->Unit(benchmark::kMicrosecond);
    return 0;
}
const int g_registered = registerAll();
const int g_targets = vantu_bench::addTarget("RichTextRebuild1000", 2.0);

} // namespace
