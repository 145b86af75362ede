#pragma once
// The audio runtime's banks and event descriptions seen by scripts (LuaScriptHost::injectFmod):
// "EventList", a holder of description handles, and the table "FMOD" with "EventDescription"
// and "Bank". Scripts cannot obtain a bank themselves: C++ hands them one with pushBank.
//
// Handles are the runtime's validated handles: a call on a released or stale one is a Lua
// error, never a touch of freed memory.

#include "rd/LuaBind.h"

namespace FMOD::Studio {
class Bank;
class EventDescription;
} // namespace FMOD::Studio

namespace rd::luafmod {

// Pushes the bank (nil for null) as an "FMOD.Bank" value.
void pushBank(lua_State* L, FMOD::Studio::Bank* bank);
// Pushes the description (nil for null) as an "FMOD.EventDescription" value.
void pushEventDescription(lua_State* L, FMOD::Studio::EventDescription* description);

} // namespace rd::luafmod
