// The animated batch element without a GPU: binding and its pivot, frames cut into the tile
// (page, rectangle, fractional pivot, flips), the pool and fromPool, playing through the player,
// deferred destruction, clones, and the pool walk when an update releases other elements.

#include "AnimSupport.h"

#include "r2/Batch.h"
#include "r2/Tile.h"
#include "rd/ABatchElem.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using atest::MemoryLib;
using rd::ABatchElem;

// Each test gets two fresh in-memory libraries, while the element pool and the garbage queue are
// static and outlive it. Tests therefore release what they take, and TearDown empties the queue so
// no entry reaches the next test.
class ABatchElemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_lib->defaultCenterX = 0.5f;
        m_lib->defaultCenterY = 1.0f;
        // Differs from the player's own default of 24, so a test can tell which of the two rates
        // an element ended up with.
        m_lib->defaultFrameRate = 10.0;
        // Pivot fixtures: untrimmed frames of 32 and 5 wide, and one on a page that is not there.
        m_lib->addFrame("p32", 0, 0, 0, 24, 24, -4, -2, 32, 32);
        m_lib->addFrame("p5", 0, 0, 0, 5, 5, 0, 0, 5, 5);
        m_lib->setAnim("p32", {0});
        m_lib->setAnim("p5", {0});
        m_lib->addFrame("offpage", 0, 0, 0, 8, 8, 0, 0, 8, 8);
        // Slot 3 has no page behind it; the group itself stays valid, so only the texture is
        // lacking.
        m_lib->getGroup("offpage")->frames[0].texSlot = 3;
    }
    void TearDown() override { rd::Garbage::collect(); }

    static bool inPool(const ABatchElem* e) { return rd::Pools::aBatchElem->isWaiting(e); }

    MemoryLib m_lib;
    MemoryLib m_other{"other.xml"};
};

// Only the first set with a library takes its default centre, and usePivot marks that this has
// happened. Later bindings change the library, group and frame but leave the pivot alone.
TEST_F(ABatchElemTest, BindingSetsThePivotOnceAndKeepsTheLibrary)
{
    ABatchElem* e = rd::Pools::aBatchElem.alloc();
    EXPECT_FALSE(e->usePivot);
    e->set(m_lib.get(), "walk", 0, false);
    EXPECT_TRUE(e->usePivot);
    EXPECT_EQ(e->pivotX, 0.5f);
    EXPECT_EQ(e->pivotY, 1.0f);
    EXPECT_EQ(e->tile->texture, &m_lib.page);
    EXPECT_EQ(e->player.frameRate, rd::TileAnimPlayer::kDefaultFrameRate) << "set copies no frame rate";

    // Moves the second library's centre to 0, so a pivot taken again on rebinding would show.
    m_other->defaultCenterX = 0.0f;
    e->set(m_other.get(), "walk", 0, false);
    EXPECT_EQ(e->pivotX, 0.5f) << "a second binding keeps the pivot";
    EXPECT_EQ(e->lib, m_other.get());

    e->set(nullptr, "run", 1, false);
    EXPECT_EQ(e->lib, m_other.get()) << "a null library keeps the element's";
    EXPECT_STREQ(e->group.c_str(), "run");
    EXPECT_EQ(e->frame, 1);
    EXPECT_EQ(e->tile->x, 16.0);

    // A null group name is not like a null library: it clears the group, and the element can no
    // longer animate.
    e->set(m_lib.get(), nullptr, 0, false);
    EXPECT_STREQ(e->group.c_str(), "");
    EXPECT_EQ(e->tileGroup, nullptr);
    EXPECT_FALSE(e->canAnimate());

    // Here the library's rate does reach the player, 10 in this fixture; set leaves the rate as it
    // was.
    e->setLib(m_lib.get());
    EXPECT_EQ(e->player.frameRate, 10.0);
    EXPECT_EQ(e->getType(), r2::BET_ABatchElem);
    e->destroy();
    EXPECT_TRUE(inPool(e));
}

