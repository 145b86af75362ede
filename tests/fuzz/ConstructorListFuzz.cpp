// Constructor calls of sheet cells over arbitrary bytes: the list reader with each separator
// and the single-call reader with a cursor, which stays inside the text or becomes null.

#include "ri18n/Constructor.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char separator : {',', ';', ' '})
    {
        const ri18n::ConstructorList list = ri18n::ConstructorList::parse(text, separator);
        for (const ri18n::Constructor& c : list.items)
        {
            if (c.isEmpty())
                __builtin_trap();
        }
    }
    const char* cursor = text.c_str();
    const ri18n::Constructor c = ri18n::Constructor::parse(text.c_str(), &cursor);
    if (cursor && (cursor < text.c_str() || cursor > text.c_str() + text.size()))
        __builtin_trap();
    (void)c;
    return 0;
}
