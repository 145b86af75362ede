// The Dear ImGui integration without a window: input fed from a scripted input manager, the
// capture flags, the frame guard, the renderer over the recording graphic back end (16-bit
// indices split by vertex offset, texture and program changes, clipping), the resolution change
// and the platform side's DPI answers.

#include "extern/imgui/4-menus/ImGuiFonts.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "extern/imgui/4-menus/ImGuiHWin.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/1-time/TimeMgr.h"
#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"
#include "support/SmallFileSystem.h"
#include "support/SysLogFile.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

using namespace Vantu;
using vtest::RecordingContext;
using vtest::RecordingGraphicBackend;

namespace {

// Keeps its value in an array of its own and uploads nothing, so a test can read back from m_value
// what the renderer set.
class ValueParam : public ShaderParam
{
public:
    // The base class receives the address of m_value before that member is initialised. Anything
    // the base constructor wrote through it would be zeroed again by the member's own initialiser.
    ValueParam(const char* name, int32_t type) : ShaderParam(name, type, 1, m_value) {}
    void upload() override {}
    float m_value[16] = {};
};

// A program without shader source: five matrix parameters and one float. The float stays reachable
// through m_tint, so a test can see whether a value given by name arrived.
class FakeProgram : public ShaderProgram
{
public:
    FakeProgram()
    {
        for (const char* name : {"uModelView", "uProjection", "uModelViewProjection", "uModelViewIT", "uTextureMatrix"})
            addParam(new ValueParam(name, SP_MAT4));
        addParam(m_tint = new ValueParam("uTint", SP_FLOAT));
    }
    ValueParam* m_tint = nullptr;
};

class FakeTexture : public Texture
{
public:
    FakeTexture()
    {
        // Only a size is set and no pixels are loaded, since the tests compare textures by
        // address.
        m_width = 4;
        m_height = 4;
    }
};

// Key values per device and key, with the previous frame's kept for the edges.
class FakeInput : public InputMgr
{
public:
    void init() override {}
    void close() override {}
    void resetStates() override {}
    // Reports a position on every call, and the window and previous-position queries forward here.
    // The previous position therefore equals the current one, and no movement shows between
    // frames.
    bool getTouchPosition(uint16_t& x, uint16_t& y) override
    {
        x = m_x;
        y = m_y;
        return true;
    }
    bool getTouchWindowPosition(uint16_t& x, uint16_t& y) override { return getTouchPosition(x, y); }
    // The request is only recorded. m_x and m_y stay where the test put them, so a warp does not
    // feed back into the next frame's position.
    void setCursorPosition(int32_t x, int32_t y) override { m_warps.push_back({x, y}); }
    bool getPreviousTouchPosition(uint16_t& x, uint16_t& y) override { return getTouchPosition(x, y); }
    // Any non-zero value counts as down, negative ones included: an axis at -0.6 is "down" as
    // well.
    bool isKeyDown(int32_t device, int32_t key) override { return getKeyValue(device, key) != 0.0f; }
    bool wasKeyDown(int32_t device, int32_t key) override { return getPreviousKeyValue(device, key) != 0.0f; }
    float getKeyValue(int32_t device, int32_t key) override { return value(m_cur, device, key); }
    float getPreviousKeyValue(int32_t device, int32_t key) override { return value(m_prev, device, key); }
    bool isDeviceConnected(int32_t) override { return true; }
    void showCursor(bool show) override { m_cursorShown = show; }

    // The next frame's values become current.
    void step()
    {
        // The current values must be saved before they are overwritten, or press and release edges
        // would vanish. m_next is left as it is, so a key set once stays held over further steps
        // until clear() or a set to 0.
        m_prev = m_cur;
        m_cur = m_next;
    }
    void set(int32_t device, int32_t key, float v) { m_next[{device, key}] = v; }
    void clear() { m_next.clear(); }

    uint16_t m_x = 0, m_y = 0;
    std::vector<std::pair<int32_t, int32_t>> m_warps;
    bool m_cursorShown = false;

private:
    using Values = std::map<std::pair<int32_t, int32_t>, float>;
    static float value(const Values& v, int32_t device, int32_t key)
    {
        // A key that was never set reads as 0. Looking it up with find leaves the map unchanged,
        // which operator[] would not.
        auto it = v.find({device, key});
        return it == v.end() ? 0.0f : it->second;
    }
    Values m_prev, m_cur, m_next;
};

// A clock that stands at one instant, 5 ms or 5000 us, so the time measured between two frames is
// zero.
class StillClock : public TimeMgr
{
public:
    void init() override {}
    void close() override {}
    int64_t getTimeMs() override { return 5; }
    int64_t getTimeUs() override { return 5000; }
    int64_t getSystemTimeUs() override { return 5000; }
};

class ImGuiHTest : public ::testing::Test
{
protected:
    // Puts the device size, the current graphic context with an open frame, the basic shaders and
    // the current graphic in place before ImGuiH::init runs.
    void SetUp() override
    {
        m_devices.setResolution(kWidth, kHeight);
        m_devices.setCurrentSize(kWidth, kHeight);
        GraphicContext::SetCurrent(&m_context);
        m_impl = static_cast<RecordingContext*>(m_context.GetImpl());
        m_context.BeginFrame();
        // The values 0 to 15 cover each combination of four flag bits. Each gets its own program,
        // stored at the index equal to its flags, so a test can tell from the address which shader
        // the renderer picked.
        for (uint32_t flags = 0; flags < 16; ++flags)
        {
            m_programs.push_back(std::make_unique<FakeProgram>());
            Graphic::setBasicShader(flags, m_programs.back().get());
        }
        Graphic::setCurrent(&m_graphic);
        ImGuiH::init();
        // With no file name Dear ImGui neither loads nor saves settings. The name belongs to the
        // context, so this has to follow init and is repeated after each later init in these
        // tests.
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override
    {
        // Runs while the graphic context is still current. The statics pointing at the fixture's
        // members are then cleared, because those members are destroyed after this body.
        ImGuiH::shutdown();
        Graphic::setCurrent(nullptr);
        Graphic::releaseBasicShaders();
        Graphic::resetStates();
        GraphicContext::SetCurrent(nullptr);
    }

    // One frame: the input's next state, newFrame, the caller's windows, render.
    void frame(const std::function<void()>& windows = {})
    {
        // The step comes first so that what the test has just set is current when newFrame reads
        // the input. Values set after this call wait for the next frame.
        m_input.step();
        ImGuiH::newFrame();
        if (windows)
            windows();
        ImGuiH::render(&m_graphic);
    }

    static constexpr int32_t kWidth = 800;
    static constexpr int32_t kHeight = 600;

    // Members are built in this order and destroyed in reverse. The recording back end thus exists
    // before m_context, whose implementation SetUp casts to RecordingContext, and it outlives that
    // context.
    RecordingGraphicBackend m_backend;
    DeviceMgr m_devices;
    GraphicContext m_context;
    // Borrowed from m_context, which must outlive its use; the tests read the recorded draws and
    // calls through it.
    RecordingContext* m_impl = nullptr;
    std::vector<std::unique_ptr<FakeProgram>> m_programs;
    Graphic m_graphic;
    FakeInput m_input;
};

// What Dear ImGui was given for the frame, taken before its new frame runs (the frame's end
// clears the wheel and the typed characters).
struct InputSnapshot
{
    ImVec2 mousePos;
    bool mouseDown[5];
    float mouseWheel;
    bool keysDown[512];
    bool ctrl, shift, alt;
};
// Global because the new-frame callback is a plain function and cannot capture. Each frame
// overwrites it, so it must be checked before the next one runs.
InputSnapshot g_snapshot;

void takeSnapshot()
{
    const ImGuiIO& io = ImGui::GetIO();
    g_snapshot.mousePos = io.MousePos;
    // The number of elements copied comes from Dear ImGui's array, so the snapshot's array must be
    // at least as long. The same goes for the keys below.
    std::copy(std::begin(io.MouseDown), std::end(io.MouseDown), g_snapshot.mouseDown);
    g_snapshot.mouseWheel = io.MouseWheel;
    std::copy(std::begin(io.KeysDown), std::end(io.KeysDown), g_snapshot.keysDown);
    g_snapshot.ctrl = io.KeyCtrl;
    g_snapshot.shift = io.KeyShift;
    g_snapshot.alt = io.KeyAlt;
}

// Leaves the window open: the caller must end it with one ImGui::End. Position and size are forced
// in each frame, which keeps the coordinates a test relies on fixed.
void fixedWindow(const char* name, ImVec2 pos, ImVec2 size)
{
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoSavedSettings);
}

} // namespace

