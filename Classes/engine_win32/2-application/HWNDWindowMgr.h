#pragma once
// The system's windows: the monitors and their display modes, the main window (and extra
// windows on request), one record per window, windowed and full-screen switches with deferred
// requests, client-area aspect-ratio limits while the user sizes a window, size changes turned
// into display-entry updates at the next frame, typed characters for Dear ImGui and dropped
// files for a handler. Each window's OpenGL context, the pixel format and the presentation are
// the OpenGL side of the same class (HWNDWindowMgrGL.cpp).
//
// Windows, events and contexts are those of the platform layer (SDL2 over X11 and GLX). Styles
// keep the Win32 bit values: a style with the sizing frame makes a resizable window, a pop-up
// style a full-screen one, the topmost extended style a window that stays on top.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "platform/GLContext.h"
#include "platform/Window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantu {

class GraphicContext;
class OGLGraphicBackend;
class TextureData;

// Window styles and extended styles, with their Win32 values.
constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000u;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000u;
constexpr uint32_t WS_CAPTION = 0x00C00000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
constexpr uint32_t WS_THICKFRAME = 0x00040000u;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000u;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000u;
constexpr uint32_t WS_OVERLAPPEDWINDOW = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008u;
constexpr uint32_t WS_EX_WINDOWEDGE = 0x00000100u;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000u;

// The edges of a sizing drag.
enum SizingEdge : int32_t
{
    WMSZ_LEFT = 1,
    WMSZ_RIGHT = 2,
    WMSZ_TOP = 3,
    WMSZ_TOPLEFT = 4,
    WMSZ_TOPRIGHT = 5,
    WMSZ_BOTTOM = 6,
    WMSZ_BOTTOMLEFT = 7,
    WMSZ_BOTTOMRIGHT = 8,
};

// A rectangle given by its edges, right and bottom excluded.
struct WindowRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct WindowRecord
{
    const char16_t* m_className = nullptr; // the main class or "SubWindows"
    plat::Window* m_hdc = nullptr;         // the drawable of the OpenGL context: the window itself
    plat::GLContext m_hglrc = nullptr;
    uint32_t m_exStyle = 0;
    uint32_t m_style = 0;
    plat::Window* m_hwnd = nullptr;
    void* m_hinstance = nullptr;
    uint64_t m_sizeMoveTimer = 0;
    GraphicContext* m_graphicContext = nullptr;
    int32_t m_savedX = 0;
    int32_t m_savedY = 0;
    int32_t m_width = -1;
    int32_t m_height = -1;
    int32_t m_windowedWidth = -1;
    int32_t m_windowedHeight = -1;
    bool bIsFullscreen = false;
};

struct MonitorRecord
{
    char16_t m_deviceName[32] = {};
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_width = 0; // the desktop size found at start
    int32_t m_height = 0;
    bool m_isPrimary = false;
    int32_t m_displayIndex = 0; // the platform's display: names need not be unique
};

using DragAndDropHandler = void (*)(void* userData, const std::vector<std::string>& paths);

class HWNDWindowMgr
{
public:
    static constexpr const char16_t* kMainClassName = u"VantuMainWindow";
    static constexpr const char16_t* kSubWindowsClassName = u"SubWindows";
    // The icon of a window without an icon name: the stand-in of the system's logo.
    static constexpr const char16_t* kSystemIconName = u"IDI_WINLOGO";
    // Larger images are refused as icons: the window system takes the pixels in one request.
    static constexpr uint32_t kMaxIconSide = 1024;

    // Registers itself as the process-wide instance.
    HWNDWindowMgr();
    ~HWNDWindowMgr();
    HWNDWindowMgr(const HWNDWindowMgr&) = delete;
    HWNDWindowMgr& operator=(const HWNDWindowMgr&) = delete;

    static HWNDWindowMgr* getSingleton();

    // The main window with its OpenGL context and the graphic context; once.
    void init();
    // Every window and context released; the desktop mode of a full-screen window restored.
    void shutdown();

