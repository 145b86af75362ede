#pragma once
// The platform haptics, in their least form so far: no pad is driven yet.

#include "engine_cpp/1-input/HapticMgr.h"

namespace Vantu {

class WinHapticMgr : public HapticMgr
{
};

} // namespace Vantu
