/*
 * Runs one playthrough, from building the level under the viewport to the end screen. Each frame
 * passes through update in a fixed order: tweens, shake, hit-stop, player input, camera, then the
 * game's own agents; once running is false only the tweens go on. Teardown can start from destroy,
 * from the destructor or from the root's own end, and each way clears the shared pointers, so
 * methods called later meet null checks instead of ended nodes. Work put off with a timer reaches
 * the game only through a GameRef.
 */
#include "game/Game.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "extern/imgui/4-menus/imgui_user.h"
#include "game/Assets.h"
#include "game/BulMan.h"
#include "game/Entity.h"
#include "game/GameRand.h"
#include "game/Map.h"
#include "game/PixelScene.h"
#include "game/Player.h"
#include "game/RedSpecks.h"
#include "game/UI.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Graphics.h"
#include "r2/NodeWatch.h"
#include "r2/StaticBox.h"
#include "r2/Text.h"
#include "r2/fx/Part.h"
#include "rd/AudioMan.h"
#include "rd/Easing.h"
#include "rd/Rand.h"
#include "rd/StaticBatch.h"
#include "rs/Framework.h"
#include "rs/InputEvent.h"
#include "rs/Timer.h"

#include <imgui.h>

#include <cmath>
#include <deque>
#include <string>

Game* g_game = nullptr;
int32_t Game::imWallType = 1;

namespace {

// The engine key code of R: the debug blast that ends the game.
constexpr int kKeyR = 46;
constexpr int kBlastCount = 50;
constexpr int kBlastSpread = 201;
constexpr float kBlastOrigin = 400.0f;
constexpr int kExplosionDiscs = 6;
constexpr float kExplosionRadius = 8.0f;
constexpr double kFlashWhiteMs = 50.0;
constexpr double kFlashBlackMs = 100.0;
constexpr double kFlashEndMs = 150.0;
constexpr float kFollowFactor = 0.8f;
constexpr int kBlack = 0x000000;
constexpr float kEndScreenOrigin = -200.0f;
constexpr float kEndScreenSize = 4000.0f;
constexpr double kEndTextX = 213.0;
constexpr double kEndTextY = 120.0;

} // namespace

// ---- GameRef ------------------------------------------------------------------------------

GameRef::GameRef(Game* game, r2::Node* node)
    : m_game(game ? game->liveness() : std::weak_ptr<Game*>()), m_uid(node ? node->uid : 0)
{
}

// The shared cell behind m_alive holds the game's address. The lock fails once the destructor has
// reset it, which happens before any content is ended there.
Game* GameRef::game() const
{
    std::shared_ptr<Game*> alive = m_game.lock();
    return alive ? *alive : nullptr;
}

r2::Node* GameRef::node() const
{
    Game* g = game();
    if (!g || !g->root || m_uid == 0)
        return nullptr;
    return g->root->getByUid(m_uid);
}

// ---- Life ---------------------------------------------------------------------------------

Game::Game(r2::Node* rootNode, PixelScene* pixelScene, rd::AgentList* sceneAgents)
    : rd::Agent(sceneAgents), root(rootNode), scene(pixelScene), m_alive(std::make_shared<Game*>(this))
{
    setName("Game");
    // The scene's agent list owns the game: ending it there deletes it.
    deleteSelf = true;
    // The root may end before the game; forgetRoot then drops the pointers into the tree.
    // endContent takes this handler off when the game goes first.
    if (root)
        m_rootWatch = root->onDestroy.add([this] { forgetRoot(); });
    viewport = new r2::StaticBox(r2::Bounds(0.0, 0.0, kViewportWidth, kViewportHeight), root);
    g_game = this;
    loadAssets();
    // Made with the level: a frame slot's first draw would otherwise create its buffers mid-play.
    Vantu::GraphicContext::ReserveTransientBuffers();
    rd::AudioMan::getInstance()->init();
    buildActors();
}

