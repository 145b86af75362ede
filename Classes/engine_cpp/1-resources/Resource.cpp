#include "engine_cpp/1-resources/Resource.h"

#include "engine_cpp/1-texts/FNV1a.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "engine_cpp/1-texts/StringUtils.h"

namespace Vantu {

std::string Resource::getResourceName() const
{
    char name[64];
    formatString64(name, "Resource %p", static_cast<const void*>(this));
    return name;
}

uint32_t Resource::getResourceId() const
{
    return StringHash(getResourceName()).getValue();
}

PathBasedResource::PathBasedResource() : m_path(), m_id(fnv1a32Pointer(this)) {}

void PathBasedResource::setPath(const char* path)
{
    m_path = path ? path : "";
    m_id = StringHash::fromPath(m_path.c_str()).getValue();
}

} // namespace Vantu
