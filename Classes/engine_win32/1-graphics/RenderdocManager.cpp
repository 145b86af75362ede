/*
 * Obtains RenderDoc's function table from its shared library and uses it to bracket frame
 * captures. load stores the table in the file-wide g_api, and the other calls go by that pointer:
 * while it is null, startCapture and endCapture return without effect. A capture therefore needs a
 * successful load, then startCapture, then endCapture.
 */
#include "engine_win32/1-graphics/RenderdocManager.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "platform/Library.h"

#include <cstdint>

namespace Vantu {

namespace {

// The part of RenderDoc's version 1.4.0 function table that the engine calls, in its order.
using GenericFn = void (*)();
// Entries are matched by position alone, so none may be added, removed or moved. Those typed
// GenericFn only hold their place and need their real signature before they can be called.
struct RenderdocApi
{
    GenericFn getAPIVersion;
    GenericFn setCaptureOptionU32;
    GenericFn setCaptureOptionF32;
    GenericFn getCaptureOptionU32;
    GenericFn getCaptureOptionF32;
    GenericFn setFocusToggleKeys;
    GenericFn setCaptureKeys;
    uint32_t (*getOverlayBits)();
    void (*maskOverlayBits)(uint32_t andMask, uint32_t orMask);
    GenericFn removeHooks;
    GenericFn unloadCrashHandler;
    void (*setCaptureFilePathTemplate)(const char* pathTemplate);
    GenericFn getCaptureFilePathTemplate;
    GenericFn getNumCaptures;
    GenericFn getCapture;
    GenericFn triggerCapture;
    GenericFn isTargetControlConnected;
    GenericFn launchReplayUI;
    GenericFn setActiveWindow;
    void (*startFrameCapture)(void* device, void* window);
    uint32_t (*isFrameCapturing)();
    uint32_t (*endFrameCapture)(void* device, void* window);
};

using GetApiFn = int (*)(int version, void** outApi);

// Major * 10000 + minor * 100 + patch: 1 * 10000 + 4 * 100 + 0 = 10400.
constexpr int kApiVersion = 10400;
constexpr const char* kNotFound =
    "Could not find renderdoc.dll, please make sure that renderdoc is properly installed and up to 1.4 at least";

// Points to a table that belongs to the library, so it is not freed here.
RenderdocApi* g_api = nullptr;
constexpr const char* kLibraryName = "librenderdoc.so";

} // namespace

bool RenderdocManager::load()
{
    void* module = plat::openLibrary(kLibraryName);
    if (!module)
    {
        debugPrintTimed("%s", kNotFound);
        return false;
    }
    void* api = nullptr;
    GetApiFn getApi = reinterpret_cast<GetApiFn>(plat::findSymbol(module, "RENDERDOC_GetAPI"));
    // A missing symbol counts as 0, the same as a refused version; 1 means success.
    const int ret = getApi ? getApi(kApiVersion, &api) : 0;
    VANTU_ASSERT(ret == 1, "%s", kNotFound);
    if (ret == 1 && api)
    {
        g_api = static_cast<RenderdocApi*>(api);
        // Every overlay element on.
        g_api->maskOverlayBits(0, ~0u);
        g_api->setCaptureFilePathTemplate("RenderDoc/Zira");
        debugPrintTimed("Renderdoc succesfully loaded");
        return true;
    }
    debugPrintTimed("Couldn't load module");
    return false;
}

bool RenderdocManager::isLoaded()
{
    return g_api != nullptr;
}

void RenderdocManager::startCapture()
{
    if (g_api)
        g_api->startFrameCapture(nullptr, nullptr);
}

// Any result but 1 means that RenderDoc did not complete the capture, and trips the assert.
void RenderdocManager::endCapture()
{
    if (!g_api)
        return;
    const uint32_t ret = g_api->endFrameCapture(nullptr, nullptr);
    VANTU_ASSERT(ret == 1, "Failed capture");
}

} // namespace Vantu
