#pragma once
// Adds the blurred bright parts of the flattened node back over it, through a bloom effect. The
// settings are saved with the node and handed to the effect at every processing.

#include "Color.h"
#include "r2/Lib.h"
#include "r2/filter/Copy.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include <memory>

namespace Vantu {
class Texture;
}

namespace r2 {
class BloomEffect;
}

namespace r2::filter {

class Bloom : public Copy
{
public:
    // The settings of one bloom; the names are the keys they are saved under.
    struct Settings
    {
        // The last input's texture, not owned.
        Vantu::Texture* texture = nullptr;
        float dx = 8.0f;
        float dy = 8.0f;
        float offsetScale = 1.5f;
        int32_t blurFilter = TF_LINEAR;
        int32_t renderFilter = TF_LINEAR;
        float intensity = 1.0f;
        // Luminance threshold of the bright pass.
        float pass = 0.75f;
        r::Color mul{1.0f, 1.0f, 1.0f, 1.0f};
        Vantu::Vector3 lum{0.299f, 0.587f, 0.114f};
        bool skipBloomPass = false;
        bool skipColorPass = false;
        bool doPad = true;

        void copySettings(const Settings& other) { *this = other; }
        void im();
        void serialize(Vantu::JReflect& visitor);
    };

    Bloom();
    explicit Bloom(const Settings& settings);
    ~Bloom() override;

    Tile* filterTile(RenderContext* ctx, Tile* tile) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    Filter* clone(Filter* target = nullptr) override;

    Settings settings;
    std::unique_ptr<BloomEffect> effect;
};

} // namespace r2::filter