// ---- Input ----

TEST_F(ImGuiHTest, InputReachesDearImGuiAsTheEngineReportsIt)
{
    // Registered callbacks outlive ImGuiH::shutdown, so they also outlive this fixture. The guard
    // keeps a repeated run in the same process from registering the snapshot twice.
    static bool s_registered = false;
    if (!s_registered)
        ImGuiH::addNewFrameCallback(takeSnapshot);
    s_registered = true;
    ImGuiIO& io = ImGui::GetIO();
    struct Row
    {
        const char* what;
        std::function<void(FakeInput&)> set;
        std::function<void(const InputSnapshot&)> check;
    };
    const std::vector<Row> rows = {
        {"cursor in window coordinates",
         [](FakeInput& in) {
             in.m_x = 10;
             in.m_y = 20;
         },
         [](const InputSnapshot& io) {
             EXPECT_EQ(io.mousePos.x, 10.0f);
             EXPECT_EQ(io.mousePos.y, 20.0f);
         }},
        {"right and middle buttons",
         [](FakeInput& in) {
             in.set(kDeviceMouse, kKeyMouseRight, 1);
             in.set(kDeviceMouse, kKeyMouseMiddle, 1);
         },
         [](const InputSnapshot& io) {
             EXPECT_TRUE(io.mouseDown[1]);
             EXPECT_TRUE(io.mouseDown[2]);
             EXPECT_FALSE(io.mouseDown[0]);
         }},
        {"three notches up give one", [](FakeInput& in) { in.set(kDeviceMouse, kKeyMouseWheel, 3); },
         [](const InputSnapshot& io) { EXPECT_EQ(io.mouseWheel, 1.0f); }},
        {"two and a half down give minus one", [](FakeInput& in) { in.set(kDeviceMouse, kKeyMouseWheel, -2.5f); },
         [](const InputSnapshot& io) { EXPECT_EQ(io.mouseWheel, -1.0f); }},
        {"keypad Enter counts as Enter", [](FakeInput& in) { in.set(kDeviceKeyboard, 91, 1); },
         [](const InputSnapshot& io) {
             // Engine code 91 is the keypad's Enter and must also raise 107, the code the key map
             // gives for Enter. Dear ImGui's own keypad entry stays unmapped, as the check for -1
             // below shows.
             EXPECT_TRUE(io.keysDown[107]);
             EXPECT_TRUE(io.keysDown[91]);
         }},
        {"right-hand modifiers",
         [](FakeInput& in) {
             // The three codes are set together and each modifier is checked. The next row does
             // the same with the left-hand codes, so either side alone has to be enough.
             in.set(kDeviceKeyboard, 69, 1);
             in.set(kDeviceKeyboard, 71, 1);
             in.set(kDeviceKeyboard, 67, 1);
         },
         [](const InputSnapshot& io) {
             EXPECT_TRUE(io.ctrl);
             EXPECT_TRUE(io.shift);
             EXPECT_TRUE(io.alt);
         }},
        {"left-hand modifiers",
         [](FakeInput& in) {
             in.set(kDeviceKeyboard, 68, 1);
             in.set(kDeviceKeyboard, 70, 1);
             in.set(kDeviceKeyboard, 66, 1);
         },
         [](const InputSnapshot& io) {
             EXPECT_TRUE(io.ctrl);
             EXPECT_TRUE(io.shift);
             EXPECT_TRUE(io.alt);
         }},
        {"letters by engine code",
         [](FakeInput& in) {
             in.set(kDeviceKeyboard, 29, 1);
             in.set(kDeviceKeyboard, 54, 1);
         },
         [](const InputSnapshot& io) {
             EXPECT_TRUE(io.keysDown[29]);
             EXPECT_TRUE(io.keysDown[54]);
             // The row before this one held the modifiers, so this also shows that they are
             // released once their keys are gone.
             EXPECT_FALSE(io.ctrl);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Without this the keys of earlier rows would still be held, since step() does not empty
        // the pending values.
        m_input.clear();
        row.set(m_input);
        frame();
        row.check(g_snapshot);
    }

    // The legacy key map is indexed by engine code.
    const std::pair<ImGuiKey, int> keys[] = {{ImGuiKey_Tab, 109},      {ImGuiKey_LeftArrow, 72},
                                             {ImGuiKey_DownArrow, 73}, {ImGuiKey_Enter, 107},
                                             {ImGuiKey_Escape, 106},   {ImGuiKey_A, 29},
                                             {ImGuiKey_V, 50},         {ImGuiKey_Z, 54},
                                             {ImGuiKey_Backspace, 105}};
    for (auto [key, code] : keys)
        EXPECT_EQ(io.KeyMap[key], code) << key;
    EXPECT_EQ(io.KeyMap[ImGuiKey_KeyPadEnter], -1);
}

TEST_F(ImGuiHTest, PrimaryButtonHoldsFromPressEdgeToReleaseEdge)
{
    ImGuiIO& io = ImGui::GetIO();
    // Frame 0 is the press edge and frame 3 the release edge. Frames 1, 2 and 4 have no edge, so
    // the button has to keep its state through them.
    const bool held[] = {true, true, true, false, false};
    for (int f = 0; f < 5; ++f)
    {
        m_input.clear();
        if (held[f])
            m_input.set(kDeviceMouse, kKeyMouseLeft, 1);
        frame();
        EXPECT_EQ(io.MouseDown[0], held[f]) << "frame " << f;
    }
}

TEST_F(ImGuiHTest, GamepadNavigationOnlyWhileEnabled)
{
    ImGuiIO& io = ImGui::GetIO();
    // Device 0 is the pad. The checks below show the mapping: key 18 activates, key 7 is the
    // stick's vertical axis with up positive, and key 4 the horizontal one with left negative.
    m_input.set(0, 18, 1);
    m_input.set(0, 7, 0.95f);
    m_input.set(0, 4, -0.6f);
    frame();
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 0.0f);
    EXPECT_FALSE(ImGuiH::isNavGamepad());

    // The pad's values are not set again: they stay pending in the input, so the next frame sees
    // the same pad and differs only by this switch.
    ImGuiH::setNavGamepad(true);
    EXPECT_TRUE(ImGuiH::isNavGamepad());
    // Inputs are read before Dear ImGui's frame, so the check runs in a new-frame callback.
    static float s_nav[ImGuiNavInput_COUNT];
    // The lambda captures nothing because the callback is a plain function, hence the static
    // array. It remains registered after the test but touches only static storage and Dear ImGui's
    // current state.
    ImGuiH::addNewFrameCallback(
        [] { std::copy(std::begin(ImGui::GetIO().NavInputs), std::end(ImGui::GetIO().NavInputs), s_nav); });
    frame();
    EXPECT_EQ(s_nav[ImGuiNavInput_Activate], 1.0f);
    EXPECT_EQ(s_nav[ImGuiNavInput_LStickUp], 1.0f); // (0.95 - 0.3) / 0.6, capped
    EXPECT_EQ(s_nav[ImGuiNavInput_LStickDown], 0.0f);
    // The stick stands at -0.6, which gives (0.6 - 0.3) / 0.6 = 0.5 on the left side; the opposite
    // direction stays at 0.
    EXPECT_FLOAT_EQ(s_nav[ImGuiNavInput_LStickLeft], 0.5f);
    EXPECT_EQ(s_nav[ImGuiNavInput_LStickRight], 0.0f);
    EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);

    m_input.clear();
    // 0.2 lies below the 0.3 where the stick starts to count, so the result is 0 and not a
    // negative value.
    m_input.set(0, 7, 0.2f);
    frame();
    EXPECT_EQ(s_nav[ImGuiNavInput_LStickUp], 0.0f);
    EXPECT_EQ(s_nav[ImGuiNavInput_Activate], 0.0f);
    ImGuiH::setNavGamepad(false);
}

