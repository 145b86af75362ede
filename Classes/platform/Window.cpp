#include "platform/Window.h"

#include "platform/GLContext.h"
#include "platform/Input.h"

#include <SDL.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <time.h>
#include <unistd.h>

namespace plat {

namespace {

// Set by the signal handler and by requestClose; cleared by pollEvent when it reports the request,
// and when the first subsystem user arrives.
std::atomic<bool> g_closeRequested{false};
// Guards g_signalUsers together with installing and restoring the handlers, so that the count and
// the installed state cannot drift apart.
std::mutex g_initLock;
// Successful initSubSystem calls not yet matched by quitSubSystem. The step from 0 to 1 installs
// the handlers, and the step back to 0 restores the previous ones.
int g_signalUsers = 0;
struct sigaction g_previousTerm;
struct sigaction g_previousInt;
// One text per thread: a failure has to be read on the thread where it happened.
thread_local std::string g_lastError;

// A close request that the frame loop has not taken this long after its signal finds the
// program busy in one long step (a level being built, a stuck driver): it then ends at once.
constexpr time_t kCloseGraceSeconds = 2;

struct sigaction g_previousAlarm;
timer_t g_graceTimer;
bool g_graceTimerMade = false;
// Non-zero from a close signal until pollEvent takes the request. requestClose leaves it alone,
// which keeps the grace timer from ending the program over a request made in code.
volatile sig_atomic_t g_pendingSignal = 0;

extern "C" void onCloseSignal(int signal)
{
    // Only lock-free stores and async-signal-safe calls: this runs inside a signal handler.
    g_closeRequested.store(true, std::memory_order_relaxed);
    g_pendingSignal = signal;
    if (g_graceTimerMade)
    {
        struct itimerspec grace;
        memset(&grace, 0, sizeof(grace));
        grace.it_value.tv_sec = kCloseGraceSeconds;
        // The zeroed interval makes this a single shot. A further signal sets the timer anew, so
        // the grace time counts from the latest one.
        timer_settime(g_graceTimer, 0, &grace, nullptr);
    }
}

// Runs on SIGALRM when the grace time is over. If pollEvent has taken the request, both values are
// cleared and nothing happens. A requestClose made after that sets only the flag, so the second
// test still keeps the program alive. _exit is used because it is async-signal-safe; it skips
// atexit handlers and destructors.
extern "C" void onCloseGraceOver(int)
{
    // pollEvent clears the request when it hands it out as a Quit event.
    if (g_closeRequested.load(std::memory_order_relaxed) && g_pendingSignal != 0)
        _exit(EXIT_SUCCESS); // a close asked for is a clean end, whenever it comes
}

void installSignals()
{
    // The timer first: the close handler arms it.
    struct sigevent event;
    memset(&event, 0, sizeof(event));
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    // If no timer can be made, close signals still set the request, but nothing ends a busy
    // program by force.
    g_graceTimerMade = timer_create(CLOCK_MONOTONIC, &event, &g_graceTimer) == 0;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume by themselves instead of failing with EINTR in
    // code that does not expect it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &g_previousTerm);
    sigaction(SIGINT, &action, &g_previousInt);
    struct sigaction alarm = action;
    alarm.sa_handler = onCloseGraceOver;
    sigaction(SIGALRM, &alarm, &g_previousAlarm);
}

// The close signals go back first, so that no new one arms the timer. The timer is deleted before
// SIGALRM gets its old action back, because the default action for a late alarm would end the
// process.
void restoreSignals()
{
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    sigaction(SIGINT, &g_previousInt, nullptr);
    if (g_graceTimerMade)
        timer_delete(g_graceTimer);
    g_graceTimerMade = false;
    sigaction(SIGALRM, &g_previousAlarm, nullptr);
}

bool initSubSystem(uint32_t flags)
{
    // The engine handles the signals itself, and keeps them after SDL quits.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Closing the last window is a close request like any other; the engine decides.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // SDL counts the users of each subsystem, so every success here needs one quitSubSystem with
    // the same flags. A failure returns before the signal count is touched and must not be paired.
    if (SDL_InitSubSystem(flags) != 0)
    {
        g_lastError = SDL_GetError();
        return false;
    }
    std::lock_guard<std::mutex> guard(g_initLock);
    if (g_signalUsers++ == 0)
    {
        // A request left over from an earlier session must not close the new one at once.
        g_closeRequested.store(false, std::memory_order_relaxed);
        installSignals();
    }
    return true;
}

void quitSubSystem(uint32_t flags)
{
    {
        std::lock_guard<std::mutex> guard(g_initLock);
        if (g_signalUsers > 0 && --g_signalUsers == 0)
            restoreSignals();
    }
    SDL_QuitSubSystem(flags);
}

// A Window pointer is the SDL_Window pointer under another type; there is no wrapper object to
// allocate or free.
SDL_Window* sdl(Window* window)
{
    return reinterpret_cast<SDL_Window*>(window);
}

// Main thread only, like every window call.
DisplayStandIn* g_standIn = nullptr;

// Guards the map below, which owns the cursors by name until quitVideo frees them.
std::mutex g_cursorLock;
std::map<std::string, SDL_Cursor*>& cursors()
{
    static std::map<std::string, SDL_Cursor*> s_cursors;
    return s_cursors;
}

} // namespace

bool initVideo()
{
    if (!initSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS))
        return false;
    // When no display answers, SDL falls back to drivers that show nothing. A window there is
    // seen by nobody, so they count as no video unless asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
    const bool invisible = driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
    // Searching for the driver inside the variable also accepts a list: "x11,dummy" names "dummy",
    // so falling back to it is then allowed.
    if (!invisible || (wanted && strstr(wanted, driver)))
        return true;
    const char* display = SDL_getenv("DISPLAY");
    g_lastError = display && *display ? std::string("no display: \"") + display + "\" cannot be opened"
                                      : std::string("no display: DISPLAY is not set");
    // Undoes the initialisation above, so a failed initVideo needs no quitVideo.
    quitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return false;
}

