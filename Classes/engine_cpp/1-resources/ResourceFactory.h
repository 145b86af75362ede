#pragma once
// A memory manager that also makes resources: callers ask by name, the concrete factory builds
// the resource on its first alloc, and owners and loads are counted per name. Unloads and
// releases may be collected in a batch and carried out together. Meant for one thread.

#include "engine_cpp/1-resources/ResourceMemMgr.h"

#include <map>
#include <string>

namespace Vantu {

class ResourceFactory : public virtual ResourceMemMgr
{
public:
    virtual Resource* allocByName(const std::string& name) = 0;
    virtual void releaseByName(const std::string& name) = 0;
    virtual void loadByName(const std::string& name) = 0;
    virtual void unloadByName(const std::string& name) = 0;
};

class AbstractResourceFactory : public AbstractResourceMemMgr, public ResourceFactory
{
public:
    struct Allocation
    {
        Resource* resource = nullptr;
        int32_t nbAlloc = 0;
        int32_t nbLoad = 0;
        int32_t pendingUnloads = 0;
        int32_t pendingReleases = 0;
        // The last owner left while loads remained: the last unload deletes the resource.
        bool deleteAtLastUnload = false;
    };

    AbstractResourceFactory() = default;
    ~AbstractResourceFactory() override;

    // The concrete factory makes a new resource whose name is the given one.
    virtual Resource* createResource(const std::string& name) = 0;
    // The resource of a name, or null; makes no record.
    virtual Resource* getResource(const std::string& name);
    virtual void beginBatch();
    // Carries out the collected work, record by record: unloads before releases.
    virtual void endBatch();

    Resource* allocByName(const std::string& name) override;
    void releaseByName(const std::string& name) override;
    void loadByName(const std::string& name) override;
    void unloadByName(const std::string& name) override;

    void alloc(Resource* elmt) override;
    void release(Resource* elmt) override;
    void load(Resource* elmt) override;
    void unload(Resource* elmt) override;
    void unloadAll() override;
    void reloadAll() override;

    // Moves the resource's record to its current name (Resource::onResourceIdChanged).
    void rekeyResource(Resource* res);

    int32_t getAllocCount(const std::string& name) const;
    int32_t getLoadCount(const std::string& name) const;
    size_t getRecordCount() const { return m_allocations.size(); }

private:
    using Allocations = std::map<std::string, Allocation>;

    // The last load or owner gone: unloads, deletes and erases as the counts say.
    void unloadRecord(Allocations::iterator it);
    void releaseRecord(Allocations::iterator it);

    bool m_batch = false;
    // Keyed by the name itself: two names of one hash stay two resources.
    Allocations m_allocations;
};

} // namespace Vantu
