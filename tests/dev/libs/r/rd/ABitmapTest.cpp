// The animated bitmap without a GPU: whole-pixel pivots, the library speed applied once, pool
// reuse that resets the bitmap whole, bounds of the tile as drawn, the factories, clones, and a
// callback that deletes the bitmap during its own update.

#include "AnimSupport.h"

#include "r2/Bounds.h"
#include "r2/Node.h"
#include "r2/Tile.h"
#include "rd/ABitmap.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using atest::MemoryLib;
using rd::ABitmap;

// Two in-memory libraries serve each test, with the frames added here standing beside the groups
// that MemoryLib brings along. The garbage is collected in TearDown, while both libraries are
// still alive, so a bitmap queued by one test is dealt with before the next one starts.
class ABitmapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_lib->defaultFrameRate = 8.0;
        struct Frame
        {
            const char* group;
            int w;
            int frameX;
            int frameWidth;
        };
        // The two 24-pixel rows are trimmed: their pixels begin 5 columns into an untrimmed frame
        // of 32 or 31, so a pivot has to allow for both the full width and the offset.
        const Frame frames[] = {{"w33", 33, 0, 33}, {"w32", 24, -5, 32}, {"w31", 24, -5, 31}, {"sq", 32, 0, 32}};
        for (const Frame& f : frames)
        {
            m_lib->addFrame(f.group, 0, 0, 0, f.w, 32, f.frameX, 0, f.frameWidth, 32);
            m_lib->setAnim(f.group, {0});
        }
        // A trimmed frame: 10 x 6 pixels at (3, 4) of an untrimmed 16 x 16.
        m_lib->addFrame("trim", 0, 64, 64, 10, 6, -3, -4, 16, 16);
        m_lib->setAnim("trim", {0});
    }
    void TearDown() override { rd::Garbage::collect(); }

    MemoryLib m_lib;
    MemoryLib m_other{"other.xml"};
};

TEST_F(ABitmapTest, PivotsAreWholePixels)
{
    struct Case
    {
        const char* group;
        double dx;
    };
    // Half of 33 is 16.5, cut to 16, so dx is -16. Half of 32 is 16, less the 5 trimmed columns,
    // so -11. Half of 31 is 15.5, cut to 15, less 5, so -10.
    const Case cases[] = {{"w33", -16.0}, {"w32", -11.0}, {"w31", -10.0}};
    for (const Case& c : cases)
    {
        ABitmap* b = ABitmap::fromLib(m_lib.get(), c.group);
        b->setCenterRatio(0.5, 0.0);
        EXPECT_DOUBLE_EQ(b->tile->dx, c.dx) << c.group;
        b->destroy();
    }

    ABitmap* b = ABitmap::fromLib(m_lib.get(), "sq");
    // A pivot given in pixels reads back as a share of the 32 x 32 frame: 16 / 32 = 0.5 and 8 / 32
    // = 0.25.
    b->setCenter(16, 8);
    EXPECT_EQ(b->getCenterRatio().x, 0.5f);
    EXPECT_EQ(b->getCenterRatio().y, 0.25f);
    EXPECT_DOUBLE_EQ(b->tile->dy, -8.0);
    b->destroy();

    ABitmap unbound;
    EXPECT_EQ(unbound.getCenterRatio().x, 0.0f);
    EXPECT_EQ(unbound.getCenterRatio().y, 0.0f);
    unbound.setCenter(4, 4);
    EXPECT_FALSE(unbound.usePivot) << "no frame: nothing to measure the pivot on";
}

TEST_F(ABitmapTest, LibrarySpeedIsAppliedOnce)
{
    // Half a frame per update at speed 1 (8 frames a second, 1/16 s).
    const std::pair<double, int> cases[] = {{1.0, 4}, {2.0, 8}, {0.0, 0}};
    // At library speed 2 an update is worth 0.0625 * 8 * 2 = 1 frame. Were the speed applied a
    // second time it would be worth 2, and the count would no longer be just double that of speed
    // 1. At speed 0 onFrame is not called.
    for (const auto& [libSpeed, frames] : cases)
    {
        m_lib->speed = libSpeed;
        ABitmap* b = ABitmap::fromLib(m_lib.get(), "run");
        int shown = 0;
        b->player.onFrame = [&](int) { ++shown; };
        for (int i = 0; i < 9; ++i)
            b->update(0.0625);
        EXPECT_EQ(shown, frames) << "library speed " << libSpeed << ": twice the speed, twice the frames";
        b->destroy();
    }
    // The last row left the speed at 0. It has to be 1 again, or the bitmap below would stand
    // still for that reason and not for its missing library.
    m_lib->speed = 1.0;

    ABitmap* b = ABitmap::fromLib(m_lib.get(), "run");
    b->lib = nullptr;
    b->update(10.0);
    EXPECT_EQ(b->player.getPosition(), 0) << "without a library nothing advances";
    b->destroy();
}

