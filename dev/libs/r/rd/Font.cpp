#include "rd/Font.h"
#include "rd/LuaLifetime.h"

namespace rd {

Font::~Font()
{
    // Scripts may keep the font they asked for.
    rd::lua::objectEnded(this);
}

} // namespace rd