TEST_F(ABatchElemTest, FramesCutTheTile)
{
    struct Case
    {
        const char* group;
        float pivotX;
        bool flipX;
        double dx;
        double width;
    };
    // The offset is -(pivot x full width + trim offset). For p32 that is -(0.5 x 32 - 4) = -12,
    // and for p5 -(0.3 x 5) = -1.5, with the fraction kept and not rounded to a pixel.
    const Case cases[] = {
        {"p32", 0.5f, false, -12.0, 24.0},
        {"p5", 0.3f, false, -1.5, 5.0},
        {"p32", 0.5f, true, -12.0, 24.0},
    };
    for (const Case& c : cases)
    {
        ABatchElem* e = ABatchElem::fromPool(c.group, m_lib.get());
        ASSERT_NE(e, nullptr);
        e->setCenterRatio(c.pivotX, 0.0);
        if (c.flipX)
        {
            e->setFlippedX(true);
            // The repeated call must change nothing: mirroring a second time would put u1 and u2
            // back in their first order. For p32 the mirrored offset is 12 - 24 = -12, the same as
            // unflipped, so only the u check shows the flip.
            e->setFlippedX(true);
            // Mirrored once about the origin: the pivot becomes -dx - width.
            EXPECT_DOUBLE_EQ(e->tile->dx, -c.dx - c.width) << c.group;
            EXPECT_GT(e->tile->u1, e->tile->u2) << "the region is mirrored once";
        }
        else
        {
            EXPECT_DOUBLE_EQ(e->tile->dx, c.dx) << c.group;
            EXPECT_LT(e->tile->u1, e->tile->u2);
        }
        EXPECT_DOUBLE_EQ(e->tile->width, c.width);
        EXPECT_EQ(e->tile->texture, &m_lib.page);
        e->release();
    }

    ABatchElem* off = ABatchElem::fromPool("offpage", m_lib.get());
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->tile->texture, nullptr) << "a page that is not there gives no texture";
    off->release();
}

// A frame change finds its record without looking the name up each time: a name written into
// the element, or the library's groups replaced by a clone, are still followed.
TEST_F(ABatchElemTest, FramesFollowTheNameAndTheLibrarysGroups)
{
    ABatchElem* e = ABatchElem::fromPool("walk", m_lib.get());
    ASSERT_NE(e, nullptr);
    e->setFrame(1);
    EXPECT_EQ(e->frameRecord, m_lib->getFrame("walk", 1));

    // Writes the name without going through set, so nothing tells the element; the next setFrame
    // has to notice that its group no longer matches.
    e->group.set("run");
    e->setFrame(4);
    EXPECT_EQ(e->frameRecord, m_lib->getFrame("run", 4));

    // clone writes into its argument, so m_lib gets new groups here. A record kept from the old
    // ones would be stale; the 99 shows that the new one is read.
    m_other->getGroup("run")->frames[3].x = 99;
    m_other->clone(m_lib.get());
    e->setFrame(3);
    EXPECT_EQ(e->frameRecord, m_lib->getFrame("run", 3));
    EXPECT_EQ(e->tile->x, 99.0);

    // An unknown name drops the record, so the last valid frame's record is not kept.
    e->group.set("nothing");
    e->setFrame(0);
    EXPECT_EQ(e->frameRecord, nullptr);
    e->release();
}

TEST_F(ABatchElemTest, FromPoolGivesAPlayingElementOrNone)
{
    // The pool is shared, so the test compares against the count it starts with and does not
    // expect 0.
    const size_t before = rd::Pools::aBatchElem->active.size();
    EXPECT_EQ(ABatchElem::fromPool("absent", m_lib.get()), nullptr);
    EXPECT_EQ(rd::Pools::aBatchElem->active.size(), before) << "nothing was taken";

    r2::Batch batch;
    ABatchElem* e = ABatchElem::fromPool("walk", m_lib.get(), &batch);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->batch, &batch);
    EXPECT_EQ(e->player.target, static_cast<rd::IAnimated*>(e));
    ASSERT_TRUE(e->player.hasAnim());
    EXPECT_EQ(e->player.getCurrent()->nbPlays, -1);
    EXPECT_EQ(e->player.frameRate, 24.0) << "the player keeps its own rate";
    // Dirties the flip and the speed so that the checks after reuse prove they were reset.
    e->setFlippedX(true);
    e->player.speed = 3.0;
    e->release();
    EXPECT_EQ(batch.getNbElems(), 0);

    // The next owner of the same element starts clean.
    ABatchElem* again = ABatchElem::fromPool("run", m_lib.get());
    // The reset checks mean something only if the pool hands back the very same object, so the
    // test stops here if it does not.
    ASSERT_EQ(again, e);
    EXPECT_FALSE(again->flippedX);
    EXPECT_EQ(again->player.speed, 1.0);
    EXPECT_FALSE(again->destroyed);
    EXPECT_STREQ(again->group.c_str(), "run");
    EXPECT_EQ(again->player.target, static_cast<rd::IAnimated*>(again));

    // Without a library: a usable empty element.
    ABatchElem* empty = ABatchElem::fromPool(nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->canAnimate());
    empty->update(1.0);
    empty->release();
    again->release();
}

