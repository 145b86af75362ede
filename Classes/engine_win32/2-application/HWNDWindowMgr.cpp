/*
 * Keeps one record per window in a static list and drives the platform layer to open, size, switch
 * and destroy the windows behind them. One index ties a window's record, its display entry in the
 * device manager and its pending resize together, so the three lists must change in step. init
 * starts video, lists the monitors, opens the windows and then activates OpenGL; until that has
 * succeeded, size and mode requests are stored in the record. Size events enter through
 * handleEvent, wait as pending resizes and reach the records, the device manager and the
 * application in applyPendingResizes. Resolution handlers may add or remove windows, which moves
 * the records.
 */
#include "engine_win32/2-application/HWNDWindowMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/2-application/Application.h"
#include "platform/MessageBox.h"
#include "platform/Utf.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace Vantu {

namespace {

HWNDWindowMgr* g_windowMgr = nullptr;
// Becomes true in activateFirstContext once the first context is current and OpenGL is
// initialised, and false again in shutdown. While it is false, resizeWindow, enterFullscreen and
// leaveFullscreen store their values without touching the platform window.
bool g_InitComplete = false;
// Set while the manager changes sizes and modes itself, so that its own size events are not
// taken for the user's.
bool g_changingDisplay = false;

// Restores the changing-display flag on every way out.
class ChangingDisplay
{
public:
    // The previous value is kept so that guards can nest: leaveFullscreen holds one while
    // resizeWindow takes another, and the inner one must hand back true, not false.
    ChangingDisplay() : m_previous(g_changingDisplay) { g_changingDisplay = true; }
    ~ChangingDisplay() { g_changingDisplay = m_previous; }
    ChangingDisplay(const ChangingDisplay&) = delete;
    ChangingDisplay& operator=(const ChangingDisplay&) = delete;

private:
    bool m_previous;
};

void errorBox(const char* text)
{
    // Noted before the box opens, because the note reads the platform's last error and the calls
    // behind the box could replace it.
    HWNDWindowMgr::noteInitFailure(text);
    plat::showMessageBox("ERROR", text, plat::MessageBoxButtons::Ok, plat::MessageBoxIcon::Warning,
                         plat::MessageBoxResult::Ok);
}

Application* app()
{
    return Application::getSingleton();
}

// Whether the record at index is still that window's.
bool sameWindowAt(int32_t index, const plat::Window* window)
{
    // The bounds are tested first because a handler may have shortened the list. The handle is
    // compared as well: after window 0 of two is destroyed, index 0 is still valid but belongs to
    // the other window.
    const std::vector<WindowRecord>& all = HWNDWindowMgr::records();
    return index >= 0 && static_cast<size_t>(index) < all.size() && all[static_cast<size_t>(index)].m_hwnd == window;
}

// The window of the current display entry (the first without a device manager).
int32_t currentWindowIndex()
{
    // Display entry i belongs to window i, so the device manager's current entry doubles as a
    // window index. It may still name no record, which is why callers pass it through windowAt.
    DeviceMgr* device = DeviceMgr::getSingleton();
    return device ? device->getCurrentDeviceIndex() : 0;
}

// A missing window is reported in the default category, as VANTU_VERIFY does.
constexpr int32_t kDefaultAssertCategory = -1;

// Every window asks for 8-bit RGBA.
constexpr int32_t kColorBits = 32;
// The size of a main window that has none, where neither its monitor nor a display entry gives one.
constexpr int32_t kDefaultWindowWidth = 1280;
constexpr int32_t kDefaultWindowHeight = 720;

// One display entry per window: entry i belongs to window i.
void setDeviceEntry(DeviceMgr& device, int32_t index, int32_t width, int32_t height)
{
    // Missing entries below the index are made too, since entries are found by position: index 2
    // with one entry present adds two, and the resolution then goes to the last.
    while (device.getNumDevices() <= index)
        device.addDevice();
    device.setResolutionAt(index, width, height);
}

// The code points handed to Dear ImGui as typed characters.
constexpr uint32_t kFirstTypedCharacter = 1;
constexpr uint32_t kLastTypedCharacter = 255;

} // namespace

// Opens nothing yet. nbWindows starts at 1 for the main window, whose record init adds without
// counting it again; createWindow and destroyWindow adjust the count from there. The aspect ratio
// limits start far apart, 0.01 to 100, so ordinary window shapes pass unchanged.
HWNDWindowMgr::HWNDWindowMgr()
    : nbWindows(1), m_topmost(false), m_resizable(true), m_minAspectRatio(0.01f), m_maxAspectRatio(100.0f),
      m_swapInterval(-1), m_swapIntervalDirty(true), m_swapTearSupported(false), syncToPreviousFrame(true),
      m_dragAndDropEnabled(false), m_dragAndDropHandler(nullptr), m_dragAndDropUserData(nullptr), m_iconName(u""),
      m_shown(false), m_showOnInit(false)
{
    g_windowMgr = this;
}

HWNDWindowMgr::~HWNDWindowMgr()
{
    // Records can exist although video failed to start, so either one calls for a shutdown. After
    // an explicit shutdown both tests are false and it is not run twice.
    if (m_videoStarted || !records().empty())
        shutdown();
    // A manager constructed later has taken over the pointer; it must not be cleared by the older
    // one going away.
    if (g_windowMgr == this)
        g_windowMgr = nullptr;
}

HWNDWindowMgr* HWNDWindowMgr::getSingleton()
{
    return g_windowMgr;
}

// The list is static, so it is shared by all managers and is made on first use. Adding or erasing
// a record can move the others: a reference or pointer into the list is good only until then.
std::vector<WindowRecord>& HWNDWindowMgr::records()
{
    static std::vector<WindowRecord> s_records;
    return s_records;
}

// Holds at most one entry per window, because recordPendingResize overwrites an existing one.
// Entries refer to windows by index and are renumbered in destroyWindow.
std::vector<HWNDWindowMgr::PendingResize>& HWNDWindowMgr::pendingResizes()
{
    static std::vector<PendingResize> s_pending;
    return s_pending;
}

bool HWNDWindowMgr::isInitComplete()
{
    return g_InitComplete;
}

namespace {

std::string g_initFailure;
// Why video did not start: the reason of every failure that follows.
std::string g_videoFailure;

} // namespace

const std::string& HWNDWindowMgr::getInitFailure()
{
    return g_initFailure;
}

// Keeps the first failure, since later ones tend to follow from it. The reason goes in brackets
// after the text: "no window" with the reason "no display" becomes "no window (no display)". A
// stored video failure is preferred to the platform's last error, which later calls may have
// replaced. startVideo empties both texts for a new attempt.
void HWNDWindowMgr::noteInitFailure(const char* text)
{
    if (!g_initFailure.empty())
        return;
    g_initFailure = text ? text : "";
    const std::string reason = g_videoFailure.empty() ? plat::lastError() : g_videoFailure;
    if (!reason.empty())
        g_initFailure += " (" + reason + ")";
}

// Null for a negative index or one past the end, without a report, for callers to whom a missing
// window is normal.
WindowRecord* HWNDWindowMgr::windowAt(int32_t numWindow)
{
    std::vector<WindowRecord>& all = records();
    if (numWindow < 0 || numWindow >= static_cast<int32_t>(all.size()))
        return nullptr;
    return &all[static_cast<size_t>(numWindow)];
}