void Game::buildActors()
{
    map = new Map(viewport);
    bullets = new BulMan(this, &agents);
    player = new Player(this, viewport);
    hud = new UI(this, viewport);
    // If the HUD ends on its own, both pointers are cleared, so endContent does not try to remove
    // a handler from an ended node.
    m_hudWatch = hud->onDestroy.add([this] {
        hud = nullptr;
        m_hudWatch = nullptr;
    });
    player->setDefByName("player");
    player->setCell(map->playerSpawn.col, map->playerSpawn.row);
    if (scene && root)
    {
        const Vantu::Vector3& s = scene->getCameraScale();
        // The target is the spawn cell in pixels less the root's scaled offset, the same formula
        // as in followCamera: column 10, scale 1 and root x 0 give 160. While the tween on
        // VCustom0 runs, update does not follow the player.
        tweener.create(scene, rs::VCustom0, map->playerSpawn.col * kCell - s.x * root->x, rd::TLinear, -1.0, false);
        tweener.create(scene, rs::VCustom1, map->playerSpawn.row * kCell - s.y * root->y, rd::TLinear, -1.0, false);
    }
    struct Kind
    {
        const std::vector<Cell>* spawns;
        const char* def;
    };
    const Kind kinds[] = {{&map->imps, "imp"}, {&map->blobs, "blob"}, {&map->bosses, "boss"}};
    for (const Kind& kind : kinds)
    {
        for (const Cell& cell : *kind.spawns)
        {
            Entity* e = new Entity(this, viewport);
            e->setDefByName(kind.def);
            e->setCell(cell.col, cell.row);
            // The list only borrows the entities: they end with the tree they hang in, or through
            // endOutOfTree once taken out of it.
            enemies.push_back(e);
        }
    }
    hud->toFront();
}

Game::~Game()
{
    m_ending = true;
    // Delayed calls that still hold a reference find nothing from here on.
    m_alive.reset();
    // After destroy has run, this second pass finds empty lists and null pointers and has nothing
    // left to end.
    endContent();
    if (g_game == this)
        g_game = nullptr;
}

void Game::destroy()
{
    // A destroy handler fired from endContent may call back into this method; the flag turns that
    // second call away.
    if (m_ending)
        return;
    m_ending = true;
    const rs::EndMark::Scope life(m_end);
    endContent();
    // If a handler has ended the game meanwhile, even the base destroy would touch a deleted
    // object.
    if (life.ended())
        return;
    rd::Agent::destroy();
}

namespace {

// Ends the entities taken out of the tree; each one's destroy handlers may end others of them or
// the game. The walk reads only its own watches, so it ends them all even when the game ended;
// false then: nothing of the game may be touched.
bool endOutOfTree(const std::vector<Entity*>& entities, const rs::EndMark::Scope& life)
{
    std::deque<r2::NodeWatch> watches;
    for (Entity* e : entities)
    {
        if (e)
            watches.emplace_back(e);
    }
    for (const r2::NodeWatch& w : watches)
    {
        Entity* e = w.as<Entity>();
        // An entity that still has a parent is left to the tree; one already ended by an earlier
        // handler reads as null.
        if (e && !e->parent)
            e->destroy();
    }
    return !life.ended();
}

} // namespace

void Game::endContent()
{
    // Particles and bullets first: they move nodes of the tree below.
    agents.deleteAll();
    bullets = nullptr;
    // Entities taken out of the tree (the dead) are ended here; the others end with the root.
    const rs::EndMark::Scope life(m_end);
    // The members are emptied before any entity is destroyed, so a handler that runs meanwhile
    // sees no enemies and no player rather than half-ended ones.
    std::vector<Entity*> actors = enemies;
    actors.push_back(player);
    enemies.clear();
    player = nullptr;
    if (!endOutOfTree(actors, life))
        return;
    if (hud && m_hudWatch)
        hud->onDestroy.remove(m_hudWatch);
    m_hudWatch = nullptr;
    hud = nullptr;
    map = nullptr;
    viewport = nullptr;
    if (root)
    {
        if (m_rootWatch)
            root->onDestroy.remove(m_rootWatch);
        m_rootWatch = nullptr;
        // Only the children end here. The root may outlive the game, so its handler, which
        // captures this game, had to come off first.
        root->destroyAllChildren();
        root = nullptr;
    }
}

