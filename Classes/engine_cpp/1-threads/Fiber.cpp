/*
 * Keeps a fiber's name and local values, and swaps both out and back around a nested job:
 * setAsideJobState before it, restoreJobState after it.
 */
#include "engine_cpp/1-threads/Fiber.h"

#include "engine_cpp/1-texts/StringUtils.h"

#include <cstring>
#include <utility>

namespace Vantu {

void Fiber::setName(const char* name)
{
    copyString(m_name, name ? name : "", kNameSize);
}

void Fiber::resetName(const char* name)
{
    if (strncmp(m_name, name ? name : "", kNameSize) != 0)
        setName(name);
}

void Fiber::setAsideJobState(JobState& out, const char* name)
{
    memcpy(out.m_name, m_name, kNameSize);
    out.m_locals = std::move(m_localStorage);
    // A moved-from container may still hold entries; the nested job must start with none.
    m_localStorage.clear();
    resetName(name);
}

void Fiber::restoreJobState(JobState& saved)
{
    memcpy(m_name, saved.m_name, kNameSize);
    // The locals are moved, not copied, so a saved state serves for one restore.
    m_localStorage = std::move(saved.m_locals);
}

void* Fiber::getLocal(uint32_t key) const
{
    auto it = m_localStorage.find(key);
    return it == m_localStorage.end() ? nullptr : it->second;
}

void Fiber::setLocal(uint32_t key, void* value)
{
    if (value)
        m_localStorage.insert_or_assign(key, value);
    else
        m_localStorage.erase(key);
}

void Fiber::clearLocals()
{
    m_localStorage.clear();
}

} // namespace Vantu
