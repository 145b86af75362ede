/*
 * Runs a chunk in a Lua state over a counting allocator, then lets engine code walk the result on
 * the Lua stack. CreateState, which both file loaders end in, leaves one function on the stack;
 * run consumes it and keeps a returned table as the root of navigation. Entering a table pushes it
 * and leaveTable pops it, with m_depth, m_entryAdded and m_tablePath moving in step, while field
 * reads push a value and pop it again. The memory limit binds only inside a ScriptRun scope. An
 * object holds one state at a time, so close must come before another load.
 */
#include "highlevel_cpp/1-lua/LuaScript.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-files/FileResMgr.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "highlevel_cpp/1-lua/LuaDataChunk.h"
#include "highlevel_cpp/1-lua/LuaLoad.h"
#include "highlevel_cpp/1-texts/StringHash.h"

// Debian's C++ build of Lua: its API has C++ linkage and its errors unwind C++ frames.
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Vantu {

namespace {

constexpr uint32_t kFNV1Basis = 2166136261u;
constexpr uint32_t kFNV1Prime = 16777619u;
// FLT_MAX plus half of its last step: doubles below it round to FLT_MAX.
constexpr double kFloatRoundingLimit = 3.4028235677973366e38;

// Stands in for the base library's dofile, which openLibraries removes. The global loadfile is
// looked up at call time, so the file goes through vantu_lua_loadfile, and a nil from it makes
// assert raise.
const char* const kDofileSnippet = "function dofile (filename)\n"
                                   "local f = assert(loadfile(filename))\n"
                                   "return f()\n"
                                   "end";

// The file runs in a fresh table that falls back to the enclosing environment for reads, so its
// global assignments land in that table: a file with x = 1 yields {x = 1}. loadfile sets VANTU_ENV
// to this table, which makes it the parent of nested includes; afterwards the earlier value
// returns, and the metatable goes so that the caller sees only the file's own names.
const char* const kIncludeLocalSnippet =
    "function includeLocal(scriptfile) \n"
    "local previous_VANTU_ENV = VANTU_ENV \n"
    "local env = setmetatable({}, {__index=VANTU_ENV or _ENV}) \n"
    "assert(pcall(assert(loadfile(scriptfile, 't', env), \"Problem including file \"..scriptfile))) \n"
    "VANTU_ENV = previous_VANTU_ENV \n"
    "return setmetatable(env, nil) \n"
    "end\n"
    "include = includeLocal";

// Runs the file in the current environment instead of a new one: called from a file under
// includeLocal, its assignments land in that include's table, otherwise in the globals.
const char* const kIncludeGlobalSnippet =
    "function includeGlobal(scriptfile) \n"
    " assert(pcall(assert(loadfile(scriptfile, 't', VANTU_ENV or _ENV), \"Problem including file \"..scriptfile))) \n"
    " end";

// Lua's allocator contract: nsize 0 frees, anything else resizes, and null means failure with the
// old block untouched. The count therefore changes only after realloc has succeeded.
void* budgetedAlloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    LuaScript::Budget* budget = static_cast<LuaScript::Budget*>(ud);
    // For a new block (ptr null) Lua passes a type tag in osize, not a size, so it must not enter
    // the count.
    const size_t old = ptr ? osize : 0;
    if (nsize == 0)
    {
        free(ptr);
        budget->used -= old;
        return nullptr;
    }
    // Only growth can be refused, since Lua relies on shrinking to succeed. With 900 bytes used
    // and a limit of 1000, growing a block from 100 to 250 would make 900 - 100 + 250 = 1050 and
    // is refused.
    if (budget->active && budget->memoryLimit != 0 && nsize > old && budget->used - old + nsize > budget->memoryLimit)
        return nullptr; // Lua raises its memory error
    void* block = realloc(ptr, nsize);
    if (!block)
        return nullptr;
    budget->used = budget->used - old + nsize;
    return block;
}

// The allocator's user data is the one link from a bare lua_State back to its LuaScript, so this
// works only on states that CreateState made.
LuaScript::Budget* budgetOf(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<LuaScript::Budget*>(ud);
}

void instructionHook(lua_State* L, lua_Debug*)
{
    luabudget::count(L, &budgetOf(L)->instructions);
}

// Lua aborts the process once a panic function returns. The error value is on top of the stack,
// and lua_tostring gives null when it is neither a string nor a number.
int luaPanic(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    VANTU_FATAL("lua panic", "Lua error outside a protected call: %s", message ? message : "(no message)");
}

// Reads the upvalue that registerEngineFunctions binds to each function. luaL_error does not
// return, so callers never get null.
LuaScript* scriptOf(lua_State* L)
{
    LuaScript* script = static_cast<LuaScript*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!script)
        luaL_error(L, "engine function without its script");
    return script;
}

