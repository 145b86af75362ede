#pragma once
// The fiber of this platform is the portable fiber itself (on plat::createFiber); this name is
// kept for the code that asks for the platform class.

#include "engine_cpp/1-threads/Fiber.h"

namespace Vantu {

using WinFiber = Fiber;

} // namespace Vantu
