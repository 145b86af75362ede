// One framework frame: 10,000 agents stepped by their list and 1,000 calls queued for the next
// frame and run by the delayed-call pass, against a plain std::vector of std::function doing the
// same work (the floor of any callback-per-object loop).

#include "rd/Agent.h"
#include "rs/Timer.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kAgents = 10000;
constexpr int kDelayedCalls = 1000;
constexpr double kStep = 1.0 / 60.0;

double g_sink = 0.0;

class Stepper : public rd::Agent
{
public:
    explicit Stepper(rd::AgentList* list) : Agent(list) {}
    void update(double dt) override { g_sink += dt; }
};

void frameOurs(benchmark::State& state)
{
    rd::AgentList list;
    std::vector<std::unique_ptr<Stepper>> agents;
    for (int i = 0; i < kAgents; ++i)
        agents.push_back(std::make_unique<Stepper>(&list));
    rs::Timer::kr = kStep;
    for (auto _ : state)
    {
        for (int i = 0; i < kDelayedCalls; ++i)
            rs::Timer::nextFrame([] { g_sink += 1.0; });
        list.update(kStep);
        rs::Timer::updateDelayedCalls();
    }
    benchmark::DoNotOptimize(g_sink);
    for (auto& a : agents)
        a->removeFromList();
}

void framePeer(benchmark::State& state)
{
    std::vector<std::function<void(double)>> steppers;
    for (int i = 0; i < kAgents; ++i)
        steppers.push_back([](double dt) { g_sink += dt; });
    std::vector<std::function<void()>> calls;
    for (auto _ : state)
    {
        for (int i = 0; i < kDelayedCalls; ++i)
            calls.push_back([] { g_sink += 1.0; });
        for (auto& f : steppers)
            f(kStep);
        for (auto& f : calls)
            f();
        calls.clear();
    }
    benchmark::DoNotOptimize(g_sink);
}

} // namespace

BENCHMARK(frameOurs)->Name("Frame/10000agents/1000calls:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(framePeer)->Name("Frame/10000agents/1000calls:peer")->Unit(benchmark::kMicrosecond);
