// The Lua-text reader over arbitrary scripts, with small budgets so that endless loops and
// huge allocations end quickly.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "highlevel_cpp/1-reflect/ReadLua.h"
#include "highlevel_cpp/1-reflect/ReflectFixture.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

// 16u << 20 is 16777216 bytes, or 16 MiB.
constexpr size_t kMemoryLimit = 16u << 20;
constexpr uint64_t kInstructionLimit = 2000000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    if (size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Vantu::ReadLua reader;
    // Set before the text is loaded, so that both the load and the visit below run under the
    // limits.
    reader.getScript().setLimits(kMemoryLimit, kInstructionLimit);
    reader.setClassesSet(nullptr);
    // The length is passed along with the pointer, as the input may hold zero bytes anywhere.
    if (reader.loadString(text.data(), text.size(), false))
    {
        vtest::Tree tree;
        reader.visitStruct(tree, "tree", nullptr);
    }
    // Reached whether or not the load succeeded, so each input closes the script it opened.
    reader.closeScript();
    return 0;
}
