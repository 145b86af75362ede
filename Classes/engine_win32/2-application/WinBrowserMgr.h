#pragma once
// The desktop's browser, through its default-application opener.

#include "engine_cpp/2-application/BrowserMgr.h"

namespace Vantu {

class WinBrowserMgr : public BrowserMgr
{
public:
    // Only an http, https or mailto address, or an existing file: the opener would also start
    // programs and follow other schemes.
    bool openURL(const char* url) override;
};

} // namespace Vantu
