#include "engine_cpp/1-debug/FileStats.h"

namespace Vantu {
namespace FileStats {

void recordRead(const char* /*path*/, uint32_t /*bytes*/, int64_t /*startTicks*/, int64_t /*endTicks*/)
{
    // No queue exists before the statistics are initialised.
}

void breakOnRead(const char* /*path*/)
{
    // The break filter starts empty, and nothing passes an empty filter.
}

} // namespace FileStats
} // namespace Vantu
