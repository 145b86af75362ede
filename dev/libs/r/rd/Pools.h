#pragma once
// The framework's global object pools. Each pool is built, and prepared with its hooks and its
// objects made ahead, on its first use, and is never destroyed: objects that statics hand back
// at exit still find it. The names are constant-initialised handles, so they may be used from
// any static initialiser.
//
// Adding a pooled type: one RD_POOLS line below naming the pool and its type, and, when it
// needs hooks or objects made ahead, one prepare function in Pools.cpp.

#include "rs/Pool.h"

namespace r2 {
class Batch;
class BatchElem;
class Bitmap;
class Graphics;
class Node;
class Text;
class Tile;
} // namespace r2

namespace r {
struct Color;
}

namespace rd {

class Anon;
class AnonAgent;
class Font;
class StaticBatch;
// Animation.
class TileAnim;
class ABatchElem;
class ABitmap;
class SubBatchElem;
class SubABatchElem;

namespace Pools {

// A pool reached by name; forwards to the pool, which its getter builds on first use.
template <typename T, rs::Pool<T>& (*Get)()>
class PoolRef
{
public:
    constexpr PoolRef() = default;

    rs::Pool<T>& get() const { return Get(); }
    rs::Pool<T>* operator->() const { return &Get(); }
    operator rs::Pool<T>&() const { return Get(); }

    T* alloc() const { return Get().alloc(); }
    void release(T* object) const { Get().release(object); }
    void add(T* object) const { Get().add(object); }
    void releaseAll() const { Get().releaseAll(); }
    void preallocate(int n) const { Get().preallocate(n); }
};

// A pool that lives until the process ends, prepared once by Prepare.
template <typename T, void (*Prepare)(rs::Pool<T>&)>
rs::Pool<T>& globalPool()
{
    static rs::Pool<T>* const pool = [] {
        auto* made = new rs::Pool<T>();
        Prepare(*made);
        return made;
    }();
    return *pool;
}

#define RD_POOLS(X)                                                                                                    \
    X(anon, rd::Anon)                                                                                                  \
    X(anonAgent, rd::AnonAgent)                                                                                        \
    X(bitmap, r2::Bitmap)                                                                                              \
    X(node, r2::Node)                                                                                                  \
    X(batch, r2::Batch)                                                                                                \
    X(staticBatch, rd::StaticBatch)                                                                                    \
    X(batchElem, r2::BatchElem)                                                                                        \
    X(graphics, r2::Graphics)                                                                                          \
    X(tile, r2::Tile)                                                                                                  \
    X(tileAnim, rd::TileAnim)                                                                                          \
    X(aBatchElem, rd::ABatchElem)                                                                                      \
    X(aBitmap, rd::ABitmap)                                                                                            \
    X(subBatchElem, rd::SubBatchElem)                                                                                  \
    X(subABatchElem, rd::SubABatchElem)                                                                                \
    X(text, r2::Text)

#define RD_POOL_DECLARE(name, Type)                                                                                    \
    rs::Pool<Type>& name##Pool();                                                                                      \
    inline constexpr PoolRef<Type, &name##Pool> name{};
RD_POOLS(RD_POOL_DECLARE)
#undef RD_POOL_DECLARE

// Builds and prepares every global pool now (idempotent).
void init();

// A pooled text with its font, size (0 keeps the font's own), colour and text set in that
// order, added to the parent when one is given.
r2::Text* makeText(const char* text, rd::Font* font, int32_t size, const r::Color& color, r2::Node* parent);

// Raw blocks (from Vantu::sysMalloc) freed at the next frame end.
extern Vantu::vector<void*> frameBlocks;
// The frame-end pool work, run last by rs::exitFrame.
void endFrame();

} // namespace Pools
} // namespace rd

// ---- Rich texts (their own block) ----
namespace ri18n {
class RichText;
}

namespace rd::Pools {

rs::Pool<ri18n::RichText>& richTextPool();
inline constexpr PoolRef<ri18n::RichText, &richTextPool> richText{};

} // namespace rd::Pools
