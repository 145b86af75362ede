// The bullet manager without a GPU: spawning (elements, rotations, dropped sprites), flight and
// friction per 1/60 s, ageing and fading, wall hits through a recorder, swap-with-last removal
// and the hit query the entities use.

#include "dev/libs/r/rd/AnimSupport.h"

#include "game/Assets.h"
#include "game/BulMan.h"
#include "rd/ABatchElem.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rd/Rand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

// One call of the wall-hit service as the fixture recorded it. liveAtCall is the manager's count
// at that moment, so a test can tell that the bullet was reported before it was removed.
struct WallHit
{
    float x, y;
    ProjectileDef* def;
    int32_t liveAtCall;
};

class BulManTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's in-memory library stands in for the global one during a test. The old pointer
        // is kept so that TearDown can put it back before m_lib is destroyed with the fixture.
        m_saved = g_assets;
        g_assets = m_lib.get();
        rd::Rand::get()->seed(1234);
        m_bullets.wallTest = [this](float px, float py) {
            // 0.0625 is 1/16, so a cell is 16 pixels wide. The cast cuts toward zero: 40 gives 2.5
            // and column 2, while -5 gives -0.3125 and column 0, not -1.
            const int32_t col = int32_t(px * 0.0625f);
            const int32_t row = int32_t(py * 0.0625f);
            for (const auto& w : m_walls)
            {
                if (w.first == col && w.second == row)
                    return true;
            }
            return false;
        };
        // Reads the count inside the call, while update is still walking the bullets, rather than
        // after it.
        m_bullets.wallHit = [this](float px, float py, ProjectileDef* def) {
            m_hits.push_back({px, py, def, m_bullets.count});
        };
    }
    void TearDown() override
    {
        // Index 0 stays valid until the manager is empty, because each removal moves the last
        // bullet into the gap. This runs while the test's library is still the global one.
        while (m_bullets.count > 0)
            m_bullets.remove(0);
        g_assets = m_saved;
        rd::Garbage::collect();
    }

    // Sets only position, velocity and sprite. Fields such as life, side, friction and flags keep
    // the defaults of Bullet unless the test sets them on the returned record.
    Bullet bullet(float bx, float by, float bdx = 0.0f, float bdy = 0.0f, const char* sprite = "one")
    {
        Bullet b;
        b.x = bx;
        b.y = by;
        b.dx = bdx;
        b.dy = bdy;
        b.sprite.set(sprite);
        return b;
    }

    atest::MemoryLib m_lib;
    rd::TileLib* m_saved = nullptr;
    // Declared before m_bullets, which takes its address on construction. Members are destroyed in
    // reverse order, so the manager goes while its list still exists.
    rd::AgentList m_list;
    BulMan m_bullets{nullptr, &m_list};
    std::vector<std::pair<int32_t, int32_t>> m_walls;
    std::vector<WallHit> m_hits;
};

TEST_F(BulManTest, SpawnCopiesTheRecordAndPlacesItsElement)
{
    ProjectileDef def;
    Bullet b = bullet(40.0f, 70.0f, 3.0f, -4.0f);
    b.frictX = 0.5f;
    b.frictY = 0.25f;
    b.life = 2.0f;
    b.damage = 7;
    b.fam = 2;
    b.proj = &def;
    b.flags = BulMan::kAlongVelocity;
    m_bullets.add(b);
    ASSERT_EQ(m_bullets.count, 1);
    EXPECT_EQ(m_bullets.x[0], 40.0f);
    EXPECT_EQ(m_bullets.y[0], 70.0f);
    EXPECT_EQ(m_bullets.dx[0], 3.0f);
    EXPECT_EQ(m_bullets.dy[0], -4.0f);
    EXPECT_EQ(m_bullets.frictX[0], 0.5f);
    EXPECT_EQ(m_bullets.frictY[0], 0.25f);
    EXPECT_EQ(m_bullets.life[0], 2.0f);
    EXPECT_EQ(m_bullets.damage[0], 7);
    EXPECT_EQ(m_bullets.fam[0], 2);
    EXPECT_EQ(m_bullets.proj[0], &def);
    EXPECT_EQ(m_bullets.flags[0], 0) << "the record's flags act at spawn only";
    rd::ABatchElem* e = m_bullets.spr[0];
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->x, 40.0f);
    EXPECT_EQ(e->y, 70.0f);
    EXPECT_EQ(e->priority, -70.0);
    EXPECT_FLOAT_EQ(e->getCenterRatio().x, 0.5f);
    // The angle is stored as atan2 gives it, here about -0.927 radians. It is not wrapped into the
    // range from 0 to a full turn.
    EXPECT_FLOAT_EQ(e->rot, std::atan2(-4.0f, 3.0f));
}

