/*
 * Answers how many processors the game may use and sets the process affinity, through one
 * application-owned instance that also owns the platform state in m_impl. The available count
 * comes from the system's reservation when there is one, and otherwise from the logical count.
 */
#include "engine_cpp/1-environment/Environment.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_win32/1-environment/WinEnvironmentImpl.h"
#include "engine_win32/1-threads/WinThread.h"
#include "platform/Thread.h"

namespace Vantu {

Environment* Environment::s_singleton = nullptr;

Environment::Environment() : m_impl(new WinEnvironmentImpl)
{
    VANTU_ASSERT(s_singleton == nullptr);
    s_singleton = this;
}

Environment::~Environment()
{
    VANTU_ASSERT(m_impl != nullptr);
    VANTU_ASSERT(s_singleton != nullptr);
    delete m_impl;
    m_impl = nullptr;
    // An assertion lets execution go on, so a second instance may have taken the pointer; only its
    // current holder clears it.
    if (s_singleton == this)
        s_singleton = nullptr;
}

uint32_t Environment::getLogicalProcessorCount()
{
    return ::Vantu::getLogicalProcessorCount();
}

uint32_t Environment::getAvailableCpuCount()
{
    // The entry point may be null; that case goes straight to the estimate below without a log
    // line.
    if (m_impl && m_impl->m_getExpandedResourceExclusiveCpuCount)
    {
        uint32_t reserved = 0;
        m_impl->m_getExpandedResourceExclusiveCpuCount(&reserved);
        if (reserved != 0)
        {
            debugPrintTimed("Game Mode : Enabled -> %d CPU reserved", static_cast<int>(reserved));
            return reserved;
        }
        debugPrintTimed("Game Mode : Disabled");
    }
    // One processor left to the rest of the system, but never none for the game.
    const uint32_t processors = getLogicalProcessorCount();
    // Eight processors give 7, and one gives 1.
    return processors > 1 ? processors - 1 : 1;
}

void Environment::setProcessAffinityMask(uint64_t _affinityMask)
{
    if (!plat::setProcessAffinityMask(_affinityMask))
    {
        VANTU_REPORT(-1, "SetProcessAffinityMask(GetCurrentProcess(), _affinityMask)");
    }
}

} // namespace Vantu
