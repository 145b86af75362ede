#pragma once
// Loading chunks in the program's Lua states: text chunks only. Lua does not verify
// precompiled code, so a binary chunk is refused whatever mode a script asks for; a text chunk
// loads as Lua's load would load it, its mode honoured.

#include <cstddef>

struct lua_State;

namespace Vantu::luaload {

// The error of a binary chunk in a mode that would take one.
constexpr const char* kBinaryRefusedText = "attempt to load a binary chunk (only text chunks are accepted)";

// luaL_loadbufferx with binary chunks refused: the chunk, or its error, on the stack; Lua's
// status.
int loadText(lua_State* L, const char* text, size_t size, const char* name, const char* mode);

// Replaces the global load (the base library's, already open) by one that honours its mode
// for text chunks and refuses binary ones.
void replaceLoad(lua_State* L);

} // namespace Vantu::luaload
