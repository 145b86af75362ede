#include "engine_cpp/1-time/Profiler.h"

namespace Vantu {

// Nothing constructs a profiler yet, so no event is ever recorded.
Profiler* Profiler::s_singleton = nullptr;

void Profiler::endFrame() {}

int32_t Profiler::beginEvent(const char*, uint32_t)
{
    return -1;
}

int32_t Profiler::endEvent(const char*, uint32_t)
{
    return -1;
}

void Profiler::beginGpuEvent(const char*, GraphicContext*, uint32_t, bool) {}

void Profiler::endGpuEvent(const char*, GraphicContext*, uint32_t, bool) {}

void Profiler::registerThread(const char*) {}

void Profiler::unregisterThread() {}

} // namespace Vantu
