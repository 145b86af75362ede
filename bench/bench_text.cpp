// Text layout. A 200-glyph paragraph wrapped at 200 pixels, laid out and rebuilt into glyph
// quads, against measuring the same text alone (the walk over its code points, advances and
// break spaces that any layout makes; the target is within 3 times that), and the HUD's
// outlined "HP:10" rebuilt against measuring it. Pages are stand-in textures of the right size:
// no GPU work is measured.

#include "r2/Text.h"
#include "r2/BatchElem.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "rd/Font.h"
#include "support/BenchFont.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using vantu_bench::benchFont;

const char* paragraph()
{
    static const std::string text = [] {
        const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog,", "then"};
        std::string t;
        for (int i = 0; t.size() < 200; ++i)
        {
            if (!t.empty())
                t += ' ';
            t += words[i % 10];
        }
        t.resize(200);
        return t;
    }();
    return text.c_str();
}

void paragraphOurs(benchmark::State& state)
{
    r2::Text text(benchFont(), paragraph(), nullptr);
    text.setMaxWidth(200);
    for (auto _ : state)
    {
        text.rebuild();
        benchmark::DoNotOptimize(text.getFirstElem());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}

void paragraphPeer(benchmark::State& state)
{
    r2::Text text(benchFont(), nullptr, nullptr);
    text.setMaxWidth(200);
    for (auto _ : state)
        benchmark::DoNotOptimize(text.measure(paragraph()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}

void hudOurs(benchmark::State& state)
{
    r2::Text text(benchFont(), "HP:10", nullptr);
    text.addOutline(r::Color(0, 0, 0, 1), 1.0f);
    text.addDropShadow(1.0f, 1.0f, r::Color(0, 0, 0, 0.5f));
    for (auto _ : state)
    {
        text.setText("HP:10");
        benchmark::DoNotOptimize(text.getFirstElem());
    }
}

void hudPeer(benchmark::State& state)
{
    r2::Text text(benchFont(), nullptr, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(text.measure("HP:10"));
}

int registerAll()
{
    benchmark::RegisterBenchmark("TextParagraph200:ours", paragraphOurs)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("TextParagraph200:peer", paragraphPeer)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("TextHudOutlined:ours", hudOurs)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("TextHudOutlined:peer", hudPeer)->Unit(benchmark::kMicrosecond);
    return 0;
}
const int g_registered = registerAll();
const int g_targets = vantu_bench::addTarget("TextParagraph200", 3.0);

} // namespace

namespace {

// What one glyph quad costs the pools alone: an element and its tile taken and given back.
void elemCycle(benchmark::State& state)
{
    r2::Batch batch;
    for (auto _ : state)
    {
        for (int i = 0; i < 200; ++i)
            batch.add(r2::BatchElem::fromPool());
        // The head is the element added last: the pools take it back from the ends of their lists.
        while (r2::BatchElem* e = batch.getFirstElem())
        {
            e->destroy();
            if (batch.getFirstElem() == e)
                batch.remove(e);
        }
    }
}
const int g_elemCycle = (benchmark::RegisterBenchmark("TextElemCycle200", elemCycle)->Unit(benchmark::kMicrosecond), 0);

} // namespace
