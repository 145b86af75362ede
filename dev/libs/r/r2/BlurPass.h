#pragma once
// One direction of a separable Gaussian blur: a tile drawn through the Uber family's HAS_GBLUR
// effect into this render buffer's surface, sampling along one axis with a weight kernel. The
// Blur filter, the Gaussian blur and clients that blur a node or a texture directly use it.
//
// Beyond the plain rules: taps sit symmetrically about the texel they blur (i - n div 2), in
// both blur and blurScaled, so a pass never shifts the image; blurScaled draws its input with
// pivot 0 (the surface holds the whole image) and hands the input's pivot on to the result;
// a divider below 1 (or not finite) counts as 1. The tiles returned point into this pass and
// stay valid until its next call. Main thread only.

#include "r2/RenderBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace r2 {

class Capture;
class Node;

// Radii beyond this are blurred as it: 253 taps at most.
constexpr double kMaxBlurPassRadius = 82.0;

// 2 x trunc(r / 0.65 + 0.5) + 1 in double precision, 0.65 being its single-precision value;
// 1 for radii of 0 and below (or NaN). Kept as a double so that a padding computed from a huge
// radius is clamped before any integer conversion.
double blurTaps(double radius);
// The tap count of a radius clamped to the pass limit.
int32_t blurPassTaps(double radius);

class BlurPass : public RenderBuffer
{
public:
    BlurPass();
    ~BlurPass();

    // With radius 0 or less: a copy of the tile, the buffer marked dirty. Null for a null tile.
    Tile* blur(const Tile* tile, double radius, double offsetScale, int32_t texFilter, bool horizontal);
    // The image at 1 / divider of the resolution along the pass axis (the top-left part of the
    // surface), the taps widened by the divider.
    Tile* blurScaled(const Tile* tile, double radius, double offsetScale, double resolutionDivider, int32_t texFilter,
                     bool horizontal);
    // The node captured with a padding of the blur's reach, then blurred; the result's pivot
    // puts the pixels back on the node.
    Tile* blurNode(Node* node, double radius, double offsetScale, double resolutionDivider, int32_t texFilter,
                   bool horizontal);
    Tile* blurTexture(Vantu::Texture* texture, double radius, double offsetScale, double resolutionDivider,
                      int32_t texFilter, bool horizontal);
    // A process-wide pass, made on first use.
    static BlurPass* instance();
    void im();

    std::unique_ptr<Capture> ownCapture;
    Tile passthroughTile;
    Tile inputTile;
    std::vector<float> kernel;
    std::vector<float> offsets;

private:
    Tile* passThrough(const Tile* tile);
    // Kernel and symmetric offsets of n taps along one axis of the texture, spaced by spacing
    // texels.
    void fillKernel(double radius, double spacing, const Vantu::Texture* texture, bool horizontal);
    // The bitmap drawn through the blur into the work surface.
    void drawBlur();
};

} // namespace r2
