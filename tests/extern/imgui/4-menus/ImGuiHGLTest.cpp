// Dear ImGui inside the real application under the test display: developer windows drawn through
// the engine's graphic interfaces into the game window and checked at chosen pixels, the mouse
// moved and clicked through the platform layer's event pump, a list above 65,535 vertices, and
// the gamepad viewer without a pad and with an SDL virtual pad. A failing check writes the frame
// as a PNG into the test output folder.

#include "extern/imgui/4-menus/ImGuiH.h"
#include "extern/imgui/4-menus/imgui_user.h"

#include "engine_cpp/1-game_elements/GameState.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_win32/1-input/VirtualPads.h"
#include "engine_win32/1-input/WinInputMgr.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "engine_win32/2-application/WinApplication.h"
#include "platform/Input.h"
#include "platform/Window.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLShaderParam.h"
#include "shared/opengl/1-graphics/OGLTestSupport.h"
#include "support/AssertCapture.h"

#include <GL/glew.h>
#include <SDL.h>
#include <sanitizer/lsan_interface.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <lodepng.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vantu;

// The basic shader Dear ImGui's draws use: vertex colour times the texture.
const char* kVertexSource = R"(#version 410 core
uniform mat4 uModelViewProjection;
in vec3 aPosition;
in vec2 aTexcoord0;
in vec4 aColor;
out vec2 vUV;
out vec4 vColor;
void main() { vUV = aTexcoord0; vColor = aColor; gl_Position = uModelViewProjection * vec4(aPosition, 1.0); })";
const char* kFragmentSource = R"(#version 410 core
uniform sampler2D uTexture0;
in vec2 vUV;
in vec4 vColor;
out vec4 oColor;
void main() { oColor = texture(uTexture0, vUV) * vColor; })";

class ImGuiProgram : public vtest::TestProgram
{
public:
    ImGuiProgram() : TestProgram(kVertexSource, kFragmentSource, {{"uTexture0", 1, 0}})
    {
        addParam(new OGLShaderParam(glGetUniformLocation(getGLId(), "uModelViewProjection"), "uModelViewProjection",
                                    SP_MAT4, 1));
    }
    void commitParams() override { OGLShaderProgram::commitParams(); }
};

// What the game state draws inside the Dear ImGui frame.
std::function<void()> g_windows;

class DevState : public GameState
{
public:
    void paint(Graphic*) override
    {
        if (g_windows)
            g_windows();
    }
};

struct ImGuiRgb
{
    int r, g, b;
};

class ImGuiApp : public WinApplication
{
public:
    ImGuiApp() : WinApplication(true) {}
    GameState* createGameState(int32_t) override { return new DevState; }
    const char* getName() override { return "vantu imgui test"; }
    // Dear ImGui renders in the base class; the frame is read back before it is presented.
    void appPaint() override
    {
        WinApplication::appPaint();
        DeviceMgr* device = DeviceMgr::getSingleton();
        m_width = device->getResolutionWidth();
        m_height = device->getResolutionHeight();
        m_pixels.resize(static_cast<size_t>(m_width) * m_height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
    }

    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const uint64_t count = getFrameCount();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (getFrameCount() == count && std::chrono::steady_clock::now() < end)
                pumpMessages();
        }
    }
    // Top-left origin, as Dear ImGui places things.
    ImGuiRgb at(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(m_height - 1 - y) * m_width + x) * 4;
        return ImGuiRgb{m_pixels[i], m_pixels[i + 1], m_pixels[i + 2]};
    }
    void writePng(const std::string& name) const
    {
        const char* dir = std::getenv("VANTU_TEST_OUTPUT_DIR");
        std::vector<uint8_t> flipped(m_pixels.size());
        const size_t row = static_cast<size_t>(m_width) * 4;
        for (int y = 0; y < m_height; ++y)
            std::copy_n(&m_pixels[(m_height - 1 - y) * row], row, &flipped[y * row]);
        const std::string path = std::string(dir ? dir : ".") + "/" + name + ".png";
        lodepng_encode32_file(path.c_str(), flipped.data(), m_width, m_height);
        ADD_FAILURE() << "frame written to " << path;
    }

    std::vector<uint8_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
};