// Why a script file gave no content, in words: what stands at its path, or that it is missing.
std::string unreadReason(const std::string& fullPath)
{
    FileMgr* mgr = FileMgr::getSingleton();
    return mgr ? mgr->loadFailureReason(fullPath) : "it could not be read";
}

// The error text of a script whose file gave no content.
std::string fileNotFoundError(const File* file)
{
    if (!file)
        return "ERROR : File not found\n";
    return "ERROR : File not found: " + unreadReason(file->getPath()) + "\n";
}

// Gives the file back however the loader leaves, a Lua error included.
struct FileGuard
{
    File* file;
    ~FileGuard()
    {
        if (file)
            FileResMgr::closeFile(file);
    }
};

// Called from scripts as loadfile(name, mode, env), with the name resolved against the script's
// folder. Gives the compiled function, nil alone when the file has no content, or nil and a
// message when it does not compile.
int vantu_lua_loadfile(lua_State* L)
{
    LuaScript* script = scriptOf(L);
    // Taken before anything is pushed, while the stack holds just the arguments. An explicit nil
    // as third argument counts as given and becomes the environment.
    const bool hasEnvironment = lua_gettop(L) >= 3;
    const char* fileName = luaL_optlstring(L, 1, "", nullptr);
    std::string folder = script->getFolder();
    FileGuard guard{FileResMgr::openFileUnder(fileName, folder.c_str())};
    uint32_t size = 0;
    const uint8_t* luaFileContent = guard.file ? guard.file->getContent(&size) : nullptr;
    FileMgr* mgr = FileMgr::getSingleton();
    const std::string fullPath = guard.file ? std::string(guard.file->getPath()) : folder + fileName;
    if (!luaFileContent)
    {
        // A script may ask for the file again and again: it is said once until the file changes.
        if (!mgr || mgr->claimLoadFailureReport(fullPath))
        {
            VANTU_ASSERT_CAT(kAssertCategoryEngineData, luaFileContent != 0, "Lua Error: File not found (path: %s): %s",
                             fileName, unreadReason(fullPath).c_str());
            debugPrint("luaScript::vantu_lua_loadfile Cound not find file @ %s \n", fileName);
        }
        lua_pushnil(L);
        return 1;
    }
    if (mgr)
        mgr->forgetLoadFailure(fullPath);
    // The mode is not read; text only: a precompiled chunk is not verified by Lua.
    const int status = luaload::loadText(L, reinterpret_cast<const char*>(luaFileContent), size, fileName, "bt");
    if (status != LUA_OK)
    {
        // The message is already on top; the nil goes beneath it so that the results come out as
        // nil, message, the order assert expects.
        lua_pushnil(L);
        lua_insert(L, -2);
        debugPrint("luaScript::vantu_lua_loadfile Error number %d - Detail : %s \n", status, lua_tostring(L, -1));
        return 2;
    }
    if (hasEnvironment)
    {
        // The first upvalue of a loaded main chunk is its _ENV. lua_setupvalue pops the value only
        // when it succeeds, so the failure branch has to pop it to leave the function on top.
        lua_pushvalue(L, 3);
        if (!lua_setupvalue(L, -2, 1))
            lua_pop(L, 1);
        // The include snippets read this global to find the environment of the file being
        // included. It is set at load time, before the chunk runs.
        lua_pushvalue(L, 3);
        lua_setglobal(L, "VANTU_ENV");
    }
    return 1;
}

