#include "rd/LuaScriptHost.h"

#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-texts/Str.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "r2/Node.h"
#include "rd/LuaImGui.h"
#include "rs/Trace.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace rd {

namespace {

constexpr const char* kReevalScope = "Script reeval";
// Hashed once, not at every frame's re-evaluation.
constexpr uint32_t kReevalScopeHash = Vantu::StringHash::hash(kReevalScope);
constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8BomSize = sizeof(kUtf8Bom) - 1;

lua::State* s_sharedState = nullptr;

// Signals without handlers are skipped: re-evaluation runs every frame.
void fire(Sig& signal)
{
    if (!signal.empty())
        signal.trigger();
}

// ---- Host functions seen by scripts ----

LuaScriptHost* hostAt(lua_State* L, int index)
{
    return static_cast<LuaScriptHost*>(lua::liveObject(L, index, lua::typeOf<LuaScriptHost>()));
}

// END_SCRIPT, its host's box as upvalue.
int endScript(lua_State* L)
{
    LuaScriptHost* host = hostAt(L, lua_upvalueindex(1));
    if (!host)
        return luaL_error(L, "%s", lua::kDestroyedObject);
    traceWarning("END_SCRIPT called");
    host->scriptEnded = true;
    return 0;
}

// The environment of a load, made under protection: table, metatable, "END_SCRIPT", "host".
int makeEnvironment(lua_State* L)
{
    LuaScriptHost* host = static_cast<LuaScriptHost*>(lua_touserdata(L, 1));
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushglobaltable(L);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua::pushWeak(L, host, lua::typeOf<LuaScriptHost>());
    lua_pushcclosure(L, endScript, 1);
    lua_setfield(L, -2, "END_SCRIPT");
    lua::pushWeak(L, host, lua::typeOf<LuaScriptHost>());
    lua_setfield(L, -2, "host");
    return 1;
}

// table[name], through its metatable, under protection (the name comes as a light userdata,
// so nothing is allocated before the protected call).
int getField(lua_State* L)
{
    lua_getfield(L, 1, static_cast<const char*>(lua_touserdata(L, 2)));
    return 1;
}

// The function table[name] called with no arguments; results dropped.
int callField(lua_State* L)
{
    lua_getfield(L, 1, static_cast<const char*>(lua_touserdata(L, 2)));
    lua_call(L, 0, 0);
    return 0;
}

// Runs the C function with the table and the name, protected; success leaves its results.
lua::Result protectedFieldCall(lua_State* L, lua_CFunction fn, const lua::Ref& table, const char* name, int results)
{
    lua_pushcfunction(L, fn);
    table.push(L);
    lua_pushlightuserdata(L, const_cast<char*>(name));
    return lua::protectedCall(L, 2, results);
}

void registerHostType(lua_State* L)
{
    lua::UsertypeBuilder(L, lua::typeOf<LuaScriptHost>(), "LuaScriptHost")
        .method("addToDestroyList", [](LuaScriptHost& self, r2::Node* node) { self.addToDestroyList(node); })
        .method("cleanupDestroyList", [](LuaScriptHost& self) { self.cleanupDestroyList(); });
}

} // namespace

bool LuaScriptHost::contextBuilt = false;

LuaScriptHost::LuaScriptHost(const std::string& path, AgentList* list, std::string entryName)
    : Agent(list), entryFunctionName(std::move(entryName)), scriptPath(path)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    scriptFile.reset(files ? files->createDataFile(scriptPath) : new Vantu::File(scriptPath, true));
}

LuaScriptHost::~LuaScriptHost()
{
    m_end.end();
    // Off its list first: a handler may delete the list, which would end the host again.
    removeFromList();
    sigDestroyed.trigger();
    // Closures and boxes kept by scripts outlive the host: they answer "object was destroyed".
    if (s_sharedState && s_sharedState->get())
        lua::invalidate(s_sharedState->get(), this);
    cleanupDestroyList();
    if (scriptFile)
        scriptFile->unload();
    scriptFile.reset();
    // Both references go before the collection, so the script's environment can be reclaimed.
    entryFunction.reset();
    env.reset();
    dispose();
    if (s_sharedState && s_sharedState->get())
        lua_gc(s_sharedState->get(), LUA_GCCOLLECT);
}

lua::State& LuaScriptHost::getGlobalState()
{
    // Never destroyed by static destruction: hosts and callbacks may still hold references then.
    if (!s_sharedState)
        s_sharedState = new lua::State();
    return *s_sharedState;
}

void LuaScriptHost::closeGlobalState()
{
    delete s_sharedState;
    s_sharedState = nullptr;
    contextBuilt = false;
}

int64_t LuaScriptHost::queryWriteTime() const
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files || !scriptFile)
        return Vantu::INVALID_TIMESTAMP;
    return files->getLastWriteTime(scriptFile->getPath());
}

