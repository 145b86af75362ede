#pragma once
// Every bullet in flight, kept as parallel arrays and drawn by one batch ("Bullet Renderer")
// under the game's viewport; an agent of the game's own list.
//
// For now no bullet is spawned: flight, ageing, wall hits and drawing come with the actors that
// fire them.

#include "engine_cpp/1-texts/Str.h"
#include "rd/Agent.h"

#include <cstdint>

class Game;
struct ProjectileDef;

namespace r2 {
class Batch;
}

struct Bullet
{
    float x = 0.0f;
    float y = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    float frictX = 0.99f;
    float frictY = 0.99f;
    float life = 120.0f;
    int32_t damage = 1;
    int32_t flags = 0;
    Vantu::Str sprite;
    int32_t fam = 0;
    ProjectileDef* proj = nullptr;
};

class BulMan : public rd::Agent
{
public:
    BulMan(Game* game, rd::AgentList* list);
    ~BulMan() override;

    void update(double dt) override;
    void add(const Bullet& b);
    void imBullet(int32_t index);

    int32_t count = 0;
    Game* game = nullptr;
    r2::Batch* batch = nullptr;
};
