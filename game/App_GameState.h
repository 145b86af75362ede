#pragma once
// The game's only state. Its construction starts the 2D framework and the language and, unless
// the command line holds "game", "tool" or "test", builds the game: the 426 by 240 pixel scene,
// the "game root" node and the Game agent. Each frame the update runs the framework's enter hook,
// the scene's events and update, and the exit hook; the paint renders the scene and runs the exit
// hook once more (delayed calls and exit-frame agents advance twice a frame; the game's timings
// count on it).
//
// The camera scale is the window height in whole steps of 240 pixels, at least 1. The window's
// size is known before the state exists: building the scene hands it over at once, so the first
// frame already fills the window.

#include "engine_cpp/1-game_elements/GameState.h"
#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>

namespace r2 {
class Node;
class Scene;
} // namespace r2

class Game;
class PixelScene;

class App_GameState : public Vantu::GameState
{
public:
    static constexpr int32_t kPixelWidth = 426;
    static constexpr int32_t kPixelHeight = 240;

    App_GameState();
    ~App_GameState() override;

    void load() override {}
    void unload() override;
    int32_t updateState(int64_t frameTimeMs) override;
    void paint(Vantu::Graphic* graphic) override;
    using Vantu::GameState::paint;

    void init();
    void resize(float width, float height);
    Game* createGame(r2::Node* root);
    void initTestScene();

    // The camera scale of a screen height: whole steps of 240 pixels, at least 1.
    static int32_t cameraScaleFor(int32_t screenHeight);
    // Where the game root sits in the scene: the pixel size centred in the screen at that scale,
    // cut toward zero.
    static Vantu::Vector2i rootPositionFor(int32_t screenWidth, int32_t screenHeight);

    // The pixel scene, or the test scene's plain scene.
    r2::Scene* m_scene = nullptr;
    PixelScene* pixelScene() const;
};

extern App_GameState* g_appGameState;
