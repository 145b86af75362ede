/*
 * Checks the time manager's date arithmetic, calendar readings and clocks. The date tests share a
 * fixture that changes the TZ variable of the whole process, so each picks its zone before it
 * calls the manager, and the former zone is put back afterwards. The arithmetic tests compare
 * dates as text, which makes a failure readable. The clock tests need no zone and measure against
 * the std::chrono clocks, with tolerances for the time that passes between two readings.
 */
#include "engine_win32/1-time/WinTimeMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vantu::DateTime;
using Vantu::WinTimeMgr;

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

std::string show(const DateTime& d)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return buf;
}

// Local time is whatever zone the test sets; POSIX zone strings need no time-zone database.
class WinTimeMgrZone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        // Kept apart from the text so that an unset TZ is removed again rather than left as an
        // empty string.
        m_hadTz = tz != nullptr;
        // Copied, because the storage getenv points to may change with a later setenv.
        if (tz)
            m_oldTz = tz;
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void zone(const char* tz)
    {
        setenv("TZ", tz, 1);
        // The C library keeps the zone it has already parsed; tzset makes it take up the changed
        // variable.
        tzset();
    }

    WinTimeMgr m_mgr;

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

constexpr const char* kUtc = "UTC0";
// POSIX offsets count westwards, so CET-1 lies one hour east of UTC. Summer time runs from the
// last Sunday of March at 02:00 to the last Sunday of October at 03:00, local time.
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

// The seconds are elapsed time, not clock time. In the spring row 01:59:30 plus 60 seconds is
// 03:00:30, because the hour from 02:00 does not exist that night. In the autumn row that hour
// happens twice, so 01:30 plus three hours passes 02:30 two times and ends at 03:30.
TEST_F(WinTimeMgrZone, AddSecondsAcrossBoundaries)
{
    struct Case
    {
        const char* tz;
        DateTime from;
        int64_t seconds;
        DateTime to;
    } cases[] = {
        {kUtc, date(2024, 2, 28, 23, 59, 30), 60, date(2024, 2, 29, 0, 0, 30)},       // into a leap day
        {kUtc, date(2023, 2, 28, 23, 59, 30), 60, date(2023, 3, 1, 0, 0, 30)},        // no leap day
        {kUtc, date(2100, 2, 28, 12, 0, 0), 86400, date(2100, 3, 1, 12, 0, 0)},       // century, not leap
        {kUtc, date(2000, 2, 28, 12, 0, 0), 86400, date(2000, 2, 29, 12, 0, 0)},      // 400 years, leap
        {kUtc, date(2024, 3, 1, 0, 0, 10), -20, date(2024, 2, 29, 23, 59, 50)},       // back into it
        {kUtc, date(2024, 12, 31, 23, 59, 59), 1, date(2025, 1, 1, 0, 0, 0)},         // year
        {kUtc, date(2024, 1, 31, 23, 0, 0), 3600, date(2024, 2, 1, 0, 0, 0)},         // month
        {kUtc, date(2024, 4, 30, 12, 0, 0), 86400, date(2024, 5, 1, 12, 0, 0)},       // 30-day month
        {kUtc, date(2024, 1, 1, 0, 0, 0), 366 * 86400, date(2025, 1, 1, 0, 0, 0)},    // a leap year long
        {kCet, date(2024, 3, 31, 1, 59, 30), 60, date(2024, 3, 31, 3, 0, 30)},        // clocks go forward
        {kCet, date(2024, 10, 27, 1, 30, 0), 3 * 3600, date(2024, 10, 27, 3, 30, 0)}, // and back
        {kCet, date(2024, 2, 28, 23, 59, 30), 60, date(2024, 2, 29, 0, 0, 30)},
    };
    for (const Case& c : cases)
    {
        zone(c.tz);
        SCOPED_TRACE(std::string(c.tz) + " " + show(c.from));
        EXPECT_EQ(show(m_mgr.addSeconds(c.from, c.seconds)), show(c.to));
    }
}

