#include "highlevel_cpp/1-lua/LuaLoad.h"

// Debian's C++ build of Lua: its API has C++ linkage.
#include <lauxlib.h>
#include <lua.h>

#include <cstring>

namespace Vantu::luaload {

namespace {

// The first byte of every precompiled chunk.
constexpr char kBinaryMark = LUA_SIGNATURE[0];

bool takesBinary(const char* mode)
{
    return std::strchr(mode, 'b') != nullptr;
}

// A reader function of load, wrapped (upvalue 1; upvalue 2 true once it gave its first piece):
// its first piece decides the chunk's kind, and a binary one is refused.
int checkedReader(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 0, 1);
    if (!lua_toboolean(L, lua_upvalueindex(2)))
    {
        lua_pushboolean(L, 1);
        lua_replace(L, lua_upvalueindex(2));
        size_t size = 0;
        const char* piece = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &size) : nullptr;
        if (piece && size > 0 && piece[0] == kBinaryMark)
        {
            lua_pushstring(L, kBinaryRefusedText);
            return lua_error(L);
        }
    }
    return 1;
}

// load(chunk [, chunkname [, mode [, env]]]) with the base library's load in upvalue 1.
int checkedLoad(lua_State* L)
{
    const char* mode = luaL_optstring(L, 3, "bt");
    if (takesBinary(mode))
    {
        if (lua_type(L, 1) == LUA_TSTRING)
        {
            size_t size = 0;
            const char* text = lua_tolstring(L, 1, &size);
            if (size > 0 && text[0] == kBinaryMark)
            {
                luaL_pushfail(L);
                lua_pushstring(L, kBinaryRefusedText);
                return 2;
            }
        }
        else if (lua_type(L, 1) == LUA_TFUNCTION)
        {
            lua_pushvalue(L, 1);
            lua_pushboolean(L, 0);
            lua_pushcclosure(L, checkedReader, 2);
            lua_replace(L, 1);
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

} // namespace

int loadText(lua_State* L, const char* text, size_t size, const char* name, const char* mode)
{
    if (size > 0 && text[0] == kBinaryMark && takesBinary(mode ? mode : "bt"))
    {
        lua_pushstring(L, kBinaryRefusedText);
        return LUA_ERRSYNTAX;
    }
    return luaL_loadbufferx(L, text, size, name, mode);
}

void replaceLoad(lua_State* L)
{
    lua_getglobal(L, "load");
    lua_pushcclosure(L, checkedLoad, 1);
    lua_setglobal(L, "load");
}

} // namespace Vantu::luaload
