#include "engine_win32/2-application/WinBrowserMgr.h"

#include "platform/Shell.h"

namespace Vantu {

bool WinBrowserMgr::openURL(const char* url)
{
    // The text stays UTF-8 all the way to the opener.
    return plat::openWithDefaultApplication(url);
}

} // namespace Vantu
