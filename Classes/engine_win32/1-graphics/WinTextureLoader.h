#pragma once
// The platform texture loader: picks the decoder by the file's first bytes, whatever its
// extension.

#include "engine_cpp/1-graphics/TextureLoader.h"

namespace Vantu {

class WinTextureLoader : public TextureLoader
{
public:
    // DDS, PNG, PVR (version 3; the older header is recognised and refused), anything else the
    // generic decoder. A signature is read only when the file is long enough to hold it.
    using TextureLoader::loadFromMemory;
    TextureData* loadFromMemory(uint8_t* fileData, uint32_t size, const char* extension, bool freeData,
                                const ImageLimits& limits) override;
};

} // namespace Vantu
