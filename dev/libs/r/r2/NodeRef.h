#pragma once
// Watched references to nodes and batch elements, for every pointer to one kept outside the
// tree's own links (a scene's focus and over targets, a manager's current object, a tool's
// selection, a part a node made and keeps by name): a reference reads null once its object
// ended (destroyed, deleted, or gone back to its pool, whether or not the pool handed it out
// again), so the next use finds nothing rather than freed memory. It is copied, assigned,
// compared and called through like the pointer it replaces. An object nobody watches pays one
// pointer and no allocation. Main thread only.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace r2 {

class Node;
class BatchElem;

// Shared by an object and its references: the object clears `object` at its end, and the last
// of the two to let go frees the block.
struct LifeBlock
{
    const void* object = nullptr;
    uint32_t refs = 0;
};

namespace life {
// The block of a live object with one more reference on it; null for null and for an object that
// ended already (its references read null at once).
LifeBlock* watch(const Node* node);
LifeBlock* watch(const BatchElem* elem);
// Drops a reference; frees the block once its object ended too.
inline void unwatch(LifeBlock* block)
{
    if (block && --block->refs == 0 && !block->object)
        delete block;
}
// The object's side, at its end: its references read null from here on.
inline void end(LifeBlock*& block)
{
    if (!block)
        return;
    block->object = nullptr;
    if (block->refs == 0)
        delete block;
    block = nullptr;
}
} // namespace life

template <class T>
class LiveRef
{
public:
    LiveRef() = default;
    LiveRef(std::nullptr_t) {}
    LiveRef(T* object) : m_object(object), m_block(life::watch(object)) {}
    LiveRef(const LiveRef& other) : m_object(other.m_object), m_block(other.m_block)
    {
        if (m_block)
            ++m_block->refs;
    }
    LiveRef(LiveRef&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr)), m_block(std::exchange(other.m_block, nullptr))
    {
    }
    ~LiveRef() { life::unwatch(m_block); }
    LiveRef& operator=(const LiveRef& other)
    {
        LiveRef copy(other);
        swap(copy);
        return *this;
    }
    LiveRef& operator=(LiveRef&& other) noexcept
    {
        LiveRef moved(std::move(other));
        swap(moved);
        return *this;
    }
    LiveRef& operator=(T* object)
    {
        LiveRef next(object);
        swap(next);
        return *this;
    }
    LiveRef& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    // The object while it lives, else null.
    T* get() const { return m_block && m_block->object ? m_object : nullptr; }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }
    void reset()
    {
        life::unwatch(m_block);
        m_block = nullptr;
        m_object = nullptr;
    }

private:
    void swap(LiveRef& other) noexcept
    {
        std::swap(m_object, other.m_object);
        std::swap(m_block, other.m_block);
    }

    T* m_object = nullptr;
    LifeBlock* m_block = nullptr;
};

// The names the code uses: a node of kind T, an element of kind T.
template <class T = Node>
using NodeRef = LiveRef<T>;
template <class T = BatchElem>
using ElemRef = LiveRef<T>;

} // namespace r2
