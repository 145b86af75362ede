// The OpenGL side of the window manager: windows with their drawable and context, contexts that
// share objects with the main one, the one-time OpenGL set-up, presentation with the frame-fence
// ring, making a window current and releasing contexts.

#include "engine_win32/2-application/HWNDWindowMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-texts/TextMgr.h"
#include "engine_cpp/1-time/Profiler.h"
#include "engine_cpp/2-application/Application.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "platform/MessageBox.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLVersion.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>

namespace Vantu {

namespace {

// The context of the first window; every later window draws with it.
plat::GLContext g_sharedContext = nullptr;
// Stays true until glewInit succeeds once, so a failed first attempt is tried again by the next
// createContext. After that it is never set back, even when contexts are deleted and made anew.
bool g_glewPending = true;

// Used for failures while a window is being built: the text is handed to noteInitFailure before
// the box opens, so it is recorded even while the box still waits for an answer.
void glErrorBox(const char* text)
{
    HWNDWindowMgr::noteInitFailure(text);
    plat::showMessageBox("ERROR", text, plat::MessageBoxButtons::Ok, plat::MessageBoxIcon::Warning,
                         plat::MessageBoxResult::Ok);
}

void shutdownErrorBox(const char* text)
{
    plat::showMessageBox("SHUTDOWN ERROR", text, plat::MessageBoxButtons::Ok, plat::MessageBoxIcon::Information,
                         plat::MessageBoxResult::Ok);
}

// The ring holds 8 fences; the frame-slot count is used within it.
int32_t frameSlots()
{
    // Keeps slot indices between 0 and 6 whatever the setting holds: 1 becomes 2 and 12 becomes 7.
    // The setting is read again on each call, so the count can differ from one frame to the next.
    return std::clamp(GraphicContext::GetSettings().m_numContexts, 2, 7);
}

} // namespace

// Null until the first window has its context, and null again once killWindow or
// releaseSharedContext has deleted it.
plat::GLContext HWNDWindowMgr::getSharedContext()
{
    return g_sharedContext;
}

// Builds the window hidden, then gives it a context: the first window creates one and publishes it
// as the shared context, later windows only store that same handle. On failure the record is
// cleaned by killWindow, an error box is shown and false is returned.
bool HWNDWindowMgr::createGLWindow(const char* title, const WindowRect& clientRect, int32_t colorBits, bool fullscreen,
                                   bool topmost, WindowRecord& record, bool resizable, const char16_t* icon,
                                   uint32_t exStyle, uint32_t style, plat::Window* /*parent*/)
{
    uint32_t tableStyle = 0, tableExStyle = 0;
    styleFor(fullscreen, resizable, tableStyle, tableExStyle);
    // Zero means "not given" for both styles, so a caller cannot ask for an explicit style of 0;
    // the table value for this fullscreen and resizable pair is used instead.
    record.m_style = style ? style : tableStyle;
    record.m_exStyle = exStyle ? exStyle : tableExStyle;
    record.m_hinstance = nullptr;
    if (fullscreen)
        showCursor(true);

    plat::WindowDesc desc;
    desc.title = title;
    // An empty or inverted rectangle still gives a side of 1: left 100 and right 100 yields width
    // 1, not 0.
    desc.width = std::max(clientRect.right - clientRect.left, 1);
    desc.height = std::max(clientRect.bottom - clientRect.top, 1);
    desc.resizable = !fullscreen && (record.m_style & WS_THICKFRAME) != 0;
    desc.hidden = true;
    desc.fullscreen = fullscreen;
    desc.topmost = topmost || (record.m_exStyle & WS_EX_TOPMOST) != 0;
    desc.colorBits = colorBits;
    record.m_hwnd = plat::createWindow(desc);
    if (!record.m_hwnd)
    {
        // Logged before the clean-up, whose own platform calls could replace the last error text.
        sysLog("[graphics] %s\n", plat::lastError());
        killWindow(record, fullscreen);
        glErrorBox("Window Creation Error.");
        return false;
    }
    // The window is its own drawable; its pixel format was fixed when it was made.
    record.m_hdc = record.m_hwnd;
    applyIcon(record.m_hwnd, icon);

    // Nothing is created or made current here, so a later window leaves the current context as it
    // was; setCurrentWindow or present binds it to the new drawable.
    if (g_sharedContext)
    {
        record.m_hglrc = g_sharedContext;
        return true;
    }
    plat::GLContext context = createContext(record.m_hdc, nullptr);
    if (!context || !plat::makeGLCurrent(record.m_hdc, context))
    {
        // The context has not been stored in the record or in g_sharedContext yet, so killWindow
        // does not know of it and it has to be deleted here.
        plat::deleteGLContext(context);
        killWindow(record, fullscreen);
        glErrorBox("Can't Create A GL Rendering Context.");
        return false;
    }
    record.m_hglrc = context;
    g_sharedContext = context;
    return true;
}

// Creates a core context and, the first time, loads the OpenGL entry points through it. Returns
// null on failure, with no context left behind. A null share asks for a context that stands alone.
plat::GLContext HWNDWindowMgr::createContext(plat::Window* window, plat::GLContext share)
{
    int32_t major = 0, minor = 0;
    OGLGraphicContext::GetContextVersion(major, minor);
    plat::GLContextRequest request;
    // A version is asked for whenever one is set: a minor version of 0 is a version too.
    request.major = major;
    request.minor = minor;
    request.core = true;
    request.shareWithCurrent = share != nullptr;
    // The request can only say "share with the current context", so the one to share with must be
    // current before the creation call. If it cannot be made current, nothing is created.
    if (share && plat::getCurrentGLContext() != share && !plat::makeGLCurrent(window, share))
    {
        sysLog("[graphics] graphic context couldn't be created\n");
        return nullptr;
    }
    plat::GLContext context = plat::createGLContext(window, request);
    if (!context)
    {
        sysLog("[graphics] graphic context couldn't be created\n");
        return nullptr;
    }
    // glewInit needs a current context, and no makeGLCurrent comes between the creation and this
    // point, so this step relies on createGLContext leaving the new context current.
    if (g_glewPending)
    {
        sysLog("[graphics] glewInit()\n");
        glewExperimental = GL_TRUE;
        const GLenum result = glewInit();
        // The loader asks a core context for the old extension string: that error is expected.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        if (result != GLEW_OK)
        {
            sysLog("[graphics] glew couldn't be initialized\n");
            // Unbound first, so that the context is not deleted while it is still current.
            // g_glewPending stays true here.
            plat::makeGLCurrent(nullptr, nullptr);
            plat::deleteGLContext(context);
            return nullptr;
        }
        g_glewPending = false;
    }
    // The result is not used: a format mismatch shows its box, but the context is still returned
    // and the window is kept.
    setupWGLPixelFormat(window);
    return context;
}

// Checks and does not set anything: it reads the format of the current drawable, not of the
// argument. It wants at least 8 bits for each colour channel and alpha, 24 for depth, 8 for
// stencil, and a double buffer; a failed query counts as a mismatch.
bool HWNDWindowMgr::setupWGLPixelFormat(plat::Window* /*window*/)
{
    plat::GLDrawableFormat format;
    const bool matches = plat::getCurrentDrawableFormat(&format) && format.red >= 8 && format.green >= 8 &&
                         format.blue >= 8 && format.alpha >= 8 && format.depth >= 24 && format.stencil >= 8 &&
                         format.doubleBuffer;
    if (!matches)
    {
        plat::showMessageBox("Error! (SetupWGLPixelFormat)", "Invalid Pixel Format", plat::MessageBoxButtons::Ok,
                             plat::MessageBoxIcon::Warning, plat::MessageBoxResult::Ok);
        return false;
    }
    return true;
}

bool HWNDWindowMgr::isWGLExtensionSupported(const char* extension)
{
    return plat::isWindowSystemExtensionSupported(extension);
}

// Needs a current context with the entry points loaded, so it has to follow a successful
// createGLWindow. It finds out what swap control exists, which present and effectiveSwapInterval
// depend on, and places the first fence of the ring.
bool HWNDWindowMgr::initOpenGL()
{
    const int32_t major = OGLVersion::getMajor();
    if (major < 2)
    {
        const int32_t minor = OGLVersion::getMinor();
        char text[1000];
        TextMgr* texts = TextMgr::getSingleton();
        // A translated text is shown as it is: outside text is never a format.
        if (!texts || !texts->getPlayerStringInto(0, "STR_OPENGL_ERROR_MIN_VERSION", text, sizeof(text)))
            safeSnprintf(text, sizeof(text),
                         "Your OpenGL version is less than 2.0.That may crash the application. Your current version "
                         "is the %d.%d. Do you still want to continue ?",
                         major, minor);
        const plat::MessageBoxResult answer = plat::showMessageBox("ERROR", text, plat::MessageBoxButtons::YesNo,
                                                                   plat::MessageBoxIcon::Warning,
                                                                   plat::MessageBoxResult::Yes);
        // Only an explicit No ends the process; any other answer goes on with the old version.
        if (answer == plat::MessageBoxResult::No)
            exit(-1);
    }

    sysLog("[graphics] OGLGraphic::initGL()\n");
    sysLog("[graphics] WGLExtensionSupported()\n");
    // One of the three extensions is enough. Without any of them present never calls
    // setSwapInterval, and the requested interval just stays pending.
    m_swapControl = isWGLExtensionSupported("GLX_EXT_swap_control") ||
                    isWGLExtensionSupported("GLX_MESA_swap_control") || isWGLExtensionSupported("GLX_SGI_swap_control");
    if (isWGLExtensionSupported("GLX_EXT_swap_control_tear"))
        m_swapTearSupported = true;

    if (syncToPreviousFrame)
    {
        sysLog("[graphics] syncToPreviousFrame = true, calling glFenceSync()\n");
        const int32_t n = frameSlots();
        // With the counter at 0 this is slot 0. For 3 slots, the second synchronised present waits
        // on this fence, as its k is 1 - 3 + 2 = 0.
        const int32_t slot = static_cast<int32_t>(m_fenceCounter % static_cast<uint64_t>(n));
        if (m_fences[slot])
            glDeleteSync(static_cast<GLsync>(m_fences[slot]));
        m_fences[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR)
            sysLog("[graphics] OpenGL error (%s:%d, glFenceSync): %d\n", __FILE__, __LINE__, static_cast<int>(error));
    }
    else
    {
        sysLog("[graphics] syncToPreviousFrame = false\n");
    }
    return true;
}

// An interval of -1 asks for adaptive sync, where a late frame is shown at once instead of waiting
// for the next refresh. Without the tear extension it falls back to 1, plain vertical sync; other
// values pass unchanged.
int32_t HWNDWindowMgr::effectiveSwapInterval() const
{
    if (m_swapInterval == -1)
        return m_swapTearSupported ? -1 : 1;
    return m_swapInterval;
}

// Ends a frame in a fixed order: advance the graphic context, apply a changed swap interval, swap
// every usable window, then wait on an older fence and place a new one. The wait keeps the
// processor from running too many frames ahead of the graphics card.
void HWNDWindowMgr::present()
{
    if (isSysLogVerbose())
        sysLog("[hwnd] afterPaint()\n");
    const int32_t interval = effectiveSwapInterval();
    GraphicContext::NextFrame();
    if (m_swapControl && m_swapIntervalDirty)
    {
        m_swapIntervalDirty = false;
        plat::setSwapInterval(interval);
    }

    {
        Profiling::Scope scope("SwapBuffers", StringHash::hash("SwapBuffers"));
        std::vector<WindowRecord>& all = records();
        // A lone window is swapped without a makeGLCurrent call, which spares a context switch in
        // each frame.
        if (all.size() == 1)
        {
            if (all[0].m_hdc)
                plat::swapWindow(all[0].m_hdc);
        }
        else if (all.size() > 1)
        {
            // Each drawable is swapped while it is current, then the first window is again.
            plat::Window* current = plat::getCurrentGLWindow();
            for (WindowRecord& wnd : all)
            {
                if (!wnd.m_hdc || !wnd.m_hglrc)
                    continue;
                plat::makeGLCurrent(wnd.m_hdc, wnd.m_hglrc);
                plat::swapWindow(wnd.m_hdc);
            }
            if (current && g_sharedContext)
                plat::makeGLCurrent(current, g_sharedContext);
        }
    }

    if (syncToPreviousFrame && isInitComplete())
    {
        const int32_t n = frameSlots();
        // Picks the fence placed n - 2 presents before the latest one. With n = 3 and the counter
        // at 5, k is 4: slot 1 is waited on, then fence 6 goes into slot 0. With n = 2, k equals
        // the counter, so the latest fence is waited on. A negative k means that too few frames
        // have passed.
        const int64_t k = static_cast<int64_t>(m_fenceCounter) - n + 2;
        if (k >= 0)
        {
            Profiling::Scope scope("Frame fence", StringHash::hash("Frame fence"));
            const int32_t slot = static_cast<int32_t>(k % n);
            if (m_fences[slot])
            {
                // The timeout is the largest 64-bit value, so in practice this blocks until the
                // graphics card reaches the fence.
                glClientWaitSync(static_cast<GLsync>(m_fences[slot]), 0, ~GLuint64(0));
                glDeleteSync(static_cast<GLsync>(m_fences[slot]));
                m_fences[slot] = nullptr;
            }
        }
        ++m_fenceCounter;
        const int32_t slot = static_cast<int32_t>(m_fenceCounter % static_cast<uint64_t>(n));
        // Normally empty, as the previous present waited on this slot and cleared it. A fence can
        // remain when the slot count changed in between, and it would leak if it were overwritten.
        if (m_fences[slot])
            glDeleteSync(static_cast<GLsync>(m_fences[slot]));
        m_fences[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
}

// Empties the ring and restarts the count. Sync objects can only be deleted with a context
// current; without one the handles are just dropped, and the objects go with the last context that
// shares them.
void HWNDWindowMgr::releaseFences()
{
    const bool current = plat::getCurrentGLContext() != nullptr;
    for (void*& fence : m_fences)
    {
        if (fence && current)
            glDeleteSync(static_cast<GLsync>(fence));
        fence = nullptr;
    }
    m_fenceCounter = 0;
}

// Shutdown path for the shared context. It does nothing more than unbind when killWindow has
// already deleted that context and cleared g_sharedContext.
void HWNDWindowMgr::releaseSharedContext()
{
    if (g_sharedContext || plat::getCurrentGLContext())
    {
        if (!plat::makeGLCurrent(nullptr, nullptr))
            shutdownErrorBox("Release Of DC And RC Failed.");
    }
    if (!g_sharedContext)
        return;
    plat::deleteGLContext(g_sharedContext);
    // Clears each copy of the handle, so that a later killWindow finds null and skips its own
    // delete. g_sharedContext is reset only after the loop, because the loop compares against it.
    for (WindowRecord& wnd : records())
    {
        if (wnd.m_hglrc == g_sharedContext)
            wnd.m_hglrc = nullptr;
    }
    g_sharedContext = nullptr;
}

// Takes down one window, including a half-built one from createGLWindow. The context is deleted
// only when at most one window is listed, since the others draw with the same one; otherwise the
// record just forgets its handle.
void HWNDWindowMgr::killWindow(WindowRecord& record, bool wasFullscreen)
{
    if (wasFullscreen && record.m_hwnd)
    {
        plat::leaveWindowFullscreen(record.m_hwnd);
        showCursor(true);
    }
    if (records().size() <= 1 && record.m_hglrc)
    {
        if (plat::getCurrentGLContext() == record.m_hglrc && !plat::makeGLCurrent(nullptr, nullptr))
            shutdownErrorBox("Release Of DC And RC Failed.");
        // The fences belong to this context, so their handles are cleared before it goes; a later
        // present would otherwise wait on a stale one.
        if (record.m_hglrc == g_sharedContext)
            releaseFences();
        plat::deleteGLContext(record.m_hglrc);
        // Deleted once: the shutdown must not delete it again.
        if (record.m_hglrc == g_sharedContext)
            g_sharedContext = nullptr;
    }
    record.m_hglrc = nullptr;
    record.m_hdc = nullptr;
    plat::destroyWindow(record.m_hwnd);
    record.m_hwnd = nullptr;
}

// Makes a window the target of both the device and OpenGL. An index that checkedWindowAt refuses
// changes nothing. The device index is switched first because the viewport values read below come
// from the device.
void HWNDWindowMgr::setCurrentWindow(int32_t numWindow)
{
    const WindowRecord* wnd = checkedWindowAt(numWindow);
    if (!wnd)
        return;
    DeviceMgr* device = DeviceMgr::getSingleton();
    if (device)
        device->setCurrentDeviceIndex(numWindow);
    if (wnd->m_hdc && wnd->m_hglrc)
        plat::makeGLCurrent(wnd->m_hdc, wnd->m_hglrc);
    GraphicContext* context = GraphicContext::GetCurrent();
    if (context && device)
    {
        // The viewport takes 16-bit values. Clamping turns -5 into 0 and 70000 into 65535, where a
        // bare cast would wrap 70000 to 4464.
        auto clamp16 = [](int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF)); };
        context->SetViewport(clamp16(device->getViewportX()), clamp16(device->getViewportY()),
                             clamp16(device->getViewportWidth()), clamp16(device->getViewportHeight()));
    }
}

// Leaves both outputs untouched when the index is refused, so the caller has to initialise them.
void HWNDWindowMgr::getContexts(int32_t numWindow, plat::Window*& drawable, plat::GLContext& context) const
{
    const WindowRecord* wnd = checkedWindowAt(numWindow);
    if (!wnd)
        return;
    drawable = wnd->m_hdc;
    context = wnd->m_hglrc;
}

// Only records the wish; the next present applies it. Repeating the stored value does not mark it
// dirty, so no platform call follows.
void HWNDWindowMgr::setSwapInterval(int32_t interval)
{
    if (interval == m_swapInterval)
        return;
    m_swapInterval = interval;
    m_swapIntervalDirty = true;
}

} // namespace Vantu