// Frees the cached cursors before SDL's video goes down, since they belong to it. If video is
// already down, the pointers are only forgotten. Cursors obtained from loadSystemCursor must not
// be used after this call.
void quitVideo()
{
    {
        std::lock_guard<std::mutex> guard(g_cursorLock);
        if (SDL_WasInit(SDL_INIT_VIDEO))
        {
            for (auto& entry : cursors())
                SDL_FreeCursor(entry.second);
        }
        cursors().clear();
    }
    quitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool initEvents()
{
    return initSubSystem(SDL_INIT_EVENTS);
}

void quitEvents()
{
    quitSubSystem(SDL_INIT_EVENTS);
}

// The pointer refers to the calling thread's own string and holds only until the next error text
// is set on that thread.
const char* lastError()
{
    return g_lastError.c_str();
}

void setLastError(const char* text)
{
    g_lastError = text ? text : "";
}

const char* getVideoDriverName()
{
    const char* name = SDL_GetCurrentVideoDriver();
    return name ? name : "";
}

bool isCloseRequested()
{
    return g_closeRequested.load(std::memory_order_relaxed);
}

// Raises the same flag as a close signal but arms no grace timer, so the program may take as long
// as it needs to reach pollEvent.
void requestClose()
{
    g_closeRequested.store(true, std::memory_order_relaxed);
}

// ---- Displays ----

int32_t getDisplayCount()
{
    if (g_standIn)
        return g_standIn->displayCount();
    const int n = SDL_GetNumVideoDisplays();
    return n < 0 ? 0 : n;
}

bool getDisplayInfo(int32_t display, DisplayInfo* out)
{
    if (g_standIn)
        return g_standIn->displayInfo(display, out);
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display, &bounds) != 0)
    {
        g_lastError = SDL_GetError();
        return false;
    }
    const char* name = SDL_GetDisplayName(display);
    out->name = name ? name : "";
    out->left = bounds.x;
    out->top = bounds.y;
    out->width = bounds.w;
    out->height = bounds.h;
    // SDL puts the primary display at index 0.
    out->primary = display == 0;
    return true;
}

