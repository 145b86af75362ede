#include "highlevel_cpp/1-lua/LuaDataChunk.h"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Every global the chunks set, written out in the state's own traversal order, with the kind of
// each number and the raw length of each table: two texts that give this the same text built
// the same tables, down to their sizes.
constexpr const char* kDescribe = R"(
local function describe(v, out)
  local kind = type(v)
  if kind == 'table' then
    out[#out + 1] = '{#' .. rawlen(v)
    local k, x = next(v)
    while k ~= nil do
      describe(k, out) out[#out + 1] = '=' describe(x, out) out[#out + 1] = ';'
      k, x = next(v, k)
    end
    out[#out + 1] = '}'
  elseif kind == 'number' then
    out[#out + 1] = math.type(v) .. ':' .. string.format('%a', v)
  elseif kind == 'string' then
    out[#out + 1] = string.format('%q', v)
  else
    out[#out + 1] = tostring(v)
  end
end
function describeGlobals(names)
  local out = {}
  for _, name in ipairs(names) do
    out[#out + 1] = name .. ':'
    describe(_G[name], out)
    _G[name] = nil
  end
  return table.concat(out, ' ')
end
)";

constexpr const char* kNames[] = {"a", "b", "c", "d", "e", "root", "odd name", "list"};

struct StateCloser
{
    void operator()(lua_State* L) const { lua_close(L); }
};

class LuaDataChunkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        luaL_openlibs(m_L.get());
        ASSERT_EQ(luaL_dostring(m_L.get(), kDescribe), LUA_OK);
    }

    // The globals the text sets, made by the data path (false when it refuses the text).
    bool viaData(const std::string& text, std::string& described)
    {
        lua_State* L = m_L.get();
        if (!Vantu::pushDataChunk(L, text.data(), text.size()))
        {
            EXPECT_EQ(lua_gettop(L), 0);
            return false;
        }
        EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
        described = describe();
        return true;
    }

    // The same made by the compiled chunk.
    std::string viaCompiler(const std::string& text)
    {
        lua_State* L = m_L.get();
        EXPECT_EQ(luaL_loadbufferx(L, text.data(), text.size(), "chunk", "t"), LUA_OK) << text;
        EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << text;
        return describe();
    }

    std::string describe()
    {
        lua_State* L = m_L.get();
        lua_getglobal(L, "describeGlobals");
        lua_createtable(L, 0, 0);
        lua_Integer i = 1;
        for (const char* name : kNames)
        {
            lua_pushstring(L, name);
            lua_rawseti(L, -2, i++);
        }
        EXPECT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK);
        std::string out = lua_tostring(L, -1);
        lua_pop(L, 1);
        return out;
    }

    std::unique_ptr<lua_State, StateCloser> m_L{luaL_newstate()};
};

std::string nested(int depth, const std::string& before)
{
    std::string text = "a = ";
    for (int i = 0; i < depth; ++i)
        text += "{" + before;
    text += "1";
    for (int i = 0; i < depth; ++i)
        text += "}";
    return text;
}

std::string items(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + ", ";
    return text;
}

TEST_F(LuaDataChunkTest, DataBuildsWhatTheCompiledChunkBuilds)
{
    const std::string cases[] = {
        "",
        " ; -- only a comment\n;",
        // What the reflection writer makes.
        "root =\n{\n\tlist =\n\t{\n\t\t{\n\t\t\tid = 0,\n\t\t\tflags = 4294967295,\n\t\t\tweight = 0.5,\n"
        "\t\t\tname = \"item_0\",\n\t\t},\n\t\t{ id = -3, weight = -0.0, name = \"q\\\"\\\\\\n\\r\\001\" }\n\t},\n"
        "\t[\"date.day\"] = 1e+08, -- a comment\n\t --[[ an inline one ]] flag = true,\n}\n_ENV[\"odd name\"] = {}",
        // Numbers as Lua's lexer and conversion read them.
        "a = 1 b = -2 c = 0x10 d = {1e5, 2.5e-3, 0xA.8p1, 9223372036854775807, 9223372036854775808, "
        "-9223372036854775808, 0xffffffffffffffff, 00012, 1., -0} e = - --[==[ between ]==] 7",
        // Strings: both quotes, every escape the path decodes, a zero byte.
        std::string("a = 'single \"x\"' b = \"\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"\\65\\0659\\x41\\xfF\" c = \"z") + '\0' +
            "z\"",
        // Tables: nil items, both separators, named and positional mixed, a key set twice, long
        // lists flushed in batches, an empty table.
        "list = {1, nil, 3; nil, x = 1, x = 2, ['y z'] = {}, {}, false, nil,} a = {}",
        "list = {" + items(130) + "k = 1, " + items(70) + "} b = {x = {" + items(51) + "}}",
        nested(100, ""),
        nested(2, items(49)),
        "a = nil b = true c = false d = 'x'e = {n=nil}",
    };
    for (const std::string& text : cases)
    {
        std::string data;
        ASSERT_TRUE(viaData(text, data)) << text;
        EXPECT_EQ(data, viaCompiler(text)) << text;
    }
}

TEST_F(LuaDataChunkTest, AnythingElseIsLeftToLua)
{
    const std::string cases[] = {// Code.
                                 "a = f()", "a = 1 + 2", "a = 1 -2", "local a = 1", "return {}", "a = b", "a, b = 1, 2",
                                 "a = 1, 2", "a.b = 1", "_ENV = {}", "a = {b}", "a = {[1] = 2}", "a = 0/0", "a = -'1'",
                                 "a = - -1", "a = #{}", "a = {} {}", "a = 'x' 'y'", "a = (1)", "a == 1", "end = 1",
                                 "a = {end = 1}", "a = {true = 1}",
                                 // What only Lua decodes, and errors Lua reports.
                                 "a = [[long]]", "a = {[[x]]}", "a = '\\z  x'", "a = '\\u{48}'", "a = '\\\nx'",
                                 "a = 'x\ny'", "a = 'x", "a = '\\256'", "a = '\\xg0'", "a = '\\q'", "a = 1e", "a = 0x",
                                 "a = 12g", "a = .5", "a = {", "a = {1 2}", "a = ", "a = 1 --[[ unfinished", "\x1bLua",
                                 "\xEF\xBB\xBF"
                                 "a = 1",
                                 "a = 1\x01",
                                 // Nesting and registers near the compiler's limits.
                                 nested(101, ""), nested(6, items(49))};
    for (const std::string& text : cases)
    {
        std::string data;
        EXPECT_FALSE(viaData(text, data)) << text;
    }
    // The compiler itself refuses that much: the path must not take it.
    lua_State* L = m_L.get();
    const std::string tooWide = nested(6, items(49));
    ASSERT_NE(luaL_loadbufferx(L, tooWide.data(), tooWide.size(), "chunk", "t"), LUA_OK);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("registers"), std::string::npos) << lua_tostring(L, -1);
    lua_pop(L, 1);
}

} // namespace
