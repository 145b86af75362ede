/*
 * Ties an engine thread to the profiler around its entry; both hooks skip that step when no
 * profiler exists.
 */
#include "engine_cpp/1-files/File.h"

#include "engine_cpp/1-math/Random.h"
#include "engine_cpp/1-time/Profiler.h"
#include "engine_win32/1-threads/WinThread.h"

namespace Vantu {

void onThreadStart(const char* threadName)
{
    if (Profiler* profiler = Profiler::getSingleton())
        profiler->registerThread(threadName);
    // Thread ids differ between running threads, so their seeds do too.
    Random::getThreadRandom().setSeed(static_cast<int32_t>(getCurrentThreadId()));
}

void onThreadExit()
{
    if (Profiler* profiler = Profiler::getSingleton())
        profiler->unregisterThread();
}

} // namespace Vantu
