#pragma once
// The memory manager: the global heap plus a table of up to 8 custom heaps, each owning an
// address range, so that a free finds its heap from the block's address alone.

#include "engine_cpp/1-memory/Memory.h"

namespace Vantu {

class MemoryMgr
{
public:
    // Backed by the aligned system allocator; owns no address range.
    class GlobalHeap final : public MemoryHeap
    {
    public:
        void* alloc(uint64_t size, uint64_t alignment, const char* file, int32_t line) override;
        void* realloc(void* block, uint64_t size, uint64_t alignment, const char* file, int32_t line) override;
        void free(void* block, const char* file, int32_t line) override;
        Range getRange() override { return {0, 0}; }
        const char* getName() override { return "GlobalHeap"; }
    };

    static constexpr int32_t kMaxCustomHeaps = 8;

    MemoryMgr();

    // Built in static storage on first use and never destroyed: the first allocation of the
    // program (from static initialisers) already goes through it.
    static MemoryMgr* getSingleton()
    {
        if (!s_built) [[unlikely]]
            construct();
        return reinterpret_cast<MemoryMgr*>(s_storage);
    }
    static MemoryHeap* getGlobalHeap() { return getSingleton()->getDefaultHeap(); }
    // For the global new and delete, which test once and build the manager out of their line.
    static bool isBuilt() { return s_built; }
    static MemoryMgr* getBuiltSingleton() { return reinterpret_cast<MemoryMgr*>(s_storage); }

    MemoryHeap* getDefaultHeap() { return &m_globalHeap; }
    GlobalHeap* getGlobalHeapObject() { return &m_globalHeap; }

    // Whether the address lies between the lowest begin and the highest end of the custom ranges.
    bool inCustomSpan(const void* address) const
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        return a >= m_customSpan.m_begin && a < m_customSpan.m_end;
    }
    MemoryHeap* findHeap(const void* address)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        // Outside the span of every custom range (nearly every block of the global heap): no scan.
        if (!inCustomSpan(address)) [[likely]]
            return &m_globalHeap;
        for (int32_t i = 0; i < m_customHeapCount; ++i)
        {
            if (a >= m_customHeapRanges[i].m_begin && a < m_customHeapRanges[i].m_end)
                return m_customHeaps[i];
        }
        return &m_globalHeap;
    }
    static MemoryHeap* findHeapStatic(const void* address) { return getSingleton()->findHeap(address); }

    // Returns whether the heap was added; misuse is reported through the assertion layer.
    bool registerHeap(MemoryHeap* heap);
    void unregisterHeap(MemoryHeap* heap);
    static bool registerHeapStatic(MemoryHeap* heap) { return getSingleton()->registerHeap(heap); }
    static void unregisterHeapStatic(MemoryHeap* heap) { getSingleton()->unregisterHeap(heap); }

    static void reportOverlap(MemoryHeap* first, MemoryHeap* second);

    int32_t getCustomHeapCount() const { return m_customHeapCount; }
    MemoryHeap* getCustomHeap(int32_t i) const { return (i >= 0 && i < kMaxCustomHeaps) ? m_customHeaps[i] : nullptr; }

private:
    static void construct();
    void updateCustomSpan();
    // Zero-filled static storage: no constructor runs before first use and no destructor at
    // exit, so the manager serves allocations from the first static initialiser to the end.
    alignas(64) static unsigned char s_storage[];
    static bool s_built;

    bool m_initialized;
    GlobalHeap m_globalHeap;
    int32_t m_customHeapCount;
    MemoryHeap::Range m_customHeapRanges[kMaxCustomHeaps];
    MemoryHeap* m_customHeaps[kMaxCustomHeaps];
    // From the lowest begin to the highest end of the custom ranges; empty when there are none.
    MemoryHeap::Range m_customSpan;
};

} // namespace Vantu
