// The global pools: built on first use with their hooks, reachable from static initialisers,
// alive for objects that statics hand back at exit, and the frame-end work.

#include "r2/Bitmap.h"
#include "r2/Tile.h"
#include "rd/Agent.h"
#include "rd/Anon.h"
#include "rd/Pools.h"
#include "r2/Batch.h"
#include "rs/Framework.h"

#include "engine_cpp/1-memory/Memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Widget
{
    int uses = 0;
    bool waiting = false;
};

void prepareWidgets(rs::Pool<Widget>& pool)
{
    pool.preallocate(4);
    pool.onAlloc = [](Widget* w) {
        w->waiting = false;
        ++w->uses;
    };
    pool.onRelease = [](Widget* w) { w->waiting = true; };
}

// A global pool of a test type, declared as the module declares its own.
rs::Pool<Widget>& widgetPool()
{
    return rd::Pools::globalPool<Widget, &prepareWidgets>();
}
constexpr rd::Pools::PoolRef<Widget, &widgetPool> widgets{};

// Used from a static initialiser, before main and before any test touched the pool.
Widget* const g_earlyWidget = widgets.alloc();

TEST(PoolsTest, BuiltOnFirstUseWithHooksAndPreparedObjects)
{
    ASSERT_NE(g_earlyWidget, nullptr);
    EXPECT_EQ(g_earlyWidget->uses, 1);
    EXPECT_EQ(widgets->pooled.size(), 3u);
    EXPECT_EQ(&widgets.get(), &widgetPool());
    widgets.release(g_earlyWidget);
    EXPECT_TRUE(g_earlyWidget->waiting);
    EXPECT_EQ(widgets.alloc(), g_earlyWidget);
}

TEST(PoolsTest, AnonPoolHandsOutPooledNodes)
{
    rd::Pools::init();
    rd::Anon* a = rd::Anon::make("x");
    EXPECT_EQ(a->flags, rd::kAnonPooled);
    EXPECT_EQ(a->name, "x");
    // Records come back through add: the pool keeps no list of them.
    EXPECT_TRUE(rd::Pools::anon->active.empty());
    rd::Anon::freeTree(a);
    EXPECT_TRUE(rd::Pools::anon->isWaiting(a));
    EXPECT_TRUE(rd::Pools::anon->active.empty());
}

TEST(PoolsTest, AgentPoolRunsWithoutHooks)
{
    rd::AnonAgent* agent = rd::Pools::anonAgent.alloc();
    ASSERT_NE(agent, nullptr);
    EXPECT_FALSE(rd::Pools::anonAgent->onAlloc);
    rd::Pools::anonAgent.release(agent);
    EXPECT_EQ(rd::Pools::anonAgent.alloc(), agent);
    rd::Pools::anonAgent.release(agent);
}

// A bitmap back from the pool comes out again with a tile of its own, as the first time.
TEST(PoolsTest, ABitmapTakenAgainHasAnOwnedTile)
{
    r2::Bitmap* first = rd::Pools::bitmap.alloc();
    ASSERT_NE(first->tile, nullptr);
    rd::Pools::bitmap.release(first);
    EXPECT_EQ(first->tile, nullptr) << "given back with the bitmap";
    r2::Bitmap* again = rd::Pools::bitmap.alloc();
    ASSERT_EQ(again, first) << "last in, first out";
    ASSERT_NE(again->tile, nullptr);
    EXPECT_TRUE(again->ownsTile);
    EXPECT_TRUE(again->tile->flags & r2::Tile::FromPool);
    rd::Pools::bitmap.release(again);
}

// A static destroyed at exit hands its objects back after every other static of the program has
// gone; the pools must still be there (ASan reports any use of a freed pool).
struct ExitHolder
{
    rd::Anon* node = nullptr;
    Widget* widget = nullptr;
    ~ExitHolder()
    {
        rd::Anon::freeTree(node);
        widgets.release(widget);
    }
};

TEST(PoolsTest, ObjectsReturnedAtExit)
{
    EXPECT_EXIT(
        {
            static ExitHolder holder;
            holder.node = rd::Anon::make("at exit")->setString("value");
            holder.node->child = rd::Anon::makeInt(1, "child");
            holder.widget = widgets.alloc();
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PoolsTest, ThePreparedPoolsHoldTheirObjectsBeforeTheFirstHandOut)
{
    rd::Pools::init();
    // Prepared objects never leave a pool, so waiting plus handed out never falls below them.
    struct Row
    {
        const char* pool;
        size_t owned;
    };
    const Row rows[] = {
        {"node", rd::Pools::node->pooled.size() + rd::Pools::node->active.size()},
        {"text", rd::Pools::text->pooled.size() + rd::Pools::text->active.size()},
        {"bitmap", rd::Pools::bitmap->pooled.size() + rd::Pools::bitmap->active.size()},
        {"batchElem", rd::Pools::batchElem->pooled.size() + rd::Pools::batchElem->active.size()},
        {"aBatchElem", rd::Pools::aBatchElem->pooled.size() + rd::Pools::aBatchElem->active.size()},
        {"tile", rd::Pools::tile->pooled.size() + rd::Pools::tile->active.size()},
        // Value records are not recorded as handed out; this suite gives its own back.
        {"anon", rd::Pools::anon->pooled.size()},
    };
    for (const Row& r : rows)
        EXPECT_GE(r.owned, 32u) << r.pool;
}

TEST(PoolsTest, PooledBatchesAreNamedAfterTheirUid)
{
    rd::Pools::init();
    r2::Batch* b = r2::Batch::fromPool(nullptr);
    EXPECT_EQ(std::string(b->name.c_str()), "Pooled Batch #" + std::to_string(b->uid));
    const uint64_t first = b->uid;
    rd::Pools::batch.release(b);
    r2::Batch* again = rd::Pools::batch.alloc();
    ASSERT_EQ(again, b);
    EXPECT_NE(again->uid, first);
    EXPECT_EQ(std::string(again->name.c_str()), "Pooled Batch #" + std::to_string(again->uid));
    rd::Pools::batch.release(again);
}

TEST(PoolsTest, EndFrameFreesTheFrameBlocks)
{
    rd::Pools::init();
    rd::Pools::endFrame();
    rd::Pools::frameBlocks.push_back(Vantu::sysMalloc(64, __FILE__, __LINE__));
    rd::Pools::frameBlocks.push_back(Vantu::sysMalloc(16, __FILE__, __LINE__));
    ASSERT_TRUE(rs::frameHooks().poolsEndFrame);
    rs::frameHooks().poolsEndFrame();
    EXPECT_TRUE(rd::Pools::frameBlocks.empty());
}

} // namespace
