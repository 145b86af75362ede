/*
 * Supplies near() overloads that compare component by component against an absolute tolerance and
 * return an AssertionResult, so a failing EXPECT_TRUE prints the values involved. Random draws
 * from one generator held in the object, which makes its values depend on how many draws came
 * before.
 */
#pragma once
// Comparisons and random values shared by the maths tests.

#include "engine_cpp/1-math/geo_vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace mtest {

inline ::testing::AssertionResult near(const Vantu::Matrix44& a, const Vantu::Matrix44& b, float tolerance)
{
    // The test is written as a negated <= so that a NaN difference fails; a plain > would be false
    // for NaN and let it pass.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a.m[i] - b.m[i]) <= tolerance))
        {
            auto r = ::testing::AssertionFailure() << "element " << i << " (row " << i / 4 << ", column " << i % 4
                                                   << "): " << a.m[i] << " vs " << b.m[i] << "\n";
            // Prints a on the left and b on the right, row by row.
            for (int k = 0; k < 16; ++k)
                r << a.m[k] << (k % 4 == 3 ? " | " : " ") << b.m[k] << (k % 4 == 3 ? "\n" : " ");
            return r;
        }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult near(const Vantu::Vector3& a, const Vantu::Vector3& b, float tolerance)
{
    // NaN fails here too. With tolerance 0 the values must be equal, though 0 and -0 still match.
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                         << ", " << b.z << ")";
}

inline ::testing::AssertionResult near(const Vantu::Vector2& a, const Vantu::Vector2& b, float tolerance)
{
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ") vs (" << b.x << ", " << b.y << ")";
}

inline ::testing::AssertionResult near(const Vantu::Color& a, const Vantu::Color& b, float tolerance)
{
    if (std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance && std::fabs(a.b - b.b) <= tolerance &&
        std::fabs(a.a - b.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.r << ", " << a.g << ", " << a.b << ", " << a.a << ") vs (" << b.r
                                         << ", " << b.g << ", " << b.b << ", " << b.a << ")";
}

// Random rotations, translations and scales, reproducible from the seed.
struct Random
{
    // The seed is fixed, so a new Random starts the same sequence again.
    std::mt19937 engine{12345u};

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
    // A braced list is evaluated left to right, so x, y and z are drawn in that order.
    Vantu::Vector3 vector(float lo, float hi) { return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)}; }
    Vantu::Matrix44 affine()
    {
        // Scales stay within 0.5 to 2, away from zero, so the matrix can be inverted without large
        // errors.
        return Vantu::Matrix44::compose(vector(-50, 50), vector(-180, 180), vector(0.5f, 2.0f), false);
    }
    Vantu::Matrix44 rigid()
    {
        // Unit scale keeps the axes orthonormal, the condition under which a rigid inverse agrees
        // with the general one.
        return Vantu::Matrix44::compose(vector(-50, 50), vector(-180, 180), Vantu::Vector3::ONE, true);
    }
};

} // namespace mtest
