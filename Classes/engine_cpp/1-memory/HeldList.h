#pragma once
// A list of callables that its own entries may change while it is walked. A walk (`hooks(args)`
// or `hooks.walk(visit)`) calls the entries present when it starts, in order; an entry erased
// meanwhile is skipped, and freed only once the outermost walk has returned; an entry added
// meanwhile waits for the next walk. A list destroyed by one of its entries hands them to the
// running walk, which frees them once the entry returns and touches nothing else (the walk then
// gives false). Each entry is a HeldFn, so an entry that replaces or clears itself while it runs
// is safe as well.
//
// The container operations the callers use keep their spelling: push_back, emplace_back,
// push_front, erase of an entry, clear, size, empty, front, back, [i] and iteration (over the
// entries present now; iteration is for reading and editing, the walks are for calling).

#include "engine_cpp/1-memory/HeldFn.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vantu {

template <class Signature>
class HeldList;

template <class R, class... Args>
class HeldList<R(Args...)>
{
    struct Entry
    {
        HeldFn<R(Args...)> fn;
        bool removed = false;
    };
    using Entries = std::vector<Entry*>;

public:
    using value_type = HeldFn<R(Args...)>;
    using size_type = std::size_t;

    template <class Base, class Value>
    class Iter
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::remove_const_t<Value>;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;

        Iter() = default;
        explicit Iter(Base at) : m_at(at) {}
        template <class B, class V, class = std::enable_if_t<std::is_convertible_v<B, Base>>>
        Iter(const Iter<B, V>& other) : m_at(other.base())
        {
        }
        reference operator*() const { return (*m_at)->fn; }
        pointer operator->() const { return &(*m_at)->fn; }
        reference operator[](difference_type n) const { return m_at[n]->fn; }
        Iter& operator++()
        {
            ++m_at;
            return *this;
        }
        Iter operator++(int) { return Iter(m_at++); }
        Iter& operator--()
        {
            --m_at;
            return *this;
        }
        Iter operator--(int) { return Iter(m_at--); }
        Iter& operator+=(difference_type n)
        {
            m_at += n;
            return *this;
        }
        Iter& operator-=(difference_type n)
        {
            m_at -= n;
            return *this;
        }
        friend Iter operator+(Iter i, difference_type n) { return i += n; }
        friend Iter operator-(Iter i, difference_type n) { return i -= n; }
        friend difference_type operator-(const Iter& a, const Iter& b) { return a.m_at - b.m_at; }
        friend bool operator==(const Iter& a, const Iter& b) { return a.m_at == b.m_at; }
        friend bool operator!=(const Iter& a, const Iter& b) { return a.m_at != b.m_at; }
        friend bool operator<(const Iter& a, const Iter& b) { return a.m_at < b.m_at; }
        Base base() const { return m_at; }