TEST_F(ABitmapTest, PoolReuseResetsTheBitmapWhole)
{
    ABitmap* first = ABitmap::fromLib(m_lib.get(), "walk");
    // Dirties the flag, the pivot and the flip before the release, so that whatever a reset
    // forgets shows up in the next user.
    first->destroyed = true;
    first->setCenterRatio(0.1, 0.1);
    first->setFlippedX(true);
    first->destroy();

    m_other->defaultCenterX = 0.5f;
    m_other->defaultCenterY = 0.5f;
    // The pool has to hand out the bitmap just released. With another object the checks below
    // would say nothing about reuse, so the next line stops the test in that case.
    ABitmap* again = ABitmap::fromLib(m_other.get(), "walk");
    ASSERT_EQ(again, first);
    EXPECT_FALSE(again->destroyed);
    EXPECT_TRUE(again->canAnimate()) << "a bitmap once marked destroyed shows frames again";
    EXPECT_EQ(again->pivotX, 0.5f) << "the new library's centre";
    EXPECT_FALSE(again->flippedX);
    // The player drives the bitmap through its rd::IAnimated base, so the target is compared with
    // the address of that base.
    EXPECT_EQ(again->player.target, static_cast<rd::IAnimated*>(again));
    EXPECT_EQ(std::string(again->name.c_str()), "ABitmap#" + std::to_string(again->uid));
    EXPECT_EQ(again->player.frameRate, m_other->defaultFrameRate);
    again->destroy();

    ABitmap* plain = ABitmap::fromLib(nullptr, "walk");
    EXPECT_EQ(plain->lib, nullptr) << "a reused bitmap keeps no library of its previous owner";
    EXPECT_FALSE(plain->player.hasAnim());
    plain->destroy();
}

TEST_F(ABitmapTest, FactoriesAndSettingAnimations)
{
    r2::Node parent;
    ABitmap* named = ABitmap::fromLib(m_lib.get(), nullptr, &parent);
    EXPECT_EQ(named->lib, m_lib.get());
    EXPECT_TRUE(named->groupName.empty());
    EXPECT_FALSE(named->player.hasAnim());
    EXPECT_EQ(named->parent, &parent);
    named->destroy();

    ABitmap* second = ABitmap::fromLib("walk", m_lib.get(), nullptr);
    EXPECT_EQ(second->parent, nullptr) << "no parent, no child";
    EXPECT_TRUE(second->player.hasAnim());
    // Passing false asks for a single play, which shows as nbPlays 1. The animation of jump begins
    // at index 3 of the group's frames, so the check on frameRecord tells the animation's own
    // order from the plain frame list.
    second->play("jump", false);
    EXPECT_EQ(second->groupName, "jump");
    EXPECT_EQ(second->player.getCurrent()->nbPlays, 1);
    EXPECT_EQ(second->frameRecord, &m_lib->getGroup("jump")->frames[3])
        << "the start shows the group's first anim frame";
    second->playCurrent(2);
    EXPECT_EQ(second->player.getCurrent()->nbPlays, 2);
    second->destroy();

    // Built on the stack and not taken from the pool, so it ends with its scope and needs no
    // destroy.
    ABitmap built("walk", m_lib.get());
    EXPECT_TRUE(built.player.hasAnim());
    EXPECT_EQ(built.getType(), r2::NT_ABitmap);
}