// The same lookup as windowAt, with a missing window reported at the caller's source location. The
// report does not replace the null result, so callers still have to test it.
WindowRecord* HWNDWindowMgr::checkedWindowAt(int32_t numWindow, Vantu::SourceLocation where)
{
    WindowRecord* wnd = windowAt(numWindow);
    if (!wnd)
        reportFailure(kDefaultAssertCategory, "numWindow >= 0 && numWindow < static_cast<int32_t>(records().size())",
                      where, "window %d does not exist", numWindow);
    return wnd;
}

int32_t HWNDWindowMgr::displayOf(int32_t numWindow)
{
    // Without a record the platform is asked about a null window, so the answer is the display it
    // gives for no window in particular.
    const WindowRecord* wnd = windowAt(numWindow);
    return plat::getWindowDisplay(wnd ? wnd->m_hwnd : nullptr);
}

// The styles are kept in the record as a description of the window; onUserResized reads the sizing
// border from them to tell whether the user can drag the edges. Topmost enters the full-screen
// style alone, which matches resizeWindow and leaveFullscreen switching it off for a windowed one.
void HWNDWindowMgr::styleFor(bool fullscreen, bool resizable, uint32_t& style, uint32_t& exStyle) const
{
    if (fullscreen)
    {
        style = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
        exStyle = WS_EX_APPWINDOW | (m_topmost ? WS_EX_TOPMOST : 0u);
    }
    else if (resizable)
    {
        style = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
        exStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
    }
    else
    {
        style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
        exStyle = WS_EX_APPWINDOW;
    }
}

// ---- Initialisation and shutdown ----

void HWNDWindowMgr::init()
{
    sysLog("[graphics] HWNDWindowMgr::init()\n");
    records().emplace_back();
    // Set before any window is opened, because openInitialWindow and enterFullscreen both decide
    // by it whether a window may appear yet.
    m_shown = m_showOnInit;

    if (!g_InitComplete)
    {
        // The order matters: monitors can be listed once video runs, opening a window needs the
        // monitor sizes, and the graphic context and OpenGL need a window that already has its
        // context.
        startVideo();
        enumerateMonitors();
        for (size_t i = 0; i < records().size(); ++i)
            openInitialWindow(static_cast<int32_t>(i));
        if (!records().empty() && records()[0].m_hwnd)
            plat::raiseWindow(records()[0].m_hwnd);
        installGraphicContext();
        activateFirstContext();
        // Done last, when the current graphic context is settled. The windows share this one
        // object; the pointer is null when no back end was available to make it.
        for (WindowRecord& wnd : records())
            wnd.m_graphicContext = GraphicContext::GetCurrent();
    }
    sysLog("[graphics] HWNDWindowMgr::init()\n");
}

void HWNDWindowMgr::startVideo()
{
    // Failures of an earlier start are dropped first, otherwise noteInitFailure would keep the old
    // text and ignore the new one.
    g_initFailure.clear();
    g_videoFailure.clear();
    // Video is started once; the flag also tells shutdown whether there is something to stop. A
    // failed start leaves it false, so a later init tries again.
    if (!m_videoStarted)
    {
        m_videoStarted = plat::initVideo();
        if (!m_videoStarted)
        {
            g_videoFailure = plat::lastError();
            sysLog("[graphics] no video: %s\n", g_videoFailure.c_str());
        }
    }
    // Whether a full-screen window gives way when it loses the focus is the engine's rule.
    plat::setMinimizeOnFocusLoss(false);
}

void HWNDWindowMgr::enumerateMonitors()
{
    sysLog("[graphics] EnumDisplayMonitors()\n");
    // The list is rebuilt from nothing, so pointers to monitor records obtained earlier are no
    // longer valid after this.
    clearMonitors();
    for (int32_t d = 0; d < plat::getDisplayCount(); ++d)
    {
        plat::DisplayInfo info;
        if (!plat::getDisplayInfo(d, &info))
            continue;
        auto monitor = std::make_unique<MonitorRecord>();
        const std::u16string name = plat::utf8ToUtf16(info.name);
        // One unit is held back for the terminating zero, so a name longer than the array is cut
        // instead of running over its end.
        const size_t units = std::min(name.size(), std::size(monitor->m_deviceName) - 1);
        std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(units), monitor->m_deviceName);
        monitor->m_deviceName[units] = 0;
        monitor->m_left = info.left;
        monitor->m_top = info.top;
        monitor->m_width = info.width;
        monitor->m_height = info.height;
        monitor->m_isPrimary = info.primary;
        // The platform's own number is stored because unreadable displays are skipped: if display
        // 0 gives no information, display 1 lands at position 0 of the list. monitorAt therefore
        // searches by this number.
        monitor->m_displayIndex = d;
        // The plain pointer is taken before the owner is moved away on the next line.
        // m_ownedMonitors owns the record and m_monitors refers to the same object.
        m_monitors.push_back(monitor.get());
        m_ownedMonitors.push_back(std::move(monitor));
    }
}

void HWNDWindowMgr::openInitialWindow(int32_t index)
{
    WindowRecord& wnd = records()[static_cast<size_t>(index)];
    const bool fullscreen = wnd.bIsFullscreen;
    // The request is kept apart from the fitted size, because placeInitialFullscreen has to fit
    // the original request again if the window lands on another monitor.
    const Vector2i asked(wnd.m_width, wnd.m_height);
    // The monitor the window is on: its own, or the one a new window opens on.
    const int32_t display = plat::getWindowDisplay(wnd.m_hwnd);
    const Vector2i size = initialWindowSize(index, display);

    const char* title = app() ? app()->getName() : "";
    wnd.m_className = kMainClassName;
    sysLog("[graphics] CreateGLWindow()\n");
    WindowRect rect{0, 0, size.x, size.y};
    createGLWindow(title, rect, kColorBits, fullscreen, m_topmost, wnd, m_resizable, m_iconName.c_str(), 0, 0, nullptr);

    if (wnd.m_hwnd && fullscreen)
    {
        placeInitialFullscreen(index, display, asked, size);
    }
    else if (wnd.m_hwnd)
    {
        // A window opened while hidden stays hidden until showWindow is called, or until a switch
        // of size or mode applies m_shown.
        if (m_shown)
            plat::showWindow(wnd.m_hwnd);
        plat::raiseWindow(wnd.m_hwnd);
    }
    // Comes last because it runs the application's resolution handler, after which the wnd
    // reference may no longer be valid.
    adoptDrawableSize(index);
}

