// One frame of a scene graph of 10,000 nodes, 8 levels deep, whose root moves every frame so
// that every scene matrix is rebuilt: the tree's update (behaviour, agents and the children
// walk, with the cached transforms) against a plain loop that builds the same local matrices
// and multiplies them down the same tree in an array; and the draw traversal's submission
// (the opacity stack, the model matrix of every node handed to the render context, and the
// node's quad written into a vertex buffer by that matrix with the accumulated opacity) against
// the least a submission must do: a plain loop over the same matrices and opacities, in the
// same order, that writes the same vertices.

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
// Each node's quad: a 16 by 16 square, four vertices of position, texture coordinate and colour.
constexpr float kQuadSide = 16.0f;
constexpr int kQuadVertices = 4;
constexpr int kFloatsPerVertex = 9;
constexpr size_t kFloatsPerFrame = size_t(kNodes) * kQuadVertices * kFloatsPerVertex;

// The quad placed by the model matrix, white at the given opacity; returns where the next one
// goes. Both sides write through this, so they write the same vertices.
inline float* writeQuad(float* out, const Vantu::Matrix44& m, float alpha)
{
    const float corners[kQuadVertices][4] = {{0.0f, 0.0f, 0.0f, 0.0f},
                                             {kQuadSide, 0.0f, 1.0f, 0.0f},
                                             {0.0f, kQuadSide, 0.0f, 1.0f},
                                             {kQuadSide, kQuadSide, 1.0f, 1.0f}};
    for (const auto& c : corners)
    {
        out[0] = m.m[0] * c[0] + m.m[1] * c[1] + m.m[3];
        out[1] = m.m[4] * c[0] + m.m[5] * c[1] + m.m[7];
        out[2] = m.m[8] * c[0] + m.m[9] * c[1] + m.m[11];
        out[3] = c[2];
        out[4] = c[3];
        out[5] = 1.0f;
        out[6] = 1.0f;
        out[7] = 1.0f;
        out[8] = alpha;
        out += kFloatsPerVertex;
    }
    return out;
}

// Where a frame's vertices go, filled from the start again each frame.
struct VertexSink
{
    std::vector<float> floats = std::vector<float>(kFloatsPerFrame);
    float* cursor = floats.data();
    void rewind() { cursor = floats.data(); }
    size_t written() const { return size_t(cursor - floats.data()); }
};

// A drawable: hands its matrix to the context, then writes its quad by the context's model
// matrix with the opacity the context has accumulated.
class Submitting : public r2::Node
{
public:
    using Node::Node;
    void drawContent(r2::RenderContext* ctx) override
    {
        ctx->setModelMatrix(matrix);
        if (sink)
            sink->cursor = writeQuad(sink->cursor, ctx->model, float(ctx->getAlpha()));
    }
    VertexSink* sink = nullptr;
};

// The same tree as parent indices in pre-order of levels (a parent comes before its children).
struct Shape
{
    std::vector<int> parent;
    std::vector<double> x, y, rotation, scale, alpha;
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
        s.alpha.push_back(i % 7 == 0 ? 0.9 : 1.0);
    }
    return s;
}

// The nodes in the order the draw traversal visits them: pre-order, children first to last.
std::vector<int> drawOrder(const Shape& s)
{
    std::vector<std::vector<int>> children(s.parent.size());
    for (size_t i = 1; i < s.parent.size(); ++i)
        children[static_cast<size_t>(s.parent[i])].push_back(static_cast<int>(i));
    std::vector<int> order;
    std::vector<int> pending = {0};
    while (!pending.empty())
    {
        const int n = pending.back();
        pending.pop_back();
        order.push_back(n);
        const std::vector<int>& c = children[static_cast<size_t>(n)];
        pending.insert(pending.end(), c.rbegin(), c.rend());
    }
    return order;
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
    t.root->alpha = s.alpha[0];
    t.nodes.push_back(t.root.get());
    for (int i = 1; i < kNodes; ++i)
    {
        r2::Node* n = new Submitting(t.nodes[static_cast<size_t>(s.parent[i])]);
        n->setPos(s.x[i], s.y[i]);
        n->rotation = s.rotation[i];
        n->setScale(s.scale[i], s.scale[i]);
        n->alpha = s.alpha[i];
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

void attachSink(Tree& t, VertexSink* sink)
{
    for (r2::Node* n : t.nodes)
        static_cast<Submitting*>(n)->sink = sink;
}

// The peer's frame: the accumulated opacities and the quads, in draw order.
void submitPlain(const std::vector<int>& order, const std::vector<int>& parent,
                 const std::vector<Vantu::Matrix44>& world, const std::vector<double>& alpha,
                 std::vector<double>& accumulated, VertexSink& sink)
{
    sink.rewind();
    for (const int i : order)
    {
        const size_t n = static_cast<size_t>(i);
        accumulated[n] = (parent[n] < 0 ? 1.0 : accumulated[static_cast<size_t>(parent[n])]) * alpha[n];
        sink.cursor = writeQuad(sink.cursor, world[n], float(accumulated[n]));
    }
}

void sceneSubmitOurs(benchmark::State& state)
{
    const Shape s = makeShape();
    Tree t = makeTree(s);
    t.root->update(kStep);
    VertexSink sink;
    attachSink(t, &sink);
    r2::RenderContext ctx;
    for (auto _ : state)
    {
        sink.rewind();
        t.root->draw(&ctx);
        benchmark::ClobberMemory();
    }
    if (sink.written() != kFloatsPerFrame)
        state.SkipWithError("the traversal did not write one quad per node");
    benchmark::DoNotOptimize(sink.floats.back());
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void sceneSubmitPeer(benchmark::State& state)
{
    const Shape s = makeShape();
    Tree t = makeTree(s);
    t.root->update(kStep);
    std::vector<Vantu::Matrix44> world;
    for (r2::Node* n : t.nodes)
        world.push_back(n->matrix);
    const std::vector<int> order = drawOrder(s);
    std::vector<double> accumulated(kNodes);
    VertexSink sink;
    // Both sides must write the same vertices, else the pair compares different work.
    {
        VertexSink tree;
        attachSink(t, &tree);
        r2::RenderContext ctx;
        t.root->draw(&ctx);
        submitPlain(order, s.parent, world, s.alpha, accumulated, sink);
        if (tree.written() != kFloatsPerFrame || sink.written() != kFloatsPerFrame || tree.floats != sink.floats)
        {
            state.SkipWithError("the plain loop does not write the traversal's vertices");
            return;
        }
    }
    for (auto _ : state)
    {
        submitPlain(order, s.parent, world, s.alpha, accumulated, sink);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sink.floats.back());
    state.SetItemsProcessed(state.iterations() * kNodes);
}

const int g_targets = vantu_bench::addTarget("SceneUpdate*", 2.0) + vantu_bench::addTarget("SceneSubmit*", 3.0);

} // namespace

BENCHMARK(sceneUpdateOurs)->Name("SceneUpdate/nodes10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(sceneUpdatePeer)->Name("SceneUpdate/nodes10000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(sceneSubmitOurs)->Name("SceneSubmit/nodes10000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(sceneSubmitPeer)->Name("SceneSubmit/nodes10000:peer")->Unit(benchmark::kMicrosecond);
