#pragma once
// Hostile hooks of the call-out sweeps, by site, each run once: a hook is taken out before it
// runs, since it may delete the object that holds the hooks.

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace vtest {

class SiteHooks
{
public:
    void set(const std::string& site, std::function<void()> hook) { m_hooks[site] = std::move(hook); }
    // Runs the site's hook, if any; the caller touches nothing of the holder afterwards.
    void fire(const std::string& site)
    {
        auto it = m_hooks.find(site);
        if (it == m_hooks.end())
            return;
        std::function<void()> hook = std::move(it->second);
        m_hooks.erase(it);
        hook();
    }

private:
    std::map<std::string, std::function<void()>> m_hooks;
};

} // namespace vtest
