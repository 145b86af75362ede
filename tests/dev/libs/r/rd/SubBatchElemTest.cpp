// Nested batch elements: following the parent a frame late, offsets as tween values, the parent
// link let go when the parent goes back to its pool, the pool walk when an update releases other
// elements, the animated form's place in its parent's batch, and the per-frame process.

#include "AnimSupport.h"

#include "r2/Batch.h"
#include "r2/Tile.h"
#include "rd/Agent.h"
#include "rd/Pools.h"
#include "rd/SubBatchElem.h"
#include "rs/Framework.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using atest::MemoryLib;
using rd::SubABatchElem;
using rd::SubBatchElem;

int processesNamed(const char* name)
{
    int n = 0;
    for (const auto& entry : rs::processes)
        n += entry.second && std::strcmp(entry.second->name.c_str(), name) == 0;
    return n;
}

TEST(SubBatchElemTest, FollowsItsParentWithAnOffset)
{
    r2::BatchElem* parent = r2::BatchElem::fromPool();
    parent->x = 10.0f;
    parent->y = 10.0f;
    SubBatchElem* e = SubBatchElem::alloc(r2::Tile::fromTextureRect(nullptr, 0, 0, 4, 4), parent, 3);
    EXPECT_EQ(e->priority, 3.0);
    EXPECT_EQ(e->batch, nullptr) << "the caller adds it to a batch";
    EXPECT_TRUE(e->beFlags & r2::NF_OrigFromPool);
    e->offsetX = 4.0f;
    e->offsetY = -2.0f;
    SubBatchElem::updatePool(0.016);
    EXPECT_EQ(e->x, 14.0f);
    EXPECT_EQ(e->y, 8.0f);
    parent->x = 20.0f;
    parent->y = 0.0f;
    SubBatchElem::updatePool(0.016);
    EXPECT_EQ(e->x, 24.0f);
    EXPECT_EQ(e->y, -2.0f);

    e->setValue(rd::SV_OffsetX, 5.0);
    EXPECT_EQ(e->x, 25.0f) << "an offset tween moves the element at once";
    EXPECT_EQ(e->y, -2.0f);
    EXPECT_EQ(e->getValue(rd::SV_OffsetX), 5.0);
    EXPECT_EQ(e->getValue(rs::VY), -2.0) << "other kinds are the element's";
    EXPECT_EQ(e->getType(), r2::BET_SubBatchElem);

    // A parent given back to its pool is let go; the element keeps its last place.
    parent->destroy();
    SubBatchElem::updatePool(0.016);
    EXPECT_EQ(e->parentElem, nullptr);
    EXPECT_EQ(e->x, 25.0f);
    // Even when the parent's memory was handed to a new owner meanwhile.
    r2::BatchElem* other = r2::BatchElem::fromPool();
    e->parentElem = other;
    SubBatchElem::updatePool(0.016);
    other->destroy();
    r2::BatchElem* reused = r2::BatchElem::fromPool();
    ASSERT_EQ(reused, other);
    reused->x = 500.0f;
    SubBatchElem::updatePool(0.016);
    EXPECT_EQ(e->parentElem, nullptr) << "the element does not follow a stranger";
    EXPECT_NE(e->x, 505.0f);
    reused->destroy();

    // Back to the pool and out again: no parent, no offsets.
    e->parentElem = parent;
    e->release();
    SubBatchElem* again = SubBatchElem::alloc(nullptr, nullptr, 0);
    ASSERT_EQ(again, e);
    EXPECT_EQ(again->parentElem, nullptr);
    EXPECT_EQ(again->offsetX, 0.0f);
    EXPECT_EQ(again->offsetY, 0.0f);
    EXPECT_EQ(again->offsetZ, 0.0f);
    again->setValue(rd::SV_OffsetY, 3.0);
    EXPECT_EQ(again->offsetY, 3.0f) << "without a parent only the offset is stored";
    again->release();
}

