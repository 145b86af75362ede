// The typed object pool: hand-out order, take-back checks, the hooks, re-entrant take-backs
// from hooks, preallocation and destruction.

#include "rs/Pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The counter rises and falls with construction and destruction, so a test reads alive before and
// after to learn how many objects a pool really deleted.
struct Item
{
    static int alive;
    Item() { ++alive; }
    ~Item() { --alive; }
    int id = 0;
    // Objects taken back with this one, as a node's children are.
    std::vector<Item*> children;
};
int Item::alive = 0;

// Compares pointers, not contents. A result of 1 means the object waits once; 2 would let two
// later hand-outs return the same object.
int countOf(const Vantu::vector<Item*>& list, const Item* item)
{
    return static_cast<int>(std::count(list.begin(), list.end(), item));
}

// The hooks capture this, so the log must stay at its address while the pool can still call them.
struct HookLog
{
    std::vector<std::string> calls;
    void install(rs::Pool<Item>& pool)
    {
        pool.cleaner = [this](Item*) { calls.push_back("cleaner"); };
        pool.onAlloc = [this](Item*) { calls.push_back("onAlloc"); };
        pool.onRelease = [this](Item*) { calls.push_back("onRelease"); };
    }
};

TEST(PoolTest, HandsOutLastInFirstOutAndRecordsActiveInOrder)
{
    rs::Pool<Item> pool;
    Item* a = pool.alloc();
    Item* b = pool.alloc();
    ASSERT_EQ(pool.active.size(), 2u);
    EXPECT_EQ(pool.active[0], a);
    EXPECT_EQ(pool.active[1], b);
    // The release order decides the next hand-outs: b goes back last and so comes out first.
    pool.release(a);
    pool.release(b);
    EXPECT_TRUE(pool.active.empty());
    EXPECT_EQ(pool.alloc(), b);
    EXPECT_EQ(pool.alloc(), a);
    pool.releaseAll();
}

TEST(PoolTest, HookOrderOnHandOutAndTakeBack)
{
    rs::Pool<Item> pool;
    HookLog log;
    log.install(pool);
    // The cleaner runs before onAlloc on the way out and after onRelease on the way back, so
    // onRelease still sees the object as its user left it.
    Item* a = pool.alloc();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"cleaner", "onAlloc"}));
    log.calls.clear();
    pool.release(a);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"onRelease", "cleaner"}));
}

TEST(PoolTest, DoubleReleaseRunsHooksTwiceButPoolsOnce)
{
    rs::Pool<Item> pool;
    HookLog log;
    log.install(pool);
    Item* a = pool.alloc();
    // A second active object shows that the repeated release of a takes nothing else off active.
    Item* keep = pool.alloc();
    log.calls.clear();
    pool.release(a);
    pool.release(a);
    // Two releases with onRelease and cleaner each make four calls; the log was cleared after the
    // hand-outs, so those do not count.
    EXPECT_EQ(log.calls.size(), 4u);
    EXPECT_EQ(countOf(pool.pooled, a), 1);
    ASSERT_EQ(pool.active.size(), 1u);
    EXPECT_EQ(pool.active[0], keep);
    pool.release(keep);
}

TEST(PoolTest, NullAndForeignObjects)
{
    rs::Pool<Item> pool;
    HookLog log;
    log.install(pool);
    // Null stops at the door of both calls, before a hook could be run on it.
    pool.release(nullptr);
    pool.add(nullptr);
    EXPECT_TRUE(log.calls.empty());
    Item* held = pool.alloc();
    // This object never came from alloc, yet release puts it on pooled. From there it is deleted
    // with the pool, so the test does not delete it.
    Item* foreign = new Item();
    pool.release(foreign);
    EXPECT_EQ(countOf(pool.pooled, foreign), 1);
    ASSERT_EQ(pool.active.size(), 1u);
    pool.release(held);
}

TEST(PoolTest, ReleaseAllTakesBackInHandOutOrder)
{
    rs::Pool<Item> pool;
    Item* a = pool.alloc();
    Item* b = pool.alloc();
    Item* c = pool.alloc();
    // Objects go onto pooled front to back as they stand on active, which leaves c at the end and
    // makes it the next one out.
    pool.releaseAll();
    EXPECT_TRUE(pool.active.empty());
    ASSERT_EQ(pool.pooled.size(), 3u);
    EXPECT_EQ(pool.pooled[0], a);
    EXPECT_EQ(pool.pooled[1], b);
    EXPECT_EQ(pool.pooled[2], c);
    EXPECT_EQ(pool.alloc(), c);
    pool.releaseAll();
}

