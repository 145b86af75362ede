/*
 * Drives the engine from a desktop event loop. The constructor fills in missing services, and init
 * brings up devices, stored data, the window and its graphic context in that order before the base
 * class starts. After that, run keeps calling pumpMessages, which either passes one waiting event
 * to the window manager or, when the queue is empty, has the base class run a frame; startFrame,
 * update and endFrame supply this class's parts of one. Window settings go through m_windowMgr,
 * which may be null, so its uses are guarded and getters fall back to fixed values.
 */
#include "engine_win32/2-application/WinApplication.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-dynamiclibrary/DynamicLibraryMgr.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-files/PersistentMgr.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "engine_cpp/1-input/HapticMgr.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/1-texts/TextMgr.h"
#include "engine_cpp/1-time/TimeMgr.h"
#include "engine_cpp/2-application/BrowserMgr.h"
#include "engine_win32/1-dynamiclibrary/WinDynamicLibraryMgr.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-files/WinPersistentMgr.h"
#include "engine_win32/1-graphics/RenderdocManager.h"
#include "engine_win32/1-graphics/WinDeviceMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "engine_win32/1-input/WinHapticMgr.h"
#include "engine_win32/1-input/WinInputMgr.h"
#include "engine_win32/1-input/WinRawTextField.h"
#include "engine_win32/1-texts/WinTextMgr.h"
#include "engine_win32/1-threads/WinThread.h"
#include "engine_win32/1-time/WinTimeMgr.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "engine_win32/2-application/WinBrowserMgr.h"
#include "platform/GLContext.h"
#include "platform/Window.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include <GL/glew.h>

#include <cstring>

namespace Vantu {

namespace {

// 2 when the digit before the first '.' of the version text is above '1', else 1.
int32_t oglVersion()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version)
        return 1;
    const char* dot = strchr(version, '.');
    // A text that begins with the dot must be ruled out too, since dot[-1] would then read the
    // byte before the string.
    if (!dot || dot == version)
        return 1;
    // For "4.6.0" the character before the dot is '4', giving 2; for "1.5" it is '1', giving 1.
    return dot[-1] > '1' ? 2 : 1;
}

} // namespace

// With createManagers false no manager is created and m_windowMgr stays null until initWindow
// looks up the registered one, so window settings made before then do not reach a window manager.
WinApplication::WinApplication(bool createManagers)
    : Application(), m_windowMgr(nullptr), m_lastFrameEnd(0), m_initDone(false), m_running(true), m_captureFrames(0),
      m_capturing(false), m_firstFrameEnded(false), m_eventsStarted(false), m_createdTimeMgr(nullptr),
      m_createdFileMgr(nullptr), m_createdPersistentMgr(nullptr), m_createdDynamicLibraryMgr(nullptr),
      m_createdDeviceMgr(nullptr), m_createdTextureLoader(nullptr), m_createdInputMgr(nullptr),
      m_createdTextMgr(nullptr), m_createdHapticMgr(nullptr), m_createdBrowserMgr(nullptr), m_createdWindowMgr(nullptr)
{
    if (createManagers)
    {
        // A service that is already registered is kept and its m_created pointer stays null.
        // Deleting null does nothing, so the destructor can delete all these pointers without
        // checking which services were made here.
        if (!TimeMgr::getSingleton())
            m_createdTimeMgr = new WinTimeMgr;
        if (!FileMgr::getSingleton())
            m_createdFileMgr = new WinFileMgr;
        if (!PersistentMgr::getSingleton())
            m_createdPersistentMgr = new WinPersistentMgr;
        if (!DynamicLibraryMgr::getSingleton())
            m_createdDynamicLibraryMgr = new WinDynamicLibraryMgr;
        if (!DeviceMgr::getSingleton())
            m_createdDeviceMgr = new WinDeviceMgr;
        if (!TextureLoader::getSingleton())
            m_createdTextureLoader = new WinTextureLoader;
        if (!InputMgr::getSingleton())
            m_createdInputMgr = new WinInputMgr;
        if (!TextMgr::getSingleton())
            m_createdTextMgr = new WinTextMgr;
        if (!HapticMgr::getSingleton())
            m_createdHapticMgr = new WinHapticMgr;
        if (!BrowserMgr::getSingleton())
            m_createdBrowserMgr = new WinBrowserMgr;
        m_createdWindowMgr = new HWNDWindowMgr;
        // Set here rather than in initWindow alone, so that settings forwarded before init already
        // reach the manager.
        m_windowMgr = m_createdWindowMgr;
    }
    // The event queue, and SIGTERM and SIGINT as close requests, from the start.
    m_eventsStarted = plat::initEvents();
}

