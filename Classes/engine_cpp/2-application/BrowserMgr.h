#pragma once
// Opening a web address in the user's browser.

namespace Vantu {

class BrowserMgr
{
public:
    BrowserMgr();
    virtual ~BrowserMgr();
    BrowserMgr(const BrowserMgr&) = delete;
    BrowserMgr& operator=(const BrowserMgr&) = delete;

    // False when the address was not handed to a browser.
    virtual bool openURL(const char* url) = 0;

    static BrowserMgr* getSingleton() { return s_instance; }

private:
    static BrowserMgr* s_instance;
};

} // namespace Vantu