std::vector<DisplayMode> getDisplayModes(int32_t display)
{
    if (g_standIn)
        return g_standIn->displayModes(display);
    std::vector<DisplayMode> modes;
    // A failed count is negative, so the loop does not run and the list comes back empty. A mode
    // that cannot be read ends the list with those found so far.
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i)
    {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) != 0)
            break;
        DisplayMode m;
        m.width = mode.w;
        m.height = mode.h;
        m.refreshRate = mode.refresh_rate;
        m.format = mode.format;
        m.bitsPerPixel = static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
        m.bytesPerPixel = static_cast<int32_t>(SDL_BYTESPERPIXEL(mode.format));
        modes.push_back(m);
    }
    return modes;
}

bool getDesktopDisplayMode(int32_t display, DisplayMode* out)
{
    if (g_standIn)
        return g_standIn->desktopMode(display, out);
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(display, &mode) != 0)
    {
        g_lastError = SDL_GetError();
        return false;
    }
    out->width = mode.w;
    out->height = mode.h;
    out->refreshRate = mode.refresh_rate;
    out->format = mode.format;
    out->bitsPerPixel = static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
    out->bytesPerPixel = static_cast<int32_t>(SDL_BYTESPERPIXEL(mode.format));
    return true;
}

// Starts from getDisplayInfo for the name and the primary flag, then replaces the full bounds with
// the usable ones. If the second query fails, out still holds the full bounds although false is
// returned.
bool getDisplayWorkArea(int32_t display, DisplayInfo* out)
{
    if (!getDisplayInfo(display, out))
        return false;
    // A stand-in display has no task bars: its work area is the whole display.
    if (g_standIn)
        return true;
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(display, &bounds) != 0)
    {
        g_lastError = SDL_GetError();
        return false;
    }
    out->left = bounds.x;
    out->top = bounds.y;
    out->width = bounds.w;
    out->height = bounds.h;
    return true;
}

bool getDisplayDpi(int32_t display, float* horizontal, float* vertical)
{
    float h = 0.0f, v = 0.0f;
    if (g_standIn || SDL_GetDisplayDPI(display, nullptr, &h, &v) != 0)
    {
        if (!g_standIn)
            g_lastError = SDL_GetError();
        return false;
    }
    *horizontal = h;
    *vertical = v;
    return true;
}

std::string getClipboardText()
{
    char* text = SDL_GetClipboardText();
    std::string result = text ? text : "";
    // SDL hands over an allocated string, which must go back through SDL_free once it has been
    // copied.
    SDL_free(text);
    return result;
}

bool setClipboardText(const char* text)
{
    if (SDL_SetClipboardText(text ? text : "") != 0)
    {
        g_lastError = SDL_GetError();
        return false;
    }
    return true;
}

int32_t getWindowDisplay(Window* window)
{
    if (g_standIn)
        return g_standIn->windowDisplay(window);
    const int d = window ? SDL_GetWindowDisplayIndex(sdl(window)) : 0;
    // A null window or a failed lookup counts as display 0, so the result can serve directly as a
    // display index.
    return d < 0 ? 0 : d;
}

// ---- Windows ----

