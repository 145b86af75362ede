#pragma once
// Windows, displays and their modes, the event queue, the cursor, and the close requests of
// SIGTERM and SIGINT, over SDL2 video. All of it runs on the thread that made the windows.
// Sizes and positions are those of the client area, in pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct Window; // an SDL window

// Video and events, counted: each successful initVideo is paired with one quitVideo. The first
// one also turns SIGTERM and SIGINT into close requests, the last one gives the signals back.
// A signal's request that no pollEvent has taken two seconds later (the program is busy in
// one long step, such as building a large level) ends the program at once, with the status 128
// + the signal.
// Without a display that answers, initVideo fails (lastError says why) unless SDL_VIDEODRIVER
// names SDL's offscreen or dummy driver.
bool initVideo();
void quitVideo();
// Events only (no window can be made), with the same signal handling.
bool initEvents();
void quitEvents();
// The last failure of this layer on the calling thread (SDL's text), and its setter for the
// layer's own units.
const char* lastError();
void setLastError(const char* text);

// The video driver in use ("x11", "wayland"; "offscreen" or "dummy" when asked for), "" before
// initVideo.
const char* getVideoDriverName();

// What the signal handlers set; pollEvent reports it once as a Quit event.
bool isCloseRequested();
// Sets the same request from the program (as a signal would).
void requestClose();

// ---- Displays ----

struct DisplayInfo
{
    std::string name;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
};

struct DisplayMode
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshRate = 0;
    uint32_t format = 0;
    int32_t bitsPerPixel = 0;  // as the system reports it (X11 says 24 for 8-bit RGB in 32 bits)
    int32_t bytesPerPixel = 0; // storage per pixel
};

int32_t getDisplayCount();
bool getDisplayInfo(int32_t display, DisplayInfo* out);
// In the system's order (SDL: largest first).
std::vector<DisplayMode> getDisplayModes(int32_t display);
bool getDesktopDisplayMode(int32_t display, DisplayMode* out);
// The display that holds most of the window, for null the one a new window opens on; 0 when it
// cannot be told.
int32_t getWindowDisplay(Window* window);
// The part of a display that windows may use (without task bars and docks).
bool getDisplayWorkArea(int32_t display, DisplayInfo* out);
// Horizontal and vertical dots per inch; false when the system cannot tell.
bool getDisplayDpi(int32_t display, float* horizontal, float* vertical);

// ---- Clipboard ----

// The system clipboard's text, "" when it holds none.
std::string getClipboardText();
bool setClipboardText(const char* text);

// ---- Windows ----

struct WindowDesc
{
    const char* title = "";
    int32_t width = 1280;
    int32_t height = 720;
    bool resizable = false;
    bool hidden = true;
    bool fullscreen = false;
    bool topmost = false;
    bool openGL = true;
    // Pixel format of the OpenGL drawable: 32 colour bits give 8 bits of alpha.
    int32_t colorBits = 32;
    int32_t depthBits = 24;
    int32_t stencilBits = 8;
    // 0: no multisample buffer is asked for (an unmatched request fails window creation).
    int32_t samples = 0;
};

// Null on failure (lastError says why).
Window* createWindow(const WindowDesc& desc);
void destroyWindow(Window* window);
uint32_t getWindowId(Window* window);
Window* getWindowFromId(uint32_t id);

void setWindowTitle(Window* window, const char* title);
// The icon the window manager shows for the window: RGBA8 pixels, rows top first, 4 bytes each
// (not kept after the call). False when it was refused (lastError says why).
bool setWindowIcon(Window* window, const uint8_t* rgba, int32_t width, int32_t height);
void getWindowSize(Window* window, int32_t* width, int32_t* height);
// The OpenGL drawable's size (equal to the window size without display scaling).
void getDrawableSize(Window* window, int32_t* width, int32_t* height);
void setWindowSize(Window* window, int32_t width, int32_t height);
void getWindowPosition(Window* window, int32_t* x, int32_t* y);
void setWindowPosition(Window* window, int32_t x, int32_t y);
// Sizes of the frame the window manager draws around the client area; false (all 0) without one.
bool getWindowBorders(Window* window, int32_t* top, int32_t* left, int32_t* bottom, int32_t* right);

void showWindow(Window* window);
void hideWindow(Window* window);
bool isWindowShown(Window* window);
void raiseWindow(Window* window);
void minimizeWindow(Window* window);
void restoreWindow(Window* window);
bool isWindowMinimized(Window* window);
void setWindowResizable(Window* window, bool resizable);
void setWindowAlwaysOnTop(Window* window, bool topmost);
// Full screen in the display mode nearest to width by height; false when it was refused.
bool setWindowFullscreen(Window* window, int32_t width, int32_t height);
// Back to a normal window (the display gets its desktop mode back).
bool leaveWindowFullscreen(Window* window);
// Whether losing the focus minimises a full-screen window; the engine decides, not SDL.
void setMinimizeOnFocusLoss(bool minimize);

// ---- A stand-in for the displays ----

// While one is installed (tests), the display queries and the mode changes of windows go to it
// instead of the system: the displays, their rectangles and modes, the display a window is on,
// full screen in and out, minimise and restore. Windows themselves stay the system's; a window
// made full screen is made windowed and handed to the stand-in.
class DisplayStandIn
{
public:
    virtual ~DisplayStandIn() = default;
    virtual int32_t displayCount() = 0;
    virtual bool displayInfo(int32_t display, DisplayInfo* out) = 0;
    virtual std::vector<DisplayMode> displayModes(int32_t display) = 0;
    virtual bool desktopMode(int32_t display, DisplayMode* out) = 0;
    // Null: the display a new window opens on.
    virtual int32_t windowDisplay(Window* window) = 0;
    virtual bool enterFullscreen(Window* window, int32_t width, int32_t height) = 0;
    virtual bool leaveFullscreen(Window* window) = 0;
    virtual void minimize(Window* window) = 0;
    virtual void restore(Window* window) = 0;
    virtual bool isMinimized(Window* window) = 0;
};
// Null gives the system's displays back.
void setDisplayStandIn(DisplayStandIn* standIn);

// ---- Events ----

enum class EventType
{
    None,
    Quit,              // the program is asked to end (last window closed, signal, requestClose)
    WindowClose,       // the user asked to close one window
    WindowSizeChanged, // width, height: the new client size, whatever changed it
    WindowResized,     // width, height: a size change made from outside the program
    WindowFocusGained,
    WindowFocusLost,
    WindowMinimized,
    WindowRestored,
    TextInput,    // text: UTF-8 typed by the user
    DropBegin,    // a drop of one or more items starts
    DropFile,     // text: one dropped path, whole
    DropComplete, // the drop has ended
    Other,        // anything this layer does not translate
};

struct Event
{
    EventType type = EventType::None;
    uint32_t windowId = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::string text;
};

// Takes one event off the queue; false when none waits.
bool pollEvent(Event* out);
// Queues a Quit event.
void postQuit();
// Whether dropped files and text are delivered at all.
void setDropEnabled(bool enabled);

// ---- Cursor ----

// A system cursor by its Win32 name ("IDC_ARROW", "IDC_IBEAM", "IDC_WAIT", "IDC_CROSS",
// "IDC_HAND", "IDC_SIZEALL", "IDC_SIZENWSE", "IDC_SIZENESW", "IDC_SIZEWE", "IDC_SIZENS",
// "IDC_NO"); null for an unknown name. Cursors live until quitVideo.
void* loadSystemCursor(const char* name);
void setCursor(void* cursor);
void showCursor(bool show);

} // namespace plat
