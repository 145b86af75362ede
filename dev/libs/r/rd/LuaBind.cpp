#include "rd/LuaBind.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "highlevel_cpp/1-lua/LuaLoad.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>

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

// Boxes that point at objects owned elsewhere, by the object whose end clears them. Boxes are
// made and collected on the thread that runs Lua; objects may end on any thread.
struct Tracked
{
    std::mutex lock;
    std::unordered_multimap<const void*, Box*> boxes;
};

Tracked& tracked()
{
    // Never destroyed: objects ending during static destruction still find it.
    static Tracked* const table = new Tracked();
    return *table;
}

void track(Box* box)
{
    Tracked& t = tracked();
    std::lock_guard<std::mutex> guard(t.lock);
    t.boxes.emplace(box->owner, box);
    detail::trackedBoxes.fetch_add(1, std::memory_order_relaxed);
}

void untrack(Box* box)
{
    Tracked& t = tracked();
    std::lock_guard<std::mutex> guard(t.lock);
    auto [it, end] = t.boxes.equal_range(box->owner);
    for (; it != end; ++it)
    {
        if (it->second == box)
        {
            t.boxes.erase(it);
            detail::trackedBoxes.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
}

int gcBox(lua_State* L)
{
    Box* box = static_cast<Box*>(lua_touserdata(L, 1));
    if (!box || !box->object)
        return 0;
    void* object = box->object;
    if (box->kind != Box::Owned)
        untrack(box);
    box->object = nullptr;
    if (box->destroy)
        box->destroy(object);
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
        failure = detail::mismatchText(L, trampoline->self);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    return detail::raiseFailure(L, failure);
}

int gcDirect(lua_State* L)
{
    auto* header = static_cast<detail::DirectHeader*>(lua_touserdata(L, 1));
    if (header && header->destroy)
    {
        void (*destroy)(detail::DirectHeader*) = header->destroy;
        header->destroy = nullptr;
        destroy(header);
    }
    return 0;
}

// The plain C function of an accessor kept as a light userdata (setAccessor).
lua_CFunction plainAccessor(lua_State* L, int index)
{
    return reinterpret_cast<lua_CFunction>(lua_touserdata(L, index));
}

// __index of boxes: methods first, then property getters called with the box.
int indexBox(lua_State* L)
{
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL)
        return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    const int kind = lua_rawget(L, lua_upvalueindex(2));
    if (kind == LUA_TNIL)
        return 1;
    if (kind == LUA_TLIGHTUSERDATA)
    {
        const lua_CFunction getter = plainAccessor(L, -1);
        lua_settop(L, 1);
        return getter(L);
    }
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

int newindexBox(lua_State* L)
{
    lua_pushvalue(L, 2);
    const int kind = lua_rawget(L, lua_upvalueindex(1));
    if (kind == LUA_TNIL)
        return luaL_error(L, "no writable member '%s'", luaL_tolstring(L, 2, nullptr));
    if (kind == LUA_TLIGHTUSERDATA)
    {
        const lua_CFunction setter = plainAccessor(L, -1);
        lua_settop(L, 3);
        lua_remove(L, 2);
        setter(L);
        return 0;
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    lua_call(L, 2, 0);
    return 0;
}

// __index of type tables: static variable getters (upvalue 1), called with no argument.
int indexStatic(lua_State* L)
{
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TNIL)
        return 1;
    lua_call(L, 0, 1);
    return 1;
}

// __newindex of type tables: setters (upvalue 1); a getter without setter (upvalue 2) is
// read-only; any other name becomes a plain field.
int newindexStatic(lua_State* L)
{
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL)
    {
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        return 0;
    }
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL)
        return luaL_error(L, "%s '%s'", kReadOnly, luaL_tolstring(L, 2, nullptr));
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

int readOnlyEnum(lua_State* L)
{
    return luaL_error(L, "%s '%s'", kReadOnly, luaL_tolstring(L, 2, nullptr));
}

// __pairs of enumeration proxies: next over the data table (upvalue 1).
int pairsEnum(lua_State* L)
{
    lua_getglobal(L, "next");
    if (!lua_isfunction(L, -1))
        return luaL_error(L, "no 'next' function");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushnil(L);
    return 3;
}

int lenEnum(lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, lua_upvalueindex(1))));
    return 1;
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