bool near(const ImGuiRgb& a, const ImGuiRgb& b, int tolerance = 3)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string str(const ImGuiRgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

ImGuiRgb styleColor(ImGuiCol col)
{
    const ImVec4 c = ImGui::GetStyle().Colors[col];
    // Over the black the frame starts with.
    return ImGuiRgb{int(c.x * c.w * 255.0f + 0.5f), int(c.y * c.w * 255.0f + 0.5f), int(c.z * c.w * 255.0f + 0.5f)};
}

void push(SDL_Event e)
{
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void pushMotion(int x, int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = plat::getWindowId(HWNDWindowMgr::getSingleton()->getHWND(0));
    e.motion.x = x;
    e.motion.y = y;
    push(e);
}

void pushButton(int x, int y, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = plat::getWindowId(HWNDWindowMgr::getSingleton()->getHWND(0));
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    push(e);
}

// Allocations made on this thread while it lives are not reported as leaks. A build without
// the address sanitizer has no leak checker to pause.
#if defined(__SANITIZE_ADDRESS__)
struct LeakCheckPause
{
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
};
#else
struct LeakCheckPause
{
};
#endif

class ImGuiHGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Leaks are checked by the window tests; these leave the sanitizer's own bookkeeping of
        // the desktop libraries' allocations (stacks that reach no frame of ours) behind.
        m_leakGuard = std::make_unique<LeakCheckPause>();
        OGLGraphicContext::SetContextVersion(4, 1);
        // A run without a desktop has no focused window: the test's window counts as focused.
        plat::input::setFocusQuery([] { return true; });
        m_app = std::make_unique<ImGuiApp>();
        m_app->init();
        ASSERT_TRUE(ImGuiH::isInitialised());
        ImGui::GetIO().IniFilename = nullptr;
        m_program = std::make_unique<ImGuiProgram>();
        Graphic::setBasicShader(kBasicShaderVertexColor | kBasicShaderTexture, m_program.get());
    }
    void TearDown() override
    {
        g_windows = nullptr;
        Graphic::releaseBasicShaders();
        m_program.reset();
        m_app->close();
        m_app.reset();
        plat::input::setFocusQuery(nullptr);
        m_leakGuard.reset();
    }
    void check(bool ok, const std::string& what)
    {
        EXPECT_TRUE(ok) << what;
        if (!ok && !m_pngWritten)
        {
            m_app->writePng(::testing::UnitTest::GetInstance()->current_test_info()->name());
            m_pngWritten = true;
        }
    }

    std::unique_ptr<LeakCheckPause> m_leakGuard;
    std::unique_ptr<ImGuiApp> m_app;
    std::unique_ptr<ImGuiProgram> m_program;
    bool m_pngWritten = false;
};

} // namespace

