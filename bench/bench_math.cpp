// Matrix44 product, general inverse and point transform against the same operations of glm.
//
// Both sides work on the same matrices (glm's column-major storage holds the transpose of ours,
// which is the same linear map) over batches, so a figure is the cost of one operation in a
// loop the compiler may vectorise, as the node and draw code runs it.

#include "engine_cpp/1-math/geo_vectors.h"

#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Vantu::Matrix44;
using Vantu::Vector3;

// Times matrix multiply, inverse and point transform in pairs, one side on Matrix44 and the other
// on glm. Static initialisers register the benchmarks before main. The first benchmark body to run
// calls data(), which builds the inputs of both sides once and aborts if a sample of their results
// disagrees. Each timed loop then reads those shared inputs, overwrites an output array sized
// beforehand and reports how many operations it did. The inputs must stay unchanged after
// construction, because later benchmarks reuse them.
constexpr int kMatrices = 256;
constexpr int kPoints = 1024;

struct Data
{
    std::vector<Matrix44> a, b, out;
    std::vector<glm::mat4> ga, gb, gout;
    std::vector<Vector3> points, pointsOut;
    std::vector<glm::vec3> gpoints, gpointsOut;

    Data()
    {
        // The fixed seed gives a build the same matrices and points on every run, so timings can
        // be compared between runs.
        std::mt19937 rng(7);
        // Scale factors stay between 0.5 and 2, away from zero, so no axis collapses and the
        // matrices can be inverted.
        std::uniform_real_distribution<float> angle(-180, 180), pos(-100, 100), scale(0.5f, 2);
        const auto random = [&] {
            return Matrix44::compose({pos(rng), pos(rng), pos(rng)}, {angle(rng), angle(rng), angle(rng)},
                                     {scale(rng), scale(rng), scale(rng)}, false);
        };
        for (int i = 0; i < kMatrices; ++i)
        {
            a.push_back(random());
            b.push_back(random());
            ga.push_back(toGlm(a.back()));
            gb.push_back(toGlm(b.back()));
        }
        // Sized here so that the timed loops assign by index and never pay for an allocation.
        out.resize(kMatrices);
        gout.resize(kMatrices);
        for (int i = 0; i < kPoints; ++i)
        {
            points.push_back({pos(rng), pos(rng), pos(rng)});
            gpoints.push_back({points.back().x, points.back().y, points.back().z});
        }
        pointsOut.resize(kPoints);
        gpointsOut.resize(kPoints);
        // Runs last because it reads the first matrices and points of both sides.
        check();
    }

    static glm::mat4 toGlm(const Matrix44& m)
    {
        glm::mat4 g;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                g[c][r] = m.at(r, c); // glm indexes [column][row]
        return g;
    }

    // The two sides compute the same values, or the comparison means nothing.
    void check() const
    {
        const auto same = [](const Matrix44& m, const glm::mat4& g, float tolerance) {
            // The allowed error grows with the value: at 1e-5, an element of 0 may differ by
            // 0.00001 and an element of 100 by 0.00101.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    if (std::fabs(m.at(r, c) - g[c][r]) > tolerance * (1 + std::fabs(m.at(r, c))))
                        return false;
            return true;
        };
        const Vector3 p = a[0].transformPoint(points[0]);
        // A w of 1 makes the translation count, and the comparison below divides by the resulting
        // w.
        const glm::vec4 gp = ga[0] * glm::vec4(gpoints[0], 1.0f);
        if (!same(a[0] * b[0], ga[0] * gb[0], 1e-5f) || !same(a[0].getInverse(), glm::inverse(ga[0]), 1e-4f) ||
            std::fabs(p.x - gp.x / gp.w) > 1e-3f)
        {
            fprintf(stderr, "bench_math: our results and glm's differ\n");
            std::abort();
        }
    }
};

Data& data()
{
    // Built on the first call, which each benchmark makes before its timing loop, so the set-up is
    // not measured.
    static Data d;
    return d;
}

void multiplyOurs(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state)
    {
        for (int i = 0; i < kMatrices; ++i)
            d.out[i] = d.a[i] * d.b[i];
        // Exposing the array and clobbering memory forces the compiler to store the results;
        // otherwise it could drop the loop as dead work.
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    // Counts products, not batches: 10 iterations report 2560 items.
    state.SetItemsProcessed(state.iterations() * kMatrices);
}

void multiplyPeer(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state)
    {
        for (int i = 0; i < kMatrices; ++i)
            d.gout[i] = d.ga[i] * d.gb[i];
        benchmark::DoNotOptimize(d.gout.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}

void inverseOurs(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state)
    {
        for (int i = 0; i < kMatrices; ++i)
            d.out[i] = d.a[i].getInverse();
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}

void inversePeer(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state)
    {
        for (int i = 0; i < kMatrices; ++i)
            d.gout[i] = glm::inverse(d.ga[i]);
        benchmark::DoNotOptimize(d.gout.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}

void transformPointOurs(benchmark::State& state)
{
    Data& d = data();
    // One matrix serves all 1024 points, so the loop measures the transform and not the loading of
    // new matrices.
    const Matrix44& m = d.a[0];
    for (auto _ : state)
    {
        for (int i = 0; i < kPoints; ++i)
            d.pointsOut[i] = m.transformPoint(d.points[i]);
        benchmark::DoNotOptimize(d.pointsOut.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void transformPointPeer(benchmark::State& state)
{
    Data& d = data();
    const glm::mat4& m = d.ga[0];
    for (auto _ : state)
    {
        for (int i = 0; i < kPoints; ++i)
        {
            const glm::vec4 r = m * glm::vec4(d.gpoints[i], 1.0f);
            // The division by w is part of the timed work, as in the comparison made by check().
            d.gpointsOut[i] = glm::vec3(r) / r.w;
        }
        benchmark::DoNotOptimize(d.gpointsOut.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// Returns a value only so that a global initialiser can call it.
int registerAll()
{
    benchmark::RegisterBenchmark("Multiply:ours", multiplyOurs);
    benchmark::RegisterBenchmark("Multiply:peer", multiplyPeer);
    benchmark::RegisterBenchmark("Inverse:ours", inverseOurs);
    benchmark::RegisterBenchmark("Inverse:peer", inversePeer);
    benchmark::RegisterBenchmark("TransformPoint:ours", transformPointOurs);
    benchmark::RegisterBenchmark("TransformPoint:peer", transformPointPeer);
    return 0;
}
const int g_registered = registerAll();

} // namespace

namespace {

const int g_targets = vantu_bench::addTarget("Inverse", 1.0);

} // namespace
