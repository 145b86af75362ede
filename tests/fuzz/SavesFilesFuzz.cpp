// The readers of the profile table, the profile files and the local preferences over arbitrary
// texts (the first byte picks the reader: '0' table, '1' profile, '2' preferences). What a
// reader accepts must write back to a text that it accepts again; a table never yields a name
// that cannot be a file.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "game/Saves.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

// Set up once: no log, and the application-data folders in a private temporary folder.
Saves& fuzzSaves()
{
    static Saves* saves = [] {
        Vantu::setAssertHandler(quietAssert);
        rs::traceHook = [](const char*) {};
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-saves-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (pattern + "/local").c_str(), 1);
        return new Saves();
    }();
    return *saves;
}

void checkTable(Saves& saves, const std::string& text)
{
    saves.names.clear();
    if (!saves.readTableJson(text))
        return;
    for (const std::string& name : saves.names)
    {
        if (!Saves::isValidProfileName(name))
            __builtin_trap();
    }
    const std::vector<std::string> read = saves.names;
    if (!saves.readTableJson(saves.tableJson()) || saves.names != read)
        __builtin_trap();
}

void checkProfile(const std::string& text)
{
    Profile profile("fuzz");
    if (!readProfileJson(&profile, text))
        return;
    Profile again("again");
    if (!readProfileJson(&again, writeProfileJson(&profile)) || again.name != profile.name)
        __builtin_trap();
}

void checkPrefs(const std::string& text)
{
    LocalPref prefs;
    if (!readPrefsJson(&prefs, text))
        return;
    LocalPref again;
    if (!readPrefsJson(&again, writePrefsJson(&prefs)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Saves& saves = fuzzSaves();
    if (size == 0 || size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0: checkTable(saves, text); break;
    case 1: checkProfile(text); break;
    default: checkPrefs(text); break;
    }
    return 0;
}
