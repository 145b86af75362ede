/*
 * Renders a tile, texture or node into a padded surface and returns a tile whose pivot undoes the
 * padding. Each capture works out a size, gets a surface for it, places the content so that its
 * padded area starts at (0, 0), draws through the scene and then sets up the result tile. A
 * captured node is changed in place for the draw, so its transform is saved first and put back on
 * both the success and the failure path. The returned tiles are not handed over to the caller: a
 * null input yields a member that the next null capture overwrites.
 */
#include "r2/Capture.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "r2/Bitmap.h"
#include "r2/GpuObjects.h"
#include "r2/Node.h"
#include "r2/Scene.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace r2 {
namespace {

constexpr int kStepMin = 1;
constexpr int kStepMax = 1024;
constexpr int kExtraPadMax = 128;

// The debug colour replaces the scene's clear colour for one draw only: the scene keeps its own
// (transparent) one for every capture made once the switch is off again.
class DebugClearScope
{
public:
    // Both scene values are copied in the initializer list, before the body overwrites them. With
    // the switch off the scene is left alone here and in the destructor.
    DebugClearScope(Scene& scene, bool on, const r::Color& color)
        : m_scene(scene), m_on(on), m_doClear(scene.doClear), m_color(scene.clearColor)
    {
        if (!m_on)
            return;
        scene.doClear = true;
        scene.clearColor = color;
    }
    ~DebugClearScope()
    {
        if (!m_on)
            return;
        m_scene.doClear = m_doClear;
        m_scene.clearColor = m_color;
    }
    DebugClearScope(const DebugClearScope&) = delete;
    DebugClearScope& operator=(const DebugClearScope&) = delete;

private:
    Scene& m_scene;
    bool m_on;
    bool m_doClear;
    r::Color m_color;
};

} // namespace

// Example: bounds (0.5, 0.5, 10.2, 20) with pad 4 snap to (0, 0, 11, 20), giving left -4, top -4,
// width 19 and height 28.
CaptureArea captureArea(const Bounds& b, double pad)
{
    CaptureArea area;
    // Infinite or NaN sides must not reach the size arithmetic, so such a box is treated like an
    // empty one.
    const bool measurable = !b.isEmpty() && std::isfinite(b.xMin) && std::isfinite(b.yMin) && std::isfinite(b.xMax) &&
                            std::isfinite(b.yMax);
    const double x0 = measurable ? std::floor(b.xMin) : 0.0;
    const double y0 = measurable ? std::floor(b.yMin) : 0.0;
    const double x1 = measurable ? std::ceil(b.xMax) : 0.0;
    const double y1 = measurable ? std::ceil(b.yMax) : 0.0;
    area.left = x0 - pad;
    area.top = y0 - pad;
    area.width = x1 - x0 + 2.0 * pad;
    area.height = y1 - y0 + 2.0 * pad;
    return area;
}

int32_t steppedSurfaceSize(int32_t side, int32_t step)
{
    const int64_t t = std::max<int64_t>(step, kStepMin);
    // With step 64, a side of 100 gives 128, 128 gives 192 and 0 gives 64. The 64-bit product
    // cannot overflow before the clamp brings it back into range.
    return RenderBuffer::surfaceSize(double((int64_t(side) / t + 1) * t));
}

SavedTransform saveTransform(const Node& n)
{
    // Positional initialisation: the order must follow the fields of SavedTransform.
    return {n.x, n.y, n.z, n.scaleX, n.scaleY, n.rotation, n.matrix, (n.nodeFlags & NF_ManualMatrix) != 0, n.trsDirty};
}

void restoreTransform(Node& n, const SavedTransform& s)
{
    n.x = s.x;
    n.y = s.y;
    n.z = s.z;
    n.scaleX = s.scaleX;
    n.scaleY = s.scaleY;
    n.rotation = s.rotation;
    // A manual matrix cannot be rebuilt from position, scale and rotation, so the saved one is
    // copied back.
    if (s.manual)
    {
        n.nodeFlags |= NF_ManualMatrix;
        n.matrix = s.matrix;
        // The transform as the matrix was last made from it: a later refresh finds nothing moved
        // and keeps the manual matrix.
        n.cachedX = n.x;
        n.cachedY = n.y;
        n.cachedZ = n.z;
        n.cachedScaleX = n.scaleX;
        n.cachedScaleY = n.scaleY;
        n.cachedRotation = n.rotation;
        n.trsDirty = s.dirty;
        n.syncChildren();
        return;
    }
    // placeInOwnSpace left the manual flag set. It has to be cleared and the transform marked
    // dirty so that syncMatrix builds the matrix from the restored values again.
    n.nodeFlags &= ~uint32_t(NF_ManualMatrix);
    n.trsDirty = true;
    n.syncMatrix();
}

// Overwrites the node's transform, so callers save it beforehand. The local matrix is installed as
// a manual one, which keeps the parent out of it.
void placeInOwnSpace(Node& n, double px, double py, double sx, double sy)
{
    n.x = px;
    n.y = py;
    n.z = 0.0;
    n.scaleX = sx;
    n.scaleY = sy;
    n.rotation = 0.0;
    Vantu::Matrix44 local;
    n.getLocalMatrix(local);
    n.setManualMatrix(local);
    // With the cached values equal to the current ones, a refresh during the draw sees no movement
    // and leaves the manual matrix in place.
    n.cachedX = n.x;
    n.cachedY = n.y;
    n.cachedZ = n.z;
    n.cachedScaleX = n.scaleX;
    n.cachedScaleY = n.scaleY;
    n.cachedRotation = n.rotation;
    n.trsDirty = false;
    n.syncChildren();
}

