/*
 * Fills the tables of actor and projectile kinds and fetches the sprite atlas they draw from.
 * loadAssets gets the atlas, adds the rows while the tables are empty, then checks that the
 * sprites needed are in the atlas. The deques own the rows and the global maps hold plain pointers
 * to them, so callers may keep a row's pointer but must not delete it. Lookups differ on an
 * unknown name: actors give null, projectiles fall back to a stand-by row.
 */
#include "game/Assets.h"

#include "rd/TileLib.h"
#include "rs/Trace.h"

#include <cstring>
#include <deque>
#include <set>
#include <string>

rd::TileLib* g_assets = nullptr;
std::unordered_map<std::string, ActorDef*> g_actorDefs;
std::unordered_map<std::string, ProjectileDef*> g_projectileDefs;

namespace {

constexpr double kAtlasFrameRate = 10.0;

// The rows themselves, freed at exit; the tables point into them (a deque never moves them).
std::deque<ActorDef> s_actorRows;
std::deque<ProjectileDef> s_projectileRows;

// Speed is not a parameter, so every actor added here keeps the default of 25. Reusing a name
// would point the table at the new row and leave the old one in the deque.
void addActor(const char* name, int32_t hp, const char* sprite, const char* tag)
{
    ActorDef* def = &s_actorRows.emplace_back();
    def->hp = hp;
    def->name = name;
    def->sprite = sprite;
    def->tags.emplace_back(tag);
    g_actorDefs[def->name] = def;
}

// A fresh row with its name, sprite and side; the caller sets what differs.
ProjectileDef* addProjectile(const char* name, const char* sprite, const char* tag, int32_t damage)
{
    ProjectileDef* def = &s_projectileRows.emplace_back();
    def->name = name;
    def->sprite = sprite;
    def->tags.emplace_back(tag);
    def->damage = damage;
    g_projectileDefs[def->name] = def;
    return def;
}

void addActors()
{
    addActor("imp", 20, "", "nmy");
    addActor("blob", 15, "", "nmy");
    addActor("player", 10, kPlayerSprite, "player");
    addActor("dummy", 10, "", "dummy");
    addActor("kiwi", 10, "", "kiwi");
    addActor("boss", 60, "", "nmy");
}

void addProjectiles()
{
    // The weapons' speeds follow the fresh row's speed.
    const float freshSpeed = ProjectileDef().speed;

    addProjectile("imp_bullet", "bullet", "nmy", 3);
    addProjectile("blob_bullet", "blob_bullet", "nmy", 3)->flags = kProjAlongVelocity;
    addProjectile("boss_bullet", "boss_bullet", "nmy", 3);

    ProjectileDef* shotgun = addProjectile("shotgun", "bullet_shotgun", "player", 1);
    shotgun->count = 5;
    shotgun->life = 0.3f;
    shotgun->friction = 0.92f;
    shotgun->speed = freshSpeed * 4.0f;
    shotgun->flags = kProjRandomRotation;

    addProjectile("plasma", "bullet_plasma", "player", 1)->speed = freshSpeed * 2.0f;
    addProjectile("rocket", "bullet_rocket", "player", 30)->speed = freshSpeed * 0.5f;
    // getProjectileDef falls back to this row by name, so removing or renaming it would make
    // unknown names return null.
    addProjectile("dummy", "bullet", "player", 1);
}

// The kinds the game spawns; the other rows are kept for tools and tests.
constexpr const char* kSpawnedActors[] = {"player", "imp", "blob", "boss"};

// What the spawned actors and every projectile draw: a group the atlas lacks would leave them
// invisible, so each one missing is named.
void reportMissingSprites()
{
    // A set names each missing group once, however many rows use it: "bullet" serves both
    // imp_bullet and dummy.
    std::set<std::string> missing;
    // Uses g_assets unchecked; loadAssets calls this function only when the atlas was found, and
    // after both tables are filled.
    auto need = [&missing](const std::string& group) {
        if (!g_assets->getGroup(group.c_str()))
            missing.insert(group);
    };
    for (const char* kind : kSpawnedActors)
        if (const ActorDef* def = getActorDef(kind))
            need(def->sprite.empty() ? def->name : def->sprite);
    for (const auto& [name, def] : g_projectileDefs)
        need(def->sprite);
    for (const std::string& group : missing)
        traceError(
            ("atlas " + std::string(kAtlasPath) + " has no frames for \"" + group + "\"; what draws it stays invisible")
                .c_str());
}

} // namespace

bool ActorDef::hasTag(const char* tag) const
{
    if (!tag)
        return false;
    for (const Vantu::Str& t : tags)
    {
        // The whole tag must match, including case.
        if (std::strcmp(t.c_str(), tag) == 0)
            return true;
    }
    return false;
}

void loadAssets()
{
    // The atlas is requested on every call, while the rows are made once. Without an atlas the
    // tables are still filled, so lookups work and only the sprite check is skipped.
    g_assets = rd::TileLib::getOrLoad(kAtlasPath);
    if (g_assets)
        g_assets->defaultFrameRate = kAtlasFrameRate;
    if (g_actorDefs.empty())
        addActors();
    if (g_projectileDefs.empty())
        addProjectiles();
    if (g_assets)
        reportMissingSprites();
}

ActorDef* getActorDef(const char* name)
{
    // The lookup builds a std::string from the name, which must not be done from a null pointer.
    if (!name)
        return nullptr;
    auto it = g_actorDefs.find(name);
    return it == g_actorDefs.end() ? nullptr : it->second;
}

ProjectileDef* getProjectileDef(const char* name)
{
    // A null name skips the search and takes the same path as an unknown one, ending at the dummy
    // row.
    auto it = name ? g_projectileDefs.find(name) : g_projectileDefs.end();
    if (it != g_projectileDefs.end())
        return it->second;
    auto dummy = g_projectileDefs.find("dummy");
    return dummy == g_projectileDefs.end() ? nullptr : dummy->second;
}

const std::string& spriteOf(const ActorDef& def)
{
    // The reference points into def itself, so it lasts no longer than the row passed in. The
    // player gives "hero"; the imp, with no sprite, gives "imp".
    return def.sprite.empty() ? def.name : def.sprite;
}
