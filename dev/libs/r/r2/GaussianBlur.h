#pragma once
// A horizontal and a vertical blur pass in sequence, with an optional padded capture first so
// that the blur can spread beyond the input's edges. The tiles returned point into this object
// and stay valid until its next call. Paddings computed from huge radii are clamped to the
// largest texture size. Main thread only.

#include "r2/Tile.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>
#include <memory>

namespace Vantu {
class Texture;
}

namespace r2 {

class BlurPass;
class Capture;
class Node;

namespace filter {

// The settings of one Gaussian blur, passed by value.
struct GaussianBlurCtrl
{
    int32_t texFilter = 0;
    bool doPad = false;
    // Radius along x and y, in pixels.
    Vantu::Vector2 size{4.0f, 4.0f};
    // Tap spacing along x and y, in texels.
    Vantu::Vector2 offsetScale{1.0f, 1.0f};

    void im();
};

} // namespace filter

class GaussianBlur
{
public:
    using Ctrl = filter::GaussianBlurCtrl;

    GaussianBlur();
    ~GaussianBlur();
    GaussianBlur(const GaussianBlur&) = delete;
    GaussianBlur& operator=(const GaussianBlur&) = delete;

    // A copy of the tile when both sizes are exactly 0; a size of 0 or less skips its pass.
    Tile* apply(const Tile* tile, const Ctrl& ctrl);
    Tile* blurNode(Node* node, const Ctrl& ctrl);
    Tile* blurTexture(Vantu::Texture* texture, const Ctrl& ctrl);
    static GaussianBlur* instance();
    void im();

    std::unique_ptr<Capture> capture;
    std::unique_ptr<Capture> paddedCapture;
    std::unique_ptr<BlurPass> passH;
    std::unique_ptr<BlurPass> passV;
    Tile passthroughTile;
    Tile textureTile;
    Tile lastResult;
    double cpad = 0.0;
    Ctrl lastCtrl;
};

} // namespace r2
