/*
 * Sets up the window and graphics and ties the game state to the platform application's life. The
 * constructor fixes the graphics settings, init sizes and shows the window, update runs a frame
 * and lets the test hooks stop the program, and close ends the scene before the base class shuts
 * down. Resizing and closing reach the running game through the global g_appGameState, so both
 * check it and its scene first.
 */
#include "game/GAMEApplication.h"

#include "engine_cpp/1-files/PersistentMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "game/App_GameState.h"
#include "game/PixelScene.h"
#include "rs/Framework.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include <cstring>

GAMEApplication::GAMEApplication() : Vantu::WinApplication(true)
{
    // The current settings are read, changed and put back, so the fields not named here keep their
    // values.
    Vantu::GraphicContextSettings settings = Vantu::GraphicContext::GetSettings();
    settings.m_numCBufferSlots[0] = 4;
    settings.m_numCBufferSlots[1] = 4;
    settings.m_numCBufferSlots[2] = 4;
    settings.m_numTextureSlots[0] = 1;
    settings.m_numTextureSlots[1] = 8;
    settings.m_numTextureSlots[2] = 1;
    settings.m_numRWBufferSlots[0] = 1;
    settings.m_numRWBufferSlots[1] = 0;
    settings.m_numRWBufferSlots[2] = 1;
    settings.m_numRWTextureSlots[0] = 0;
    settings.m_numRWTextureSlots[1] = 0;
    settings.m_numRWTextureSlots[2] = 0;
    settings.m_numContexts = 2;
    Vantu::GraphicContext::SetSettings(settings);
    Vantu::OGLGraphicContext::SetContextVersion(4, 1);
    setFrameTimes(16, 100);
    setFirstStateIndex(0);
    setTransition(nullptr);
}

GAMEApplication::~GAMEApplication() = default;

void GAMEApplication::onResolutionChange(int32_t displayIndex)
{
    Vantu::WinApplication::onResolutionChange(displayIndex);
    if (g_appGameState && g_appGameState->m_scene)
        g_appGameState->resize(float(rs::getScreenWidth()), float(rs::getScreenHeight()));
}

void GAMEApplication::init()
{
    Vantu::WinApplication::init();
    if (Vantu::PersistentMgr* persistent = Vantu::PersistentMgr::getSingleton())
        persistent->setSaveRoot(u"\\ovk\\");
    // Without its window there is nothing to size or show; the program ends (see main).
    if (!Vantu::HWNDWindowMgr::isInitComplete())
        return;
    // Windowed, not resizable by its frame.
    setResolution(1600, 900, 12u);
    // Shown after the sizing, so the window first appears at 1600 by 900.
    showWindow(true);
}

void GAMEApplication::update(int64_t frameTimeMs)
{
    Vantu::WinApplication::update(frameTimeMs);
    if (m_hooks.afterFrame(getFrameCount() + 1, rs::getScreenWidth(), rs::getScreenHeight()))
        quit();
}

void GAMEApplication::close()
{
    if (g_appGameState && g_appGameState->m_scene)
    {
        // The game and its agents end with the scene.
        g_appGameState->m_scene->destroy();
        g_appGameState->m_scene = nullptr;
    }
    // Both pointers are null before the base class closes, so a resolution change arriving during
    // the shutdown finds nothing to resize.
    g_appGameState = nullptr;
    Vantu::WinApplication::close();
}

Vantu::GameState* GAMEApplication::createGameState(int32_t)
{
    return new App_GameState();
}

void GAMEApplication::parseCommandLine(int argc, const char* const* argv, Options& options)
{
    if (!argv)
        return;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (!arg)
            continue;
        if (strlen(arg) >= 2 && strncmp(arg, "--", 2) == 0 && i + 1 < argc && argv[i + 1])
        {
            options.emplace(arg + 2, argv[i + 1]);
            // The value is stepped over, so it may itself begin with a dash: "--offset -5 -mute"
            // stores offset as "-5" and mute as empty.
            ++i;
        }
        else if (arg[0] == '-')
        {
            options.emplace(arg + 1, std::string());
        }
    }
}
