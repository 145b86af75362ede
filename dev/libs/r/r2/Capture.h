#pragma once
// A render buffer with padding rules: renders a tile, a texture or a node subtree into a surface
// of the input's size plus a padding on every side, optionally rounded up to a step so that
// surface sizes repeat from frame to frame and the pool hands the same surfaces out again. The
// result tile's pivot places the captured pixels back where the input was (for a node too: the
// pivot includes the padding, so drawn at the node's origin the tile lands on the node).
//
// Sizes from bounds and padding are clamped to the largest texture size before any integer
// conversion; a node with empty or non-finite bounds is captured as an empty (transparent) image.

#include "engine_cpp/1-memory/HeldList.h"
#include "Color.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "r2/Bounds.h"
#include "r2/RenderBuffer.h"

#include <functional>
#include <vector>

namespace r2 {

class Node;
class Sprite;

using SpriteHook = std::function<void(Sprite*)>;
using SpriteHooks = Vantu::HeldList<void(Sprite*)>;

// The area that holds local bounds with a padding, in the bounds' space: it starts at the floor
// of the top-left corner minus the padding and reaches the ceiling of the far corner plus the
// padding, so no fraction of a pixel is cut off. Empty or non-finite bounds give the padding
// alone around the origin.
struct CaptureArea
{
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
};
CaptureArea captureArea(const Bounds& bounds, double pad);
// side rounded up to the next multiple of step (a multiple still grows by one step; a step
// below 1 counts as 1), clamped to the largest texture size.
int32_t steppedSurfaceSize(int32_t side, int32_t step);

// A node's transform put aside while it is drawn in its own space.
struct SavedTransform
{
    double x, y, z, scaleX, scaleY, rotation;
    Vantu::Matrix44 matrix;
    bool manual;
    bool dirty;
};
SavedTransform saveTransform(const Node& node);
// The transform back, the manual-matrix flag as it was, the matrix refreshed.
void restoreTransform(Node& node, const SavedTransform& saved);
// The node drawn at (x, y) with that scale in its own space: its parent's transform stays out,
// whatever the draw re-syncs.
void placeInOwnSpace(Node& node, double x, double y, double scaleX = 1.0, double scaleY = 1.0);

class Capture : public RenderBuffer
{
public:
    Capture();
    ~Capture();

    // A null tile gives a copy of the white tile. Hooks run on the drawing bitmap in list order
    // (empty ones are skipped).
    Tile* captureTile(const Tile* tile, const SpriteHooks& hooks, int32_t pad);
    // Null for a null node.
    Tile* captureNode(Node* node, int32_t pad);
    // The whole texture; a null texture is captured as a null tile.
    Tile* captureTexture(Vantu::Texture* texture, const SpriteHooks& hooks, int32_t pad);
    void im();

    // The surface side for a content side: rounded up to the next step when stable sizes are on
    // (a multiple of the step still grows by one step), clamped to the largest texture size.
    int32_t stableSize(int32_t side) const;

    Tile fallbackTile;
    Tile inputTile;
    int32_t additionnalPad = 0;
    int32_t texPadForStability = 64;
    bool useStableTextureSize = false;
    // Applied to the render buffer before every capture (RenderBuffer::isSingleBuffer is the
    // buffer's own state): captures are double buffered unless this is set.
    bool isSingleBuffer = false;
    bool debugClear = false;
    r::Color debugColorVal{1.0f, 1.0f, 1.0f, 1.0f};
    Bounds bounds;

private:
    // Steps shared by the captures: buffering and surface; false without a surface.
    bool prepare(int32_t width, int32_t height);
    void finishTile(double pivotX, double pivotY, int32_t width, int32_t height);
};

} // namespace r2
