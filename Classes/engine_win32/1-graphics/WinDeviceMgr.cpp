/*
 * Completes the base set-up by giving the current device a resolution, where a dimension still at
 * -1 takes the logical size.
 */
#include "engine_win32/1-graphics/WinDeviceMgr.h"

namespace Vantu {

void WinDeviceMgr::init()
{
    DeviceMgr::init();
    const int32_t width = getResolutionWidth() == -1 ? getWidth() : getResolutionWidth();
    const int32_t height = getResolutionHeight() == -1 ? getHeight() : getResolutionHeight();
    setResolutionAt(getCurrentDeviceIndex(), width, height);
}

} // namespace Vantu