void LuaScriptHost::update(double dt)
{
    const rs::EndMark::Scope life(m_end);
    pollElapsed += static_cast<float>(dt);
    if (pollElapsed >= pollInterval && hotReload)
    {
        // Unsigned: a file that cannot be read (-1) is always newer, so it is retried.
        if (static_cast<uint64_t>(queryWriteTime()) > lastWriteTime)
            load();
        if (life.ended())
            return;
        pollElapsed = 0.0f;
    }
    if (evalEveryFrame)
    {
        if (loaded)
            reeval();
        else
            load();
        if (life.ended())
            return;
    }
    if (scriptEnded)
        safeDelete();
}

void LuaScriptHost::im() {}

void LuaScriptHost::load()
{
    loaded = false;
    // Taken before the read: an edit landing during the read is then seen by the next poll.
    const int64_t stamp = queryWriteTime();
    const uint8_t* content = nullptr;
    uint32_t size = 0;
    if (scriptFile)
    {
        scriptFile->load();
        content = scriptFile->getContent(&size);
    }
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    const std::string fullPath = scriptFile ? std::string(scriptFile->getPath()) : scriptPath;
    if (!content)
    {
        // Retried at every poll: said once until the file changes.
        if (!files)
            traceError(("ERR: no file content for lua script " + scriptPath).c_str());
        else if (files->claimLoadFailureReport(fullPath))
            traceError(("ERR: no file content for lua script " + scriptPath + ": " + files->loadFailureReason(fullPath))
                           .c_str());
        return;
    }
    if (files)
        files->forgetLoadFailure(fullPath);
    // As text, up to its first zero byte.
    const char* text = reinterpret_cast<const char*>(content);
    const void* zero = std::memchr(text, 0, size);
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
    const rs::EndMark::Scope life(m_end);
    loadText(text, length);
    if (life.ended())
        return;
    if (scriptFile)
        scriptFile->unload();
    // A stamp that could not be read is never kept: the next poll would never see a change.
    if (stamp != Vantu::INVALID_TIMESTAMP)
        lastWriteTime = static_cast<uint64_t>(stamp);
}

void LuaScriptHost::loadText(const char* text, size_t size)
{
    loaded = false;
    // Editors may save a byte-order mark, which Lua's loader does not skip.
    if (size >= kUtf8BomSize && std::memcmp(text, kUtf8Bom, kUtf8BomSize) == 0)
    {
        text += kUtf8BomSize;
        size -= kUtf8BomSize;
    }
    // Every signal, the script and the error handler may end this host.
    const rs::EndMark::Scope life(m_end);
    try
    {
        // Dear ImGui scopes the script leaves open are closed when this load ends.
        luaimgui::StackGuard imguiScopes;
        prepareContext();
        if (life.ended())
            return;
        lua::State& state = getGlobalState();
        lua_State* L = state.get();
        const int top = lua_gettop(L);
        if (!prepareEnvironment(L) || !fireAlive(sigEnvReady, life))
            return;
        env.push(L);
        const std::string chunkName = "@" + scriptPath;
        const lua::Result chunk = lua::runChunk(L, text, size, chunkName.c_str(), "t", -1);
        lua_settop(L, top);
        if (life.ended() || !reportFailure(chunk))
            return;
        if (!entryFunctionName.empty())
        {
            const lua::Result found = protectedFieldCall(L, getField, env, entryFunctionName.c_str(), 1);
            if (life.ended() || !reportFailure(found))
                return;
            entryFunction.set(state);
        }
        loaded = true;
        if (!fireAlive(sigBeforeEval, life))
            return;
        if (!entryFunctionName.empty() && (!runEntry(L, life) || life.ended()))
            return;
        sigAfterEval.trigger();
    }
    catch (const std::exception& e)
    {
        if (!life.ended())
            report(std::string("Std Error\n") + e.what() + "\n", false);
    }
    catch (...)
    {
        if (!life.ended())
            report("Unknown Error\n", true);
    }
}

bool LuaScriptHost::fireAlive(Sig& signal, const rs::EndMark::Scope& life)
{
    signal.trigger();
    return !life.ended();
}

void LuaScriptHost::prepareContext()
{
    if (!contextBuilt)
    {
        // The first load of the process starts from a fresh state.
        closeGlobalState();
        getGlobalState();
        buildContext();
        contextBuilt = true;
    }
    else
        onContextBuilt(getGlobalState());
}

bool LuaScriptHost::prepareEnvironment(lua_State* L)
{
    entryFunction.reset();
    // Even a failure replaces the previous environment.
    env.reset();
    lua_pushcfunction(L, makeEnvironment);
    lua_pushlightuserdata(L, this);
    if (!reportFailure(lua::protectedCall(L, 1, 1)))
        return false;
    env.set(getGlobalState());
    if (!env.valid())
    {
        report("Lua Error\nnot enough memory\n", false);
        return false;
    }
    return true;
}

bool LuaScriptHost::reportCallFailure(lua_State* L, int status)
{
    return reportFailure(lua::callFailure(L, status));
}

