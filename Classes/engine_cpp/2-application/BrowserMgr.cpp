/*
 * Keeps a process-wide pointer to the browser manager constructed last, until its destruction.
 */
#include "engine_cpp/2-application/BrowserMgr.h"

namespace Vantu {

BrowserMgr* BrowserMgr::s_instance = nullptr;

BrowserMgr::BrowserMgr()
{
    s_instance = this;
}

BrowserMgr::~BrowserMgr()
{
    if (s_instance == this)
        s_instance = nullptr;
}

} // namespace Vantu
