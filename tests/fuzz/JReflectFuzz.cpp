// The JSON parse helper and the JSON field reader over arbitrary texts, then the writer over
// what was read: its text must parse again.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "highlevel_cpp/1-reflect/ReflectFixture.h"
#include "highlevel_cpp/4-ecs/JReflect.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    if (size > (1u << 20))
        return 0;
    Vantu::JsonDocument doc;
    if (!Vantu::parseJson(doc, reinterpret_cast<const char*>(data), size))
        return 0;
    vtest::Tree tree;
    Vantu::JReader reader(doc);
    tree.json(reader);
    Vantu::JWriter writer;
    tree.json(writer);
    std::string text;
    if (!writer.toString(text, false))
        __builtin_trap();
    Vantu::JsonDocument again;
    if (!Vantu::parseJson(again, text))
        __builtin_trap();
    return 0;
}