    private:
        Base m_at{};
    };
    using iterator = Iter<typename Entries::iterator, value_type>;
    using const_iterator = Iter<typename Entries::const_iterator, const value_type>;

    HeldList() = default;
    HeldList(const HeldList& other) { copyFrom(other); }
    HeldList(HeldList&& other) noexcept { take(other); }
    ~HeldList();
    HeldList& operator=(const HeldList& other)
    {
        if (this != &other)
        {
            clear();
            copyFrom(other);
        }
        return *this;
    }
    HeldList& operator=(HeldList&& other)
    {
        if (this != &other)
        {
            clear();
            if (m_walks)
            {
                // Walked now: keep this list's walks, take only the entries.
                m_entries.swap(other.m_entries);
                return *this;
            }
            take(other);
        }
        return *this;
    }

    template <class F>
    value_type& push_back(F&& fn)
    {
        m_entries.push_back(make(std::forward<F>(fn)));
        return m_entries.back()->fn;
    }
    template <class F>
    value_type& emplace_back(F&& fn)
    {
        return push_back(std::forward<F>(fn));
    }
    template <class F>
    value_type& push_front(F&& fn)
    {
        m_entries.insert(m_entries.begin(), make(std::forward<F>(fn)));
        return m_entries.front()->fn;
    }
    iterator erase(const_iterator at)
    {
        auto it = m_entries.begin() + (at.base() - m_entries.cbegin());
        retire(*it);
        return iterator(m_entries.erase(it));
    }
    iterator erase(const_iterator first, const_iterator last)
    {
        auto from = m_entries.begin() + (first.base() - m_entries.cbegin());
        auto to = m_entries.begin() + (last.base() - m_entries.cbegin());
        for (auto it = from; it != to; ++it)
            retire(*it);
        return iterator(m_entries.erase(from, to));
    }
    // The entry at that address (from push_back or iteration); false when it is not in the list.
    bool remove(const value_type* entry)
    {
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [entry](Entry* e) { return &e->fn == entry; });
        if (it == m_entries.end())
            return false;
        retire(*it);
        m_entries.erase(it);
        return true;
    }
    void clear()
    {
        Entries gone;
        gone.swap(m_entries);
        for (Entry* e : gone)
            retire(e);
    }
    void pop_back()
    {
        retire(m_entries.back());
        m_entries.pop_back();
    }
    void pop_front() { erase(cbegin()); }

    size_type size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }
    value_type& operator[](size_type i) { return m_entries[i]->fn; }
    const value_type& operator[](size_type i) const { return m_entries[i]->fn; }
    value_type& front() { return m_entries.front()->fn; }
    const value_type& front() const { return m_entries.front()->fn; }
    value_type& back() { return m_entries.back()->fn; }
    const value_type& back() const { return m_entries.back()->fn; }
    iterator begin() noexcept { return iterator(m_entries.begin()); }
    iterator end() noexcept { return iterator(m_entries.end()); }
    const_iterator begin() const noexcept { return const_iterator(m_entries.begin()); }
    const_iterator end() const noexcept { return const_iterator(m_entries.end()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    // Whether a walk of this list is running now.
    bool walking() const noexcept { return m_walks != nullptr; }

    // Calls every entry present now with the same arguments. False when an entry destroyed the
    // list (nothing of it may be touched then).
    bool operator()(Args... args) const
    {
        return walk([&](value_type& fn) { fn(args...); });
    }

    // visit(entry) for every entry present now; a visit that returns false stops the walk. False
    // when a visit destroyed the list.
    template <class Visit>
    bool walk(Visit&& visit) const;

private:
    // One running walk, on its own stack; innermost first.
    struct Walk
    {
        HeldList* list;
        Walk* outer;
        bool destroyed = false;
        // Entries of a list destroyed during this (outermost) walk.
        Entries orphans;
    };

    template <class F>
    static Entry* make(F&& fn)
    {
        Entry* e = new Entry();
        e->fn = std::forward<F>(fn);
        return e;
    }
    // Out of the list; freed at once unless a walk runs (the entry may be the running one).
    void retire(Entry* e)
    {
        e->removed = true;
        if (m_walks)
            m_graveyard.push_back(e);
        else
            delete e;
    }
    void copyFrom(const HeldList& other)
    {
        m_entries.reserve(other.m_entries.size());
        for (Entry* e : other.m_entries)
            m_entries.push_back(make(e->fn));
    }
    void take(HeldList& other) noexcept
    {
        m_entries.swap(other.m_entries);
        m_graveyard.swap(other.m_graveyard);
        m_walks = other.m_walks;
        other.m_walks = nullptr;
        for (Walk* w = m_walks; w; w = w->outer)
            w->list = this;
    }
    // After a visit: whether the list died; the outermost walk then frees what it left.
    static bool diedDuring(Walk& walk)
    {
        if (!walk.destroyed)
            return false;
        if (!walk.outer)
        {
            for (Entry* e : walk.orphans)
                delete e;
        }
        return true;
    }
    void endWalk(Walk& walk)
    {
        m_walks = walk.outer;
        if (m_walks)
            return;
        Entries dead;
        dead.swap(m_graveyard);
        for (Entry* e : dead)
            delete e;
    }

    Entries m_entries;
    // A walk changes none of what the list holds: a const list is walked as well.
    mutable Entries m_graveyard;
    mutable Walk* m_walks = nullptr;
};

template <class R, class... Args>
HeldList<R(Args...)>::~HeldList()
{
    if (!m_walks)
    {
        for (Entry* e : m_entries)
            delete e;
        for (Entry* e : m_graveyard)
            delete e;
        return;
    }
    // Destroyed by one of its own entries: the outermost walk frees them once it returns.
    Walk* last = m_walks;
    while (last->outer)
        last = last->outer;
    for (Entries* list : {&m_entries, &m_graveyard})
    {
        for (Entry* e : *list)
        {
            e->removed = true;
            last->orphans.push_back(e);
        }
    }
    for (Walk* w = m_walks; w; w = w->outer)
        w->destroyed = true;
}

template <class R, class... Args>
template <class Visit>
bool HeldList<R(Args...)>::walk(Visit&& visit) const
{
    if (m_entries.empty())
        return true;
    const boost::container::small_vector<Entry*, 8> present(m_entries.begin(), m_entries.end());
    Walk walk{const_cast<HeldList*>(this), m_walks};
    m_walks = &walk;
    for (Entry* e : present)
    {
        if (e->removed || !e->fn)
            continue;
        if constexpr (std::is_convertible_v<decltype(visit(e->fn)), bool>)
        {
            const bool goOn = visit(e->fn);
            if (diedDuring(walk))
                return false;
            if (!goOn)
                break;
        }
        else
        {
            visit(e->fn);
            if (diedDuring(walk))
                return false;
        }
    }
    walk.list->endWalk(walk);
    return true;
}

} // namespace Vantu
