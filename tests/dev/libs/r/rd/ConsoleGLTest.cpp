// The console in the real application under the test display: a state runs a scene holding a
// console with the game's font, and the test drives it as a user would, through SDL events and
// the application's own pump (window focus, key presses, typed text). The logged line is drawn
// once the open key shows the console, and a typed command runs on Return: its echo and its
// effect appear in the log.
//
// The scene's clock moves by one fixed step per frame: the console starts shown and fades out
// over its first second, and on the wall clock that second ends after a few frames or after
// dozens, as fast as the shaders compile.

#include "rd/Console.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-game_elements/GameState.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "engine_win32/2-application/WinApplication.h"
#include "platform/Window.h"
#include "r2/Lib.h"
#include "r2/Scene.h"
#include "rd/FontLib.h"
#include "rs/Framework.h"
#include "rs/Timer.h"
#include "rui/InputField.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "support/AssertCapture.h"
#include "support/GLFixture.h"
#include "support/TestEnvironment.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The framework's clock: a thirtieth of a second per frame of the state.
constexpr int64_t kTicksPerFrame = Vantu::PerfCounter::kFrequency / 30;
int64_t g_frameTicks = 0;

struct FrameClock
{
    FrameClock()
    {
        rs::Timer::setCounter([] { return g_frameTicks; });
    }
    ~FrameClock() { rs::Timer::setCounter(nullptr); }
};

// The scene's frame as the game state runs it.
class ConsoleState : public Vantu::GameState
{
public:
    ConsoleState()
    {
        r2::init();
        scene = new r2::Scene(nullptr);
        font = rd::FontLib::get()->loadFont("nokia8", "fonts/nokia8.fnt", r2::TF_NEAREST, r2::SF_BASIC);
        console = new rd::Console(font, scene);
        s_current = this;
    }
    ~ConsoleState() override
    {
        scene->destroy();
        if (s_current == this)
            s_current = nullptr;
    }
    int32_t updateState(int64_t) override
    {
        g_frameTicks += kTicksPerFrame;
        rs::enterFrame();
        scene->processEvents();
        scene->update(rs::Timer::kr);
        rs::exitFrame();
        return -1;
    }
    void paint(Vantu::Graphic* graphic) override
    {
        scene->render(graphic);
        rs::exitFrame();
    }
    using Vantu::GameState::paint;

    static ConsoleState* s_current;
    r2::Scene* scene = nullptr;
    rd::Font* font = nullptr;
    rd::Console* console = nullptr;
};
ConsoleState* ConsoleState::s_current = nullptr;

class ConsoleApp : public Vantu::WinApplication
{
public:
    ConsoleApp() : Vantu::WinApplication(true) {}
    Vantu::GameState* createGameState(int32_t) override { return new ConsoleState; }
    const char* getName() override { return "vantu console test"; }
    // After the state painted and before the frame is shown: light pixels of the strip where the
    // console's lines stand (the bottom of the window, above the command line).
    void appPaint() override
    {
        if (!ConsoleState::s_current)
        {
            Vantu::WinApplication::appPaint();
            return;
        }
        const int lineHeight = ConsoleState::s_current->console->lineHeight;
        constexpr int kStripWidth = 200;
        const int stripHeight = 2 * lineHeight;
        std::vector<uint8_t> rgba(size_t(kStripWidth) * size_t(stripHeight) * 4);
        glReadPixels(0, lineHeight, kStripWidth, stripHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        constexpr int kLight = 200;
        int light = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
            light += rgba[i] > kLight && rgba[i + 1] > kLight && rgba[i + 2] > kLight;
        lightPixels = light;
        // Dear ImGui's frame ends here, as in every application.
        Vantu::WinApplication::appPaint();
    }

    template <typename Condition>
    bool pumpUntil(Condition condition, int timeoutMs = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pumpMessages();
        }
        return true;
    }
    bool pumpFrames(uint64_t count)
    {
        const uint64_t target = getFrameCount() + count;
        return pumpUntil([&] { return getFrameCount() >= target; });
    }