// Runs inside the root's own destroy signal, so unlike endContent it neither removes the root
// handler nor destroys the children. The game object stays alive with null pointers until its
// owner ends it.
void Game::forgetRoot()
{
    // The root ends before the game: what the game holds under it ends with it now.
    m_rootWatch = nullptr;
    root = nullptr;
    agents.deleteAll();
    bullets = nullptr;
    const rs::EndMark::Scope life(m_end);
    std::vector<Entity*> actors = enemies;
    actors.push_back(player);
    enemies.clear();
    player = nullptr;
    if (!endOutOfTree(actors, life))
        return;
    if (hud && m_hudWatch)
        hud->onDestroy.remove(m_hudWatch);
    m_hudWatch = nullptr;
    hud = nullptr;
    map = nullptr;
    viewport = nullptr;
}

// ---- Frame --------------------------------------------------------------------------------

void Game::update(double dt)
{
    // A tween's callback may end the game (its scene, or the game itself, deleted).
    const std::weak_ptr<Game*> alive = m_alive;
    tweener.update(dt);
    if (alive.expired())
        return;
    // After the end screen the frame stops here, but the tweens above still run and fade its text
    // in.
    if (!running)
        return;
    const float before = shakeTime;
    shakeTime = before - static_cast<float>(dt);
    // The offset changes sign each frame, so the camera swings to both sides of the saved
    // position. With shake(0.2, 2, 0) and frames of 0.016 it stands at +2, -2 and so on for 12
    // frames; on the 13th the timer drops to -0.008 and the branch below restores the saved
    // position.
    if (scene && shakeTime > 0.0f)
    {
        scene->setCameraPos(savedCameraX + shakeX, savedCameraY + shakeY);
        shakeX = -shakeX;
        shakeY = -shakeY;
        scene->syncViewMatrix();
    }
    else if (scene && before > 0.0f)
    {
        scene->setCameraPos(savedCameraX, savedCameraY);
        scene->syncViewMatrix();
    }
    if (hitStopTimer >= 0.0f)
        hitStopTimer -= static_cast<float>(dt);
    handlePlayerInput(dt);
    if (rs::isAnyJustPressed(kKeyR))
    {
        blastAndEnd();
        return;
    }
    // Following starts on the frame after the shake has put the camera back, and after the opening
    // tween; otherwise two of them would move the camera in one frame.
    if (!(before > 0.0f) && !(shakeTime > 0.0f) && !tweener.has(scene, rs::VCustom0))
        followCamera(dt);
    agents.update(dt);
}

void Game::followCamera(double dt)
{
    if (!scene || !player || !root)
        return;
    const Vantu::Vector2 p = player->getPos();
    const Vantu::Vector3& s = scene->getCameraScale();
    const float tx = p.x - s.x * static_cast<float>(root->x);
    const float ty = p.y - s.y * static_cast<float>(root->y);
    const float f = std::pow(kFollowFactor, static_cast<float>(dt * 60.0));
    scene->setCameraPos(scene->cameraPos.x + (tx - scene->cameraPos.x) * f,
                        scene->cameraPos.y + (ty - scene->cameraPos.y) * f);
}

void Game::handlePlayerInput(double dt)
{
    if (player)
        player->handleInput(dt);
}

// ---- Services of the actors ---------------------------------------------------------------

bool Game::isWall(int32_t col, int32_t row) const
{
    return map && map->isWall(col, row);
}

bool Game::isWallAt(float px, float py) const
{
    return map && map->isWallAt(px, py);
}

void Game::onBulletHitWall(float px, float py, ProjectileDef* def)
{
    const int32_t col = toCell(px);
    const int32_t row = toCell(py);
    // Only a soft-wall cell has a tile to break: a hard wall or an empty cell walks nothing.
    if (map && map->softWalls.get(col, row) != 0)
    {
        map->softWalls.set(col, row, 0);
        // toCell divides by 16 and cuts the fraction: a hit at (40, 85) is column 2, row 5, so the
        // tag is "2_5".
        const Vantu::Str tag = Map::cellTag(col, row);
        for (r2::BatchElem* e = map->tiles() ? map->tiles()->getFirstElem() : nullptr; e; e = e->next)
        {
            // Both tags are needed: the floor tile under a soft wall has the same cell tag, but
            // not "soft".
            if (e->vars.hasTag("soft") && e->vars.hasTag(tag.c_str()))
            {
                e->destroy();
                break;
            }
        }
    }
    wallDebris(px, py);
    if (def && def->name == "rocket")
        explode(px, py, def);
}

void Game::wallDebris(float px, float py)
{
    if (!viewport)
        return;
    spawnRedSpecks(px, py, py, viewport, &agents);
}

