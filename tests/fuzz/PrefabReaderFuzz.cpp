// The prefab reader over arbitrary texts: a node tree read from whatever parses, then written,
// read into a second root and written again, which must give the same text. Paths named in the
// record are refused or missing, so nothing is loaded from outside the data folder. The shared
// GPU objects stand on a recording back end (no GPU), as every node kind expects them.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "r2/GpuObjects.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Node.h"
#include "r2/NodeSerialize.h"
#include "rs/Trace.h"

#include "dev/libs/r/r2/TileSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

std::string writeTree(r2::Node& root)
{
    Vantu::JWriter writer;
    root.serialize(writer, nullptr);
    std::string text;
    if (!writer.toString(text, false))
        __builtin_trap();
    return text;
}

void readTree(r2::Node& root, const std::string& text)
{
    Vantu::JsonDocument doc;
    if (!Vantu::parseJson(doc, text))
        __builtin_trap();
    Vantu::JReader reader(doc);
    root.serialize(reader, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (
        Vantu::setAssertHandler(quietAssert), rs::traceHook = [](const char*) {}, true);
    (void)quiet;
    // Never torn down: the process ends with the run.
    static vtest::TextureRecordingBackend* backend = new vtest::TextureRecordingBackend();
    static Vantu::DeviceMgr* devices = new Vantu::DeviceMgr();
    static Vantu::GraphicContext* context = [] {
        auto* c = new Vantu::GraphicContext();
        Vantu::GraphicContext::SetCurrent(c);
        c->BeginFrame();
        r2::GpuObjects::init();
        return c;
    }();
    (void)backend;
    (void)devices;
    (void)context;
    if (size > (1u << 20))
        return 0;
    Vantu::JsonDocument doc;
    if (!Vantu::parseJson(doc, reinterpret_cast<const char*>(data), size) || !doc.IsObject())
        return 0;
    r2::Node root;
    {
        Vantu::JReader reader(doc);
        root.serialize(reader, nullptr);
    }
    const std::string first = writeTree(root);
    r2::Node again;
    readTree(again, first);
    if (writeTree(again) != first)
        __builtin_trap();
    return 0;
}