TEST_F(ImGuiHTest, DearImGuiTakesTheDeviceItWants)
{
    // Mouse over a window: from the frame Dear ImGui knows the window is there.
    m_input.m_x = 50;
    // (50, 50) lies inside the window placed at the origin with a size of 200 by 200; the later
    // (500, 500) lies outside it.
    m_input.m_y = 50;
    auto windows = [] {
        fixedWindow("Tool", ImVec2(0, 0), ImVec2(200, 200));
        ImGui::Text("over here");
        ImGui::End();
    };
    frame(windows);
    frame(windows);
    EXPECT_TRUE(m_input.isMouseDisabled());
    EXPECT_TRUE(m_input.isMouseCapturedThisFrame());
    EXPECT_FALSE(m_input.isKeyboardDisabled());

    // The flags are clear while the next frame's input is read.
    static bool s_clearAtRead = false;
    static FakeInput* s_input = nullptr;
    s_input = &m_input;
    // The callback stays registered after this test: it reads the input only while it lives.
    ImGuiH::addNewFrameCallback([] {
        if (s_input)
            s_clearAtRead = !s_input->isMouseDisabled() && !s_input->isKeyboardDisabled();
    });

    m_input.m_x = 500;
    m_input.m_y = 500;
    frame(windows);
    // The preceding frame had left the mouse disabled, so true here means the flag was cleared
    // before the callbacks ran. The variable starts as false, so it also proves that the callback
    // was called.
    EXPECT_TRUE(s_clearAtRead);
    EXPECT_FALSE(m_input.isMouseDisabled());

    // A focused text field takes the keyboard.
    static char s_text[32] = "";
    auto field = [] {
        fixedWindow("Field", ImVec2(300, 300), ImVec2(200, 100));
        ImGui::SetKeyboardFocusHere();
        ImGui::InputText("text", s_text, sizeof(s_text));
        ImGui::End();
    };
    // Focus is given in the frame after the request, the capture is known in the one after that.
    frame(field);
    frame(field);
    frame(field);
    EXPECT_TRUE(m_input.isKeyboardDisabled());
    // The fixture's input dies with this test while the callback stays registered. Only EXPECT
    // checks stand above, so this line is reached even when one fails; an ASSERT would return
    // early and leave the pointer dangling.
    s_input = nullptr;
}

// ---- Settings file ----

