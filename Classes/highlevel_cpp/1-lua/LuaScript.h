#pragma once
// One private Lua state for engine use: built from a text or a file, given a few engine
// functions (a loader that reads through the engine's files, print and warning, two string
// hashes), run, then walked by engine code through table navigation and typed field reads.
//
// Scripts are data here, so the state is fenced: text chunks only (no precompiled ones, which
// Lua does not verify), no io, os, package or debug library, and a memory and an instruction
// budget while script code runs. Navigation uses raw access, so a metatable cannot raise an
// error outside a protected call.

#include "highlevel_cpp/1-lua/LuaBudget.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace Vantu {

class File;

class LuaScript
{
public:
    static constexpr size_t kDefaultMemoryLimit = 64u << 20;
    static constexpr uint64_t kDefaultInstructionLimit = 50000000;

    LuaScript();
    explicit LuaScript(const std::string& path);
    virtual ~LuaScript();
    LuaScript(const LuaScript&) = delete;
    LuaScript& operator=(const LuaScript&) = delete;

    // Runs a text in the state; an error is reported and its message left on the stack.
    static int LoadString(lua_State* state, const char* text);

    // Creates the state and compiles the text (length 0: up to its terminating zero); the
    // compiled chunk waits on the stack for run. False with the message in getError. A chunk
    // made only of data (LuaDataChunk.h) is built without the compiler, with the same result.
    bool CreateState(const char* text, size_t length);
    // From a file's content; the folder (default: the data folder) is where loadfile looks.
    bool LoadFromFile(File* file, const char* folder = nullptr);
    // From the script's own path below the data folder.
    bool LoadFromPath();
    // Calls the compiled chunk; a returned table becomes the current table.
    bool run();
    void close();

    // Navigation: the current table is the one on top of the stack.
    bool enterGlobalTable(const char* name);
    bool enterTable(const char* name);
    bool enterTableAt(int64_t key);
    void leaveTable();
    void getTablePath(std::string& out) const;
    // The raw length of the current table, 0 when the top is not a table.
    int32_t getArrayLength();
    // The entries 1, 2, ... of the current table up to the first missing one, at most the raw
    // length: what a reader may allocate for it.
    int32_t getArrayCount();

    // Typed reads of a field of the current table; the value is stored only when the
    // conversion succeeds.
    bool readField(const char* name, int32_t& out);
    bool readField(const char* name, uint32_t& out);
    bool readField(const char* name, int64_t& out);
    bool readField(const char* name, uint64_t& out);
    bool readField(const char* name, float& out);
    bool readField(const char* name, bool& out);
    bool readField(const char* name, std::string& out);
    bool readField(int64_t key, int32_t& out);
    bool readField(int64_t key, uint32_t& out);
    bool readField(int64_t key, int64_t& out);
    bool readField(int64_t key, uint64_t& out);
    bool readField(int64_t key, float& out);
    bool readField(int64_t key, bool& out);
    bool readField(int64_t key, std::string& out);
    // Numbers as Lua numbers (integers or floats), for readers that convert on their own.
    bool readNumberField(const char* name, int64_t key, double& out, int64_t* asInteger, bool* isInteger);

    bool getGlobal(const char* name, bool& out);
    bool getGlobal(const char* name, int& out);
    bool getGlobal(const char* name, std::string& out);

    lua_State* getState() const { return m_luaState; }
    const std::string& getError() const { return m_error; }
    const std::string& getPath() const { return m_path; }
    const std::string& getFolder() const { return m_folder; }
    int32_t getDepth() const { return m_depth; }
    void setRegisterEngineFunctions(bool on) { m_registerEngineFunctions = on; }
    // Off: a state with no library at all, for files made only of table constructors.
    void setOpenLibraries(bool on) { m_openLibraries = on; }
    // Budgets for script code; 0 means none.
    void setLimits(size_t memoryBytes, uint64_t instructions);

    // What the allocator and the instruction hook count; reached through the state's
    // allocator data.
    struct Budget
    {
        size_t used = 0;
        size_t memoryLimit = kDefaultMemoryLimit;
        bool active = false;
        luabudget::Counter instructions{kDefaultInstructionLimit};
    };

private:
    // Budgets on while script code runs; off for the engine's own pushes.
    class ScriptRun;

    // Texts of data up to this share of the memory budget skip the compiler.
    static constexpr size_t kDataChunkBudgetShare = 32;

    void openLibraries();
    bool takesDataChunk(size_t length) const;
    void registerEngineFunctions();
    // Pushes the field of the current table (raw); false, with nothing pushed, when the top is
    // not a table.
    bool pushField(const char* name, int64_t key);
    void pushRawGlobal(const char* name);
    bool enterPushed(const std::string& pathEntry, bool addToPath);

    std::string m_folder;
    std::string m_path;
    lua_State* m_luaState = nullptr;
    bool m_registerEngineFunctions = true;
    bool m_openLibraries = true;
    int32_t m_depth = 0;
    std::string m_error;
    std::vector<std::string> m_tablePath;
    // Per entered table: whether it added a table-path entry (global tables add none).
    std::vector<bool> m_entryAdded;
    Budget m_budget;
};

} // namespace Vantu
