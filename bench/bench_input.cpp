// One frame of input: the platform input manager's update (keyboard, mouse, pads read into the
// double buffers, pads translated through their tables, edges to four listeners) against the
// plain SDL reads of the same devices, the floor any reader pays. Pads are SDL virtual
// Xbox-type pads; no display is needed.

#include "engine_cpp/1-input/InputMgr.h"
#include "engine_win32/1-input/WinInputMgr.h"
#include "platform/Input.h"

#include "support/BenchTargets.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Counting gives each callback an observable effect, so the dispatch to the listeners stays part
// of the measured work.
class NullListener : public Vantu::ControllerListener
{
public:
    void onKeyDown(int32_t, int32_t) override { ++calls; }
    void onKeyUp(int32_t, int32_t) override { ++calls; }
    void onConnectionChanged(int32_t, bool) override { ++calls; }
    int64_t calls = 0;
};

struct Pads
{
    explicit Pads(int count)
    {
        // SDL drops joystick input while the program has no focused window, so background events
        // have to be allowed for the pads to register here.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
        for (int i = 0; i < count; ++i)
        {
            SDL_VirtualJoystickDesc d;
            SDL_zero(d);
            d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            d.naxes = 6;
            d.nbuttons = 15;
            d.vendor_id = 0x045E;
            d.product_id = 0x02EA;
            d.name = "Bench pad";
            // The attach call returns a device index, which the open call needs to obtain the
            // handle kept for wiggle and the destructor.
            const int index = SDL_JoystickAttachVirtualEx(&d);
            joysticks.push_back(SDL_JoystickOpen(index));
        }
    }
    ~Pads()
    {
        // Handles are closed while their devices are still attached, and the subsystems shut down
        // last.
        for (SDL_Joystick* j : joysticks)
            SDL_JoystickClose(j);
        while (SDL_NumJoysticks() > 0)
            SDL_JoystickDetachVirtual(0);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    }
    // Something moves every frame, as a player's hands do.
    void wiggle(int64_t frame)
    {
        for (SDL_Joystick* j : joysticks)
        {
            // The remainder keeps the axis within 0 to 29999, which fits Sint16: frame 30 gives
            // 29310, frame 31 wraps to 287.
            SDL_JoystickSetVirtualAxis(j, 0, static_cast<Sint16>((frame * 977) % 30000));
            // Bit 3 of the frame number holds the button for eight frames and releases it for
            // eight: down in frames 8 to 15, up in 16 to 23. Most frames therefore carry an axis
            // change but no button edge.
            SDL_JoystickSetVirtualButton(j, 0, (frame & 8) ? 1 : 0);
        }
    }
    std::vector<SDL_Joystick*> joysticks;
};

// Hands a made-up focus event straight to the platform input, since no real window exists to send
// one.
void focus()
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = 1;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    plat::input::onEvent(e);
}

void inputFrameOurs(benchmark::State& state)
{
    // Declared before the manager, so the pads exist when it initialises and are detached only
    // after it is destroyed.
    Pads pads(static_cast<int>(state.range(0)));
    focus();
    Vantu::WinInputMgr input;
    input.init();
    NullListener listeners[4];
    for (NullListener& l : listeners)
        input.addControllerListener(&l);
    int64_t frame = 0;
    for (auto _ : state)
    {
        pads.wiggle(++frame);
        input.update(16);
    }
    input.close();
    benchmark::DoNotOptimize(listeners[0].calls);
    state.SetItemsProcessed(state.iterations());
}

void inputFramePeer(benchmark::State& state)
{
    Pads pads(static_cast<int>(state.range(0)));
    std::vector<SDL_GameController*> controllers;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        controllers.push_back(SDL_GameControllerOpen(i));
    int64_t frame = 0;
    int32_t sum = 0;
    for (auto _ : state)
    {
        pads.wiggle(++frame);
        // Values set on a virtual pad become visible only after this update; without it the
        // getters below would keep returning the old state.
        SDL_JoystickUpdate();
        int keys = 0;
        const Uint8* keyboard = SDL_GetKeyboardState(&keys);
        for (int k = 0; k < 104 && k < keys; ++k)
            sum += keyboard[k];
        int x = 0, y = 0;
        sum += static_cast<int32_t>(SDL_GetMouseState(&x, &y));
        for (SDL_GameController* c : controllers)
        {
            // The 15 buttons and 6 axes match what Pads declares for each device.
            for (int b = 0; b < 15; ++b)
                sum += SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b));
            for (int a = 0; a < 6; ++a)
                sum += SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(a));
        }
    }
    // Controllers must close before pads leaves scope, because its destructor detaches the devices
    // and quits the subsystem.
    for (SDL_GameController* c : controllers)
        SDL_GameControllerClose(c);
    // Using the sum keeps the compiler from discarding the reads.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The argument is the pad count: 0 leaves keyboard and mouse alone, 4 adds the pads.
BENCHMARK(inputFrameOurs)->Name("InputFrame:ours")->Arg(0)->Arg(4);
BENCHMARK(inputFramePeer)->Name("InputFrame:peer")->Arg(0)->Arg(4);

namespace {

// The constant exists so that its initialiser registers the target during static initialisation.
const int g_targets = vantu_bench::addTarget("InputFrame/0", 2.0);
const int g_padTargets = vantu_bench::addTarget("InputFrame/4", 2.0);

} // namespace