Window* createWindow(const WindowDesc& desc)
{
    // SDL would start video by itself here, past the check initVideo makes.
    if (!SDL_WasInit(SDL_INIT_VIDEO))
    {
        g_lastError = "video is not started";
        return nullptr;
    }
    uint32_t flags = 0;
    // These attributes are global SDL state read while the window is created, so they are all set
    // again each time; otherwise values from an earlier window would carry over.
    if (desc.openGL)
    {
        flags |= SDL_WINDOW_OPENGL;
        // The drawable's pixel format is fixed when the window is made.
        const int alpha = desc.colorBits >= 32 ? 8 : 0;
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, desc.depthBits);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, desc.stencilBits);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        // Four samples give one multisample buffer with 4 samples; zero or less switches both off.
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, desc.samples > 0 ? 1 : 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, desc.samples > 0 ? desc.samples : 0);
    }
    if (desc.hidden)
        flags |= SDL_WINDOW_HIDDEN;
    if (desc.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (desc.fullscreen && !g_standIn)
        flags |= SDL_WINDOW_FULLSCREEN;
    if (desc.topmost)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    SDL_Window* window = SDL_CreateWindow(desc.title ? desc.title : "", SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, desc.width, desc.height, flags);
    if (!window)
    {
        g_lastError = SDL_GetError();
        return nullptr;
    }
    if (desc.openGL)
        keepGLDriverLoaded();
    if (desc.fullscreen && g_standIn)
        g_standIn->enterFullscreen(reinterpret_cast<Window*>(window), desc.width, desc.height);
    return reinterpret_cast<Window*>(window);
}

void destroyWindow(Window* window)
{
    if (window)
        SDL_DestroyWindow(sdl(window));
}

uint32_t getWindowId(Window* window)
{
    // SDL never gives a window the id 0, so 0 stands for no window.
    return window ? SDL_GetWindowID(sdl(window)) : 0;
}

Window* getWindowFromId(uint32_t id)
{
    return reinterpret_cast<Window*>(SDL_GetWindowFromID(id));
}

void setWindowTitle(Window* window, const char* title)
{
    SDL_SetWindowTitle(sdl(window), title ? title : "");
}

bool setWindowIcon(Window* window, const uint8_t* rgba, int32_t width, int32_t height)
{
    if (!window || !rgba || width <= 0 || height <= 0)
    {
        g_lastError = "no window or no icon pixels";
        return false;
    }
    // SDL copies the pixels into the window system's icon; the surface only wraps ours.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width, height, 32, width * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface)
    {
        g_lastError = SDL_GetError();
        return false;
    }
    SDL_SetWindowIcon(sdl(window), surface);
    SDL_FreeSurface(surface);
    return true;
}

void getWindowSize(Window* window, int32_t* width, int32_t* height)
{
    int w = 0, h = 0;
    if (window)
        SDL_GetWindowSize(sdl(window), &w, &h);
    *width = w;
    *height = h;
}

// Gives the size in pixels, which is what a GL viewport needs; getWindowSize gives SDL's screen
// coordinates, and the two can differ.
void getDrawableSize(Window* window, int32_t* width, int32_t* height)
{
    int w = 0, h = 0;
    if (window)
        SDL_GL_GetDrawableSize(sdl(window), &w, &h);
    *width = w;
    *height = h;
}

void setWindowSize(Window* window, int32_t width, int32_t height)
{
    SDL_SetWindowSize(sdl(window), width, height);
}

void getWindowPosition(Window* window, int32_t* x, int32_t* y)
{
    int px = 0, py = 0;
    if (window)
        SDL_GetWindowPosition(sdl(window), &px, &py);
    *x = px;
    *y = py;
}

void setWindowPosition(Window* window, int32_t x, int32_t y)
{
    SDL_SetWindowPosition(sdl(window), x, y);
}

bool getWindowBorders(Window* window, int32_t* top, int32_t* left, int32_t* bottom, int32_t* right)
{
    int t = 0, l = 0, b = 0, r = 0;
    // A null window or a failed query gives four zeros along with false, so callers never see
    // half-filled values.
    const bool ok = window && SDL_GetWindowBordersSize(sdl(window), &t, &l, &b, &r) == 0;
    *top = ok ? t : 0;
    *left = ok ? l : 0;
    *bottom = ok ? b : 0;
    *right = ok ? r : 0;
    return ok;
}

void showWindow(Window* window)
{
    SDL_ShowWindow(sdl(window));
}
void hideWindow(Window* window)
{
    SDL_HideWindow(sdl(window));
}
bool isWindowShown(Window* window)
{
    return (SDL_GetWindowFlags(sdl(window)) & SDL_WINDOW_SHOWN) != 0;
}
void raiseWindow(Window* window)
{
    SDL_RaiseWindow(sdl(window));
}
void minimizeWindow(Window* window)
{
    if (g_standIn)
        g_standIn->minimize(window);
    else
        SDL_MinimizeWindow(sdl(window));
}

