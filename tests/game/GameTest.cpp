// The game agent's services to the actors without a window: the wall tests and soft-wall
// breaking that bullets use, and the red specks of wall debris and of blood, which follow one
// recipe.

#include "game/GameFixture.h"

#include "r2/BatchElem.h"
#include "r2/Bounds.h"
#include "r2/Graphics.h"
#include "r2/fx/Part.h"
#include "rd/StaticBatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using gtest_game::GameFixture;

class GameTest : public GameFixture
{
protected:
    // A tile of the layer tagged with its cell, as the map lays them.
    r2::BatchElem* tileAt(int32_t col, int32_t row, const char* kind)
    {
        r2::BatchElem* e = r2::BatchElem::fromPool();
        e->vars.addTag(kind);
        e->vars.addTag(Map::cellTag(col, row).c_str());
        game->map->tiles()->add(e);
        return e;
    }
    size_t tilesTagged(int32_t col, int32_t row) const
    {
        const Vantu::Str tag = Map::cellTag(col, row);
        size_t n = 0;
        for (r2::BatchElem* e = game->map->tiles()->getFirstElem(); e; e = e->next)
            n += e->vars.hasTag(tag.c_str()) ? 1 : 0;
        return n;
    }
};

TEST_F(GameTest, BulletsTestWallsAndBreakSoftOnes)
{
    // Row 0: soft, hard, open; row 1: open, soft, open; every cell has its floor.
    game->map->tiles()->destroyAll();
    for (int32_t row = 0; row < 2; ++row)
        for (int32_t col = 0; col < 3; ++col)
            tileAt(col, row, "ground");
    game->map->softWalls.set(0, 0, 1);
    tileAt(0, 0, "soft");
    wall(1, 0);
    tileAt(1, 0, "hard");
    game->map->softWalls.set(1, 1, 1);
    tileAt(1, 1, "soft");

    struct Case
    {
        float x, y;
        bool wall;
    };
    const Case cases[] = {
        {-5.0f, 10.0f, true}, // column 0: -5 / 16 is cut toward zero
        {8.0f, 15.9f, true},  {16.0f, 0.0f, true},  {32.0f, 8.0f, false},  {0.0f, 16.0f, false},
        {16.0f, 16.0f, true}, {48.0f, 0.0f, false}, {-17.0f, 0.0f, false}, // column -1 lies outside the grids
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(game->isWallAt(c.x, c.y), c.wall) << c.x << "," << c.y;
        EXPECT_EQ(game->isWall(Game::toCell(c.x), Game::toCell(c.y)), c.wall) << c.x << "," << c.y;
    }

    game->onBulletHitWall(24.0f, 24.0f, nullptr);
    EXPECT_FALSE(game->isWall(1, 1));
    EXPECT_EQ(tilesTagged(1, 1), 1u) << "the floor stays";
    game->onBulletHitWall(24.0f, 24.0f, nullptr);
    EXPECT_EQ(tilesTagged(1, 1), 1u) << "nothing left to break";

    // A hard wall keeps its cell and its tile; the other soft wall is untouched.
    game->onBulletHitWall(24.0f, 8.0f, nullptr);
    EXPECT_TRUE(game->isWall(1, 0));
    EXPECT_EQ(tilesTagged(1, 0), 2u);
    EXPECT_TRUE(game->isWall(0, 0));
    EXPECT_EQ(tilesTagged(0, 0), 2u);
}

// What one speck drew: its size, its drop below the origin, its life and its ground line above
// the base it falls to.
struct Speck
{
    double size;
    float drop;
    float life;
    float ground;
    bool operator==(const Speck&) const = default;
};

TEST_F(GameTest, WallDebrisAndBloodMakeTheSameSixteenSpecks)
{
    constexpr int32_t kX = 120;
    constexpr int32_t kY = 72;
    Entity* imp = spawn(kinds.imp, 3, 9);
    struct Row
    {
        const char* what;
        std::function<void()> spawnSpecks;
        rd::AgentList* list;
        r2::Node* parent;
        float groundBase;
    };
    const std::vector<Row> rows = {
        {"wall debris", [&] { game->wallDebris(float(kX), float(kY)); }, &game->agents, game->viewport, float(kY)},
        // Blood falls to the entity's own line, not to the point it bleeds from.
        {"blood", [&] { imp->bleed(kX, kY); }, &imp->agents, imp->parent, float(imp->y)},
    };
    std::vector<std::vector<Speck>> made;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        rd::Rand::get()->seed(7u);
        const size_t before = r.list->agents.size();
        const size_t childrenBefore = r.parent->nbChildren();
        r.spawnSpecks();
        ASSERT_EQ(r.list->agents.size(), before + 16);
        EXPECT_EQ(r.parent->nbChildren(), childrenBefore + 16);
        std::vector<Speck> specks;
        for (size_t i = before; i < r.list->agents.size(); ++i)
        {
            auto* part = dynamic_cast<r2::fx::Part*>(r.list->agents[i]);
            ASSERT_NE(part, nullptr);
            auto* square = dynamic_cast<r2::Graphics*>(part->node);
            ASSERT_NE(square, nullptr);
            EXPECT_EQ(square->parent, r.parent);
            // Measured unturned: the bounds follow the square's own rotation.
            const double turn = square->rotation;
            square->rotation = 0.0;
            square->trsDirty = true;
            r2::Bounds box;
            square->getLocalContentBounds(box);
            square->rotation = turn;
            square->trsDirty = true;
            const double size = box.xMax - box.xMin;
            EXPECT_TRUE(size == 1.0 || size == 2.0) << size;
            EXPECT_DOUBLE_EQ(box.xMin, -size * 0.5) << "centred on its origin";
            EXPECT_DOUBLE_EQ(box.yMax - box.yMin, size);
            EXPECT_EQ(part->x, float(kX));
            const float drop = float(kY) - part->y;
            EXPECT_GE(drop, 4.0f);
            EXPECT_LE(drop, 12.0f);
            EXPECT_GE(part->life, 27.0f);
            EXPECT_LT(part->life, 33.0f);
            EXPECT_EQ(part->life, part->maxLife);
            const float ground = part->groundY - r.groundBase;
            EXPECT_GE(ground, 12.0f);
            EXPECT_LE(ground, 24.0f);
            EXPECT_TRUE(part->bounceOnGround);
            EXPECT_FLOAT_EQ(part->gy, 0.1f);
            specks.push_back({size, drop, part->life, ground});
        }
        made.push_back(specks);
    }
    EXPECT_EQ(made[0], made[1]) << "one recipe from the same draws";
}

} // namespace