    // An extra window; a zero style or extended style takes the table's. The new window's index,
    // -1 when it could not be made.
    int32_t createWindow(const WindowRect& clientRect, uint32_t style, uint32_t exStyle, plat::Window* parent);
    void destroyWindow(int32_t numWindow);
    int32_t getWindowIndex(plat::Window* window) const;
    plat::Window* getHWND(int32_t numWindow) const;
    GraphicContext* getGraphicContext(int32_t numWindow) const;
    Vector2i getWindowSize(int32_t numWindow) const;
    void getWindowStyles(int32_t numWindow, uint32_t& style, uint32_t& exStyle) const;
    void setWindowSize(int32_t numWindow, const Vector2i& size);
    // The client area's position; (0, 0) for a full-screen window.
    Vector2i getWindowPosition(int32_t numWindow) const;
    void setWindowPosition(int32_t numWindow, int32_t x, int32_t y);
    // True only when a windowed window was resized.
    bool resizeWindow(int32_t numWindow, int32_t width, int32_t height);
    bool enterFullscreen(int32_t numWindow, int32_t width, int32_t height, bool topmost);
    bool leaveFullscreen(int32_t numWindow, int32_t width, int32_t height);
    void showWindow(bool show);
    void setShowOnInit(bool show);
    void setResizable(bool resizable) { m_resizable = resizable; }
    void setWindowCount(int32_t count) { nbWindows = count; }
    void setIconName(const char16_t* name) { m_iconName = name ? name : u""; }
    bool isFullscreen() const;
    bool isMinimized(int32_t numWindow) const;
    bool isMinimized() const;
    bool isShown() const { return m_shown; }
    bool isTopmost() const { return m_topmost; }
    bool isResizable() const { return m_resizable; }
    int32_t getWindowCount() const { return static_cast<int32_t>(records().size()); }
    void getMonitorSize(int32_t numWindow, int32_t& width, int32_t& height) const;
    void getMonitorDeviceName(int32_t numWindow, char16_t* buffer, uint32_t capacity) const;
    // The monitor's desktop size found at start; the outputs are unchanged when none matches.
    void getDesktopSize(int32_t numWindow, int32_t& width, int32_t& height) const;
    // Each resolution of the window's monitor once per run of equal sizes, in the system's order.
    std::vector<Vector2i> getDisplayModes(int32_t numWindow) const;
    // Full-screen mode of the window on the display; retried once with that display's first
    // listed mode.
    bool applyDisplayChanges(bool log, int32_t width, int32_t height, int32_t numWindow, int32_t orientation);
    // Client coordinates to the current display entry's logical ones.
    void clientToLogical(int32_t& x, int32_t& y) const;
    // Size changes received since the last frame go to the display entries and the application.
    void applyPendingResizes();
    void setCursor(const char* cursorName);
    void showCursor(bool show);
    void setDragAndDropHandler(bool enable, DragAndDropHandler handler, void* userData);
    void unsupportedWindowOperation();

    float getMinAspectRatio() const { return m_minAspectRatio; }
    float getMaxAspectRatio() const { return m_maxAspectRatio; }
    // Limits must be positive and in order; anything else is reported and ignored.
    void setMinAspectRatio(float ratio);
    void setMaxAspectRatio(float ratio);

    // The window procedure: one event of the platform's queue.
    void handleEvent(const plat::Event& event);

    // The sizing-drag correction: the dragged outer rectangle moved so that its client area
    // (the rectangle less the frame) keeps a width / height ratio within the limits. Degenerate
    // sizes and limits leave it unchanged. False when nothing changed.
    static bool applyAspectRatioLimits(int32_t edge, WindowRect& rect, int32_t extraWidth, int32_t extraHeight,
                                       float minRatio, float maxRatio);
    // The code points of UTF-8 text that Dear ImGui takes as typed characters (1 to 255).
    static std::vector<uint32_t> typedCharacters(const std::string& utf8);
    // Every resolution once per run of equal sizes, of the 32-bit modes (matched by storage, as
    // X11 calls 8-bit RGB in 32 bits 24 bits per pixel).
    static std::vector<Vector2i> filterDisplayModes(const std::vector<plat::DisplayMode>& modes);
    // The mode nearest to the size: exact when listed, else the smallest |dw| + |dh| (first wins);
    // the size itself when the list is empty.
    static Vector2i snapToDisplayMode(const std::vector<Vector2i>& modes, int32_t width, int32_t height);

    // ---- Icon ----

    // The file of an icon name below the data folder: "<name>.png", the system's logo without one.
    static std::string iconPath(const char16_t* name);
    // RGBA8 pixels, rows top first, of a decoded 8-bit grey, RGB or RGBA image; false with the
    // reason for anything that cannot be an icon.
    static bool iconPixels(const TextureData& data, std::vector<uint8_t>& rgba, const char*& reason);
    // The icon of a file below the data folder, read and decoded into those pixels; false with
    // the reason in words when it cannot be one.
    static bool readIconFile(const std::string& path, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height,
                             std::string& reason);

    // ---- OpenGL side ----

    // The window with its drawable and the shared OpenGL context (created by the first window).
    bool createGLWindow(const char* title, const WindowRect& clientRect, int32_t colorBits, bool fullscreen,
                        bool topmost, WindowRecord& record, bool resizable, const char16_t* icon, uint32_t exStyle,
                        uint32_t style, plat::Window* parent);
    // A context on the window, sharing objects with share (made current first); null on failure.
    static plat::GLContext createContext(plat::Window* window, plat::GLContext share);
    // Whether the window's drawable has the pixel format the engine asks for.
    static bool setupWGLPixelFormat(plat::Window* window);
    static bool isWGLExtensionSupported(const char* extension);
    bool initOpenGL();
    void present();
    void killWindow(WindowRecord& record, bool wasFullscreen);
    // Display entry, OpenGL context and viewport of the window become current.
    void setCurrentWindow(int32_t numWindow);
    void getContexts(int32_t numWindow, plat::Window*& drawable, plat::GLContext& context) const;
    void setSwapInterval(int32_t interval);
    int32_t getSwapInterval() const { return m_swapInterval; }
    bool isSwapTearSupported() const { return m_swapTearSupported; }
    void setSyncToPreviousFrame(bool sync) { syncToPreviousFrame = sync; }
    // The interval a present asks for.
    int32_t effectiveSwapInterval() const;
    // Presents done since the OpenGL set-up.
    uint64_t getFenceCounter() const { return m_fenceCounter; }
    // The context every window draws with; null before the first window.
    static plat::GLContext getSharedContext();

