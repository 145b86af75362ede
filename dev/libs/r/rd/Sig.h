#pragma once
// Signals: an owner keeps one and triggers it; persistent handlers run at every trigger, one-shot
// handlers at the next one only. The pointer that add and addOnce return identifies the handler
// for remove until it is removed, cleared, consumed or the signal dies.
//
// Callbacks may change the signal they run in, and may even destroy it:
// - each step of a trigger walks the handlers present when it starts; a handler removed
//   meanwhile is skipped, and freed only once the outermost trigger has returned, so a running
//   callback is never freed under itself;
// - a one-shot handler added by a one-shot callback waits for the next trigger (re-arming);
// - a signal destroyed by one of its callbacks hands its handlers to the running trigger, which
//   frees them after the callback returns and touches nothing else (trigger then gives false).
// An empty callback is kept but never called.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <any>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace rd {

template <typename... Args>
struct SignalHandlerOf
{
    Vantu::Str name;
    Vantu::HeldFn<void(Args...)> callback;
    // Taken out during a trigger; freed when the outermost trigger ends.
    bool removed = false;
    // Kept by clearUserHandlers: it watches the owner's life for the framework (a watch, a
    // widget's link to its part), not for the owner's user.
    bool watcher = false;
};

template <typename... Args>
class SigOf
{
public:
    using Handler = SignalHandlerOf<Args...>;
    using Callback = std::function<void(Args...)>;

    SigOf() : payload(static_cast<void*>(nullptr)) {}
    ~SigOf();
    SigOf(const SigOf&) = delete;
    SigOf& operator=(const SigOf&) = delete;

    Handler* add(Callback callback) { return add(nullptr, std::move(callback)); }
    Handler* add(const char* handlerName, Callback callback)
    {
        Handler* h = new Handler();
        h->name.set(handlerName ? handlerName : "");
        h->callback = std::move(callback);
        handlers.push_back(h);
        return h;
    }
    Handler* addOnce(Callback callback)
    {
        Handler* h = new Handler();
        h->callback = std::move(callback);
        onceHandlers.push_back(h);
        return h;
    }
    // add and addOnce for a watcher of the owner's life, which clearUserHandlers keeps.
    Handler* addWatcher(Callback callback)
    {
        Handler* h = add(std::move(callback));
        h->watcher = true;
        return h;
    }
    Handler* addOnceWatcher(Callback callback)
    {
        Handler* h = addOnce(std::move(callback));
        h->watcher = true;
        return h;
    }
    // Persistent handlers first; a pointer of neither list is left alone.
    void remove(Handler* handler);
    // The first handler of that name, persistent ones first.
    void remove(const char* handlerName);
    void clear();
    // clear, but the watchers stay, in their order: an owner reset for reuse still tells those
    // watching it when it ends.
    void clearUserHandlers();
    // False when a callback destroyed the signal (nothing of it may be touched then).
    bool trigger(Args... args);
    bool empty() const { return handlers.empty() && onceHandlers.empty(); }
    void im();

    Vantu::Str name;
    // Owner data; the signal never reads it.
    std::any payload;
    std::vector<Handler*> handlers;
    std::vector<Handler*> onceHandlers;
    bool triggering = false;
    int32_t triggerCount = 0;

private:
    using Snapshot = boost::container::small_vector<Handler*, 8>;

    // One running trigger, on its own stack; innermost first.
    struct Frame
    {
        Frame* outer = nullptr;
        bool destroyed = false;
        // The one-shot handlers this trigger took (no longer in onceHandlers).
        Snapshot* taken = nullptr;
        // Handlers left by a signal destroyed during this (outermost) trigger.
        std::vector<Handler*> orphans;
    };

    // Out of its list; freed at once unless a trigger runs.
    void retire(Handler* h)
    {
        h->removed = true;
        if (m_frames)
            m_graveyard.push_back(h);
        else
            delete h;
    }
    static bool eraseFrom(std::vector<Handler*>& list, Handler* h)
    {
        auto it = std::find(list.begin(), list.end(), h);
        if (it == list.end())
            return false;
        list.erase(it);
        return true;
    }
    Frame* outermost() const
    {
        Frame* f = m_frames;
        while (f && f->outer)
            f = f->outer;
        return f;
    }
    // After a callback: whether the signal died; the outermost trigger then frees what it left.
    static bool diedDuring(Frame& frame, Snapshot* taken);

    Frame* m_frames = nullptr;
    std::vector<Handler*> m_graveyard;
};

