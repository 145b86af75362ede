#pragma once
// The platform display manager: until a window reports its drawable size, the resolution is the
// logical size.

#include "engine_cpp/1-graphics/DeviceMgr.h"

namespace Vantu {

class WinDeviceMgr : public DeviceMgr
{
public:
    void init() override;
};

} // namespace Vantu
