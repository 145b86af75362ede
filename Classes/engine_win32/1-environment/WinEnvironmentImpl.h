#pragma once
// The environment's platform record: the operating system's game mode, when it is there.

#include <cstdint>

namespace Vantu {

// Reports how many processors the system reserves for the game; the status is not looked at.
using GetExpandedResourceExclusiveCpuCountFunc = int32_t (*)(uint32_t* exclusiveCpuCount);

struct WinEnvironmentImpl
{
    // Loads the game-mode library and finds its function; logs what is missing.
    WinEnvironmentImpl();
    ~WinEnvironmentImpl();
    WinEnvironmentImpl(const WinEnvironmentImpl&) = delete;
    WinEnvironmentImpl& operator=(const WinEnvironmentImpl&) = delete;

    void* m_gameModeLibrary = nullptr;
    GetExpandedResourceExclusiveCpuCountFunc m_getExpandedResourceExclusiveCpuCount = nullptr;
};

} // namespace Vantu