Vector2i HWNDWindowMgr::initialWindowSize(int32_t index, int32_t display) const
{
    const WindowRecord& wnd = records()[static_cast<size_t>(index)];
    Vector2i size(wnd.m_width, wnd.m_height);
    // One negative side makes the whole size unset, so 800 by -1 does not keep the 800. The
    // replacement is the monitor's size for a full-screen window, otherwise the display entry's
    // resolution, otherwise 1280 by 720. An index without an entry of its own borrows entry 0.
    if (size.x < 0 || size.y < 0)
    {
        DeviceMgr* device = DeviceMgr::getSingleton();
        const int32_t entry = device && index < device->getNumDevices() ? index : 0;
        const int32_t resolutionWidth = device ? device->getResolutionWidth(entry) : -1;
        const int32_t resolutionHeight = device ? device->getResolutionHeight(entry) : -1;
        const MonitorRecord* monitor = monitorAt(display);
        if (wnd.bIsFullscreen && monitor)
            size = Vector2i(monitor->m_width, monitor->m_height);
        else if (resolutionWidth >= 0 && resolutionHeight >= 0)
            size = Vector2i(resolutionWidth, resolutionHeight);
        else
            size = Vector2i(kDefaultWindowWidth, kDefaultWindowHeight);
    }
    // Applies to a requested size as well as to a derived one: a full-screen window has to match a
    // mode the display offers.
    if (wnd.bIsFullscreen)
        size = snapToDisplayMode(filterDisplayModes(plat::getDisplayModes(display)), size.x, size.y);
    return size;
}

void HWNDWindowMgr::placeInitialFullscreen(int32_t index, int32_t display, const Vector2i& asked, Vector2i size)
{
    WindowRecord& wnd = records()[static_cast<size_t>(index)];
    // Placed on another monitor than new windows open on: that monitor's size and modes.
    const int32_t placed = plat::getWindowDisplay(wnd.m_hwnd);
    const MonitorRecord* monitor = monitorAt(placed);
    if (placed != display && monitor)
    {
        // An unset request takes the new monitor's size, not the size fitted for the first
        // monitor, which this one may not offer.
        const bool unset = asked.x < 0 || asked.y < 0;
        size = snapToDisplayMode(filterDisplayModes(plat::getDisplayModes(placed)), unset ? monitor->m_width : asked.x,
                                 unset ? monitor->m_height : asked.y);
        plat::setWindowFullscreen(wnd.m_hwnd, size.x, size.y);
    }
    plat::raiseWindow(wnd.m_hwnd);
    int32_t monitorWidth = 0, monitorHeight = 0;
    getMonitorSize(index, monitorWidth, monitorHeight);
    // The display is not in the wanted mode yet, so the switch goes through enterFullscreen, which
    // asserts that the window is still windowed. With the manager hidden it stores the request,
    // and showWindow carries it out later.
    if (monitorWidth != size.x || monitorHeight != size.y)
    {
        // The record is marked full screen already; the switch itself is still to do.
        wnd.bIsFullscreen = false;
        enterFullscreen(index, size.x, size.y, m_topmost);
    }
}

void HWNDWindowMgr::adoptDrawableSize(int32_t index)
{
    WindowRecord& wnd = records()[static_cast<size_t>(index)];
    DeviceMgr* device = DeviceMgr::getSingleton();
    int32_t cw = 0, ch = 0;
    // The drawable size is what the platform really gave, which may differ from what was asked. It
    // goes into the record and the display entry before the handler runs, so the handler reads the
    // new values.
    plat::getDrawableSize(wnd.m_hwnd, &cw, &ch);
    if (device)
        setDeviceEntry(*device, index, cw, ch);
    wnd.m_width = cw;
    wnd.m_height = ch;
    wnd.m_windowedWidth = cw;
    wnd.m_windowedHeight = ch;
    if (device)
    {
        device->setCurrentSize(cw, ch);
        device->setResolution(cw, ch);
    }
    // The handler may add or destroy windows (moving the records): the record is found again.
    plat::Window* const window = wnd.m_hwnd;
    if (app())
        app()->onResolutionChange(index);
    // The platform sends no size event for a new window, and a window manager may still
    // change its size: the first frame reads it again.
    if (window && sameWindowAt(index, window))
        recordPendingResize(index, cw, ch);
}

void HWNDWindowMgr::installGraphicContext()
{
    // The OpenGL back end behind the graphic context, unless one is installed already.
    if (!GraphicContext::GetBackend() && getSharedContext())
        m_ownBackend = std::make_unique<OGLGraphicBackend>();
    // A graphic context is made when a back end exists and none is current, so one installed
    // earlier by the application is kept.
    if (!GraphicContext::GetCurrent() && GraphicContext::GetBackend())
        GraphicContext::SetCurrent(new GraphicContext);
}

void HWNDWindowMgr::activateFirstContext()
{
    sysLog("[graphics] wglMakeCurrent()\n");
    const WindowRecord& first = records()[0];
    // A first window that failed to open has no context; the test stops there and the error is
    // reported without asking the platform to activate it.
    const bool current = first.m_hglrc && plat::makeGLCurrent(first.m_hdc, first.m_hglrc);
    if (!current)
        errorBox("Can't Activate The GL Rendering Context.");

    sysLog("[graphics] InitOpenGL()\n");
    // Both steps must succeed. After a failure the manager stays in its incomplete state, in which
    // resizing and mode changes are stored and not carried out.
    if (current && initOpenGL())
        g_InitComplete = true;
}

void HWNDWindowMgr::shutdown()
{
    // The desktop mode is given back first, because this needs the window's record and handle,
    // both gone further down.
    const int32_t current = currentWindowIndex();
    if (windowAt(current))
        restoreOrReapplyMonitorMode(current, true);
    g_InitComplete = false;

    // Fences and queued GPU objects belong to the context: deleted while it is still current.
    releaseFences();
    // The back end is let go after the fences and before the shared context is released, while the
    // context its objects depend on still exists.
    m_ownBackend.reset();
    releaseSharedContext();
    // Windows are destroyed here too, so that a later start in the same process begins clean.
    for (WindowRecord& wnd : records())
    {
        // Each context is deleted before its window, as the context was made for that window's
        // surface.
        if (wnd.m_hglrc)
            plat::deleteGLContext(wnd.m_hglrc);
        plat::destroyWindow(wnd.m_hwnd);
    }
    // Pending sizes are cleared along with the records, since their indexes would otherwise point
    // at the windows of a later start.
    records().clear();
    pendingResizes().clear();
    clearMonitors();
    m_deferredFullscreen = DeferredFullscreen();
    m_droppedPaths.clear();
    m_dropInProgress = false;
    m_currentCursor = nullptr;
    m_cursorShown = true;
    // A later start reads the icons again: the data folder may have changed.
    m_icons.clear();
    // Video ends after the windows and contexts are gone, because they belong to it. Clearing the
    // flag keeps the destructor from ending it a second time.
    if (m_videoStarted)
    {
        plat::quitVideo();
        m_videoStarted = false;
    }
}

// ---- Windows ----

int32_t HWNDWindowMgr::createWindow(const WindowRect& clientRect, uint32_t style, uint32_t exStyle,
                                    plat::Window* parent)
{
    // The record is built outside the list and added once the window exists, so a failure returns
    // -1 and leaves the list and the display entries as they were.
    WindowRecord wnd;
    wnd.m_className = kSubWindowsClassName;
    const char* title = app() ? app()->getName() : "";
    sysLog("[graphics] CreateGLWindow()\n");
    uint32_t tableStyle = 0, tableExStyle = 0;
    styleFor(false, m_resizable, tableStyle, tableExStyle);
    // A style of 0 means the caller has no preference and gets the one styleFor gives a windowed
    // window; the two style words are decided separately.
    if (!createGLWindow(title, clientRect, kColorBits, false, m_topmost, wnd, m_resizable, m_iconName.c_str(),
                        exStyle ? exStyle : tableExStyle, style ? style : tableStyle, parent))
        return -1;

    // Taken before the record is added, so it is the new record's position: with two windows
    // present the new one gets index 2.
    const int32_t index = static_cast<int32_t>(records().size());
    int32_t cw = 0, ch = 0;
    plat::getDrawableSize(wnd.m_hwnd, &cw, &ch);
    wnd.m_width = cw;
    wnd.m_height = ch;
    wnd.m_windowedWidth = cw;
    wnd.m_windowedHeight = ch;
    wnd.m_graphicContext = GraphicContext::GetCurrent();
    records().push_back(wnd);
    if (DeviceMgr* device = DeviceMgr::getSingleton())
        setDeviceEntry(*device, index, cw, ch);
    if (app())
        app()->onResolutionChange(index);
    ++nbWindows;
    // The record's own index: nbWindows may have been configured to another count.
    return index;
}

