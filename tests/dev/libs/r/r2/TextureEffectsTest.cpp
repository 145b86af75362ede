// The Gaussian weights and tap counts of the blur, without a GPU.

#include "r2/TextureEffects.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// The first half compares short kernels with fixed weights, number by number. The second checks
// only the shape of a wide one, whose length comes from blurTapCount as it would for a real
// radius.
TEST(TextureEffectsTest, GaussianKernelWeights)
{
    struct Case
    {
        const char* what;
        int count;
        float radius;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"a single tap", 1, 1.0f, {1.0f}},
        {"radius 1", 3, 1.0f, {0.06478f, 0.87044f, 0.06478f}},
        {"outer taps at the cut-off", 3, 0.65f, {0.0f, 1.0f, 0.0f}},
        {"no radius", 3, 0.0f, {0.0f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        // Filled with -1, which no case expects, so a weight the kernel leaves unwritten fails the
        // comparison.
        std::vector<float> w(size_t(c.count), -1.0f);
        r2::gaussianKernel(w.data(), c.count, c.radius);
        for (size_t i = 0; i < w.size(); ++i)
            EXPECT_NEAR(w[i], c.expected[i], 1e-4) << c.what << " at " << i;
    }

    // Wide kernels: symmetric, summing to 1, falling off from the middle, zero at the ends.
    const int taps = r2::blurTapCount(10.0f);
    std::vector<float> w(static_cast<size_t>(taps));
    r2::gaussianKernel(w.data(), taps, 10.0f);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0f), 1.0f, 1e-5);
    // Walks the left half against its mirror. With 5 taps, i is 0 and 1: the pairs are 0/4 and
    // 1/3, and the last rise compared is from tap 1 to the middle tap 2.
    for (int i = 0; i < taps / 2; ++i)
    {
        EXPECT_FLOAT_EQ(w[size_t(i)], w[size_t(taps - 1 - i)]);
        EXPECT_LE(w[size_t(i)], w[size_t(i + 1)]);
    }
    EXPECT_NEAR(w.front(), 0.0f, 1e-6);
}

TEST(TextureEffectsTest, AnEvenCountIsReportedAndWritesNoMoreThanItsWeights)
{
    // Exactly four floats on the heap: a fifth write would be caught.
    std::unique_ptr<float[]> w(new float[4]);
    vtest::AssertCapture asserts;
    // An even count is reported once but still filled with weights that sum to 1.
    r2::gaussianKernel(w.get(), 4, 1.0f);
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-5);
    EXPECT_GT(w[2], w[1]) << "the middle tap is the third";
    // A null buffer and a count of zero add one report each, taking the total from 1 to 3.
    r2::gaussianKernel(nullptr, 3, 1.0f);
    r2::gaussianKernel(w.get(), 0, 1.0f);
    EXPECT_EQ(asserts.count(), 3u);
}

TEST(TextureEffectsTest, TapCounts)
{
    // The counts are odd, so there is a middle tap: 3, 5 and 253 are 1, 2 and 126 taps on either
    // side of it.
    EXPECT_EQ(r2::blurTapCount(0.65f), 3);
    EXPECT_EQ(r2::blurTapCount(1.0f), 5);
    EXPECT_EQ(r2::blurTapCount(82.0f), 253);
    EXPECT_EQ(r2::blurTapCount(r2::kMaxBlurRadius), r2::kMaxBlurTaps);
}

} // namespace
