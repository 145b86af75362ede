#pragma once
// An agent that runs one Lua script file below the data folder: the script gets an environment
// of its own over one Lua state shared by every host (globals fall back to it), its entry
// function runs after each load and on re-evaluation, a newer modification time reloads it,
// and the nodes it lists are destroyed with the host.
//
// Scripts are outside input: every call into Lua is protected, and errors come out as the
// texts "Lua Error\n...", "Std Error\n..." or "Unknown Error\n" through onError (else standard
// output). The host object and the listed nodes are held weakly: a script keeping "host"
// after the host died gets a Lua error, and a node destroyed meanwhile is skipped.
//
// Main thread only; the shared state has no lock.

#include "engine_cpp/1-memory/HeldFn.h"
#include "rd/Agent.h"
#include "rd/LuaBind.h"
#include "rd/Sig.h"
#include "rs/EndMark.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vantu {
class File;
}

namespace r2 {
class Node;
}

namespace rd {

class LuaScriptHost : public Agent
{
public:
    static constexpr float kPollInterval = 0.1f;

    LuaScriptHost(const std::string& scriptPath, AgentList* list, std::string entryFunctionName);
    ~LuaScriptHost() override;

    void update(double dt) override;
    void im() override;

    // Once per process, by the first load: libraries, the program's API and "LuaScriptHost".
    virtual void buildContext();
    // Every later load; for subclasses that add registrations (must be repeatable).
    virtual void onContextBuilt(lua::State& state);
    virtual void load();
    virtual void reeval();
    // Runs what load runs once the file is read: the text as this host's script.
    void loadText(const char* text, size_t size);
    // The function of that name (environment, then globals), no arguments, results dropped.
    void call(const char* functionName);

    void addToDestroyList(r2::Node* node);
    void cleanupDestroyList();

    // The state every host shares; made on first use and kept until closeGlobalState.
    static lua::State& getGlobalState();
    // Closes the shared state (framework shutdown, test harnesses); the next load builds a
    // new one. References of live hosts become inert.
    static void closeGlobalState();

    // The registrations of buildContext, in order.
    static void injectR(lua_State* L);
    static void injectImGui(lua_State* L);
    static void injectFmod(lua_State* L);

    static bool contextBuilt;

    // A listed node, watched so that one destroyed meanwhile is not destroyed again.
    struct Listed
    {
        r2::Node* node = nullptr;
        SignalHandler* onDestroyHandler = nullptr;
        SignalHandler* onDeleteHandler = nullptr;
    };

    bool scriptEnded = false;
    std::vector<Listed> destroyList;
    std::string entryFunctionName;
    lua::Ref env;
    lua::PinnedRef entryFunction;
    bool evalEveryFrame = false;
    bool loaded = false;
    bool hotReload = true;
    std::unique_ptr<Vantu::File> scriptFile;
    std::string scriptPath;
    uint64_t lastWriteTime = 0;
    float pollInterval = kPollInterval;
    float pollElapsed = 0.0f;
    Sig sigBeforeEval;
    Sig sigDestroyed;
    Sig sigEnvReady;
    Sig sigAfterEval;
    Sig sigContextBuilt;
    Vantu::HeldFn<void(const std::string&)> onError;

private:
    // Ended by the destructor: a call whose handler, signal or script ended the host touches
    // nothing of it afterwards.
    rs::EndMark m_end;

    // The modification time of the script, -1 when it cannot be read.
    int64_t queryWriteTime() const;
    void prepareContext();
    // False after an error (already reported).
    bool prepareEnvironment(lua_State* L);
    // The entry call, protected and budgeted: false after an error (reported).
    [[gnu::always_inline]] bool runEntry(lua_State* L, const rs::EndMark::Scope& life);
    bool reportFailure(const lua::Result& result);
    // The report of a failed protected call whose error value is on top (popped).
    [[gnu::noinline, gnu::cold]] bool reportCallFailure(lua_State* L, int status);
    void report(const std::string& text, bool unknown);
    // Triggers the signal; false when a handler ended the host.
    static bool fireAlive(Sig& signal, const rs::EndMark::Scope& life);
    void unwatch(Listed& entry);
    void forgetNode(r2::Node* node);
};

} // namespace rd
