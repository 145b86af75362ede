#include "rd/LuaBind.h"

#include "engine_cpp/1-debug/VantuAssert.h"

#include <exception>
#include <new>

namespace rd::lua {

namespace {

// Registry field of the weak-valued table: object address -> its weak box.
constexpr const char* kWeakBoxes = "rd.lua.weakboxes";
constexpr const char* kMetaPrefix = "rd.lua.type:";
// Its address marks our own metatables (a raw key: no metamethod runs on the lookup).
const char kBoxMarker = 0;

struct Trampoline
{
    std::vector<Invoker> overloads;
    const TypeInfo* self = nullptr;
};

Box* boxAt(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
        return nullptr;
    // Only our own metatables carry the marker.
    lua_rawgetp(L, -1, &kBoxMarker);
    const bool ours = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return ours ? static_cast<Box*>(lua_touserdata(L, index)) : nullptr;
}

void* castTo(void* object, const TypeInfo& from, const TypeInfo& wanted)
{
    if (&from == &wanted)
        return object;
    for (const BaseLink& link : from.bases)
    {
        if (void* cast = castTo(link.toBase(object), *link.base, wanted))
            return cast;
    }
    return nullptr;
}

int gcBox(lua_State* L)
{
    Box* box = static_cast<Box*>(lua_touserdata(L, 1));
    if (box && box->destroy && box->object)
    {
        void* object = box->object;
        box->object = nullptr;
        box->destroy(object);
    }
    return 0;
}

int gcTrampoline(lua_State* L)
{
    static_cast<Trampoline*>(lua_touserdata(L, 1))->~Trampoline();
    return 0;
}

// Runs the overloads; every C++ exception that is not Lua's own error becomes a Lua error after
// the C++ frames of the call have gone.
int callTrampoline(lua_State* L)
{
    const Trampoline* trampoline = static_cast<const Trampoline*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::string failure;
    try
    {
        for (const Invoker& overload : trampoline->overloads)
        {
            const int results = overload(L);
            if (results >= 0)
                return results;
        }
        // Checked only once nothing fits, so a good call pays for one check of its self.
        failure = trampoline->self && !liveObject(L, 1, *trampoline->self) ? kSelfMissing : kNoMatchingCall;
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    lua_pushlstring(L, failure.data(), failure.size());
    failure = std::string();
    return lua_error(L);
}

// __index of boxes: methods first, then property getters called with the box.
int indexBox(lua_State* L)
{
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL)
        return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) == LUA_TNIL)
        return 1;
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

int newindexBox(lua_State* L)
{
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TNIL)
        return luaL_error(L, "no writable member '%s'", luaL_tolstring(L, 2, nullptr));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    lua_call(L, 2, 0);
    return 0;
}

void pushWeakTable(lua_State* L)
{
    if (lua_getfield(L, LUA_REGISTRYINDEX, kWeakBoxes) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kWeakBoxes);
}

} // namespace

// ---- States ----

State::State() : m_state(luaL_newstate()), m_token(std::make_shared<int>(0))
{
    if (!m_state)
        VANTU_FATAL("lua state", "cannot create a Lua state");
    lua_atpanic(m_state, &State::panic);
}

State::~State()
{
    close();
}

void State::close()
{
    m_token.reset();
    if (m_state)
    {
        lua_State* state = m_state;
        m_state = nullptr;
        lua_close(state);
    }
}

int State::panic(lua_State* L)
{
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : kPanicText;
    VANTU_FATAL("lua panic", "Lua error outside a protected call: %s", message);
}

void openLibrary(lua_State* L, const char* name, lua_CFunction open)
{
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
}

Ref& Ref::operator=(Ref&& other) noexcept
{
    if (this != &other)
    {
        reset();
        m_ref = other.m_ref;
        m_state = other.m_state;
        m_token = std::move(other.m_token);
        other.m_ref = LUA_NOREF;
        other.m_state = nullptr;
    }
    return *this;
}

namespace {

// luaL_ref may grow the registry: done under protection, so a full heap is an error, not a
// panic.
int makeRef(lua_State* L)
{
    lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
    return 1;
}

} // namespace

void Ref::set(const State& state)
{
    reset();
    lua_State* L = state.get();
    lua_pushcfunction(L, makeRef);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK)
    {
        m_state = L;
        m_token = state.token();
        m_ref = static_cast<int>(lua_tointeger(L, -1));
    }
    lua_pop(L, 1);
}

