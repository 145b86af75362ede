// Procedural grammars over arbitrary texts: parsed, then every entry expanded with a seeded
// generator. Nothing may read outside the text, and no expansion may pass its size bound.

#include "rd/Rand.h"
#include "ri18n/ProcGen.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (
        rs::traceHook = [](const char*) {}, rd::Rand::get()->seed(1), true);
    (void)quiet;
    if (size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<ri18n::ProcGen> g(ri18n::ProcGen::parse(text.c_str()));
    rd::Rand r(static_cast<uint32_t>(size));
    for (const auto& e : g->entries)
    {
        const std::string out = ri18n::expandVariables(*g, e->key.c_str(), &r);
        // One pick may be as long as the text; growth beyond it is bounded.
        if (out.size() > ri18n::ProcGen::kMaxExpansionBytes + size)
            __builtin_trap();
    }
    return 0;
}
