/*
 * Answers time queries from a tick counter for elapsed time, the system clock for wall time and
 * the C calendar for dates. Date arithmetic turns a DateTime into a 64-bit calendar time through
 * toCalendarTime and back through dateFromTm, which undo each other's year and month offsets. A
 * failed conversion ends in a default DateTime or a zero, so no partly filled date is returned.
 */
#include "engine_win32/1-time/WinTimeMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "platform/Time.h"

#include <algorithm>
#include <ctime>

namespace Vantu {

namespace {

DateTime dateFromTm(const std::tm& tm)
{
    DateTime d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    return d;
}

// The 64-bit calendar functions of the original platform take times from 1970-01-01 00:00:00
// to 3000-12-31 23:59:59 UTC and fail outside; glibc would accept an unset record (all -1) as a
// date in year -2, so the same range is kept here.
constexpr int64_t kLastCalendarTime = 32535215999;

bool toCalendarTime(const DateTime& date, int64_t* out)
{
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = date.hour;
    tm.tm_min = date.minute;
    tm.tm_sec = date.second;
    // A negative flag leaves it to the calendar code to decide whether daylight saving applies on
    // that date.
    tm.tm_isdst = -1;
    int64_t t = 0;
    if (!plat::makeCalendarTime(&tm, &t) || t < 0 || t > kLastCalendarTime)
        return false;
    *out = t;
    return true;
}

int64_t calendarUnitsPerSecond()
{
    // Measured once as the distance between 12:00:00 and 12:00:01 of the same day; calendar times
    // counted in seconds give 1. The lower bound of 1 keeps addSeconds from scaling by zero.
    static const int64_t s_units = [] {
        DateTime a;
        a.year = 2000;
        a.month = 1;
        a.day = 1;
        a.hour = 12;
        a.minute = 0;
        a.second = 0;
        DateTime b = a;
        b.second = 1;
        int64_t ta = 0;
        int64_t tb = 0;
        if (!toCalendarTime(a, &ta) || !toCalendarTime(b, &tb))
            return int64_t(1);
        return std::max<int64_t>(1, tb - ta);
    }();
    return s_units;
}

} // namespace

int64_t WinTimeMgr::getTimeUs()
{
    // The base is fixed by the first call, which therefore returns 0; a first reading of 5000 and
    // a later one of 7500 give 2500.
    const int64_t value = ticksToMicroseconds(PerfCounter::now(), PerfCounter::kFrequency);
    // The first reading of the process is the clock's zero.
    static const int64_t s_base = value;
    return value - s_base;
}

int64_t WinTimeMgr::getTimeMs()
{
    return getTimeUs() / 1000;
}

int64_t WinTimeMgr::getSystemTimeUs()
{
    return systemTimeUsFromFileTime(plat::getSystemTimeAsFileTime());
}

int64_t WinTimeMgr::getSystemTimeS()
{
    return getSystemTimeUs() / 1000000;
}

DateTime WinTimeMgr::getLocalDateTime()
{
    std::tm tm{};
    if (!plat::localCalendarTime(plat::currentCalendarTime(), &tm))
        return DateTime();
    return dateFromTm(tm);
}

DateTime WinTimeMgr::getUTCDateTime()
{
    std::tm tm{};
    if (!plat::utcCalendarTime(plat::currentCalendarTime(), &tm))
        return DateTime();
    return dateFromTm(tm);
}

DateTime WinTimeMgr::getDateTime()
{
    return getUTCDateTime();
}

int64_t WinTimeMgr::getSecondsBetween(const DateTime& a, const DateTime& b)
{
    // The result is a minus b, so it is negative when a is the earlier date.
    int64_t ta = 0;
    int64_t tb = 0;
    if (toCalendarTime(a, &ta) && toCalendarTime(b, &tb))
        return static_cast<int64_t>(difftime(static_cast<time_t>(ta), static_cast<time_t>(tb)));
    VANTU_ASSERT(false);
    return 0;
}

DateTime WinTimeMgr::addSeconds(const DateTime& date, int64_t seconds)
{
    int64_t t = 0;
    if (!toCalendarTime(date, &t))
        return DateTime();
    int64_t delta = 0;
    int64_t moved = 0;
    // Both steps are checked because a wrapped sum would name an unrelated date; an overflow gives
    // a default DateTime instead.
    if (__builtin_mul_overflow(seconds, calendarUnitsPerSecond(), &delta) || __builtin_add_overflow(t, delta, &moved))
        return DateTime();
    std::tm tm{};
    if (!plat::localCalendarTime(moved, &tm))
        return DateTime();
    return dateFromTm(tm);
}

} // namespace Vantu