WinApplication::~WinApplication()
{
    // Never closed (a start that made no window and was given up on, an early return): the
    // windows, their context and Dear ImGui end here, while the services they need still exist.
    if (m_closeDue)
        WinApplication::close();
    delete m_createdTimeMgr;
    delete m_createdFileMgr;
    delete m_createdPersistentMgr;
    delete m_createdDeviceMgr;
    delete m_createdDynamicLibraryMgr;
    delete m_createdTextureLoader;
    delete m_createdInputMgr;
    delete m_createdTextMgr;
    delete m_createdHapticMgr;
    delete m_createdBrowserMgr;
    delete m_createdWindowMgr;
    m_windowMgr = nullptr;
    // Comes after the managers are deleted, and only when initEvents reported success, so that
    // start and end stay paired.
    if (m_eventsStarted)
        plat::quitEvents();
}

// ---- Settings forwarded to the window manager ----

void WinApplication::setResolution(int32_t width, int32_t height, uint32_t flags)
{
    // Taken before the base call and again after it: the two values tell a change of mode from a
    // plain change of size. Going from flags 0x10 to 0x12, for example, gives false and then true,
    // and the window enters fullscreen.
    const bool wasFullscreen = isFullscreenRequested();
    Application::setResolution(width, height, flags);
    if (!m_windowMgr)
        return;
    const bool fullscreen = isFullscreenRequested();
    m_windowMgr->setResizable((flags & kFlagResizable) != 0);
    DeviceMgr* device = DeviceMgr::getSingleton();
    const int32_t index = device ? device->getCurrentDeviceIndex() : 0;
    // Only the low 16 bits are kept, so a size passes unchanged just in the range 0 to 65535; -1
    // would become 65535.
    const int32_t w = static_cast<uint16_t>(width);
    const int32_t h = static_cast<uint16_t>(height);
    if (fullscreen == wasFullscreen)
        m_windowMgr->resizeWindow(index, w, h);
    else if (fullscreen)
        m_windowMgr->enterFullscreen(index, w, h, (flags & kFlagFullscreenTopmost) != 0);
    else
        m_windowMgr->leaveFullscreen(index, w, h);
    m_windowMgr->setShowOnInit((flags & kFlagShowOnCreation) != 0);
}

void WinApplication::showWindow(bool show)
{
    if (m_windowMgr)
        m_windowMgr->showWindow(show);
}

void WinApplication::setSwapInterval(int32_t interval)
{
    if (m_windowMgr)
        m_windowMgr->setSwapInterval(interval);
}

std::vector<Vector2i> WinApplication::getDisplayModes(int32_t windowIndex)
{
    return m_windowMgr ? m_windowMgr->getDisplayModes(windowIndex) : std::vector<Vector2i>();
}

Vector2i WinApplication::getMonitorSize(int32_t windowIndex)
{
    // Both stay 0 without a window manager, so a caller must be ready for a 0 by 0 monitor.
    int32_t width = 0, height = 0;
    if (m_windowMgr)
        m_windowMgr->getMonitorSize(windowIndex, width, height);
    return Vector2i(width, height);
}

void WinApplication::setShowOnInit(bool show)
{
    if (m_windowMgr)
        m_windowMgr->setShowOnInit(show);
}

void WinApplication::setWindowCount(int32_t count)
{
    // The base class learns the count even when no window manager exists yet.
    Application::setWindowCount(count);
    if (m_windowMgr)
        m_windowMgr->setWindowCount(count);
}

void WinApplication::setCurrentDisplay(int32_t displayIndex)
{
    if (m_windowMgr)
        m_windowMgr->setCurrentWindow(displayIndex);
}

void WinApplication::setResizable(bool resizable)
{
    if (m_windowMgr)
        m_windowMgr->setResizable(resizable);
}

bool WinApplication::isFullscreen()
{
    // Asks the window manager for the actual state, whereas isFullscreenRequested only looks at
    // the flags of the last request.
    return m_windowMgr && m_windowMgr->isFullscreen();
}

