// Loading a prefab of 5,000 nodes (a mix of plain nodes, vector graphics, interactive areas and
// bitmaps, four levels deep): the text parsed and read into a fresh root, against RapidJSON's
// parse of the same text alone, the floor any reader of this file stands on.

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Bitmap.h"
#include "r2/Graphics.h"
#include "r2/Interact.h"
#include "r2/Node.h"
#include "r2/NodeSerialize.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

namespace {

constexpr int kNodes = 5000;
// Reading builds every node on top of the parse it stands on.
const int s_target = vantu_bench::addTarget("Prefab/load/*", 3.0);
constexpr int kFanOut = 10;

r2::Node* makeNode(int i)
{
    switch (i % 4)
    {
    case 0: return new r2::Node();
    case 1:
    {
        auto* g = new r2::Graphics();
        g->drawRect(0.0f, 0.0f, 8.0f, 4.0f);
        return g;
    }
    case 2: return new r2::Interact(16.0f, 16.0f);
    default: return new r2::Bitmap();
    }
}

// Breadth first, kFanOut children per node, so 5,000 nodes reach four levels.
const std::string& prefabText()
{
    static const std::string text = [] {
        r2::Node root;
        root.setName("root");
        std::vector<r2::Node*> order{&root};
        for (int i = 1; i < kNodes; ++i)
        {
            r2::Node* n = makeNode(i);
            n->setName("n");
            n->setPos(i * 1.5, i * 0.25);
            n->vars.setInt("index", i);
            order[size_t((i - 1) / kFanOut)]->addChild(n);
            order.push_back(n);
        }
        Vantu::JWriter writer;
        root.serialize(writer, nullptr);
        std::string out;
        writer.toString(out, true);
        return out;
    }();
    return text;
}

void prefabLoadOurs(benchmark::State& state)
{
    const std::string& text = prefabText();
    for (auto _ : state)
    {
        Vantu::JsonDocument doc;
        Vantu::parseJson(doc, text);
        Vantu::JReader reader(doc);
        r2::Node root;
        root.serialize(reader, nullptr);
        benchmark::DoNotOptimize(root.children.data());
        state.PauseTiming();
        root.destroyAllChildren();
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(text.size());
}

void prefabLoadPeer(benchmark::State& state)
{
    const std::string& text = prefabText();
    for (auto _ : state)
    {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(doc.MemberCount());
    }
}

} // namespace

BENCHMARK(prefabLoadOurs)->Name("Prefab/load/5000:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(prefabLoadPeer)->Name("Prefab/load/5000:peer")->Unit(benchmark::kMillisecond);
