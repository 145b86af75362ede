#pragma once
// The base of everything the engine loads and counts, and the resources named by a path.

#include "engine_cpp/1-debug/MagicSignature.h"

#include <cstdint>
#include <string>

namespace Vantu {

class ResourceMgr;
class ResourceMemMgr;

class Resource : public MagicSignature
{
public:
    enum State : uint32_t
    {
        LOADED = 1,
        RELEASED = 2, // also the state of a resource whose load failed
    };

    Resource() : m_state(0), m_resourceMgr(nullptr), m_memoryMgr(nullptr) {}
    virtual ~Resource() {}
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    virtual void load() = 0;
    virtual void reload() { load(); }
    virtual void unload() = 0;
    virtual std::string getResourceName() const;
    virtual uint32_t getResourceId() const;

    uint32_t getStatus() const { return m_state; }
    void setStatus(uint32_t state) { m_state = state; }
    ResourceMgr* getResourceMgr() const { return m_resourceMgr; }
    void setResourceMgr(ResourceMgr* mgr) { m_resourceMgr = mgr; }
    ResourceMemMgr* getMemoryMgr() const { return m_memoryMgr; }
    void setMemoryMgr(ResourceMemMgr* mgr) { m_memoryMgr = mgr; }

private:
    uint32_t m_state;
    ResourceMgr* m_resourceMgr;
    ResourceMemMgr* m_memoryMgr;
};

class PathBasedResource : public Resource
{
public:
    // Without a path the id comes from the object's address, so no two path-less resources share one.
    PathBasedResource();

    std::string getResourceName() const override { return m_path; }
    uint32_t getResourceId() const override { return m_id; }

    // Stores the path; the id is its path hash (case and the kind of slash do not matter).
    void setPath(const char* path);
    const char* getPath() const { return m_path.c_str(); }

private:
    std::string m_path;
    uint32_t m_id;
};

} // namespace Vantu
