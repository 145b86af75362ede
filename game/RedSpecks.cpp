/*
 * Builds a burst of particles: each is a small rectangle under the parent, wrapped in a Part given
 * the agent list and thrown at a random angle. No pointer to them is kept here.
 */
#include "game/RedSpecks.h"

#include "game/GameRand.h"
#include "r2/Graphics.h"
#include "r2/fx/Part.h"

#include <cmath>

namespace {

constexpr int kSpeckCount = 16;
constexpr int kSpeckRed = 0xFF0000;

} // namespace

void spawnRedSpecks(float x, float y, float groundY, r2::Node* parent, rd::AgentList* list)
{
    for (int i = 0; i < kSpeckCount; ++i)
    {
        const float size = float(gameRand::roll(2) + 1);
        // Offset by half its size, so the square turns about its own centre.
        r2::Graphics* square = r2::Graphics::makeRect(-size * 0.5f, -size * 0.5f, size, size, kSpeckRed, 1.0f, parent);
        auto* part = new r2::fx::Part(square, list);
        part->x = x;
        part->y = y - 4.0f - float(gameRand::roll(9));
        const float angle = rd::Rand::get()->diceF(0.0f, gameRand::kTwoPi);
        const float speed = 0.9f + 0.2f * gameRand::unit();
        square->rotation = rd::Rand::get()->diceF(0.0f, gameRand::kTwoPi);
        part->dx = std::cos(angle) * speed;
        part->dy = std::sin(angle) * speed;
        // One draw serves both axes, so friction alone slows a speck without bending its path.
        const float friction = 0.92f + 0.02f * gameRand::unit();
        part->frictX = friction;
        part->frictY = friction;
        part->gy = 0.1f;
        part->setLife((0.9f + 0.2f * gameRand::unit()) * part->maxLife);
        part->groundY = groundY + 12.0f + float(gameRand::roll(13));
        part->bounceOnGround = true;
    }
}
