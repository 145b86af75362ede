#include "game/Player.h"

Player::Player(Game* owner, r2::Node* p) : Entity(owner, p)
{
}

Player::~Player() = default;

void Player::handleInput(double)
{
}
