#pragma once
// The entity the player steers, with the current weapon (a projectile kind).
//
// For now the player reads no keys: steering and firing come with the actors themselves.

#include "game/Entity.h"

#include <string>

class Player : public Entity
{
public:
    Player(Game* game, r2::Node* parent);
    ~Player() override;

    // Once a frame from the game agent.
    void handleInput(double dt);

    std::string weapon = "shotgun";
};