void HWNDWindowMgr::destroyWindow(int32_t numWindow)
{
    WindowRecord* wnd = checkedWindowAt(numWindow);
    if (!wnd)
        return;
    // The window goes while its record is still in the list; the record is erased afterwards, and
    // wnd must not be used from there on.
    killWindow(*wnd, wnd->bIsFullscreen);
    DeviceMgr* device = DeviceMgr::getSingleton();
    // The last display entry is kept even when its window goes, so the device manager is not left
    // without one.
    if (device && numWindow < device->getNumDevices() && device->getNumDevices() > 1)
        device->removeDevice(numWindow);
    records().erase(records().begin() + numWindow);
    auto& pending = pendingResizes();
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [numWindow](const PendingResize& p) { return p.numWindow == numWindow; }),
                  pending.end());
    // Erasing the record moved the later windows down by one, and their pending sizes must follow:
    // after window 1 is destroyed, an entry for window 3 becomes one for window 2.
    for (PendingResize& p : pending)
    {
        if (p.numWindow > numWindow)
            --p.numWindow;
    }
    // Only an entry that still exists is reported.
    if (app() && device && numWindow < device->getNumDevices())
        app()->onResolutionChange(numWindow);
    --nbWindows;
}

int32_t HWNDWindowMgr::getWindowIndex(plat::Window* window) const
{
    // A record whose window could not be opened holds a null handle, so a search for null might
    // find it and return a window that does not exist.
    if (!window)
        return -1;
    for (size_t i = 0; i < records().size(); ++i)
    {
        if (records()[i].m_hwnd == window)
            return static_cast<int32_t>(i);
    }
    return -1;
}

plat::Window* HWNDWindowMgr::getHWND(int32_t numWindow) const
{
    // Two different counts are involved: the assertion compares with nbWindows, which may be
    // configured, while the lookup below compares with the records that really exist and protects
    // the access.
    VANTU_ASSERT(numWindow < nbWindows);
    const WindowRecord* wnd = checkedWindowAt(numWindow);
    return wnd ? wnd->m_hwnd : nullptr;
}

GraphicContext* HWNDWindowMgr::getGraphicContext(int32_t numWindow) const
{
    const WindowRecord* wnd = checkedWindowAt(numWindow);
    return wnd ? wnd->m_graphicContext : nullptr;
}

Vector2i HWNDWindowMgr::getWindowSize(int32_t numWindow) const
{
    const WindowRecord* wnd = checkedWindowAt(numWindow);
    // A missing window gives -1 by -1, which differs from the 0 by 0 a minimised window may have.
    if (!wnd)
        return Vector2i(-1, -1);
    return Vector2i(wnd->m_width, wnd->m_height);
}

void HWNDWindowMgr::getWindowStyles(int32_t numWindow, uint32_t& style, uint32_t& exStyle) const
{
    VANTU_ASSERT(numWindow < nbWindows);
    const WindowRecord* wnd = checkedWindowAt(numWindow);
    // For a missing window both outputs keep the values the caller put in them.
    if (!wnd)
        return;
    style = wnd->m_style;
    exStyle = wnd->m_exStyle;
}

void HWNDWindowMgr::setWindowSize(int32_t numWindow, const Vector2i& size)
{
    WindowRecord* wnd = checkedWindowAt(numWindow);
    if (!wnd)
        return;
    if (DeviceMgr* device = DeviceMgr::getSingleton())
    {
        device->setResolutionAt(numWindow, size.x, size.y);
        device->setViewportAt(numWindow, 0, 0, size.x, size.y);
    }
    // The record is updated before the platform window is resized. The size event that follows
    // then matches the record, and onUserResized does not mistake it for a drag by the user.
    wnd->m_width = size.x;
    wnd->m_height = size.y;
    // The handler may add or destroy windows (moving the records): the record is found again.
    plat::Window* const window = wnd->m_hwnd;
    if (app())
        app()->onResolutionChange(numWindow);
    // Client sizes throughout, as the platform measures them.
    if (window && sameWindowAt(numWindow, window))
        plat::setWindowSize(window, size.x, size.y);
}

Vector2i HWNDWindowMgr::getWindowPosition(int32_t numWindow) const
{
    const WindowRecord* wnd = checkedWindowAt(numWindow);
    // A full-screen window reports the origin, not its place on a desktop of several monitors; the
    // position it will return to is kept in the record.
    if (!wnd || wnd->bIsFullscreen)
        return Vector2i(0, 0);
    int32_t x = 0, y = 0;
    plat::getWindowPosition(wnd->m_hwnd, &x, &y);
    return Vector2i(x, y);
}

void HWNDWindowMgr::setWindowPosition(int32_t numWindow, int32_t x, int32_t y)
{
    WindowRecord* wnd = checkedWindowAt(numWindow);
    // Refused in full screen, where it would overwrite the saved position that leaveFullscreen
    // returns the window to.
    if (!wnd || wnd->bIsFullscreen)
        return;
    wnd->m_savedX = x;
    wnd->m_savedY = y;
    if (g_InitComplete && wnd->m_hwnd)
        plat::setWindowPosition(wnd->m_hwnd, x, y);
}

void HWNDWindowMgr::refreshWindowSize(int32_t numWindow)
{
    // The index is not checked here, so callers must have looked the window up first. In full
    // screen the size is the monitor's and the windowed size is left alone; otherwise the drawable
    // is measured and both are updated. The reference must not be used after the handler at the
    // end.
    WindowRecord& wnd = records()[static_cast<size_t>(numWindow)];
    int32_t width = 0, height = 0;
    if (wnd.bIsFullscreen)
    {
        getMonitorSize(numWindow, width, height);
    }
    else
    {
        plat::getDrawableSize(wnd.m_hwnd, &width, &height);
        wnd.m_windowedWidth = width;
        wnd.m_windowedHeight = height;
    }
    wnd.m_width = width;
    wnd.m_height = height;
    if (DeviceMgr* device = DeviceMgr::getSingleton())
    {
        device->setSize(numWindow, width, height);
        device->setResolutionAt(numWindow, width, height);
    }
    if (app())
        app()->onResolutionChange(numWindow);
}

void HWNDWindowMgr::switchToFullscreenMode(int32_t numWindow, int32_t width, int32_t height)
{
    WindowRecord& wnd = records()[static_cast<size_t>(numWindow)];
    // The mode is switched before the window is shown, so that it does not appear at its old size
    // first.
    applyDisplayChanges(false, width, height, numWindow, 0);
    plat::setWindowAlwaysOnTop(wnd.m_hwnd, m_topmost);
    if (m_shown)
        plat::showWindow(wnd.m_hwnd);
    else
        plat::hideWindow(wnd.m_hwnd);
}

