// The game's core on the real back end: the pixel scene's tweenable values, its target and its
// event mapping; the game state's frame (the first resize before the first render, the exit
// hook twice a frame); the game agent's shake, hit-stop, camera follow, wall hits and ending;
// every shutdown order ending every object once; late delayed calls acting on nothing.

#include "dev/libs/r/r2/FrameworkGLTest.h"

#include "game/App_GameState.h"
#include "game/Assets.h"
#include "game/BulMan.h"
#include "game/Entity.h"
#include "game/Game.h"
#include "game/Map.h"
#include "game/PixelScene.h"
#include "game/Player.h"
#include "game/UI.h"
#include "r2/BatchElem.h"
#include "r2/Graphics.h"
#include "r2/NodeWatch.h"
#include "r2/PostFxStack.h"
#include "r2/RenderBuffer.h"
#include "r2/StaticBox.h"
#include "r2/Text.h"
#include "rd/Easing.h"
#include "rd/StaticBatch.h"
#include "rs/Framework.h"
#include "rs/Timer.h"
#include "support/AssertCapture.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

class GameGLTest : public vtest::FrameworkGLTest
{
protected:
    GameGLTest() : vtest::FrameworkGLTest("game") {}

    void TearDown() override
    {
        m_state.reset();
        rs::Timer::setCounter(nullptr);
        vtest::FrameworkGLTest::TearDown();
    }

    // The state with its game, for a screen of that size.
    App_GameState* start(int32_t w = 1600, int32_t h = 900)
    {
        m_devices->setResolution(w, h);
        {
            vtest::AssertCapture quiet;
            m_state = std::make_unique<App_GameState>();
        }
        return m_state.get();
    }
    void frame()
    {
        m_state->updateState(16);
        m_state->paint();
    }
    PixelScene* scene() { return m_state->pixelScene(); }

    std::unique_ptr<App_GameState> m_state;
};

// ---- Pixel scene --------------------------------------------------------------------------

