#pragma once
// The filter a node may own: in the Basic pass it renders (flattens) the node's subtree
// off-screen at the node's own transform, processes that image into a second surface, and the
// node then draws the processed image as one quad. This base class flattens and copies; the
// kinds in r2/filter/ change the processing.
//
// Beyond the plain rules:
// - the flattened area starts at the floor of the content's top-left corner and reaches the
//   ceiling of its far corner, so no fraction of a pixel is cut off (the same rule as node
//   captures);
// - empty or non-finite bounds, and a scale of 0 with takeScaleIntoAccount, make no result (the
//   previous one stays); negative scales flatten at their size;
// - the node's own transform, its manual matrix and its parent stay out of the flattening and
//   are restored afterwards; the parents' opacity is left out too, and applied when the result
//   is drawn;
// - empty hooks are skipped; stored mode and filter values outside their range are reported and
//   leave the field as it was.
// Main thread only.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-memory/HeldList.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "r2/Bounds.h"
#include "r2/Lib.h"

#include "Color.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Vantu {
class JReflect;
struct ShadedTexture;
} // namespace Vantu

namespace r2 {

class Node;
class RenderBuffer;
class RenderContext;
class Sprite;
class Tile;

enum FilterMode : int32_t
{
    FM_Static = 0,
    FM_Dynamic = 1,
};
constexpr int32_t kFilterModeCount = 2;
inline constexpr const char* kFilterModeNames[] = {"Static", "Dynamic"};
static_assert(sizeof(kFilterModeNames) / sizeof(kFilterModeNames[0]) == kFilterModeCount);

enum FilterType : int32_t
{
    FT_None = 0,
    FT_Base = 1,
    FT_Layer = 2,
    FT_Blur = 3,
    FT_Glow = 4,
    FT_Bloom = 5,
    FT_ColorMatrix = 6,
    FT_Copy = 7,
};
constexpr int32_t kFilterTypeCount = 8;
inline constexpr const char* kFilterTypeNames[] = {"None", "Base",  "Layer",       "Blur",
                                                   "Glow", "Bloom", "ColorMatrix", "Copy"};
static_assert(sizeof(kFilterTypeNames) / sizeof(kFilterTypeNames[0]) == kFilterTypeCount);

using FilterHook = std::function<void(Sprite*)>;

class Filter
{
public:
    Filter();
    virtual ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Dynamic filters process at every Basic pass; static ones until two results were made.
    bool needsProcess() const { return mode != FM_Static || count < 2; }
    void process(RenderContext* ctx, Node* target);
    // The node's subtree drawn into the flattening surface; null when there is nothing to draw.
    virtual Tile* captureHierarchy(RenderContext* ctx, Node* target, int32_t padding);
    // The processed image of the flattened tile; null when none could be made.
    virtual Tile* filterTile(RenderContext* ctx, Tile* tile);
    virtual bool isLayer() const { return false; }
    // Drops the results so that a static filter makes new ones.
    virtual void invalidate() { count = 0; }
    virtual void im();
    virtual void serialize(Vantu::JReflect& visitor, const char* key);
    // Into target, or into a new filter of the same kind when target is null.
    virtual Filter* clone(Filter* target = nullptr);

    Tile* getResult() const { return result; }
    Bounds getCaptureBounds() const { return bounds; }
    void addHook(FilterHook hook) { hooks.push_back(std::move(hook)); }
    // Both render buffers deleted (they are made again on first use).
    void releaseBuffers();

    int32_t mode = FM_Dynamic;
    bool enabled = true;
    bool renderToBackbuffer = true;
    bool takeScaleIntoAccount = false;
    int32_t texFilter = TF_NEAREST;
    int32_t type = FT_Base;
    bool isSingleBuffer = true;
    Vantu::Str name;
    // The panel shows each buffer through the buffer's own preview records, so the filter keeps
    // no preview records of its own.
    std::unique_ptr<RenderBuffer> flattenBuffer;
    std::unique_ptr<RenderBuffer> filterBuffer;
    Bounds bounds;
    Node* node = nullptr;
    Vantu::HeldFn<void()> onBeforeCapture;
    int32_t count = 0;
    bool debugFilter = false;
    Tile* result = nullptr;
    int32_t pad = 0;
    bool useStableTextureSize = true;
    int32_t texPadForStability = 32;
    Vantu::HeldList<void(Sprite*)> hooks;
    bool debugUseClearColor = false;
    r::Color debugClearColor{0.5f, 0.7f, 1.0f, 1.0f};
    Vantu::Matrix44 captureProj;
    Vantu::Matrix44 captureModel;
    Vantu::Matrix44 captureView;

protected:
    // "Layer#" and a fresh unique id: the name of Layer, Copy and their kinds.
    void nameAsLayer();
    // The base panel, "FilterBaseSettings".
    void baseSettingsPanel();
};

// A filter of a stored type id: null (reported) for 0 and for ids no kind has.
Filter* makeFilter(int32_t filterType);

} // namespace r2
