/*
 * Looks up one optional function of the system's game-mode library at construction and keeps
 * library and function pointer together until destruction. If either is missing, that is logged
 * and construction still completes, so a user of the record must test the function pointer first.
 */
#include "engine_win32/1-environment/WinEnvironmentImpl.h"

#include "engine_cpp/1-texts/StringUtils.h"
#include "platform/Library.h"

namespace Vantu {

WinEnvironmentImpl::WinEnvironmentImpl()
{
    m_gameModeLibrary = plat::openLibrary("Gamemode.dll");
    if (!m_gameModeLibrary)
    {
        debugPrintTimed("Game Mode : Gamemode.dll not found");
        return;
    }
    m_getExpandedResourceExclusiveCpuCount = reinterpret_cast<GetExpandedResourceExclusiveCpuCountFunc>(
        plat::findSymbol(m_gameModeLibrary, "GetExpandedResourceExclusiveCpuCount"));
    if (!m_getExpandedResourceExclusiveCpuCount)
    {
        debugPrintTimed("Game Mode : GetExpandedResourceExclusiveCpuCount function non found");
        // Without its function the library is of no use, so the two pointers end up either both
        // set or both null.
        plat::closeLibrary(m_gameModeLibrary);
        m_gameModeLibrary = nullptr;
    }
}

WinEnvironmentImpl::~WinEnvironmentImpl()
{
    plat::closeLibrary(m_gameModeLibrary);
    m_gameModeLibrary = nullptr;
    m_getExpandedResourceExclusiveCpuCount = nullptr;
}

} // namespace Vantu
