// The icons of real windows, read back from the X server as the window manager sees them
// (_NET_WM_ICON): the named image of the data folder, the system-logo stand-in without a name,
// and icons that cannot be used, reported once while the windows open without them.

#include "engine_win32/2-application/HWNDWindowMgr.h"

#include "engine_cpp/1-game_elements/GameState.h"
#include "engine_win32/2-application/WinApplication.h"
#include "platform/Window.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>
#include <lodepng.h>
// After GoogleTest: Xlib's macros (None, Bool, Status) would rename its names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vantu::HWNDWindowMgr;
using Vantu::WinApplication;

class WindowApp : public WinApplication
{
public:
    WindowApp() : WinApplication(true) {}
    Vantu::GameState* createGameState(int32_t) override { return new Vantu::GameState; }
    const char* getName() override { return "vantu icon test"; }
};

struct Icon
{
    bool set = false;
    int32_t width = 0;
    int32_t height = 0;
    vtest::Bytes rgba; // rows top first
};

constexpr uint32_t kArgbAlphaShift = 24;
constexpr uint32_t kArgbRedShift = 16;
constexpr uint32_t kArgbGreenShift = 8;
constexpr unsigned long kByteMask = 0xFF;

// The icon property of the window, as any window manager reads it: width, height, then one
// ARGB value per pixel (Xlib hands 32-bit items over as longs).
Icon readIcon(plat::Window* window)
{
    Icon icon;
    SDL_Window* sdlWindow = SDL_GetWindowFromID(plat::getWindowId(window));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdlWindow || !SDL_GetWindowWMInfo(sdlWindow, &info) || info.subsystem != SDL_SYSWM_X11)
    {
        ADD_FAILURE() << "not an X11 window";
        return icon;
    }
    Display* display = info.info.x11.display;
    const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XSync(display, False);
    if (XGetWindowProperty(display, info.info.x11.window, property, 0, LONG_MAX / 4, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success)
        return icon;
    const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
    if (type == XA_CARDINAL && format == 32 && items >= 2 && values[0] * values[1] == items - 2)
    {
        icon.set = true;
        icon.width = int32_t(values[0]);
        icon.height = int32_t(values[1]);
        for (unsigned long i = 2; i < items; ++i)
        {
            icon.rgba.push_back(uint8_t(values[i] >> kArgbRedShift & kByteMask));
            icon.rgba.push_back(uint8_t(values[i] >> kArgbGreenShift & kByteMask));
            icon.rgba.push_back(uint8_t(values[i] & kByteMask));
            icon.rgba.push_back(uint8_t(values[i] >> kArgbAlphaShift & kByteMask));
        }
    }
    if (data)
        XFree(data);
    return icon;
}

void writeFile(const fs::path& path, const vtest::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class HWNDWindowMgrIconGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Vantu::OGLGraphicContext::SetContextVersion(4, 1);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_data = fs::path(vtest::tempRoot()) / "icon-data" / test->name();
        fs::remove_all(m_data);
        fs::create_directories(m_data);
    }
    void TearDown() override { HWNDWindowMgr::records().clear(); }

    // The application started on a data folder; the window must open whatever the icon.
    void start(WindowApp& app, const fs::path& data, const char16_t* iconName)
    {
        WinApplication::setDataPath((data.string() + "/").c_str());
        app.setIconName(iconName);
        app.init();
        ASSERT_TRUE(HWNDWindowMgr::isInitComplete()) << HWNDWindowMgr::getInitFailure();
        ASSERT_NE(HWNDWindowMgr::getSingleton()->getHWND(0), nullptr);
    }

    // A second window of the running application.
    static plat::Window* extraWindow()
    {
        HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton();
        const int32_t index = windows->createWindow(Vantu::WindowRect{0, 0, 64, 48}, 0, 0, nullptr);
        EXPECT_GE(index, 0);
        return index >= 0 ? windows->getHWND(index) : nullptr;
    }

    fs::path m_data;
};

