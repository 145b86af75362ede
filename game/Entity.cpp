#include "game/Entity.h"

#include "game/Assets.h"

#include <algorithm>
#include <cmath>

std::vector<Entity*> g_entities;

Entity::Entity(Game* owner, r2::Node* p) : r2::Node(p), game(owner)
{
    g_entities.push_back(this);
}

Entity::~Entity()
{
    g_entities.erase(std::remove(g_entities.begin(), g_entities.end(), this), g_entities.end());
}

void Entity::update(double dt)
{
    r2::Node::update(dt);
    syncNodePos();
}

void Entity::im()
{
    r2::Node::im();
}

void Entity::setDefByName(const char* defName)
{
    setDef(getActorDef(defName));
}

void Entity::setDef(ActorDef* def)
{
    data = def;
    if (!def)
        return;
    setName(def->name);
    hp = def->hp;
    alpha = 1.0;
}

void Entity::setCell(int32_t col, int32_t row)
{
    cx = col;
    cy = row;
    rx = 0.5f;
    ry = 0.5f;
    trsDirty = true;
}

Vantu::Vector2 Entity::getPixelPos() const
{
    return {(float(cx) + rx) * float(kCell), (float(cy) + ry) * float(kCell)};
}

void Entity::syncNodePos()
{
    const Vantu::Vector2 p = getPixelPos();
    x = std::lrintf(p.x);
    y = std::lrintf(p.y);
    trsDirty = true;
}