TEST_F(ImGuiHTest, SettingsFilesThatCannotBeSettingsAreRefusedAndKept)
{
    namespace fs = std::filesystem;
    // Dear ImGui keeps the pointer given as IniFilename and makes no copy, so the string has to
    // outlive the frames and the shutdown that use it.
    static std::string s_path;
    s_path = vtest::tempRoot() + "/imgui-settings/imgui.ini";
    fs::create_directories(fs::path(s_path).parent_path());
    const std::string window = "[Window][Kept]\nPos=33,44\nSize=50,60\nCollapsed=0\n\n";
    std::string big;
    // Grows to at least 10 << 20 = 10,485,760 bytes of well-formed sections. Nothing in the text
    // is malformed, so its size is what sets this case apart. Using the current length as the name
    // keeps the sections distinct.
    while (big.size() < (10u << 20))
        big += "[Window][W" + std::to_string(big.size()) + "]\nPos=1,1\nSize=9,9\n\n";
    // A valid section comes first and broken lines follow, so the case asks that the good part is
    // still read. The zero byte is appended separately because a literal converted to a string
    // would end at it.
    std::string garbage = window + "\x01\xff[[[]]=\n==\n[Window]\n\x80\x81";
    garbage.push_back('\0');
    garbage += "Pos=1,2";

    struct Case
    {
        const char* name;
        bool folder;
        std::string text;
        bool read; // its settings reach Dear ImGui
    };
    const Case cases[] = {
        {"a folder", true, "", false},
        {"10 MB", false, big, false},
        {"garbage", false, garbage, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes either kind of leftover, the plain file or the folder with its content, before
        // the next case uses the same path.
        fs::remove_all(s_path);
        if (c.folder)
            fs::create_directories(s_path + "/inside");
        else
            std::ofstream(s_path, std::ios::binary).write(c.text.data(), std::streamsize(c.text.size()));
        // A new context is needed because Dear ImGui loads its settings once, in the first frame.
        // The path must therefore be set after init and before the frame below.
        ImGuiH::shutdown();
        ImGuiH::init();
        ImGui::GetIO().IniFilename = s_path.c_str();
        ImVec2 pos;
        frame([&] {
            // No position is requested, so the one read back can only be Dear ImGui's default or
            // the one from the file, 33,44.
            ImGui::Begin("Kept");
            pos = ImGui::GetWindowPos();
            ImGui::End();
        });
        // A refused file shows as a file name reset to null, which also leaves the later saves
        // without a target.
        EXPECT_EQ(ImGui::GetIO().IniFilename != nullptr, c.read);
        if (c.read)
        {
            EXPECT_EQ(pos.x, 33.0f);
            EXPECT_EQ(pos.y, 44.0f);
        }
        // Shutting down saves the settings of a file that was read, never over one refused.
        ImGuiH::shutdown();
        if (c.folder)
        {
            // The inner folder makes the path a non-empty directory, so its survival shows that
            // nothing was removed to make room for a file.
            EXPECT_TRUE(fs::is_directory(s_path + "/inside"));
        }
        else if (!c.read)
        {
            EXPECT_EQ(fs::file_size(s_path), c.text.size());
        }
        // TearDown and the next case both call shutdown, and a shutdown without a context is
        // reported as an assertion, so each case must end initialised.
        ImGuiH::init();
        ImGui::GetIO().IniFilename = nullptr;
    }
    fs::remove_all(fs::path(s_path).parent_path());
}

// The settings are saved whole or not at all: on a full disk the old file stays byte for byte,
// both for the save of a frame and for the one of the shutdown, and the failure is logged and
// told once on the standard error, where a player sees it.
TEST_F(ImGuiHTest, ASettingsSaveOnAFullDiskKeepsTheOldFile)
{
    namespace fs = std::filesystem;
    const std::string root = vtest::tempRoot() + "/imgui-full";
    const std::string small = root + "/small";
    const std::string logPath = root + "/log.txt";
    const std::string errPath = root + "/stderr.txt";
    fs::remove_all(root);
    std::string old;
    // Sections of 50 or 51 bytes are added until 4000 is reached, which happens at 79 sections and
    // 4019 bytes. The file thus stays below one 4096-byte page.
    for (int i = 0; old.size() < 4000; ++i)
        old += "[Window][Old " + std::to_string(i) + "]\nPos=10,10\nSize=90,90\nCollapsed=0\n\n";
    // The body runs in a child process, so it reports through its return value instead of EXPECT.
    // Each kind of failure has its own bit: a result of 6 means that both the frame's save and the
    // shutdown's changed the file.
    const int result = vtest::inSmallFileSystem(small, [&] {
        int failures = 0;
        static std::string s_path;
        s_path = small + "/imgui.ini";
        std::ofstream(s_path, std::ios::binary) << old;
        // The rest of the disk taken.
        {
            // Written page by page and flushed each time, so a full disk shows in the stream's
            // state at once and ends the loop; 64 pages are the upper limit. The file stays after
            // the block and keeps the space taken.
            std::ofstream filler(small + "/filler", std::ios::binary);
            const std::string page(4096, 'f');
            for (int i = 0; i < 64 && filler; ++i)
                filler.write(page.data(), std::streamsize(page.size())).flush();
        }
        vtest::SysLogFile log(logPath);
        failures |= log.isOpen() ? 0 : 1;
        // The child's standard error, kept outside the small file system.
        std::fflush(stderr);
        // Standard error was flushed just before, so text still buffered from earlier cannot land
        // in this file. A failure to open or redirect it shares bit 1 with the missing log.
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        failures |= err >= 0 && dup2(err, STDERR_FILENO) >= 0 ? 0 : 1;
        ImGui::GetIO().IniFilename = s_path.c_str();
        // The delay is shorter than one clock step, so settings marked dirty in one frame are due
        // for saving in the next. Four frames give several failing saves, which the check for a
        // single report needs.
        ImGui::GetIO().IniSavingRate = 1e-7f; // the test clock steps by 1 us
        // New windows make the settings longer than the old file.
        for (int frameCount = 0; frameCount < 4; ++frameCount)
            frame([&] {
                for (int w = 0; w < 8; ++w)
                {
                    ImGui::SetNextWindowPos(ImVec2(float(20 + w + frameCount), 30.0f));
                    ImGui::Begin(("New window " + std::to_string(w)).c_str());
                    ImGui::End();
                }
                ImGui::MarkIniSettingsDirty();
            });
        auto readBack = [] {
            std::ifstream in(s_path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // Compared before the shutdown and again after it, so that the bits tell which of the two
        // saves touched the file.
        failures |= readBack() == old ? 0 : 2;
        ImGuiH::shutdown();
        failures |= readBack() == old ? 0 : 4;
        // Only the settings file and the filler belong here; any other name is a leftover of an
        // interrupted save.
        for (const fs::directory_entry& e : fs::directory_iterator(small))
            failures |= e.path().filename() == "imgui.ini" || e.path().filename() == "filler" ? 0 : 8;
        ImGuiH::init();
        ImGui::GetIO().IniFilename = nullptr;
        std::fflush(stderr);
        return failures;
    });
    // A negative result means that the small file system could not be set up, which says nothing
    // about the saving, so the test is skipped and not failed.
    if (result < 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(result, 0) << "bits: 1 no log, 2 a frame's save changed the file, 4 the shutdown's save changed it, "
                            "8 a temporary file left";
    std::ifstream in(logPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string report = "[imgui] the settings file '" + small + "/imgui.ini' could not be saved (" +
                               std::strerror(ENOSPC) + "); the old file is kept";
    EXPECT_NE(text.find(report), std::string::npos) << text;
    // Both searches give the same position when the report occurs once, but also when it is
    // absent, which is why the check above has to come first.
    EXPECT_EQ(text.find(report), text.rfind(report)) << "told once while the saves keep failing";
    std::ifstream errIn(errPath, std::ios::binary);
    const std::string err((std::istreambuf_iterator<char>(errIn)), {});
    EXPECT_NE(err.find(report), std::string::npos) << err;
    EXPECT_EQ(err.find(report), err.rfind(report)) << "told once on the standard error too";
    fs::remove_all(root);
}

// Saves of a frame and of the shutdown go through the replacing write: complete files, no
// temporary file left, and nothing written where the path was refused.
TEST_F(ImGuiHTest, SettingsAreSavedWholeByTheFrameAndTheShutdown)
{
    namespace fs = std::filesystem;
    // Static for two reasons: Dear ImGui keeps the pointer to its characters, and the lambda
    // readBack uses it without a capture.
    static std::string s_path;
    const std::string folder = vtest::tempRoot() + "/imgui-saves";
    fs::remove_all(folder);
    fs::create_directories(folder);
    s_path = folder + "/imgui.ini";
    ImGui::GetIO().IniFilename = s_path.c_str();
    ImGui::GetIO().IniSavingRate = 1e-7f; // the test clock steps by 1 us
    auto readBack = [] {
        std::ifstream in(s_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    frame([] {
        ImGui::SetNextWindowPos(ImVec2(12.0f, 34.0f));
        ImGui::Begin("Saved");
        ImGui::End();
        ImGui::MarkIniSettingsDirty();
    });
    // These empty frames let the short saving delay run out, so the save happens in a frame and
    // before any shutdown.
    frame();
    frame();
    EXPECT_NE(readBack().find("[Window][Saved]\nPos=12,34\n"), std::string::npos) << readBack();
    EXPECT_FALSE(ImGui::GetIO().WantSaveIniSettings) << "the save was ours";
    // No frame follows this one, so the position 56,78 can reach the file only through the
    // shutdown.
    frame([] {
        ImGui::SetNextWindowPos(ImVec2(56.0f, 78.0f));
        ImGui::Begin("Saved");
        ImGui::End();
    });
    ImGuiH::shutdown();
    EXPECT_NE(readBack().find("[Window][Saved]\nPos=56,78\n"), std::string::npos) << readBack();
    size_t entries = 0;
    for ([[maybe_unused]] const fs::directory_entry& e : fs::directory_iterator(folder))
        ++entries;
    // The one entry is imgui.ini itself.
    EXPECT_EQ(entries, 1u) << "no temporary file left";
    ImGuiH::init();
    ImGui::GetIO().IniFilename = nullptr;
    fs::remove_all(folder);
}

TEST_F(ImGuiHTest, FrameWithoutRenderDoesNotHandCharactersOutTwice)
{
    ImGuiIO& io = ImGui::GetIO();
    m_input.step();
    // Dear ImGui empties the character queue when a frame ends, not when it starts. The character
    // is therefore still queued after the first newFrame, and gone once the second has ended the
    // unfinished frame.
    io.AddInputCharacter('a');
    ImGuiH::newFrame();
    EXPECT_EQ(io.InputQueueCharacters.Size, 1);
    // No render: the next frame ends this one first.
    ImGuiH::newFrame();
    EXPECT_EQ(io.InputQueueCharacters.Size, 0);
    ImGuiH::render(&m_graphic);
    // A render without a frame draws nothing.
    const size_t draws = m_impl->m_draws.size();
    // The render before this one has already ended the frame, so the number of recorded draws must
    // not grow.
    ImGuiH::render(&m_graphic);
    EXPECT_EQ(m_impl->m_draws.size(), draws);
}

TEST_F(ImGuiHTest, StillClockGivesOneMicrosecond)
{
    StillClock clock;
    // The second frame measures no time since the first. Dear ImGui asserts a positive DeltaTime
    // after its first frame, so the lower bound of one microsecond is what lets a still clock run.
    frame();
    frame();
    EXPECT_FLOAT_EQ(ImGui::GetIO().DeltaTime, 1e-6f);
}

TEST_F(ImGuiHTest, WantSetMousePosPlacesTheCursor)
{
    ImGuiIO& io = ImGui::GetIO();
    frame();
    // Set by hand, as Dear ImGui does when it wants to move the cursor. The next newFrame must
    // pass the position on once, with the fractions cut off: 12.7 and 30.2 become 12 and 30.
    io.WantSetMousePos = true;
    io.MousePos = ImVec2(12.7f, 30.2f);
    m_input.step();
    ImGuiH::newFrame();
    ImGuiH::render(&m_graphic);
    ASSERT_EQ(m_input.m_warps.size(), 1u);
    EXPECT_EQ(m_input.m_warps[0], (std::pair<int32_t, int32_t>{12, 30}));
}

// ---- Renderer ----

TEST_F(ImGuiHTest, EmptyFrameLeavesTheGraphicAlone)
{
    // A projection unlike one for the 800 by 600 display, so that a renderer which sets its own
    // and fails to restore it shows in the byte comparison. The log is cleared to leave only this
    // frame's calls.
    const Matrix44 projection = Matrix44::ortho(0, 10, 10, 0, -1, 1);
    m_graphic.setProjection(projection);
    m_impl->m_log.clear();
    frame();
    EXPECT_TRUE(m_impl->m_draws.empty());
    EXPECT_TRUE(m_impl->m_log.empty());
    EXPECT_EQ(std::memcmp(m_graphic.getProjection().m, projection.m, sizeof(projection.m)), 0);
}

TEST_F(ImGuiHTest, LargeListDrawsInSixteenBitPartsByVertexOffset)
{
    frame([] {
        fixedWindow("Big", ImVec2(0, 0), ImVec2(700, 500));
        ImDrawList* list = ImGui::GetWindowDrawList();
        // 4 vertices a rectangle: well past 65,535 vertices in one list.
        for (int i = 0; i < 20000; ++i)
        {
            // 200 squares a row and 100 rows, 80,000 vertices in all. The last square starts at
            // (597, 396), inside the window of 700 by 500, so none is clipped away.
            const float x = static_cast<float>(i % 200) * 3.0f, y = static_cast<float>(i / 200) * 4.0f;
            list->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), IM_COL32(255, 0, 0, 255));
        }
        ImGui::End();
    });
    ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    const ImDrawList* big = nullptr;
    for (int n = 0; n < data->CmdListsCount; ++n)
        if (data->CmdLists[n]->VtxBuffer.Size > 0xFFFF)
            big = data->CmdLists[n];
    ASSERT_NE(big, nullptr);

    std::set<uint32_t> offsets;
    for (const ImDrawCmd& cmd : big->CmdBuffer)
        offsets.insert(cmd.VtxOffset);
    // Fewer than two offsets would mean that the list was not split, and the checks below would
    // prove nothing.
    ASSERT_GE(offsets.size(), 2u);

    // Each part's first draw uploads from the list's own array at its vertex offset, and the
    // range starts there, so the 16-bit indices address the part.
    std::set<const void*> uploads;
    std::set<uint32_t> rangeStarts;
    for (const vtest::DrawRecord& d : m_impl->m_draws)
    {
        EXPECT_FALSE(d.indexRange.is32Bit());
        // Draws without a CPU pointer are left out, since there is no source address to compare.
        if (d.vertexRange.m_cpu)
            uploads.insert(d.vertexRange.m_cpu);
        rangeStarts.insert(d.vertexRange.m_offset);
        // A 16-bit index reaches the vertices 0 to 65,535, so 0x10000 vertices are the most one
        // range may hold.
        EXPECT_LE(d.vertexRange.m_size / sizeof(ImDrawVert), 0x10000u);
    }
    // The offset counts vertices, not bytes, and the pointer arithmetic on the vertex array scales
    // it accordingly.
    for (uint32_t offset : offsets)
        EXPECT_TRUE(uploads.count(big->VtxBuffer.Data + offset)) << "part at " << offset;
    // Would fail if two parts were placed at the same start in the vertex buffer.
    EXPECT_GE(rangeStarts.size(), offsets.size());
}

TEST_F(ImGuiHTest, TextureAndProgramChangesFollowTheRecords)
{
    FakeTexture t1, t2, s1, s2;
    FakeProgram custom;
    // The first two records differ only in their second texture, and the third brings its own
    // program. That program has no parameter called uMissing, so an unknown name must be passed
    // over without harm to uTint.
    ShadedTexture a{&t1, &s1, nullptr, {}};
    ShadedTexture sameFirstOtherSecond{&t1, &s2, nullptr, {}};
    ShadedTexture withProgram{&t2, nullptr, &custom, {{"uTint", 0.25f}, {"uMissing", 1.0f}}};
    static ShadedTexture* s_records[3];
    s_records[0] = &a;
    s_records[1] = &sameFirstOtherSecond;
    s_records[2] = &withProgram;
    m_impl->m_draws.clear();
    frame([] {
        fixedWindow("Images", ImVec2(0, 0), ImVec2(300, 300));
        // The record's address serves as the texture id and is read only at render time, so the
        // records must live until frame() returns.
        for (ShadedTexture* r : s_records)
            ImGui::Image(r, ImVec2(16, 16));
        ImGui::End();
    });
    // The window's own drawing uses the atlas; the images come after it in their order.
    std::vector<const vtest::DrawRecord*> images;
    // A draw counts as the window's own when it has the font texture first and no second texture;
    // whatever differs in either slot comes from one of the images.
    for (const vtest::DrawRecord& d : m_impl->m_draws)
        if (d.fragmentTextures[0] != ImGuiH::getFontTexture() || d.fragmentTextures[1] != nullptr)
            images.push_back(&d);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0]->fragmentTextures[0], &t1);
    EXPECT_EQ(images[0]->fragmentTextures[1], &s1);
    // A record sharing the first texture still gets its own second one.
    EXPECT_EQ(images[1]->fragmentTextures[0], &t1);
    EXPECT_EQ(images[1]->fragmentTextures[1], &s2);
    // Null programs fall back to the basic shader of vertex colour and texture.
    EXPECT_EQ(images[0]->program, m_programs[kBasicShaderVertexColor | kBasicShaderTexture].get());
    EXPECT_EQ(images[2]->program, &custom);
    EXPECT_EQ(images[2]->fragmentTextures[0], &t2);
    // The parameter's value arrived under its name in the program of the record, which shows that
    // the record's list is applied before the draw.
    EXPECT_FLOAT_EQ(custom.m_tint->m_value[0], 0.25f);
    // Afterwards no program stays current.
    EXPECT_EQ(Graphic::getShaderProgram(), nullptr);
}

TEST_F(ImGuiHTest, ClipRectanglesStayInsideTheFramebuffer)
{
    static int s_callbacks = 0;
    s_callbacks = 0;
    frame([] {
        // Only the part from (0, 0) to (150, 80) is on screen, so the scissor has to be cut at the
        // left and top edges.
        fixedWindow("Off the edge", ImVec2(-50, -20), ImVec2(200, 100));
        ImGui::Text("partly visible");
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->AddCallback([](const ImDrawList*, const ImDrawCmd*) { ++s_callbacks; }, nullptr);
        // A marker value, not a function: the renderer must recognise it and restore its state
        // instead of calling it. The text after it gives it something to draw with that state.
        list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        ImGui::Text("after the reset");
        // A clip rectangle of no area: its command is skipped.
        list->PushClipRect(ImVec2(10, 10), ImVec2(10, 40));
        list->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32_WHITE);
        list->PopClipRect();
        ImGui::End();
    });
    EXPECT_EQ(s_callbacks, 1);
    ASSERT_FALSE(m_impl->m_draws.empty());
    for (const vtest::DrawRecord& d : m_impl->m_draws)
    {
        // The command with the clip rectangle of no width would show here as a draw with width 0
        // if it were not skipped.
        EXPECT_GT(d.scissor.width, 0);
        EXPECT_LE(d.scissor.x + d.scissor.width, kWidth);
        EXPECT_LE(d.scissor.y + d.scissor.height, kHeight);
    }
    // The window's top-left corner lies off screen: its scissor starts at the edge.
    EXPECT_EQ(m_impl->m_draws.front().scissor.x, 0);
    EXPECT_EQ(m_impl->m_draws.front().scissor.y, 0);
}

TEST_F(ImGuiHTest, ResolutionChangeRescalesWindowsByWidth)
{
    auto windows = [] {
        // Placed only once, so that the frame at the end of the test does not overwrite the
        // position and size the rescaling produced.
        ImGui::SetNextWindowPos(ImVec2(100, 50), ImGuiCond_Once);
        ImGui::SetNextWindowSize(ImVec2(200, 100), ImGuiCond_Once);
        ImGui::Begin("Scaled", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::End();
    };
    frame(windows);
    ImGuiWindow* w = ImGui::FindWindowByName("Scaled");
    ASSERT_NE(w, nullptr);

    m_devices.setResolution(1600, 1200);
    ImGuiH::onResolutionChange();
    // The width goes from 800 to 1600, a factor of 2: position 100 becomes 200 and size 200
    // becomes 400.
    EXPECT_EQ(w->Pos.x, 200.0f);
    EXPECT_EQ(w->Size.x, 400.0f);

    // Minimised: no width, nothing moves; restored: scaled from the last real width.
    m_devices.setResolution(0, 0);
    ImGuiH::updateDisplaySize();
    EXPECT_EQ(w->Pos.x, 200.0f);
    m_devices.setResolution(800, 600);
    ImGuiH::updateDisplaySize();
    // Measured from 1600, the last width above zero, the factor is 0.5: the position returns from
    // 200 to 100 and the height to 100. Taking the zero width as the base would have meant a
    // division by zero.
    EXPECT_EQ(w->Pos.x, 100.0f);
    EXPECT_EQ(w->Size.y, 100.0f);
    frame(windows);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 800.0f);
}

TEST_F(ImGuiHTest, FontsAndAtlasRecord)
{
    ASSERT_NE(ImGuiH::getDefaultFont(), nullptr);
    ASSERT_NE(ImGuiH::getSmallFont(), nullptr);
    EXPECT_EQ(ImGuiH::getSmallFont()->FontSize, 10.0f);
    // The icons named by the developer windows are in the default font.
    for (ImWchar c : {0xE002, 0xE88E, 0xE3C9, 0xE145, 0xE872, 0xF059, 0xF05A})
        EXPECT_NE(ImGuiH::getDefaultFont()->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    // The font atlas is handed to Dear ImGui as a record, just like the images of a window, so the
    // renderer can treat all texture ids alike.
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, static_cast<ImTextureID>(ImGuiH::getAtlasRecord()));
    EXPECT_GT(ImGuiH::getIconFontDataSize(), 100000);
    // Compared by length, because the literal holds zero bytes and a string comparison would stop
    // at the first one.
    EXPECT_EQ(std::memcmp(static_cast<const char*>(ImGuiH::getIconFontData()), "\0\1\0\0", 4), 0);
    // With this flag Dear ImGui may restart its 16-bit indices at a new vertex offset, which the
    // test of the large list depends on.
    EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset);
}

// ---- Icons named by the sources ----

namespace {

// The bounds of Unicode's private use area in the basic plane, where icon fonts place their
// glyphs.
constexpr ImWchar kIconScanFirst = 0xE000;
constexpr ImWchar kIconScanLast = 0xF8FF;
// Code points from here on are Font Awesome's; below, Material Icons'.
constexpr ImWchar kFirstAwesomeIcon = 0xF000;
constexpr unsigned kUtf8LeadBits = 0x0F, kUtf8ContinuationBits = 0x3F;
constexpr unsigned kUtf8ContinuationTag = 0x80, kUtf8ContinuationTagMask = 0xC0;
// Lead byte 0xEE covers U+E000 to U+EFFF and 0xEF covers U+F000 to U+FFFF. The second reaches past
// the scanned range, so the result still has to be checked against its end.
constexpr unsigned kUtf8ThreeByteLeadLow = 0xEE, kUtf8ThreeByteLeadHigh = 0xEF;

int sourceHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "\xHH" at pos: the byte, or -1.
int sourceEscapedByte(const std::string& text, size_t pos)
{
    // The length is tested before any character is read, so callers may pass a position beyond the
    // end and get -1.
    if (pos + 4 > text.size() || text[pos] != '\\' || text[pos + 1] != 'x')
        return -1;
    const int high = sourceHexDigit(text[pos + 2]), low = sourceHexDigit(text[pos + 3]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool isUtf8Continuation(int byte)
{
    // -1 stands for "no escape here" and is turned away before the bits are looked at.
    return byte >= 0 && (unsigned(byte) & kUtf8ContinuationTagMask) == kUtf8ContinuationTag;
}

unsigned utf8ThreeByteCodePoint(int b0, int b1, int b2)
{
    // The lead byte gives four bits and the other two six each. For EF 81 99 that is 0xF000 + 0x40
    // + 0x19 = 0xF059.
    return ((unsigned(b0) & kUtf8LeadBits) << 12) | ((unsigned(b1) & kUtf8ContinuationBits) << 6) |
           (unsigned(b2) & kUtf8ContinuationBits);
}

// "\uHHHH" or "\U0000HHHH" at pos: the code point, or 0.
unsigned sourceUniversalName(const std::string& text, size_t pos)
{
    if (pos + 2 > text.size() || text[pos] != '\\' || (text[pos + 1] != 'u' && text[pos + 1] != 'U'))
        return 0;
    // The short form takes exactly four digits and the long one eight, which still fit into 32
    // bits. An incomplete or non-hex sequence gives 0, a value outside the scanned range.
    const size_t digits = text[pos + 1] == 'u' ? 4 : 8;
    if (pos + 2 + digits > text.size())
        return 0;
    unsigned value = 0;
    for (size_t i = 0; i < digits; ++i)
    {
        const int d = sourceHexDigit(text[pos + 2 + i]);
        if (d < 0)
            return 0;
        value = value * 16 + unsigned(d);
    }
    return value;
}

// Every private-use code point a source text names: as UTF-8 escapes ("\xEF\x81\x99"), as a
// universal character name ("\uF059") or as the character itself.
void collectSourceIcons(const std::string& text, const std::string& where, std::map<ImWchar, std::string>& out)
{
    // Drops code points outside the scanned range. emplace does not replace an entry, so an icon
    // keeps the first file found naming it.
    const auto keep = [&](unsigned cp) {
        if (cp >= kIconScanFirst && cp <= kIconScanLast)
            out.emplace(ImWchar(cp), where);
    };
    for (size_t i = 0; i < text.size(); ++i)
    {
        const int b0 = sourceEscapedByte(text, i);
        if (b0 == int(kUtf8ThreeByteLeadLow) || b0 == int(kUtf8ThreeByteLeadHigh))
        {
            // Each escape takes four characters in the source text, so the second and third bytes
            // are looked for 4 and 8 characters further on.
            const int b1 = sourceEscapedByte(text, i + 4), b2 = sourceEscapedByte(text, i + 8);
            if (isUtf8Continuation(b1) && isUtf8Continuation(b2))
                keep(utf8ThreeByteCodePoint(b0, b1, b2));
            // The loop moves on by one character only. The remaining escapes of the sequence are
            // visited again, but continuation bytes are not lead bytes and so add nothing.
            continue;
        }
        if (const unsigned cp = sourceUniversalName(text, i))
        {
            keep(cp);
            continue;
        }
        // Plain char may be signed, in which case 0xEF would read as a negative number and never
        // match a lead byte.
        const int raw = static_cast<unsigned char>(text[i]);
        if ((raw == int(kUtf8ThreeByteLeadLow) || raw == int(kUtf8ThreeByteLeadHigh)) && i + 2 < text.size())
        {
            const int r1 = static_cast<unsigned char>(text[i + 1]), r2 = static_cast<unsigned char>(text[i + 2]);
            if (isUtf8Continuation(r1) && isUtf8Continuation(r2))
                keep(utf8ThreeByteCodePoint(raw, r1, r2));
        }
    }
}

// The icons of the program's sources and scripts (the tests' own texts left out), each with one
// file naming it.
std::map<ImWchar, std::string> iconsInSources()
{
    namespace fs = std::filesystem;
    std::map<ImWchar, std::string> icons;
    for (const char* top : {"Classes", "dev", "game", "res"})
    {
        const fs::path root = fs::path(vtest::sourceDir()) / top;
        // A folder that does not exist is passed over, because the recursive iterator would throw
        // on it.
        if (!fs::exists(root))
            continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".lua"))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            collectSourceIcons(content.str(), fs::relative(entry.path(), vtest::sourceDir()).string(), icons);
        }
    }
    return icons;
}

// One icon file alone in an atlas of its own, at the size and offset the merged atlas gives it.
struct LoneIconFont
{
    LoneIconFont(const Vantu::FontFile& file, float size, float offsetY)
    {
        static const ImWchar range[] = {kIconScanFirst, kIconScanLast, 0};
        ImFontConfig config;
        // The data belongs to the font file and not to the atlas. If the atlas owned it, it would
        // free that memory when destroyed.
        config.FontDataOwnedByAtlas = false;
        config.GlyphOffset = ImVec2(0.0f, offsetY);
        font = atlas.AddFontFromMemoryTTF(const_cast<void*>(file.data), file.size, size, &config, range);
        // The glyphs exist only after the build, and nothing else triggers it for this atlas. The
        // font belongs to the atlas, so the pointer is good for as long as this object lives.
        atlas.Build();
    }
    ImFontAtlas atlas;
    ImFont* font = nullptr;
};

// Same outline box and advance: the merged glyph was made from this font's glyph. The vertical
// place differs (the merged font rests on the default font's ascent), the height does not.
bool sameIconGlyph(const ImFontGlyph& a, const ImFontGlyph& b)
{
    // Heights are compared as differences: a glyph from 3 to 15 matches one from 5 to 17, both 12
    // high. Exact equality requires both fonts to be built at the same size.
    return a.X0 == b.X0 && a.X1 == b.X1 && a.Y1 - a.Y0 == b.Y1 - b.Y0 && a.AdvanceX == b.AdvanceX;
}

} // namespace