void restoreWindow(Window* window)
{
    if (g_standIn)
        g_standIn->restore(window);
    else
        SDL_RestoreWindow(sdl(window));
}

bool isWindowMinimized(Window* window)
{
    if (g_standIn)
        return window && g_standIn->isMinimized(window);
    return window && (SDL_GetWindowFlags(sdl(window)) & SDL_WINDOW_MINIMIZED) != 0;
}

void setWindowResizable(Window* window, bool resizable)
{
    SDL_SetWindowResizable(sdl(window), resizable ? SDL_TRUE : SDL_FALSE);
}

void setWindowAlwaysOnTop(Window* window, bool topmost)
{
    SDL_SetWindowAlwaysOnTop(sdl(window), topmost ? SDL_TRUE : SDL_FALSE);
}

bool setWindowFullscreen(Window* window, int32_t width, int32_t height)
{
    if (g_standIn)
        return g_standIn->enterFullscreen(window, width, height);
    SDL_DisplayMode wanted;
    // Refresh rate and format stay zero, which tells SDL to fill them in from the desktop mode. If
    // every mode is smaller than the request, the search fails.
    memset(&wanted, 0, sizeof(wanted));
    wanted.w = width;
    wanted.h = height;
    SDL_DisplayMode closest;
    const int display = getWindowDisplay(window);
    if (!SDL_GetClosestDisplayMode(display, &wanted, &closest))
    {
        g_lastError = SDL_GetError();
        return false;
    }
    // The mode is set before the switch, because entering fullscreen applies the mode the window
    // holds at that moment.
    if (SDL_SetWindowDisplayMode(sdl(window), &closest) != 0 ||
        SDL_SetWindowFullscreen(sdl(window), SDL_WINDOW_FULLSCREEN) != 0)
    {
        g_lastError = SDL_GetError();
        return false;
    }
    return true;
}

bool leaveWindowFullscreen(Window* window)
{
    if (g_standIn)
        return g_standIn->leaveFullscreen(window);
    if (SDL_SetWindowFullscreen(sdl(window), 0) != 0)
    {
        g_lastError = SDL_GetError();
        return false;
    }
    return true;
}

void setDisplayStandIn(DisplayStandIn* standIn)
{
    g_standIn = standIn;
}

void setMinimizeOnFocusLoss(bool minimize)
{
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, minimize ? "1" : "0");
}

// ---- Events ----

bool pollEvent(Event* out)
{
    // A signal is one close request, reported once.
    if (g_closeRequested.exchange(false, std::memory_order_relaxed))
    {
        g_pendingSignal = 0;
        *out = Event();
        out->type = EventType::Quit;
        return true;
    }
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return false;
    SDL_Event e;
    if (SDL_PollEvent(&e) != 1)
        return false;
    // Keys, mouse, focus and pad arrivals are read by the input layer.
    input::onEvent(e);
    *out = Event();
    // An event without a case of its own is still returned, as Other. False therefore means that
    // there was nothing to read, and a loop that drains the queue does not stop early.
    out->type = EventType::Other;
    switch (e.type)
    {
    case SDL_QUIT: out->type = EventType::Quit; break;
    case SDL_WINDOWEVENT:
        out->windowId = e.window.windowID;
        switch (e.window.event)
        {
        case SDL_WINDOWEVENT_CLOSE: out->type = EventType::WindowClose; break;
        // SDL reports SIZE_CHANGED for any change of size and adds RESIZED when the change came
        // from outside the program, so one drag of the border can arrive as both.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            out->type = EventType::WindowSizeChanged;
            out->width = e.window.data1;
            out->height = e.window.data2;
            break;
        case SDL_WINDOWEVENT_RESIZED:
            out->type = EventType::WindowResized;
            out->width = e.window.data1;
            out->height = e.window.data2;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out->type = EventType::WindowFocusGained; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: out->type = EventType::WindowFocusLost; break;
        case SDL_WINDOWEVENT_MINIMIZED: out->type = EventType::WindowMinimized; break;
        case SDL_WINDOWEVENT_RESTORED: out->type = EventType::WindowRestored; break;
        default: break;
        }
        break;
    case SDL_TEXTINPUT:
        out->type = EventType::TextInput;
        out->windowId = e.text.windowID;
        out->text = e.text.text;
        break;
    case SDL_DROPBEGIN:
        out->type = EventType::DropBegin;
        out->windowId = e.drop.windowID;
        break;
    case SDL_DROPFILE:
        out->type = EventType::DropFile;
        out->windowId = e.drop.windowID;
        // SDL passes ownership of the dropped path to whoever takes the event, so it has to be
        // freed here.
        if (e.drop.file)
        {
            out->text = e.drop.file;
            SDL_free(e.drop.file);
        }
        break;
    case SDL_DROPTEXT:
        // Dropped text is not a file: nothing to hand on.
        if (e.drop.file)
            SDL_free(e.drop.file);
        break;
    case SDL_DROPCOMPLETE:
        out->type = EventType::DropComplete;
        out->windowId = e.drop.windowID;
        break;
    default: break;
    }
    return true;
}

