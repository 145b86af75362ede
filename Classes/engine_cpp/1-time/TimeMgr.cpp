/*
 * Orders calendar dates and holds the registration of the clock service, plus the base answers
 * that a derived clock can override. Constructing a TimeMgr makes it the singleton, and
 * addSecondsInPlace then reaches the overriding addSeconds through it.
 */
#include "engine_cpp/1-time/TimeMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"

namespace Vantu {

bool DateTime::operator==(const DateTime& o) const
{
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second;
}

// The first differing field, from the year down, decides: 31 March sorts before 1 April of the
// same year because 3 < 4 at the month, and the day is not looked at. An unset field holds -1 and
// so sorts before a set one.
bool DateTime::operator<(const DateTime& o) const
{
    const int32_t a[6] = {year, month, day, hour, minute, second};
    const int32_t b[6] = {o.year, o.month, o.day, o.hour, o.minute, o.second};
    for (int i = 0; i < 6; ++i)
    {
        if (a[i] != b[i])
            return a[i] < b[i];
    }
    return false;
}

TimeMgr* TimeMgr::s_singleton = nullptr;

TimeMgr::TimeMgr()
{
    s_singleton = this;
}

TimeMgr::~TimeMgr()
{
    // A newer instance may have registered itself meanwhile; its registration stays.
    if (s_singleton == this)
        s_singleton = nullptr;
}

int64_t TimeMgr::getTimeUs()
{
    return getTimeMs() * 1000;
}

int64_t TimeMgr::getSystemTimeS()
{
    VANTU_ASSERT(false, "Not Implemented\n");
    return -1;
}

uint32_t TimeMgr::notImplementedA()
{
    VANTU_ASSERT(false, "Not Implemented\n");
    return ~0u;
}

uint32_t TimeMgr::notImplementedB()
{
    VANTU_ASSERT(false, "Not Implemented\n");
    return ~0u;
}

DateTime TimeMgr::getLocalDateTime()
{
    return DateTime();
}

DateTime TimeMgr::getUTCDateTime()
{
    return DateTime();
}

DateTime TimeMgr::getDateTime()
{
    return DateTime();
}

int64_t TimeMgr::getSecondsBetween(const DateTime&, const DateTime&)
{
    VANTU_ASSERT(false);
    return 0;
}

DateTime TimeMgr::addSeconds(const DateTime& date, int64_t)
{
    VANTU_ASSERT(false, "Not Implemented\n");
    return date;
}

void TimeMgr::addSecondsInPlace(DateTime& date, int64_t seconds)
{
    TimeMgr* mgr = getSingleton();
    // Without a service the date is left unchanged.
    if (!VANTU_VERIFY(mgr != nullptr))
        return;
    // All six fields: the seconds carry into the minutes they came from.
    date = mgr->addSeconds(date, seconds);
}

} // namespace Vantu
