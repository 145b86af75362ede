#include "game/Assets.h"

#include "rd/TileLib.h"

rd::TileLib* g_assets = nullptr;
std::unordered_map<std::string, ActorDef*> g_actorDefs;
std::unordered_map<std::string, ProjectileDef*> g_projectileDefs;

namespace {
constexpr double kAtlasFrameRate = 10.0;
}

void loadAssets()
{
    g_assets = rd::TileLib::getOrLoad("assets.xml");
    if (g_assets)
        g_assets->defaultFrameRate = kAtlasFrameRate;
}

ActorDef* getActorDef(const char* name)
{
    if (!name)
        return nullptr;
    auto it = g_actorDefs.find(name);
    return it == g_actorDefs.end() ? nullptr : it->second;
}

ProjectileDef* getProjectileDef(const char* name)
{
    auto it = name ? g_projectileDefs.find(name) : g_projectileDefs.end();
    if (it != g_projectileDefs.end())
        return it->second;
    auto dummy = g_projectileDefs.find("dummy");
    return dummy == g_projectileDefs.end() ? nullptr : dummy->second;
}