TEST_F(ImGuiHTest, EveryIconTheSourcesNameComesFromItsOwnIconFont)
{
    const std::map<ImWchar, std::string> icons = iconsInSources();
    // The scan itself: it must see the help marker's icon and the many Material ones.
    ASSERT_TRUE(icons.count(0xF059)) << "no icon found in " << vtest::sourceDir();
    // Without these two checks a scan that finds nothing would let the loop below pass without
    // testing a glyph.
    ASSERT_GT(icons.size(), 50u);

    // Size and offset have to follow the merged atlas: if an icon font's size changes there and
    // not here, the glyph boxes no longer match.
    const LoneIconFont material(Vantu::fonts::materialIcons(), 15.0f, 4.0f);
    const LoneIconFont awesome(Vantu::fonts::fontAwesome(), 13.0f, 0.0f);
    ASSERT_NE(material.font, nullptr);
    ASSERT_NE(awesome.font, nullptr);
    ImFont* merged = ImGuiH::getDefaultFont();
    for (const auto& [cp, where] : icons)
    {
        const bool isAwesome = cp >= kFirstAwesomeIcon;
        const ImFontGlyph* own = (isAwesome ? awesome : material).font->FindGlyphNoFallback(cp);
        // The lookup without fallback returns null for a missing glyph. The ordinary one would
        // return the replacement glyph and hide the gap.
        const ImFontGlyph* shown = merged->FindGlyphNoFallback(cp);
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << cp << " named in " << where);
        EXPECT_NE(own, nullptr) << (isAwesome ? "Font Awesome" : "Material Icons") << " has no such glyph";
        EXPECT_NE(shown, nullptr) << "drawn as the fallback glyph";
        // EXPECT does not stop the test, so a missing glyph has to be kept away from the
        // comparison, which dereferences both.
        if (own && shown)
        {
            EXPECT_TRUE(sameIconGlyph(*shown, *own)) << "drawn from another font";
        }
    }
}

