#pragma once
// The engine's clock service and its calendar date record.

#include <cstdint>

namespace Vantu {

// A calendar date and time; every field is -1 while unset.
struct DateTime
{
    int32_t year = -1;
    int32_t month = -1; // 1 to 12
    int32_t day = -1;   // 1 to 31
    int32_t hour = -1;  // 0 to 23
    int32_t minute = -1;
    int32_t second = -1;

    DateTime() = default;

    bool operator==(const DateTime& o) const;
    bool operator!=(const DateTime& o) const { return !(*this == o); }
    bool operator<(const DateTime& o) const;
    bool operator>(const DateTime& o) const { return o < *this; }
    bool operator<=(const DateTime& o) const { return !(o < *this); }
    bool operator>=(const DateTime& o) const { return !(*this < o); }
};

class TimeMgr
{
public:
    TimeMgr();
    virtual ~TimeMgr();

    static TimeMgr* getSingleton() { return s_singleton; }

    virtual void init() = 0;
    virtual void close() = 0;
    // Monotonic clock of the process.
    virtual int64_t getTimeMs() = 0;
    virtual int64_t getTimeUs();
    // Wall clock since 1970-01-01 UTC.
    virtual int64_t getSystemTimeUs() = 0;
    virtual int64_t getSystemTimeS();
    virtual uint32_t notImplementedA();
    virtual uint32_t notImplementedB();
    virtual DateTime getLocalDateTime();
    virtual DateTime getUTCDateTime();
    virtual DateTime getDateTime();
    // a - b in seconds, both read as local times.
    virtual int64_t getSecondsBetween(const DateTime& a, const DateTime& b);
    virtual DateTime addSeconds(const DateTime& date, int64_t seconds);

    // The date moved by the given seconds through the singleton's addSeconds.
    static void addSecondsInPlace(DateTime& date, int64_t seconds);

private:
    static TimeMgr* s_singleton;
};

} // namespace Vantu
