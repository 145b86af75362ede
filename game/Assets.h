#pragma once
// The game's catalogue of what can appear on screen: the sprite atlas (one tile library) and the
// tables of actor and projectile kinds, keyed by name.
//
// For now only the atlas is loaded and the tables stay empty: their rows come with the actors
// and bullets that read them.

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

// The atlas "assets.xml"; null until loadAssets found it.
extern rd::TileLib* g_assets;
extern std::unordered_map<std::string, ActorDef*> g_actorDefs;
extern std::unordered_map<std::string, ProjectileDef*> g_projectileDefs;

// Once, from the game agent's construction.
void loadAssets();
// Null for a name the table lacks.
ActorDef* getActorDef(const char* name);
ProjectileDef* getProjectileDef(const char* name);