// The first row carries once: 45 + 90 = 135 seconds, which is two minutes and 15 seconds. The last
// row borrows through every field, from the second back to the year.
TEST_F(WinTimeMgrZone, AddSecondsInPlaceCarriesEveryField)
{
    zone(kUtc);
    struct Case
    {
        DateTime from;
        int64_t seconds;
        DateTime to;
    } cases[] = {
        {date(2024, 1, 1, 10, 0, 45), 90, date(2024, 1, 1, 10, 2, 15)},
        {date(2024, 12, 31, 23, 59, 45), 30, date(2025, 1, 1, 0, 0, 15)},
        {date(2024, 2, 28, 23, 59, 59), 1, date(2024, 2, 29, 0, 0, 0)},
        {date(2024, 1, 1, 0, 0, 5), -10, date(2023, 12, 31, 23, 59, 55)},
    };
    for (const Case& c : cases)
    {
        DateTime d = c.from;
        WinTimeMgr::addSecondsInPlace(d, c.seconds);
        EXPECT_EQ(show(d), show(c.to));
    }
}

TEST_F(WinTimeMgrZone, SecondsBetween)
{
    zone(kUtc);
    // The result is the first date minus the second, so it is negative when the second is later,
    // as in the -366 days below.
    EXPECT_EQ(m_mgr.getSecondsBetween(date(2024, 3, 1, 0, 0, 0), date(2024, 2, 28, 0, 0, 0)), 2 * 86400);
    EXPECT_EQ(m_mgr.getSecondsBetween(date(2023, 3, 1, 0, 0, 0), date(2023, 2, 28, 0, 0, 0)), 86400);
    EXPECT_EQ(m_mgr.getSecondsBetween(date(2024, 1, 1, 0, 0, 0), date(2025, 1, 1, 0, 0, 0)), -366 * 86400);
    EXPECT_EQ(m_mgr.getSecondsBetween(date(1970, 1, 1, 0, 0, 0), date(1970, 1, 1, 0, 0, 0)), 0);
    zone(kCet);
    // The clock shows three hours more, but 01:00 is 00:00 UTC and 04:00 in summer time is 02:00
    // UTC, so two hours passed.
    EXPECT_EQ(m_mgr.getSecondsBetween(date(2024, 3, 31, 4, 0, 0), date(2024, 3, 31, 1, 0, 0)), 2 * 3600);
}

TEST_F(WinTimeMgrZone, InvalidDatesReportAndGiveNeutralResults)
{
    zone(kUtc);
    vtest::AssertCapture capture;
    const DateTime good = date(2024, 1, 1, 0, 0, 0);
    EXPECT_EQ(m_mgr.getSecondsBetween(DateTime(), good), 0);
    EXPECT_EQ(m_mgr.getSecondsBetween(good, DateTime()), 0);
    // One second before 1970 is refused, although the first second of 1970 is accepted in the test
    // above.
    EXPECT_EQ(m_mgr.getSecondsBetween(good, date(1969, 12, 31, 23, 59, 59)), 0);
    EXPECT_EQ(m_mgr.getSecondsBetween(date(3001, 1, 1, 0, 0, 0), good), 0);
    // Each of the four calls reports once. The count is taken here so that whatever the addSeconds
    // calls report stays out of it.
    EXPECT_EQ(capture.countExpression("false"), 4u);

    EXPECT_EQ(m_mgr.addSeconds(DateTime(), 10), DateTime());
    // The extreme amounts must end in the default DateTime, not in a sum that wrapped round to
    // some plausible date.
    EXPECT_EQ(m_mgr.addSeconds(good, INT64_MAX), DateTime());
    EXPECT_EQ(m_mgr.addSeconds(good, INT64_MIN), DateTime());
}

