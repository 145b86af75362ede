#include "rd/Pools.h"

#include "engine_cpp/1-memory/Memory.h"
#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Graphics.h"
#include "r2/Node.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "r2/TileWatch.h"
#include "rd/LuaLifetime.h"
#include "rd/Agent.h"
#include "rd/Anon.h"
#include "rd/StaticBatch.h"
#include "rd/ABatchElem.h"
#include "rd/ABitmap.h"
#include "rd/SubBatchElem.h"
#include "rd/TileAnimPlayer.h"
#include "rs/Framework.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace rd::Pools {

namespace {

constexpr int kPrepared = 32;

void prepareAnon(rs::Pool<Anon>& pool)
{
    pool.preallocate(kPrepared);
    pool.onAlloc = [](Anon* node) { node->flags |= kAnonPooled; };
    pool.onRelease = [](Anon* node) {
        node->resetForPool();
        node->flags = kAnonPooled;
    };
    // Records come back through add, which never takes an entry off active.
    pool.recordsActive = false;
}

// Taken: reset with a new uid and marked as pooled; given back: disposed and parked.
template <typename T>
void prepareNode(rs::Pool<T>& pool)
{
    pool.onAlloc = [](T* node) { node->onTakenFromPool(); };
    pool.onRelease = [](T* node) {
        node->nodeFlags |= r2::NF_InPool;
        node->dispose();
        node->park();
    };
}

// Elements are made ahead; each leaves with an empty tile of its own and comes back without
// its batch, values or tile, parked far outside the view.
void prepareBatchElem(rs::Pool<r2::BatchElem>& pool)
{
    pool.preallocate(kPrepared);
    pool.onAlloc = [](r2::BatchElem* e) { e->onTakenFromPool(); };
    pool.onRelease = [](r2::BatchElem* e) {
        e->resetForPool();
        e->dispose();
        e->beFlags |= r2::NF_InPool;
        e->park();
    };
}

// A tile always leaves the pool empty, with only FromPool set; an owned texture is destroyed on
// the way back.
void prepareTile(rs::Pool<r2::Tile>& pool)
{
    pool.preallocate(kPrepared);
    pool.cleaner = [](r2::Tile* tile) { tile->clear(); };
    pool.onAlloc = [](r2::Tile* tile) { tile->flags |= r2::Tile::FromPool; };
    // The cleaner runs right after this on the way back too: it empties the tile and its flags.
    pool.onRelease = [](r2::Tile* tile) {
        // What a script kept of the tile ends here, not with the next owner.
        lua::objectEnded(tile);
        r2::TileWatch::ended(tile);
    };
}

// The node kinds handed out most: made ahead, so the first frames that ask build nothing.
template <typename T>
void prepareMadeAhead(rs::Pool<T>& pool)
{
    prepareNode(pool);
    pool.preallocate(kPrepared);
}

// A pooled batch is named after its new uid, so the explorers tell it from other nodes.
void prepareBatch(rs::Pool<r2::Batch>& pool)
{
    prepareNode(pool);
    pool.onAlloc = [](r2::Batch* batch) {
        batch->onTakenFromPool();
        batch->name.setf("Pooled Batch #%" PRIu64, batch->uid);
    };
}

// Pools that run without hooks.
template <typename T>
void prepareNothing(rs::Pool<T>&)
{
}

// ---- Animation pools ----

// Animation records are built in blocks, one after another in the order they are asked for,
// and never freed (their pool lives until the process ends): players made one after another
// step through records that lie one after another, which the cache reads ahead of the step.
// Each starts on a line, so the fields every step reads sit in one.
class TileAnimBlocks
{
public:
    TileAnim* make()
    {
        if (m_blocks.empty() || m_used == kRecordsPerBlock)
        {
            m_blocks.push_back(std::unique_ptr<Block>(new Block));
            m_used = 0;
        }
        return new (m_blocks.back()->slots[m_used++].bytes) TileAnim();
    }

private:
    static constexpr size_t kRecordsPerBlock = 128;
    static_assert(alignof(TileAnim) <= kAnimLineBytes, "a slot's line start suits the record");
    struct Slot
    {
        alignas(kAnimLineBytes) std::byte bytes[sizeof(TileAnim)];
    };
    struct Block
    {
        Slot slots[kRecordsPerBlock];
    };
    std::vector<std::unique_ptr<Block>> m_blocks;
    size_t m_used = 0;
};

// Records go back reset: no callback of a finished animation outlives it.
void prepareTileAnim(rs::Pool<TileAnim>& pool)
{
    static TileAnimBlocks* const blocks = new TileAnimBlocks();
    pool.factory = [] { return blocks->make(); };
    // The block keeps the storage: only the record ends.
    pool.disposer = [](TileAnim* record) { record->~TileAnim(); };
    pool.preallocate(kPrepared);
    // The last waiting record is handed out first: the lowest address goes there.
    std::reverse(pool.pooled.begin(), pool.pooled.end());
    pool.onRelease = [](TileAnim* record) { record->reset(); };
}

// The animated and nested elements: the plain element's steps, through each kind's own reset
// and dispose.
template <typename T>
void prepareElemKind(rs::Pool<T>& pool)
{
    pool.preallocate(kPrepared);
    pool.onAlloc = [](T* e) { e->onTakenFromPool(); };
    pool.onRelease = [](T* e) {
        e->resetForPool();
        e->dispose();
        e->beFlags |= r2::NF_InPool;
        e->park();
    };
}

} // namespace

