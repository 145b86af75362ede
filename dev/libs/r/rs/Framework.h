#pragma once
// The framework's spine: the one-time start-up, the per-frame enter and exit hooks with their
// two agent lists, the registry of prioritised processes, the input-event listeners with the
// key listener and the pointer step, and a few system services (screen size, file dialog).
//
// Services of later layers (crash handlers, default font, typed characters, the tweener, the
// surface pool, one-frame debug drawings, frame-end pool work) are reached through hooks that
// their owners fill at start-up; an unset hook does nothing, except the default font's, which
// then loads through the font library.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "rd/Agent.h"
#include "rs/InputEvent.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rd {
class Font;
}

namespace rs {

class IEventListener
{
public:
    virtual ~IEventListener() = default;
    virtual void onEvent(InputEvent& event) = 0;
};

struct FrameHooks
{
    Vantu::HeldFn<void()> installCrashHandlers;
    Vantu::HeldFn<rd::Font*(const char* name, const char* path)> loadFont;
    // Appends the characters typed since the last frame without consuming them.
    Vantu::HeldFn<void(std::vector<uint32_t>& characters)> typedCharacters;
    // Unset, the enter-frame creates and updates the framework tweener (rs::tweener).
    Vantu::HeldFn<void(double dt)> updateTweener;
    Vantu::HeldFn<void()> collectSurfaces;
    Vantu::HeldFn<void()> releaseFrameDrawings;
    // First step of the enter-frame: what debug code drew in the previous frame goes back.
    Vantu::HeldFn<void()> enterFrameDrawings;
    Vantu::HeldFn<void()> poolsEndFrame;
};
FrameHooks& frameHooks();

extern rd::AgentList enterFrameProcesses;
extern rd::AgentList exitFrameProcesses;
extern std::multimap<int, rd::Agent*> processes;
// The pass in progress; removed processes are emptied here so the pass skips them.
extern std::vector<std::pair<int, rd::Agent*>> processSnapshot;
extern std::vector<IEventListener*> eventListeners;
extern std::vector<InputEvent> pendingEvents;
// Pointer position of the last pointer step; 65535 when the input manager gave none.
extern int32_t mouseX;
extern int32_t mouseY;
extern int32_t mouseButtons;
extern std::string workingDirectory;
extern rd::Font* defaultFont;
extern bool crashHandlersInstalled;

// Runs once; later calls do nothing.
void init();
void enterFrame();
// Callable more than once per frame: each call repeats the whole end-of-frame work with the
// same time step (the game's timings count on it).
void exitFrame();
void clearFrameProcesses();

void addProcess(rd::Agent* agent, int priority);
void removeProcess(rd::Agent* agent);
bool isProcess(const rd::Agent* agent);
void addAnonProcess(const std::string& name, std::function<void()> callback);
void addAnonProcess(const std::string& name, std::function<void(double)> callback);
void updateProcesses(double dt);
void imProcesses();

void addEventListener(IEventListener* listener);
void removeEventListener(IEventListener* listener);
// Listeners removed during the walk are skipped; ones added take part from the next event.
void dispatchEvent(InputEvent& event);
void updatePointer();

int getScreenWidth();
int getScreenHeight();
int getResolutionWidth();
int getResolutionHeight();

using FileFilters = std::vector<std::pair<std::string, std::string>>;
bool openFileDialog(const FileFilters& filters, std::string& path);
// The same with a proposed file name.
bool openFileDialog(const FileFilters& filters, std::string& path, const std::string& defaultName);
bool openFileDialogAny(std::string& path);
// Starts in the working folder; the chosen path need not exist.
bool openFileDialogInFolder(const FileFilters& filters, std::string& path);

int parseInt(const char* text);

// Back to the state before init: frame lists emptied, registries, events, hooks and the clock
// cleared (harnesses that start the framework many times in one process).
void resetFramework();

} // namespace rs

// Turns the input manager's key edges into key events, delivered at the next pointer step.
class KeyInterpector : public Vantu::ControllerListener
{
public:
    ~KeyInterpector() override = default;
    void onKeyDown(int32_t device, int32_t key) override;
    void onKeyUp(int32_t device, int32_t key) override;
    void onConnectionChanged(int32_t device, bool connected) override;
};