TEST_F(ABatchElemTest, UpdateFollowsTheLibrarySpeedLinearly)
{
    // Half a frame per update at speed 1; a full frame at speed 2 (an accumulator of exactly
    // 1.0 does not advance, so 9 updates give 4 and 8 frames).
    const std::pair<double, int> cases[] = {{1.0, 4}, {2.0, 8}, {0.0, 0}};
    for (const auto& [libSpeed, frames] : cases)
    {
        m_lib->speed = libSpeed;
        ABatchElem* e = ABatchElem::fromPool("run", m_lib.get());
        // At rate 8 an update of 0.0625 adds exactly half a frame, with no rounding, so the edge
        // case of an accumulator at exactly 1.0 is really reached. At speed 1, updates 3, 5, 7 and
        // 9 advance; at speed 2, every one but the first.
        e->player.frameRate = 8.0;
        int shown = 0;
        e->player.onFrame = [&](int) { ++shown; };
        for (int i = 0; i < 9; ++i)
            e->update(0.0625);
        EXPECT_EQ(shown, frames) << "library speed " << libSpeed;
        EXPECT_EQ(e->frame, e->player.getPosition());
        e->release();
    }
    m_lib->speed = 1.0;
}

TEST_F(ABatchElemTest, AndDestroyDefersThroughTheGarbageService)
{
    ABatchElem* idle = ABatchElem::fromPool(nullptr, nullptr);
    const size_t pending = rd::Garbage::pending();
    idle->andDestroy();
    EXPECT_EQ(rd::Garbage::pending(), pending + 1) << "an empty queue hands the element over at once";
    rd::Garbage::collect();
    EXPECT_TRUE(inPool(idle));

    ABatchElem* once = ABatchElem::fromPool("walk", m_lib.get());
    // With an animation playing, andDestroy waits for its end. Four updates of 0.125 at rate 8
    // bring one frame's time each and run it out; the element then sits in the garbage queue until
    // collect.
    once->play("walk", false).frameRate = 8.0;
    once->andDestroy();
    for (int i = 0; i < 4; ++i)
        once->update(0.125);
    EXPECT_FALSE(inPool(once)) << "destroyed by the service, not during its own update";
    rd::Garbage::collect();
    EXPECT_TRUE(inPool(once));

    // Released and reused before the collection: the entry must not end the new owner's element.
    ABatchElem* reused = ABatchElem::fromPool(nullptr, nullptr);
    reused->andDestroy();
    // The queue entry made by andDestroy is still pending when the element goes back to the pool.
    // The next fromPool hands out the same object, and collect must see that the entry belongs to
    // its earlier use.
    reused->release();
    ABatchElem* next = ABatchElem::fromPool("walk", m_lib.get());
    ASSERT_EQ(next, reused);
    rd::Garbage::collect();
    EXPECT_FALSE(inPool(next));
    EXPECT_TRUE(next->canAnimate());
    next->release();
}

// After dispose a frame change must not cut a new tile or find a record, yet the element can still
// be released to the pool.
TEST_F(ABatchElemTest, DisposedElementsIgnoreFrames)
{
    ABatchElem* e = ABatchElem::fromPool("walk", m_lib.get());
    e->dispose();
    EXPECT_EQ(e->tile, nullptr);
    e->setFrame(2);
    EXPECT_EQ(e->applyFrame(), nullptr);
    EXPECT_EQ(e->frameRecord, nullptr);
    EXPECT_EQ(e->tile, nullptr);
    e->release();
}

