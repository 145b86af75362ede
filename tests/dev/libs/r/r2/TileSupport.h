#pragma once
// What the tile and tile-library tests share: bare textures (support/BareTexture.h) and a graphic
// back end that records which textures are destroyed and makes bare textures from decoded data,
// keeping the bytes it was given.

#include "engine_cpp/1-graphics/Texture.h"
#include "support/BareTexture.h"
#include "support/RecordingGraphicBackend.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vtest {

class TextureRecordingBackend : public RecordingGraphicBackend
{
public:
    Vantu::Texture* CreateTexture(const Vantu::TextureData& data, uint32_t flags) override
    {
        if (m_failCreation)
            return nullptr;
        m_made.push_back(std::make_unique<BareTexture>(data.m_width, data.m_height, flags));
        const uint8_t* p = data.m_images[0].m_pixels[0];
        m_bytes.emplace_back(p, p + data.m_images[0].m_sizes[0]);
        return m_made.back().get();
    }
    void DestroyTexture(Vantu::Texture* texture) override { m_destroyed.push_back(texture); }

    int destroyedCount(const Vantu::Texture* texture) const
    {
        int n = 0;
        for (const Vantu::Texture* t : m_destroyed)
            n += t == texture;
        return n;
    }

    std::vector<std::unique_ptr<BareTexture>> m_made;
    std::vector<std::vector<uint8_t>> m_bytes; // level 0 of each texture made, in order
    std::vector<Vantu::Texture*> m_destroyed;
};

} // namespace vtest
