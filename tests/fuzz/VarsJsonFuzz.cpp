// The value-record JSON reader over arbitrary texts, then the writer over what was read: its
// text must parse again and read back without fault.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rd/Vars.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

// Goes through the same serialize call as reading, with the writer in place of the reader; the
// "vars" key must match the one the readers use.
std::string writeVars(rd::Vars& vars)
{
    Vantu::JWriter writer;
    vars.serialize(writer, "vars");
    std::string text;
    if (!writer.toString(text, false))
        __builtin_trap();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initializer runs its comma expression once per process, so both handlers stay
    // installed for every later input.
    static const bool quiet = (
        Vantu::setAssertHandler(quietAssert), rs::traceHook = [](const char*) {}, true);
    (void)quiet;
    if (size > (1u << 20))
        return 0;
    Vantu::JsonDocument doc;
    // The size is passed because the fuzzer's bytes carry no terminating zero; text that does not
    // parse is an ordinary end, not a failure.
    if (!Vantu::parseJson(doc, reinterpret_cast<const char*>(data), size))
        return 0;
    rd::Vars vars;
    Vantu::JReader reader(doc);
    vars.serialize(reader, "vars");
    const std::string text = writeVars(vars);
    Vantu::JsonDocument again;
    if (!Vantu::parseJson(again, text))
        __builtin_trap();
    rd::Vars back;
    Vantu::JReader reader2(again);
    back.serialize(reader2, "vars");
    // Only emptiness is compared, not the individual values.
    if (vars.isEmpty() != back.isEmpty())
        __builtin_trap();
    return 0;
}