TEST_F(ABatchElemTest, SharedTilesAreNeverCut)
{
    r2::Tile* shared = r2::Tile::fromTextureRect(&m_lib.page, 100, 100, 8, 8);
    ABatchElem* e = ABatchElem::fromPool("walk", m_lib.get());
    // False means the tile is only lent. Cutting a frame writes into the element's tile, so
    // setFrame has to swap in one of its own first.
    e->setTile(shared, false);
    e->setFrame(1);
    EXPECT_NE(e->tile, shared);
    EXPECT_TRUE(e->ownsTile);
    EXPECT_EQ(shared->x, 100.0) << "the tile on loan is left as it was";
    EXPECT_EQ(e->tile->x, 16.0);
    e->release();
    // The lender still owns the tile and frees it, once the element has been released.
    r2::Tile::destroy(shared);
}

TEST_F(ABatchElemTest, ClonesPlayTheirOwnCopy)
{
    ABatchElem* e = ABatchElem::fromPool("run", m_lib.get());
    e->setCenterRatio(0.25, 0.75);
    e->setFlippedY(true);
    e->player.frameRate = 8.0;
    // 0.25 at rate 8 is two frames' time, but exactly 1.0 does not advance: the source stops at
    // position 1 with 1.0 left over.
    e->update(0.25);
    auto* copy = dynamic_cast<ABatchElem*>(e->clone());
    ASSERT_NE(copy, nullptr);
    // The playing instance is the copy's own, while the library group behind it is shared.
    EXPECT_NE(copy->player.getCurrent(), e->player.getCurrent());
    EXPECT_EQ(copy->player.getCurrent()->group, e->player.getCurrent()->group);
    // A target copied as it stands would send the clone's frames to the source element.
    EXPECT_EQ(copy->player.target, static_cast<rd::IAnimated*>(copy));
    EXPECT_EQ(copy->pivotX, 0.25f);
    EXPECT_TRUE(copy->flippedY);
    EXPECT_EQ(copy->frame, e->frame);
    EXPECT_EQ(copy->player.frameRate, 8.0);
    copy->update(0.25);
    // The copied 1.0 plus two more frames gives two advances, from 1 to 3; starting from an empty
    // accumulator would stop at 2.
    EXPECT_EQ(copy->player.getPosition(), 3) << "the copy went on from the accumulator it was given";
    EXPECT_EQ(e->player.getPosition(), 1) << "the source did not move";

    // Copy construction must set the target as well. This element lives on the stack and not in
    // the pool, so it is not released.
    ABatchElem built(*e);
    EXPECT_EQ(built.player.target, static_cast<rd::IAnimated*>(&built));
    EXPECT_STREQ(built.group.c_str(), "run");
    copy->release();
    e->release();
}

TEST_F(ABatchElemTest, PoolWalkSurvivesAnUpdateThatReleasesOthers)
{
    std::vector<ABatchElem*> elems;
    for (int i = 0; i < 4; ++i)
    {
        ABatchElem* e = ABatchElem::fromPool("walk", m_lib.get());
        e->player.frameRate = 8.0;
        elems.push_back(e);
    }
    // The newest is updated first and gives back the two oldest.
    int calls = 0;
    elems[3]->player.onFrame = [&](int) {
        // Releases on the first frame only; a second call would give the same two elements back
        // twice.
        if (calls++ == 0)
        {
            elems[0]->release();
            elems[1]->release();
        }
    };
    // The walk runs from the newest element down, so the active list shrinks under it after its
    // first update. It must still reach elems[2] and skip the two that were released.
    ABatchElem::updatePool(0.25);
    EXPECT_EQ(elems[2]->player.getPosition(), 1) << "the one left was updated";
    // Released elements stay allocated in the pool, so their position can still be read here.
    EXPECT_EQ(elems[0]->player.getPosition(), 0) << "released elements are not updated";
    elems[2]->release();
    elems[3]->release();
}

} // namespace
