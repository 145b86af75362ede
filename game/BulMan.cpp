#include "game/BulMan.h"

#include "game/Game.h"
#include "r2/Batch.h"
#include "r2/StaticBox.h"

BulMan::BulMan(Game* owner, rd::AgentList* list) : rd::Agent(list), game(owner)
{
    setName("BulMan");
    // The batch dies with the game's nodes, not with the manager.
    if (!owner || !owner->viewport)
        return;
    batch = new r2::Batch(owner->viewport);
    batch->setUniqueName("Bullet Renderer");
}

BulMan::~BulMan() = default;

void BulMan::update(double)
{
}

void BulMan::add(const Bullet&)
{
}

void BulMan::imBullet(int32_t)
{
}
