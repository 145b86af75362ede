// One frame of 10,000 running tweens stepped by a tweener, against a plain loop that computes
// the same eased values into the same targets through the same curve and the same virtual
// write (the floor of any tween step); and 100,000 colour texts read by the colour parser,
// against strtoul on the same hexadecimal digits.

#include "Color.h"
#include "rd/Tweener.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTweens = 10000;
constexpr int kTexts = 100000;
constexpr double kStep = 1.0 / 60.0;
// Long enough that no tween ends while the benchmark runs.
constexpr double kDurationMs = 1e12;

class Target : public rs::ITweenable
{
public:
    double getValue(int32_t var) override { return values[var & 3]; }
    void setValue(int32_t var, double value) override { values[var & 3] = value; }
    double values[4] = {0, 0, 0, 0};
};

std::vector<std::unique_ptr<Target>> makeTargets()
{
    std::vector<std::unique_ptr<Target>> targets;
    for (int i = 0; i < kTweens; ++i)
        targets.push_back(std::make_unique<Target>());
    return targets;
}

void tweenStepOurs(benchmark::State& state)
{
    auto targets = makeTargets();
    rd::Tweener tweener;
    for (int i = 0; i < kTweens; ++i)
        tweener.create(targets[i].get(), rs::VX, 100.0 + i, rd::TEase, kDurationMs, false);
    for (auto _ : state)
        tweener.update(kStep);
    benchmark::DoNotOptimize(targets[0]->values[1]);
    state.SetItemsProcessed(state.iterations() * kTweens);
}

void tweenStepPeer(benchmark::State& state)
{
    auto targets = makeTargets();
    struct Plain
    {
        rs::ITweenable* target;
        double from, to, elapsed, duration;
        rd::EaseFn ease;
    };
    std::vector<Plain> plain;
    for (int i = 0; i < kTweens; ++i)
        plain.push_back({targets[i].get(), 0.0, 100.0 + i, 0.0, kDurationMs * 0.001, rd::easingTable[rd::TEase]});
    for (auto _ : state)
    {
        for (size_t i = plain.size(); i-- > 0;)
        {
            Plain& t = plain[i];
            t.elapsed += kStep;
            const double p = t.elapsed / t.duration;
            t.target->setValue(rs::VX, (t.to - t.from) * t.ease(p) + t.from);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(targets[0]->values[1]);
    state.SetItemsProcessed(state.iterations() * kTweens);
}

std::vector<std::string> makeTexts()
{
    std::vector<std::string> texts;
    uint32_t x = 0x12345678u;
    for (int i = 0; i < kTexts; ++i)
    {
        x = x * 1664525u + 1013904223u;
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), "#%08x", x);
        texts.push_back(buffer);
    }
    return texts;
}

void colourParseOurs(benchmark::State& state)
{
    const auto texts = makeTexts();
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (const std::string& t : texts)
            sink += r::Color::parse(t.c_str()).g;
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}

void colourParsePeer(benchmark::State& state)
{
    const auto texts = makeTexts();
    unsigned long sink = 0;
    for (auto _ : state)
    {
        for (const std::string& t : texts)
            sink += std::strtoul(t.c_str() + 1, nullptr, 16);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}

} // namespace

BENCHMARK(tweenStepOurs)->Name("Tweens/step10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(tweenStepPeer)->Name("Tweens/step10000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(colourParseOurs)->Name("Colour/parse100000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(colourParsePeer)->Name("Colour/parse100000:peer")->Unit(benchmark::kMicrosecond);
