#pragma once
// Wall-clock time and the C calendar, thread-safe forms.

#include <cstdint>
#include <ctime>

namespace plat {

// Offset of 1970-01-01 from 1601-01-01 in 100 ns units.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// The wall clock as one count of 100 ns units since 1601-01-01 UTC.
uint64_t getSystemTimeAsFileTime();

// Seconds since 1970-01-01 UTC.
int64_t currentCalendarTime();

// Breaks a calendar time down in local time or in UTC; false when it cannot be represented.
bool localCalendarTime(int64_t t, std::tm* out);
bool utcCalendarTime(int64_t t, std::tm* out);

// mktime of a local broken-down time (normalised in place); false on failure.
bool makeCalendarTime(std::tm* tm, int64_t* out);

} // namespace plat