TEST_F(ImGuiHTest, SecondInitAndScaleAreRefused)
{
    vtest::AssertCapture capture;
    ImGuiContext* context = ImGui::GetCurrentContext();
    ImGuiH::init();
    // Matches the text of the asserted condition, so rewording that condition in ImGuiH::init
    // means changing it here as well.
    EXPECT_EQ(capture.countExpression("s.fontTexture == nullptr && !s.initialised"), 1u);
    EXPECT_EQ(ImGui::GetCurrentContext(), context);
    ImGuiH::setScale(0.0f);
    EXPECT_EQ(ImGuiH::getScale(), 1);
    // One report from the second init and one from the refused scale of 0.
    EXPECT_EQ(capture.count(), 2u);
}

// ---- New-frame callbacks that change what the frame walks ----

namespace {

// Running totals: the checks compare the sum reached so far, not the calls of a single frame.
int g_countedCalls = 0;
int g_lateCalls = 0;
// The callbacks stay registered for good, so each acts only when armed and disarms itself first.
// Otherwise the adding one would add 16 more in each frame and the shutting one would end each
// restarted context.
bool g_addArmed = false;
bool g_shutdownArmed = false;

void countedCallback()
{
    ++g_countedCalls;
}
void lateCallback()
{
    ++g_lateCalls;
}
// Enough callbacks to move the list's storage.
void addingCallback()
{
    if (!g_addArmed)
        return;
    g_addArmed = false;
    for (int i = 0; i < 16; ++i)
        ImGuiH::addNewFrameCallback(lateCallback);
}
void shuttingCallback()
{
    if (!g_shutdownArmed)
        return;
    g_shutdownArmed = false;
    ImGuiH::shutdown();
}
void shuttingDrawCallback(const ImDrawList*, const ImDrawCmd*)
{
    // Destroys the context from inside render, while the renderer is still walking the draw data
    // that context owns.
    ImGuiH::shutdown();
}

} // namespace

