/*
 * Compares the bounded text builder with what snprintf prints for the same values, then checks its
 * behaviour at the end of the buffer. Numbers go through two small helpers or one chained call, so
 * the expected text comes from the C library instead of being typed in. The last test covers text
 * that is too long and a buffer of no size.
 */
#include "platform/SafeFormat.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

std::string fixed(double v)
{
    char buffer[512];
    plat::SafeText text(buffer, sizeof(buffer));
    text.addFixed(v);
    return std::string(text.view());
}

std::string printfFixed(double v)
{
    char buffer[512];
    snprintf(buffer, sizeof(buffer), "%f", v);
    return buffer;
}

TEST(SafeFormat, FixedMatchesPrintf)
{
    // Includes the awkward cases: the sign of -0.0, 0.0000004 that rounds to zero, and
    // 999999.9999996 whose rounding carries into a seventh digit before the point.
    const double values[] = {0.0,  -0.0,           1.5,       -2.25,      123.4567891, 0.0000004,          0.016666666,
                             1e-7, 999999.9999996, 36423.125, 1e11 + 0.5, 1e15,        12345678901234567.0};
    for (double v : values)
        EXPECT_EQ(fixed(v), printfFixed(v)) << v;
    EXPECT_EQ(fixed(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(fixed(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(fixed(std::nan("")), "nan");
    // Beyond 2^53 the digits are the value's magnitude, not its exact decimal expansion.
    const std::string huge = fixed(1e300);
    // 1e300 has 301 digits before the point; the point and six decimals add 7.
    EXPECT_EQ(huge.size(), 301u + 7u);
    // A double is sure to carry 15 decimal digits, so no more than these are compared.
    EXPECT_EQ(huge.substr(0, 15), "100000000000000");
    EXPECT_EQ(huge.substr(huge.size() - 7), ".000000");
}

TEST(SafeFormat, IntegersHexAndPointersMatchPrintf)
{
    char buffer[128];
    plat::SafeText text(buffer, sizeof(buffer));
    text.addSigned(0).addChar(' ').addSigned(-1).addChar(' ').addSigned(INT64_MIN).addChar(' ');
    text.addUnsigned(UINT64_MAX).addChar(' ').addHex(0).addChar(' ').addHex(0xDEADBEEFull).addChar(' ');
    text.addPointer(nullptr).addChar(' ').addPointer(reinterpret_cast<const void*>(0x1234));
    char expected[128];
    snprintf(expected, sizeof(expected), "%d %d %" PRId64 " %" PRIu64 " %x %llx %p %p", 0, -1, INT64_MIN, UINT64_MAX, 0,
             0xDEADBEEFull, static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234));
    EXPECT_STREQ(text.c_str(), expected);
    EXPECT_FALSE(text.truncated());
}

TEST(SafeFormat, WhatDoesNotFitIsDroppedAndTheTextStaysTerminated)
{
    // Filled with 'x' so that no terminator is there by chance. Five bytes hold four characters
    // and the terminator.
    char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
    plat::SafeText text(buffer, sizeof(buffer));
    text.add("hello world").addSigned(42);
    EXPECT_STREQ(text.c_str(), "hell");
    EXPECT_EQ(text.size(), 4u);
    EXPECT_TRUE(text.truncated());

    // With no room even for a terminator, adding one character only marks the text as truncated.
    plat::SafeText none(buffer, 0);
    none.add("a");
    EXPECT_TRUE(none.truncated());
    EXPECT_EQ(none.size(), 0u);
}

} // namespace
