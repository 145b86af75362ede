#pragma once
// The time manager over the platform's counter, wall clock and C calendar.

#include "engine_cpp/1-time/TimeMgr.h"

#include <cstdint>

namespace Vantu {

class WinTimeMgr : public TimeMgr
{
public:
    void init() override {}
    void close() override {}
    int64_t getTimeMs() override;
    int64_t getTimeUs() override;
    int64_t getSystemTimeUs() override;
    int64_t getSystemTimeS() override;
    DateTime getLocalDateTime() override;
    DateTime getUTCDateTime() override;
    DateTime getDateTime() override;
    int64_t getSecondsBetween(const DateTime& a, const DateTime& b) override;
    DateTime addSeconds(const DateTime& date, int64_t seconds) override;

    // Microseconds since 1970 of a wall-clock reading in 100 ns units since 1601.
    static int64_t systemTimeUsFromFileTime(uint64_t fileTime)
    {
        return static_cast<int64_t>(fileTime - 116444736000000000ull) / 10;
    }
    // Counter ticks to microseconds, in 128 bits so that no uptime overflows it.
    static int64_t ticksToMicroseconds(int64_t ticks, int64_t frequency)
    {
        return static_cast<int64_t>(static_cast<__int128>(ticks) * 1000000 / frequency);
    }
};

} // namespace Vantu