void WinApplication::applyPendingResizes()
{
    if (m_windowMgr)
        m_windowMgr->applyPendingResizes();
}

void WinApplication::setWindowPosition(int32_t x, int32_t y)
{
    DeviceMgr* device = DeviceMgr::getSingleton();
    // Moves the window of the current device, or window 0 when no DeviceMgr is registered.
    setWindowPosition(device ? device->getCurrentDeviceIndex() : 0, x, y);
}

void WinApplication::setWindowPosition(int32_t displayIndex, int32_t x, int32_t y)
{
    if (m_windowMgr)
        m_windowMgr->setWindowPosition(displayIndex, x, y);
}

float WinApplication::getMinAspectRatio() const
{
    // Without a window manager the limits are 0.01 and 100, wide enough to leave ordinary window
    // shapes unrestricted.
    return m_windowMgr ? m_windowMgr->getMinAspectRatio() : 0.01f;
}
float WinApplication::getMaxAspectRatio() const
{
    return m_windowMgr ? m_windowMgr->getMaxAspectRatio() : 100.0f;
}

void WinApplication::setMinAspectRatio(float ratio)
{
    if (m_windowMgr)
        m_windowMgr->setMinAspectRatio(ratio);
}

void WinApplication::setMaxAspectRatio(float ratio)
{
    if (m_windowMgr)
        m_windowMgr->setMaxAspectRatio(ratio);
}

int32_t WinApplication::getSwapInterval() const
{
    return m_windowMgr ? m_windowMgr->getSwapInterval() : -1;
}
bool WinApplication::isSwapTearSupported() const
{
    return m_windowMgr && m_windowMgr->isSwapTearSupported();
}

void WinApplication::setIconName(const char16_t* name)
{
    if (m_windowMgr)
        m_windowMgr->setIconName(name);
}

void WinApplication::addRawTextField(WinRawTextField* field)
{
    // The list does not own its fields and does not look for duplicates: a field added twice is
    // updated and drawn twice per frame, and each removal takes out one entry.
    m_rawTextFields.push_back(field);
}

void WinApplication::removeRawTextField(WinRawTextField* field)
{
    for (uint64_t i = 0; i < m_rawTextFields.size(); ++i)
    {
        if (m_rawTextFields[i] == field)
        {
            // Moves the later entries down by one so that the remaining fields keep their update
            // and draw order: removing B from A, B, C copies C over B and then drops the last
            // slot. A field that is not listed changes nothing.
            for (uint64_t k = i + 1; k < m_rawTextFields.size(); ++k)
                m_rawTextFields[k - 1] = m_rawTextFields[k];
            m_rawTextFields.pop_back();
            return;
        }
    }
}

// ---- Initialisation, loop and frames ----

void WinApplication::initWindow()
{
    // Replaces whatever the constructor stored, so with createManagers false this is where a
    // manager registered elsewhere is picked up.
    m_windowMgr = HWNDWindowMgr::getSingleton();
    if (m_windowMgr)
        m_windowMgr->init();
}

void WinApplication::init()
{
    sysLog("[app] WinApplication::init()\n");
    // Set before the first step, so that the destructor still closes an application whose init
    // stopped halfway.
    m_closeDue = true;
    sysLog("[app] DeviceMgr init\n");
    if (DeviceMgr* device = DeviceMgr::getSingleton())
        device->init();

    sysLog("[app] PersistentMgr init\n");
    if (PersistentMgr* persistent = PersistentMgr::getSingleton())
        persistent->init();

    sysLog("[app] initWindow()\n");
    preInitWindow();
    initWindow();

    // Window 0 supplies the context, which exists only once initWindow has run; close later
    // deletes whichever context is current.
    GraphicContext::SetCurrent(m_windowMgr ? m_windowMgr->getGraphicContext(0) : nullptr);
    sysLog("[graphics] oglVersion %d()\n", oglVersion());
    // Only with the window's OpenGL context: without a display there is none.
    if (plat::getCurrentGLContext())
        OGLGraphicContext::InitGLState();

    Application::init();
    m_initDone = true;
}

void WinApplication::run()
{
    // Clearing m_running is not enough to leave: while canExit refuses, events and frames go on,
    // and cancelQuit can still take the request back.
    while (m_running || !canExit())
        pumpMessages();
}