namespace detail {

std::atomic<size_t> trackedBoxes{0};

void forgetObject(const void* object)
{
    Tracked& t = tracked();
    std::lock_guard<std::mutex> guard(t.lock);
    auto [it, end] = t.boxes.equal_range(object);
    while (it != end)
    {
        it->second->object = nullptr;
        it = t.boxes.erase(it);
        trackedBoxes.fetch_sub(1, std::memory_order_relaxed);
    }
}

} // namespace detail

// ---- States ----

State::State() : m_state(luaL_newstate()), m_token(std::make_shared<int>(0))
{
    if (!m_state)
        VANTU_FATAL("lua state", "cannot create a Lua state");
    lua_atpanic(m_state, &State::panic);
    // Threads copy the main state's extra space: every coroutine finds its owner too.
    *static_cast<State**>(lua_getextraspace(m_state)) = this;
    m_budget.limit = kInstructionBudget;
    m_budget.hook = &InstructionBudget::hook;
    InstructionBudget::install(m_state);
}

State* State::of(lua_State* L)
{
    return L ? *static_cast<State**>(lua_getextraspace(L)) : nullptr;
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

void InstructionBudget::install(lua_State* L)
{
    lua_sethook(L, &InstructionBudget::hook, LUA_MASKCOUNT, Vantu::luabudget::kHookInterval);
}

void InstructionBudget::hook(lua_State* L, lua_Debug*)
{
    // Threads keep the hook between budgets: it counts only while one runs. The owner stays
    // while its state closes, so finalizers run by the close count too.
    State* owner = State::of(L);
    Vantu::luabudget::count(L, owner ? &owner->budget() : nullptr);
}

InstructionBudget::InstructionBudget(lua_State* L)
{
    State* owner = State::of(L);
    if (owner && owner->get())
        m_scope.emplace(L, owner->budget());
}

InstructionBudget::~InstructionBudget() = default;

// ---- Files opened by scripts ----

namespace {

// Why a file was refused: an errno, or one of the refusals of our own.
constexpr int kNotRegular = -1;
constexpr int kTooLarge = -2;

const char* refusalText(int error)
{
    switch (error)
    {
    case kNotRegular: return "not a regular file";
    case kTooLarge: return "file too large";
    default: return std::strerror(error);
    }
}

int asRefusal(int error)
{
    // The engine's reader refuses a folder with EISDIR and a pipe or device with EINVAL.
    if (error == EISDIR || error == EINVAL)
        return kNotRegular;
    return error == EFBIG ? kTooLarge : error;
}

// io's modes: "r", "w" or "a", then "+" maybe, then "b" maybe; false for any other.
bool openFlags(const char* mode, int& flags, bool& reads)
{
    const char kind = mode[0];
    const bool update = mode[0] != 0 && mode[1] == '+';
    const char* rest = mode + (mode[0] != 0 ? 1 : 0) + (update ? 1 : 0);
    if (*rest == 'b')
        ++rest;
    if (*rest != 0)
        return false;
    const int access = update ? O_RDWR : O_WRONLY;
    switch (kind)
    {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': flags = access | O_CREAT | O_TRUNC; break;
    case 'a': flags = access | O_CREAT | O_APPEND; break;
    default: return false;
    }
    reads = kind == 'r' || update;
    return true;
}

// A regular file opened as io would open it, or null with the refusal in error. Opened without
// blocking (a pipe put in its place meanwhile cannot hang the open), then checked.
FILE* openScriptFile(const char* name, const char* mode, int& error)
{
    int flags = 0;
    bool reads = false;
    if (!openFlags(mode, flags, reads))
    {
        error = EINVAL;
        return nullptr;
    }
    struct stat st;
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode))
    {
        error = kNotRegular;
        return nullptr;
    }
    plat::FileDescriptor fd(open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd || fstat(fd.get(), &st) != 0)
    {
        error = errno;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
    {
        error = kNotRegular;
        return nullptr;
    }
    if (reads && static_cast<uint64_t>(st.st_size) > kMaxScriptFileBytes)
    {
        error = kTooLarge;
        return nullptr;
    }
    // A regular file never blocks; stdio expects a blocking descriptor.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    FILE* stream = fdopen(fd.get(), mode);
    if (!stream)
    {
        error = errno;
        return nullptr;
    }
    fd.release();
    return stream;
}

int closeScriptFile(lua_State* L)
{
    luaL_Stream* p = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    return luaL_fileresult(L, std::fclose(p->f) == 0, nullptr);
}

// Pushes an io file over the named file; false, with error set and nothing pushed, on a refusal.
bool pushScriptFile(lua_State* L, const char* name, const char* mode, int& error)
{
    // Closed (no close function) until it holds a stream: collecting it then does nothing.
    luaL_Stream* p = static_cast<luaL_Stream*>(lua_newuserdatauv(L, sizeof(luaL_Stream), 0));
    p->f = nullptr;
    p->closef = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    p->f = openScriptFile(name, mode, error);
    if (!p->f)
    {
        lua_pop(L, 1);
        return false;
    }
    p->closef = &closeScriptFile;
    return true;
}

// io.open(name [, mode]): a refusal gives nil, "name: why" and the error number, as io does.
int scriptOpen(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    int flags = 0;
    bool reads = false;
    luaL_argcheck(L, openFlags(mode, flags, reads), 2, "invalid mode");
    int error = 0;
    if (pushScriptFile(L, name, mode, error))
        return 1;
    luaL_pushfail(L);
    lua_pushfstring(L, "%s: %s", name, refusalText(error));
    lua_pushinteger(L, error > 0 ? error : EINVAL);
    return 3;
}

// The file for io.lines, io.input or io.output given by its name (argument 1 replaced); a
// refusal raises, as io does.
void replaceNameByFile(lua_State* L, const char* mode)
{
    const char* name = lua_tostring(L, 1);
    int error = 0;
    if (!pushScriptFile(L, name, mode, error))
        luaL_error(L, "cannot open file '%s' (%s)", name, refusalText(error));
    lua_replace(L, 1);
}

// The function in upvalue 1 called with every argument; its results.
int callOriginal(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// io.input and io.output (their mode in upvalue 2): a name opens as io.open would.
int scriptDefaultFile(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING)
        replaceNameByFile(L, lua_tostring(L, lua_upvalueindex(2)));
    return callOriginal(L);
}

// The iterator of io.lines over a named file: file:lines' (upvalue 1), and the file (upvalue
// 2) closed when the lines end.
int scriptLinesStep(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 0, LUA_MULTRET);
    if (lua_gettop(L) == 0 || !lua_toboolean(L, 1))
    {
        luaL_Stream* p = static_cast<luaL_Stream*>(lua_touserdata(L, lua_upvalueindex(2)));
        if (p && p->closef)
        {
            p->closef = nullptr;
            std::fclose(p->f);
        }
    }
    return lua_gettop(L);
}