TEST_F(WinTimeMgrZone, CalendarNow)
{
    zone(kUtc);
    // Local and UTC agree in UTC; retry when a second boundary falls between the two reads.
    for (int i = 0; i < 5; ++i)
    {
        const DateTime local = m_mgr.getLocalDateTime();
        const DateTime utc = m_mgr.getUTCDateTime();
        if (local == utc)
            break;
        // Rounds 0 to 3 may differ and are tried again; a difference in the fifth, with i at 4,
        // ends the test and shows both times.
        ASSERT_LT(i, 4) << show(local) << " vs " << show(utc);
    }
    const DateTime utc = m_mgr.getDateTime();
    EXPECT_GE(utc.year, 2024);
    EXPECT_GE(utc.month, 1);
    EXPECT_LE(utc.month, 12);

    zone("XYZ-5"); // five hours east of UTC
    const DateTime a = m_mgr.getUTCDateTime();
    const DateTime b = m_mgr.getLocalDateTime();
    // Both readings are taken as local times of the same zone, which has no summer time, so the
    // difference is the zone's offset of 18000 seconds plus the moment between the two reads.
    const int64_t diff = m_mgr.getSecondsBetween(b, a);
    EXPECT_NEAR(static_cast<double>(diff), 5 * 3600.0, 2.0);
}

TEST(WinTimeMgr, Conversions)
{
    EXPECT_EQ(WinTimeMgr::systemTimeUsFromFileTime(116444736000000000ull), 0);
    // File times count in tenths of a microsecond, so ten units more make one microsecond.
    EXPECT_EQ(WinTimeMgr::systemTimeUsFromFileTime(116444736000000000ull + 10), 1);
    // Years of uptime at any counter rate stay exact.
    EXPECT_EQ(WinTimeMgr::ticksToMicroseconds(int64_t(1) << 62, 10000000), (int64_t(1) << 62) / 10);
    // Multiplying 2^62 ticks by 1000000 before dividing would not fit in 64 bits. The expected
    // values avoid that by using the reduced ratio, here a division by 1000.
    EXPECT_EQ(WinTimeMgr::ticksToMicroseconds(int64_t(1) << 62, 1000000000), (int64_t(1) << 62) / 1000);
    EXPECT_EQ(WinTimeMgr::ticksToMicroseconds(3000000000000000000, 3000000000), 1000000000000000);
}

TEST(WinTimeMgr, ClocksStartAtZeroAndNeverGoBack)
{
    // The clock starts at the manager's making: its first readings are no later than the time
    // the making and the readings took (the thread can be preempted there on a busy machine),
    // within a millisecond.
    const auto made = std::chrono::steady_clock::now();
    WinTimeMgr mgr;
    const int64_t firstUs = mgr.getTimeUs();
    const int64_t firstMs = mgr.getTimeMs();
    const int64_t tookUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - made).count();
    EXPECT_LT(firstUs, tookUs + 1000);
    // The 2 covers the millisecond of tolerance and the fraction that the division of tookUs cuts
    // off.
    EXPECT_LT(firstMs, tookUs / 1000 + 2);

    std::vector<std::thread> threads;
    std::atomic<int> backwards{0};
    for (int t = 0; t < 4; ++t)
    {
        // Each thread compares a reading only with its own previous one, so nothing is claimed
        // about the order between threads; running four at once puts the clock under concurrent
        // use.
        threads.emplace_back([&] {
            int64_t last = mgr.getTimeUs();
            for (int i = 0; i < 100000; ++i)
            {
                const int64_t now = mgr.getTimeUs();
                if (now < last)
                    backwards.fetch_add(1);
                last = now;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(backwards.load(), 0);

    const int64_t before = mgr.getTimeMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(mgr.getTimeMs() - before, 20);

    const int64_t wall = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // The tolerance is in the unit of the value: 1e6 microseconds is one second. The check in
    // seconds allows two, as whole seconds lose their fraction.
    EXPECT_NEAR(static_cast<double>(mgr.getSystemTimeUs()), static_cast<double>(wall), 1e6);
    EXPECT_NEAR(static_cast<double>(mgr.getSystemTimeS()), static_cast<double>(wall / 1000000), 2.0);
}

} // namespace