TEST_F(GameGLTest, PixelSceneValuesAndDefaults)
{
    PixelScene s(426, 240);
    s.stopListening();
    struct Case
    {
        int32_t value;
        double defaultValue;
        double set;
        double stored;
    };
    const Case cases[] = {
        {PSV_ColorMatrixHue, 0.0, 0.25, 0.25},    {PSV_ColorMatrixSaturation, 1.0, 0.5, 0.5},
        {PSV_ColorMatrixValue, 1.0, 0.75, 0.75},  {PSV_DistortionAmount, 0.9, 0.1, 0.1},
        {PSV_DistortionScale, 1.0, 2.0, 2.0},     {PSV_DownloadTransition, 1.0, 0.5, 0.5},
        {PSV_BloomIntensity, 0.0, 3.0, 3.0},      {PSV_BloomThreshold, 0.5, 0.25, 0.25},
        {PSV_BloomKnee, 0.5, 0.7, 0.7},           {PSV_BloomPyramidSize, 5.0, 6.9, 6.0},
        {PSV_BloomColorR, 1.0, 0.3, 0.3},         {PSV_BloomColorG, 1.0, 0.5, 0.5},
        {PSV_BloomColorB, 1.0, 0.4, 0.4},         {PSV_BloomColorA, 1.0, 0.5, 0.5},
        {PSV_GlitchAmount, 0.0, 2.0, 2.0},        {PSV_BigGlitchAmount, 0.0, 1.5, 1.5},
        {PSV_GlitchVertical, 0.0, 1.0, 1.0},      {PSV_GlitchResolutionDivider, 4.0, 8.0, 8.0},
        {PSV_VignetteIntensity, 1.0, 1.03, 1.03}, {PSV_VignetteSmoothness, 1.0, 1.27, 1.27},
        {PSV_VignetteRoundness, 1.0, 0.95, 0.95}, {PSV_VignetteColorR, 0.0, 0.1, 0.1},
        {PSV_VignetteColorG, 0.0, 0.2, 0.2},      {PSV_VignetteColorB, 0.0, 0.3, 0.3},
        {PSV_VignetteColorA, 1.0, 0.5, 0.5},      {PSV_ChromaIntensity, 0.05, 0.1, 0.1},
        {PSV_ChromaSamples, 3.0, 4.0, 4.0},
    };
    static_assert(sizeof(cases) / sizeof(cases[0]) == PSV_Last - PSV_First + 1, "one row per value");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(s.getValue(c.value), c.defaultValue, 1e-6);
        s.setValue(c.value, c.set);
        // Stored as floats (271 as an integer cut toward zero).
        EXPECT_NEAR(s.getValue(c.value), c.stored, 1e-6);
    }
    // Every switch is off after construction.
    PixelScene fresh(426, 240);
    fresh.stopListening();
    EXPECT_FALSE(fresh.postFx->bloomOn || fresh.postFx->vignetteOn || fresh.postFx->chromaOn ||
                 fresh.postFx->glitchOn || fresh.postFx->distortionOn || fresh.postFx->colorMatrixOn);
    // The colour matrix follows at once, even with its switch off.
    const auto identity = fresh.postFx->colorMatrix.matrix;
    fresh.setValue(PSV_ColorMatrixSaturation, 0.0);
    EXPECT_NE(fresh.postFx->colorMatrix.matrix, identity);
    // A value no integer holds leaves the pyramid size alone.
    fresh.setValue(PSV_BloomPyramidSize, std::nan(""));
    fresh.setValue(PSV_BloomPyramidSize, 1e300);
    EXPECT_EQ(fresh.postFx->pyramidSize, 5);
    // Values outside 262..288 reach the scene's camera and the node.
    fresh.setValue(rs::VCustom0, 12.0);
    EXPECT_FLOAT_EQ(fresh.cameraPos.x, 12.0f);
    fresh.setValue(rs::VX, 3.0);
    EXPECT_EQ(fresh.x, 3.0);
    EXPECT_EQ(std::string(fresh.name.c_str()), "KrScene#" + std::to_string(fresh.uid));
}

TEST_F(GameGLTest, PixelSceneTargetResizeAndEvents)
{
    PixelScene s(426, 240);
    s.stopListening();
    s.setCameraScale(3.0f, 3.0f);
    // Until a resize reaches it, the target is the constructor's size over the scale.
    EXPECT_EQ(s.targetSize().x, 142);
    EXPECT_EQ(s.targetSize().y, 80);
    s.onResize(Vantu::Vector2(1600.4f, 900.7f));
    EXPECT_EQ(s.pixelWidth, 1600);
    EXPECT_EQ(s.pixelHeight, 900);
    EXPECT_EQ(s.targetSize().x, 533);
    EXPECT_EQ(s.targetSize().y, 300);
    s.pixelPerfect = false;
    EXPECT_EQ(s.targetSize().x, 1600);
    s.pixelPerfect = true;
    // A zero scale is never divided by.
    s.setCameraScale(0.0f, 0.0f);
    EXPECT_EQ(s.targetSize().x, 1600);
    rs::InputEvent in;
    in.x = 30;
    in.y = 60;
    rs::InputEvent out;
    EXPECT_FALSE(s.transformEvent(out, in));
    EXPECT_EQ(out.x, 30);
}

