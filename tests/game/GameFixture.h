#pragma once
// A game agent without a window: a plain root node, no pixel scene, the framework clock
// injected and the shared generator seeded. The actor kinds are the game's rows, held here so
// the tests do not depend on the tables being filled; the enemies' ammunition is put in the
// projectile table when it lacks it.

#include "dev/libs/r/rs/FrameHarness.h"
#include "game/Assets.h"
#include "game/BulMan.h"
#include "game/Entity.h"
#include "game/Game.h"
#include "game/Map.h"
#include "game/Player.h"
#include "r2/Node.h"
#include "r2/StaticBox.h"
#include "rd/Agent.h"
#include "rd/Garbage.h"
#include "rd/Rand.h"
#include "rs/Timer.h"
#include "support/AssertCapture.h"

#include <initializer_list>
#include <utility>

namespace gtest_game {

inline ActorDef makeActor(const char* name, int32_t hp, const char* sprite, const char* tag)
{
    ActorDef d;
    d.name = name;
    d.hp = hp;
    d.sprite = sprite;
    d.tags.emplace_back(tag);
    return d;
}

struct Kinds
{
    ActorDef imp = makeActor("imp", 20, "", "nmy");
    ActorDef blob = makeActor("blob", 15, "", "nmy");
    ActorDef player = makeActor("player", 10, "hero", "player");
    ActorDef dummy = makeActor("dummy", 10, "", "dummy");
    ActorDef boss = makeActor("boss", 60, "", "nmy");
};

// Rows the entities fire or are hit with; process-wide like the table that points at them.
inline ProjectileDef& projectileRow(const char* name, int32_t damage, float speed)
{
    static std::vector<std::unique_ptr<ProjectileDef>> rows;
    rows.push_back(std::make_unique<ProjectileDef>());
    ProjectileDef& p = *rows.back();
    p.name = name;
    p.sprite = "bullet";
    p.damage = damage;
    p.speed = speed;
    return p;
}

inline void ensureProjectiles()
{
    struct Row
    {
        const char* name;
        int32_t damage;
        float speed;
    };
    static const Row kRows[] = {{"imp_bullet", 3, 150.0f}, {"blob_bullet", 3, 150.0f}, {"boss_bullet", 3, 150.0f},
                                {"plasma", 1, 300.0f},     {"rocket", 30, 75.0f},      {"dummy", 1, 150.0f}};
    for (const Row& r : kRows)
    {
        if (g_projectileDefs.find(r.name) == g_projectileDefs.end())
            g_projectileDefs.emplace(r.name, &projectileRow(r.name, r.damage, r.speed));
    }
}

class GameFixture : public rtest::FrameHarness
{
protected:
    static constexpr int32_t kMapW = 64;
    static constexpr int32_t kMapH = 48;

    void SetUp() override
    {
        FrameHarness::SetUp();
        rd::Rand::get()->seed(20261216u);
        {
            vtest::AssertCapture quiet;
            game = new Game(&root, nullptr, &sceneAgents);
        }
        ensureProjectiles();
        // An open level of known size; tests put their walls in it.
        game->map->hardWalls = IntGrid();
        game->map->softWalls = IntGrid();
        game->map->hardWalls.resize(kMapW, kMapH);
        game->map->softWalls.resize(kMapW, kMapH);
        for (Entity* e : game->enemies)
            e->removeFromParent();
        for (Entity* e : game->enemies)
            e->destroy();
        game->enemies.clear();
        game->player->setDef(&kinds.player);
        game->player->setCell(2, 2);
        game->player->syncNodePos();
    }
    void TearDown() override
    {
        if (game)
            game->destroy();
        game = nullptr;
        rd::Garbage::collect();
        FrameHarness::TearDown();
    }

    // An enemy under the viewport, like the game makes them.
    Entity* spawn(ActorDef& def, int32_t col, int32_t row)
    {
        auto* e = new Entity(game, game->viewport);
        e->setDef(&def);
        e->setCell(col, row);
        e->syncNodePos();
        game->enemies.push_back(e);
        return e;
    }
    // A bullet of that side at a pixel position.
    void bulletAt(float px, float py, int32_t side, int32_t damage = 3, float vx = 0.0f, float vy = 0.0f,
                  ProjectileDef* proj = nullptr)
    {
        Bullet b;
        b.x = px;
        b.y = py;
        b.dx = vx;
        b.dy = vy;
        b.fam = side;
        b.damage = damage;
        b.proj = proj;
        b.sprite.set("bullet");
        game->bullets->add(b);
    }
    void wall(int32_t col, int32_t row) { game->map->hardWalls.set(col, row, 1); }
    // Runs the delayed calls over ms milliseconds, in steps of stepMs.
    static void runDelayed(double ms, double stepMs = 10.0)
    {
        rs::Timer::kr = stepMs / 1000.0;
        for (double t = 0.0; t < ms; t += stepMs)
            rs::Timer::updateDelayedCalls();
    }

    r2::Node root;
    rd::AgentList sceneAgents;
    Game* game = nullptr;
    Kinds kinds;
};

} // namespace gtest_game
