#pragma once
// A count followed by inline storage for a fixed capacity. Past the capacity an append asserts
// and is dropped; a bad index asserts and is kept inside the storage.

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstdint>

namespace Vantu {

template <typename T, uint32_t CAPACITY>
class FixedArray
{
    static_assert(CAPACITY > 0, "a fixed array holds at least one element");

public:
    using value_type = T;

    uint32_t size() const { return m_size; }
    static constexpr uint32_t capacity() { return CAPACITY; }
    bool empty() const { return m_size == 0; }
    bool full() const { return m_size == CAPACITY; }
    void clear() { m_size = 0; }

    // False when the array was full (the value is not stored).
    bool push_back(const T& value)
    {
        if (m_size >= CAPACITY)
        {
            VANTU_ASSERT(m_size < CAPACITY);
            return false;
        }
        m_data[m_size++] = value;
        return true;
    }

    void pop_back()
    {
        if (m_size > 0)
            --m_size;
    }

    void resize(uint32_t size)
    {
        if (size > CAPACITY)
        {
            VANTU_ASSERT(size <= CAPACITY);
            size = CAPACITY;
        }
        m_size = size;
    }

    T& operator[](uint32_t i) { return m_data[checked(i)]; }
    const T& operator[](uint32_t i) const { return m_data[checked(i)]; }
    T& back() { return (*this)[m_size - 1]; }
    const T& back() const { return (*this)[m_size - 1]; }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }

private:
    uint32_t checked(uint32_t i) const
    {
        if (i < m_size)
            return i;
        VANTU_ASSERT(i < m_size);
        return i < CAPACITY ? i : CAPACITY - 1;
    }

    uint32_t m_size = 0;
    T m_data[CAPACITY];
};

} // namespace Vantu