TEST_F(GameGLTest, CameraMovesFinishAndTakeTheirTime)
{
    PixelScene s(426, 240);
    s.stopListening();
    m_devices->setResolution(1600, 900);
    s.setCameraScale(3.0f, 3.0f);
    int ended = 0;
    rd::Tween* t = s.moveCameraTo(Vantu::Vector2i(300, 200), 500.0);
    ASSERT_NE(t, nullptr);
    t->onEnd = [&](rs::ITweenable*) { ++ended; };
    EXPECT_TRUE(s.isCameraMoving());
    // A second move finishes the first: its end callback runs, the tweens go.
    s.moveCameraTo(Vantu::Vector2i(0, 0), 500.0);
    EXPECT_EQ(ended, 1);
    s.finishCameraMove();
    EXPECT_FALSE(s.isCameraMoving());
    // Already there: a duration of 0, which the tweener makes 1 ms.
    s.setCameraScale(2.0f, 2.0f);
    s.setCameraPos(500.0f - 400.0f, 300.0f - 225.0f);
    rd::Tween* still = s.moveCameraAtSpeed(Vantu::Vector2i(500, 300), 100.0);
    ASSERT_NE(still, nullptr);
    EXPECT_NEAR(still->duration, 0.001, 1e-9);
    // At a speed, the distance runs from where the camera is when asked, even when finishing
    // the running move puts the camera elsewhere (its end callback here).
    s.finishCameraMove();
    s.setCameraPos(0.0f, 0.0f);
    rd::Tween* running = s.moveCameraTo(Vantu::Vector2i(1000, 1000), 500.0);
    running->onEnd = [&s](rs::ITweenable*) { s.setCameraPos(100.0f, 75.0f); };
    rd::Tween* timed = s.moveCameraAtSpeed(Vantu::Vector2i(500, 300), 100.0);
    ASSERT_NE(timed, nullptr);
    EXPECT_NEAR(timed->duration, 1.25, 1e-6) << "125 pixels at 100 pixels a second";
    s.finishCameraMove();
}

// ---- Game state ---------------------------------------------------------------------------

