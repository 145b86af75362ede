#include "extern/imgui/4-menus/ImGuiHWin.h"

#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "platform/Window.h"

#include <algorithm>

namespace Vantu {

namespace ImGuiHWin {

namespace {

constexpr float kBaseDpi = 96.0f;
// Beyond these the system's answer is taken for a fault of the system, not a real screen.
constexpr float kMinDpiScale = 0.5f;
constexpr float kMaxDpiScale = 4.0f;

struct State
{
    plat::Window* mainWindow = nullptr;
    std::vector<Monitor> monitors;
    DpiSource dpiSource = plat::getDisplayDpi;
};
State& state()
{
    static State s;
    return s;
}

} // namespace

void init()
{
    State& s = state();
    HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton();
    s.mainWindow = windows ? windows->getHWND(0) : nullptr;
    updateMonitors();
}

void shutdown()
{
    state().mainWindow = nullptr;
    state().monitors.clear();
}

plat::Window* getMainWindow()
{
    return state().mainWindow;
}

void updateMonitors()
{
    std::vector<Monitor>& list = state().monitors;
    list.clear();
    const int32_t count = plat::getDisplayCount();
    for (int32_t d = 0; d < count; ++d)
    {
        plat::DisplayInfo main, work;
        // A display that cannot be read is left out; the others still count.
        if (!plat::getDisplayInfo(d, &main))
            continue;
        if (!plat::getDisplayWorkArea(d, &work))
            work = main;
        Monitor m;
        m.mainPosX = static_cast<float>(main.left);
        m.mainPosY = static_cast<float>(main.top);
        m.mainSizeX = static_cast<float>(main.width);
        m.mainSizeY = static_cast<float>(main.height);
        m.workPosX = static_cast<float>(work.left);
        m.workPosY = static_cast<float>(work.top);
        m.workSizeX = static_cast<float>(work.width);
        m.workSizeY = static_cast<float>(work.height);
        m.dpiScale = getDpiScaleForMonitor(d);
        m.display = d;
        if (main.primary)
            list.insert(list.begin(), m);
        else
            list.push_back(m);
    }
}

const std::vector<Monitor>& getMonitors()
{
    return state().monitors;
}

float getDpiScaleForMonitor(int32_t display)
{
    // The horizontal value: systems derive both from the screen's millimetre sizes and they
    // rarely agree exactly, which is no fault of the caller's.
    float horizontal = kBaseDpi, vertical = kBaseDpi;
    if (!state().dpiSource || !state().dpiSource(display, &horizontal, &vertical) || !(horizontal > 0.0f))
        return 1.0f;
    return std::clamp(horizontal / kBaseDpi, kMinDpiScale, kMaxDpiScale);
}

float getDpiScaleForHwnd(plat::Window* window)
{
    return getDpiScaleForMonitor(plat::getWindowDisplay(window));
}

void enableDpiAwareness() {}

void setDpiSource(DpiSource source)
{
    state().dpiSource = source ? source : plat::getDisplayDpi;
}

std::string getClipboardText()
{
    return plat::getClipboardText();
}

void setClipboardText(const char* text)
{
    plat::setClipboardText(text);
}

} // namespace ImGuiHWin

} // namespace Vantu
