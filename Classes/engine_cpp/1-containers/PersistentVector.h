/*
 * Stores elements in equally sized heap blocks that fill one after another, so growth adds a block
 * and leaves what is already stored in place. The write position is the pair m_currentBlock and
 * m_position: append moves it forward and clear winds it back to the start. Every block before the
 * current one is full, and both the index arithmetic in at and the destruction loop in clear
 * depend on that.
 */
#pragma once
// A growable array whose elements never move: they live in fixed-size blocks, so pointers to
// them stay valid while they live. clear keeps the blocks for reuse.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/Memory.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace Vantu {

template <class T>
class PersistentVector
{
public:
    // Starting with m_position at the block size makes the vector look as if its block were full,
    // so the first append fetches one. A block size of 0 becomes 1, because at divides by it.
    explicit PersistentVector(uint32_t blockSize) : m_blockSize(blockSize ? blockSize : 1), m_position(m_blockSize) {}
    ~PersistentVector()
    {
        // Destructors have to run while the blocks still exist; the free call below sees only raw
        // memory.
        clear();
        for (void* block : m_blocks)
            VANTU_SYS_ALIGNED_FREE(block);
    }
    PersistentVector(const PersistentVector&) = delete;
    PersistentVector& operator=(const PersistentVector&) = delete;

    // The stored copy, or null when no block could be allocated (reported).
    T* append(const T& value)
    {
        if (m_position == m_blockSize)
        {
            // After clear, blocks may already exist beyond the current one. With 3 blocks and
            // m_currentBlock at -1, the test is 0 >= 3, so block 0 is reused and nothing is
            // allocated.
            if (static_cast<size_t>(m_currentBlock + 1) >= m_blocks.size())
            {
                void* newBlock = VANTU_SYS_ALIGNED_MALLOC(sizeof(T) * m_blockSize, kAlignment);
                if (!newBlock)
                {
                    VANTU_ASSERT(newBlock);
                    return nullptr;
                }
                m_blocks.push_back(newBlock);
            }
            ++m_currentBlock;
            m_position = 0;
        }
        // The copy is built directly in raw block memory. The counters move only once the
        // constructor has returned, so clear never destroys an element that was not completed.
        T* element = new (static_cast<T*>(m_blocks[static_cast<size_t>(m_currentBlock)]) + m_position) T(value);
        ++m_position;
        ++m_size;
        return element;
    }

    T& operator[](uint32_t i) { return *at(i); }
    const T& operator[](uint32_t i) const { return *const_cast<PersistentVector*>(this)->at(i); }

    uint32_t size() const { return m_size; }
    uint32_t getBlockSize() const { return m_blockSize; }
    uint32_t getAllocatedBlockCount() const { return static_cast<uint32_t>(m_blocks.size()); }
    uint32_t getUsedBlockCount() const { return static_cast<uint32_t>(m_currentBlock + 1); }
    uint32_t getElementsInBlock(uint32_t j) const
    {
        return static_cast<int32_t>(j) == m_currentBlock ? m_position : m_blockSize;
    }
    uint32_t capacity() const { return getAllocatedBlockCount() * m_blockSize; }

    void clear()
    {
        if (m_size > 0 && !std::is_trivially_destructible_v<T>)
        {
            for (int32_t j = 0; j <= m_currentBlock; ++j)
            {
                T* block = static_cast<T*>(m_blocks[static_cast<size_t>(j)]);
                const uint32_t count = getElementsInBlock(static_cast<uint32_t>(j));
                for (uint32_t k = 0; k < count; ++k)
                    block[k].~T();
            }
        }
        m_size = 0;
        m_currentBlock = -1;
        m_position = m_blockSize;
    }

private:
    static constexpr size_t kAlignment = alignof(T) > 8 ? alignof(T) : 8;

    T* at(uint32_t i)
    {
        // Out of range: reported, and a default element stands in (never a write out of bounds).
        static T s_fallback{};
        if (i >= m_size)
        {
            VANTU_ASSERT(i < size());
            s_fallback = T{};
            return &s_fallback;
        }
        const uint32_t j = i / m_blockSize;
        if (j >= m_blocks.size())
        {
            VANTU_ASSERT(j < m_blocks.size());
            s_fallback = T{};
            return &s_fallback;
        }
        // With a block size of 4, index 10 lands in block 2 at offset 2.
        return static_cast<T*>(m_blocks[j]) + (i % m_blockSize);
    }

    std::vector<void*> m_blocks;
    uint32_t m_size = 0;
    uint32_t m_blockSize;
    int32_t m_currentBlock = -1;
    uint32_t m_position;
};

} // namespace Vantu
