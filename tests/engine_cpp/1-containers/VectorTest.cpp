#include "engine_cpp/1-containers/Vector.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

using Vantu::Vector;

TEST(VectorTest, GrowsToFourThenDoubles)
{
    Vector<int32_t> v;
    EXPECT_EQ(v.capacity(), 0u);
    const uint64_t expected[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i)
    {
        v.push_back(i * 10);
        EXPECT_EQ(v.capacity(), expected[i]) << i;
    }
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v[i], i * 10);
    EXPECT_EQ(v.end() - v.data(), 9);

    // reserve and resize grow to exactly what is asked; resize zero-fills.
    Vector<int32_t> r;
    r.reserve(3);
    EXPECT_EQ(r.capacity(), 3u);
    r.push_back(5);
    r.resize(7);
    EXPECT_EQ(r.capacity(), 7u);
    EXPECT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], 5);
    for (uint64_t i = 1; i < 7; ++i)
        EXPECT_EQ(r[i], 0);
    r.resize(2);
    EXPECT_EQ(r.capacity(), 7u);
    r.resize(4);
    EXPECT_EQ(r[3], 0) << "zero-filled again";
}

TEST(VectorTest, CopiesAndMovesOwnTheirStorage)
{
    Vector<int64_t> a;
    for (int i = 0; i < 5; ++i)
        a.push_back(i);
    Vector<int64_t> b(a);
    b[0] = 99;
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(b.size(), 5u);
    Vector<int64_t> c(std::move(b));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(c[0], 99);
    a = c;
    EXPECT_EQ(a[0], 99);
    a = a;
    EXPECT_EQ(a.size(), 5u);
}

// Pushing one of the vector's own elements is reported; the value is taken before the block
// moves, so the copy is right even when it grows.
TEST(VectorTest, PushingAnOwnElementIsReportedAndStillCorrect)
{
    vtest::AssertCapture capture;
    Vector<int32_t> v;
    for (int i = 0; i < 4; ++i)
        v.push_back(100 + i);
    ASSERT_EQ(v.size(), v.capacity());
    v.push_back(v[0]);
    v.push_back(v[4]);
    EXPECT_EQ(capture.countExpression("&val < begin() || &val >= end()"), 2u);
    EXPECT_EQ(v.size(), 6u);
    EXPECT_EQ(v[4], 100);
    EXPECT_EQ(v[5], 100);
    int32_t outside = 7;
    v.push_back(outside);
    EXPECT_EQ(capture.count(), 2u);
}

// After the assertion a bad index or an empty back reaches a zeroed scratch element: reads give
// 0 and writes land nowhere in the array.
TEST(VectorTest, BadIndicesAndEmptyBackAreReported)
{
    vtest::AssertCapture capture;
    Vector<int32_t> v;
    v.push_back(1);
    v.push_back(2);
    EXPECT_EQ(v[2], 0);
    v[5] = 42;
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(capture.countExpression("i < m_size"), 3u);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);

    EXPECT_EQ(v.back(), 2);
    v.pop_back();
    v.pop_back();
    EXPECT_EQ(capture.countExpression("m_size > 0"), 0u);
    EXPECT_EQ(v.back(), 0);
    v.pop_back();
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(capture.countExpression("m_size > 0"), 2u);
}

} // namespace