TEST_F(ABitmapTest, PivotChangesKeepAChosenFrameRate)
{
    ABitmap* b = ABitmap::fromLib(m_lib.get(), "walk");
    EXPECT_EQ(b->player.frameRate, 8.0);
    // Moving the pivot must leave this rate alone. Binding another library is what replaces it,
    // with that library's default.
    b->player.frameRate = 30.0;
    b->setCenterRatio(0.5, 0.5);
    b->setCenter(2, 2);
    EXPECT_EQ(b->player.frameRate, 30.0);
    b->setLib(m_other.get());
    EXPECT_EQ(b->player.frameRate, m_other->defaultFrameRate);
    b->destroy();
}

TEST_F(ABitmapTest, BoundsAreThoseOfTheDrawnTile)
{
    for (bool flip : {false, true})
    {
        ABitmap* b = ABitmap::fromLib(m_lib.get(), "trim");
        b->setCenterRatio(0.5, 0.5);
        b->setFlippedX(flip);
        r2::Bounds bounds;
        b->getLocalContentBounds(bounds);
        // The left edge is read from the tile because it may differ once flipped. The width stays
        // that of the 10 drawn pixels, not of the untrimmed 16.
        const double x0 = b->tile->dx;
        EXPECT_DOUBLE_EQ(bounds.xMin, x0) << "flip " << flip;
        EXPECT_DOUBLE_EQ(bounds.xMax, x0 + 10.0) << "flip " << flip;
        // Rows: half of the untrimmed 16 is 8, less the 4 rows above the trimmed rectangle.
        EXPECT_DOUBLE_EQ(bounds.yMin, -4.0);
        // The 6 drawn rows start at -4, so they end at -4 + 6 = 2.
        EXPECT_DOUBLE_EQ(bounds.yMax, 2.0);
        b->destroy();
    }
}

TEST_F(ABitmapTest, ClonesCopyThePlayerWithItsGroups)
{
    ABitmap* b = ABitmap::fromLib(m_lib.get(), "run");
    b->setFlippedY(true);
    b->update(0.25);
    auto* copy = dynamic_cast<ABitmap*>(b->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->nodeFlags & r2::NF_OrigFromPool) << "a clone is made, not pooled";
    // A copied player still aimed at the original would show its frames on the wrong bitmap.
    EXPECT_EQ(copy->player.target, static_cast<rd::IAnimated*>(copy));
    ASSERT_TRUE(copy->player.hasAnim());
    EXPECT_EQ(copy->player.getCurrent()->group, m_lib->getGroup("run"));
    EXPECT_TRUE(copy->flippedY);
    EXPECT_EQ(copy->groupName, "run");
    for (int i = 0; i < 8; ++i)
        copy->update(0.25);
    EXPECT_TRUE(copy->player.hasAnim()) << "the copied loop keeps looping";
    // The clone has no pool to return to, so it is freed with delete, while the original goes back
    // through destroy.
    delete copy;
    b->destroy();
}

TEST_F(ABitmapTest, ACallbackMayDeleteTheBitmapDuringItsUpdate)
{
    r2::Node parent;
    // Made with new because the callback deletes it. A pooled bitmap goes through destroy instead.
    auto* b = new ABitmap("walk", m_lib.get(), &parent);
    b->player.setNbPlays(1);
    auto* child = new r2::Node(b);
    (void)child;
    // After the delete the lambda returns a constant and reads no capture, since its closure may
    // have gone with the player that held it. The child above gives the destructor a subtree to
    // take down in the middle of the parent's walk.
    b->player.setOnEnd([b](rd::TileAnimPlayer*) {
        delete b;
        return false;
    });
    for (int i = 0; i < 8 && !parent.children.empty(); ++i)
        parent.update(0.125);
    EXPECT_TRUE(parent.children.empty());

    // andDestroy hands a pooled bitmap to the garbage service when its animation ends.
    ABitmap* pooled = ABitmap::fromLib(m_lib.get(), "walk", &parent);
    pooled->play("walk", false);
    pooled->andDestroy();
    // Five updates of 1/8 s are five frames at 8 a second, enough to bring walk to its end.
    for (int i = 0; i < 5; ++i)
        parent.update(0.125);
    rd::Garbage::collect();
    EXPECT_TRUE(parent.children.empty());
    EXPECT_TRUE(rd::Pools::aBitmap->isWaiting(pooled));
}

} // namespace