bool HWNDWindowMgr::resizeWindow(int32_t numWindow, int32_t width, int32_t height)
{
    ChangingDisplay changing;
    // Only this window's pending size is superseded; other windows keep theirs.
    auto& pending = pendingResizes();
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [numWindow](const PendingResize& p) { return p.numWindow == numWindow; }),
                  pending.end());
    WindowRecord* wnd = windowAt(numWindow);
    if (!wnd)
        return false;
    // Before start-up is complete the size is a request that openInitialWindow reads later. The
    // result is false, as it also is for a full-screen window; true means that a windowed window
    // was resized.
    if (!g_InitComplete)
    {
        wnd->m_width = width;
        wnd->m_height = height;
        return false;
    }
    bool resized = false;
    if (wnd->bIsFullscreen)
    {
        switchToFullscreenMode(numWindow, width, height);
    }
    else
    {
        uint32_t style = 0, exStyle = 0;
        // The style is worked out again on each resize, so a change of m_resizable since the last
        // one takes effect here.
        styleFor(false, m_resizable, style, exStyle);
        wnd->m_style = style;
        wnd->m_exStyle = exStyle;
        plat::setWindowResizable(wnd->m_hwnd, m_resizable);
        plat::setWindowAlwaysOnTop(wnd->m_hwnd, false);
        plat::setWindowSize(wnd->m_hwnd, width, height);
        if (m_shown)
            plat::showWindow(wnd->m_hwnd);
        else
            plat::hideWindow(wnd->m_hwnd);
        resized = true;
    }
    // Reads the resulting size back instead of trusting the request, because a window manager or
    // display mode may have given another. It also tells the device manager and the application.
    refreshWindowSize(numWindow);
    return resized;
}

bool HWNDWindowMgr::enterFullscreen(int32_t numWindow, int32_t width, int32_t height, bool topmost)
{
    if (!m_shown)
    {
        // One request is remembered, so a second one made while hidden replaces the first, even
        // for another window. False tells the caller that nothing has been switched yet.
        m_deferredFullscreen = {numWindow, width, height, topmost};
        return false;
    }
    WindowRecord* wnd = checkedWindowAt(numWindow);
    if (!wnd)
        return false;
    if (isSysLogVerbose())
        sysLog("[hwnd] enterFullscreen\n");
    VANTU_ASSERT(!wnd->bIsFullscreen);
    m_topmost = topmost;
    wnd->bIsFullscreen = true;
    ChangingDisplay changing;
    // With start-up incomplete, the flag and size set here are the request that openInitialWindow
    // carries out when it opens the window.
    if (!g_InitComplete)
    {
        wnd->m_width = width;
        wnd->m_height = height;
        return false;
    }
    // Read before the switch, since afterwards the window sits at the monitor's corner and the
    // place to return to would be lost.
    plat::getWindowPosition(wnd->m_hwnd, &wnd->m_savedX, &wnd->m_savedY);
    styleFor(true, m_resizable, wnd->m_style, wnd->m_exStyle);
    switchToFullscreenMode(numWindow, width, height);
    refreshWindowSize(numWindow);
    plat::raiseWindow(wnd->m_hwnd);
    showCursor(true);
    return true;
}

bool HWNDWindowMgr::leaveFullscreen(int32_t numWindow, int32_t width, int32_t height)
{
    WindowRecord* wnd = checkedWindowAt(numWindow);
    if (!wnd)
        return false;
    VANTU_ASSERT(wnd->bIsFullscreen);
    ChangingDisplay changing;
    // Cleared before anything else, because resizeWindow and refreshWindowSize choose between
    // windowed and full-screen handling by this flag.
    wnd->bIsFullscreen = false;
    if (!g_InitComplete)
    {
        wnd->m_width = width;
        wnd->m_height = height;
        return false;
    }
    styleFor(false, m_resizable, wnd->m_style, wnd->m_exStyle);
    // The mode is left before the position and size are set, because these belong to the windowed
    // state.
    plat::leaveWindowFullscreen(wnd->m_hwnd);
    plat::setWindowAlwaysOnTop(wnd->m_hwnd, false);
    plat::setWindowPosition(wnd->m_hwnd, wnd->m_savedX, wnd->m_savedY);
    plat::setWindowSize(wnd->m_hwnd, width, height);
    if (m_shown)
    {
        plat::showWindow(wnd->m_hwnd);
        plat::restoreWindow(wnd->m_hwnd);
    }
    else
    {
        plat::hideWindow(wnd->m_hwnd);
    }
    // The flag is already clear, so this takes the windowed branch: it sets the size again, drops
    // a pending size of this window, and passes the measured size on.
    resizeWindow(numWindow, width, height);
    plat::raiseWindow(wnd->m_hwnd);
    showCursor(true);
    return true;
}

void HWNDWindowMgr::showWindow(bool show)
{
    VANTU_ASSERT(g_InitComplete);
    // Set before the stored request is replayed: enterFullscreen tests it, and with the old value
    // it would store the request once more instead of switching.
    m_shown = show;
    // A request made while hidden waits until the window is shown.
    if (show && m_deferredFullscreen.numWindow >= 0)
    {
        const DeferredFullscreen request = m_deferredFullscreen;
        // Emptied before the call, so that the request is carried out once. A negative window
        // number, as tested above, stands for no request.
        m_deferredFullscreen = DeferredFullscreen();
        enterFullscreen(request.numWindow, request.width, request.height, request.topmost);
    }
    // Looked up after the possible switch to full screen, whose handler may have moved the
    // records. The call below affects the current window and leaves the others as they are.
    const WindowRecord* wnd = windowAt(currentWindowIndex());
    plat::Window* window = wnd ? wnd->m_hwnd : nullptr;
    if (!window)
        return;
    if (show)
        plat::showWindow(window);
    else
        plat::hideWindow(window);
}

void HWNDWindowMgr::setShowOnInit(bool show)
{
    // Without effect once start-up is complete, when init has already copied the value; from then
    // on showWindow decides.
    if (!g_InitComplete)
        m_showOnInit = show;
}

bool HWNDWindowMgr::isFullscreen() const
{
    const WindowRecord* wnd = windowAt(currentWindowIndex());
    return wnd && wnd->bIsFullscreen;
}

bool HWNDWindowMgr::isMinimized(int32_t numWindow) const
{
    const WindowRecord* wnd = windowAt(numWindow);
    return wnd && plat::isWindowMinimized(wnd->m_hwnd);
}

bool HWNDWindowMgr::isMinimized() const
{
    return isMinimized(currentWindowIndex());
}

// ---- Monitors and modes ----

void HWNDWindowMgr::clearMonitors()
{
    // The plain pointers go first, since the objects they refer to are freed with the owning list.
    m_monitors.clear();
    m_ownedMonitors.clear();
}

const MonitorRecord* HWNDWindowMgr::monitorOf(int32_t numWindow) const
{
    return monitorAt(displayOf(numWindow));
}

