#include "engine_cpp/1-threads/Fiber.h"

#include "engine_cpp/1-texts/StringUtils.h"

namespace Vantu {

void Fiber::setName(const char* name)
{
    copyString(m_name, name ? name : "", kNameSize);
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