void Game::explode(float px, float py, ProjectileDef*)
{
    if (!viewport)
        return;
    for (int i = 0; i < kExplosionDiscs; ++i)
    {
        r2::Graphics* disc = r2::Graphics::fromPool(viewport);
        // roll(101) gives 0 to 100, so 50 of the 101 results make the disc black and 51 make it
        // yellow.
        disc->color = gameRand::roll(101) > 50 ? r::Color(0.0f, 0.0f, 0.0f, 1.0f) : r::Color(1.0f, 1.0f, 0.0f, 1.0f);
        disc->drawDisc(0.0f, 0.0f, kExplosionRadius, 0);
        const float ox = float(gameRand::roll(33)) - 16.0f;
        const float oy = float(gameRand::roll(33)) - 16.0f;
        disc->x = px + ox;
        disc->y = py + oy;
        disc->setUniformScale(rd::Rand::get()->diceF(0.6f, 1.8f));
        disc->trsDirty = true;
        const GameRef ref(this, disc);
        auto recolour = [ref](r::Color c) {
            if (auto* g = dynamic_cast<r2::Graphics*>(ref.node()))
                g->color = c;
        };
        // The two recolourings are drawn separately, so a disc may turn white at 50 ms, black at
        // 100 ms, both or neither; its removal at 150 ms is always scheduled.
        if (gameRand::roll(101) <= 50)
            rs::Timer::delay(kFlashWhiteMs, [recolour] { recolour(r::Color(1.0f, 1.0f, 1.0f, 1.0f)); });
        if (gameRand::roll(101) <= 50)
            rs::Timer::delay(kFlashBlackMs, [recolour] { recolour(r::Color(0.0f, 0.0f, 0.0f, 1.0f)); });
        rs::Timer::delay(kFlashEndMs, [ref] {
            if (r2::Node* n = ref.node())
                n->destroy();
        });
    }
}

void Game::shake(float duration, float ax, float ay)
{
    // Time left over adds up: 0.1 remaining plus 0.2 gives 0.3. A timer that has run out counts as
    // zero, or its negative value would shorten the new shake.
    shakeTime = std::max(shakeTime, 0.0f) + duration;
    shakeX = ax;
    shakeY = ay;
    if (scene)
    {
        savedCameraX = scene->cameraPos.x;
        savedCameraY = scene->cameraPos.y;
    }
}

float Game::hitStop(float seconds)
{
    hitStopTimer = std::max(hitStopTimer, 0.0f) + seconds;
    return hitStopTimer;
}

Vantu::Vector2 Game::getMousePos()
{
    Vantu::Vector2 p(static_cast<float>(rs::mouseX), static_cast<float>(rs::mouseY));
    if (!scene)
        return p;
    p = r2::Scene::screenToScene(scene, p);
    p = scene->globalToLocal(p);
    if (root)
        p = root->globalToLocal(p);
    return p;
}

void Game::playSound(const char* soundName)
{
    rd::AudioMan::getInstance()->playSound(soundName, 1.0f, false);
}

// ---- The ending ---------------------------------------------------------------------------

void Game::playEnding()
{
    blastAndEnd();
}

void Game::blastAndEnd()
{
    // The positions come from a copy: only the blasts' own draws advance the shared generator.
    rd::Rand positions = *rd::Rand::get();
    for (int i = 0; i < kBlastCount; ++i)
    {
        // The first draw is the y offset and the second the x offset, each 0 to 200, so the blasts
        // are centred between 400 and 600 on both axes.
        const int32_t a = gameRand::roll(positions, kBlastSpread);
        const int32_t b = gameRand::roll(positions, kBlastSpread);
        explode(kBlastOrigin + float(b), kBlastOrigin + float(a), nullptr);
    }
    const GameRef ref(this);
    // The game may end before the next frame comes; the reference then gives null and no end
    // screen is made.
    rs::Timer::nextFrame([ref] {
        if (Game* g = ref.game())
            g->showEndScreen();
    });
}

