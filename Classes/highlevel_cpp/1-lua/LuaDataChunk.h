#pragma once
// Chunks made only of data, as the reflection writer makes them: global names assigned table
// constructors, strings, numbers and booleans, with comments between. Such a chunk is built
// straight into the state, without the Lua compiler: the same tables with the same sizes, filled
// in the same order, as running the compiled chunk gives. Any other text (code, expressions, an
// error of any kind, nesting near the compiler's limits) is left to Lua, which also gives the
// error messages.

#include <cstddef>
#include <string_view>

struct lua_State;

namespace Vantu {

// Pushes a function that makes the chunk's assignments when called, and returns true, when the
// text is such a chunk; otherwise pushes nothing and returns false. The text is copied: the
// function does not need it afterwards. Runs under protection (a full heap is a Lua error).
bool pushDataChunk(lua_State* L, const char* text, size_t length);

// One of the 22 words Lua reserves, which no name may be.
bool isLuaReservedWord(std::string_view word);

} // namespace Vantu