TEST_F(BulManTest, SpawnRotations)
{
    // Random rotation takes one draw of the shared generator; along-velocity wins over it.
    struct Row
    {
        int32_t flags;
        bool draws;
        bool alongVelocity;
    };
    const Row rows[] = {
        {0, false, false},
        {BulMan::kRandomRotation, true, false},
        {BulMan::kAlongVelocity, false, true},
        {BulMan::kRandomRotation | BulMan::kAlongVelocity, true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.flags);
        rd::Rand::get()->seed(99);
        // A copy of the freshly seeded generator foretells the draws without advancing the shared
        // one.
        rd::Rand probe = *rd::Rand::get();
        const int32_t draw = probe.next();
        Bullet b = bullet(0.0f, 0.0f, 0.0f, 5.0f);
        b.flags = row.flags;
        m_bullets.add(b);
        // Bullets of earlier rows are still live, so the one just added is at the end, not at
        // index 0.
        const rd::ABatchElem* e = m_bullets.spr[size_t(m_bullets.count - 1)];
        ASSERT_NE(e, nullptr);
        // The shared generator's next draw: the second of the sequence when one was taken.
        const int32_t second = probe.next();
        EXPECT_EQ(rd::Rand::get()->next(), row.draws ? second : draw);
        if (row.alongVelocity)
            EXPECT_FLOAT_EQ(e->rot, std::atan2(5.0f, 0.0f));
        else if (row.draws)
            EXPECT_FLOAT_EQ(e->rot, float(rd::Rand::fractionOf(draw)) * 6.283185307179586f);
        else
            EXPECT_EQ(e->rot, 0.0f);
        // The range holds for these rows only because the velocity points along positive y:
        // atan2(5, 0) is about 1.571. A negative dy would give a negative angle.
        EXPECT_GE(e->rot, 0.0f);
        EXPECT_LT(e->rot, 6.2832f);
    }
}

TEST_F(BulManTest, ASpriteTheAtlasLacksIsDroppedAndItsEntryReused)
{
    m_bullets.add(bullet(1.0f, 1.0f, 0.0f, 0.0f, "no such sprite"));
    EXPECT_EQ(m_bullets.count, 0);
    // The refused bullet must leave the count alone, so this one has to land at index 0 and be the
    // only bullet the next update handles.
    m_bullets.add(bullet(2.0f, 3.0f));
    ASSERT_EQ(m_bullets.count, 1);
    EXPECT_EQ(m_bullets.x[0], 2.0f);
    m_bullets.update(1.0 / 60.0);
    EXPECT_EQ(m_bullets.count, 1);
}

TEST_F(BulManTest, FlightMovesFirstThenAppliesFrictionPerSixtiethOfASecond)
{
    Bullet b = bullet(100.0f, 100.0f, 60.0f, -120.0f);
    b.frictX = 0.5f;
    b.frictY = 0.8f;
    m_bullets.add(b);
    m_bullets.add(b);
    // One bullet takes one 1/60 s step, the other two 1/120 s steps: same velocity.
    BulMan twin{nullptr, &m_list};
    // The twin is given neither wallTest nor wallHit, so its updates also have to work with both
    // services unset.
    twin.add(b);
    m_bullets.update(1.0 / 60.0);
    // 60 pixels per second over 1/60 s is 1 pixel, so 100 becomes 101, and -120 gives 98. Friction
    // applied first would have given 100.5 here. After the move 60 * 0.5 leaves 30 and -120 * 0.8
    // leaves -96.
    EXPECT_FLOAT_EQ(m_bullets.x[0], 101.0f) << "moved by the velocity before friction";
    EXPECT_FLOAT_EQ(m_bullets.y[0], 98.0f);
    EXPECT_FLOAT_EQ(m_bullets.dx[0], 30.0f);
    EXPECT_FLOAT_EQ(m_bullets.dy[0], -96.0f);
    twin.update(1.0 / 120.0);
    twin.update(1.0 / 120.0);
    // Each half step has to apply the square root of the friction: 60 becomes about 42.43, then
    // 30. Only velocities are compared, since the path depends on the step: the twin ends near x =
    // 100.85, not 101.
    EXPECT_NEAR(twin.dx[0], 30.0f, 1e-4f);
    EXPECT_NEAR(twin.dy[0], -96.0f, 1e-4f);
    // TearDown empties only m_bullets, so the twin's bullet is removed here.
    twin.remove(0);
}