const MonitorRecord* HWNDWindowMgr::monitorAt(int32_t display) const
{
    // Searched by the platform's display number, not by position, because skipped displays leave
    // gaps. Null when the display was unreadable, or has appeared since the monitors were listed.
    for (const MonitorRecord* monitor : m_monitors)
    {
        if (monitor->m_displayIndex == display)
            return monitor;
    }
    return nullptr;
}

void HWNDWindowMgr::getMonitorSize(int32_t numWindow, int32_t& width, int32_t& height) const
{
    // Asks the platform for the size at this moment, so a full-screen mode in force shows here,
    // whereas getDesktopSize returns the size stored when the monitors were listed. If the display
    // cannot be read, the outputs keep their values.
    plat::DisplayInfo info;
    if (plat::getDisplayInfo(displayOf(numWindow), &info))
    {
        width = info.width;
        height = info.height;
    }
}

void HWNDWindowMgr::getMonitorDeviceName(int32_t numWindow, char16_t* buffer, uint32_t capacity) const
{
    if (!buffer || capacity == 0)
        return;
    const MonitorRecord* monitor = monitorOf(numWindow);
    const char16_t* name = monitor ? monitor->m_deviceName : u"";
    uint32_t i = 0;
    // The last unit is reserved for the zero: a capacity of 4 and the name ABCDE give ABC and the
    // terminator. With no monitor found the result is an empty text.
    for (; i + 1 < capacity && name[i]; ++i)
        buffer[i] = name[i];
    buffer[i] = 0;
}

void HWNDWindowMgr::getDesktopSize(int32_t numWindow, int32_t& width, int32_t& height) const
{
    // The stored size is the desktop's as it was at start-up. restoreOrReapplyMonitorMode compares
    // it with the window's size to tell whether the display was switched at all.
    if (const MonitorRecord* monitor = monitorOf(numWindow))
    {
        width = monitor->m_width;
        height = monitor->m_height;
    }
}

std::vector<Vector2i> HWNDWindowMgr::filterDisplayModes(const std::vector<plat::DisplayMode>& modes)
{
    std::vector<Vector2i> out;
    for (const plat::DisplayMode& mode : modes)
    {
        // Windows ask for 32-bit colour, so modes with another pixel size are left out.
        if (mode.bytesPerPixel != 4)
            continue;
        // Compares with the last kept mode, so repeats are dropped where they stand next to each
        // other, as modes differing in refresh rate alone may. 1920x1080 twice and then 1280x720
        // give two sizes. The platform's order is kept, and applyDisplayChanges relies on it for
        // its first choice.
        if (!out.empty() && out.back().x == mode.width && out.back().y == mode.height)
            continue;
        out.push_back(Vector2i(mode.width, mode.height));
    }
    return out;
}

Vector2i HWNDWindowMgr::snapToDisplayMode(const std::vector<Vector2i>& modes, int32_t width, int32_t height)
{
    // Stays the answer when there are no modes at all, so the request comes back unchanged.
    Vector2i best(width, height);
    int64_t bestDistance = -1;
    for (const Vector2i& mode : modes)
    {
        if (mode.x == width && mode.y == height)
            return mode;
        // The distance is the sum of both differences: for 1300x700, the mode 1280x720 is 20 + 20
        // = 40 away and 1366x768 is 66 + 68 = 134, so the first is taken. On a tie the earlier
        // mode stays. The 64-bit type keeps extreme sizes from overflowing the subtraction.
        const int64_t distance = std::llabs(int64_t(mode.x) - width) + std::llabs(int64_t(mode.y) - height);
        if (bestDistance < 0 || distance < bestDistance)
        {
            bestDistance = distance;
            best = mode;
        }
    }
    return best;
}

std::vector<Vector2i> HWNDWindowMgr::getDisplayModes(int32_t numWindow) const
{
    return filterDisplayModes(plat::getDisplayModes(displayOf(numWindow)));
}

bool HWNDWindowMgr::applyDisplayChanges(bool log, int32_t width, int32_t height, int32_t numWindow, int32_t orientation)
{
    if (isSysLogVerbose())
        sysLog("[hwnd] applyDisplayChanges(%d, %d, %d)\n", log ? 1 : 0, width, height);
    (void)orientation;
    const WindowRecord* wnd = windowAt(numWindow);
    plat::Window* window = wnd ? wnd->m_hwnd : nullptr;
    if (!window)
        return false;
    // Success here means that the platform accepted the size. If it refuses, the fallback below
    // may leave the display in another mode than asked, which is why refreshWindowSize measures
    // the monitor afterwards.
    if (plat::setWindowFullscreen(window, width, height))
        return true;
    // Once more with the first mode of the same display.
    const std::vector<Vector2i> modes = getDisplayModes(numWindow);
    if (modes.empty())
        return false;
    return plat::setWindowFullscreen(window, modes[0].x, modes[0].y);
}

void HWNDWindowMgr::restoreOrReapplyMonitorMode(int32_t numWindow, bool restore)
{
    // The index must be valid; callers check it with windowAt or take it from an event's window. A
    // window that is not full screen, or has no handle, has no mode to change.
    const WindowRecord& wnd = records()[static_cast<size_t>(numWindow)];
    if (!wnd.bIsFullscreen || !wnd.m_hwnd)
        return;
    int32_t desktopWidth = -1, desktopHeight = -1;
    getDesktopSize(numWindow, desktopWidth, desktopHeight);
    // Equal sizes mean that full screen did not change the desktop's mode, so there is nothing to
    // give back or set again. An unknown monitor leaves -1 here, which does not match a real size,
    // and the work goes on.
    if (desktopWidth == wnd.m_width && desktopHeight == wnd.m_height)
        return;
    // The record stays marked as full screen, which lets onFocusChanged come back later and apply
    // the mode again. With a desktop of 2560x1440 and a window of 1920x1080, losing the focus
    // restores the first and regaining it sets the second.
    if (restore)
    {
        // Letting go of the full-screen mode gives the display its desktop mode back.
        plat::leaveWindowFullscreen(wnd.m_hwnd);
        return;
    }
    int32_t currentWidth = 0, currentHeight = 0;
    getMonitorSize(numWindow, currentWidth, currentHeight);
    // The display already runs in the window's mode, so a needless switch and its flicker are
    // avoided.
    if (currentWidth == wnd.m_width && currentHeight == wnd.m_height)
        return;
    applyDisplayChanges(false, wnd.m_width, wnd.m_height, numWindow, 0);
}

void HWNDWindowMgr::clientToLogical(int32_t& x, int32_t& y) const
{
    DeviceMgr* device = DeviceMgr::getSingleton();
    if (!device)
        return;
    const int32_t vw = device->getViewportWidth();
    const int32_t vh = device->getViewportHeight();
    // A minimised window has no viewport to map from.
    if (vw == 0 || vh == 0)
        return;
    // Removes the viewport's offset, then scales to the logical size: with a logical width of 1280
    // and a viewport 640 wide starting at 100, x = 420 gives 2 * 320 = 640. Points outside the
    // viewport are not clamped, and fractions are cut towards zero.
    x = static_cast<int32_t>(static_cast<float>(device->getWidth()) / static_cast<float>(vw) *
                             static_cast<float>(x - device->getViewportX()));
    y = static_cast<int32_t>(static_cast<float>(device->getHeight()) / static_cast<float>(vh) *
                             static_cast<float>(y - device->getViewportY()));
}