Capture::Capture() : RenderBuffer(TF_NEAREST, true) {}

Capture::~Capture()
{
    fallbackTile.clear();
    inputTile.clear();
}

int32_t Capture::stableSize(int32_t side) const
{
    return useStableTextureSize ? steppedSurfaceSize(side, texPadForStability) : side;
}

// The buffering mode is set before the surface is requested. Width and height are content sizes,
// and stepping up to a stable size happens here, so callers keep the unstepped size for
// finishTile.
bool Capture::prepare(int32_t width, int32_t height)
{
    setSingleBuffer(isSingleBuffer);
    ensureSurface(stableSize(width), stableSize(height));
    return getTexture() && getFramebuffer();
}

// Pivot, position and size are set while the tile is unflipped, and the flip is marked last.
void Capture::finishTile(double pivotX, double pivotY, int32_t width, int32_t height)
{
    workTile.clearVFlipped();
    workTile.setPivot(pivotX, pivotY);
    workTile.setPos(0, 0);
    // The content's size; the surface may be larger.
    workTile.setSize(width, height);
    workTile.markVFlipped();
}

Tile* Capture::captureTile(const Tile* tile, const SpriteHooks& hooks, int32_t pad)
{
    if (!tile)
    {
        // The copy is refreshed on each call, so changes a caller made to the previous result do
        // not persist. Without a white tile the result is a cleared tile.
        fallbackTile.clear();
        if (Tile* white = GpuObjects::getWhiteTile())
            fallbackTile.copy(*white);
        return &fallbackTile;
    }
    // The padding is applied on both sides: a tile 30 wide with pad 2 and an additional 1 has p =
    // 3 and needs 36.
    const double p = double(pad) + double(additionnalPad);
    const int32_t w = surfaceSize(std::ceil(tile->width + 2.0 * p));
    const int32_t h = surfaceSize(std::ceil(tile->height + 2.0 * p));
    if (!prepare(w, h))
        return getCurrentTile();

    sprite->removeFromParent();
    // Subtracting the tile's own offset puts its top-left pixel at (p, p), whatever its pivot.
    // finishTile later receives the offset minus p, which reverses this.
    sprite->setPos(p - tile->dx, p - tile->dy);
    sprite->syncMatrix();
    sprite->copyTile(tile);
    scene->resetTransform();
    scene->removeAllChildren();
    // Hooks run after the sprite has its tile and position, so they can still adjust either before
    // the draw.
    hooks(sprite);
    {
        const DebugClearScope clear(*scene, debugClear, debugColorVal);
        sprite->drawTo(getTexture(), getFramebuffer(), scene);
    }
    finishTile(tile->dx - p, tile->dy - p, w, h);
    return getCurrentTile();
}

Tile* Capture::captureNode(Node* node, int32_t pad)
{
    if (!node)
        return nullptr;
    const double p = double(pad) + double(additionnalPad);
    const SavedTransform saved = saveTransform(*node);
    // The transform is neutralised before measuring, so the bounds and the later placement share
    // one space.
    node->x = node->y = node->z = 0.0;
    node->scaleX = node->scaleY = 1.0;
    node->rotation = 0.0;
    node->trsDirty = true;
    node->getLocalBounds(bounds);
    // Nothing to capture (or nothing measurable): an empty image of the padding's size.
    const CaptureArea area = captureArea(bounds, p);
    const int32_t w = surfaceSize(area.width);
    const int32_t h = surfaceSize(area.height);
    if (!prepare(w, h))
    {
        restoreTransform(*node, saved);
        return getCurrentTile();
    }
    // Moves the area's corner to the surface origin: with area.left at -4 the node is drawn at x =
    // 4.
    placeInOwnSpace(*node, -area.left, -area.top);
    {
        const DebugClearScope clear(*scene, debugClear, debugColorVal);
        node->drawTo(getTexture(), getFramebuffer(), scene);
    }
    finishTile(area.left, area.top, w, h);
    scene->removeAllChildren();
    restoreTransform(*node, saved);
    return getCurrentTile();
}

Tile* Capture::captureTexture(Vantu::Texture* texture, const SpriteHooks& hooks, int32_t pad)
{
    if (!texture)
        return captureTile(nullptr, hooks, pad);
    // The member tile wraps the texture, so it stays valid through the capture and is reused by
    // the next one.
    inputTile.setScaledTexture(texture);
    return captureTile(&inputTile, hooks, pad);
}

void Capture::im()
{
    if (!ImGui::CollapsingHeader("Capture"))
        return;
    ImGui::Text("inst 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    ImGui::Checkbox("useStableTextureSize", &useStableTextureSize);
    ImGui::Checkbox("isSingleBuffer", &isSingleBuffer);
    ImGui::SliderInt("texPadForStability", &texPadForStability, kStepMin, kStepMax, "%d");
    ImGui::SliderInt("additionnalPad;", &additionnalPad, 0, kExtraPadMax, "%d");
    ImGui::Checkbox("debug clear color", &debugClear);
    if (debugClear)
        ImGui::ColorEdit4("debug color val", &debugColorVal.r);
    if (ImGui::CollapsingHeader("Rd"))
        RenderBuffer::im();
}

} // namespace r2
