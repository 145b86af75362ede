// The user interface's per-frame work. Flow layout: a reflow of 10, 100 and 1,000 children of
// fixed size in wrapping rows against the floor it cannot go under, the same children's bounds
// measured in the flow's space alone; and the HUD's column of four lines. Interactive areas: one
// over event through a scene of 500 registered areas that it misses, against a plain loop of the
// same 500 box tests over boxes computed once.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "r2/Interact.h"
#include "r2/Scene.h"
#include "rs/InputEvent.h"
#include "rui/Flow.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class Box : public r2::Node
{
public:
    Box(r2::Node* p, double w, double h) : Node(p), m_w(w), m_h(h) {}
    void getLocalContentBounds(r2::Bounds& out) override
    {
        Vantu::Matrix44 local;
        getLocalMatrix(local);
        out = r2::Bounds(0, 0, m_w, m_h).getTransformed(local);
    }
    double m_w, m_h;
};

std::unique_ptr<r2::Flow> makeFlow(int n)
{
    auto flow = std::make_unique<r2::Flow>();
    flow->multiline = true;
    flow->maxWidth = 400;
    flow->horizontalSpacing = 2;
    flow->verticalSpacing = 2;
    flow->updateLimits();
    for (int i = 0; i < n; ++i)
        new Box(flow.get(), 10 + i % 7, 8 + i % 5);
    flow->reflow();
    return flow;
}

void flowReflowOurs(benchmark::State& state)
{
    auto flow = makeFlow(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        flow->needReflow = true;
        flow->reflow();
        benchmark::DoNotOptimize(flow->calculatedHeight);
    }
}

void flowReflowPeer(benchmark::State& state)
{
    auto flow = makeFlow(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        double sum = 0.0;
        for (r2::Node* c : flow->children)
            sum += c->getBounds(flow.get()).right();
        benchmark::DoNotOptimize(sum);
    }
}

void hudReflow(benchmark::State& state)
{
    r2::Flow flow;
    flow.layout = r2::Flow::Layout::Vertical;
    for (int i = 0; i < 4; ++i)
        new Box(&flow, 120 + i * 10, 14);
    for (auto _ : state)
    {
        flow.needReflow = true;
        flow.reflow();
        benchmark::DoNotOptimize(flow.calculatedHeight);
    }
}

constexpr int kAreas = 500;

struct Scene500
{
    Scene500()
    {
        devices.setResolution(1600, 900);
        scene.stopListening();
        for (int i = 0; i < kAreas; ++i)
        {
            auto* ia = new r2::Interact(20, 20, &scene);
            ia->setPos((i % 50) * 30, (i / 50) * 30);
            ia->onOvers.push_back([](rs::InputEvent&) {});
        }
        scene.update(0.0);
    }
    Vantu::DeviceMgr devices;
    r2::Scene scene;
};

void dispatchOurs(benchmark::State& state)
{
    Scene500 s;
    for (auto _ : state)
    {
        // Between the areas: every one is tested, none takes it.
        rs::InputEvent e(rs::EIK_Over, 25.0f, 25.0f);
        benchmark::DoNotOptimize(s.scene.handleEvent(e));
    }
}

void dispatchPeer(benchmark::State& state)
{
    Scene500 s;
    std::vector<r2::Bounds> boxes;
    for (r2::Node* n : s.scene.interactives)
        boxes.push_back(n->getBounds(&s.scene));
    for (auto _ : state)
    {
        int hits = 0;
        for (const r2::Bounds& b : boxes)
            hits += b.contains(25.0, 25.0);
        benchmark::DoNotOptimize(hits);
    }
}

} // namespace

const int g_targets = vantu_bench::addTarget("FlowReflow*", 1.3);
const int g_dispatchTarget = vantu_bench::addTarget("InteractDispatch/*", 10.0);

BENCHMARK(flowReflowOurs)->Name("FlowReflow/children10:ours")->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(flowReflowPeer)->Name("FlowReflow/children10:peer")->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(flowReflowOurs)->Name("FlowReflow/children100:ours")->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(flowReflowPeer)->Name("FlowReflow/children100:peer")->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(flowReflowOurs)->Name("FlowReflow/children1000:ours")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(flowReflowPeer)->Name("FlowReflow/children1000:peer")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(hudReflow)->Name("HudReflow/lines4")->Unit(benchmark::kMicrosecond);
BENCHMARK(dispatchOurs)->Name("InteractDispatch/areas500:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(dispatchPeer)->Name("InteractDispatch/areas500:peer")->Unit(benchmark::kMicrosecond);
