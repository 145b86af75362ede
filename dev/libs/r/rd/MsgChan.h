#pragma once
// A message channel: named listeners called with each value sent, permanent ones on every send
// and one-shot ones on the next send only. A listener may send on the same channel or add and
// remove listeners while it runs: delivery walks a snapshot, so nothing it walks is freed, and a
// listener removed meanwhile (by remove or clear, also a one-shot this send has already taken)
// is skipped. A listener that destroys the channel ends the send: no later listener runs.

#include "engine_cpp/1-memory/HeldFn.h"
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
        Vantu::HeldFn<void(T)> fn;
        // Taken out while a send still holds it: that send skips it.
        bool removed = false;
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
        if (!name)
            return false;
        bool found = false;
        auto named = [name, &found](const std::shared_ptr<Listener>& l) {
            if (std::strcmp(l->name.c_str(), name) != 0)
                return false;
            l->removed = true;
            found = true;
            return true;
        };
        permanent.erase(std::remove_if(permanent.begin(), permanent.end(), named), permanent.end());
        once.erase(std::remove_if(once.begin(), once.end(), named), once.end());
        // One-shots that running sends have taken but not yet called.
        for (Sending* s = m_sends; s; s = s->outer)
        {
            if (s->once)
                std::for_each(s->once->begin(), s->once->end(), named);
        }
        return found;
    }

    void clear()
    {
        for (ListenerList* list : {&permanent, &once})
        {
            for (const auto& l : *list)
                l->removed = true;
            list->clear();
        }
        for (Sending* s = m_sends; s; s = s->outer)
        {
            if (s->once)
            {
                for (const auto& l : *s->once)
                    l->removed = true;
            }
        }
    }

    virtual void send(T value)
    {
        const bool outer = !delivering;
        delivering = true;
        // A listener may destroy the channel it is called from.
        const rs::EndMark::Scope life(m_end);
        SendFrame frame(*this, life);
        const ListenerList permanentNow = permanent;
        if (!deliver(permanentNow, &permanent, value, life))
            return;
        // The one-shots of this send leave the list before they run: one added while they run
        // waits for the next send.
        ListenerList onceNow;
        onceNow.swap(once);
        frame.sending.once = &onceNow;
        if (!deliver(onceNow, nullptr, value, life))
            return;
        if (outer)
            delivering = false;
    }

    ListenerList permanent;
    ListenerList once;
    bool delivering = false;

private:
    // One running send, on its own stack; innermost first. remove and clear reach the one-shots
    // it has taken through it.
    struct Sending
    {
        const ListenerList* once = nullptr;
        Sending* outer = nullptr;
    };
    class SendFrame
    {
    public:
        SendFrame(MsgChan& chan, const rs::EndMark::Scope& life) : m_chan(chan), m_life(life)
        {
            sending.outer = chan.m_sends;
            chan.m_sends = &sending;
        }
        ~SendFrame()
        {
            // A channel destroyed meanwhile is not touched.
            if (!m_life.ended())
                m_chan.m_sends = sending.outer;
        }
        SendFrame(const SendFrame&) = delete;
        SendFrame& operator=(const SendFrame&) = delete;
        Sending sending;

    private:
        MsgChan& m_chan;
        const rs::EndMark::Scope& m_life;
    };

    // False when a listener destroyed the channel. With a live list, a listener is called only
    // while it is still in it: the list is public, and one erased straight from it is skipped.
    static bool deliver(const ListenerList& listeners, const ListenerList* live, const T& value,
                        const rs::EndMark::Scope& life)
    {
        for (const auto& l : listeners)
        {
            if (l->removed || (live && std::find(live->begin(), live->end(), l) == live->end()))
                continue;
            l->fn(value);
            if (life.ended())
                return false;
        }
        return true;
    }

    rs::EndMark m_end;
    Sending* m_sends = nullptr;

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