void Ref::reset()
{
    if (m_ref != LUA_NOREF && m_ref != LUA_REFNIL && !m_token.expired())
        luaL_unref(m_state, LUA_REGISTRYINDEX, m_ref);
    m_ref = LUA_NOREF;
    m_state = nullptr;
    m_token.reset();
}


// ---- Protected calls ----

const char* statusWord(int status)
{
    switch (status)
    {
    case LUA_ERRRUN:
        return "runtime";
    case LUA_ERRSYNTAX:
        return "syntax";
    case LUA_ERRMEM:
        return "memory";
    case LUA_ERRERR:
        return "handler";
    case LUA_ERRFILE:
        return "file";
    default:
        return nullptr;
    }
}

namespace {

// The error value on top is popped and turned into the result; a status Lua does not define
// means a foreign exception went through Lua's catch-all.
Result failureOf(lua_State* L, int status, bool withStatus)
{
    Result result;
    const char* word = statusWord(status);
    if (!word)
    {
        result.kind = Result::Unknown;
        lua_pop(L, 1);
        return result;
    }
    result.kind = Result::LuaError;
    const bool isText = lua_type(L, -1) == LUA_TSTRING;
    if (withStatus)
    {
        result.message = std::string("sol: ") + word + " error";
        if (isText)
            result.message.append(": ").append(lua_tostring(L, -1));
    }
    else
        result.message = isText ? lua_tostring(L, -1) : kPanicText;
    lua_pop(L, 1);
    return result;
}

} // namespace

Result runChunk(lua_State* L, const char* text, size_t size, const char* chunkName, const char* mode, int envIndex)
{
    if (envIndex != 0)
        envIndex = lua_absindex(L, envIndex);
    const int top = lua_gettop(L);
    int status = luaL_loadbufferx(L, text, size, chunkName, mode);
    if (status != LUA_OK)
        return failureOf(L, status, true);
    if (envIndex != 0)
    {
        lua_pushvalue(L, envIndex);
        if (!lua_setupvalue(L, -2, 1))
            lua_pop(L, 1);
    }
    status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != LUA_OK)
        return failureOf(L, status, true);
    lua_settop(L, top);
    return {};
}

std::string chunkNameOf(const std::string& text)
{
    if (text.size() <= kChunkNameLength)
        return text;
    return text.substr(0, kChunkNameLength) + "...";
}

Result callFailure(lua_State* L, int status)
{
    return failureOf(L, status, false);
}

Result protectedCall(lua_State* L, int nargs, int nresults)
{
    const int status = lua_pcall(L, nargs, nresults, 0);
    if (status != LUA_OK)
        return failureOf(L, status, false);
    return {};
}

// ---- Types and boxes ----

bool TypeInfo::derivesFrom(const TypeInfo& other) const
{
    if (this == &other)
        return true;
    for (const BaseLink& link : bases)
    {
        if (link.base->derivesFrom(other))
            return true;
    }
    return false;
}

void* toObject(lua_State* L, int index, const TypeInfo& wanted, bool* dead)
{
    Box* box = boxAt(L, index);
    if (dead)
        *dead = false;
    if (!box || !box->type)
        return nullptr;
    if (!box->object)
    {
        if (dead)
            *dead = box->type->derivesFrom(wanted);
        return nullptr;
    }
    return castTo(box->object, *box->type, wanted);
}

void* liveObject(lua_State* L, int index, const TypeInfo& wanted)
{
    bool dead = false;
    void* object = toObject(L, index, wanted, &dead);
    if (dead)
        luaL_error(L, "%s", kDestroyedObject);
    return object;
}

void pushWeak(lua_State* L, void* object, const TypeInfo& type)
{
    if (!object)
    {
        lua_pushnil(L);
        return;
    }
    pushWeakTable(L);
    lua_rawgetp(L, -1, object);
    if (Box* box = boxAt(L, -1))
    {
        if (box->object == object && box->type->derivesFrom(type))
        {
            lua_remove(L, -2);
            return;
        }
        // A more derived view of the same object: the box learns the finer type.
        if (box->object == object && type.derivesFrom(*box->type))
        {
            box->type = &type;
            luaL_setmetatable(L, metatableName(type));
            lua_remove(L, -2);
            return;
        }
    }
    lua_pop(L, 1);
    Box* box = new (lua_newuserdatauv(L, sizeof(Box), 0)) Box();
    box->object = object;
    box->type = &type;
    luaL_setmetatable(L, metatableName(type));
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, object);
    lua_remove(L, -2);
}