TEST_F(ImGuiHTest, NewFrameCallbacksThatAddCallbacksOrShutDown)
{
    // The order matters: the counting callback comes after the one that shuts down, so its total
    // tells whether the walk went on after the shutdown.
    ImGuiH::addNewFrameCallback(addingCallback);
    ImGuiH::addNewFrameCallback(shuttingCallback);
    ImGuiH::addNewFrameCallback(countedCallback);
    {
        SCOPED_TRACE("callback adds callbacks");
        g_addArmed = true;
        frame();
        // The ones added wait for the next frame; the rest ran once.
        EXPECT_EQ(g_lateCalls, 0);
        EXPECT_EQ(g_countedCalls, 1);
        frame();
        EXPECT_EQ(g_lateCalls, 16);
        EXPECT_EQ(g_countedCalls, 2);
    }
    {
        SCOPED_TRACE("callback shuts Dear ImGui down");
        g_shutdownArmed = true;
        m_input.step();
        // Called directly and not through frame(), so that the state can be checked between
        // newFrame and render. The render that follows then has to cope with no context at all.
        ImGuiH::newFrame();
        // The frame stopped with the context it ran in; the later callbacks did not run.
        EXPECT_FALSE(ImGuiH::isInitialised());
        EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
        EXPECT_EQ(g_countedCalls, 2);
        ImGuiH::render(&m_graphic);
        // Started again, the frames run as before.
        ImGuiH::init();
        ImGui::GetIO().IniFilename = nullptr;
        frame();
        // The count moves from 2 to 3 without a new registration: the list of callbacks survived
        // the shutdown.
        EXPECT_EQ(g_countedCalls, 3);
    }
    {
        SCOPED_TRACE("draw callback shuts Dear ImGui down");
        frame([] {
            fixedWindow("drawn after the callback", ImVec2(10, 10), ImVec2(200, 100));
            ImGui::GetWindowDrawList()->AddCallback(shuttingDrawCallback, nullptr);
            // Drawn after the callback, so commands remain in the list when the context goes away.
            ImGui::TextUnformatted("more to draw");
            ImGui::End();
        });
        // The rest of the draw data went with the context: nothing more was drawn from it.
        EXPECT_FALSE(ImGuiH::isInitialised());
        ImGuiH::init();
        ImGui::GetIO().IniFilename = nullptr;
        frame();
        // The frame with the draw callback ran the counter once, to 4, since its shutdown came
        // only at render; the frame after the restart makes it 5.
        EXPECT_EQ(g_countedCalls, 5);
    }
}