TEST_F(BulManTest, AgeingFadesTheLastThirdOfASecondAndRemovesBelowZero)
{
    Bullet exact = bullet(0.0f, 0.0f);
    exact.life = 0.5f;
    m_bullets.add(exact);
    // 0.5 - 0.5 is exactly 0 in floating point, so the edge can be tested without a tolerance. The
    // next step takes life below 0 and the bullet goes.
    m_bullets.update(0.5);
    ASSERT_EQ(m_bullets.count, 1) << "life exactly 0 stays for that frame";
    EXPECT_EQ(m_bullets.life[0], 0.0f);
    m_bullets.update(1.0 / 60.0);
    EXPECT_EQ(m_bullets.count, 0);

    // A shotgun pellet: 0.3 s of life, fading from its first update.
    Bullet pellet = bullet(0.0f, 0.0f, 600.0f, 0.0f);
    pellet.life = 0.3f;
    pellet.frictX = pellet.frictY = 0.92f;
    m_bullets.add(pellet);
    // Fetched now because removal clears the bullet's slot in spr. The pointer is needed at the
    // end to ask the pool about the element.
    rd::ABatchElem* e = m_bullets.spr[0];
    m_bullets.update(1.0 / 60.0);
    // The first update takes 4/60 off the alpha, leaving about 0.933.
    EXPECT_NEAR(e->alpha, 1.0f - 4.0f / 60.0f, 1e-5f);
    int frames = 1;
    // The cap of 100 makes a bullet that never ages out fail the frame check below instead of
    // hanging the test. The count starts at 1 for the update already made.
    while (m_bullets.count > 0 && frames < 100)
    {
        m_bullets.update(1.0 / 60.0);
        ++frames;
    }
    // 18 steps of 1/60 s make 0.3 s; float rounding may leave it for one more.
    EXPECT_GE(frames, 18);
    EXPECT_LE(frames, 19);
    EXPECT_TRUE(rd::Pools::aBatchElem->isWaiting(e)) << "the element went back to its pool";
}

TEST_F(BulManTest, AWallHitIsReportedBeforeTheBulletGoes)
{
    ProjectileDef rocket;
    rocket.name = "rocket";
    // The bullet at (40, 20) falls in cell (2, 1) and the one at (-5, 3) in cell (0, 0). The one
    // at (200, 200) falls in cell (12, 12), which is free.
    m_walls = {{2, 1}, {0, 0}};
    Bullet inWall = bullet(40.0f, 20.0f);
    inWall.proj = &rocket;
    m_bullets.add(bullet(200.0f, 200.0f));
    m_bullets.add(inWall);
    // -5 px lies in column 0: the cut is toward zero.
    m_bullets.add(bullet(-5.0f, 3.0f));
    m_bullets.update(1.0 / 60.0);
    ASSERT_EQ(m_hits.size(), 2u);
    // Walked downwards: the last bullet first, each reported while it is still live.
    EXPECT_EQ(m_hits[0].x, -5.0f);
    EXPECT_EQ(m_hits[0].def, nullptr);
    EXPECT_EQ(m_hits[0].liveAtCall, 3);
    EXPECT_EQ(m_hits[1].x, 40.0f);
    EXPECT_EQ(m_hits[1].y, 20.0f);
    EXPECT_EQ(m_hits[1].def, &rocket);
    EXPECT_EQ(m_hits[1].liveAtCall, 2);
    ASSERT_EQ(m_bullets.count, 1);
    EXPECT_EQ(m_bullets.x[0], 200.0f);
    EXPECT_EQ(m_bullets.spr[1], nullptr);
}

