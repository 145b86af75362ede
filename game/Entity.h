#pragma once
// Every actor of the game: a scene node placed by a whole cell and a fraction of a cell (cells of
// 16 pixels), with its kind, hit points and velocity.
//
// For now an entity is placed and kept in step with its cell; its behaviour, movement, hits and
// sprite come with the actors themselves.

#include "r2/Node.h"

#include <cstdint>
#include <vector>

class Game;
struct ActorDef;

class Entity : public r2::Node
{
public:
    static constexpr int32_t kCell = 16;

    Entity(Game* game, r2::Node* parent);
    ~Entity() override;

    void update(double dt) override;
    void im() override;

    void setDefByName(const char* name);
    void setDef(ActorDef* def);
    // The middle of the cell.
    void setCell(int32_t col, int32_t row);
    Vantu::Vector2 getPixelPos() const;
    // The node at the pixel position, rounded.
    void syncNodePos();

    float rx = 0.0f;
    float ry = 0.0f;
    int32_t cx = 0;
    int32_t cy = 0;
    float dx = 0.0f;
    float dy = 0.0f;
    float frictX = 0.95f;
    float frictY = 0.95f;
    int32_t hp = 0;
    ActorDef* data = nullptr;
    Game* game = nullptr;
};

// Every entity alive, in construction order.
extern std::vector<Entity*> g_entities;