// Uses no fixture, so no context has been made: the shutdown must report one assertion and leave
// the current context null.
TEST(ImGuiHLifecycleTest, ShutdownWithoutInitIsReported)
{
    vtest::AssertCapture capture;
    ImGuiH::shutdown();
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

// ---- Assertions of Dear ImGui ----

namespace {

// Shortens a path that contains "imgui" to that word, so the pattern of the death test does not
// depend on where the sources lie.
bool printToStderr(int32_t*, const char* expression, int32_t category, const char*, const char* file, int32_t,
                   const char*)
{
    std::fprintf(stderr, "engine assertion %d in %s: %s\n", category, std::strstr(file, "imgui") ? "imgui" : file,
                 expression);
    return false;
}

// One End too many on a bare context.
void endTooManyTimes()
{
    setAssertHandler(printToStderr);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(100, 100);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect of building the font atlas, without which NewFrame would fail its
    // own check. With the display size set as well, the surplus End is the check that fails.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    ImGui::End();
}

} // namespace

TEST(ImGuiHAssertDeathTest, DearImGuiChecksReachTheEngineAssertionThenAbort)
{
    // In this style the child starts the test program anew instead of continuing from a fork, so
    // it does not inherit the state left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(endTooManyTimes(), "engine assertion 0 in imgui: .*Calling End\\(\\) too many times");
}

// ---- Platform side ----

TEST(ImGuiHWinTest, DpiScaleFromTheHorizontalValue)
{
    struct Row
    {
        bool answers;
        float h, v;
        float scale;
    };
    // Static because the DPI source is a lambda without captures. Each row is copied here before
    // the call that reads it.
    static Row s_row;
    // The scale is the horizontal value over 96: 144 gives 1.5, and 2000 would give about 20.8 but
    // is held at 4. The row 96 by 120 shows that the vertical value is ignored; no answer or a
    // zero gives 1.
    const Row rows[] = {{true, 96, 96, 1.0f}, {true, 144, 144, 1.5f}, {true, 96, 120, 1.0f},
                        {false, 0, 0, 1.0f},  {true, 0, 0, 1.0f},     {true, 2000, 2000, 4.0f}};
    vtest::AssertCapture capture;
    ImGuiHWin::setDpiSource([](int32_t, float* h, float* v) {
        *h = s_row.h;
        *v = s_row.v;
        return s_row.answers;
    });
    for (const Row& row : rows)
    {
        s_row = row;
        EXPECT_FLOAT_EQ(ImGuiHWin::getDpiScaleForMonitor(0), row.scale) << row.h << " x " << row.v;
    }
    ImGuiHWin::setDpiSource(nullptr);
    // A monitor that gives no answer or a zero is an expected case, so it must not raise an
    // assertion.
    EXPECT_EQ(capture.count(), 0u);
}
