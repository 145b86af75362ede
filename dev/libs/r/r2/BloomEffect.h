#pragma once
// Extracts the bright part of an image, blurs it and adds it back over the image: a bright-pass
// capture through the HAS_BLOOM effect, a Gaussian blur, and an additive composite of image and
// bloom captured from a pooled node. The tiles returned point into this object and stay valid
// until its next call.
//
// Beyond the plain rules: both captures are single buffered, so a result shows the image it was
// given (not the previous call's); the result is a copy with an id of its own. Main thread only.

#include "r2/Capture.h"
#include "r2/GaussianBlur.h"
#include "r2/filter/Bloom.h"

namespace Vantu {
class Texture;
}

namespace r2 {

class BloomEffect
{
public:
    BloomEffect();
    ~BloomEffect();
    BloomEffect(const BloomEffect&) = delete;
    BloomEffect& operator=(const BloomEffect&) = delete;

    // A copy of the tile, drawing nothing, when mul is (0, 0, 0, 0) or both radii are 0.
    Tile* apply(const Tile* tile);
    Tile* applyToTexture(Vantu::Texture* texture);
    void im();

    // The bright-pass values on the bitmap that draws the input.
    void brightPass(Sprite* sprite) const;

    filter::Bloom::Settings settings;
    SpriteHooks hooks;
    Capture brightCapture;
    GaussianBlur blur;
    Capture compositeCapture;
    Tile passthroughTile;
    Tile textureTile;
    Tile result;
};

} // namespace r2