// ---- Size changes ----

void HWNDWindowMgr::recordPendingResize(int32_t numWindow, int32_t width, int32_t height)
{
    for (PendingResize& p : pendingResizes())
    {
        // A newer size replaces the older one, so a long drag with many events leads to one
        // resolution change per window.
        if (p.numWindow == numWindow)
        {
            p.width = width;
            p.height = height;
            return;
        }
    }
    pendingResizes().push_back({numWindow, width, height});
}

void HWNDWindowMgr::applyPendingResizes()
{
    // Taken first: a resolution handler may resize again.
    const std::vector<PendingResize> pending = pendingResizes();
    pendingResizes().clear();
    DeviceMgr* device = DeviceMgr::getSingleton();
    for (const PendingResize& p : pending)
    {
        // Looked up anew for each entry, because the handler of an earlier one may have destroyed
        // windows.
        WindowRecord* wnd = windowAt(p.numWindow);
        if (!wnd)
            continue;
        int32_t width = 0, height = 0;
        // The size is measured now instead of taken from the entry: the entry says which window
        // changed, and its size may be out of date.
        plat::getDrawableSize(wnd->m_hwnd, &width, &height);
        // A minimised window can measure zero; skipping it keeps the last usable size and spares
        // the application a resolution without area.
        if (width <= 0 || height <= 0)
            continue;
        wnd->m_width = width;
        wnd->m_height = height;
        // In full screen the windowed size is left alone, so the mode's size does not overwrite
        // it.
        if (!wnd->bIsFullscreen)
        {
            wnd->m_windowedWidth = width;
            wnd->m_windowedHeight = height;
        }
        if (device)
        {
            device->setSize(p.numWindow, width, height);
            device->setResolutionAt(p.numWindow, width, height);
        }
        if (app())
            app()->onResolutionChange(p.numWindow);
    }
}

void HWNDWindowMgr::setMinAspectRatio(float ratio)
{
    // The minimum may not pass the maximum, since the clamp in applyAspectRatioLimits needs them
    // in order. To move the limits from 1..2 up to 3..4, the maximum has to be set first.
    if (!VANTU_VERIFY(ratio > 0.0f && ratio <= m_maxAspectRatio, "aspect ratio limit %f refused", ratio))
        return;
    m_minAspectRatio = ratio;
}

void HWNDWindowMgr::setMaxAspectRatio(float ratio)
{
    // The mirror case of the minimum: to move the limits from 3..4 down to 1..2, the minimum has
    // to be set first.
    if (!VANTU_VERIFY(ratio > 0.0f && ratio >= m_minAspectRatio, "aspect ratio limit %f refused", ratio))
        return;
    m_maxAspectRatio = ratio;
}

bool HWNDWindowMgr::applyAspectRatioLimits(int32_t edge, WindowRect& rect, int32_t extraWidth, int32_t extraHeight,
                                           float minRatio, float maxRatio)
{
    // Written as negated comparisons so that a NaN limit is refused as well; a plain test for zero
    // or less would let it through.
    if (!(minRatio > 0.0f) || !(maxRatio > 0.0f) || minRatio > maxRatio)
        return false;
    // The ratio applies to the client area, so the frame's extra size is taken off here and added
    // back to the computed sides below.
    const int32_t cw = rect.right - rect.left - extraWidth;
    const int32_t ch = rect.bottom - rect.top - extraHeight;
    if (cw <= 0 || ch <= 0)
        return false;
    const float ratio = static_cast<float>(cw) / static_cast<float>(ch);
    const float r = std::clamp(ratio, minRatio, maxRatio);
    // Clamping returns the very same value when the ratio lies within the limits, so the exact
    // comparison is reliable here.
    if (r == ratio)
        return false;

    const WindowRect before = rect;
    const int32_t heightForWidth = static_cast<int32_t>(static_cast<float>(cw) / r) + extraHeight;
    const int32_t widthForHeight = static_cast<int32_t>(static_cast<float>(ch) * r) + extraWidth;
    // True when the rectangle is too wide for the limit. Corners then grow in height, otherwise in
    // width, so they do not shrink: 800x200 with a maximum of 2 becomes 800x400, and 200x800 with
    // a minimum of 1 becomes 800x800.
    const bool growHeight = static_cast<float>(cw) > static_cast<float>(ch) * r;
    switch (edge)
    {
    case WMSZ_LEFT:
    case WMSZ_RIGHT:
    {
        // The dragged side keeps its width and the height adjusts evenly around the middle. A
        // client area of 800x200 with top 0 and a maximum of 2 needs a height of 400: the centre
        // is 100, so top becomes -100 and bottom 300.
        const int32_t centre = (rect.top + rect.bottom) / 2;
        rect.top = centre - heightForWidth / 2;
        rect.bottom = rect.top + heightForWidth;
        break;
    }
    case WMSZ_TOP:
    case WMSZ_BOTTOM:
    {
        // The same with the sides exchanged: the dragged height stands and the width adjusts
        // around the horizontal middle.
        const int32_t centre = (rect.left + rect.right) / 2;
        rect.left = centre - widthForHeight / 2;
        rect.right = rect.left + widthForHeight;
        break;
    }
    case WMSZ_TOPLEFT: // the bottom-right corner stays
        if (growHeight)
            rect.top = rect.bottom - heightForWidth;
        else
            rect.left = rect.right - widthForHeight;
        break;
    case WMSZ_TOPRIGHT: // the bottom-left corner stays
        if (growHeight)
            rect.top = rect.bottom - heightForWidth;
        else
            rect.right = rect.left + widthForHeight;
        break;
    case WMSZ_BOTTOMLEFT: // the top-right corner stays
        if (growHeight)
            rect.bottom = rect.top + heightForWidth;
        else
            rect.left = rect.right - widthForHeight;
        break;
    case WMSZ_BOTTOMRIGHT: // the top-left corner stays
        if (growHeight)
            rect.bottom = rect.top + heightForWidth;
        else
            rect.right = rect.left + widthForHeight;
        break;
    default: break;
    }
    // Compared with the copy because rounding to whole pixels, or an edge code handled by no case,
    // can leave the rectangle as it was; the caller then has nothing to move.
    return !(rect == before);
}

void HWNDWindowMgr::onUserResized(int32_t numWindow, int32_t width, int32_t height)
{
    WindowRecord& wnd = records()[static_cast<size_t>(numWindow)];
    // The sizing border marks a window whose edges the user can drag. Full-screen and fixed-size
    // windows skip the aspect limits, and their new size is just recorded.
    const bool sizable = !wnd.bIsFullscreen && (wnd.m_style & WS_THICKFRAME) != 0;
    // A size the manager set itself comes back as the record's size: not the user's drag.
    if (!sizable || (width == wnd.m_width && height == wnd.m_height))
    {
        recordPendingResize(numWindow, width, height);
        return;
    }
    // The platform reports the result, not the dragged edge: the edges that moved stand for it.
    const bool widthChanged = width != wnd.m_width;
    const bool heightChanged = height != wnd.m_height;
    // When both sides changed, the bottom-right corner is assumed, which keeps the top-left corner
    // in place. If one side changed, the other adjusts around its centre, and this can move the
    // window.
    const int32_t edge = widthChanged && heightChanged ? WMSZ_BOTTOMRIGHT : (widthChanged ? WMSZ_RIGHT : WMSZ_BOTTOM);
    int32_t x = 0, y = 0;
    plat::getWindowPosition(wnd.m_hwnd, &x, &y);
    WindowRect rect{x, y, x + width, y + height};
    // The extra sizes are 0 because the platform reports client sizes, without the frame.
    if (applyAspectRatioLimits(edge, rect, 0, 0, m_minAspectRatio, m_maxAspectRatio))
    {
        if (rect.left != x || rect.top != y)
            plat::setWindowPosition(wnd.m_hwnd, rect.left, rect.top);
        plat::setWindowSize(wnd.m_hwnd, rect.right - rect.left, rect.bottom - rect.top);
    }
    // The limited size is recorded, not the reported one. The record itself stays unchanged until
    // applyPendingResizes has measured the window.
    recordPendingResize(numWindow, rect.right - rect.left, rect.bottom - rect.top);
}