// A take-back hook that gives back the object's children to the same pool, as disposing a node
// does. Every object must end on pooled exactly once, however the outer call was made.
TEST(PoolTest, ReentrantTakeBacksNeverPoolAnObjectTwice)
{
    enum class Outer
    {
        Release,
        ReleaseAll,
    };
    for (Outer outer : {Outer::Release, Outer::ReleaseAll})
    {
        SCOPED_TRACE(outer == Outer::Release ? "release" : "releaseAll");
        rs::Pool<Item> pool;
        // Releasing the parent re-enters release for child1 and child2, and child2 re-enters it
        // for grandChild, all before the outer call has finished.
        pool.onRelease = [&pool](Item* item) {
            std::vector<Item*> children;
            // The list is emptied before the walk, so a further release of the same item finds no
            // children to give back again.
            children.swap(item->children);
            for (Item* child : children)
                pool.release(child);
        };
        Item* parent = pool.alloc();
        Item* child1 = pool.alloc();
        Item* child2 = pool.alloc();
        Item* grandChild = pool.alloc();
        Item* other = pool.alloc();
        parent->children = {child1, child2};
        child2->children = {grandChild};
        // On the release path only parent and other are named, and the hook must bring back the
        // other three. On the releaseAll path the pool's own walk also covers objects the hook has
        // already taken back.
        if (outer == Outer::Release)
        {
            pool.release(parent);
            pool.release(other);
        }
        else
            pool.releaseAll();
        for (Item* item : {parent, child1, child2, grandChild, other})
            EXPECT_EQ(countOf(pool.pooled, item), 1);
        EXPECT_EQ(pool.pooled.size(), 5u);
        EXPECT_TRUE(pool.active.empty());
        // Five hand-outs give five distinct objects.
        std::vector<Item*> again;
        for (int i = 0; i < 5; ++i)
            again.push_back(pool.alloc());
        // Sorting brings equal pointers together, so std::unique returns the end only if all five
        // differ.
        std::sort(again.begin(), again.end());
        EXPECT_EQ(std::unique(again.begin(), again.end()), again.end());
        pool.releaseAll();
    }
}

TEST(PoolTest, ObjectsHandedOutByHooksDuringReleaseAllStayActive)
{
    rs::Pool<Item> pool;
    Item* made = nullptr;
    // The first take-back asks the pool for an object while releaseAll is still running. The check
    // on made limits this to one hand-out, and that object must not be swept up by the same
    // releaseAll.
    pool.onRelease = [&](Item*) {
        if (!made)
            made = pool.alloc();
    };
    pool.alloc();
    pool.releaseAll();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(pool.active.size(), 1u);
    EXPECT_EQ(pool.active[0], made);
    EXPECT_EQ(countOf(pool.pooled, made), 0);
    pool.onRelease = nullptr;
    pool.releaseAll();
}

TEST(PoolTest, PreallocateRunsNoHookAndSizesExactly)
{
    rs::Pool<Item> pool;
    HookLog log;
    log.install(pool);
    // A count of zero must not reserve storage. With 32, a capacity equal to the size shows that
    // no spare room was allocated.
    pool.preallocate(0);
    EXPECT_TRUE(pool.pooled.empty());
    EXPECT_EQ(pool.pooled.capacity(), 0u);
    pool.preallocate(32);
    EXPECT_EQ(pool.pooled.size(), 32u);
    EXPECT_EQ(pool.pooled.capacity(), 32u);
    EXPECT_TRUE(log.calls.empty());
}

TEST(PoolTest, WithoutPoolingHandsOutPlainObjects)
{
    rs::Pool<Item> pool;
    HookLog log;
    log.install(pool);
    // With pooling off, alloc neither records the object nor runs hooks, but release still puts it
    // on pooled, so the pool deletes it in the end.
    pool.pooling = false;
    Item* a = pool.alloc();
    EXPECT_TRUE(pool.active.empty());
    EXPECT_TRUE(log.calls.empty());
    pool.release(a);
    EXPECT_EQ(countOf(pool.pooled, a), 1);
}

TEST(PoolTest, UnrecordedPoolsKeepActiveEmptyOverManyCycles)
{
    rs::Pool<Item> pool;
    pool.recordsActive = false;
    // Each turn takes out the object that the turn before put back, so pooled ends with 1 entry
    // and not 100000.
    for (int i = 0; i < 100000; ++i)
        pool.add(pool.alloc());
    EXPECT_TRUE(pool.active.empty());
    EXPECT_EQ(pool.pooled.size(), 1u);
}

TEST(PoolTest, DestructionDeletesWaitingObjectsOnly)
{
    const int before = Item::alive;
    Item* handedOut = nullptr;
    {
        rs::Pool<Item> pool;
        pool.preallocate(3);
        // Of the three preallocated objects one is out when the pool goes, so two are deleted and
        // the count drops from before + 3 to before + 1. The one handed out is the caller's to
        // delete.
        handedOut = pool.alloc();
        EXPECT_EQ(Item::alive, before + 3);
    }
    EXPECT_EQ(Item::alive, before + 1);
    delete handedOut;
}

TEST(PoolTest, ThrowingDisposerIsReportedOnceAndDestructionFinishes)
{
    int disposed = 0;
    std::vector<Item*> left;
    testing::internal::CaptureStdout();
    {
        auto* pool = new rs::Pool<Item>();
        pool->preallocate(3);
        // The pointers are copied now because the pooled list is gone once the pool is deleted,
        // and the undisposed objects must still be reached.
        left.assign(pool->pooled.begin(), pool->pooled.end());
        // The first object is deleted, the second throws, and the third is never offered, so the
        // count stops at 2 and one line is printed.
        pool->disposer = [&](Item* item) {
            if (++disposed == 2)
                throw std::runtime_error("disposer");
            delete item;
        };
        delete pool;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Pool] delete exception\n");
    EXPECT_EQ(disposed, 2);
    // The object that threw and the one after it were not destroyed.
    delete left[1];
    delete left[2];
}

} // namespace
