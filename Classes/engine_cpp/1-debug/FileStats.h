#pragma once
// The recorder of file reads. Recording starts with the developer tools' initialisation; until
// then every call here does nothing.

#include <cstdint>

namespace Vantu {
namespace FileStats {

// Queues one read (path, bytes, performance-counter ticks before and after it).
void recordRead(const char* path, uint32_t bytes, int64_t startTicks, int64_t endTicks);

// Breaks into the debugger when the path passes the break filter.
void breakOnRead(const char* path);

} // namespace FileStats
} // namespace Vantu
