// The actor and projectile tables: every row as the program defines it, the lookups and their
// fallbacks, and a second load that keeps the same rows. The tables stand without the atlas
// (the game's data test checks that the atlas holds every sprite they name).

#include "game/Assets.h"

#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// This process has no data folder: the missing atlas is reported, and kept out of the log.
class AssetTables : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rs::traceHook = [](const char*) {};
    }
    void TearDown() override { rs::traceHook = nullptr; }
};

std::vector<std::string> tagsOf(const std::vector<Vantu::Str>& tags)
{
    std::vector<std::string> out;
    for (const Vantu::Str& t : tags)
        out.emplace_back(t.c_str());
    return out;
}

TEST_F(AssetTables, ActorRows)
{
    loadAssets();
    struct Row
    {
        const char* name;
        int32_t hp;
        const char* drawnAs;
        const char* tag;
    };
    const Row rows[] = {
        {"imp", 20, "imp", "nmy"},       {"blob", 15, "blob", "nmy"},  {"player", 10, "hero", "player"},
        {"dummy", 10, "dummy", "dummy"}, {"kiwi", 10, "kiwi", "kiwi"}, {"boss", 60, "boss", "nmy"},
    };
    EXPECT_EQ(g_actorDefs.size(), std::size(rows));
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        ActorDef* def = getActorDef(r.name);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->name, r.name);
        EXPECT_EQ(def->hp, r.hp);
        EXPECT_EQ(def->speed, 25.0f);
        EXPECT_EQ(spriteOf(*def), r.drawnAs);
        EXPECT_EQ(tagsOf(def->tags), std::vector<std::string>{r.tag});
        EXPECT_TRUE(def->hasTag(r.tag));
        EXPECT_FALSE(def->hasTag("none"));
        EXPECT_FALSE(def->hasTag(nullptr));
        EXPECT_EQ(def->isEnemy(), std::string(r.tag) == "nmy");
        EXPECT_EQ(def->isPlayer(), std::string(r.tag) == "player");
    }
    EXPECT_TRUE(getActorDef("imp")->isEnemy());
    // Only the player names its sprite; it is not the kind's name.
    EXPECT_EQ(getActorDef("player")->sprite, kPlayerSprite);
    EXPECT_NE(std::string(kPlayerSprite), "player");
    EXPECT_TRUE(getActorDef("imp")->sprite.empty());
    for (const char* missing : {"Imp", "", "ghost"})
        EXPECT_EQ(getActorDef(missing), nullptr) << missing;
    EXPECT_EQ(getActorDef(nullptr), nullptr);
}

TEST_F(AssetTables, ProjectileRows)
{
    loadAssets();
    const ProjectileDef fresh;
    struct Row
    {
        const char* name;
        const char* sprite;
        const char* tag;
        int32_t damage, count;
        float life, speed;
        int32_t flags;
        float friction;
    };
    const Row rows[] = {
        {"imp_bullet", "bullet", "nmy", 3, 1, 10.0f, 150.0f, 0, 1.0f},
        {"blob_bullet", "blob_bullet", "nmy", 3, 1, 10.0f, 150.0f, kProjAlongVelocity, 1.0f},
        {"boss_bullet", "boss_bullet", "nmy", 3, 1, 10.0f, 150.0f, 0, 1.0f},
        // Five pellets at 600 px/s, losing 8 % of their speed each 1/60 s, living 0.3 s.
        {"shotgun", "bullet_shotgun", "player", 1, 5, 0.3f, 600.0f, kProjRandomRotation, 0.92f},
        {"plasma", "bullet_plasma", "player", 1, 1, 10.0f, 300.0f, 0, 1.0f},
        {"rocket", "bullet_rocket", "player", 30, 1, 10.0f, 75.0f, 0, 1.0f},
        {"dummy", "bullet", "player", 1, 1, 10.0f, 150.0f, 0, 1.0f},
    };
    EXPECT_EQ(g_projectileDefs.size(), std::size(rows));
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        ProjectileDef* def = getProjectileDef(r.name);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->name, r.name);
        EXPECT_EQ(def->sprite, r.sprite);
        EXPECT_EQ(tagsOf(def->tags), std::vector<std::string>{r.tag});
        EXPECT_EQ(def->damage, r.damage);
        EXPECT_EQ(def->count, r.count);
        EXPECT_FLOAT_EQ(def->life, r.life);
        EXPECT_FLOAT_EQ(def->speed, r.speed);
        EXPECT_EQ(def->flags, r.flags);
        EXPECT_FLOAT_EQ(def->friction, r.friction);
    }
    // A fresh row: what every unnamed column keeps.
    EXPECT_EQ(fresh.damage, 3);
    EXPECT_EQ(fresh.count, 1);
    EXPECT_EQ(fresh.name, "bullet");
    EXPECT_EQ(fresh.sprite, "bullet");

    // Any other name, case included, gives the dummy row; never none.
    ProjectileDef* dummy = getProjectileDef("dummy");
    for (const char* other : {"x", "Rocket", "", "shotgun "})
        EXPECT_EQ(getProjectileDef(other), dummy) << other;
    EXPECT_EQ(getProjectileDef(nullptr), dummy);
}

TEST_F(AssetTables, ASecondLoadKeepsTheSameRows)
{
    loadAssets();
    ActorDef* imp = getActorDef("imp");
    ProjectileDef* rocket = getProjectileDef("rocket");
    const size_t actors = g_actorDefs.size();
    loadAssets();
    EXPECT_EQ(getActorDef("imp"), imp);
    EXPECT_EQ(getProjectileDef("rocket"), rocket);
    EXPECT_EQ(g_actorDefs.size(), actors);
}

} // namespace
