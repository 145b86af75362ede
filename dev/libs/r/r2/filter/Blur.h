#pragma once
// Blurs the flattened node with a horizontal and a vertical pass; an axis of size 0 or less has
// no pass. The flattening padding follows the blur's reach. Every result is placed by the
// flattened image's own pivot, one pass or two, so a blur never shifts its node. Padding
// computed from huge stored sizes is clamped to the largest texture size.

#include "r2/Tile.h"
#include "r2/filter/Copy.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include <memory>

namespace r2 {
class BlurPass;
}

namespace r2::filter {

class Blur : public Copy
{
public:
    Blur();
    Blur(const Vantu::Vector2& size, float offsetScale, int32_t texFilter);
    ~Blur() override;

    void setParams(const Vantu::Vector2& size, float offsetScale, int32_t texFilter);
    // pad from the larger tap count of the two axes, the tap spacing and the divider.
    void updatePadding();
    Tile* filterTile(RenderContext* ctx, Tile* tile) override;
    void invalidate() override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    Filter* clone(Filter* target = nullptr) override;

    float offsetScale = 1.0f;
    float resolutionDivider = 1.0f;
    Vantu::Vector2 size{4.0f, 4.0f};
    Tile resultTile;
    std::unique_ptr<BlurPass> passH;
    std::unique_ptr<BlurPass> passV;

protected:
    // The blur settings panel and "Blur infos".
    void blurPanel();
};

} // namespace r2::filter
