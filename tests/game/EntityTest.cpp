// Actors against a real game agent without a window: the movement table through walls (the
// one-cell slip included), steering, the activity range, bullet hits one per frame with
// knock-back and stun, the death rules and the ending, shooting, flashes and blinking.

#include "game/GameFixture.h"

#include "r2/Graphics.h"
#include "rd/ABitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using gtest_game::GameFixture;

class EntityTest : public GameFixture
{
};

// ---- Movement -----------------------------------------------------------------------------

TEST_F(EntityTest, MovementThroughWalls)
{
    struct WallCell
    {
        int32_t col, row;
    };
    struct Case
    {
        const char* what;
        int32_t cx;
        float rx;
        int32_t cy;
        float ry;
        // Displacement of this one step, in cells (a step of 1 s, no friction).
        float dx, dy;
        std::vector<WallCell> walls;
        int32_t wantCx;
        float wantRx;
        int32_t wantCy;
        float wantRy;
    };
    const Case cases[] = {
        {"open right", 5, 0.5f, 5, 0.5f, 1.0f, 0.0f, {}, 6, 0.5f, 5, 0.5f},
        {"wall two columns right stops in the cell", 5, 1.5f, 5, 0.5f, 0.0f, 0.0f, {{7, 5}}, 5, 0.99f, 5, 0.5f},
        {"wall in the row above blocks sideways", 5, 0.9f, 5, 0.5f, 0.3f, 0.0f, {{7, 4}}, 5, 0.99f, 5, 0.5f},
        {"wall in the row below does not", 5, 0.9f, 5, 0.5f, 0.3f, 0.0f, {{7, 6}}, 6, 0.2f, 5, 0.5f},
        // The level's own quirk: a wall one cell thick with open floor beyond is crossed.
        {"one-cell wall slip", 5, 0.9f, 5, 0.5f, 0.3f, 0.0f, {{6, 5}}, 6, 0.2f, 5, 0.5f},
        {"left tests the column left of cx", 5, 0.2f, 5, 0.5f, -0.5f, 0.0f, {{4, 5}}, 5, 0.01f, 5, 0.5f},
        {"left open", 5, 0.2f, 5, 0.5f, -0.5f, 0.0f, {{3, 5}}, 4, 0.7f, 5, 0.5f},
        {"left, wall in the row above", 5, 0.2f, 5, 0.5f, -0.5f, 0.0f, {{4, 4}}, 5, 0.01f, 5, 0.5f},
        {"down tests the row below the cell reached", 5, 0.5f, 5, 0.8f, 0.0f, 0.4f, {{5, 7}}, 5, 0.5f, 5, 0.99f},
        {"down, wall right below is crossed", 5, 0.5f, 5, 0.8f, 0.0f, 0.4f, {{5, 6}}, 5, 0.5f, 6, 0.2f},
        {"up", 5, 0.5f, 5, 0.2f, 0.0f, -0.5f, {{5, 4}}, 5, 0.5f, 5, 0.01f},
        {"up open", 5, 0.5f, 5, 0.2f, 0.0f, -0.5f, {}, 5, 0.5f, 4, 0.7f},
        // Vertical moves test only column cx + rx: a wall in the next column is ignored.
        {"vertical tests one column", 5, 0.9f, 5, 0.8f, 0.0f, 0.4f, {{6, 7}}, 5, 0.9f, 6, 0.2f},
        {"two cells in one step", 5, 0.5f, 5, 0.5f, 2.0f, 0.0f, {}, 7, 0.5f, 5, 0.5f},
        {"soft walls block like hard ones", 5, 1.5f, 5, 0.5f, 0.0f, 0.0f, {{-7, 5}}, 5, 0.99f, 5, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        game->map->hardWalls = IntGrid();
        game->map->softWalls = IntGrid();
        game->map->hardWalls.resize(kMapW, kMapH);
        game->map->softWalls.resize(kMapW, kMapH);
        for (const WallCell& w : c.walls)
        {
            // A negative column marks a soft wall at its absolute value.
            if (w.col < 0)
                game->map->softWalls.set(-w.col, w.row, 1);
            else
                wall(w.col, w.row);
        }
        Entity e(game, nullptr);
        e.setDef(&kinds.dummy);
        e.cx = c.cx;
        e.rx = c.rx;
        e.cy = c.cy;
        e.ry = c.ry;
        e.dx = c.dx;
        e.dy = c.dy;
        e.frictX = 1.0f;
        e.frictY = 1.0f;
        e.move(1.0);
        EXPECT_EQ(e.cx, c.wantCx);
        EXPECT_NEAR(e.rx, c.wantRx, 1e-5);
        EXPECT_EQ(e.cy, c.wantCy);
        EXPECT_NEAR(e.ry, c.wantRy, 1e-5);
        // A wall never changes the velocity.
        EXPECT_EQ(e.dx, c.dx);
        EXPECT_EQ(e.dy, c.dy);
    }
}

TEST_F(EntityTest, FrictionOncePerStepWhateverTheStep)
{
    Entity e(game, nullptr);
    e.setDef(&kinds.dummy);
    e.setCell(10, 10);
    e.dx = 2.0f;
    e.dy = -1.0f;
    e.move(0.25);
    EXPECT_NEAR(e.rx, 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(e.dx, 2.0f * 0.95f);
    EXPECT_FLOAT_EQ(e.dy, -0.95f);
    e.move(0.0);
    EXPECT_FLOAT_EQ(e.dx, 2.0f * 0.95f * 0.95f);
}

TEST_F(EntityTest, PixelPositionsAndNodeRounding)
{
    Entity e(game, nullptr);
    e.setPixelPos(40.0f, 24.0f);
    EXPECT_EQ(e.cx, 2);
    EXPECT_FLOAT_EQ(e.rx, 0.5f);
    EXPECT_EQ(e.cy, 1);
    EXPECT_FLOAT_EQ(e.ry, 0.5f);
    EXPECT_EQ(e.getPixelPos().x, 40.0f);
    // Rounded half to even: 8.5 to 8, 9.5 to 10.
    e.cx = 0;
    e.rx = 8.5f / 16.0f;
    e.cy = 0;
    e.ry = 9.5f / 16.0f;
    e.syncNodePos();
    EXPECT_EQ(e.x, 8.0);
    EXPECT_EQ(e.y, 10.0);
}

// ---- Steering and activity ----------------------------------------------------------------

TEST_F(EntityTest, ImpsChaseAtFixedSpeedBlobsLeapBySeededDraws)
{
    // The player at pixel (40, 40); a 3-4-5 offset gives the unit vector (-0.6, -0.8).
    Entity* imp = spawn(kinds.imp, 2, 2);
    imp->setPixelPos(40.0f + 48.0f, 40.0f + 64.0f);
    imp->syncNodePos();
    imp->steer();
    EXPECT_NEAR(imp->dx, -0.6f * 0.66f, 1e-6);
    EXPECT_NEAR(imp->dy, -0.8f * 0.66f, 1e-6);
    // Set, not added to.
    imp->steer();
    EXPECT_NEAR(imp->dx, -0.6f * 0.66f, 1e-6);

    Entity* blob = spawn(kinds.blob, 2, 2);
    blob->setPixelPos(40.0f + 48.0f, 40.0f + 64.0f);
    blob->syncNodePos();
    int leaps = 0;
    int expectedLeaps = 0;
    for (int i = 0; i < 1010; ++i)
    {
        rd::Rand copy = *rd::Rand::get();
        int32_t r = copy.next() % 101;
        if (r < 0)
            r += 101;
        const float want = r <= 5 ? 25.6f : 0.4f;
        expectedLeaps += r <= 5 ? 1 : 0;
        blob->steer();
        const float speed = std::sqrt(blob->dx * blob->dx + blob->dy * blob->dy);
        ASSERT_NEAR(speed, want, 1e-4);
        leaps += speed > 1.0f ? 1 : 0;
    }
    EXPECT_EQ(leaps, expectedLeaps);
    // About 6 in 101.
    EXPECT_GT(leaps, 30);
    EXPECT_LT(leaps, 100);

    // The boss and other kinds never move by themselves.
    Entity* boss = spawn(kinds.boss, 2, 2);
    boss->setPixelPos(100.0f, 100.0f);
    boss->steer();
    EXPECT_EQ(boss->dx, 0.0f);
    EXPECT_EQ(boss->dy, 0.0f);
}

TEST_F(EntityTest, ActiveStrictlyWithin500PixelsOfThePlayer)
{
    // The player's pixel position is (40, 40).
    Entity* near = spawn(kinds.imp, 0, 0);
    near->setPixelPos(40.0f + 499.0f, 40.0f);
    Entity* far = spawn(kinds.imp, 0, 0);
    far->setPixelPos(40.0f + 500.0f, 40.0f);
    EXPECT_TRUE(near->isActive());
    EXPECT_FALSE(far->isActive());
    // The player itself is always active.
    game->player->setPixelPos(5000.0f, 40.0f);
    EXPECT_TRUE(game->player->isActive());
    game->player->setCell(2, 2);
    game->player->syncNodePos();

    for (Entity* e : {near, far})
    {
        e->syncNodePos();
        bulletAt(float(e->x), float(e->y), Entity::kPlayerSide);
    }
    near->update(1.0 / 60.0);
    far->update(1.0 / 60.0);
    // The near one steered toward the player and took a bullet; the far one did neither.
    EXPECT_LT(near->dx, 0.0f);
    EXPECT_EQ(near->hp, 17);
    EXPECT_EQ(far->dx, 0.0f);
    EXPECT_EQ(far->hp, 20);
    EXPECT_EQ(game->bullets->count, 1);
}

// ---- Hits ---------------------------------------------------------------------------------

TEST_F(EntityTest, OneBulletPerFrameWithStunBlinkAndKnockBack)
{
    Entity* dummy = spawn(kinds.dummy, 4, 2);
    // Two of the others' bullets on it and one of the player's, which it ignores.
    bulletAt(float(dummy->x) + 3.0f, float(dummy->y), Entity::kOtherSide, 3, 150.9f, -50.0f);
    bulletAt(float(dummy->x), float(dummy->y) + 1.0f, Entity::kOtherSide, 2, 10.0f, 0.0f);
    bulletAt(float(dummy->x), float(dummy->y), Entity::kPlayerSide, 5);
    dummy->update(0.1);
    EXPECT_EQ(dummy->hp, 7);
    EXPECT_EQ(game->bullets->count, 2);
    // Knock-back from the truncated bullet velocity, after this frame's friction.
    EXPECT_FLOAT_EQ(dummy->dx, 1.5f);
    EXPECT_FLOAT_EQ(dummy->dy, -0.5f);
    // A stun below 0 starts from 0.
    EXPECT_FLOAT_EQ(dummy->stun, 0.5f);
    EXPECT_FLOAT_EQ(dummy->blinkTime, 0.2f - 0.1f);
    // Blood: sixteen squares beside the entity, run by its own agents.
    EXPECT_EQ(dummy->agents.size(), 16u);

    // The next frame takes the second bullet; stun and blink add up.
    dummy->update(0.1);
    EXPECT_EQ(dummy->hp, 5);
    EXPECT_EQ(game->bullets->count, 1);
    EXPECT_NEAR(dummy->stun, 0.5f - 0.1f + 0.5f, 1e-6);
    EXPECT_NEAR(dummy->blinkTime, 0.1f + 0.2f - 0.1f, 1e-6);
}

TEST_F(EntityTest, HitRadiusSidesAndTheBossIsNeverPushed)
{
    struct Case
    {
        const char* what;
        ActorDef* def;
        int32_t side;
        float offset;
        bool hit;
        float knock;
    };
    const Case cases[] = {
        {"player's bullet on an enemy", &kinds.boss, Entity::kPlayerSide, 0.0f, true, 0.0f},
        {"others' bullet on an enemy", &kinds.boss, Entity::kOtherSide, 0.0f, false, 0.0f},
        {"others' bullet on a dummy", &kinds.dummy, Entity::kOtherSide, 7.9f, true, 1.0f},
        {"8 pixels exactly misses", &kinds.dummy, Entity::kOtherSide, 8.0f, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Entity* e = spawn(*c.def, 3, 2);
        bulletAt(float(e->x) + c.offset, float(e->y), c.side, 1, 100.0f, 0.0f);
        e->frictX = 1.0f;
        e->checkBulletHits();
        EXPECT_EQ(e->hp, c.def->hp - (c.hit ? 1 : 0));
        EXPECT_FLOAT_EQ(e->dx, c.knock);
        while (game->bullets->count > 0)
            game->bullets->remove(0);
    }
}

TEST_F(EntityTest, StunnedEnemiesOnlyDriftUntilTheStunEnds)
{
    Entity* imp = spawn(kinds.imp, 10, 2);
    imp->stun = 0.5f;
    imp->dx = 1.0f;
    imp->dy = 0.0f;
    const double dt = 0.1;
    // Stunned for this frame and four more (stun 0.4 .. 0.0 after the decrement).
    for (int i = 0; i < 5; ++i)
    {
        const float before = imp->dx;
        imp->update(dt);
        EXPECT_FLOAT_EQ(imp->dx, before * 0.95f) << "frame " << i;
    }
    // Then it steers toward the player, to its left.
    imp->update(dt);
    EXPECT_LT(imp->dx, 0.0f);
}

TEST_F(EntityTest, RocketHitsBlastAtTheHitPoint)
{
    ProjectileDef* rocket = getProjectileDef("rocket");
    ASSERT_NE(rocket, nullptr);
    Entity* boss = spawn(kinds.boss, 4, 2);
    const size_t before = game->viewport->nbChildren();
    bulletAt(float(boss->x), float(boss->y), Entity::kPlayerSide, 30, 75.0f, 0.0f, rocket);
    boss->checkBulletHits();
    EXPECT_EQ(boss->hp, 30);
    // Sixteen blood squares and six blast discs.
    EXPECT_EQ(game->viewport->nbChildren(), before + 16 + 6);
    // "Rocket" is another kind: blood only.
    ProjectileDef other = *rocket;
    other.name = "Rocket";
    bulletAt(float(boss->x), float(boss->y), Entity::kPlayerSide, 1, 75.0f, 0.0f, &other);
    boss->checkBulletHits();
    EXPECT_EQ(game->viewport->nbChildren(), before + 16 + 6 + 16);
}

// ---- Death --------------------------------------------------------------------------------

TEST_F(EntityTest, DeathRulesByKind)
{
    struct Case
    {
        const char* kind;
        bool kill;
        bool ending;
        bool shake;
    };
    const Case cases[] = {
        {"imp", true, false, true},
        {"boss", true, true, true},
        {"dummy", false, false, true},
        {"player", false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        TearDown();
        SetUp();
        Entity* e = nullptr;
        if (std::string(c.kind) == "player")
        {
            e = game->player;
            e->hp = 3;
        }
        else
        {
            ActorDef* def = std::string(c.kind) == "imp"    ? &kinds.imp
                            : std::string(c.kind) == "boss" ? &kinds.boss
                                                            : &kinds.dummy;
            e = spawn(*def, 6, 2);
            e->hp = 3;
        }
        const int32_t side = e->isEnemy() ? Entity::kPlayerSide : Entity::kOtherSide;
        bulletAt(float(e->x), float(e->y), side, 3);
        e->update(1.0 / 60.0);
        EXPECT_TRUE(e->isDead());
        // Detached, not destroyed: still the game's and in the live list.
        EXPECT_EQ(e->parent, nullptr);
        EXPECT_NE(std::find(g_entities.begin(), g_entities.end(), e), g_entities.end());
        EXPECT_EQ(game->killCount, c.kill ? 1 : 0);
        EXPECT_FLOAT_EQ(game->hitStopTimer, 0.05f);
        EXPECT_EQ(game->shakeTime > 0.0f, c.shake);
        EXPECT_EQ(game->bullets->count, 0);
        // The ending starts 500 ms later: its end screen stops the game the frame after.
        runDelayed(490.0);
        EXPECT_TRUE(game->running);
        runDelayed(30.0);
        EXPECT_EQ(game->running, !c.ending);
    }
}

TEST_F(EntityTest, ShakeOnDeathPointsAtThePlayer)
{
    // The player at (40, 40), the imp straight below it.
    Entity* imp = spawn(kinds.imp, 2, 5);
    imp->hit(100, false);
    EXPECT_FLOAT_EQ(game->shakeX, 0.0f);
    EXPECT_FLOAT_EQ(game->shakeY, -2.0f);
    EXPECT_FLOAT_EQ(game->shakeTime, 0.1f);
}

TEST_F(EntityTest, HitWithoutBulletKeepOrDetach)
{
    Entity* a = spawn(kinds.imp, 6, 2);
    a->hit(5, false);
    EXPECT_EQ(a->hp, 15);
    EXPECT_FLOAT_EQ(a->stun, 0.5f);
    EXPECT_FLOAT_EQ(a->blinkTime, 0.2f);
    EXPECT_NE(a->parent, nullptr);
    a->hit(15, false);
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(game->killCount, 1);

    // Kept: it stays, dying, blinks, fades and then leaves the tree by its own update.
    Entity* b = spawn(kinds.imp, 8, 2);
    b->hit(50, true);
    EXPECT_TRUE(b->dying);
    EXPECT_NE(b->parent, nullptr);
    EXPECT_EQ(game->killCount, 2);
    for (int i = 0; i < 120 && b->parent; ++i)
        b->update(1.0 / 60.0);
    EXPECT_EQ(b->parent, nullptr);
    ASSERT_NE(b->spr, nullptr);
    EXPECT_LT(b->spr->alpha, 0.0);
}

TEST_F(EntityTest, EndingScheduledByADeathIsDroppedWhenTheGameEndsFirst)
{
    Entity* boss = spawn(kinds.boss, 6, 2);
    boss->hit(100, false);
    game->destroy();
    game = nullptr;
    // The delayed ending finds no game (AddressSanitizer catches any use of the old one).
    runDelayed(600.0);
    EXPECT_EQ(g_game, nullptr);
}

// ---- Shooting -----------------------------------------------------------------------------

TEST_F(EntityTest, ShotsRecoilSidesAndTheStraightDownCase)
{
    ProjectileDef* plasma = getProjectileDef("plasma");
    ProjectileDef* imp = getProjectileDef("imp_bullet");
    ASSERT_TRUE(plasma && imp);
    Player* p = game->player;
    // The player at (40, 40) fires to the right.
    p->shoot(140, 40, plasma);
    ASSERT_EQ(game->bullets->count, 1);
    EXPECT_FLOAT_EQ(game->bullets->x[0], 40.0f);
    EXPECT_FLOAT_EQ(game->bullets->dx[0], 300.0f);
    EXPECT_FLOAT_EQ(game->bullets->dy[0], 0.0f);
    EXPECT_EQ(game->bullets->fam[0], Entity::kPlayerSide);
    EXPECT_EQ(game->bullets->proj[0], plasma);
    EXPECT_FLOAT_EQ(p->dx, -0.2f);

    // At its own position: straight down at 1 pixel per second, no recoil.
    Entity* e = spawn(kinds.imp, 6, 2);
    const Vantu::Vector2 at = e->getPixelPos();
    e->shoot(int32_t(at.x), int32_t(at.y), imp);
    ASSERT_EQ(game->bullets->count, 2);
    EXPECT_FLOAT_EQ(game->bullets->dx[1], 0.0f);
    EXPECT_FLOAT_EQ(game->bullets->dy[1], 1.0f);
    EXPECT_EQ(game->bullets->fam[1], Entity::kOtherSide);
    EXPECT_EQ(e->dx, 0.0f);
    EXPECT_EQ(e->dy, 0.0f);

    // fire shoots the dummy kind; fireAt aims at the target's pixel position.
    e->fireAt(p);
    ASSERT_EQ(game->bullets->count, 3);
    EXPECT_EQ(game->bullets->proj[2], getProjectileDef("dummy"));
    EXPECT_LT(game->bullets->dx[2], 0.0f);
}

TEST_F(EntityTest, MuzzleFlashColoursAndLateCalls)
{
    Player* p = game->player;
    auto lastFlash = [&] { return dynamic_cast<r2::Graphics*>(game->viewport->children.back()); };
    p->muzzleFlash(100, 40, getProjectileDef("plasma"));
    r2::Graphics* blue = lastFlash();
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(blue->color, r::Color(0.0f, 0.0f, 1.0f, 1.0f));
    // Eight pixels toward the target.
    EXPECT_EQ(blue->x, p->x + 8.0);
    runDelayed(20.0, 20.0);
    EXPECT_EQ(blue->color, r::Color(1.0f, 1.0f, 1.0f, 1.0f));
    runDelayed(20.0, 20.0);
    EXPECT_EQ(blue->color, r::Color(0.0f, 0.0f, 0.0f, 1.0f));
    const size_t withFlash = game->viewport->nbChildren();
    runDelayed(20.0, 20.0);
    EXPECT_EQ(game->viewport->nbChildren(), withFlash - 1);

    p->muzzleFlash(100, 40, getProjectileDef("imp_bullet"));
    r2::Graphics* yellow = lastFlash();
    ASSERT_NE(yellow, nullptr);
    EXPECT_EQ(yellow->color, r::Color(1.0f, 1.0f, 0.0f, 1.0f));
    // Ended early, and its pooled node handed out again: the late calls leave the new owner be.
    yellow->destroy();
    r2::Graphics* reused = r2::Graphics::fromPool(game->viewport);
    reused->color = r::Color(0.5f, 0.5f, 0.5f, 1.0f);
    runDelayed(80.0, 20.0);
    EXPECT_EQ(reused->color, r::Color(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(reused->parent, game->viewport);
}

// ---- Blinking -----------------------------------------------------------------------------

TEST_F(EntityTest, BlinkShowsFourFramesHidesFourThenRestores)
{
    Entity* e = spawn(kinds.dummy, 6, 2);
    ASSERT_NE(e->spr, nullptr);
    e->blinkTime = 0.5f;
    for (uint64_t f = 0; f < 8; ++f)
    {
        rs::Timer::frameCount = f;
        e->update(0.01);
        const bool shown = (e->uid + f) % 8 < 4;
        EXPECT_EQ(e->spr->alpha, shown ? 1.0 : 0.0) << "frame " << f;
    }
    e->blinkTime = 0.005f;
    e->update(0.01);
    EXPECT_EQ(e->spr->alpha, 1.0);

    // The agent form: half a second, then it ends and the node is shown.
    rd::AgentList list;
    r2::Node target;
    new BlinkAgent(&target, &list);
    for (int i = 0; i < 3; ++i)
        list.update(0.125);
    EXPECT_EQ(list.size(), 1u);
    list.update(0.125);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(target.alpha, 1.0);

    // A target that ends first: the agent just ends.
    auto* gone = new r2::Node();
    new BlinkAgent(gone, &list);
    gone->destroy();
    list.update(0.1);
    rd::Garbage::collect();
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(EntityTest, BindingAKind)
{
    Entity* e = spawn(kinds.imp, 1, 1);
    EXPECT_EQ(std::string(e->name.c_str()), "imp#" + std::to_string(e->uid));
    EXPECT_EQ(e->hp, 20);
    ASSERT_NE(e->spr, nullptr);
    EXPECT_EQ(e->spr->parent, e);
    EXPECT_EQ(e->spr->getCenterRatio().x, 0.5f);
    // Rebinding keeps the one sprite and resets the state.
    rd::ABitmap* spr = e->spr;
    e->dying = true;
    e->blinkTime = 1.0f;
    e->alpha = 0.3;
    e->setDef(&kinds.boss);
    EXPECT_EQ(e->spr, spr);
    EXPECT_EQ(e->hp, 60);
    EXPECT_FALSE(e->dying);
    EXPECT_EQ(e->blinkTime, 0.0f);
    EXPECT_EQ(e->alpha, 1.0);
    EXPECT_EQ(std::string(e->name.c_str()), "boss#" + std::to_string(e->uid));
}

} // namespace
