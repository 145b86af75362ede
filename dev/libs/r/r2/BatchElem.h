#pragma once
// One textured quad of an r2::Batch. Not a node: a position, scale, rotation, depth offsets,
// colour, opacity, blend mode and a draw priority, one tile, and the links of its batch's
// priority list. The element emits its quad as vertices already placed in the batch's space; the
// batch decides in which draw call. Nearly always taken from rd::Pools::batchElem.
//
// Ending an element: dispose empties it and keeps it; destroy returns a pooled element to its
// pool and deletes any other; rd::Garbage::trash defers destroy to the next frame. Beyond that:
// - an element already back in its pool is never returned or deleted again, whoever destroys it
//   (its batch, the garbage service, its owner), and it keeps the pool bits through its reset;
// - an element that goes back to its pool or is deleted leaves the garbage queue, so a queued
//   entry never reaches the element's next owner or freed memory.
// Main thread only.

#include "Color.h"
#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"
#include "r2/Bounds.h"
#include "r2/NodeRef.h"
#include "rd/Vars.h"
#include "rs/ITweenable.h"

#include <cstdint>
#include <new>
#include <vector>

namespace Vantu {
class JReflect;
}

namespace rd {
class TileLib;
}

namespace r2 {

class Batch;
class Bitmap;
class Node;
class RenderContext;
class Tile;

// Engine-heap storage whose growth leaves new entries uninitialised: the emitters write every
// float they add, so zeroing them first would only cost time.
template <typename T>
class UninitAllocator : public Vantu::StdAllocator<T>
{
public:
    using value_type = T;
    template <typename U>
    struct rebind
    {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() noexcept = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>& o) noexcept : Vantu::StdAllocator<T>(o)
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using VertexFloats = std::vector<float, UninitAllocator<float>>;
using VertexIndices = std::vector<int32_t, UninitAllocator<int32_t>>;

// Floats per vertex: position, uv, colour; the same with a normal.
constexpr uint32_t kElemFloatsPerVertex = 9;
constexpr uint32_t kElemFloatsPerVertexAlt = 12;
constexpr uint32_t kElemVerticesPerQuad = 4;
constexpr uint32_t kElemIndicesPerQuad = 6;
// The blend value that takes the batch's own blend mode.
constexpr int32_t kBlendInherit = 9;
// destroy only disposes elements flagged so.
constexpr uint32_t kElemKeptByDestroy = 0x20 | 0x400; // CustomPooling | SkipDestruction
// What reset leaves of beFlags: the pool's own marks.
constexpr uint32_t kElemFlagsKeptByReset = 0x8 | 0x20 | 0x40; // OrigFromPool | CustomPooling | InPool

// Type ids of getType.
enum BatchElemType : int32_t
{
    BET_BatchElem = 0,
    BET_ABatchElem = 1,
    BET_SubBatchElem = 2,
    BET_SubABatchElem = 3,
};

class BatchElem : public rs::ITweenable
{
public:
    BatchElem();
    // The tile when given (not owned), else an owned pooled tile; added to the batch when given.
    BatchElem(Tile* tile, Batch* batch = nullptr, double priority = 0.0);
    // A fresh uid and no batch; the tile is an owned pooled clone, the values deep copies.
    BatchElem(const BatchElem& other);
    BatchElem& operator=(const BatchElem&) = delete;
    ~BatchElem() override;

    // A pooled element whose own tile is the library's frame 0 of that name; added to the batch
    // when given.
    static BatchElem* fromLib(rd::TileLib* lib, const char* tileName, Batch* batch = nullptr);
    static BatchElem* fromPool();

    // ---- Virtual operations ----
    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    virtual void reset();
    virtual void removeFromBatch();
    virtual void dispose();
    virtual void destroy();
    virtual void pushQuad(VertexFloats& vertices, VertexIndices& indices);
    virtual void pushQuadAlt(VertexFloats& vertices, VertexIndices& indices);
    virtual void setCenterRatio(double rx, double ry);
    virtual void update(double dt);
    // Into target, or into a pooled element when target is null.
    virtual BatchElem* clone(BatchElem* target = nullptr);
    virtual void im();
    // Told of every element deleted (not of one going back to its pool): the tools that keep an
    // element between frames forget it there. Null by default.
    static void (*endHook)(BatchElem* elem);
    virtual void getBounds(Bounds& out);
    virtual int32_t getType() const { return BET_BatchElem; }
    // The prefab record (filled by the node serialiser).
    virtual void serialize(Vantu::JReflect& visitor, const char* key);

    // ---- Pools ----
    // Back to the pool of the element's own class (kinds with pools of their own override it);
    // nothing for an element already there.
    virtual void returnToPool();
    // The pool's steps: taking out, and the reset that keeps the destroyed mark on the way back.
    void onTakenFromPool();
    void resetForPool();
    void park();
    bool isInPool() const;
    // Its watched references (r2::ElemRef) read null from here on: its end, its return to the
    // pool, its next life.
    void endRefs() { life::end(m_life); }

    // ---- Tile and size ----
    void setTile(Tile* t, bool owns);
    double getWidth() const;
    double getHeight() const;
    void setSize(double w, double h);
    void setWidth(double w);
    void setHeight(double h);
    void setScale(double v) { scaleX = scaleY = float(v); }

    // ---- Order ----
    void setPriority(double p);
    void blendAdd() { blend = 3; }
    void blendAlpha() { blend = 2; }

    // ---- Identity ----
    void setNameWithUid(const char* prefix);
    // Takes over the bitmap's name, placement, depth offsets, blend, colour, flags, visibility
    // and alpha, but not its scale or rotation. An owned tile becomes a copy of the bitmap's;
    // without a tile the element takes an owned clone; a tile on loan stays as it is. The pool's
    // marks of beFlags stay the element's own.
    void setFromBitmap(const Bitmap& bitmap);

    // ---- Placement ----
    // Whether this element draws in the context's pass (batch, visibility, texture, opacity,
    // routing by blend mode in an early-depth scene).
    bool isDrawn(RenderContext* ctx) const;
    // The blend mode the element draws with: its own, or its batch's for Inherit.
    int32_t effectiveBlend() const;
    // The element's matrix: translation, rotation about z, scale.
    Vantu::Matrix44 getMatrix() const;
    void getBoundsRelativeTo(Bounds& out, Node* node);
    Bounds getBoundsRelativeTo(Node* node);

    // ---- Members ----
    bool useSimpleZ = true;
    bool visible = true;
    bool ownsTile = false;
    bool destroyed = false;
    uint32_t beFlags = 0;
    int32_t blend = kBlendInherit;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float alpha = 1.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float rot = 0.0f;
    float zTopOffset = 0.0f;
    float zBottomOffset = 0.0f;
    double priority = 0.0;
    uint64_t uid = 0;
    Batch* batch = nullptr;
    Tile* tile = nullptr;
    BatchElem* next = nullptr;
    BatchElem* prev = nullptr;
    rd::Vars vars;
    Vantu::Str name;
    r::Color color;

protected:
    // Writes one quad of stride floats per vertex (the normal triple after uv when withNormal).
    void emitQuad(VertexFloats& vertices, VertexIndices& indices, uint32_t stride, bool withNormal);
    void destroyOwnedTile();

private:
    static void installServiceHooks();
    // Shared with its watched references; made when the first one is taken.
    LifeBlock* m_life = nullptr;
    friend LifeBlock* life::watch(const BatchElem* elem);
};

} // namespace r2
