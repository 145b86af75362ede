// One frame of 10,000 running tweens stepped by a tweener, against a plain loop that computes
// the same eased values into the same targets through the same curve and the same virtual
// write (the floor of any tween step); 10,000 tweens ending in one frame, and a dispose of
// 10,000, against plain records written to their end and taken out of a vector by erase-remove
// into a free list; and 100,000 colour texts read by the colour parser, against strtoul on the
// same hexadecimal digits.

#include "Color.h"
#include "rd/Tweener.h"

#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times the tweener and the colour parser against hand-written loops, one pair of functions per
// case, the two joined by the name they are registered under. Both sides of a tween case write
// into objects from makeTargets and hold them by raw pointer, so the targets must outlive the
// tweens. Cases that use up their tweens refill them on each pass with the timer paused, and the
// tweener is checked for leftovers after the loop. The colour pair reads the same repeatable list
// from makeTexts.
constexpr int kTweens = 10000;
constexpr int kTexts = 100000;
constexpr double kStep = 1.0 / 60.0;
// Long enough that no tween ends while the benchmark runs.
constexpr double kDurationMs = 1e12;

// The mask folds whatever index comes in onto the four slots, so 5 lands in slot 1 and no index
// can reach outside the array.
class Target : public rs::ITweenable
{
public:
    double getValue(int32_t var) override { return values[var & 3]; }
    void setValue(int32_t var, double value) override { values[var & 3] = value; }
    double values[4] = {0, 0, 0, 0};
};

// Each target is its own heap object, so its address stays valid while the vector grows and when
// the vector is returned.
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
    // Declared after the targets, so it is destroyed before them and its tweens never outlive what
    // they point at.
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
    // Durations are kept in seconds here, hence the 0.001 on kDurationMs: 1e12 ms becomes 1e9 s,
    // and one step of 1/60 s moves the ratio by about 1.7e-11. That is why the loop below needs no
    // test for the end.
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
        // The test reads i before lowering it, so the body sees size - 1 down to 0, and an empty
        // vector stops at once instead of wrapping the unsigned index.
        for (size_t i = plain.size(); i-- > 0;)
        {
            Plain& t = plain[i];
            t.elapsed += kStep;
            const double p = t.elapsed / t.duration;
            t.target->setValue(rs::VX, (t.to - t.from) * t.ease(p) + t.from);
        }
        // Makes the compiler treat the written values as observed, so it can't drop a pass whose
        // results the next one overwrites.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(targets[0]->values[1]);
    state.SetItemsProcessed(state.iterations() * kTweens);
}

// Ending and disposing are removals: at most twice the plain erase-remove.
const int s_endTarget = vantu_bench::addTarget("Tweens/end10000", 2.0);
const int s_disposeTarget = vantu_bench::addTarget("Tweens/dispose10000", 2.0);

// Short enough that one step ends every tween.
constexpr double kShortMs = 1.0;
// In seconds, against a duration of 0.001 s: the step overshoots the end a thousandfold.
constexpr double kEndingStep = 1.0;

// Adds kTweens tweens to whatever the tweener already holds, so callers must have emptied it on
// the pass before or the load would grow with each pass.
void fillTweener(rd::Tweener& tweener, const std::vector<std::unique_ptr<Target>>& targets, double durationMs)
{
    for (int i = 0; i < kTweens; ++i)
        tweener.create(targets[i].get(), rs::VX, 100.0 + i, rd::TEase, durationMs, true);
}

void tweensEndOurs(benchmark::State& state)
{
    auto targets = makeTargets();
    rd::Tweener tweener;
    for (auto _ : state)
    {
        state.PauseTiming();
        fillTweener(tweener, targets, kShortMs);
        state.ResumeTiming();
        tweener.update(kEndingStep);
    }
    // Checked once, outside the timing: a tween that survived its end would mean the loop had
    // measured something other than removal.
    if (!tweener.running.empty())
        vantu_bench::reportFailure("Tweens/end10000: tweens still running after their end");
    benchmark::DoNotOptimize(targets[0]->values[1]);
    state.SetItemsProcessed(state.iterations() * kTweens);
}

