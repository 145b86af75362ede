#pragma once
// A message channel: named listeners called with each value sent, permanent ones on every send
// and one-shot ones on the next send only. A listener may send on the same channel or add and
// remove listeners while it runs: delivery walks a snapshot, so nothing it walks is freed. A
// listener that destroys the channel ends the send: no later listener runs.

#include "engine_cpp/1-texts/Str.h"
#include "rs/EndMark.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace rd {

template <typename T>
class MsgChan
{
public:
    struct Listener
    {
        Vantu::Str name;
        std::function<void(T)> fn;
    };
    using ListenerList = std::vector<std::shared_ptr<Listener>>;

    MsgChan() = default;
    MsgChan(const MsgChan&) = delete;
    MsgChan& operator=(const MsgChan&) = delete;
    virtual ~MsgChan() { m_end.end(); }

    // An empty callable is refused (it could only throw when called).
    bool add(const char* name, std::function<void(T)> fn) { return addTo(permanent, name, std::move(fn)); }
    bool addOnce(const char* name, std::function<void(T)> fn) { return addTo(once, name, std::move(fn)); }

    // Removes every listener of that name from both lists; whether one was found.
    bool remove(const char* name)
    {
        const size_t before = permanent.size() + once.size();
        auto named = [name](const std::shared_ptr<Listener>& l) {
            return name && std::strcmp(l->name.c_str(), name) == 0;
        };
        permanent.erase(std::remove_if(permanent.begin(), permanent.end(), named), permanent.end());
        once.erase(std::remove_if(once.begin(), once.end(), named), once.end());
        return permanent.size() + once.size() != before;
    }

    void clear()
    {
        permanent.clear();
        once.clear();
    }

    virtual void send(T value)
    {
        const bool outer = !delivering;
        delivering = true;
        // A listener may destroy the channel it is called from.
        const rs::EndMark::Scope life(m_end);
        const ListenerList permanentNow = permanent;
        if (!deliver(permanentNow, value, life))
            return;
        // The one-shots of this send leave the list before they run: one added while they run
        // waits for the next send.
        ListenerList onceNow;
        onceNow.swap(once);
        if (!deliver(onceNow, value, life))
            return;
        if (outer)
            delivering = false;
    }

    ListenerList permanent;
    ListenerList once;
    bool delivering = false;

private:
    // False when a listener destroyed the channel.
    static bool deliver(const ListenerList& listeners, const T& value, const rs::EndMark::Scope& life)
    {
        for (const auto& l : listeners)
        {
            l->fn(value);
            if (life.ended())
                return false;
        }
        return true;
    }

    rs::EndMark m_end;

    static bool addTo(ListenerList& list, const char* name, std::function<void(T)> fn)
    {
        if (!fn)
            return false;
        auto l = std::make_shared<Listener>();
        l->name = name ? name : "";
        l->fn = std::move(fn);
        list.push_back(std::move(l));
        return true;
    }
};

} // namespace rd
