/*
 * Builds the game's scene and drives it frame by frame. The constructor publishes the global
 * pointer, starts the libraries and calls init, which makes the scene, its fades, its nodes and
 * the game agent. updateState and paint then work on m_scene, and both accept a null one, which is
 * what remains when the command line skips the game. unload tears the scene down and clears the
 * pointer, so the destructor does not end it twice.
 */
#include "game/App_GameState.h"

#include "engine_cpp/2-application/Application.h"
#include "game/GAMEApplication.h"
#include "game/Game.h"
#include "game/PixelScene.h"
#include "r2/Lib.h"
#include "r2/PostFxStack.h"
#include "r2/Text.h"
#include "rd/Easing.h"
#include "ri18n/Languages.h"
#include "rs/Framework.h"
#include "rs/Timer.h"

#include <algorithm>

App_GameState* g_appGameState = nullptr;

namespace {

// Keys of the command line that keep the game from being built.
constexpr const char* kNoGameKeys[] = {"game", "tool", "test"};
constexpr int32_t kBloomPyramidSize = 5;

// One tween to start: value is the PSV_ number of the scene property, to is the amount it ends at.
struct FadeIn
{
    int32_t value;
    double to;
};
// The look the scene fades into, in the order the tweens start.
constexpr FadeIn kBloomFade[] = {
    {PSV_BloomIntensity, 3.0}, {PSV_BloomThreshold, 0.5}, {PSV_BloomKnee, 0.7},
    {PSV_BloomColorR, 0.3},    {PSV_BloomColorG, 0.5},    {PSV_BloomColorB, 0.4},
};
constexpr FadeIn kVignetteFade[] = {{PSV_VignetteIntensity, 1.03},
                                    {PSV_VignetteSmoothness, 1.27},
                                    {PSV_VignetteRoundness, 0.95}};

// The presence of a key is enough; its value is not looked at. With an application of another type
// there are no options to read, and the game is built.
bool optionsSkipGame()
{
    auto* app = dynamic_cast<GAMEApplication*>(Vantu::Application::getSingleton());
    if (!app)
        return false;
    for (const char* key : kNoGameKeys)
    {
        if (app->m_options.count(key))
            return true;
    }
    return false;
}

} // namespace

App_GameState::App_GameState()
{
    g_appGameState = this;
    r2::init();
    ri18n::initLanguage();
    if (optionsSkipGame())
        return;
    init();
}

App_GameState::~App_GameState()
{
    // Normally unloaded first; a state deleted without it still ends its scene.
    if (m_scene)
    {
        // The agents go while the scene still exists, because their list is a member of it.
        m_scene->agents.deleteAll();
        m_scene->destroy();
        m_scene = nullptr;
    }
    if (g_appGameState == this)
        g_appGameState = nullptr;
}

int32_t App_GameState::cameraScaleFor(int32_t screenHeight)
{
    // Integer division drops the partial step: 1080 / 240 gives 4, and 200 / 240 gives 0, which is
    // raised to 1.
    return std::max(1, screenHeight / kPixelHeight);
}

Vantu::Vector2i App_GameState::rootPositionFor(int32_t screenWidth, int32_t screenHeight)
{
    // On a 1920 by 1080 screen the scale is 4 and the visible area 480 by 270, so the root sits at
    // (27, 15). A screen smaller than the pixel size gives negative offsets: 320 by 200 gives
    // (-53, -20).
    const float s = float(cameraScaleFor(screenHeight));
    return Vantu::Vector2i(static_cast<int32_t>((float(screenWidth) / s - float(kPixelWidth)) * 0.5f),
                           static_cast<int32_t>((float(screenHeight) / s - float(kPixelHeight)) * 0.5f));
}

// Null without a scene and also for the plain test scene, in which case createGame builds nothing.
PixelScene* App_GameState::pixelScene() const
{
    return dynamic_cast<PixelScene*>(m_scene);
}

void App_GameState::init()
{
    // A second call keeps the running scene and its game.
    if (m_scene)
        return;
    auto* scene = new PixelScene(kPixelWidth, kPixelHeight);
    scene->clearColor = r::Color(0.0f, 0.0f, 1.0f, 1.0f);
    scene->doClear = true;

    scene->postFx->bloomOn = true;
    scene->postFx->pyramidSize = kBloomPyramidSize;
    for (const FadeIn& f : kBloomFade)
        scene->tweener.create(scene, f.value, f.to, rd::TEaseOut, -1.0, false);
    scene->postFx->vignetteOn = true;
    for (const FadeIn& f : kVignetteFade)
        scene->tweener.create(scene, f.value, f.to, rd::TEaseOut, -1.0, false);
    // This has to be stored before createGame and resize below, which both reach the scene through
    // m_scene.
    m_scene = scene;

    const int32_t screenW = rs::getScreenWidth();
    const int32_t screenH = rs::getScreenHeight();
    const float s = float(cameraScaleFor(screenH));
    scene->setCameraScale(s, s);

    r2::Node* root = r2::Node::fromPool(scene);
    root->setUniqueName("game root");
    const Vantu::Vector2i at = rootPositionFor(screenW, screenH);
    root->x = at.x;
    root->y = at.y;
    root->z = 0.0;
    // The position was written straight into the fields, so the flag is raised by hand.
    root->trsDirty = true;

    r2::Node* stage = r2::Node::fromPool(scene);
    stage->setUniqueName("stage");

    createGame(root);
    // The window reported its size before this state existed: the scene takes it now, before
    // its first render.
    resize(float(screenW), float(screenH));
}

Game* App_GameState::createGame(r2::Node* root)
{
    PixelScene* scene = pixelScene();
    if (!scene)
        return nullptr;
    // The agent is registered in the scene's own list, whose deleteAll ends it; callers must not
    // delete the result.
    return new Game(root, scene, &scene->agents);
}

void App_GameState::resize(float width, float height)
{
    if (m_scene)
        m_scene->onResize(Vantu::Vector2(width, height));
}

void App_GameState::initTestScene()
{
    m_scene = new r2::Scene(nullptr);
    if (r2::Text* text = r2::Text::fromPool(nullptr, "SAPIN!", m_scene))
        text->setPos(100.0, 100.0);
}

int32_t App_GameState::updateState(int64_t)
{
    // The enter and exit hooks run even without a scene, so framework work goes on when the game
    // was skipped.
    rs::enterFrame();
    if (m_scene)
    {
        m_scene->processEvents();
        // The framework's own time step, not the engine's capped one.
        m_scene->update(rs::Timer::kr);
    }
    rs::exitFrame();
    return -1;
}

void App_GameState::paint(Vantu::Graphic* graphic)
{
    if (m_scene)
        m_scene->render(graphic);
    rs::exitFrame();
}

void App_GameState::unload()
{
    if (m_scene)
    {
        // The game is deleted; the scene's own tweener is only taken out.
        m_scene->agents.deleteAll();
        m_scene->destroy();
        m_scene = nullptr;
    }
    // Released after the scene that draws with them has been given up; this and the next call run
    // even if there was no scene.
    r2::releaseShaders();
    rs::clearFrameProcesses();
}