// io.lines: with a name, the file opened as io.open would; the four values of io.lines (the
// file last, to be closed by a generic for that breaks).
int scriptLines(lua_State* L)
{
    if (lua_isnoneornil(L, 1))
        return callOriginal(L);
    luaL_checkstring(L, 1);
    replaceNameByFile(L, "r");
    const int formats = lua_gettop(L) - 1;
    lua_getfield(L, 1, "lines");
    lua_pushvalue(L, 1);
    for (int i = 2; i <= formats + 1; ++i)
        lua_pushvalue(L, i);
    lua_call(L, formats + 1, 1);
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, scriptLinesStep, 2);
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushvalue(L, 1);
    return 4;
}

// Standard input, whole and bounded, as loadfile reads it without a name; false past the bound
// or on a read error.
bool readStandardInput(std::vector<uint8_t>& bytes)
{
    uint8_t buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), stdin)) > 0)
    {
        if (bytes.size() + n > kMaxScriptFileBytes)
            return false;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return std::ferror(stdin) == 0;
}

// loadfile(name [, mode [, env]]) with text chunks only, its mode honoured for them; the file
// read as the engine reads (regular, bounded); no name reads standard input.
int scriptLoadfile(lua_State* L)
{
    const bool hasEnvironment = !lua_isnone(L, 3);
    const char* name = luaL_optstring(L, 1, nullptr);
    const char* mode = luaL_optstring(L, 2, "bt");
    std::vector<uint8_t> bytes;
    if (!name)
    {
        if (!readStandardInput(bytes))
        {
            luaL_pushfail(L);
            lua_pushliteral(L, "cannot read stdin");
            return 2;
        }
    }
    else if (const int error = plat::readRegularFile(name, kMaxScriptFileBytes, bytes); error != 0)
    {
        luaL_pushfail(L);
        lua_pushfstring(L, "cannot open %s: %s", name, refusalText(asRefusal(error)));
        return 2;
    }
    // As Lua's loader: a byte-order mark and a first line starting with '#' are skipped (its
    // newline kept, so line numbers stay).
    const char* text = reinterpret_cast<const char*>(bytes.data());
    size_t size = bytes.size();
    constexpr char kBom[] = "\xEF\xBB\xBF";
    if (size >= 3 && std::memcmp(text, kBom, 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    if (size > 0 && text[0] == '#')
    {
        const void* newline = std::memchr(text, '\n', size);
        const size_t skip = newline ? static_cast<size_t>(static_cast<const char*>(newline) - text) : size;
        text += skip;
        size -= skip;
    }
    if (name)
        lua_pushfstring(L, "@%s", name);
    else
        lua_pushliteral(L, "=stdin");
    const int status = Vantu::luaload::loadText(L, text, size, lua_tostring(L, -1), mode);
    lua_remove(L, -2);
    if (status != LUA_OK)
    {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (hasEnvironment)
    {
        lua_pushvalue(L, 3);
        if (!lua_setupvalue(L, -2, 1))
            lua_pop(L, 1);
    }
    return 1;
}

void checkFileOpening(lua_State* L)
{
    lua_pushcfunction(L, scriptLoadfile);
    lua_setglobal(L, "loadfile");
    if (lua_getglobal(L, "io") != LUA_TTABLE)
    {
        lua_pop(L, 1);
        return;
    }
    lua_pushcfunction(L, scriptOpen);
    lua_setfield(L, -2, "open");
    lua_getfield(L, -1, "lines");
    lua_pushcclosure(L, scriptLines, 1);
    lua_setfield(L, -2, "lines");
    const char* const kDefaults[][2] = {{"input", "r"}, {"output", "w"}};
    for (const auto& entry : kDefaults)
    {
        lua_getfield(L, -1, entry[0]);
        lua_pushstring(L, entry[1]);
        lua_pushcclosure(L, scriptDefaultFile, 2);
        lua_setfield(L, -2, entry[0]);
    }
    // Starting processes is not the scripts' business.
    lua_pushnil(L);
    lua_setfield(L, -2, "popen");
    lua_pop(L, 1);
}

const char* const kTextOnlyDofile = "local loadfile = loadfile\n"
                                    "function dofile(name)\n"
                                    "  local f = assert(loadfile(name))\n"
                                    "  return f()\n"
                                    "end\n";

} // namespace

void restrictLoaders(lua_State* L)
{
    Vantu::luaload::replaceLoad(L);
    checkFileOpening(L);
    const Result result = runChunk(L, kTextOnlyDofile, std::strlen(kTextOnlyDofile), "=loaders", "t", 0);
    VANTU_ASSERT(result.ok(), "%s", result.message.c_str());
    if (State* owner = State::of(L))
        Vantu::luabudget::guardFinalizers(L, owner->budget());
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
    take(state.get(), state);
}

void Ref::set(lua_State* L)
{
    State* state = State::of(L);
    if (!state || !state->get())
    {
        reset();
        lua_pop(L, 1);
        return;
    }
    take(L, *state);
}

void Ref::take(lua_State* L, const State& owner)
{
    reset();
    // On the stack the value is on (a coroutine's, maybe): the registry is the same for every
    // thread, and the reference is kept with the main state, which outlives them all.
    lua_pushcfunction(L, makeRef);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK)
    {
        m_state = owner.get();
        m_token = owner.token();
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

namespace {

// The thread that holds a pinned value, made under protection (a full heap is an error, not a
// panic): the value (argument 1) moved to the bottom of its stack.
int pinValue(lua_State* L)
{
    lua_State* holder = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, holder, 1);
    return 1;
}

} // namespace

void PinnedRef::set(const State& state)
{
    reset();
    lua_State* L = state.get();
    lua_pushcfunction(L, pinValue);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
    {
        lua_pop(L, 1);
        return;
    }
    lua_State* holder = lua_tothread(L, -1);
    m_thread.set(state);
    if (m_thread.valid())
        m_holder = holder;
}

// ---- Protected calls ----

const char* statusWord(int status)
{
    switch (status)
    {
    case LUA_ERRRUN: return "runtime";
    case LUA_ERRSYNTAX: return "syntax";
    case LUA_ERRMEM: return "memory";
    case LUA_ERRERR: return "handler";
    case LUA_ERRFILE: return "file";
    default: return nullptr;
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
    {
        const InstructionBudget budget(L);
        status = lua_pcall(L, 0, LUA_MULTRET, 0);
    }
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
    const InstructionBudget budget(L);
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

namespace detail {

void* castToBase(void* object, const TypeInfo& from, const TypeInfo& wanted)
{
    for (const BaseLink& link : from.bases)
    {
        if (void* cast = castTo(link.toBase(object), *link.base, wanted))
            return cast;
    }
    return nullptr;
}

} // namespace detail

AnyValue Arg<AnyValue>::get(lua_State* L, int i)
{
    switch (lua_type(L, i))
    {
    case LUA_TBOOLEAN: return {std::any(lua_toboolean(L, i) != 0)};
    case LUA_TNUMBER:
        if (lua_isinteger(L, i))
            return {std::any(static_cast<int64_t>(lua_tointeger(L, i)))};
        return {std::any(static_cast<double>(lua_tonumber(L, i)))};
    case LUA_TSTRING: return {std::any(Arg<std::string>::get(L, i))};
    default: return {};
    }
}

void detail::raiseDestroyed(lua_State* L)
{
    luaL_error(L, "%s", kDestroyedObject);
}

namespace {

// The live box of this object in the weak table on top (left in place), else null with
// nothing pushed.
Box* cachedBox(lua_State* L, void* object, const TypeInfo& type)
{
    lua_rawgetp(L, -1, object);
    Box* box = boxAt(L, -1);
    if (box && box->object == object && box->type->derivesFrom(type))
        return box;
    lua_pop(L, 1);
    return nullptr;
}

// Null with nil pushed for a type that has no metatable yet: such a box could never be used,
// and without its __gc it could not be forgotten either.
Box* newBox(lua_State* L, void* object, const TypeInfo& type, Box::Kind kind, const void* owner)
{
    const bool registered = !type.metaName.empty() && luaL_getmetatable(L, metatableName(type)) == LUA_TTABLE;
    if (!type.metaName.empty())
        lua_pop(L, 1);
    if (!registered)
    {
        lua_pushnil(L);
        return nullptr;
    }
    Box* box = new (lua_newuserdatauv(L, sizeof(Box), 0)) Box();
    box->object = object;
    box->type = &type;
    box->kind = kind;
    box->owner = owner ? owner : object;
    luaL_setmetatable(L, metatableName(type));
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, object);
    track(box);
    return box;
}

} // namespace

void pushWeak(lua_State* L, void* object, const TypeInfo& type, const void* owner)
{
    if (!object)
    {
        lua_pushnil(L);
        return;
    }
    pushWeakTable(L);
    if (cachedBox(L, object, type))
    {
        lua_remove(L, -2);
        return;
    }
    // A new box takes the object's finest registered type.
    const TypeInfo* finest = &type;
    if (type.refine)
        object = type.refine(object, finest);
    if (object != nullptr && cachedBox(L, object, *finest))
    {
        lua_remove(L, -2);
        return;
    }
    newBox(L, object, *finest, Box::Weak, owner);
    lua_remove(L, -2);
}

void pushHeap(lua_State* L, void* object, const TypeInfo& type, void (*release)(void*))
{
    if (!object)
    {
        lua_pushnil(L);
        return;
    }
    pushWeakTable(L);
    if (Box* box = cachedBox(L, object, type))
    {
        // Already seen through a pointer: the box takes ownership from now on.
        box->kind = Box::Heap;
        box->destroy = release;
        lua_remove(L, -2);
        return;
    }
    if (Box* box = newBox(L, object, type, Box::Heap, nullptr))
        box->destroy = release;
    else
        release(object);
    lua_remove(L, -2);
}

void invalidate(lua_State*, void* object)
{
    objectEnded(object);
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

namespace detail {

const char* mismatchText(lua_State* L, const TypeInfo* self)
{
    // Checked only once nothing fits, so a good call pays for one check of its self.
    return self && !liveObject(L, 1, *self) ? kSelfMissing : kNoMatchingCall;
}

int raiseFailure(lua_State* L, std::string& failure)
{
    lua_pushlstring(L, failure.data(), failure.size());
    failure = std::string();
    return lua_error(L);
}

void closeDirect(lua_State* L, lua_CFunction call)
{
    if (static_cast<const DirectHeader*>(lua_touserdata(L, -1))->destroy)
    {
        if (luaL_newmetatable(L, "rd.lua.direct"))
        {
            lua_pushcfunction(L, gcDirect);
            lua_setfield(L, -2, "__gc");
        }
        lua_setmetatable(L, -2);
    }
    lua_pushcclosure(L, call, 1);
}

} // namespace detail

void registerEnum(lua_State* L, const char* name, const std::pair<const char*, lua_Integer>* entries, size_t count)
{
    lua_newtable(L);                                // the proxy
    lua_createtable(L, 0, static_cast<int>(count)); // the data
    for (size_t i = 0; i < count; ++i)
    {
        lua_pushinteger(L, entries[i].second);
        lua_setfield(L, -2, entries[i].first);
    }
    lua_createtable(L, 0, 5);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, readOnlyEnum);
    lua_setfield(L, -2, "__newindex");
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, pairsEnum, 1);
    lua_setfield(L, -2, "__pairs");
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, lenEnum, 1);
    lua_setfield(L, -2, "__len");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -3);
    lua_pop(L, 1);
    lua_setglobal(L, name);
}