void WinApplication::pumpMessages()
{
    plat::Event event;
    if (!plat::pollEvent(&event))
    {
        // Qualified on purpose: execute is overridden to call pumpMessages, so a plain call would
        // recurse without end. A frame runs only once the queue is empty, which means that three
        // waiting events take three steps before the next frame.
        Application::execute();
        return;
    }
    if (event.type == plat::EventType::Quit)
    {
        // Goes through the virtual quit, so a derived class can react to or hold back a close
        // request.
        quit();
        return;
    }
    if (m_windowMgr)
        m_windowMgr->handleEvent(event);
}

void WinApplication::update(int64_t frameTimeMs)
{
    // A field may be disabled (and leave the list) while the list is walked.
    Vector<WinRawTextField*> fields = m_rawTextFields;
    // The copy keeps the walk valid when the list changes, but it holds plain pointers, so a field
    // must not be destroyed while this loop can still reach it.
    for (WinRawTextField* field : fields)
        field->update();
    runStateMachine(frameTimeMs);
    // Copied again because the fields' own updates and the state machine may have added or removed
    // fields; those removed by now are not drawn.
    fields = m_rawTextFields;
    for (WinRawTextField* field : fields)
        field->draw(Graphic::getCurrent());
    if (isSysLogVerbose())
        sysLog("- appPaint\n");
    appPaint();
}

void WinApplication::startFrame()
{
    // The capture starts before pending resizes are applied, so their graphics work is part of the
    // captured frame.
    if (m_captureFrames != 0)
    {
        m_capturing = true;
        RenderdocManager::startCapture();
    }
    applyPendingResizes();
}

int32_t WinApplication::pacingSleepMs(int32_t targetFrameMs, uint64_t lastFrameEnd, uint64_t now, bool firstFrameEnded)
{
    if (!firstFrameEnded)
        return 0;
    // With a target of 16, a last end of 1000 and now at 1005, 11 ms remain and the result is 10.
    // The millisecond held back leaves room for a sleep that overruns. A late frame, say 20 ms
    // after the last, leaves -4 and gives 0.
    const int64_t remaining = static_cast<int64_t>(targetFrameMs) - static_cast<int64_t>(now - lastFrameEnd);
    return remaining >= 2 ? static_cast<int32_t>(remaining - 1) : 0;
}

void WinApplication::endFrame()
{
    present();
    TimeMgr* time = TimeMgr::getSingleton();
    // Without a TimeMgr the clock reads 0 throughout, so no time seems to pass and later frames
    // sleep for the target less one millisecond.
    uint64_t now = time ? static_cast<uint64_t>(time->getTimeMs()) : 0;
    const int32_t sleep = pacingSleepMs(m_targetFrameMs, m_lastFrameEnd, now, m_firstFrameEnded);
    if (sleep > 0)
    {
        sleepMs(static_cast<uint32_t>(sleep));
        // Read again so that the next frame is measured from the end of the sleep, not from its
        // beginning.
        now = time ? static_cast<uint64_t>(time->getTimeMs()) : now;
    }
    m_lastFrameEnd = now;
    // A capture started at this frame's start always ends here, even if the count was cleared.
    if (m_capturing)
    {
        RenderdocManager::endCapture();
        m_capturing = false;
    }
    // Until this is set, m_lastFrameEnd holds no real frame end and pacing is skipped.
    m_firstFrameEnded = true;
    // Counts down once per frame: a count of 2 set between frames captures the next two, each as a
    // capture of its own.
    if (m_captureFrames != 0)
        --m_captureFrames;
}

void WinApplication::present()
{
    if (m_windowMgr)
        m_windowMgr->present();
}

void WinApplication::close()
{
    // The states and services let go of their GPU objects while the graphic context that
    // queues them still exists.
    Application::close();
    if (GraphicContext* context = GraphicContext::GetCurrent())
    {
        // Cleared before the delete, so that nothing run by the destructor finds a half-destroyed
        // context as the current one.
        GraphicContext::SetCurrent(nullptr);
        delete context;
    }
    GraphicContext::SetCurrent(nullptr);
    // Shut down last, because the windows hold the OpenGL context in which the graphic objects
    // released above live.
    if (m_windowMgr)
        m_windowMgr->shutdown();
}

} // namespace Vantu