// A wall handler that changes the bullets itself (removes the hitting bullet, a bullet still to
// be tested or one already tested, or spawns one): the hitting bullet is removed once, only when
// it is still there, no other bullet goes in its place, and every bullet alive when the walk
// began is tested once.
TEST_F(BulManTest, AWallHandlerThatChangesTheBulletsRemovesOnlyTheHittingOne)
{
    // Bullets at x = 0, 16, 32, 48 (columns 0..3), all in row 0; the one at 32 is in a wall.
    const auto xs = [this] {
        // Sorted, because swap-with-last removal changes the order and the rows compare only which
        // bullets are left.
        std::vector<float> out(m_bullets.x.begin(), m_bullets.x.begin() + m_bullets.count);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto indexAt = [this](float at) {
        for (int32_t i = 0; i < m_bullets.count; ++i)
        {
            if (m_bullets.x[size_t(i)] == at)
                return i;
        }
        return -1;
    };
    struct Row
    {
        const char* label;
        // What the handler does to the bullets.
        std::function<void()> act;
        std::vector<float> left;
    };
    // Example for the second row: the bullets sit at indexes 0 to 3 and the walk has reached 32 at
    // index 2. Removing the one at 0 moves the already tested 48 to index 0, below the walk. It
    // must not be tested again, and 32 must still be removed.
    const Row rows[] = {
        {"removes the hitting bullet", [&] { m_bullets.remove(indexAt(32.0f)); }, {0.0f, 16.0f, 48.0f}},
        {"removes a bullet still to be tested", [&] { m_bullets.remove(indexAt(0.0f)); }, {16.0f, 48.0f}},
        {"removes a bullet already tested", [&] { m_bullets.remove(indexAt(48.0f)); }, {0.0f, 16.0f}},
        {"removes every other bullet",
         [&] {
             // Looked up by position each time, since a removal can move another bullet to a new
             // index. Only the hitting bullet is then left, and update removes that one itself.
             for (float at : {0.0f, 16.0f, 48.0f})
                 m_bullets.remove(indexAt(at));
         },
         {}},
        {"spawns a bullet", [&] { m_bullets.add(bullet(64.0f, 0.0f)); }, {0.0f, 16.0f, 48.0f, 64.0f}},
        {"removes the hitting bullet and spawns one",
         [&] {
             // After the removal 48 sits at index 2, where the hitting bullet was, and the new
             // bullet takes index 3. The count is 4 again, so neither the count nor the index can
             // tell update that its bullet has gone.
             m_bullets.remove(indexAt(32.0f));
             m_bullets.add(bullet(64.0f, 0.0f));
         },
         {0.0f, 16.0f, 48.0f, 64.0f}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        while (m_bullets.count > 0)
            m_bullets.remove(0);
        m_walls = {{2, 0}};
        for (float at : {0.0f, 16.0f, 32.0f, 48.0f})
            m_bullets.add(bullet(at, 0.0f));
        std::map<float, int> tested;
        // Counting by x works because the step of 0 below moves nothing, so each position stays an
        // exact key for its bullet.
        m_bullets.wallTest = [&](float px, float py) {
            ++tested[px];
            return px == 32.0f && py == 0.0f;
        };
        int hits = 0;
        m_bullets.wallHit = [&](float, float, ProjectileDef*) {
            // The handler acts on the first hit only. A second report would raise the counter and
            // fail the check without changing the bullets further.
            if (hits++ == 0)
                row.act();
        };
        m_bullets.update(0.0);
        EXPECT_EQ(hits, 1);
        EXPECT_EQ(xs(), row.left);
        for (const auto& [at, times] : tested)
            EXPECT_LE(times, 1) << "bullet at " << at << " tested twice";
        for (float at : {0.0f, 16.0f, 32.0f, 48.0f})
        {
            // A bullet the handler took away may have gone before its turn, so it is exempt from
            // the exact count. The one at 48 is not exempt: the walk runs downwards and tests it
            // before 32 is hit.
            const bool removedBefore = std::find(row.left.begin(), row.left.end(), at) == row.left.end() && at != 32.0f;
            if (!removedBefore || at > 32.0f)
                EXPECT_EQ(tested[at], 1) << "bullet at " << at << " tested once";
        }
    }
}

// A bullet's animation callback, run while the manager moves its elements, that deletes the
// manager or removes the bullets: the walk stops or goes on without touching what went.
TEST_F(BulManTest, AnElementCallbackThatEndsTheManagerOrTheBulletsStopsTheElementWalk)
{
    struct Row
    {
        const char* label;
        // True when it deleted the manager.
        std::function<bool(BulMan*&)> act;
    };
    const Row rows[] = {
        {"deletes the manager",
         [](BulMan*& man) {
             delete man;
             man = nullptr;
             return true;
         }},
        {"removes every bullet",
         [](BulMan*& man) {
             while (man->count > 0)
                 man->remove(0);
             return false;
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        // On the heap, because one row deletes the manager from inside its own update.
        auto* man = new BulMan(nullptr, &m_list);
        for (int i = 0; i < 3; ++i)
            man->add(bullet(float(i) * 20.0f, 0.0f, 0.0f, 0.0f, "walk"));
        ASSERT_EQ(man->count, 3);
        int calls = 0;
        rd::ABatchElem* first = man->spr[0];
        const std::string big(256, 'x');
        first->player.onFrame = [&, big](int) {
            if (calls++ == 0)
                row.act(man);
        };
        man->update(0.5);
        // Without at least one call the row would prove nothing, so the half-second step has to
        // reach the animation's callback.
        EXPECT_GE(calls, 1);
        // act takes the pointer by reference and nulls it on deletion, so this tells the rows
        // apart. An emptied manager must still accept an update.
        if (man)
        {
            EXPECT_EQ(man->count, 0);
            man->update(0.5);
            delete man;
        }
        rd::Garbage::collect();
    }
}

TEST_F(BulManTest, RemovalSwapsTheLastBulletIn)
{
    // Removing from an empty manager does nothing, and the count must not go below 0.
    m_bullets.remove(0);
    EXPECT_EQ(m_bullets.count, 0) << "nothing to remove";
    for (int i = 0; i < 4; ++i)
    {
        Bullet b = bullet(float(i), 0.0f);
        b.damage = 10 + i;
        m_bullets.add(b);
    }
    rd::ABatchElem* removed = m_bullets.spr[1];
    rd::ABatchElem* last = m_bullets.spr[3];
    // Index 3 moves to index 1 with all its values, so x becomes 3 and damage 13. The vacated slot
    // 3 loses its element pointer.
    m_bullets.remove(1);
    ASSERT_EQ(m_bullets.count, 3);
    EXPECT_EQ(m_bullets.x[1], 3.0f);
    EXPECT_EQ(m_bullets.damage[1], 13);
    EXPECT_EQ(m_bullets.spr[1], last);
    EXPECT_EQ(m_bullets.spr[3], nullptr);
    EXPECT_FALSE(removed->visible);
    EXPECT_TRUE(rd::Pools::aBatchElem->isWaiting(removed));
    // Index 2 is now the last bullet, so nothing has to be swapped in. Bullets 0 and 3 remain.
    m_bullets.remove(2);
    const std::vector<float> left(m_bullets.x.begin(), m_bullets.x.begin() + m_bullets.count);
    EXPECT_EQ(left, (std::vector<float>{0.0f, 3.0f}));

    // Past the reserved room the arrays grow without limit.
    for (int i = 0; i < 100; ++i)
        m_bullets.add(bullet(1.0f, 1.0f));
    EXPECT_EQ(m_bullets.count, 102);
}

TEST_F(BulManTest, FindHitGivesTheLowestIndexOfTheSideStrictlyInReach)
{
    // Index 0: other side, on the point; 1: exactly 8 away; 2 and 3: in reach.
    const struct
    {
        float x, y;
        int32_t fam;
        int32_t damage;
    } spawns[] = {{10.0f, 10.0f, 2, 9}, {18.0f, 10.0f, 1, 8}, {15.0f, 15.0f, 1, 4}, {10.0f, 11.0f, 1, 5}};
    for (const auto& s : spawns)
    {
        Bullet b = bullet(s.x, s.y);
        b.fam = s.fam;
        b.damage = s.damage;
        m_bullets.add(b);
    }
    struct Row
    {
        float px, py;
        int32_t side, radius, expected;
    };
    // From (10, 10) index 2 is about 7.07 away and wins at radius 8 although index 3 is nearer.
    // Radius 2 leaves only index 3, and radius 1 leaves none, since a distance of exactly 1 does
    // not count.
    const Row rows[] = {
        {10.0f, 10.0f, 1, 8, 2},    {10.0f, 10.0f, 2, 8, 0},  {10.0f, 10.0f, 1, 2, 3}, {10.0f, 10.0f, 1, 1, -1},
        {100.0f, 100.0f, 1, 8, -1}, {10.0f, 10.0f, 3, 8, -1}, {18.0f, 2.0f, 1, 8, -1},
    };
    for (const Row& row : rows)
    {
        // Starts at a value no row expects, so a miss must write -1 and not just leave the
        // variable alone.
        int32_t index = 42;
        m_bullets.findHit(row.px, row.py, row.side, row.radius, index);
        EXPECT_EQ(index, row.expected) << row.px << "," << row.py << " side " << row.side;
    }
    EXPECT_EQ(m_bullets.getDamage(2), 4);
    // The index of a miss can be passed straight on: it gives no damage.
    EXPECT_EQ(m_bullets.getDamage(-1), 0);
}

} // namespace
