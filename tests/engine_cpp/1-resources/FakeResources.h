#pragma once
// A small resource type for the resource tests: it counts its creations, loads, unloads and
// destructions, can sleep or block inside them, and catches overlapping loads and unloads.

#include "engine_cpp/1-resources/Resource.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vtest {

struct ResourceCounters
{
    std::atomic<int32_t> created{0};
    std::atomic<int32_t> destroyed{0};
    std::atomic<int32_t> loads{0};
    std::atomic<int32_t> unloads{0};
    // A load or unload that overlapped another on the same resource, or an unload while not
    // loaded, or a load while loaded.
    std::atomic<int32_t> violations{0};
    // Microseconds slept inside each creation and load (0: none).
    std::atomic<int32_t> sleepUs{0};
    // Called inside the first of these, when set (for tests that hold a creation or a load).
    std::function<void()> onCreate;
    std::function<void()> onLoad;
    std::function<void()> onUnload;
    // The next creation gives no resource.
    std::atomic<bool> failCreate{false};
    // Events the manager was told of: key events by number, and resource events.
    std::atomic<int32_t> keyEvents[4] = {};
    std::atomic<int32_t> resourceEvents[4] = {};

    int32_t live() const { return created.load() - destroyed.load(); }
};

class CountingRes : public Vantu::PathBasedResource
{
public:
    // Without a path it keeps the id of a path-less resource.
    CountingRes(const char* path, ResourceCounters* counters) : m_counters(counters)
    {
        if (path && *path)
            setPath(path);
        m_counters->created.fetch_add(1);
    }
    ~CountingRes() override { m_counters->destroyed.fetch_add(1); }

    void load() override
    {
        check(); // the guard word: never a destroyed resource
        if (m_busy.fetch_add(1) != 0 || m_loaded.exchange(true))
            m_counters->violations.fetch_add(1);
        if (m_counters->onLoad)
            m_counters->onLoad();
        if (const int32_t us = m_counters->sleepUs.load())
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        m_counters->loads.fetch_add(1);
        m_busy.fetch_sub(1);
    }
    void unload() override
    {
        check();
        if (m_busy.fetch_add(1) != 0 || !m_loaded.exchange(false))
            m_counters->violations.fetch_add(1);
        if (m_counters->onUnload)
            m_counters->onUnload();
        m_counters->unloads.fetch_add(1);
        m_busy.fetch_sub(1);
    }
    bool isLoaded() const { return m_loaded.load(); }

private:
    ResourceCounters* m_counters;
    std::atomic<int32_t> m_busy{0};
    std::atomic<bool> m_loaded{false};
};

// A manager of counting resources keyed by a path, as the file and texture managers are.
class CountingMgr : public Vantu::ThreadSafeResourceMgrT_NoCreate<CountingRes, const char*>
{
public:
    explicit CountingMgr(ResourceCounters* counters) : m_counters(counters) {}
    ~CountingMgr() override { checkLeftovers(); }

    CountingRes* createResource(const char* path) override
    {
        if (m_counters->onCreate)
            m_counters->onCreate();
        if (const int32_t us = m_counters->sleepUs.load())
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        if (m_counters->failCreate.exchange(false))
            return nullptr;
        return new CountingRes(path, m_counters);
    }
    void onKeyEvent(uint32_t event, const char* /*key*/) override { m_counters->keyEvents[event & 3].fetch_add(1); }
    void onResourceEvent(uint32_t event, Vantu::Resource* /*res*/) override
    {
        m_counters->resourceEvents[event & 3].fetch_add(1);
    }
    void destroyResource(Vantu::Resource* res) override { delete res; }
    uint32_t computeResourceId(const char* path) override { return Vantu::StringHash::hashPath(path); }
    const char* getResourceTypeName() const override { return "Counting"; }
    bool keyMatches(const char* key, const CountingRes* res) override
    {
        return samePath(key, res->getResourceName().c_str());
    }

private:
    ResourceCounters* m_counters;
};

// The same with keys that can be copied, as async requests need; counts the copies.
class CopyingMgr : public CountingMgr
{
public:
    using CountingMgr::CountingMgr;

    const char* cloneConstructionData(const char* key) override
    {
        clones.fetch_add(1);
        return cloneConstructionString(key);
    }
    void destroyConstructionData(const char* copy) override
    {
        copiesDestroyed.fetch_add(1);
        destroyConstructionString(copy);
    }

    std::atomic<int32_t> clones{0};
    std::atomic<int32_t> copiesDestroyed{0};
};

} // namespace vtest