TEST_F(ImGuiHGLTest, WindowsDrawAndTheMouseGoesToThem)
{
    vtest::AssertCapture capture;
    static int s_clicks = 0;
    static ImVec2 s_buttonMin, s_buttonMax;
    s_clicks = 0;
    g_windows = [] {
        ImGui::SetNextWindowPos(ImVec2(700, 40), ImGuiCond_Once);
        ImGui::ShowDemoWindow();
        ImGui::SetNextWindowPos(ImVec2(100, 80), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Always);
        ImGui::Begin("Probe", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::Text("Hello from the engine");
        ImGuiUser::ValueVector2("position", Vector2(3, 4), true, "%.1f");
        if (ImGui::Button("Click me", ImVec2(120, 30)))
            ++s_clicks;
        s_buttonMin = ImGui::GetItemRectMin();
        s_buttonMax = ImGui::GetItemRectMax();
        ImGui::End();
    };
    m_app->frames(3);

    // Background inside the probe window, black outside every window, text drawn in it.
    const ImGuiRgb windowBg = styleColor(ImGuiCol_WindowBg);
    check(near(m_app->at(380, 260), windowBg),
          "window background " + str(m_app->at(380, 260)) + " wants " + str(windowBg));
    check(near(m_app->at(50, 650), ImGuiRgb{0, 0, 0}), "outside " + str(m_app->at(50, 650)));
    int bright = 0;
    for (int y = 80; y < 140; ++y)
        for (int x = 100; x < 300; ++x)
            bright += m_app->at(x, y).r > 200 && m_app->at(x, y).g > 200;
    check(bright > 50, "text pixels: " + std::to_string(bright));

    // Over the button: its hovered colour; the game's mouse queries see nothing.
    const int bx = static_cast<int>(s_buttonMin.x) + 2, by = static_cast<int>(s_buttonMin.y) + 2;
    pushMotion(bx + 20, by + 10);
    m_app->frames(3);
    const ImGuiRgb hovered = styleColor(ImGuiCol_ButtonHovered);
    check(near(m_app->at(bx, by), hovered), "hovered button " + str(m_app->at(bx, by)) + " wants " + str(hovered));
    InputMgr* input = InputMgr::getSingleton();
    EXPECT_TRUE(input->isMouseDisabled());

    pushButton(bx + 20, by + 10, true);
    m_app->frames(3);
    EXPECT_FALSE(input->isTouchDown()) << "a press on a developer window reaches the game";
    const ImGuiRgb active = styleColor(ImGuiCol_ButtonActive);
    check(near(m_app->at(bx, by), active), "pressed button " + str(m_app->at(bx, by)) + " wants " + str(active));
    pushButton(bx + 20, by + 10, false);
    m_app->frames(2);
    EXPECT_EQ(s_clicks, 1);

    // Away from every window the game has its mouse back.
    pushMotion(50, 650);
    m_app->frames(2);
    pushButton(50, 650, true);
    m_app->frames(2);
    EXPECT_FALSE(input->isMouseDisabled());
    EXPECT_TRUE(input->isTouchDown());
    pushButton(50, 650, false);
    m_app->frames(2);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(ImGuiHGLTest, ListAboveSixteenBitIndicesDraws)
{
    vtest::AssertCapture capture;
    g_windows = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(1280, 720), ImGuiCond_Always);
        ImGui::Begin("Big", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar);
        ImDrawList* list = ImGui::GetWindowDrawList();
        // 4 vertices a square, 20,000 squares; the last ones are green.
        for (int i = 0; i < 20000; ++i)
        {
            const float x = 20.0f + static_cast<float>(i % 200) * 6.0f, y = 20.0f + static_cast<float>(i / 200) * 6.0f;
            list->AddRectFilled(ImVec2(x, y), ImVec2(x + 4, y + 4),
                                i >= 19800 ? IM_COL32(0, 255, 0, 255) : IM_COL32(255, 0, 0, 255));
        }
        ImGui::End();
    };
    m_app->frames(2);
    ImDrawData* data = ImGui::GetDrawData();
    int biggest = 0;
    for (int n = 0; n < data->CmdListsCount; ++n)
        biggest = std::max(biggest, data->CmdLists[n]->VtxBuffer.Size);
    EXPECT_GT(biggest, 0xFFFF);
    check(near(m_app->at(22, 22), ImGuiRgb{255, 0, 0}), "first square " + str(m_app->at(22, 22)));
    const int lastX = 20 + 199 * 6 + 2, lastY = 20 + 99 * 6 + 2;
    check(near(m_app->at(lastX, lastY), ImGuiRgb{0, 255, 0}), "last square " + str(m_app->at(lastX, lastY)));
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(ImGuiHGLTest, GamepadViewerShowsAVirtualPad)
{
    vtest::AssertCapture capture;
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    static std::string s_text;
    g_windows = [] {
        ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(1200, 700), ImGuiCond_Always);
        // The log opens the collapsing headers and records every text drawn; the window's end
        // hands it to the clipboard, which is the test's here.
        ImGui::GetIO().SetClipboardTextFn = [](void*, const char* text) { s_text = text; };
        s_text.clear();
        // Slot 0's section open, as a click on its header leaves it.
        if (ImGuiWindow* viewer = ImGui::FindWindowByName("Gamepad viewer"))
        {
            const int slot = 0;
            viewer->StateStorage.SetInt(ImHashStr("Gamepad", 0, ImHashData(&slot, sizeof(slot), viewer->ID)), 1);
        }
        ImGui::LogToClipboard();
        InputMgr::getSingleton()->showGamepadViewer();
    };
    m_app->frames(2);
    EXPECT_NE(s_text.find("Request resync"), std::string::npos) << s_text;
    EXPECT_EQ(s_text.find("Pad number"), std::string::npos) << s_text;

    {
        std::unique_ptr<vtest::VirtualPad> pad = vtest::attachXboxPad();
        pad->button(vtest::kVA, true); // raw button 10 in the XInput layout
        pad->axis(0, 32767);
        WinInputMgr* input = static_cast<WinInputMgr*>(InputMgr::getSingleton());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s_text.find("Cross: 1.0000") == std::string::npos && std::chrono::steady_clock::now() < end)
            m_app->frames(1);
        EXPECT_TRUE(input->isDeviceConnected(0));
        EXPECT_NE(s_text.find("Pad number: 0"), std::string::npos) << s_text;
        EXPECT_NE(s_text.find("IsXInput: true"), std::string::npos) << s_text;
        EXPECT_NE(s_text.find("Buttons[10] = 1"), std::string::npos) << s_text;
        EXPECT_NE(s_text.find("Axis[0] = 1.000000"), std::string::npos) << s_text;
        EXPECT_NE(s_text.find("Left stick:  (1.0000, "), std::string::npos) << s_text;
        EXPECT_NE(s_text.find("Cross: 1.0000"), std::string::npos) << s_text;
        EXPECT_NE(s_text.find("Circle: 0.0000"), std::string::npos) << s_text;
        pad->detach();
        m_app->frames(3);
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    EXPECT_EQ(capture.count(), 0u);
}