// ---- Usertypes ----

UsertypeBuilder::UsertypeBuilder(lua_State* L, TypeInfo& type, const char* name, int parentTable)
    : m_L(L), m_type(type), m_top(lua_gettop(L)),
      m_parent(parentTable == 0 || parentTable == kHidden ? parentTable : lua_absindex(L, parentTable))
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
    lua_newtable(L);
    m_staticGetters = lua_gettop(L);
    lua_newtable(L);
    m_staticSetters = lua_gettop(L);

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
    lua_pushvalue(L, m_metatable);
    Vantu::luabudget::protectMetatable(L, m_type.name.c_str());
    lua_pop(L, 1);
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

    // Static variables, when there are any, through the type table's metatable.
    lua_pushnil(L);
    if (lua_next(L, m_staticGetters) != 0)
    {
        lua_pop(L, 2);
        lua_createtable(L, 0, 2);
        lua_pushvalue(L, m_staticGetters);
        lua_pushcclosure(L, indexStatic, 1);
        lua_setfield(L, -2, "__index");
        lua_pushvalue(L, m_staticSetters);
        lua_pushvalue(L, m_staticGetters);
        lua_pushcclosure(L, newindexStatic, 2);
        lua_setfield(L, -2, "__newindex");
        lua_setmetatable(L, m_typeTable);
    }

    lua_pushvalue(L, m_typeTable);
    if (m_parent == kHidden)
        lua_pop(L, 1);
    else if (m_parent != 0)
        lua_setfield(L, m_parent, m_type.name.c_str());
    else
        lua_setglobal(L, m_type.name.c_str());
    lua_settop(L, m_top);
}

} // namespace rd::lua
