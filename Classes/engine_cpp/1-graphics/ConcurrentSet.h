#pragma once
// A fixed-capacity, append-only registry of descriptions named by 8-bit indices. Lookups and the
// first search take no lock; insertion searches again under the lock, so each distinct
// description gets exactly one index. Nothing is ever removed.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-threads/LightweightMutex.h"
#include "engine_cpp/1-graphics/GraphicStateIdx.h"
#include "engine_cpp/1-graphics/GraphicStates.h"

#include <atomic>
#include <cstdint>

namespace Vantu {

template <typename T, uint32_t kCapacity>
class ConcurrentSet
{
    // Index 255 is "none", so at most 255 entries (0 to 254).
    static_assert(kCapacity > 0 && kCapacity <= kStateIdxInvalid);

public:
    ConcurrentSet()
        : m_capacity(static_cast<uint8_t>(kCapacity)), m_entries(new T[kCapacity]), m_hashes(new uint32_t[kCapacity])
    {
    }
    ~ConcurrentSet()
    {
        delete[] m_entries;
        delete[] m_hashes;
    }
    ConcurrentSet(const ConcurrentSet&) = delete;
    ConcurrentSet& operator=(const ConcurrentSet&) = delete;

    // The index of the description, registered when new; 255 when the set is full.
    uint8_t insert(const T& desc)
    {
        const uint32_t hash = hashState(desc);
        int32_t found = find(desc, hash, m_size.load(std::memory_order_seq_cst));
        if (found >= 0)
            return static_cast<uint8_t>(found);

        LightweightMutex::ScopedLock lock(&m_lock);
        const int32_t size = m_size.load(std::memory_order_relaxed);
        found = find(desc, hash, size);
        if (found >= 0)
            return static_cast<uint8_t>(found);
        if (!(size < m_capacity))
        {
            VANTU_REPORT(kAssertCategoryEngineImportant, "m_size.load_Relaxed() < m_capacity",
                         "GraphicContext: ConcurrentSet full!");
            return kStateIdxInvalid;
        }
        m_entries[size] = desc;
        m_hashes[size] = hash;
        // Publishes the entry to the lock-free readers.
        m_size.fetch_add(1, std::memory_order_seq_cst);
        return static_cast<uint8_t>(size);
    }

    // The registered description, or null (reported) for an index not registered.
    const T* get(uint8_t _idx) const
    {
        if (!(_idx < m_size.load(std::memory_order_acquire)))
        {
            VANTU_REPORT(-1, "_idx < m_size.load_Relaxed()");
            return nullptr;
        }
        return &m_entries[_idx];
    }

    int32_t size() const { return m_size.load(std::memory_order_acquire); }
    uint32_t capacity() const { return m_capacity; }

private:
    int32_t find(const T& desc, uint32_t hash, int32_t size) const
    {
        for (int32_t i = 0; i < size; ++i)
        {
            // A hash shared by two different descriptions must not alias them.
            if (m_hashes[i] == hash && isSameState(m_entries[i], desc))
                return i;
        }
        return -1;
    }

    uint8_t m_capacity;
    std::atomic<int32_t> m_size{0};
    T* m_entries;
    uint32_t* m_hashes;
    LightweightMutex m_lock{10000};
};

} // namespace Vantu