bool LuaScriptHost::runEntry(lua_State* L, const rs::EndMark::Scope& life)
{
    entryFunction.push(L);
    // Every frame: no failure record is built unless the call fails, and the budget ends
    // before the report.
    int status = LUA_OK;
    {
        const lua::InstructionBudget budget(L);
        status = lua_pcall(L, 0, 0, 0);
    }
    if (status == LUA_OK)
        return true;
    // A script that ended the host leaves its error unreported: nothing is left to report to.
    if (life.ended())
    {
        lua_pop(L, 1);
        return false;
    }
    return reportCallFailure(L, status);
}

void LuaScriptHost::reeval()
{
    if (!loaded)
        return;
    Vantu::Profiling::Scope scope(kReevalScope, kReevalScopeHash);
    const rs::EndMark::Scope life(m_end);
    try
    {
        luaimgui::StackGuard imguiScopes;
        fire(sigBeforeEval);
        if (life.ended())
            return;
        // A protected call with no results leaves the stack as it found it.
        if (runEntry(getGlobalState().get(), life) && !life.ended())
            fire(sigAfterEval);
    }
    catch (const std::exception& e)
    {
        if (!life.ended())
            report(std::string("Std Error\n") + e.what() + "\n", false);
    }
    catch (...)
    {
        if (!life.ended())
            report("Unknown Error\n", true);
    }
}

void LuaScriptHost::call(const char* functionName)
{
    if (!loaded || !env.valid())
    {
        trace("no env to run lua func");
        return;
    }
    const rs::EndMark::Scope life(m_end);
    try
    {
        luaimgui::StackGuard imguiScopes;
        lua_State* L = getGlobalState().get();
        const int top = lua_gettop(L);
        const lua::Result result = protectedFieldCall(L, callField, env, functionName ? functionName : "", 0);
        lua_settop(L, top);
        if (!life.ended())
            reportFailure(result);
    }
    catch (const std::exception& e)
    {
        if (!life.ended())
            report(std::string("Std Error\n") + e.what() + "\n", false);
    }
    catch (...)
    {
        if (!life.ended())
            report("Unknown Error\n", true);
    }
}

bool LuaScriptHost::reportFailure(const lua::Result& result)
{
    switch (result.kind)
    {
    case lua::Result::Ok: return true;
    case lua::Result::LuaError: report("Lua Error\n" + result.message + "\n", false); return false;
    case lua::Result::Unknown: report("Unknown Error\n", true); return false;
    }
    return false;
}

void LuaScriptHost::report(const std::string& text, bool unknown)
{
    if (onError)
    {
        // A held call: the handler may end the host, and the member with it.
        onError(text);
        return;
    }
    std::fputs(text.c_str(), stdout);
    if (unknown)
        std::fputs("\n", stdout);
    std::fflush(stdout);
}

void LuaScriptHost::buildContext()
{
    traceWarning("LuaScriptHost::buildContext");
    lua_State* L = getGlobalState().get();
    lua::openLibrary(L, LUA_GNAME, luaopen_base);
    lua::openLibrary(L, LUA_MATHLIBNAME, luaopen_math);
    lua::openLibrary(L, LUA_IOLIBNAME, luaopen_io);
    lua::openLibrary(L, LUA_STRLIBNAME, luaopen_string);
    lua::openLibrary(L, LUA_TABLIBNAME, luaopen_table);
    lua::openLibrary(L, LUA_COLIBNAME, luaopen_coroutine);
    lua::restrictLoaders(L);
    injectR(L);
    injectImGui(L);
    injectFmod(L);
    registerHostType(L);
    sigContextBuilt.trigger();
}

void LuaScriptHost::onContextBuilt(lua::State&) {}

// ---- Destroy list ----

void LuaScriptHost::addToDestroyList(r2::Node* node)
{
    if (!node)
        return;
    if (destroyList.size() == destroyList.capacity())
        destroyList.reserve(destroyList.empty() ? 1 : destroyList.capacity() * 2);
    Listed entry;
    entry.node = node;
    entry.onDestroyHandler = node->onDestroy.addWatcher([this, node]() { forgetNode(node); });
    entry.onDeleteHandler = node->onDelete.addWatcher([this, node]() { forgetNode(node); });
    destroyList.push_back(entry);
}

void LuaScriptHost::unwatch(Listed& entry)
{
    if (!entry.node)
        return;
    entry.node->onDestroy.remove(entry.onDestroyHandler);
    entry.node->onDelete.remove(entry.onDeleteHandler);
    entry.node = nullptr;
    entry.onDestroyHandler = nullptr;
    entry.onDeleteHandler = nullptr;
}

void LuaScriptHost::forgetNode(r2::Node* node)
{
    for (Listed& entry : destroyList)
    {
        if (entry.node == node)
            unwatch(entry);
    }
}

void LuaScriptHost::cleanupDestroyList()
{
    // Destroying a parent destroys listed children too: their entries empty themselves.
    for (size_t i = 0; i < destroyList.size(); ++i)
    {
        r2::Node* node = destroyList[i].node;
        if (!node)
            continue;
        forgetNode(node);
        node->destroy();
    }
    destroyList.clear();
}

} // namespace rd
