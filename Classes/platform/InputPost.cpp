/*
 * Builds SDL events by hand and pushes them on the queue, translating DirectInput scan codes to
 * SDL's through the tables of the input layer. Nothing changes at the call itself: the state
 * follows once the pump has taken the event and passed it to onEvent.
 */
#include "platform/InputPost.h"

#include "platform/Input.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace plat::input {

namespace {

bool post(SDL_Event& e)
{
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return false;
    // SDL_PushEvent gives 1 when queued, 0 when a filter dropped the event and a negative value on
    // error.
    return SDL_PushEvent(&e) == 1;
}

SDL_Event blank(uint32_t type)
{
    SDL_Event e;
    // Zeroes the whole union, so fields not set later have known values; a posted key has repeat 0
    // and can enter the key buffer.
    std::memset(&e, 0, sizeof(e));
    e.type = type;
    return e;
}

} // namespace

int32_t scanCodeFromName(const char* name)
{
    if (!name || !*name)
        return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    // A key that SDL knows but the scan code table lacks also gives 0.
    return sc == SDL_SCANCODE_UNKNOWN ? 0 : scanCodeFromSdl(sc);
}

bool postKey(uint32_t windowId, int32_t scanCode, bool down)
{
    const int32_t sc = sdlFromScanCode(scanCode);
    if (sc == SDL_SCANCODE_UNKNOWN)
        return false;
    SDL_Event e = blank(down ? SDL_KEYDOWN : SDL_KEYUP);
    e.key.windowID = windowId;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
    e.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
    return post(e);
}

bool postMouseButton(uint32_t windowId, int32_t button, bool down, int32_t x, int32_t y)
{
    if (button < SDL_BUTTON_LEFT || button > SDL_BUTTON_X2)
        return false;
    SDL_Event e = blank(down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP);
    e.button.windowID = windowId;
    e.button.button = static_cast<uint8_t>(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return post(e);
}

bool postMouseMove(uint32_t windowId, int32_t x, int32_t y)
{
    SDL_Event e = blank(SDL_MOUSEMOTION);
    e.motion.windowID = windowId;
    e.motion.x = x;
    e.motion.y = y;
    return post(e);
}

bool postFocus(uint32_t windowId)
{
    SDL_Event e = blank(SDL_WINDOWEVENT);
    e.window.windowID = windowId;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    return post(e);
}

} // namespace plat::input
