#pragma once
// The agent that runs one playthrough: it builds the level, the bullets, the player, the HUD and
// one enemy per spawn point under its viewport box, and each frame advances its tweens and the
// screen shake, reads the player's keys, moves the camera after the player and runs its own
// agents (bullets, then particles). It offers the actors wall tests, soft-wall breaking with
// debris, explosions, shakes, hit-stop, the kill count, the mouse in game space and the ending.
//
// Lifetime: the scene's agent list owns the game (deleteSelf). Its own agents end before the
// nodes they move; every object is ended once whichever of the game, its root or its scene goes
// first; g_game is null once the game is gone. Delayed calls never hold the game or a node: they
// hold a GameRef, which finds nothing once the game or that node has ended (a pooled node taken
// again has a new uid).

#include "rd/Agent.h"
#include "rd/Sig.h"
#include "rd/Tweener.h"
#include "rs/EndMark.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace r2 {
class Node;
class StaticBox;
} // namespace r2

class BulMan;
class Entity;
class Map;
class PixelScene;
class Player;
class UI;
struct ProjectileDef;

class Game;

// A weak reference to the game, and optionally to one of its nodes by uid.
class GameRef
{
public:
    GameRef() = default;
    // The game alone, or one node of its tree.
    explicit GameRef(Game* game, r2::Node* node = nullptr);

    Game* game() const;
    // The node, found again under the game's root; null once either has ended.
    r2::Node* node() const;

private:
    std::weak_ptr<Game*> m_game;
    uint64_t m_uid = 0;
};

class Game : public rd::Agent
{
public:
    static constexpr float kViewportWidth = 426.0f;
    static constexpr float kViewportHeight = 240.0f;
    static constexpr int32_t kCell = 16;

    Game(r2::Node* root, PixelScene* scene, rd::AgentList* sceneAgents);
    ~Game() override;

    void update(double dt) override;
    void destroy() override;
    void im() override;

    bool isWall(int32_t col, int32_t row) const;
    bool isWallAt(float px, float py) const;
    void onBulletHitWall(float px, float py, ProjectileDef* def);
    void wallDebris(float px, float py);
    void explode(float px, float py, ProjectileDef* def);
    void shake(float duration, float ax, float ay);
    float hitStop(float seconds);
    void addKill() { ++killCount; }
    Vantu::Vector2 getMousePos();
    void playEnding();
    void handlePlayerInput(double dt);
    void playSound(const char* soundName);

    // The cell of a pixel coordinate, cut toward zero.
    static int32_t toCell(float pixel) { return static_cast<int32_t>(pixel * 0.0625f); }
    // The shared liveness of this game, for the delayed calls.
    std::weak_ptr<Game*> liveness() const { return m_alive; }

    r2::Node* root = nullptr;
    r2::StaticBox* viewport = nullptr;
    PixelScene* scene = nullptr;
    rd::AgentList agents;
    rd::Tweener tweener;
    Map* map = nullptr;
    UI* hud = nullptr;
    BulMan* bullets = nullptr;
    Player* player = nullptr;
    std::vector<Entity*> enemies;
    bool running = true;
    float hitStopTimer = -1.0f;
    float shakeTime = -1.0f;
    float shakeX = 0.0f;
    float shakeY = 0.0f;
    float savedCameraX = 0.0f;
    float savedCameraY = 0.0f;
    int32_t killCount = 0;

    // The debug window's "wall type" slider, process-wide.
    static int32_t imWallType;

private:
    // Fifty blasts around (400, 400) from a copy of the shared generator, then the end screen.
    void blastAndEnd();
    void showEndScreen();
    void buildActors();
    void followCamera(double dt);
    // The agents end (particles before the nodes they move), then every node of the game;
    // safe to call more than once.
    void endContent();
    void forgetRoot();

    std::shared_ptr<Game*> m_alive;
    // The destroy handlers of the entities the game ends may end the game: its operations that
    // end them stop then, and a game already ending is not ended again.
    rs::EndMark m_end;
    bool m_ending = false;
    // Handlers on the root and the HUD that clear their pointers when they end.
    rd::SignalHandler* m_rootWatch = nullptr;
    rd::SignalHandler* m_hudWatch = nullptr;
    bool m_imOpen = true;
};

// The one game; null when none exists.
extern Game* g_game;
