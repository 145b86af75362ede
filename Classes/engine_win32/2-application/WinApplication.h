#pragma once
// The platform application, the class a game derives from. It creates the platform form of
// every engine service not yet registered (and deletes exactly those), owns the window manager,
// replaces the endless frame loop by an event loop that runs a frame whenever no event waits,
// presents and paces each frame, forwards window settings to the window manager, runs the raw
// text fields around the game-state update, and brackets frame captures.

#include "engine_cpp/1-containers/Vector.h"
#include "engine_cpp/2-application/Application.h"

#include <cstdint>
#include <vector>

namespace Vantu {

class BrowserMgr;
class DeviceMgr;
class DynamicLibraryMgr;
class FileMgr;
class HapticMgr;
class HWNDWindowMgr;
class InputMgr;
class PersistentMgr;
class TextMgr;
class TextureLoader;
class TimeMgr;
class WinRawTextField;

class WinApplication : public Application
{
public:
    // Window flags of setResolution.
    static constexpr uint32_t kFlagFullscreenTopmost = 0x01;
    static constexpr uint32_t kFlagFullscreen = 0x02;
    static constexpr uint32_t kFlagResizable = 0x10;
    static constexpr uint32_t kFlagShowOnCreation = 0x20;

    explicit WinApplication(bool createManagers);
    ~WinApplication() override;

    using Application::setResolution;
    void setResolution(int32_t width, int32_t height, uint32_t flags) override;
    void showWindow(bool show) override;
    void setSwapInterval(int32_t interval) override;
    std::vector<Vector2i> getDisplayModes(int32_t windowIndex) override;
    Vector2i getMonitorSize(int32_t windowIndex) override;
    void startFrame() override;
    void endFrame() override;
    void present() override;
    // Event steps until quit and canExit agree.
    void run() override;
    void init() override;
    // Raw text fields take their keys, the game-state machine runs, the fields draw, then the
    // debug interface paints.
    void update(int64_t frameTimeMs) override;
    // One step of the event loop: one waiting event is handled, or else one frame runs.
    void execute() override { pumpMessages(); }
    void close() override;
    void quit() override { m_running = false; }
    void cancelQuit() override { m_running = true; }
    void setShowOnInit(bool show) override;
    void setWindowCount(int32_t count) override;
    void setCurrentDisplay(int32_t displayIndex) override;

    virtual void setResizable(bool resizable);
    virtual bool isFullscreen();
    virtual void applyPendingResizes();
    // Called by init right before initWindow.
    virtual void preInitWindow() {}
    virtual void initWindow();

    void pumpMessages();
    // One frame, without looking at the event queue.
    void runFrame() { Application::execute(); }

    void addRawTextField(WinRawTextField* field);
    void removeRawTextField(WinRawTextField* field);
    bool isFullscreenRequested() const { return (m_windowFlags & (kFlagFullscreenTopmost | kFlagFullscreen)) != 0; }
    void setWindowPosition(int32_t x, int32_t y);
    void setWindowPosition(int32_t displayIndex, int32_t x, int32_t y);
    float getMinAspectRatio() const;
    float getMaxAspectRatio() const;
    void setMinAspectRatio(float ratio);
    void setMaxAspectRatio(float ratio);
    int32_t getSwapInterval() const;
    bool isSwapTearSupported() const;
    void setIconName(const char16_t* name);
    void setCaptureFrames(uint32_t frames) { m_captureFrames = frames; }

    bool isRunning() const { return m_running; }
    bool isInitDone() const { return m_initDone; }
    HWNDWindowMgr* getWindowMgr() const { return m_windowMgr; }

    // The milliseconds to sleep after a frame ending at now: the rest of the target less one
    // millisecond when at least 2 remain; never after the first frame.
    static int32_t pacingSleepMs(int32_t targetFrameMs, uint64_t lastFrameEnd, uint64_t now, bool firstFrameEnded);

protected:
    HWNDWindowMgr* m_windowMgr;
    uint64_t m_lastFrameEnd;
    bool m_initDone;
    Vector<WinRawTextField*> m_rawTextFields;
    bool m_running;
    uint32_t m_captureFrames;
    bool m_capturing;

private:
    bool m_firstFrameEnded;
    bool m_eventsStarted;
    // The services this object created, deleted again by its destructor.
    TimeMgr* m_createdTimeMgr;
    FileMgr* m_createdFileMgr;
    PersistentMgr* m_createdPersistentMgr;
    DynamicLibraryMgr* m_createdDynamicLibraryMgr;
    DeviceMgr* m_createdDeviceMgr;
    TextureLoader* m_createdTextureLoader;
    InputMgr* m_createdInputMgr;
    TextMgr* m_createdTextMgr;
    HapticMgr* m_createdHapticMgr;
    BrowserMgr* m_createdBrowserMgr;
    HWNDWindowMgr* m_createdWindowMgr;
};

} // namespace Vantu
