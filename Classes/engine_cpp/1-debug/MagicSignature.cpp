#include "engine_cpp/1-debug/MagicSignature.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "platform/Debugger.h"

#include <cstdio>

namespace Vantu {

uint32_t MagicSignature::reportInvalid() const
{
    printf("MagicSignature: Instance @ %p invalid data. Value = %08X\n", static_cast<const void*>(this), load());
    fflush(stdout);
    // Read again: the word may have been put right in the meantime (from a debugger).
    const uint32_t value = load();
    if (value == DELETED || value == FREED_FILL)
        fatalError("m_magicSignature == VALID", __FILE__, __LINE__, "Invalid data! Instance has been deleted.");
    if (value == VALID)
        return value;
    fatalError("m_magicSignature == VALID", __FILE__, __LINE__, "Invalid data!");
}

void MagicSignature::reportBreak() const
{
    printf("MagicSignature: Instance @ %p requested breakpoint. Value = %08X\n", static_cast<const void*>(this),
           load());
    fflush(stdout);
    // Stops in an attached debugger; without one a trap would end the process, so it goes on.
    plat::debugBreak();
}

} // namespace Vantu