// Only the first argument is printed. luaL_tolstring takes a value of any type and honours
// __tostring, which may raise a Lua error.
int luaPrint(lua_State* L)
{
    if (lua_gettop(L) == 0)
    {
        fputs("nil\n", stdout);
        return 0;
    }
    const char* text = luaL_tolstring(L, 1, nullptr);
    fprintf(stdout, "%s\n", text);
    fflush(stdout);
    return 0;
}

int luaWarning(lua_State* L)
{
    if (lua_gettop(L) == 0)
        return 0;
    const char* text = luaL_tolstring(L, 1, nullptr);
    fprintf(stdout, "[WARNING] %s\n", text);
    fflush(stdout);
    return 0;
}

// A number is hashed through its text, 12 as "12"; any other non-string, or no argument, gives 0.
int luaStringHash(lua_State* L)
{
    const char* text = lua_gettop(L) >= 1 ? lua_tostring(L, 1) : nullptr;
    lua_pushinteger(L, text ? static_cast<lua_Integer>(StringHash(text).getValue()) : 0);
    return 1;
}

// 32-bit FNV-1: multiply first, then xor, with unsigned wraparound; swapping the two steps would
// give different hashes. The text ends at its first zero byte. For "a" the product is 0x050c5d1f,
// and xor 0x61 gives 0x050c5d7e.
int luaFNV1(lua_State* L)
{
    const char* text = lua_gettop(L) >= 1 ? lua_tostring(L, 1) : nullptr;
    if (!text)
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    uint32_t hash = kFNV1Basis;
    // The cast to uint8_t keeps bytes above 127 from being sign-extended into the upper hash bits
    // where char is signed.
    for (const char* c = text; *c; ++c)
        hash = (hash * kFNV1Prime) ^ static_cast<uint8_t>(*c);
    lua_pushinteger(L, static_cast<lua_Integer>(hash));
    return 1;
}

bool fitsInt(double value)
{
    return std::isfinite(value) && value > static_cast<double>(INT32_MIN) - 1.0 &&
           value < static_cast<double>(INT32_MAX) + 1.0;
}

} // namespace

// Budgets on for the duration of a protected call of script code. The hook stays on the
// state between runs; it counts only during one.
class LuaScript::ScriptRun
{
public:
    explicit ScriptRun(LuaScript& script)
        : m_budget(script.m_budget), m_wasActive(script.m_budget.active),
          m_instructions(script.m_luaState, script.m_budget.instructions)
    {
        // The earlier flag was saved in the initialiser list, before this line overwrites it; the
        // destructor puts it back, so a nested run does not switch off the limits of the outer
        // one.
        m_budget.active = true;
    }
    ~ScriptRun() { m_budget.active = m_wasActive; }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

private:
    Budget& m_budget;
    bool m_wasActive;
    luabudget::Scope m_instructions;
};

LuaScript::LuaScript() : LuaScript(std::string()) {}

// Without a file manager the folder stays empty. Nothing is read here; loading is a separate call.
LuaScript::LuaScript(const std::string& path) : m_path(path)
{
    if (FileMgr* mgr = FileMgr::getSingleton())
        m_folder = mgr->getBasePath();
}

// close has to run in the body, while m_budget still exists, because lua_close frees its blocks
// through budgetedAlloc.
LuaScript::~LuaScript()
{
    close();
}

// Neither limit is checked here. A memory limit below what is already in use makes the next growth
// during a run fail.
void LuaScript::setLimits(size_t memoryBytes, uint64_t instructions)
{
    m_budget.memoryLimit = memoryBytes;
    m_budget.instructions.limit = instructions;
}