rs::Pool<TileAnim>& tileAnimPool()
{
    return globalPool<TileAnim, &prepareTileAnim>();
}

rs::Pool<ABatchElem>& aBatchElemPool()
{
    return globalPool<ABatchElem, &prepareElemKind<ABatchElem>>();
}

rs::Pool<ABitmap>& aBitmapPool()
{
    return globalPool<ABitmap, &prepareNode<ABitmap>>();
}

rs::Pool<SubBatchElem>& subBatchElemPool()
{
    return globalPool<SubBatchElem, &prepareElemKind<SubBatchElem>>();
}

rs::Pool<SubABatchElem>& subABatchElemPool()
{
    return globalPool<SubABatchElem, &prepareElemKind<SubABatchElem>>();
}

rs::Pool<Anon>& anonPool()
{
    return globalPool<Anon, &prepareAnon>();
}

rs::Pool<AnonAgent>& anonAgentPool()
{
    return globalPool<AnonAgent, &prepareNothing<AnonAgent>>();
}

namespace {

// A bitmap given back lets its tile go: each hand-out gives one without a tile an owned one.
// Bitmaps are handed out often: made ahead, so the first frames that ask build nothing.
void prepareBitmap(rs::Pool<r2::Bitmap>& pool)
{
    prepareNode(pool);
    pool.onAlloc = [](r2::Bitmap* b) {
        b->onTakenFromPool();
        if (!b->tile)
            b->setTile(rd::Pools::tile.alloc(), true);
    };
    pool.preallocate(kPrepared);
}

} // namespace

rs::Pool<r2::Bitmap>& bitmapPool()
{
    return globalPool<r2::Bitmap, &prepareBitmap>();
}

rs::Pool<r2::Node>& nodePool()
{
    return globalPool<r2::Node, &prepareMadeAhead<r2::Node>>();
}

rs::Pool<r2::Graphics>& graphicsPool()
{
    return globalPool<r2::Graphics, &prepareNode<r2::Graphics>>();
}

rs::Pool<r2::Batch>& batchPool()
{
    return globalPool<r2::Batch, &prepareBatch>();
}

rs::Pool<StaticBatch>& staticBatchPool()
{
    return globalPool<StaticBatch, &prepareNode<StaticBatch>>();
}

rs::Pool<r2::BatchElem>& batchElemPool()
{
    return globalPool<r2::BatchElem, &prepareBatchElem>();
}

rs::Pool<r2::Tile>& tilePool()
{
    return globalPool<r2::Tile, &prepareTile>();
}

namespace {

// Texts are made ahead; each leaves with the default font (the factories set their own).
void prepareText(rs::Pool<r2::Text>& pool)
{
    prepareNode(pool);
    pool.factory = [] { return r2::Text::makeBlank(); };
    pool.preallocate(kPrepared);
    pool.onAlloc = [](r2::Text* t) {
        t->onTakenFromPool();
        t->setFont(rs::defaultFont);
    };
}

} // namespace

rs::Pool<r2::Text>& textPool()
{
    return globalPool<r2::Text, &prepareText>();
}

r2::Text* makeText(const char* text, rd::Font* font, int32_t size, const r::Color& color, r2::Node* parent)
{
    r2::Text* made = Pools::text.alloc();
    made->setFont(font);
    if (size != 0)
        made->setFontSize(static_cast<float>(size));
    made->setTextColor(color);
    made->setText(text);
    if (parent)
        parent->addChild(made);
    return made;
}

Vantu::vector<void*> frameBlocks;

void init()
{
#define RD_POOL_TOUCH(name, Type) (void)name##Pool();
    RD_POOLS(RD_POOL_TOUCH)
#undef RD_POOL_TOUCH
    rs::frameHooks().poolsEndFrame = &endFrame;
}

void endFrame()
{
    if (frameBlocks.empty())
        return;
    for (void* block : frameBlocks)
        Vantu::sysFree(block, __FILE__, __LINE__);
    frameBlocks.clear();
}

} // namespace rd::Pools

// ---- Rich texts (their own block) ----

#include "ri18n/RichText.h"

namespace rd::Pools {

namespace {

// Made on demand with no markup; taken, each is reset with a new uid (no previous user's state).
void prepareRichText(rs::Pool<ri18n::RichText>& pool)
{
    prepareNode(pool);
    pool.factory = [] { return new ri18n::RichText(); };
}

} // namespace

rs::Pool<ri18n::RichText>& richTextPool()
{
    return globalPool<ri18n::RichText, &prepareRichText>();
}

} // namespace rd::Pools