void invalidate(lua_State* L, void* object)
{
    if (!L || !object)
        return;
    if (lua_getfield(L, LUA_REGISTRYINDEX, kWeakBoxes) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        return;
    }
    lua_rawgetp(L, -1, object);
    if (Box* box = boxAt(L, -1))
    {
        if (!box->destroy)
            box->object = nullptr;
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_rawsetp(L, -2, object);
    lua_pop(L, 1);
}

// ---- Functions ----

void pushFunction(lua_State* L, std::vector<Invoker> overloads, const TypeInfo* self)
{
    Trampoline* trampoline = new (lua_newuserdatauv(L, sizeof(Trampoline), 0)) Trampoline();
    trampoline->overloads = std::move(overloads);
    trampoline->self = self;
    if (luaL_newmetatable(L, "rd.lua.trampoline"))
    {
        lua_pushcfunction(L, gcTrampoline);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    lua_pushcclosure(L, callTrampoline, 1);
}

// ---- Usertypes ----

UsertypeBuilder::UsertypeBuilder(lua_State* L, TypeInfo& type, const char* name, int parentTable)
    : m_L(L), m_type(type), m_top(lua_gettop(L)), m_parent(parentTable != 0 ? lua_absindex(L, parentTable) : 0)
{
    type.name = name;
    type.metaName = std::string(kMetaPrefix) + type.name;

    lua_newtable(L);
    m_typeTable = lua_gettop(L);
    luaL_newmetatable(L, type.metaName.c_str());
    m_metatable = lua_gettop(L);
    lua_newtable(L);
    m_methods = lua_gettop(L);
    lua_newtable(L);
    m_getters = lua_gettop(L);
    lua_newtable(L);
    m_setters = lua_gettop(L);

    // Members of the bases, copied so that a lookup is one access.
    for (const BaseLink& link : type.bases)
    {
        if (luaL_getmetatable(L, link.base->metaName.c_str()) != LUA_TTABLE)
        {
            lua_pop(L, 1);
            continue;
        }
        const char* const kParts[] = {"__rd_methods", "__rd_getters", "__rd_setters"};
        const int kTargets[] = {m_methods, m_getters, m_setters};
        for (size_t part = 0; part < 3; ++part)
        {
            lua_getfield(L, -1, kParts[part]);
            lua_pushnil(L);
            while (lua_next(L, -2))
            {
                lua_pushvalue(L, -2);
                lua_insert(L, -2);
                lua_rawset(L, kTargets[part]);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
}

UsertypeBuilder::~UsertypeBuilder()
{
    lua_State* L = m_L;
    lua_pushboolean(L, 1);
    lua_rawsetp(L, m_metatable, &kBoxMarker);
    lua_pushcfunction(L, gcBox);
    lua_setfield(L, m_metatable, "__gc");
    lua_pushstring(L, m_type.name.c_str());
    lua_setfield(L, m_metatable, "__name");
    lua_pushvalue(L, m_methods);
    lua_setfield(L, m_metatable, "__rd_methods");
    lua_pushvalue(L, m_getters);
    lua_setfield(L, m_metatable, "__rd_getters");
    lua_pushvalue(L, m_setters);
    lua_setfield(L, m_metatable, "__rd_setters");
    // Without properties a member lookup is a plain table access.
    lua_pushnil(L);
    const bool hasProperties = lua_next(L, m_getters) != 0;
    if (hasProperties)
        lua_pop(L, 2);
    lua_pushvalue(L, m_methods);
    if (hasProperties)
    {
        lua_pushvalue(L, m_getters);
        lua_pushcclosure(L, indexBox, 2);
    }
    lua_setfield(L, m_metatable, "__index");
    lua_pushvalue(L, m_setters);
    lua_pushcclosure(L, newindexBox, 1);
    lua_setfield(L, m_metatable, "__newindex");

    lua_pushvalue(L, m_typeTable);
    if (m_parent != 0)
        lua_setfield(L, m_parent, m_type.name.c_str());
    else
        lua_setglobal(L, m_type.name.c_str());
    lua_settop(L, m_top);
}

} // namespace rd::lua
