// One frame of developer-tool highlights: 1,000 HighlightNode gizmos (bounds, hue, compensated
// thickness, a pooled Graphics with its hollow rectangle, the gizmo list) and their release at
// the frame end, against the floor of the same work: 1,000 Graphics taken from and given back to
// their pool with the same rectangle drawn into each.

#include "Color.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/Scene.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kGizmos = 1000;

const int s_target = vantu_bench::addTarget("Gizmos/highlight1000", 2.0);

void highlightOurs(benchmark::State& state)
{
    r2::Scene scene;
    scene.stopListening();
    std::vector<r2::Node*> nodes;
    for (int i = 0; i < kGizmos; ++i)
    {
        r2::Node* n = r2::Node::fromPool(&scene);
        n->setPos(i % 40 * 20, i / 40 * 20);
        n->setSize(16, 16);
        nodes.push_back(n);
    }
    scene.update(0.0);
    for (auto _ : state)
    {
        for (r2::Node* n : nodes)
            benchmark::DoNotOptimize(r2::im::HighlightNode(n));
        r2::im::releaseFrameDrawings();
    }
    state.SetItemsProcessed(state.iterations() * kGizmos);
    for (r2::Node* n : nodes)
        n->destroy();
}

void highlightPeer(benchmark::State& state)
{
    r2::Scene scene;
    scene.stopListening();
    std::vector<r2::Graphics*> made(kGizmos);
    for (auto _ : state)
    {
        for (int i = 0; i < kGizmos; ++i)
        {
            r2::Graphics* g = r2::Graphics::fromPool(&scene);
            g->setDefaultColor(r::Color(1, 0, 0, 1));
            const float x = float(i % 40 * 20);
            const float y = float(i / 40 * 20);
            g->drawHollowRect(x, y, x + 16, y + 16, 3.0f);
            made[size_t(i)] = g;
        }
        for (r2::Graphics* g : made)
            g->destroy();
    }
    state.SetItemsProcessed(state.iterations() * kGizmos);
}

} // namespace

BENCHMARK(highlightOurs)->Name("Gizmos/highlight1000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(highlightPeer)->Name("Gizmos/highlight1000:peer")->Unit(benchmark::kMicrosecond);