void Game::showEndScreen()
{
    if (!viewport)
        return;
    // Reaches from -200 to 3800 on both axes, well beyond the 426 by 240 viewport.
    r2::Graphics::makeRect(kEndScreenOrigin, kEndScreenOrigin, kEndScreenSize, kEndScreenSize, kBlack, 1.0f, viewport);
    r2::Text* text = r2::Text::fromPool(nullptr, "The end", viewport);
    running = false;
    if (scene)
    {
        // The rectangle and the text have fixed viewport positions, so the camera leaves the
        // player and returns to the origin. The text's (213, 120) is the middle of the viewport.
        scene->setCameraPos(0.0f, 0.0f);
        scene->syncViewMatrix();
    }
    if (!text)
        return;
    text->setCentered();
    text->setPos(kEndTextX, kEndTextY);
    text->alpha = 0.0;
    tweener.create(text, rs::VAlpha, 1.0, rd::TLinear, -1.0, false);
}

// ---- Debug window -------------------------------------------------------------------------

void Game::im()
{
    // ImGui wants an End for each Begin, even one that returned false, so the early way out calls
    // it too.
    if (!ImGui::Begin("Game", &m_imOpen) || !m_imOpen)
    {
        ImGui::End();
        return;
    }
    if (player && ImGui::TreeNode("player"))
    {
        player->im();
        ImGui::TreePop();
    }
    for (size_t i = 0; i < enemies.size(); ++i)
    {
        const std::string label = "Nmy" + std::to_string(i);
        if (ImGui::TreeNode(label.c_str()))
        {
            enemies[i]->im();
            ImGui::TreePop();
        }
    }
    for (int32_t i = 0; bullets && i < bullets->count; i += 2)
    {
        const std::string label = "Bul " + std::to_string(i);
        if (ImGui::TreeNode(label.c_str()))
        {
            bullets->imBullet(i);
            ImGui::TreePop();
        }
    }
    if (ImGui::TreeNode("asset test"))
    {
        // These test bullets have no ProjectileDef, so code that handles bullets must accept a
        // null one, as onBulletHitWall does.
        auto spawn = [this](float bx, float bdy, const char* sprite) {
            if (!bullets)
                return;
            Bullet b;
            b.x = bx;
            b.y = 100.0f;
            b.dx = 0.0f;
            b.dy = bdy;
            b.frictX = 1.0f;
            b.frictY = 1.0f;
            b.life = 120.0f;
            b.damage = 1;
            b.flags = 0;
            b.sprite.set(sprite);
            b.fam = 0;
            b.proj = nullptr;
            bullets->add(b);
        };
        if (ImGui::Button("Boss Shoot"))
            spawn(200.0f, 1.0f, "boss shoot");
        if (ImGui::Button("Bullet"))
            spawn(250.0f, 50.0f, "bullet");
        ImGui::SliderInt("wall type", &imWallType, 1, 7, "%d");
        if (ImGui::Button("Wall") && map && map->tiles())
        {
            // Only the drawn tiles go, floors included; the grids behind isWall keep their values,
            // so the old cells still count as walls.
            map->tiles()->destroyAll();
            const std::string tile = "wall" + std::to_string(imWallType);
            for (int i = 0; i < 16; ++i)
            {
                if (r2::BatchElem* e = r2::BatchElem::fromLib(g_assets, tile.c_str(), map->tiles()))
                {
                    e->x = float(i * e->getWidth() + 16.0);
                    e->y = 16.0f;
                }
            }
        }
        struct ShakeButton
        {
            const char* label;
            float ax, ay;
        };
        const ShakeButton shakes[] = {{"Shake 2,0", 2.0f, 0.0f}, {"Shake 0,2", 0.0f, 2.0f}, {"Shake 2,2", 2.0f, 2.0f}};
        for (const ShakeButton& s : shakes)
        {
            if (ImGui::Button(s.label))
                shake(0.2f, s.ax, s.ay);
        }
        if (ImGui::Button("Blob") && viewport)
        {
            if (r2::Bitmap* blob = r2::Bitmap::fromLib(g_assets, "blob", viewport))
                blob->setPos(64.0, 64.0);
        }
        ImGui::TreePop();
    }
    const Vantu::Vector2 mouse(static_cast<float>(rs::mouseX), static_cast<float>(rs::mouseY));
    ImGuiUser::ValueVector2("mouse abs", mouse, false, "%.2f");
    ImGuiUser::ValueVector2("mouse scene", scene ? r2::Scene::screenToScene(scene, mouse) : mouse, false, "%.2f");
    ImGuiUser::ValueVector2("mouse game", getMousePos(), false, "%.2f");
    ImGui::End();
}