// On success all results of the text stay on the stack, on failure one message does; either way
// the caller has to clear them.
int LuaScript::LoadString(lua_State* state, const char* text)
{
    int iError = luaL_loadstring(state, text);
    if (iError == LUA_OK)
        iError = lua_pcall(state, 0, LUA_MULTRET, 0);
    if (iError != 0)
    {
        const char* detail = lua_tostring(state, -1);
        VANTU_ASSERT(iError == 0, "LuaScript::LoadString Error - Detail : %s", detail ? detail : "");
    }
    return iError;
}

// Order matters: replaceLoad wraps the global load that the base library has just set, and the
// removals must follow that library too.
void LuaScript::openLibraries()
{
    // The libraries data scripts need; no io, os, package, debug or coroutine.
    static const luaL_Reg kLibraries[] = {
        {LUA_GNAME, luaopen_base},       {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const luaL_Reg& lib : kLibraries)
    {
        // The final 1 also stores the library as a global; the copy left on the stack is popped
        // next.
        luaL_requiref(m_luaState, lib.name, lib.func, 1);
        lua_pop(m_luaState, 1);
    }
    // The base library's loaders would take precompiled chunks and read any file.
    luaload::replaceLoad(m_luaState);
    lua_pushnil(m_luaState);
    lua_setglobal(m_luaState, "loadfile");
    lua_pushnil(m_luaState);
    lua_setglobal(m_luaState, "dofile");
    luabudget::guardFinalizers(m_luaState, m_budget.instructions);
}

// Has to come after openLibraries, which would otherwise put the base print back and set this
// loadfile to nil.
void LuaScript::registerEngineFunctions()
{
    static const luaL_Reg kFunctions[] = {
        {"loadfile", vantu_lua_loadfile}, {"print", luaPrint}, {"warning", luaWarning},
        {"StringHash", luaStringHash},    {"FNV1", luaFNV1},
    };
    // The script travels as an upvalue: a script can overwrite the global but not this.
    for (const luaL_Reg& fn : kFunctions)
    {
        lua_pushlightuserdata(m_luaState, this);
        lua_pushcclosure(m_luaState, fn.func, 1);
        lua_setglobal(m_luaState, fn.name);
    }
}

// After a compile error the state stays open without a chunk, so close is needed before the next
// attempt.
bool LuaScript::CreateState(const char* text, size_t length)
{
    if (!VANTU_VERIFY(m_luaState == 0))
        return false;
    m_error.clear();
    m_tablePath.clear();
    m_entryAdded.clear();
    // Reset before lua_newstate, which already allocates through this budget. Lua keeps the
    // address of m_budget, so the object must stay in place while the state lives.
    m_budget.used = 0;
    m_budget.instructions.hook = instructionHook;
    m_luaState = lua_newstate(budgetedAlloc, &m_budget);
    if (!m_luaState)
    {
        m_error = "ERROR : cannot create a Lua state";
        return false;
    }
    lua_atpanic(m_luaState, luaPanic);
    if (m_openLibraries)
        openLibraries();
    if (m_registerEngineFunctions)
        registerEngineFunctions();
    m_depth = 0;
    if (m_registerEngineFunctions)
    {
        ScriptRun budget(*this);
        // The snippets only define functions and return nothing, so success leaves the stack empty
        // and failure leaves one message to pop. Defining them needs no library, though calling
        // them does.
        for (const char* snippet : {kDofileSnippet, kIncludeLocalSnippet, kIncludeGlobalSnippet})
        {
            if (LoadString(m_luaState, snippet) != LUA_OK)
                lua_pop(m_luaState, 1);
        }
        lua_pushlightuserdata(m_luaState, this);
        lua_setglobal(m_luaState, "VANTU_LUASCRIPT");
    }
    if (!text)
        text = "";
    if (length == 0)
        length = strlen(text);
    int status = LUA_OK;
    {
        // Both ways of building the chunk count against the budget. pushDataChunk pushes nothing
        // when it declines, so exactly one value ends up on the stack, a function or a message.
        // Mode "t" makes Lua refuse precompiled chunks.
        ScriptRun budget(*this);
        if (!takesDataChunk(length) || !pushDataChunk(m_luaState, text, length))
            status = luaL_loadbufferx(m_luaState, text, length, m_path.c_str(), "t");
    }
    if (status != LUA_OK)
    {
        // Copied before the pop, since Lua owns the string and may collect it once it is off the
        // stack.
        const char* message = lua_tostring(m_luaState, -1);
        m_error = message ? message : "";
        lua_pop(m_luaState, 1);
        return false;
    }
    return true;
}

// With the default limit the bound is 67108864 / 32 = 2097152 bytes: a text of exactly 2 MiB may
// be built directly, one byte more goes to the compiler.
bool LuaScript::takesDataChunk(size_t length) const
{
    // The compiler's own tables cost a multiple of the text: a text large against the memory
    // budget goes to Lua, so that it meets the budget as it always did.
    return m_budget.memoryLimit == 0 || length <= m_budget.memoryLimit / kDataChunkBudgetShare;
}

bool LuaScript::LoadFromFile(File* file, const char* folder)
{
    if (!VANTU_VERIFY(m_luaState == 0))
        return false;
    // Set on every load because close clears the folder.
    if (folder)
        m_folder = folder;
    else if (FileMgr* mgr = FileMgr::getSingleton())
        m_folder = mgr->getBasePath();
    uint32_t size = 0;
    const uint8_t* content = file ? file->getContent(&size) : nullptr;
    if (!content)
    {
        m_error = fileNotFoundError(file);
        return false;
    }
    // A loaded empty file still holds its terminator: the length 0 would read it as text.
    if (size == 0)
        return CreateState("", 0);
    return CreateState(reinterpret_cast<const char*>(content), size);
}

bool LuaScript::LoadFromPath()
{
    if (!VANTU_VERIFY(m_luaState == 0))
        return false;
    File file(m_path, true);
    file.load();
    uint32_t size = 0;
    const uint8_t* content = file.getContent(&size);
    if (!content)
    {
        m_error = fileNotFoundError(&file);
        return false;
    }
    // The copy lets the file be unloaded before compiling. It also guarantees a terminating zero,
    // so an empty file, passed on with length 0, is measured as empty.
    const std::string text(reinterpret_cast<const char*>(content), size);
    file.unload();
    return CreateState(text.c_str(), text.size());
}

// Needs the function from CreateState on top of the stack and uses it up, so a second call fails
// unless a function is on top again.
bool LuaScript::run()
{
    if (!m_luaState || lua_gettop(m_luaState) < 1 || !lua_isfunction(m_luaState, -1))
    {
        m_error = "ERROR : no compiled chunk to run";
        return false;
    }
    // The height beneath the function. lua_pcall replaces the function with its results or one
    // error value, so whatever lies above base came from this call.
    const int base = lua_gettop(m_luaState) - 1;
    int status = LUA_OK;
    {
        ScriptRun budget(*this);
        status = lua_pcall(m_luaState, 0, LUA_MULTRET, 0);
    }
    if (status != LUA_OK)
    {
        // An error value that is not a string or number, such as a table, leaves the error text
        // empty while run still returns false.
        const char* message = lua_isstring(m_luaState, -1) ? lua_tostring(m_luaState, -1) : nullptr;
        m_error = message ? message : "";
        lua_settop(m_luaState, base);
        return false;
    }
    const int results = lua_gettop(m_luaState) - base;
    // Only the last result is looked at. For "return 1, {}" with base 0 there are two results: the
    // table moves into slot 1 and the rest is dropped.
    if (results >= 1 && lua_istable(m_luaState, -1))
    {
        // Only the returned table stays: it is the current table.
        if (results > 1)
        {
            lua_replace(m_luaState, base + 1);
            lua_settop(m_luaState, base + 1);
        }
        // The root table counts as a level but adds no path entry. With the depth at 1, enterTable
        // looks in this table; after a chunk that returned none it starts from the globals.
        m_entryAdded.push_back(false);
        ++m_depth;
    }
    else
        lua_settop(m_luaState, base);
    return true;
}

// The error text and the path survive, so getError still answers afterwards. A repeated call finds
// no state and only clears again.
void LuaScript::close()
{
    if (m_luaState)
    {
        lua_close(m_luaState);
        m_luaState = nullptr;
    }
    m_folder.clear();
    m_tablePath.clear();
    m_entryAdded.clear();
    m_depth = 0;
}

// Leaves exactly one value, nil when the global does not exist, which the caller has to pop. The
// globals table is fetched from the registry and removed from under the value.
void LuaScript::pushRawGlobal(const char* name)
{
    lua_rawgeti(m_luaState, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(m_luaState, name ? name : "");
    lua_rawget(m_luaState, -2);
    lua_remove(m_luaState, -2);
}

// A non-null name wins over the key. A missing field still returns true, with nil pushed, so
// callers must check the type.
bool LuaScript::pushField(const char* name, int64_t key)
{
    if (!m_luaState || lua_gettop(m_luaState) < 1 || !lua_istable(m_luaState, -1))
        return false;
    if (name)
    {
        lua_pushstring(m_luaState, name);
        lua_rawget(m_luaState, -2);
    }
    else
        lua_rawgeti(m_luaState, -1, key);
    return true;
}

// Takes over the value on top: a table stays there as the new current table, anything else is
// popped, leaving the previous level current.
bool LuaScript::enterPushed(const std::string& pathEntry, bool addToPath)
{
    if (!lua_istable(m_luaState, -1))
    {
        lua_pop(m_luaState, 1);
        return false;
    }
    if (addToPath)
        m_tablePath.push_back(pathEntry);
    m_entryAdded.push_back(addToPath);
    ++m_depth;
    return true;
}

// Works at any depth: the global is stacked on the current table, and leaveTable leads back to
// that one.
bool LuaScript::enterGlobalTable(const char* name)
{
    if (!m_luaState)
        return false;
    pushRawGlobal(name);
    return enterPushed(std::string(), false);
}

// Only at depth 0 does the name mean a global. Entering "a" and then "b" from there gives the path
// "b.", because the global adds no entry.
bool LuaScript::enterTable(const char* name)
{
    if (!m_luaState)
        return false;
    if (m_depth == 0)
        return enterGlobalTable(name);
    if (!pushField(name ? name : "", 0))
        return false;
    return enterPushed(name ? name : "", true);
}

bool LuaScript::enterTableAt(int64_t key)
{
    if (!pushField(nullptr, key))
        return false;
    // The key as "%i" writes it, without a formatted print per element.
    char text[24];
    // to_chars writes no terminator, hence the string built from a range. An int needs at most 11
    // characters, so the buffer cannot run out.
    const auto written = std::to_chars(text, text + sizeof(text), static_cast<int>(key));
    return enterPushed(std::string(text, written.ptr), true);
}

// Undoes one enter call, or the root level that run made; the path shrinks only if that level had
// added to it.
void LuaScript::leaveTable()
{
    if (!VANTU_VERIFY(m_depth > 0) || !m_luaState)
        return;
    if (!m_entryAdded.empty())
    {
        if (m_entryAdded.back())
            m_tablePath.pop_back();
        m_entryAdded.pop_back();
    }
    --m_depth;
    lua_pop(m_luaState, 1);
}

// Entries "a" and "3" give "a, 3."; with no entries the result is just ".".
void LuaScript::getTablePath(std::string& out) const
{
    out.clear();
    for (size_t i = 0; i < m_tablePath.size(); ++i)
    {
        if (i > 0)
            out += ", ";
        out += m_tablePath[i];
    }
    out += ".";
}

// For a table with holes the raw length may be any border, which is why getArrayCount checks the
// entries. Lengths beyond int32_t are capped.
int32_t LuaScript::getArrayLength()
{
    if (!m_luaState || lua_gettop(m_luaState) < 1 || !lua_istable(m_luaState, -1))
        return 0;
    const lua_Unsigned length = lua_rawlen(m_luaState, -1);
    return length > static_cast<lua_Unsigned>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
}

// For {1, 2, nil, 4} the raw length can be 4, but the count stops at the missing third entry and
// gives 2.
int32_t LuaScript::getArrayCount()
{
    const int32_t length = getArrayLength();
    int32_t count = 0;
    while (count < length)
    {
        const bool present = lua_rawgeti(m_luaState, -1, count + 1) != LUA_TNIL;
        lua_pop(m_luaState, 1);
        if (!present)
            break;
        ++count;
    }
    return count;
}

namespace {

// Lua's own conversion rules apply: 3, 3.0 and "3" all give 3, while 3.5 fails.
bool toInteger(lua_State* L, int64_t& out)
{
    int isNumber = 0;
    const lua_Integer value = lua_tointegerx(L, -1, &isNumber);
    if (!isNumber)
        return false;
    out = value;
    return true;
}

// Numeric strings are accepted too. 3.4028235e38 lies just above FLT_MAX and below the rounding
// limit, so it becomes FLT_MAX; 3.5e38 is refused.
bool toFloat(lua_State* L, float& out)
{
    int isNumber = 0;
    const lua_Number value = lua_tonumberx(L, -1, &isNumber);
    if (!isNumber)
        return false;
    // The shortest text of the largest float reads as a double a little above it: up to half a
    // step beyond, the value is that float; further out it has no float form.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
    {
        if (std::fabs(value) >= kFloatRoundingLimit)
            return false;
        out = value > 0 ? FLT_MAX : -FLT_MAX;
        return true;
    }
    // Infinities and NaN skip the range check and come through as their float forms.
    out = static_cast<float>(value);
    return true;
}

// Strict, unlike Lua's truth test: nil, 0 and "true" all fail, so a missing field is not mistaken
// for false.
bool toBool(lua_State* L, bool& out)
{
    if (!lua_isboolean(L, -1))
        return false;
    out = lua_toboolean(L, -1) != 0;
    return true;
}

// An empty string counts as a failed read and leaves out alone. lua_tolstring turns a number into
// text in place, which touches only the stack copy, not the table's field.
bool toText(lua_State* L, std::string& out)
{
    const int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (!text || length == 0)
        return false;
    out.assign(text, length);
    return true;
}

} // namespace

// Each expansion defines one readField overload that pops what it pushed whether or not the
// conversion worked. Text keys pass k with key 0; integer keys pass a null name and k.
#define VANTU_LUA_READ_FIELD(KEYTYPE, NAMEARG, KEYARG, TYPE, CONVERT)                                                  \
    bool LuaScript::readField(KEYTYPE k, TYPE& out)                                                                    \
    {                                                                                                                  \
        if (!pushField(NAMEARG, KEYARG))                                                                               \
            return false;                                                                                              \
        const bool ok = CONVERT;                                                                                       \
        lua_pop(m_luaState, 1);                                                                                        \
        return ok;                                                                                                     \
    }

namespace {

// The cast keeps the low bits and does not check the range: 4294967295 read as int32_t gives -1,
// and -1 read as uint32_t gives 4294967295.
template <typename T>
bool toNarrowInteger(lua_State* L, T& out)
{
    int64_t value = 0;
    if (!toInteger(L, value))
        return false;
    out = static_cast<T>(value);
    return true;
}

} // namespace

VANTU_LUA_READ_FIELD(const char*, k, 0, int32_t, toNarrowInteger(m_luaState, out))
VANTU_LUA_READ_FIELD(const char*, k, 0, uint32_t, toNarrowInteger(m_luaState, out))
VANTU_LUA_READ_FIELD(const char*, k, 0, int64_t, toNarrowInteger(m_luaState, out))
VANTU_LUA_READ_FIELD(const char*, k, 0, uint64_t, toNarrowInteger(m_luaState, out))
VANTU_LUA_READ_FIELD(const char*, k, 0, float, toFloat(m_luaState, out))
VANTU_LUA_READ_FIELD(const char*, k, 0, bool, toBool(m_luaState, out))
VANTU_LUA_READ_FIELD(const char*, k, 0, std::string, toText(m_luaState, out))
VANTU_LUA_READ_FIELD(int64_t, nullptr, k, int32_t, toNarrowInteger(m_luaState, out))
VANTU_LUA_READ_FIELD(int64_t, nullptr, k, uint32_t, toNarrowInteger(m_luaState, out))
VANTU_LUA_READ_FIELD(int64_t, nullptr, k, int64_t, toNarrowInteger(m_luaState, out))
VANTU_LUA_READ_FIELD(int64_t, nullptr, k, uint64_t, toNarrowInteger(m_luaState, out))
VANTU_LUA_READ_FIELD(int64_t, nullptr, k, float, toFloat(m_luaState, out))
VANTU_LUA_READ_FIELD(int64_t, nullptr, k, bool, toBool(m_luaState, out))
VANTU_LUA_READ_FIELD(int64_t, nullptr, k, std::string, toText(m_luaState, out))

#undef VANTU_LUA_READ_FIELD

bool LuaScript::readNumberField(const char* name, int64_t key, double& out, int64_t* asInteger, bool* isInteger)
{
    // A null name selects the integer key. If the field is no number, none of the outputs is
    // written.
    if (!pushField(name, key))
        return false;
    int isNumber = 0;
    const lua_Number value = lua_tonumberx(m_luaState, -1, &isNumber);
    if (isNumber)
    {
        out = value;
        int exact = 0;
        // The integer is fetched separately because a double cannot hold every 64-bit value:
        // 9007199254740993 arrives in out as 9007199254740992 but exactly in asInteger. A float
        // such as 3.0 also counts as an integer here.
        const lua_Integer integer = lua_tointegerx(m_luaState, -1, &exact);
        if (isInteger)
            *isInteger = exact != 0;
        if (asInteger && exact)
            *asInteger = integer;
    }
    lua_pop(m_luaState, 1);
    return isNumber != 0;
}

bool LuaScript::getGlobal(const char* name, bool& out)
{
    if (!m_luaState)
        return false;
    pushRawGlobal(name);
    const bool ok = toBool(m_luaState, out);
    lua_pop(m_luaState, 1);
    return ok;
}

// Looser than readField: the fraction is cut off, so 7.9 gives 7 where readField into an int32_t
// fails. Values outside int fail and leave out unchanged.
bool LuaScript::getGlobal(const char* name, int& out)
{
    if (!m_luaState)
        return false;
    pushRawGlobal(name);
    bool ok = false;
    if (lua_isnumber(m_luaState, -1))
    {
        const lua_Number value = lua_tonumberx(m_luaState, -1, nullptr);
        if (fitsInt(value))
        {
            out = static_cast<int>(value);
            ok = true;
        }
    }
    lua_pop(m_luaState, 1);
    return ok;
}

// Unlike readField, an empty string is a success here. Numbers are accepted as text, and the
// explicit length keeps embedded zero bytes.
bool LuaScript::getGlobal(const char* name, std::string& out)
{
    if (!m_luaState)
        return false;
    pushRawGlobal(name);
    bool ok = false;
    if (lua_isstring(m_luaState, -1))
    {
        size_t length = 0;
        const char* text = lua_tolstring(m_luaState, -1, &length);
        out.assign(text, length);
        ok = true;
    }
    lua_pop(m_luaState, 1);
    return ok;
}

} // namespace Vantu