// ---- Cursor and dropped files ----

void HWNDWindowMgr::setCursor(const char* cursorName)
{
    void* cursor = plat::loadSystemCursor(cursorName);
    // A name the platform cannot load leaves the present cursor in use.
    if (!cursor)
        return;
    m_currentCursor = cursor;
    plat::setCursor(cursor);
}

void HWNDWindowMgr::showCursor(bool show)
{
    // The platform is called on a change of state alone, so repeated requests do not pile up where
    // showing and hiding are counted.
    if (show == m_cursorShown)
        return;
    m_cursorShown = show;
    plat::showCursor(show);
}

void HWNDWindowMgr::setDragAndDropHandler(bool enable, DragAndDropHandler handler, void* userData)
{
    if (enable)
    {
        VANTU_ASSERT(handler);
        m_dragAndDropHandler = handler;
        // Handed back to the handler as given. The manager does not own it, so it must stay valid
        // until dropping is disabled or another handler is set.
        m_dragAndDropUserData = userData;
        m_dragAndDropEnabled = true;
        plat::setDropEnabled(true);
    }
    else
    {
        m_dragAndDropHandler = nullptr;
        m_dragAndDropUserData = nullptr;
        m_dragAndDropEnabled = false;
        plat::setDropEnabled(false);
    }
}

void HWNDWindowMgr::unsupportedWindowOperation()
{
    VANTU_ASSERT(0);
}

std::vector<uint32_t> HWNDWindowMgr::typedCharacters(const std::string& utf8)
{
    // Malformed bytes decode to U+FFFD and surrogate halves lie above the range too, so both
    // fall out with every code point that Dear ImGui is not given.
    std::vector<uint32_t> out;
    for (const char16_t unit : plat::utf8ToUtf16(utf8))
    {
        // Works on UTF-16 units: é is 233 and passes, while the euro sign, 8364, is dropped. Zero
        // is excluded because it stands for no character.
        if (unit >= kFirstTypedCharacter && unit <= kLastTypedCharacter)
            out.push_back(unit);
    }
    return out;
}

// ---- The window procedure ----

void HWNDWindowMgr::onFocusChanged(int32_t numWindow, bool gained)
{
    WindowRecord& wnd = records()[static_cast<size_t>(numWindow)];
    if (!DeviceMgr::getSingleton() || !wnd.bIsFullscreen)
        return;
    if (!gained)
    {
        // A topmost window would cover the one that took the focus, so the desktop gets its mode
        // back and the window is minimised. The mode is restored first, while the window is still
        // on the screen.
        if (m_topmost)
        {
            restoreOrReapplyMonitorMode(numWindow, true);
            if (m_shown)
                plat::minimizeWindow(wnd.m_hwnd);
        }
        // Not topmost: it stays shown behind the other window; nothing to do here.
        return;
    }
    // A minimised window must not force its mode on the desktop, and before start-up is complete
    // there is no settled mode to set again.
    if (g_InitComplete && !plat::isWindowMinimized(wnd.m_hwnd))
    {
        showCursor(true);
        restoreOrReapplyMonitorMode(numWindow, false);
    }
}

void HWNDWindowMgr::handleEvent(const plat::Event& event)
{
    // Events without a window, or for one that is not in the records, get -1, and the window cases
    // below ignore them.
    const int32_t index = event.windowId ? getWindowIndex(plat::getWindowFromId(event.windowId)) : -1;
    switch (event.type)
    {
    case plat::EventType::WindowSizeChanged:
        // Events caused by the manager's own switches are skipped, since refreshWindowSize already
        // takes over the result. A resize may arrive as both event types; the two end up in the
        // same pending entry.
        if (index >= 0 && !g_changingDisplay && (event.width != 0 || event.height != 0))
            recordPendingResize(index, event.width, event.height);
        break;
    case plat::EventType::WindowResized:
        // Both sides must be positive, because onUserResized works with their ratio.
        if (index >= 0 && !g_changingDisplay && event.width > 0 && event.height > 0)
            onUserResized(index, event.width, event.height);
        break;
    case plat::EventType::WindowFocusGained:
    case plat::EventType::WindowFocusLost:
        if (index >= 0)
            onFocusChanged(index, event.type == plat::EventType::WindowFocusGained);
        break;
    case plat::EventType::WindowClose:
    {
        // A full-screen window gives the desktop its mode back before it goes.
        const int32_t current = currentWindowIndex();
        if (windowAt(current))
            restoreOrReapplyMonitorMode(current, true);
        // Asks for the end of the program; the window stays in the records until it is destroyed
        // or the manager shuts down.
        plat::postQuit();
        break;
    }
    case plat::EventType::TextInput:
        // Typed text can arrive before Dear ImGui has a context or after it is gone, and GetIO
        // needs one.
        if (ImGui::GetCurrentContext())
        {
            ImGuiIO& io = ImGui::GetIO();
            for (uint32_t code : typedCharacters(event.text))
                io.AddInputCharacter(code);
        }
        break;
    case plat::EventType::DropBegin:
        // Paths left from a drop that never completed are discarded, so they do not join the new
        // one.
        m_droppedPaths.clear();
        m_dropInProgress = true;
        break;
    case plat::EventType::DropFile:
        // Paths arrive whole and as the system names them: nothing is cut or rewritten.
        if (m_dragAndDropEnabled)
            m_droppedPaths.push_back(event.text);
        if (!m_dropInProgress)
        {
            // A platform that sends no begin and end marks: each path is its own drop.
            plat::Event complete;
            complete.type = plat::EventType::DropComplete;
            // The nested call goes one level deep, since completing a drop raises no further
            // event. It hands over the single path at once.
            handleEvent(complete);
        }
        break;
    case plat::EventType::DropComplete:
    {
        m_dropInProgress = false;
        // The handler gets the drop as its own: it may start another drop or delete the manager,
        // and nothing of the manager is read after it.
        std::vector<std::string> paths;
        // Swapping also leaves the member empty, so the same paths are not delivered again by a
        // second completion mark.
        paths.swap(m_droppedPaths);
        if (m_dragAndDropEnabled && !paths.empty())
        {
            VANTU_ASSERT(m_dragAndDropHandler);
            if (m_dragAndDropHandler)
                m_dragAndDropHandler(m_dragAndDropUserData, paths);
        }
        break;
    }
    default: break;
    }
}

} // namespace Vantu