TEST_F(GameGLTest, TheGameIsBuiltAtTheWindowsScale)
{
    start(1600, 900);
    PixelScene* s = scene();
    ASSERT_NE(s, nullptr);
    // The size the window reported before the state existed has reached the scene.
    EXPECT_EQ(s->pixelWidth, 1600);
    EXPECT_EQ(s->pixelHeight, 900);
    EXPECT_FLOAT_EQ(s->getCameraScale().x, 3.0f);
    EXPECT_EQ(s->targetSize().x, 533);
    EXPECT_EQ(s->targetSize().y, 300);
    r2::Node* root = s->findByName("game root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->x, 53.0);
    EXPECT_EQ(root->y, 30.0);
    EXPECT_NE(s->findByName("stage"), nullptr);
    EXPECT_EQ(s->clearColor.b, 1.0f);
    EXPECT_TRUE(s->postFx->bloomOn && s->postFx->vignetteOn);
    EXPECT_EQ(s->postFx->pyramidSize, 5);
    ASSERT_NE(g_game, nullptr);
    EXPECT_TRUE(g_game->hud != nullptr && g_game->map != nullptr && g_game->player != nullptr);
    // The HUD is drawn over the rest.
    EXPECT_EQ(g_game->viewport->children.back(), g_game->hud);
    // The look fades in on the scene's own tweener.
    EXPECT_TRUE(s->tweener.has(s, PSV_BloomIntensity));
    s->tweener.update(2.0);
    EXPECT_NEAR(s->getValue(PSV_BloomIntensity), 3.0, 1e-5);
    EXPECT_NEAR(s->getValue(PSV_VignetteSmoothness), 1.27, 1e-5);
    // A second init changes nothing.
    m_state->init();
    EXPECT_EQ(scene(), s);
}

TEST_F(GameGLTest, FirstResizeReachesTheSceneBeforeItsFirstRender)
{
    // The fixture's window: 256 by 256, scale 1. Unresized, the 426 by 240 target would leave the
    // bottom rows as they were.
    start(256, 256);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    frame();
    const std::pair<int, int> points[] = {{128, 128}, {250, 250}, {5, 250}, {250, 5}, {128, 252}};
    for (auto [x, y] : points)
    {
        const vtest::Rgb p = at(x, y);
        EXPECT_FALSE(p.r > 200 && p.g < 50 && p.b > 200) << "window left unpainted at " << x << ", " << y;
    }
    // Without the effects (the vignette starts dark and fades in), the level's brown everywhere.
    scene()->postFx->vignetteOn = false;
    scene()->postFx->bloomOn = false;
    glClear(GL_COLOR_BUFFER_BIT);
    frame();
    for (auto [x, y] : points)
        expectPixel(x, y, {125, 100, 78}, "level background", 3);
}

// A render hook that ends the pixel scene stops its render there; another scene renders on.
TEST_F(GameGLTest, PixelSceneRenderHooksEndingTheScene)
{
    const char* hooks[] = {"pre-render hook", "context hook", "post-clear hook", "post-render hook"};
    const char* endings[] = {"destroy", "delete"};
    for (const char* hook : hooks)
    {
        for (const char* ending : endings)
        {
            SCOPED_TRACE(std::string(hook) + " by " + ending);
            auto* s = new PixelScene(426, 240);
            s->stopListening();
            s->renderToBackBuffer = false;
            const bool erase = std::string(ending) == "delete";
            auto fired = std::make_shared<int>(0);
            auto end = [s, erase, fired]() {
                if ((*fired)++)
                    return;
                if (erase)
                    delete s;
                else
                    s->destroy();
            };
            const std::string h = hook;
            if (h == "pre-render hook")
                s->preRenderHooks.push_back([end](Vantu::Graphic*) { end(); });
            else if (h == "context hook")
                s->contextHooks.push_back([end](r2::RenderContext*) { end(); });
            else if (h == "post-clear hook")
                s->postClearHooks.push_back([end](r2::RenderContext*) { end(); });
            else
                s->postRenderHooks.push_back([end](r2::RenderContext*) { end(); });
            const r2::NodeWatch watch(s);
            s->render(m_graphic.get());
            EXPECT_EQ(*fired, 1);
            EXPECT_EQ(watch.get(), nullptr);
            PixelScene other(426, 240);
            other.stopListening();
            other.renderToBackBuffer = false;
            int after = 0;
            other.postRenderHooks.push_back([&after](r2::RenderContext*) { ++after; });
            other.render(m_graphic.get());
            EXPECT_EQ(after, 1) << "the next render runs";
        }
    }
}

TEST_F(GameGLTest, ExitHookRunsTwicePerFrame)
{
    static int64_t ticks = 0;
    constexpr int64_t kTicksPer10Ms = 100000;
    rs::Timer::setCounter([] { return ticks; });
    start(1280, 720);
    ticks += kTicksPer10Ms;
    frame();
    int firedAt = 0;
    int frames = 0;
    rs::Timer::delay(100.0, [&] { firedAt = frames; });
    while (frames < 10 && firedAt == 0)
    {
        ticks += kTicksPer10Ms;
        ++frames;
        frame();
    }
    EXPECT_EQ(firedAt, 5);
}

// ---- Game agent ---------------------------------------------------------------------------

TEST_F(GameGLTest, ShakeHitStopAndCameraFollow)
{
    start(1280, 720);
    Game* g = g_game;
    ASSERT_NE(g, nullptr);
    PixelScene* s = scene();
    // No camera tween from here on.
    g->tweener.clear();
    s->setCameraPos(10.0f, 20.0f);
    g->shake(0.25f, 2.0f, 0.0f);
    g->shake(0.25f, 0.0f, 3.0f);
    EXPECT_FLOAT_EQ(g->shakeTime, 0.5f);
    EXPECT_FLOAT_EQ(g->shakeX, 0.0f);
    EXPECT_FLOAT_EQ(g->shakeY, 3.0f);
    const float expectedY[] = {23.0f, 17.0f, 23.0f, 20.0f};
    for (float y : expectedY)
    {
        g->update(0.125);
        EXPECT_FLOAT_EQ(s->cameraPos.y, y);
        EXPECT_FLOAT_EQ(s->cameraPos.x, 10.0f);
    }
    // Then the camera follows the player: 0.8 of the way per 1/60 s.
    g->player->x = 110.0;
    g->player->y = 50.0;
    g->update(1.0 / 60.0);
    EXPECT_NEAR(s->cameraPos.x, 10.0f + (110.0f - 10.0f) * 0.8f, 1e-3);
    EXPECT_NEAR(s->cameraPos.y, 20.0f + (50.0f - 20.0f) * 0.8f, 1e-3);
    // Not while a camera tween runs.
    const float y = s->cameraPos.y;
    g->tweener.create(s, rs::VCustom0, 0.0, rd::TLinear, 1000.0, false);
    g->update(1.0 / 60.0);
    EXPECT_FLOAT_EQ(s->cameraPos.y, y);

    EXPECT_FLOAT_EQ(g->hitStop(0.05f), 0.05f);
    EXPECT_FLOAT_EQ(g->hitStop(0.05f), 0.1f);
    g->addKill();
    EXPECT_EQ(g->killCount, 1);
}

TEST_F(GameGLTest, WallHitsBreakSoftWallsAndRocketsBlast)
{
    start();
    Game* g = g_game;
    for (IntGrid* grid : {&g->map->softWalls, &g->map->hardWalls})
        grid->resize(4, 4);
    g->map->softWalls.set(0, 1, 1);
    g->map->hardWalls.set(2, 1, 1);
    r2::BatchElem* ground = r2::BatchElem::fromPool();
    ground->vars.addTag("ground");
    ground->vars.addTag("0_1");
    g->map->tiles()->add(ground);
    r2::BatchElem* wall = r2::BatchElem::fromPool();
    wall->vars.addTag("soft");
    wall->vars.addTag("0_1");
    g->map->tiles()->add(wall);

    // x = -5 lies in column 0 (cut toward zero).
    EXPECT_TRUE(g->isWallAt(-5.0f, 20.0f));
    EXPECT_TRUE(g->isWallAt(40.0f, 31.0f));
    EXPECT_FALSE(g->isWallAt(20.0f, 20.0f));

    const size_t agentsBefore = g->agents.size();
    const size_t nodesBefore = g->viewport->nbChildren();
    g->onBulletHitWall(-5.0f, 20.0f, nullptr);
    EXPECT_EQ(g->map->softWalls.get(0, 1), 0);
    EXPECT_FALSE(g->isWallAt(-5.0f, 20.0f));
    // The wall tile went, the floor stays; sixteen debris particles.
    EXPECT_EQ(g->map->tiles()->getFirstElem(), ground);
    EXPECT_EQ(ground->next, nullptr);
    EXPECT_EQ(g->agents.size(), agentsBefore + 16);
    EXPECT_EQ(g->viewport->nbChildren(), nodesBefore + 16);

    ProjectileDef rocket;
    rocket.name = "rocket";
    ProjectileDef capital;
    capital.name = "Rocket";
    g->onBulletHitWall(40.0f, 20.0f, &capital);
    EXPECT_EQ(g->viewport->nbChildren(), nodesBefore + 32) << "a name differing in case makes no blast";
    g->onBulletHitWall(40.0f, 20.0f, &rocket);
    EXPECT_EQ(g->viewport->nbChildren(), nodesBefore + 48 + 6);
    // The hard wall keeps its cell.
    EXPECT_TRUE(g->isWallAt(40.0f, 20.0f));

    // Only a soft-wall cell walks the tiles: a soft-tagged tile on a hard-wall cell, or on an
    // emptied cell, is never reached.
    r2::BatchElem* stray = r2::BatchElem::fromPool();
    stray->vars.addTag("soft");
    stray->vars.addTag("2_1");
    g->map->tiles()->add(stray);
    r2::BatchElem* late = r2::BatchElem::fromPool();
    late->vars.addTag("soft");
    late->vars.addTag("0_1");
    g->map->tiles()->add(late);
    g->onBulletHitWall(40.0f, 20.0f, nullptr);
    g->onBulletHitWall(-5.0f, 20.0f, nullptr);
    EXPECT_EQ(g->map->tiles()->getNbElems(), 3) << "no tile walked, none destroyed";
    for (int i = 0; i < 40; ++i)
        frame();
}

TEST_F(GameGLTest, TheEndingStopsTheGameAndFadesTheTextIn)
{
    start();
    Game* g = g_game;
    // Long after the camera's first move.
    g->tweener.clear();
    g->playEnding();
    EXPECT_TRUE(g->running);
    // The end screen comes at the next delayed-call pass.
    rs::exitFrame();
    EXPECT_FALSE(g->running);
    EXPECT_FLOAT_EQ(scene()->cameraPos.x, 0.0f);
    r2::Text* text = dynamic_cast<r2::Text*>(g->viewport->children.back());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->x, 213.0);
    EXPECT_EQ(text->y, 120.0);
    EXPECT_EQ(text->alpha, 0.0);
    // Only the tweener runs now: the text fades in over the default second.
    g->update(0.5);
    EXPECT_NEAR(text->alpha, 0.5, 1e-3);
    const float cameraY = scene()->cameraPos.y;
    g->player->y = 500.0;
    g->update(0.5);
    EXPECT_FLOAT_EQ(scene()->cameraPos.y, cameraY);
}

