#pragma once
// The filter a node may own: it renders the node's subtree off-screen, processes the image and
// lets the node draw the result as one quad in the Basic pass. This holds the switches and the
// result that nodes read; flattening and processing come with the render targets, so until then
// process makes no result and a filtered node draws nothing in place of its subtree.

#include "engine_cpp/1-texts/Str.h"
#include "r2/Bounds.h"
#include "r2/Lib.h"

#include <cstdint>
#include <functional>

namespace Vantu {
class JReflect;
}

namespace r2 {

class Node;
class RenderContext;
class Tile;

enum FilterMode : int32_t
{
    FM_Static = 0,
    FM_Dynamic = 1,
};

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

class Filter
{
public:
    Filter() = default;
    virtual ~Filter() = default;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Dynamic filters process at every Basic pass; static ones until two results were made.
    bool needsProcess() const { return mode != FM_Static || count < 2; }
    void process(RenderContext* ctx, Node* target);
    virtual bool isLayer() const { return false; }
    // Drops the results so that a static filter makes new ones.
    virtual void invalidate() { count = 0; }
    virtual void im() {}
    virtual void serialize(Vantu::JReflect& visitor, const char* key);
    // Into target, or into a new filter of the same kind when target is null.
    virtual Filter* clone(Filter* target = nullptr);

    Tile* getResult() const { return result; }
    Bounds getCaptureBounds() const { return bounds; }

    int32_t mode = FM_Dynamic;
    bool enabled = true;
    bool renderToBackbuffer = true;
    bool takeScaleIntoAccount = false;
    int32_t texFilter = TF_NEAREST;
    int32_t type = FT_Base;
    bool isSingleBuffer = true;
    Vantu::Str name;
    Bounds bounds;
    Node* node = nullptr;
    std::function<void()> onBeforeCapture;
    int32_t count = 0;
    Tile* result = nullptr;
    int32_t pad = 0;
};

} // namespace r2
