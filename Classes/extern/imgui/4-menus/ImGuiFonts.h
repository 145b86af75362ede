#pragma once
// The three TrueType files of the Dear ImGui atlas, built into the program from the system's
// font packages so that it does not depend on them at run time.

#include <cstdint>

namespace Vantu {

struct FontFile
{
    const void* data;
    int32_t size;
};

namespace fonts {

FontFile materialIcons();
FontFile fontAwesome();
FontFile proggyTiny();

} // namespace fonts

} // namespace Vantu