template <typename... Args>
SigOf<Args...>::~SigOf()
{
    if (!m_frames)
    {
        for (Handler* h : handlers)
            delete h;
        for (Handler* h : onceHandlers)
            delete h;
        for (Handler* h : m_graveyard)
            delete h;
        return;
    }
    // Destroyed by one of its own callbacks: the running triggers free the handlers later.
    Frame* last = outermost();
    for (std::vector<Handler*>* list : {&handlers, &onceHandlers, &m_graveyard})
    {
        for (Handler* h : *list)
        {
            h->removed = true;
            last->orphans.push_back(h);
        }
    }
    for (Frame* f = m_frames; f; f = f->outer)
    {
        f->destroyed = true;
        // The one-shot handlers each trigger took are freed by it; the outermost frees them all.
        if (f->taken && f != last)
        {
            for (Handler* h : *f->taken)
            {
                h->removed = true;
                last->orphans.push_back(h);
            }
            f->taken->clear();
        }
    }
}

template <typename... Args>
void SigOf<Args...>::remove(Handler* handler)
{
    if (!handler)
        return;
    if (eraseFrom(handlers, handler) || eraseFrom(onceHandlers, handler))
    {
        retire(handler);
        return;
    }
    // A one-shot handler that a running trigger has taken: skipped there, freed by it.
    for (Frame* f = m_frames; f; f = f->outer)
    {
        if (f->taken && std::find(f->taken->begin(), f->taken->end(), handler) != f->taken->end())
        {
            handler->removed = true;
            return;
        }
    }
}

template <typename... Args>
void SigOf<Args...>::remove(const char* handlerName)
{
    const char* wanted = handlerName ? handlerName : "";
    for (std::vector<Handler*>* list : {&handlers, &onceHandlers})
    {
        for (auto it = list->begin(); it != list->end(); ++it)
        {
            if (std::strcmp((*it)->name.c_str(), wanted) == 0)
            {
                Handler* h = *it;
                list->erase(it);
                retire(h);
                return;
            }
        }
    }
}

template <typename... Args>
void SigOf<Args...>::clear()
{
    std::vector<Handler*> persistent;
    std::vector<Handler*> once;
    persistent.swap(handlers);
    once.swap(onceHandlers);
    for (Handler* h : persistent)
        retire(h);
    for (Handler* h : once)
        retire(h);
    for (Frame* f = m_frames; f; f = f->outer)
    {
        if (f->taken)
        {
            for (Handler* h : *f->taken)
                h->removed = true;
        }
    }
}

template <typename... Args>
void SigOf<Args...>::clearUserHandlers()
{
    std::vector<Handler*> users;
    for (std::vector<Handler*>* list : {&handlers, &onceHandlers})
    {
        auto firstUser = std::stable_partition(list->begin(), list->end(), [](Handler* h) { return h->watcher; });
        users.insert(users.end(), firstUser, list->end());
        list->erase(firstUser, list->end());
    }
    for (Handler* h : users)
        retire(h);
    for (Frame* f = m_frames; f; f = f->outer)
    {
        if (f->taken)
        {
            for (Handler* h : *f->taken)
            {
                if (!h->watcher)
                    h->removed = true;
            }
        }
    }
}

template <typename... Args>
bool SigOf<Args...>::diedDuring(Frame& frame, Snapshot* taken)
{
    if (!frame.destroyed)
        return false;
    if (!frame.outer)
    {
        for (Handler* h : frame.orphans)
            delete h;
        if (taken)
        {
            for (Handler* h : *taken)
                delete h;
        }
    }
    return true;
}

template <typename... Args>
bool SigOf<Args...>::trigger(Args... args)
{
    ++triggerCount;
    triggering = true;
    Frame frame;
    frame.outer = m_frames;
    m_frames = &frame;

    // Persistent handlers present now, in order.
    if (!handlers.empty())
    {
        Snapshot persistent(handlers.begin(), handlers.end());
        for (Handler* h : persistent)
        {
            if (h->removed || !h->callback)
                continue;
            h->callback(args...);
            if (diedDuring(frame, nullptr))
                return false;
        }
    }

    // One-shot handlers present now, those added by the persistent callbacks included; those
    // added from here on stay for the next trigger.
    if (!onceHandlers.empty())
    {
        Snapshot taken(onceHandlers.begin(), onceHandlers.end());
        onceHandlers.clear();
        frame.taken = &taken;
        for (Handler* h : taken)
        {
            if (h->removed || !h->callback)
                continue;
            h->callback(args...);
            if (diedDuring(frame, &taken))
                return false;
        }
        frame.taken = nullptr;
        for (Handler* h : taken)
            delete h;
    }

    m_frames = frame.outer;
    if (!m_frames)
    {
        triggering = false;
        std::vector<Handler*> dead;
        dead.swap(m_graveyard);
        for (Handler* h : dead)
            delete h;
    }
    return true;
}

using SignalHandler = SignalHandlerOf<>;
using Sig = SigOf<>;

extern template class SigOf<>;
extern template class SigOf<const Vantu::Vector2&>;

} // namespace rd
