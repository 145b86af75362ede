#pragma once
// A texture of a given size, flag word and scale that no device backs, for tests that need a
// texture's description and never its pixels.

#include "engine_cpp/1-graphics/Texture.h"

#include <cstdint>

namespace vtest {

class BareTexture : public Vantu::Texture
{
public:
    BareTexture(uint16_t w, uint16_t h, uint32_t flags = 0, float scale = 1.0f)
    {
        m_format = uint8_t(Vantu::TextureFormat::RGBA8);
        m_type = Vantu::TEXTURE_2D;
        m_width = w;
        m_height = h;
        m_depth = 1;
        m_arraySize = 1;
        m_mipCount = 1;
        m_flags = flags;
        setScaleFactor(scale);
    }
};

} // namespace vtest
