// The game state's geometry: the camera scale of a screen height (never below 1) and where the
// game root sits.

#include "game/App_GameState.h"

#include <gtest/gtest.h>

namespace {

TEST(App_GameStateGeometry, CameraScaleAndRootPosition)
{
    struct Case
    {
        int32_t width, height;
        int32_t scale;
        int32_t rootX, rootY;
    };
    const Case cases[] = {
        {1600, 900, 3, 53, 30},
        // 1280 / 3 - 426 is 0.67: half of it is cut to 0.
        {1280, 720, 3, 0, 0},
        {1280, 719, 2, 107, 59},
        {480, 240, 1, 27, 0},
        // Lower than the game: scale 1, never 0 (nothing divides by it), the root above the top.
        {320, 239, 1, -53, 0},
        {320, 100, 1, -53, -70},
        {0, 0, 1, -213, -120},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(App_GameState::cameraScaleFor(c.height), c.scale);
        const Vantu::Vector2i at = App_GameState::rootPositionFor(c.width, c.height);
        EXPECT_EQ(at.x, c.rootX);
        EXPECT_EQ(at.y, c.rootY);
    }
}

} // namespace