// The owner swaps the parent for a new one, which the pool hands out at the old address: the
// element follows the parent it was linked to last, whether the old link was cleared first or
// replaced directly, for both forms.
template <typename Elem>
void followsAParentTakenAtARecycledAddress(Elem* e)
{
    for (const bool clearFirst : {true, false})
    {
        r2::BatchElem* old = r2::BatchElem::fromPool();
        e->parentElem = old;
        e->offsetX = 1.0f;
        Elem::updatePool(0.016);
        if (clearFirst)
            e->parentElem = nullptr;
        old->destroy();
        r2::BatchElem* fresh = r2::BatchElem::fromPool();
        ASSERT_EQ(fresh, old) << "the pool hands the freed element out first";
        fresh->x = 40.0f;
        e->parentElem = fresh;
        Elem::updatePool(0.016);
        EXPECT_EQ(e->parentElem, fresh) << "cleared first: " << clearFirst;
        EXPECT_EQ(e->x, 41.0f) << "cleared first: " << clearFirst;
        fresh->x = 50.0f;
        Elem::updatePool(0.016);
        EXPECT_EQ(e->x, 51.0f) << "cleared first: " << clearFirst;
        // A cleared link unlinks fully: a later parent at that address is not followed.
        e->parentElem = nullptr;
        fresh->x = 60.0f;
        Elem::updatePool(0.016);
        EXPECT_EQ(e->x, 51.0f);
        fresh->destroy();
    }
    e->release();
}

TEST(SubBatchElemTest, FollowsAParentTakenAtARecycledAddress)
{
    followsAParentTakenAtARecycledAddress(SubBatchElem::alloc(nullptr, nullptr, 0));
    MemoryLib lib;
    followsAParentTakenAtARecycledAddress(SubABatchElem::alloc(lib.get(), "walk", nullptr, 0));
}

TEST(SubBatchElemTest, PoolWalkSurvivesAnUpdateThatReleasesOthers)
{
    MemoryLib lib;
    r2::BatchElem* parent = r2::BatchElem::fromPool();
    SubABatchElem* a = SubABatchElem::alloc(lib.get(), "walk", parent, 0);
    SubABatchElem* b = SubABatchElem::alloc(lib.get(), "walk", parent, 0);
    SubABatchElem* c = SubABatchElem::alloc(lib.get(), "walk", parent, 0);
    // The newest runs first and releases the two others.
    c->player.onFrame = [&](int) {
        a->release();
        b->release();
    };
    parent->x = 7.0f;
    SubABatchElem::updatePool(0.25);
    EXPECT_EQ(c->x, 7.0f);
    EXPECT_EQ(a->parentElem, nullptr);
    EXPECT_NE(a->x, 7.0f) << "released elements are not updated";
    c->player.onFrame = nullptr;
    c->release();
    parent->destroy();
}

TEST(SubBatchElemTest, AnimatedFormIsDrawnRightAfterItsParent)
{
    MemoryLib lib;
    r2::Batch batch;
    r2::BatchElem* high = r2::BatchElem::fromPool();
    r2::BatchElem* low = r2::BatchElem::fromPool();
    high->priority = 10.0;
    low->priority = 5.0;
    batch.add(low);
    batch.add(high);
    SubABatchElem* e = SubABatchElem::alloc(lib.get(), "run", high, 42);
    EXPECT_EQ(high->next, e);
    EXPECT_EQ(e->next, low);
    EXPECT_EQ(e->priority, 9.0) << "the priority it was placed by";
    EXPECT_TRUE(batch.checkList());
    EXPECT_TRUE(e->player.hasAnim());
    EXPECT_EQ(e->player.getCurrent()->nbPlays, -1);
    EXPECT_EQ(e->getType(), r2::BET_SubABatchElem);

    SubABatchElem* loose = SubABatchElem::alloc(lib.get(), "run", nullptr, 42);
    EXPECT_EQ(loose->priority, 42.0);
    EXPECT_EQ(loose->batch, nullptr);

    high->x = 3.0f;
    e->offsetX = 1.0f;
    e->player.frameRate = 8.0;
    e->update(0.25);
    EXPECT_EQ(e->x, 4.0f);
    EXPECT_EQ(e->player.getPosition(), 1) << "the animation advances with the follow";

    e->release();
    loose->release();
    EXPECT_TRUE(batch.checkList());
    EXPECT_EQ(batch.getNbElems(), 2);
    batch.destroyAll();
}

TEST(SubBatchElemTest, EachKindRegistersOneFrameProcess)
{
    SubBatchElem* a = SubBatchElem::alloc(nullptr, nullptr, 0);
    SubBatchElem* b = SubBatchElem::alloc(nullptr, nullptr, 0);
    MemoryLib lib;
    SubABatchElem* c = SubABatchElem::alloc(lib.get(), "walk", nullptr, 0);
    EXPECT_EQ(processesNamed("SubBatchElem::pool::update"), 1);
    EXPECT_EQ(processesNamed("SubABatchElem::pool::update"), 1);

    r2::BatchElem* parent = r2::BatchElem::fromPool();
    parent->y = 12.0f;
    a->parentElem = parent;
    rs::updateProcesses(0.016);
    EXPECT_EQ(a->y, 12.0f) << "the process runs the pool walk";
    a->release();
    b->release();
    c->release();
    parent->destroy();
}

} // namespace
