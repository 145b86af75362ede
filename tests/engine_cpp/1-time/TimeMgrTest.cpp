/*
 * Checks the ordering of dates and what the time manager's base class does when a platform
 * supplies only the required operations. The base derives microseconds from getTimeMs, and answers
 * the rest with a fixed value, usually along with an assert that AssertCapture counts. The manager
 * is reached through a singleton that lives exactly as long as the object, so the tests also cover
 * the time without one.
 */
#include "engine_cpp/1-time/TimeMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

namespace {

using Vantu::DateTime;

DateTime date(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s)
{
    DateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return t;
}

TEST(DateTime, UnsetAndComparisons)
{
    const DateTime unset;
    EXPECT_EQ(unset.year, -1);
    EXPECT_EQ(unset.second, -1);
    EXPECT_TRUE(unset == DateTime());
    EXPECT_FALSE(unset != DateTime());

    // Most pairs differ in one field while the smaller fields run the other way, as in 23:59:59 on
    // 31 December against 0:00:00 on 1 January. A comparison that looked at fields in the wrong
    // order would fail. An unset date, all -1, sorts before any date with fields from 0.
    struct Case
    {
        DateTime lo, hi;
    } cases[] = {
        {date(2024, 5, 1, 12, 0, 0), date(2024, 5, 1, 12, 0, 1)},
        {date(2024, 12, 31, 23, 59, 59), date(2025, 1, 1, 0, 0, 0)},
        {date(2024, 1, 31, 0, 0, 0), date(2024, 2, 1, 0, 0, 0)},
        {date(2024, 2, 1, 23, 0, 0), date(2024, 2, 2, 0, 0, 0)},
        {date(2024, 2, 2, 5, 59, 0), date(2024, 2, 2, 6, 0, 0)},
        {date(2024, 2, 2, 6, 5, 59), date(2024, 2, 2, 6, 6, 0)},
        {unset, date(0, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        EXPECT_TRUE(c.lo < c.hi);
        EXPECT_TRUE(c.hi > c.lo);
        EXPECT_TRUE(c.lo <= c.hi);
        EXPECT_TRUE(c.hi >= c.lo);
        EXPECT_FALSE(c.hi < c.lo);
        EXPECT_FALSE(c.lo >= c.hi);
        EXPECT_TRUE(c.lo != c.hi);
        EXPECT_TRUE(c.lo <= c.lo);
        EXPECT_TRUE(c.lo >= c.lo);
        EXPECT_FALSE(c.lo < c.lo);
    }
}

// Only the required operations: everything else is the base behaviour.
class BareTimeMgr : public Vantu::TimeMgr
{
public:
    void init() override {}
    void close() override {}
    int64_t getTimeMs() override { return 42; }
    int64_t getSystemTimeUs() override { return 7; }
};

TEST(TimeMgr, BaseBehaviourAndSingleton)
{
    EXPECT_EQ(Vantu::TimeMgr::getSingleton(), nullptr);
    {
        BareTimeMgr mgr;
        EXPECT_EQ(Vantu::TimeMgr::getSingleton(), &mgr);
        vtest::AssertCapture capture;

        // 42 ms from the override, times 1000.
        EXPECT_EQ(mgr.getTimeUs(), 42000);
        EXPECT_EQ(mgr.getSystemTimeS(), -1);
        EXPECT_EQ(mgr.notImplementedA(), 0xFFFFFFFFu);
        EXPECT_EQ(mgr.notImplementedB(), 0xFFFFFFFFu);
        // One each for getSystemTimeS, notImplementedA and notImplementedB; getTimeUs adds none.
        EXPECT_EQ(capture.countExpression("false"), 3u);
        EXPECT_EQ(capture.countMessage("Not Implemented\n"), 3u);

        EXPECT_EQ(mgr.getLocalDateTime(), DateTime());
        EXPECT_EQ(mgr.getUTCDateTime(), DateTime());
        EXPECT_EQ(mgr.getDateTime(), DateTime());

        // Drops the three asserts above, so the next counts start at zero.
        capture.clear();
        EXPECT_EQ(mgr.getSecondsBetween(date(2024, 1, 1, 0, 0, 0), date(2023, 1, 1, 0, 0, 0)), 0);
        EXPECT_EQ(capture.countExpression("false"), 1u);
        const DateTime d = date(2024, 1, 1, 10, 0, 45);
        EXPECT_EQ(mgr.addSeconds(d, 90), d);
        EXPECT_EQ(capture.countMessage("Not Implemented\n"), 1u);
    }
    EXPECT_EQ(Vantu::TimeMgr::getSingleton(), nullptr);
}

TEST(TimeMgr, AddSecondsInPlaceWithoutManagerLeavesDate)
{
    vtest::AssertCapture capture;
    DateTime d = date(2024, 1, 1, 10, 0, 45);
    // The call is static and looks the manager up itself, so without one it must assert and leave
    // the date as it was.
    Vantu::TimeMgr::addSecondsInPlace(d, 90);
    EXPECT_EQ(d, date(2024, 1, 1, 10, 0, 45));
    EXPECT_EQ(capture.countExpression("mgr != nullptr"), 1u);
}

} // namespace