// Goes to the end of SDL's queue, so events already waiting are delivered first. A request from
// requestClose is reported ahead of them.
void postQuit()
{
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return;
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

// While a type is disabled, SDL discards its events before they reach the queue. Dropped text is
// not switched here; pollEvent only frees it.
void setDropEnabled(bool enabled)
{
    const int state = enabled ? SDL_ENABLE : SDL_DISABLE;
    SDL_EventState(SDL_DROPBEGIN, state);
    SDL_EventState(SDL_DROPFILE, state);
    SDL_EventState(SDL_DROPCOMPLETE, state);
}

// ---- Cursor ----

void* loadSystemCursor(const char* name)
{
    static const struct
    {
        const char* name;
        SDL_SystemCursor id;
    } kCursors[] = {
        {"IDC_ARROW", SDL_SYSTEM_CURSOR_ARROW},
        {"IDC_IBEAM", SDL_SYSTEM_CURSOR_IBEAM},
        {"IDC_WAIT", SDL_SYSTEM_CURSOR_WAIT},
        {"IDC_CROSS", SDL_SYSTEM_CURSOR_CROSSHAIR},
        {"IDC_HAND", SDL_SYSTEM_CURSOR_HAND},
        {"IDC_SIZEALL", SDL_SYSTEM_CURSOR_SIZEALL},
        {"IDC_SIZENWSE", SDL_SYSTEM_CURSOR_SIZENWSE},
        {"IDC_SIZENESW", SDL_SYSTEM_CURSOR_SIZENESW},
        {"IDC_SIZEWE", SDL_SYSTEM_CURSOR_SIZEWE},
        {"IDC_SIZENS", SDL_SYSTEM_CURSOR_SIZENS},
        {"IDC_NO", SDL_SYSTEM_CURSOR_NO},
        {"IDC_APPSTARTING", SDL_SYSTEM_CURSOR_WAITARROW},
    };
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_cursorLock);
    // Loading the same name again returns the same cursor, so callers share it and must not free
    // it.
    auto found = cursors().find(name);
    if (found != cursors().end())
        return found->second;
    for (const auto& c : kCursors)
    {
        if (strcmp(c.name, name) == 0)
        {
            SDL_Cursor* cursor = SDL_CreateSystemCursor(c.id);
            // A cursor that could not be made is not stored, so the next call tries again.
            if (cursor)
                cursors()[name] = cursor;
            return cursor;
        }
    }
    return nullptr;
}

void setCursor(void* cursor)
{
    // Null leaves the current cursor in place, so a failed loadSystemCursor can be passed on
    // unchecked.
    if (cursor)
        SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
}

void showCursor(bool show)
{
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

} // namespace plat
