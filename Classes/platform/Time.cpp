/*
 * Reads the wall clock as Unix seconds or 100 ns ticks, and converts Unix seconds to and from
 * broken-down calendar fields.
 */
#include "platform/Time.h"

#include <cerrno>
#include <time.h>

namespace plat {

uint64_t getSystemTimeAsFileTime()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // A second holds 10,000,000 ticks: 1.5 s after the Unix epoch gives 15,000,000 plus the
    // offset. Nanoseconds short of a full tick are dropped.
    return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100u +
           kFileTimeUnixEpoch;
}

int64_t currentCalendarTime()
{
    return static_cast<int64_t>(time(nullptr));
}

bool localCalendarTime(int64_t t, std::tm* out)
{
    const time_t tt = static_cast<time_t>(t);
    return localtime_r(&tt, out) != nullptr;
}

bool utcCalendarTime(int64_t t, std::tm* out)
{
    const time_t tt = static_cast<time_t>(t);
    return gmtime_r(&tt, out) != nullptr;
}

bool makeCalendarTime(std::tm* tm, int64_t* out)
{
    // -1 is also a valid time (one second before the epoch): tell them apart through errno.
    errno = 0;
    const time_t t = mktime(tm);
    if (t == static_cast<time_t>(-1) && errno != 0)
        return false;
    *out = static_cast<int64_t>(t);
    return true;
}

} // namespace plat