// ---- Shutdown -----------------------------------------------------------------------------

TEST_F(GameGLTest, EveryShutdownOrderEndsEveryObjectOnce)
{
    struct Order
    {
        const char* name;
        std::function<void(App_GameState*&)> run;
    };
    const Order orders[] = {
        {"application close, then the state",
         [](App_GameState*& st) {
             st->m_scene->destroy();
             st->m_scene = nullptr;
             g_appGameState = nullptr;
             st->leave();
             delete st;
         }},
        {"unload",
         [](App_GameState*& st) {
             st->leave();
             delete st;
         }},
        {"the game ends first",
         [](App_GameState*& st) {
             g_game->destroy();
             EXPECT_EQ(g_game, nullptr);
             st->leave();
             delete st;
         }},
        {"the root ends first",
         [](App_GameState*& st) {
             st->m_scene->findByName("game root")->destroy();
             st->leave();
             delete st;
         }},
        {"the state deleted without unload", [](App_GameState*& st) { delete st; }},
    };
    for (const Order& order : orders)
    {
        SCOPED_TRACE(order.name);
        m_devices->setResolution(1600, 900);
        App_GameState* st = nullptr;
        {
            vtest::AssertCapture quiet;
            st = new App_GameState();
        }
        ASSERT_NE(g_game, nullptr);
        Game* g = g_game;
        // Debris, an explosion with its delayed calls, the ending queued, and a dead enemy
        // taken out of the tree.
        g->onBulletHitWall(100.0f, 100.0f, nullptr);
        g->explode(100.0f, 100.0f, nullptr);
        auto* dead = new Entity(g, g->viewport);
        g->enemies.push_back(dead);
        dead->removeFromParent();
        st->updateState(16);
        st->paint();
        g->playEnding();
        order.run(st);
        EXPECT_EQ(g_game, nullptr);
        EXPECT_EQ(g_appGameState, nullptr);
        EXPECT_TRUE(g_entities.empty());

        // Nodes taken from the pool now are not the game's: the late calls leave them alone.
        std::vector<r2::Graphics*> recycled;
        for (int i = 0; i < 400; ++i)
            recycled.push_back(r2::Graphics::fromPool(nullptr));
        rs::Timer::kr = 1.0;
        rs::Timer::updateDelayedCalls();
        for (r2::Graphics* n : recycled)
        {
            EXPECT_FALSE(n->nodeFlags & r2::NF_InPool);
            EXPECT_EQ(n->color.r, 1.0f);
            n->destroy();
        }
        // The framework again for the next order.
        vtest::AssertCapture quiet;
        r2::init();
    }
}

} // namespace
