/*
 * Pins the generator to fixed sequences and checks the helpers that shape its draws into inclusive
 * ranges, percent chances and directions. The mapping from draw to range is tested apart from the
 * generator, through the static diceOf, so that extreme draws can be given directly. The seeds are
 * constants, so even the statistical check counts the same hits on each run.
 */
#include "rd/Rand.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using rd::Rand;

TEST(RandTest, GoldenSequences)
{
    struct Case
    {
        uint32_t seed;
        std::vector<int32_t> draws;
    };
    const Case cases[] = {
        {12345, {-876247254, 1856028522, -2035151743, -78932372, 1377994874}},
        {1, {1682349724, -1068044474, -1602220645, -1985812865, -130215742}},
    };
    for (const Case& k : cases)
    {
        Rand r(k.seed);
        // Drawn in step with r: state shared between instances would make both miss the expected
        // sequence.
        Rand twin(k.seed);
        for (int32_t expected : k.draws)
        {
            EXPECT_EQ(r.next(), expected);
            EXPECT_EQ(twin.next(), expected);
        }
    }
}

TEST(RandTest, DiceMapping)
{
    struct Case
    {
        int32_t r;
        int min, max, expected;
    };
    // With min 0 and max 9 the range is 10: 13 leaves 3, while -13 leaves -3 and becomes 7. Over
    // the full int span the draw acts as an unsigned offset from min, so -1 gives INT_MAX.
    const Case cases[] = {
        {7, 3, 3, 3},
        {-7, 3, 3, 3},
        {12345, 0, -1, 0},  // empty range: min
        {INT_MIN, 2, 0, 2}, // range -1: no trap
        {INT_MIN, INT_MIN, INT_MAX, 0},
        {INT_MAX, INT_MIN, INT_MAX, -1},
        {-1, INT_MIN, INT_MAX, INT_MAX},
        {13, 0, 9, 3},
        {-13, 0, 9, 7}, // negative remainder folds from the top
        {-10, 0, 9, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.r);
        EXPECT_EQ(Rand::diceOf(k.r, k.min, k.max), k.expected);
    }
    Rand r(99);
    for (int i = 0; i < 1000; ++i)
    {
        const int d = r.dice(-3, 5);
        EXPECT_GE(d, -3);
        EXPECT_LE(d, 5);
        const float f = r.diceF(1.0f, 2.0f);
        EXPECT_GE(f, 1.0f);
        EXPECT_LE(f, 2.0f);
    }
    for (int i = 0; i < 100; ++i)
        (void)r.dice(INT_MIN, INT_MAX); // UBSan: no overflow over the widest range
}

TEST(RandTest, PercentChances)
{
    Rand r(3);
    int hits = 0;
    for (int i = 0; i < 2000; ++i)
    {
        EXPECT_TRUE(r.pc(100));
        EXPECT_FALSE(r.pc(-1));
        EXPECT_FALSE(r.pc(0));
        hits += r.pc(50) ? 1 : 0;
    }
    // Around 1000 hits are expected; the bounds allow just under 200 either way.
    EXPECT_GT(hits, 800);
    EXPECT_LT(hits, 1200);
    // A 0 % chance still draws: the sequence is the same as after any other chance.
    Rand a(8), b(8);
    a.pc(0);
    b.pc(75);
    EXPECT_EQ(a.next(), b.next());
}

TEST(RandTest, DirectionIsAUnitVector)
{
    Rand r(21);
    for (int i = 0; i < 100; ++i)
    {
        const auto [x, y] = r.direction(1.0f);
        EXPECT_NEAR(x * x + y * y, 1.0f, 1e-5f);
    }
}

} // namespace
