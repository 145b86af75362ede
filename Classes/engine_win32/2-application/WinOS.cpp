#include "engine_win32/2-application/WinOS.h"

#include <cstdio>

namespace Vantu {

void outputDebugText(const char* text)
{
    fputs(text, stdout);
}

} // namespace Vantu
