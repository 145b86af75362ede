#pragma once
// A coloured halo: the flattened node blurred, coloured by a colour matrix (from the glow colour
// and intensity, or a matrix of its own), and composited with the node's own image: the node
// over its glow, the node multiplied over it (internal, which wins over knockout), or the
// node's shape erased from it (knockout).

#include "Color.h"
#include "r2/filter/Blur.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include <array>

namespace r2 {
class Bitmap;
}

namespace r2::filter {

class Glow : public Blur
{
public:
    Glow();
    Glow(const Vantu::Vector2& size, const r::Color& glowColor, float offsetScale, int32_t texFilter, bool knockout,
         bool internal);
    ~Glow() override;

    void set(const Vantu::Vector2& size, const r::Color& glowColor, float offsetScale, int32_t texFilter, bool knockout,
             bool internal);
    void useLinearCompositing() { compositingFilter = TF_LINEAR; }
    Tile* filterTile(RenderContext* ctx, Tile* tile) override;
    void im() override;
    // Blur's record in the filter's object, the glow's own beside it in the enclosing one.
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    Filter* clone(Filter* target = nullptr) override;

    // The 16 floats sent as "uColorMatrix", in upload order.
    std::array<float, 16> glowMatrix() const;

    bool internal = false;
    bool knockout = false;
    bool matrixMode = false;
    Bitmap* sourceSprite = nullptr;
    Bitmap* glowSprite = nullptr;
    r::Color glowColor{1.0f, 0.0f, 0.0f, 1.0f};
    r::Color glowColorBlit{1.0f, 1.0f, 1.0f, 1.0f};
    float intensity = 8.0f;
    int32_t compositingFilter = TF_NEAREST;
    Vantu::Matrix44 colorMatrix;
};

} // namespace r2::filter
