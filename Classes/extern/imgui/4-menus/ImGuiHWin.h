#pragma once
// The platform side of Dear ImGui: the main window, the monitor list and DPI answers, and the
// system clipboard. Dear ImGui 1.86 has no extra viewports, so developer windows stay inside the
// game window and no window hooks exist; the monitor list is kept here for DPI questions.

#include <cstdint>
#include <string>
#include <vector>

namespace plat {
struct Window;
}

namespace Vantu {

namespace ImGuiHWin {

// A monitor as Dear ImGui's docking branch describes one.
struct Monitor
{
    float mainPosX = 0.0f, mainPosY = 0.0f, mainSizeX = 0.0f, mainSizeY = 0.0f;
    float workPosX = 0.0f, workPosY = 0.0f, workSizeX = 0.0f, workSizeY = 0.0f;
    float dpiScale = 1.0f;
    int32_t display = 0;
};

// Where DPI values come from; tests replace it. False when the system cannot tell.
using DpiSource = bool (*)(int32_t display, float* horizontal, float* vertical);

// Called once from ImGuiH::init: the main window and the monitor list.
void init();
void shutdown();
// The game window Dear ImGui draws into (window 0), null without a window manager.
plat::Window* getMainWindow();

// Primary monitor first; built at init and not refreshed.
void updateMonitors();
const std::vector<Monitor>& getMonitors();

// Horizontal DPI / 96, 1 when the system cannot tell.
float getDpiScaleForMonitor(int32_t display);
float getDpiScaleForHwnd(plat::Window* window);
// Nothing to do on this platform: DPI handling is fixed at window creation.
void enableDpiAwareness();
void setDpiSource(DpiSource source);

std::string getClipboardText();
void setClipboardText(const char* text);

} // namespace ImGuiHWin

} // namespace Vantu