    int lightPixels = -1;
};

uint32_t mainWindowId()
{
    return plat::getWindowId(Vantu::HWNDWindowMgr::getSingleton()->getHWND(0));
}

void pushKey(SDL_Scancode scancode, bool down)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = mainWindowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void pushText(const char* text)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_TEXTINPUT;
    e.text.windowID = mainWindowId();
    std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// The shared fixture's window and context stay for the whole program, and with them the GL
// driver: what the driver keeps is still reachable when the leak check runs.
class ConsoleGLTest : public vtest::GLTest
{
};

TEST_F(ConsoleGLTest, ShowsALoggedLineAndRunsATypedCommand)
{
    Vantu::OGLGraphicContext::SetContextVersion(4, 1);
    const FrameClock clock;
    ConsoleApp app;
    ASSERT_NE(Vantu::FileMgr::getSingleton(), nullptr);
    Vantu::FileMgr::getSingleton()->setBasePath(vtest::sourceDir() + "/res/");
    {
        vtest::AssertCapture quiet;
        app.init();
    }
    ASSERT_TRUE(app.isInitDone());
    ASSERT_TRUE(app.pumpUntil([] { return ConsoleState::s_current != nullptr; }));
    ConsoleState& state = *ConsoleState::s_current;
    ASSERT_NE(state.font, nullptr) << "the game's font";
    rd::Console& console = *state.console;

    SDL_Event focus;
    std::memset(&focus, 0, sizeof(focus));
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    focus.window.windowID = mainWindowId();
    SDL_PushEvent(&focus);

    // Shown from the start, then faded out: a second of frames.
    constexpr uint64_t kFadeFrames = 30;
    ASSERT_TRUE(app.pumpFrames(kFadeFrames + 5));
    ASSERT_FALSE(console.visible) << "faded out, alpha " << console.alpha;

    // Logged while hidden: nothing of it is drawn.
    console.log("HELLO FROM THE LOG");
    ASSERT_TRUE(app.pumpFrames(3));
    EXPECT_FALSE(console.visible);
    EXPECT_EQ(app.lightPixels, 0) << "hidden console";

    // The grave accent opens the console and focuses its command line; the line is drawn.
    pushKey(SDL_SCANCODE_GRAVE, true);
    ASSERT_TRUE(app.pumpFrames(2));
    pushKey(SDL_SCANCODE_GRAVE, false);
    ASSERT_TRUE(app.pumpUntil([&] { return console.hasInputFocus(); }));
    ASSERT_TRUE(app.pumpFrames(2));
    EXPECT_GT(app.lightPixels, 20) << "the logged line's glyphs";

    // Typed text reaches the field through Dear ImGui's character queue.
    pushText("log(6*7)");
    ASSERT_TRUE(app.pumpUntil([&] { return console.input->value == "log(6*7)"; }))
        << "field holds \"" << console.input->value << "\"";

    pushKey(SDL_SCANCODE_RETURN, true);
    ASSERT_TRUE(app.pumpFrames(2));
    pushKey(SDL_SCANCODE_RETURN, false);
    ASSERT_TRUE(app.pumpUntil([&] { return !console.archive.empty(); }));
    ASSERT_TRUE(app.pumpFrames(2));

    std::vector<std::string> contents;
    for (const rd::Console::Line& line : console.lines)
        contents.push_back(line.content);
    EXPECT_EQ(contents, (std::vector<std::string>{"HELLO FROM THE LOG", "log(6*7)", "42"}));
    EXPECT_EQ(console.logText, "HELLO FROM THE LOG\nlog(6*7)\n42\n");
    EXPECT_EQ(console.input->value, "");
    EXPECT_TRUE(console.visible);
    app.close();
    SDL_GL_MakeCurrent(window(), context());
}

} // namespace
