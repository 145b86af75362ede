// A stand-in for RenderDoc's in-application library, loaded by its file name: the version
// 1.4.0 function table, with the frame-capture calls written to a log the tests read.

#include <cstdint>
#include <string>

namespace {

using GenericFn = void (*)();

// Callers reach an entry by its position, so the order of the members and the length of both
// arrays are the contract. Adding or dropping one shifts what follows it.
struct Table
{
    GenericFn before[7];
    uint32_t (*getOverlayBits)();
    void (*maskOverlayBits)(uint32_t andMask, uint32_t orMask);
    GenericFn removeHooks;
    GenericFn unloadCrashHandler;
    void (*setCaptureFilePathTemplate)(const char* pathTemplate);
    GenericFn between[7];
    void (*startFrameCapture)(void* device, void* window);
    uint32_t (*isFrameCapturing)();
    uint32_t (*endFrameCapture)(void* device, void* window);
};

std::string g_log;
bool g_capturing = false;

void noop() {}

Table makeTable()
{
    Table t{};
    // Filled with noop so that no entry in the array stays null.
    for (GenericFn& f : t.before)
        f = noop;
    for (GenericFn& f : t.between)
        f = noop;
    t.removeHooks = noop;
    t.unloadCrashHandler = noop;
    t.getOverlayBits = [] { return 0u; };
    t.maskOverlayBits = [](uint32_t, uint32_t) {};
    t.setCaptureFilePathTemplate = [](const char*) {};
    t.startFrameCapture = [](void*, void*) {
        g_log += g_capturing ? "start(nested) " : "start ";
        g_capturing = true;
    };
    t.isFrameCapturing = [] { return g_capturing ? 1u : 0u; };
    t.endFrameCapture = [](void*, void*) -> uint32_t {
        g_log += g_capturing ? "end " : "end(none) ";
        // Read before the flag is cleared, because the result tells whether a capture was running.
        // A start followed by two ends logs "start end end(none) " and returns 1, then 0.
        const bool was = g_capturing;
        g_capturing = false;
        return was ? 1u : 0u;
    };
    return t;
}

Table g_table = makeTable();

} // namespace

extern "C" __attribute__((visibility("default"))) int RENDERDOC_GetAPI(int version, void** outApi)
{
    if (version != 10400 || !outApi)
        return 0;
    *outApi = &g_table;
    return 1;
}

extern "C" __attribute__((visibility("default"))) const char* fakeRenderdocLog()
{
    // Points into g_log itself: a later start or end may move the text, so callers should copy it
    // first.
    return g_log.c_str();
}
