// Released pooled objects under AddressSanitizer: a read of one is reported as a use after
// release, whichever pool took it back, and the pool hands it out again only after a
// quarantine's worth of later releases, whole and readable. Without the sanitizer these skip.

#include "r2/BatchElem.h"
#include "r2/Node.h"
#include "rd/Pools.h"
#include "rd/Tweener.h"
#include "rs/Pool.h"
#include "rs/PoolPoison.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct PoisonedItem
{
    int id = 7;
};

// Reads one word of a released object where the compiler cannot drop the read.
template <class T, class F>
void readReleased(T* object, F field)
{
    const volatile auto value = object->*field;
    (void)value;
}

struct ReleasedRead
{
    const char* pool;
    std::function<void()> run;
};

const ReleasedRead kReleasedReads[] = {
    {"a typed pool",
     [] {
         rs::Pool<PoisonedItem> pool;
         PoisonedItem* item = pool.alloc();
         pool.release(item);
         readReleased(item, &PoisonedItem::id);
     }},
    {"the node pool",
     [] {
         r2::Node* n = r2::Node::fromPool();
         n->returnToPool();
         readReleased(n, &r2::Node::uid);
     }},
    {"the batch element pool",
     [] {
         r2::BatchElem* e = r2::BatchElem::fromPool();
         rd::Pools::batchElem.release(e);
         readReleased(e, &r2::BatchElem::uid);
     }},
    {"a tweener's pool",
     [] {
         rd::Tweener tweener;
         r2::Node target;
         rd::Tween* t = tweener.create(&target, rs::VX, 10.0, rd::TLinear, 100.0, true);
         tweener.remove(t);
         readReleased(t, &rd::Tween::uid);
     }},
};

TEST(PoolPoisonDeathTest, AReadOfAReleasedObjectIsReported)
{
    if (!rs::poolPoison::kOn)
        GTEST_SKIP() << "pools poison what they take back only in a sanitizer build with VANTU_POOL_POISON";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ReleasedRead& c : kReleasedReads)
        EXPECT_DEATH(c.run(), "use-after-poison") << c.pool;
}

TEST(PoolPoisonTest, AReleasedObjectWaitsBehindTheQuarantine)
{
    if (!rs::poolPoison::kOn)
        GTEST_SKIP() << "the quarantine is kept only in a sanitizer build with VANTU_POOL_POISON";
    rs::Pool<PoisonedItem> pool;
    PoisonedItem* first = pool.alloc();
    pool.release(first);
    std::vector<PoisonedItem*> later;
    for (size_t i = 0; i < rs::poolPoison::kQuarantine; ++i)
    {
        later.push_back(pool.alloc());
        EXPECT_NE(later.back(), first) << "handed out again after " << i << " later hand-outs";
    }
    for (PoisonedItem* item : later)
        pool.release(item);
    // Past the wait the oldest release comes back first, readable and writable again.
    PoisonedItem* again = pool.alloc();
    EXPECT_EQ(again, first);
    again->id = 3;
    EXPECT_EQ(again->id, 3);
    pool.release(again);
}

} // namespace
