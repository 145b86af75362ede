// A script chunk of arbitrary bytes run by the script host: compile errors, run-time errors,
// errors inside bound functions and the entry call all come back as reported texts, and the
// shared state is left balanced for the next chunk. Loops are cut short by an instruction hook
// (the host's own around its protected calls), allocations by a memory budget of the harness on
// what is held and on what is allocated in all; io and the file loaders are taken away so an
// input cannot touch files or wait on standard input.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "rd/LuaScriptHost.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t kMemoryLimit = 32u << 20;
// Bytes an input may allocate in all, freed or not: the host's own instruction budget is generous,
// and a loop that allocates on every turn would spend minutes of a sanitized replay reaching it.
constexpr size_t kChurnLimit = 64u << 20;
constexpr int kHookInterval = 1000;
constexpr int kInstructionBudget = 200000;

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

struct Budget
{
    size_t used = 0;
    size_t churn = 0;
    int instructions = 0;
};
Budget g_budget;

// The default allocator's realloc and free, with a ceiling.
void* budgetedAlloc(void*, void* ptr, size_t osize, size_t nsize)
{
    const size_t old = ptr ? osize : 0;
    if (nsize == 0)
    {
        std::free(ptr);
        g_budget.used -= old < g_budget.used ? old : g_budget.used;
        return nullptr;
    }
    if (nsize > old && (g_budget.used + (nsize - old) > kMemoryLimit || g_budget.churn + nsize > kChurnLimit))
        return nullptr;
    if (nsize > old)
        g_budget.churn += nsize;
    void* block = std::realloc(ptr, nsize);
    if (block)
        g_budget.used = g_budget.used - (old < g_budget.used ? old : g_budget.used) + nsize;
    return block;
}

void countInstructions(lua_State* L, lua_Debug*)
{
    g_budget.instructions += kHookInterval;
    if (g_budget.instructions > kInstructionBudget)
        luaL_error(L, "instruction budget spent");
}

class FuzzHost : public rd::LuaScriptHost
{
public:
    FuzzHost() : rd::LuaScriptHost("fuzz.lua", nullptr, "main")
    {
        onError = [](const std::string&) {};
    }
    void buildContext() override
    {
        LuaScriptHost::buildContext();
        lua_State* L = getGlobalState().get();
        for (const char* name : {"io", "dofile", "loadfile", "print"})
        {
            lua_pushnil(L);
            lua_setglobal(L, name);
        }
        lua_setallocf(L, budgetedAlloc, nullptr);
        lua_sethook(L, countInstructions, LUA_MASKCOUNT, kHookInterval);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (
        Vantu::setAssertHandler(quietAssert), rs::traceHook = [](const char*) {}, true);
    (void)quiet;
    if (size > (1u << 16))
        return 0;
    {
        g_budget.instructions = 0;
        g_budget.churn = 0;
        FuzzHost host;
        host.loadText(reinterpret_cast<const char*>(data), size);
        g_budget.instructions = 0;
        host.reeval();
        host.call("other");
        host.cleanupDestroyList();
    }
    lua_State* L = rd::LuaScriptHost::getGlobalState().get();
    if (lua_gettop(L) != 0)
        __builtin_trap();
    // Each input starts from a fresh context: nothing one input keeps reaches the next.
    rd::LuaScriptHost::closeGlobalState();
    return 0;
}
