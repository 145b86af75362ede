#pragma once
// A typed object pool: objects are handed out last in, first out, taken back instead of being
// deleted, and handed out again (under AddressSanitizer poisoned while they wait, and oldest
// first once past a quarantine: see PoolPoison.h); per-type hooks reset them on the way out and on the way back.
// A pool only grows. Main thread only, no lock.
//
// Hooks re-enter pools (a take-back hook disposes a node, whose children go back to the same
// pool), so every list update comes after the hooks of its object have returned, and releaseAll
// skips objects that a nested call has already taken back.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "extern/EASTL/VantuConfig.h"
#include "rs/PoolPoison.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>

namespace rs {

template <typename T>
class Pool
{
public:
    using Hook = Vantu::HeldFn<void(T*)>;

    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    virtual ~Pool();

    // Never null while the system allocator succeeds.
    T* alloc();
    // Takes an object back (null is ignored); an object already waiting is not added twice.
    void release(T* object);
    // Takes an object back without the checks of release; callers never pass a waiting object.
    void add(T* object);
    // Takes back every handed-out object.
    void releaseAll();
    // Builds n objects ahead, without running hooks.
    void preallocate(int n);

    bool isWaiting(const T* object) const { return std::find(pooled.begin(), pooled.end(), object) != pooled.end(); }

    bool pooling = true;
    Vantu::vector<T*> active;
    Vantu::vector<T*> pooled;
    Vantu::HeldFn<T*()> factory;
    Hook disposer;
    Hook cleaner;
    Hook onAlloc;
    Hook onRelease;
    // Whether hand-outs are recorded on active. Pools whose objects come back through add turn
    // it off: nothing would ever take their entries off again.
    bool recordsActive = true;

private:
    static constexpr size_t kNotFound = static_cast<size_t>(-1);

    T* build();
    void runTakeBackHooks(T* object)
    {
        if (onRelease)
            onRelease(object);
        if (cleaner)
            cleaner(object);
    }
    size_t findActive(const T* object) const;

    // Set once add has put an object on pooled that is still on active.
    bool m_addedWhileRecorded = false;
};

template <typename T>
T* Pool<T>::build()
{
    if (factory)
    {
        if (T* made = factory())
            return made;
        VANTU_ASSERT(false, "A pool factory returned null; building with the constructor");
    }
    return new T();
}

template <typename T>
T* Pool<T>::alloc()
{
    if (!pooling)
        return new T();
    T* object = poolPoison::take<T>(pooled);
    if (!object)
        object = build();
    if (cleaner)
        cleaner(object);
    if (onAlloc)
        onAlloc(object);
    if (recordsActive)
        active.push_back(object);
    return object;
}

template <typename T>
size_t Pool<T>::findActive(const T* object) const
{
    // From the back: the objects handed out last are usually the first to come back. Entries are
    // unique, so the entry found is the same either way.
    for (size_t i = active.size(); i-- > 0;)
    {
        if (active[i] == object)
            return i;
    }
    return kNotFound;
}

template <typename T>
void Pool<T>::release(T* object)
{
    if (!object)
        return;
    runTakeBackHooks(object);
    // Looked up after the hooks, which may have changed both lists.
    const size_t at = findActive(object);
    // An object on active is handed out, so it is not waiting as well; only add can leave an
    // object on both lists, and then the full search runs.
    if (at == kNotFound || m_addedWhileRecorded)
    {
        if (isWaiting(object))
            return;
    }
    pooled.push_back(object);
    poolPoison::poisonObject(object);
    if (at == kNotFound)
        return;
    if (at + 1 == active.size())
        active.pop_back();
    else
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(at));
}

template <typename T>
void Pool<T>::add(T* object)
{
    if (!object)
        return;
    runTakeBackHooks(object);
    if (recordsActive && findActive(object) != kNotFound)
        m_addedWhileRecorded = true;
    pooled.push_back(object);
    poolPoison::poisonObject(object);
}

template <typename T>
void Pool<T>::releaseAll()
{
    Vantu::vector<T*> taken;
    taken.swap(active);
    for (T* object : taken)
    {
        // A hook of an earlier object may have taken this one back already.
        if (!object || isWaiting(object))
            continue;
        runTakeBackHooks(object);
        if (!isWaiting(object))
        {
            pooled.push_back(object);
            poolPoison::poisonObject(object);
        }
    }
    // What the hooks handed out meanwhile is still in use; keep the old storage for it.
    taken.clear();
    taken.insert(taken.end(), active.begin(), active.end());
    active.swap(taken);
}

template <typename T>
void Pool<T>::preallocate(int n)
{
    VANTU_ASSERT(n >= 0, "preallocate(%d)", n);
    if (n <= 0)
        return;
    const size_t count = static_cast<size_t>(n);
    if (pooled.size() < count && pooled.capacity() < count)
        pooled.reserve(count);
    for (int i = 0; i < n; ++i)
    {
        pooled.push_back(build());
        poolPoison::poisonObject(pooled.back());
    }
}

template <typename T>
Pool<T>::~Pool()
{
    active.clear();
    try
    {
        // By index: a destroyed object may hand others back to this pool.
        for (size_t i = 0; i < pooled.size(); ++i)
        {
            T* object = pooled[i];
            if (!object)
                continue;
            poolPoison::unpoisonObject(object);
            if (disposer)
                disposer(object);
            else
                delete object;
        }
        pooled.clear();
    }
    catch (const std::exception&)
    {
        fputs("[Pool] delete exception\n", stdout);
        fflush(stdout);
    }
    pooling = false;
    onRelease = nullptr;
    onAlloc = nullptr;
    cleaner = nullptr;
    disposer = nullptr;
    factory = nullptr;
    Vantu::vector<T*>().swap(pooled);
    Vantu::vector<T*>().swap(active);
}

} // namespace rs
