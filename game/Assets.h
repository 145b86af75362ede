#pragma once
// The game's catalogue of what can appear on screen: the sprite atlas (one tile library) and the
// tables of actor and projectile kinds, keyed by name. The rows are fixed here in the program;
// no file describes them. They are made once and live until the program ends.

#include "engine_cpp/1-texts/Str.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace rd {
class TileLib;
}

struct ActorDef
{
    int32_t hp = 10;
    float speed = 25.0f;
    std::string name;
    // Empty: the animation named like the kind.
    std::string sprite;
    std::vector<Vantu::Str> tags;

    // False for a null tag.
    bool hasTag(const char* tag) const;
    bool isEnemy() const { return hasTag("nmy"); }
    bool isPlayer() const { return hasTag("player"); }
};

// Bits of ProjectileDef::flags, read when a bullet is spawned.
enum ProjectileFlags : int32_t
{
    kProjRandomRotation = 2,
    kProjAlongVelocity = 4,
};

struct ProjectileDef
{
    int32_t damage = 3;
    int32_t count = 1;
    float life = 10.0f;
    float speed = 150.0f;
    int32_t flags = 0;
    float friction = 1.0f;
    std::vector<Vantu::Str> tags;
    std::string name = "bullet";
    std::string sprite = "bullet";
};

// The atlas file, and the animation of the player character ("player" is the kind, not a sprite).
constexpr const char* kAtlasPath = "assets.xml";
constexpr const char* kPlayerSprite = "hero";

// The atlas "assets.xml"; null until loadAssets found it.
extern rd::TileLib* g_assets;
// Keyed by std::string rather than Str: the standard hash serves, and lookups by any text find
// the same rows a Str key would.
extern std::unordered_map<std::string, ActorDef*> g_actorDefs;
extern std::unordered_map<std::string, ProjectileDef*> g_projectileDefs;

// From the game agent's construction: the atlas, then the rows (made on the first call only, so
// a later game finds the same rows).
void loadAssets();
// Null for a name the table lacks.
ActorDef* getActorDef(const char* name);
// The "dummy" row for a name the table lacks; null only before loadAssets.
ProjectileDef* getProjectileDef(const char* name);
// The animation an actor is drawn with: its sprite, or its name when that is empty.
const std::string& spriteOf(const ActorDef& def);