    // ---- State for the window procedure and the tests ----

    struct PendingResize
    {
        int32_t numWindow;
        int32_t width;
        int32_t height;
    };
    static std::vector<WindowRecord>& records();
    static std::vector<PendingResize>& pendingResizes();
    static bool isInitComplete();
    // Why the last init left the window or its OpenGL context unmade: the first failure's
    // message with the platform's reason, "" when nothing failed.
    static const std::string& getInitFailure();
    static void noteInitFailure(const char* text);
    const std::vector<MonitorRecord*>& getMonitors() const { return m_monitors; }

private:
    // The window's record, null when there is none.
    static WindowRecord* windowAt(int32_t numWindow);
    // As windowAt, and a missing window is reported at the caller's line.
    static WindowRecord* checkedWindowAt(int32_t numWindow,
                                         Vantu::SourceLocation where = Vantu::SourceLocation::current());
    // The display the window is on; the one a new window opens on when there is no such window.
    static int32_t displayOf(int32_t numWindow);
    // The monitor records forgotten, by the list and by their owner alike.
    void clearMonitors();

    // The steps of init, in their order.
    // The platform's video unless it runs already; why it failed goes with every later failure.
    void startVideo();
    void enumerateMonitors();
    // The window of the record made with its size, placed, shown and measured.
    void openInitialWindow(int32_t index);
    // The record's size, else its monitor's (full screen) or its display entry's, else the
    // default; a full-screen size snapped to the display's modes.
    Vector2i initialWindowSize(int32_t index, int32_t display) const;
    // A full-screen window that opened on another display takes that display's modes, and one
    // not at its monitor's size switches.
    void placeInitialFullscreen(int32_t index, int32_t display, const Vector2i& asked, Vector2i size);
    // The drawable's size becomes the record's, the display entry's and the application's.
    void adoptDrawableSize(int32_t index);
    void installGraphicContext();
    // The first window's context made current and the OpenGL set-up run; init is complete when
    // both succeed.
    void activateFirstContext();
    void styleFor(bool fullscreen, bool resizable, uint32_t& style, uint32_t& exStyle) const;
    void refreshWindowSize(int32_t numWindow);
    void restoreOrReapplyMonitorMode(int32_t numWindow, bool restore);
    const MonitorRecord* monitorOf(int32_t numWindow) const;
    const MonitorRecord* monitorAt(int32_t display) const;
    void recordPendingResize(int32_t numWindow, int32_t width, int32_t height);
    void switchToFullscreenMode(int32_t numWindow, int32_t width, int32_t height);
    void onFocusChanged(int32_t numWindow, bool gained);
    void onUserResized(int32_t numWindow, int32_t width, int32_t height);
    void releaseFences();
    // No context current, the shared context deleted (once) and forgotten by every record.
    void releaseSharedContext();

    // A decoded icon, once per name; no pixels when it could not be had (reported once).
    struct WindowIcon
    {
        std::u16string name;
        std::vector<uint8_t> rgba;
        int32_t width = 0;
        int32_t height = 0;
    };
    const WindowIcon& loadIcon(const char16_t* name);
    // The named icon on the window; without one the window keeps the window manager's.
    void applyIcon(plat::Window* window, const char16_t* name);

    int32_t nbWindows;
    bool m_topmost;
    bool m_resizable;
    float m_minAspectRatio;
    float m_maxAspectRatio;
    int32_t m_swapInterval;
    bool m_swapIntervalDirty;
    bool m_swapTearSupported;
    bool syncToPreviousFrame;
    bool m_dragAndDropEnabled;
    DragAndDropHandler m_dragAndDropHandler;
    void* m_dragAndDropUserData;
    // The monitor records are owned by m_ownedMonitors; m_monitors lists the same records in the
    // same order, as getMonitors gives them out.
    std::vector<std::unique_ptr<MonitorRecord>> m_ownedMonitors;
    std::vector<MonitorRecord*> m_monitors;
    std::u16string m_iconName;
    bool m_shown;
    bool m_showOnInit;
    struct DeferredFullscreen
    {
        int32_t numWindow = -1;
        int32_t width = -1;
        int32_t height = -1;
        bool topmost = true;
    } m_deferredFullscreen;

    // Also of the OpenGL side.
    bool m_videoStarted = false;
    std::unique_ptr<OGLGraphicBackend> m_ownBackend;
    bool m_swapControl = false;
    uint64_t m_fenceCounter = 0;
    static constexpr int32_t kFenceRingSize = 8;
    void* m_fences[kFenceRingSize] = {};
    std::vector<std::string> m_droppedPaths;
    bool m_dropInProgress = false;
    bool m_cursorShown = true;
    void* m_currentCursor = nullptr;
    std::vector<WindowIcon> m_icons;
};

} // namespace Vantu
