// One frame of a scene graph of 10,000 nodes, 8 levels deep, whose root moves every frame so
// that every scene matrix is rebuilt: the tree's update (behaviour, agents and the children
// walk, with the cached transforms) against a plain loop that builds the same local matrices
// and multiplies them down the same tree in an array; and the draw traversal's submission
// (opacity stack and the model matrix of every node handed to the render context) against a
// plain loop over the same matrices.

#include "r2/Node.h"
#include "r2/RenderContext.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kNodes = 10000;
constexpr int kLevels = 8;
constexpr int kBranching = 4;
constexpr double kStep = 1.0 / 60.0;

// A node that hands its matrix to the context, as drawables do before they draw.
class Submitting : public r2::Node
{
public:
    using Node::Node;
    void drawContent(r2::RenderContext* ctx) override { ctx->setModelMatrix(matrix); }
};

// The same tree as parent indices in pre-order of levels (a parent comes before its children).
struct Shape
{
    std::vector<int> parent;
    std::vector<double> x, y, rotation, scale;
};

Shape makeShape()
{
    Shape s;
    std::vector<int> level = {0};
    s.parent.push_back(-1);
    for (int depth = 1; depth < kLevels && static_cast<int>(s.parent.size()) < kNodes; ++depth)
    {
        std::vector<int> next;
        for (int p : level)
        {
            for (int c = 0; c < kBranching && static_cast<int>(s.parent.size()) < kNodes; ++c)
            {
                next.push_back(static_cast<int>(s.parent.size()));
                s.parent.push_back(p);
            }
        }
        level.swap(next);
    }
    // The last level takes what is left, spread over the nodes of the level above.
    for (size_t i = 0; static_cast<int>(s.parent.size()) < kNodes; ++i)
        s.parent.push_back(level[i % level.size()]);
    for (int i = 0; i < kNodes; ++i)
    {
        s.x.push_back(i % 17);
        s.y.push_back(i % 13);
        s.rotation.push_back((i % 5) * 0.1);
        s.scale.push_back(1.0 + (i % 3) * 0.1);
    }
    return s;
}

struct Tree
{
    std::unique_ptr<Submitting> root;
    std::vector<r2::Node*> nodes;
};

Tree makeTree(const Shape& s)
{
    Tree t;
    t.root = std::make_unique<Submitting>();
    t.nodes.push_back(t.root.get());
    for (int i = 1; i < kNodes; ++i)
    {
        r2::Node* n = new Submitting(t.nodes[static_cast<size_t>(s.parent[i])]);
        n->setPos(s.x[i], s.y[i]);
        n->rotation = s.rotation[i];
        n->setScale(s.scale[i], s.scale[i]);
        t.nodes.push_back(n);
    }
    return t;
}

// The local matrix exactly as the node builds it.
Vantu::Matrix44 localMatrix(double x, double y, double rotation, double scale)
{
    Vantu::Matrix44 m;
    m.m[0] = static_cast<float>(scale);
    m.m[5] = static_cast<float>(scale);
    const float a = static_cast<float>(rotation * 57.2957763671875);
    if (a != 0.0f)
    {
        const float c = std::cos(a * 0.017453292f);
        const float s = std::sin(a * 0.017453292f);
        for (int row = 0; row < 4; ++row)
        {
            const float m0 = m.m[4 * row];
            const float m1 = m.m[4 * row + 1];
            m.m[4 * row] = m0 * c + m1 * s;
            m.m[4 * row + 1] = m1 * c - m0 * s;
        }
    }
    m.m[3] += static_cast<float>(x);
    m.m[7] += static_cast<float>(y);
    return m;
}

void sceneUpdateOurs(benchmark::State& state)
{
    const Shape s = makeShape();
    Tree t = makeTree(s);
    double x = 0.0;
    for (auto _ : state)
    {
        x += 1.0;
        t.root->x = x;
        t.root->update(kStep);
    }
    benchmark::DoNotOptimize(t.nodes.back()->matrix.m[3]);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void sceneUpdatePeer(benchmark::State& state)
{
    Shape s = makeShape();
    std::vector<Vantu::Matrix44> world(kNodes);
    double x = 0.0;
    for (auto _ : state)
    {
        x += 1.0;
        s.x[0] = x;
        for (int i = 0; i < kNodes; ++i)
        {
            const Vantu::Matrix44 local = localMatrix(s.x[i], s.y[i], s.rotation[i], s.scale[i]);
            world[i] = s.parent[i] < 0 ? local : world[static_cast<size_t>(s.parent[i])] * local;
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(world.back().m[3]);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void sceneSubmitOurs(benchmark::State& state)
{
    const Shape s = makeShape();
    Tree t = makeTree(s);
    t.root->update(kStep);
    r2::RenderContext ctx;
    for (auto _ : state)
        t.root->draw(&ctx);
    benchmark::DoNotOptimize(ctx.model.m[3]);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void sceneSubmitPeer(benchmark::State& state)
{
    const Shape s = makeShape();
    Tree t = makeTree(s);
    t.root->update(kStep);
    std::vector<Vantu::Matrix44> world;
    std::vector<double> alpha;
    for (r2::Node* n : t.nodes)
    {
        world.push_back(n->matrix);
        alpha.push_back(n->alpha);
    }
    r2::RenderContext ctx;
    std::vector<double> accumulated(kNodes);
    for (auto _ : state)
    {
        for (int i = 0; i < kNodes; ++i)
        {
            accumulated[i] = (s.parent[i] < 0 ? 1.0 : accumulated[static_cast<size_t>(s.parent[i])]) * alpha[i];
            ctx.setModelMatrix(world[i]);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(ctx.model.m[3]);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

const int g_targets = vantu_bench::addTarget("SceneUpdate*", 2.0);

} // namespace

BENCHMARK(sceneUpdateOurs)->Name("SceneUpdate/nodes10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(sceneUpdatePeer)->Name("SceneUpdate/nodes10000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(sceneSubmitOurs)->Name("SceneSubmit/nodes10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(sceneSubmitPeer)->Name("SceneSubmit/nodes10000:peer")->Unit(benchmark::kMicrosecond);