void tweensDisposeOurs(benchmark::State& state)
{
    auto targets = makeTargets();
    rd::Tweener tweener;
    for (auto _ : state)
    {
        state.PauseTiming();
        fillTweener(tweener, targets, kDurationMs);
        state.ResumeTiming();
        tweener.dispose();
    }
    // Looks at the pool's active list as well as the running list, so a tween dropped from one but
    // still held by the other is reported.
    if (!tweener.running.empty() || !tweener.pool.active.empty())
        vantu_bench::reportFailure("Tweens/dispose10000: tweens left after the dispose");
    state.SetItemsProcessed(state.iterations() * kTweens);
}

// The same records in a vector: written to their end value through the virtual write (ending
// only), then all taken out by one erase-remove into a free list.
struct PlainTween
{
    // Not owned: it points into the target list that plainRemoval keeps for the whole run.
    rs::ITweenable* target;
    double from, to;
    rd::EaseFn ease;
    bool ended;
};

// The records live in storage for the whole run, while live and spare only pass raw pointers
// around, so the timed part allocates no records. Each pass starts with live empty, because the
// erase of the pass before took everything out.
void plainRemoval(benchmark::State& state, bool writeEnd)
{
    auto targets = makeTargets();
    std::vector<PlainTween*> live;
    std::vector<PlainTween*> spare;
    std::vector<std::unique_ptr<PlainTween>> storage;
    for (int i = 0; i < kTweens; ++i)
        storage.push_back(std::make_unique<PlainTween>());
    for (auto _ : state)
    {
        state.PauseTiming();
        // Clearing keeps the capacity, so spare has to grow only during the first pass.
        spare.clear();
        for (int i = 0; i < kTweens; ++i)
        {
            *storage[size_t(i)] = {targets[i].get(), 0.0, 100.0 + i, rd::easingTable[rd::TEase], false};
            live.push_back(storage[size_t(i)].get());
        }
        state.ResumeTiming();
        for (size_t i = live.size(); i-- > 0;)
        {
            PlainTween* t = live[i];
            // Goes through the curve at 1.0 rather than storing the end value directly, so the
            // cost of the easing call is counted. For record 5 that is (105 - 0) * ease(1.0) + 0.
            if (writeEnd)
                t->target->setValue(rs::VX, (t->to - t->from) * t->ease(1.0) + t->from);
            t->ended = true;
        }
        // The predicate also fills the free list. That works because remove_if calls it exactly
        // once per element, and the capture by reference makes any copy of the predicate push into
        // the same spare.
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [&spare](PlainTween* t) {
                                      if (!t->ended)
                                          return false;
                                      spare.push_back(t);
                                      return true;
                                  }),
                   live.end());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(targets[0]->values[1]);
    state.SetItemsProcessed(state.iterations() * kTweens);
}

void tweensEndPeer(benchmark::State& state)
{
    plainRemoval(state, true);
}

void tweensDisposePeer(benchmark::State& state)
{
    plainRemoval(state, false);
}

// A fixed seed and unsigned arithmetic that wraps at 32 bits give the same texts on every call, so
// both sides parse identical input.
std::vector<std::string> makeTexts()
{
    std::vector<std::string> texts;
    uint32_t x = 0x12345678u;
    for (int i = 0; i < kTexts; ++i)
    {
        x = x * 1664525u + 1013904223u;
        char buffer[16];
        // Padding to eight digits keeps every text at nine characters, ten bytes with the
        // terminator: 0x1a2b becomes #00001a2b.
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
        // Summing one channel and handing the sum over keeps the parse calls from being optimised
        // away.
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
        // The + 1 steps over the '#', at which strtoul would stop and return 0.
        for (const std::string& t : texts)
            sink += std::strtoul(t.c_str() + 1, nullptr, 16);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}

} // namespace

// The part before the colon is the same within a pair, and the addTarget calls for ending and
// disposing repeat it, so a rename has to touch all of them.
BENCHMARK(tweenStepOurs)->Name("Tweens/step10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(tweenStepPeer)->Name("Tweens/step10000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(tweensEndOurs)->Name("Tweens/end10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(tweensEndPeer)->Name("Tweens/end10000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(tweensDisposeOurs)->Name("Tweens/dispose10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(tweensDisposePeer)->Name("Tweens/dispose10000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(colourParseOurs)->Name("Colour/parse100000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(colourParsePeer)->Name("Colour/parse100000:peer")->Unit(benchmark::kMicrosecond);
