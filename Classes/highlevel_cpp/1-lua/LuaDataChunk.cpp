#include "highlevel_cpp/1-lua/LuaDataChunk.h"

// Debian's C++ build of Lua: its API has C++ linkage and its errors unwind C++ frames.
#include <lauxlib.h>
#include <lua.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Vantu {

namespace {
namespace datachunk {

// Nesting the fast path takes: far below the compiler's 200 C levels, so a text it takes never
// fails there.
constexpr int kMaxDataDepth = 100;
// Registers an expression of the chunk may need, counted high: below the compiler's 255.
constexpr int kMaxDataRegisters = 200;
// Positional items the compiler keeps in registers before it stores them in their table.
constexpr int kItemsPerFlush = 50;
// Decimal escapes have at most three digits and name a byte.
constexpr int kMaxDecimalEscapeDigits = 3;
constexpr int kMaxByte = 255;
constexpr int kHexDigitBits = 4;
// Stack slots one table level needs while it is built: the table, a key, a value and the copy
// a unary minus makes.
constexpr int kSlotsPerLevel = 4;

bool isLuaSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isNameByte(char c)
{
    return isNameStart(c) || isDecimalDigit(c);
}

// The value of a hexadecimal digit, or -1.
int hexValue(char c)
{
    if (isDecimalDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The sizes one constructor gives its table: positional items in the array part, named fields
// in the hash part.
struct TableSize
{
    int32_t positional = 0;
    int32_t named = 0;
};

// The closure's one upvalue: the table sizes, then the text.
struct ChunkData
{
    size_t sizeCount;
    size_t length;
    const TableSize* sizes() const { return reinterpret_cast<const TableSize*>(this + 1); }
    const char* text() const { return reinterpret_cast<const char*>(sizes() + sizeCount); }
};
static_assert(alignof(ChunkData) >= alignof(TableSize), "the sizes follow the header unpadded");

// One walk over a data chunk. Checking accepts exactly the texts it can build and records the
// size of each constructor; building, over a checked text, pushes and assigns what the compiled
// chunk would. Both walks are the same code, so they cannot disagree.
class DataWalk
{
public:
    // A check, recording into sizes.
    DataWalk(lua_State* L, const char* text, size_t length, std::vector<TableSize>& sizes)
        : m_L(L), m_pos(text), m_end(text + length), m_record(&sizes)
    {
    }
    // A build with the recorded sizes.
    DataWalk(lua_State* L, const ChunkData& data)
        : m_L(L), m_pos(data.text()), m_end(data.text() + data.length), m_sizes(data.sizes())
    {
    }

    bool check() { return lua_checkstack(m_L, 1) && chunk<false>(); }
    void build() { chunk<true>(); }

private:
    template <bool kBuild>
    bool chunk()
    {
        int globals = 0;
        if constexpr (kBuild)
        {
            lua_rawgeti(m_L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
            globals = lua_gettop(m_L);
        }
        for (;;)
        {
            if (!skipSpace())
                return false;
            if (m_pos == m_end)
                break;
            if (*m_pos == ';')
            {
                ++m_pos;
                continue;
            }
            if (!assignment<kBuild>(globals))
                return false;
        }
        if constexpr (kBuild)
            lua_pop(m_L, 1);
        return true;
    }

    // name = value, or _ENV["name"] = value (a global whose name is no identifier).
    template <bool kBuild>
    bool assignment(int globals)
    {
        if (!isNameStart(*m_pos))
            return false;
        const std::string_view target = name();
        if (target == "_ENV")
        {
            if (!skipSpace() || !take('[') || !skipSpace() || !atQuote() || !quoted<kBuild>() || !skipSpace() ||
                !take(']'))
                return false;
        }
        else
        {
            if (isLuaReservedWord(target))
                return false;
            if constexpr (kBuild)
                lua_pushlstring(m_L, target.data(), target.size());
        }
        if (!skipSpace() || !takeAssign() || !value<kBuild>(0, 0))
            return false;
        if constexpr (kBuild)
            lua_settable(m_L, globals);
        return true;
    }

    // One expression: a constructor, a string, a number (with a unary minus), true, false or nil.
    // registers is what the enclosing expressions hold.
    template <bool kBuild>
    bool value(int depth, int registers)
    {
        if (depth > kMaxDataDepth || registers + 1 > kMaxDataRegisters || !skipSpace() || m_pos == m_end)
            return false;
        const char c = *m_pos;
        if (c == '{')
            return table<kBuild>(depth, registers);
        if (c == '"' || c == '\'')
            return quoted<kBuild>();
        if (c == '-')
        {
            // Not a comment: skipSpace has taken those.
            ++m_pos;
            if (!skipSpace() || m_pos == m_end || !isDecimalDigit(*m_pos) || !numeral<kBuild>())
                return false;
            if constexpr (kBuild)
                lua_arith(m_L, LUA_OPUNM);
            return true;
        }
        if (isDecimalDigit(c))
            return numeral<kBuild>();
        if (!isNameStart(c))
            return false;
        const std::string_view word = name();
        if constexpr (kBuild)
        {
            if (word == "nil")
                lua_pushnil(m_L);
            else
                lua_pushboolean(m_L, word == "true");
            return true;
        }
        return word == "true" || word == "false" || word == "nil";
    }

    // { fields }, separated by ',' or ';', a separator after the last allowed.
    template <bool kBuild>
    bool table(int depth, int registers)
    {
        ++m_pos;
        const int own = registers + 1;
        size_t sizeIndex = 0;
        if constexpr (kBuild)
        {
            const TableSize& size = m_sizes[m_nextSize++];
            luaL_checkstack(m_L, kSlotsPerLevel, nullptr);
            lua_createtable(m_L, size.positional, size.named);
        }
        else
        {
            sizeIndex = m_record->size();
            m_record->push_back(TableSize{});
        }
        int32_t positional = 0;
        int32_t named = 0;
        for (;;)
        {
            if (!skipSpace() || m_pos == m_end)
                return false;
            if (*m_pos == '}')
                break;
            const int pending = positional % kItemsPerFlush;
            bool isNamed = false;
            if (!tableField<kBuild>(depth, own + pending, positional + 1, isNamed))
                return false;
            (isNamed ? named : positional) += 1;
            if (!skipSpace() || m_pos == m_end)
                return false;
            if (*m_pos == ',' || *m_pos == ';')
                ++m_pos;
            else if (*m_pos != '}')
                return false;
        }
        ++m_pos;
        if constexpr (!kBuild)
            (*m_record)[sizeIndex] = TableSize{positional, named};
        return true;
    }

    // name = value, ["text"] = value, or a positional value (stored at index).
    template <bool kBuild>
    bool tableField(int depth, int registers, int32_t index, bool& isNamed)
    {
        const char c = *m_pos;
        isNamed = true;
        if (c == '[')
        {
            ++m_pos;
            // "[[" and "[=" open long strings, which the fast path leaves to Lua.
            if (!skipSpace() || !atQuote() || !quoted<kBuild>() || !skipSpace() || !take(']') || !skipSpace() ||
                !takeAssign())
                return false;
            return setField<kBuild>(depth, registers);
        }
        if (isNameStart(c))
        {
            const char* start = m_pos;
            const std::string_view word = name();
            if (!skipSpace())
                return false;
            if (!isLuaReservedWord(word) && takeAssign())
            {
                if constexpr (kBuild)
                    lua_pushlstring(m_L, word.data(), word.size());
                return setField<kBuild>(depth, registers);
            }
            // true, false or nil as a positional value; anything else (a variable, an
            // expression) is code.
            m_pos = start;
        }
        isNamed = false;
        if (!value<kBuild>(depth + 1, registers))
            return false;
        if constexpr (kBuild)
            lua_rawseti(m_L, -2, index);
        return true;
    }

    // The value of a named field whose key is pushed, stored in the table below the key.
    template <bool kBuild>
    bool setField(int depth, int registers)
    {
        if (!value<kBuild>(depth + 1, registers))
            return false;
        if constexpr (kBuild)
            lua_settable(m_L, -3);
        return true;
    }

    // A short string, its escapes decoded; raw line breaks and the escapes the fast path does not
    // decode leave the text to Lua.
    template <bool kBuild>
    bool quoted()
    {
        const char quote = *m_pos++;
        const char* run = m_pos;
        bool escaped = false;
        for (;;)
        {
            if (m_pos == m_end)
                return false;
            const char c = *m_pos;
            if (c == quote)
                break;
            if (c == '\n' || c == '\r')
                return false;
            if (c != '\\')
            {
                if (escaped)
                    m_scratch += c;
                ++m_pos;
                continue;
            }
            if (!escaped)
            {
                m_scratch.assign(run, m_pos);
                escaped = true;
            }
            ++m_pos;
            if (!escape())
                return false;
        }
        const char* close = m_pos++;
        if constexpr (kBuild)
        {
            if (escaped)
                lua_pushlstring(m_L, m_scratch.data(), m_scratch.size());
            else
                lua_pushlstring(m_L, run, static_cast<size_t>(close - run));
        }
        return true;
    }

    // The escape after a backslash, appended to the scratch text.
    bool escape()
    {
        if (m_pos == m_end)
            return false;
        const char c = *m_pos++;
        switch (c)
        {
        case 'a': m_scratch += '\a'; return true;
        case 'b': m_scratch += '\b'; return true;
        case 'f': m_scratch += '\f'; return true;
        case 'n': m_scratch += '\n'; return true;
        case 'r': m_scratch += '\r'; return true;
        case 't': m_scratch += '\t'; return true;
        case 'v': m_scratch += '\v'; return true;
        case '\\':
        case '"':
        case '\'': m_scratch += c; return true;
        case 'x':
        {
            const int high = m_pos < m_end ? hexValue(*m_pos) : -1;
            const int low = m_pos + 1 < m_end ? hexValue(m_pos[1]) : -1;
            if (high < 0 || low < 0)
                return false;
            m_scratch += static_cast<char>((high << kHexDigitBits) | low);
            m_pos += 2;
            return true;
        }
        default: break;
        }
        if (!isDecimalDigit(c))
            return false;
        int byte = c - '0';
        for (int digits = 1; digits < kMaxDecimalEscapeDigits && m_pos < m_end && isDecimalDigit(*m_pos); ++digits)
            byte = byte * 10 + (*m_pos++ - '0');
        if (byte > kMaxByte)
            return false;
        m_scratch += static_cast<char>(byte);
        return true;
    }

    // A numeral read as Lua's lexer reads it, converted by Lua's own conversion.
    template <bool kBuild>
    bool numeral()
    {
        const char* start = m_pos;
        const char* exponent = "Ee";
        if (*m_pos == '0' && m_pos + 1 < m_end && (m_pos[1] == 'x' || m_pos[1] == 'X'))
        {
            exponent = "Pp";
            m_pos += 2;
        }
        while (m_pos < m_end)
        {
            const char c = *m_pos;
            if (c == exponent[0] || c == exponent[1])
            {
                ++m_pos;
                if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-'))
                    ++m_pos;
            }
            else if (hexValue(c) >= 0 || c == '.')
                ++m_pos;
            else
                break;
        }
        // A numeral touching a letter is malformed.
        if (m_pos < m_end && isNameStart(*m_pos))
            return false;
        m_scratch.assign(start, m_pos);
        if (lua_stringtonumber(m_L, m_scratch.c_str()) == 0)
            return false;
        if constexpr (!kBuild)
            lua_pop(m_L, 1);
        return true;
    }

    // Blanks and comments; false at a long comment without its end.
    bool skipSpace()
    {
        for (;;)
        {
            while (m_pos < m_end && isLuaSpace(*m_pos))
                ++m_pos;
            if (m_end - m_pos < 2 || m_pos[0] != '-' || m_pos[1] != '-')
                return true;
            m_pos += 2;
            if (const int level = longBracketLevel(); level >= 0)
            {
                if (!skipLongComment(level))
                    return false;
                continue;
            }
            while (m_pos < m_end && *m_pos != '\n' && *m_pos != '\r')
                ++m_pos;
        }
    }

    // At "[", "[=", ... "[": the count of '=' (the position moves past the brackets); else -1
    // with the position unchanged.
    int longBracketLevel()
    {
        if (m_pos == m_end || *m_pos != '[')
            return -1;
        const char* p = m_pos + 1;
        while (p < m_end && *p == '=')
            ++p;
        if (p == m_end || *p != '[')
            return -1;
        const int level = static_cast<int>(p - m_pos - 1);
        m_pos = p + 1;
        return level;
    }

    bool skipLongComment(int level)
    {
        for (; m_pos < m_end; ++m_pos)
        {
            if (*m_pos != ']')
                continue;
            const char* p = m_pos + 1;
            while (p < m_end && *p == '=')
                ++p;
            if (p < m_end && *p == ']' && p - m_pos - 1 == level)
            {
                m_pos = p + 1;
                return true;
            }
        }
        return false;
    }

    std::string_view name()
    {
        const char* start = m_pos;
        while (m_pos < m_end && isNameByte(*m_pos))
            ++m_pos;
        return std::string_view(start, static_cast<size_t>(m_pos - start));
    }

    bool atQuote() const { return m_pos < m_end && (*m_pos == '"' || *m_pos == '\''); }

    bool take(char c)
    {
        if (m_pos == m_end || *m_pos != c)
            return false;
        ++m_pos;
        return true;
    }

    // '=' that is not "==".
    bool takeAssign()
    {
        if (m_pos == m_end || *m_pos != '=' || (m_pos + 1 < m_end && m_pos[1] == '='))
            return false;
        ++m_pos;
        return true;
    }

    lua_State* m_L;
    const char* m_pos;
    const char* m_end;
    std::vector<TableSize>* m_record = nullptr;
    const TableSize* m_sizes = nullptr;
    size_t m_nextSize = 0;
    std::string m_scratch;
};

int runDataChunk(lua_State* L)
{
    const auto* data = static_cast<const ChunkData*>(lua_touserdata(L, lua_upvalueindex(1)));
    DataWalk(L, *data).build();
    return 0;
}

struct ChunkRequest
{
    const char* text;
    size_t length;
    const std::vector<TableSize>* sizes;
};

// The closure over a copy of the text and its sizes, made under protection.
int makeDataClosure(lua_State* L)
{
    const auto* request = static_cast<const ChunkRequest*>(lua_touserdata(L, 1));
    const size_t sizeBytes = request->sizes->size() * sizeof(TableSize);
    auto* data = static_cast<ChunkData*>(lua_newuserdatauv(L, sizeof(ChunkData) + sizeBytes + request->length, 0));
    data->sizeCount = request->sizes->size();
    data->length = request->length;
    if (sizeBytes != 0)
        std::memcpy(const_cast<TableSize*>(data->sizes()), request->sizes->data(), sizeBytes);
    if (request->length != 0)
        std::memcpy(const_cast<char*>(data->text()), request->text, request->length);
    lua_pushcclosure(L, runDataChunk, 1);
    return 1;
}

} // namespace datachunk
} // namespace

bool isLuaReservedWord(std::string_view word)
{
    // By length, then the few words of that length: names are checked once per field.
    auto any = [word](std::initializer_list<std::string_view> words) {
        for (const std::string_view reserved : words)
        {
            if (reserved == word)
                return true;
        }
        return false;
    };
    switch (word.size())
    {
    case 2: return any({"do", "if", "in", "or"});
    case 3: return any({"and", "end", "for", "nil", "not"});
    case 4: return any({"else", "goto", "then", "true"});
    case 5: return any({"break", "false", "local", "until", "while"});
    case 6: return any({"elseif", "repeat", "return"});
    case 8: return word == "function";
    default: return false;
    }
}

bool pushDataChunk(lua_State* L, const char* text, size_t length)
{
    std::vector<datachunk::TableSize> sizes;
    if (!datachunk::DataWalk(L, text, length, sizes).check())
        return false;
    datachunk::ChunkRequest request{text, length, &sizes};
    lua_pushcfunction(L, datachunk::makeDataClosure);
    lua_pushlightuserdata(L, &request);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
    {
        // Lua's own load then reports the full heap.
        lua_pop(L, 1);
        return false;
    }
    return true;
}

} // namespace Vantu
