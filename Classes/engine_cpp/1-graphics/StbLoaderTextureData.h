#pragma once
// Texture data decoded by the generic image decoder: one block, given back to the decoder.

#include "engine_cpp/1-graphics/Texture.h"

namespace Vantu {

class StbLoaderTextureData : public TextureData
{
public:
    StbLoaderTextureData() = default;
    StbLoaderTextureData(const StbLoaderTextureData&) = delete;
    StbLoaderTextureData& operator=(const StbLoaderTextureData&) = delete;
    ~StbLoaderTextureData() override;
};

} // namespace Vantu
