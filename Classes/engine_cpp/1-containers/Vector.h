/*
 * Holds its values in one contiguous block, with m_size counting the live elements and m_capacity
 * the slots available. All growth goes through reserve, which copies the bytes into a larger block
 * and frees the old one, so pointers, references and iterators taken earlier are invalid
 * afterwards. Trivially copyable types have trivial destructors, which is why clear and pop_back
 * merely lower the count. Access with a bad index is reported and then redirected to a per-thread
 * scratch element.
 */
#pragma once
// The engine's growable array of plain values on the system allocator.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/Memory.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace Vantu {

template <typename T>
class Vector
{
    // Growth copies bytes, so only plain values may live here.
    static_assert(std::is_trivially_copyable_v<T>, "Vantu::Vector holds trivially copyable values only");

public:
    Vector() = default;
    // The member initialisers have already set size, capacity and pointer to empty here, so the
    // assignment starts from a valid vector.
    Vector(const Vector& o) { *this = o; }
    Vector(Vector&& o) noexcept : m_size(o.m_size), m_capacity(o.m_capacity), m_data(o.m_data)
    {
        // The source must give up the block, or its destructor would free memory this vector now
        // owns.
        o.m_size = 0;
        o.m_capacity = 0;
        o.m_data = nullptr;
    }
    ~Vector()
    {
        if (m_data)
            sysFree(m_data, __FILE__, __LINE__);
    }

    Vector& operator=(const Vector& o)
    {
        if (&o == this)
            return *this;
        // With the size at 0, reserve does not copy old elements that are about to be overwritten.
        // A block that is already large enough is kept.
        m_size = 0;
        reserve(o.m_size);
        if (o.m_size)
            memcpy(static_cast<void*>(m_data), o.m_data, o.m_size * sizeof(T));
        m_size = o.m_size;
        return *this;
    }
    Vector& operator=(Vector&& o) noexcept
    {
        if (&o == this)
            return *this;
        if (m_data)
            sysFree(m_data, __FILE__, __LINE__);
        m_size = o.m_size;
        m_capacity = o.m_capacity;
        m_data = o.m_data;
        o.m_size = 0;
        o.m_capacity = 0;
        o.m_data = nullptr;
        return *this;
    }

    uint64_t size() const { return m_size; }
    uint64_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T* begin() { return m_data; }
    const T* begin() const { return m_data; }
    T* end() { return m_data + m_size; }
    const T* end() const { return m_data + m_size; }

    T& operator[](uint64_t i)
    {
        if (i >= m_size) [[unlikely]]
            return outOfRange();
        return m_data[i];
    }
    const T& operator[](uint64_t i) const { return const_cast<Vector*>(this)->operator[](i); }

    T& back()
    {
        if (m_size == 0) [[unlikely]]
            return emptyLast();
        return m_data[m_size - 1];
    }
    const T& back() const { return const_cast<Vector*>(this)->back(); }

    void pop_back()
    {
        if (m_size == 0) [[unlikely]]
        {
            emptyLast();
            return;
        }
        --m_size;
    }

    void reserve(uint64_t n)
    {
        if (m_capacity >= n)
            return;
        T* block = static_cast<T*>(sysMalloc(n * sizeof(T), __FILE__, __LINE__));
        if (!block) [[unlikely]]
            fatalError("block != nullptr", __FILE__, __LINE__, "Vantu::Vector: out of memory (%llu elements)",
                       static_cast<unsigned long long>(n));
        // The old elements are copied before their block is freed, and the members change only
        // after both steps.
        if (m_size)
            memcpy(static_cast<void*>(block), m_data, m_size * sizeof(T));
        if (m_data)
            sysFree(m_data, __FILE__, __LINE__);
        m_data = block;
        m_capacity = n;
    }

    // New elements are zero-filled.
    void resize(uint64_t n)
    {
        if (m_capacity < n)
            reserve(n);
        // Shrinking leaves the old bytes in place, so growing again has to clear them or former
        // values would reappear.
        if (n > m_size)
            memset(static_cast<void*>(m_data + m_size), 0, (n - m_size) * sizeof(T));
        m_size = n;
    }

    void clear() { m_size = 0; }

    void push_back(const T& val)
    {
        // std::less gives a total order over pointers, while the built-in < is unspecified for
        // pointers into unrelated objects.
        const bool inside = !std::less<const T*>()(&val, begin()) && std::less<const T*>()(&val, end());
        if (inside) [[unlikely]]
        {
            VANTU_REPORT(-1, "&val < begin() || &val >= end()");
        }
        // Taken before growing: the growth frees the block an element of this vector lives in.
        const T copy = val;
        // Capacity runs 0, 4, 8, 16 and so on; doubling keeps the average cost of an append
        // constant.
        if (m_size == m_capacity)
            reserve(m_capacity == 0 ? 4 : 2 * m_capacity);
        m_data[m_size++] = copy;
    }

private:
    // After the assertion a bad index reaches a zeroed scratch element, never memory outside.
    T& outOfRange()
    {
        VANTU_REPORT(-1, "i < m_size");
        return scratch();
    }
    T& emptyLast()
    {
        VANTU_REPORT(-1, "m_size > 0");
        return scratch();
    }
    static T& scratch()
    {
        // One element per thread and type, cleared on each call so that a write through an earlier
        // bad access is not read back.
        static thread_local T s_scratch;
        memset(static_cast<void*>(&s_scratch), 0, sizeof(T));
        return s_scratch;
    }

    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
    T* m_data = nullptr;
};

} // namespace Vantu
