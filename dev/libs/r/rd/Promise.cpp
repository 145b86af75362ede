#include "rd/Promise.h"
#include "rd/LuaLifetime.h"

#include "rd/Agent.h"
#include "rs/Framework.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace rd {

namespace {

constexpr const char* kCollectorName = "Promise GC";

// The collector on the exit-frame list. It tells the promises when it dies (the frame lists
// were cleared), so the next promise puts a new one there instead of leaking from then on.
class PromiseCollector : public AnonAgent
{
public:
    PromiseCollector() : AnonAgent([](double) { Promise::collect(); }, &rs::exitFrameProcesses)
    {
        setName(kCollectorName);
        deleteSelf = true;
        s_current = this;
    }
    ~PromiseCollector() override
    {
        if (s_current == this)
            s_current = nullptr;
    }

    static PromiseCollector* s_current;
};

PromiseCollector* PromiseCollector::s_current = nullptr;

} // namespace

std::vector<Promise*>& Promise::releaseList()
{
    // Never destroyed: promises still waiting at exit stay reachable.
    static std::vector<Promise*>* list = new std::vector<Promise*>();
    return *list;
}

bool Promise::isTracked(const Promise* promise)
{
    const std::vector<Promise*>& list = releaseList();
    return std::find(list.begin(), list.end(), promise) != list.end();
}

void Promise::ensureCollector()
{
    if (!PromiseCollector::s_current)
        new PromiseCollector();
}

Promise::Promise()
{
    ensureCollector();
}

Promise::~Promise()
{
    lua::objectEnded(this);
    // Deleted by its owner after all: the collector must not delete it again.
    std::vector<Promise*>& list = releaseList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

Promise* Promise::create()
{
    return new Promise();
}

Promise* Promise::getSuccess(std::any value)
{
    return create()->resolve(std::move(value));
}

Promise* Promise::getFailure(std::any value)
{
    return create()->reject(std::move(value));
}

bool Promise::call(const Callback& callback, std::any& value)
{
    // The value is a member: it is replaced only once the callback is known to have left the
    // promise alive.
    const std::weak_ptr<bool> life = m_life;
    std::any next = callback(this, value);
    if (life.expired())
        return false;
    value = std::move(next);
    return true;
}

bool Promise::runChain(std::vector<Callback>& list, std::any& value)
{
    for (Callback& callback : list)
    {
        if (!call(callback, value))
            return false;
    }
    return true;
}

bool Promise::runFinally(std::any& value)
{
    // Moved out first: a callback that settles again must not walk this list a second time.
    std::vector<Callback> walk = std::move(finallyCallbacks);
    finallyCallbacks.clear();
    const std::weak_ptr<bool> life = m_life;
    try
    {
        return runChain(walk, value);
    }
    catch (std::any&)
    {
        if (life.expired())
            return false;
        // Dropped; the list stays for a later settlement, ahead of anything added meanwhile.
        walk.insert(walk.end(), std::make_move_iterator(finallyCallbacks.begin()),
                    std::make_move_iterator(finallyCallbacks.end()));
        finallyCallbacks = std::move(walk);
    }
    return true;
}

Promise* Promise::resolve(std::any value)
{
    resolved = true;
    rejected = false;
    successValue = std::move(value);
    std::vector<Callback> walk = std::move(successCallbacks);
    successCallbacks.clear();
    const std::weak_ptr<bool> life = m_life;
    try
    {
        if (!runChain(walk, successValue))
            return nullptr;
    }
    catch (std::any& thrown)
    {
        return life.expired() ? nullptr : reject(std::move(thrown));
    }
    successCallbacks.clear();
    failureCallbacks.clear();
    return runFinally(successValue) ? this : nullptr;
}

Promise* Promise::reject(std::any value)
{
    rejected = true;
    resolved = false;
    failureValue = std::move(value);
    std::vector<Callback> walk = std::move(failureCallbacks);
    failureCallbacks.clear();
    if (!runChain(walk, failureValue))
        return nullptr;
    successCallbacks.clear();
    failureCallbacks.clear();
    return runFinally(failureValue) ? this : nullptr;
}

Promise* Promise::then(Callback onSuccess, Callback onFailure)
{
    const std::weak_ptr<bool> life = m_life;
    if (resolved)
    {
        if (!onSuccess)
            return this;
        try
        {
            if (!call(onSuccess, successValue))
                return nullptr;
        }
        catch (std::any& thrown)
        {
            if (life.expired())
                return nullptr;
            resolved = false;
            rejected = true;
            failureValue = std::move(thrown);
            if (onFailure && !call(onFailure, failureValue))
                return nullptr;
        }
    }
    else if (rejected)
    {
        if (onFailure && !call(onFailure, failureValue))
            return nullptr;
    }
    else
    {
        if (onSuccess)
            successCallbacks.push_back(std::move(onSuccess));
        if (onFailure)
            failureCallbacks.push_back(std::move(onFailure));
    }
    return this;
}

Promise* Promise::then(Callback onSuccess)
{
    if (!onSuccess || rejected)
        return this;
    if (!resolved)
    {
        successCallbacks.push_back(std::move(onSuccess));
        return this;
    }
    const std::weak_ptr<bool> life = m_life;
    try
    {
        if (!call(onSuccess, successValue))
            return nullptr;
    }
    catch (std::any& thrown)
    {
        return life.expired() ? nullptr : reject(std::move(thrown));
    }
    return this;
}

Promise* Promise::fail(Callback onFailure)
{
    if (!onFailure)
        return this;
    if (rejected && !call(onFailure, failureValue))
        return nullptr;
    failureCallbacks.push_back(std::move(onFailure));
    return this;
}

Promise* Promise::finally(Callback callback)
{
    if (!callback)
        return this;
    if (resolved)
        return call(callback, successValue) ? this : nullptr;
    if (rejected)
        return call(callback, failureValue) ? this : nullptr;
    finallyCallbacks.push_back(std::move(callback));
    return this;
}

Promise* Promise::autoReleased()
{
    autoRelease = true;
    return finally([](Promise* self, std::any value) {
        track(self);
        return value;
    });
}

Promise* Promise::track(Promise* promise)
{
    if (!promise)
        return promise;
    ensureCollector();
    if (!isTracked(promise))
        releaseList().push_back(promise);
    return promise;
}

Promise* Promise::reset()
{
    resolved = false;
    rejected = false;
    successCallbacks.clear();
    failureCallbacks.clear();
    successValue.reset();
    failureValue.reset();
    return this;
}

void Promise::collect()
{
    std::vector<Promise*>& list = releaseList();
    size_t i = 0;
    while (i < list.size())
    {
        Promise* promise = list[i];
        if (!promise->isSettled())
        {
            ++i;
            continue;
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        delete promise;
        // A destructor may have changed the list anywhere: look again from the front (only
        // pending promises lie before i, so this stays short).
        i = 0;
    }
}

} // namespace rd
