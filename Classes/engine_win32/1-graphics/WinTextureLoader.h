#pragma once
// The platform texture loader, in its least form so far.

#include "engine_cpp/1-graphics/TextureLoader.h"

namespace Vantu {

class WinTextureLoader : public TextureLoader
{
};

} // namespace Vantu