TEST_F(HWNDWindowMgrIconGLTest, NamedImageIsTheIconOfEveryWindow)
{
    // 3 x 2, every pixel its own, with transparent and half-transparent ones.
    const vtest::Bytes pixels = {255, 0,  0,  255, 0,   255, 0,  128, 0, 0, 255, 0,
                                 10,  20, 30, 40,  200, 100, 50, 255, 1, 2, 3,   4};
    writeFile(m_data / "app_icon.png", vtest::encodePng(pixels, 3, 2, vtest::kPngRGBA, 8));
    vtest::AssertCapture capture;
    WindowApp app;
    start(app, m_data, u"app_icon");

    const Icon main = readIcon(HWNDWindowMgr::getSingleton()->getHWND(0));
    ASSERT_TRUE(main.set);
    EXPECT_EQ(main.width, 3);
    EXPECT_EQ(main.height, 2);
    EXPECT_EQ(main.rgba, pixels);
    const Icon extra = readIcon(extraWindow());
    EXPECT_TRUE(extra.set);
    EXPECT_EQ(extra.rgba, pixels);
    EXPECT_EQ(capture.count(), 0u);
    app.close();
}

TEST_F(HWNDWindowMgrIconGLTest, WithoutANameTheCommittedLogoStandsInForTheSystemOne)
{
    const fs::path res = fs::path(vtest::sourceDir()) / "res";
    unsigned char* decoded = nullptr;
    unsigned width = 0, height = 0;
    ASSERT_EQ(lodepng_decode32_file(&decoded, &width, &height, (res / "IDI_WINLOGO.png").c_str()), 0u);
    const vtest::Bytes logo(decoded, decoded + size_t(width) * height * 4);
    free(decoded);

    vtest::AssertCapture capture;
    {
        WindowApp app;
        start(app, res, u"");
        const Icon icon = readIcon(HWNDWindowMgr::getSingleton()->getHWND(0));
        ASSERT_TRUE(icon.set);
        EXPECT_EQ(icon.width, int32_t(width));
        EXPECT_EQ(icon.height, int32_t(height));
        EXPECT_EQ(icon.rgba, logo);
        app.close();
    }
    // A data folder without it: the window manager's own icon, and no data is at fault.
    {
        WindowApp app;
        start(app, m_data, u"");
        EXPECT_FALSE(readIcon(HWNDWindowMgr::getSingleton()->getHWND(0)).set);
        app.close();
    }
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(HWNDWindowMgrIconGLTest, UnusableIconIsReportedOnceAndTheWindowsOpenWithout)
{
    const vtest::Bytes good = vtest::encodePng({1, 2, 3, 4}, 1, 1, vtest::kPngRGBA, 8);
    struct Case
    {
        const char* label;
        vtest::Bytes file; // empty: no file at all
    };
    const Case cases[] = {
        {"missing", {}},
        {"not an image", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"truncated", vtest::Bytes(good.begin(), good.begin() + 40)},
        {"too large", vtest::encodePng(vtest::Bytes(HWNDWindowMgr::kMaxIconSide + 1, 7),
                                       HWNDWindowMgr::kMaxIconSide + 1, 1, vtest::kPngGrey, 8)},
        {"16-bit", vtest::encodePng(vtest::Bytes(8, 9), 1, 1, vtest::kPngRGBA, 16)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove(m_data / "bad.png");
        if (!c.file.empty())
            writeFile(m_data / "bad.png", c.file);
        vtest::AssertCapture capture;
        WindowApp app;
        start(app, m_data, u"bad");
        EXPECT_FALSE(readIcon(HWNDWindowMgr::getSingleton()->getHWND(0)).set);
        EXPECT_EQ(capture.countMessage("window icon \"bad.png\""), 1u);
        // The next window neither asks again nor reports again.
        EXPECT_FALSE(readIcon(extraWindow()).set);
        EXPECT_EQ(capture.countMessage("window icon \"bad.png\""), 1u);
        app.close();
    }
}

} // namespace
