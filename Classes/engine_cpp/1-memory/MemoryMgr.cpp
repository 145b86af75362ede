/*
 * Keeps the table that decides which heap an address belongs to. Registering a heap checks its
 * range and appends it, unregistering closes the gap with the last entry, and both then recompute
 * the span that the inline lookups test before they scan the table. Addresses in no custom range
 * fall to the global heap, which forwards to the aligned system allocator. The table holds plain
 * pointers and deletes no heap, so a heap has to outlive its entry.
 */
#include "engine_cpp/1-memory/MemoryMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/Str.h"

#include <cinttypes>

namespace Vantu {

void* MemoryMgr::GlobalHeap::alloc(uint64_t size, uint64_t alignment, const char* file, int32_t line)
{
    return sysAlignedMalloc(size, alignment, file, line);
}

void* MemoryMgr::GlobalHeap::realloc(void* block, uint64_t size, uint64_t alignment, const char* file, int32_t line)
{
    return sysAlignedRealloc(block, size, alignment, file, line);
}

void MemoryMgr::GlobalHeap::free(void* block, const char* file, int32_t line)
{
    sysAlignedFree(block, file, line);
}

MemoryMgr::MemoryMgr() : m_initialized(true), m_globalHeap(), m_customHeapCount(0), m_customSpan{0, 0}
{
    for (int32_t i = 0; i < kMaxCustomHeaps; ++i)
    {
        m_customHeapRanges[i] = {0, 0};
        m_customHeaps[i] = nullptr;
    }
}

void MemoryMgr::updateCustomSpan()
{
    // With no custom heap the span stays {0, 0}, which contains no address, so lookups go straight
    // to the global heap.
    MemoryHeap::Range span{0, 0};
    for (int32_t i = 0; i < m_customHeapCount; ++i)
    {
        const MemoryHeap::Range& r = m_customHeapRanges[i];
        // The first entry seeds both bounds; otherwise the initial 0 would remain the lowest
        // begin. The span may cover gaps: [0x1000, 0x2000) and [0x5000, 0x6000) give [0x1000,
        // 0x6000), so 0x3000 passes the span test and only the scan in findHeap sends it to the
        // global heap.
        if (i == 0 || r.m_begin < span.m_begin)
            span.m_begin = r.m_begin;
        if (i == 0 || r.m_end > span.m_end)
            span.m_end = r.m_end;
    }
    m_customSpan = span;
}

namespace {

// 41 characters: always inside the 64-character inline buffer.
void formatRange(Str64& out, const MemoryHeap::Range& r)
{
    out.setf("[0x%016" PRIxPTR ", 0x%016" PRIxPTR "]", r.m_begin, r.m_end);
}

} // namespace

alignas(64) unsigned char MemoryMgr::s_storage[sizeof(MemoryMgr)];
bool MemoryMgr::s_built = false;

void MemoryMgr::construct()
{
    // Placement into static storage allocates nothing. The constructor must not use the global new
    // either: s_built is still false, so that call would come back here.
    new (s_storage) MemoryMgr();
    s_built = true;
}

void MemoryMgr::reportOverlap(MemoryHeap* first, MemoryHeap* second)
{
    Str64 firstRange;
    Str64 secondRange;
    formatRange(firstRange, first->getRange());
    formatRange(secondRange, second->getRange());
    VANTU_ASSERT(false, "MemoryHeaps have overlapping ranges:\n  %s %s\n  %s %s\n", firstRange.c_str(),
                 first->getName(), secondRange.c_str(), second->getName());
}

bool MemoryMgr::registerHeap(MemoryHeap* _heap)
{
    // Unlike a plain report-and-go-on, every misuse below refuses the registration: a ninth
    // entry would be written past the table, and a duplicate would outlive its unregistering.
    if (_heap == getDefaultHeap())
    {
        VANTU_ASSERT(_heap != getDefaultHeap(), "Don't register the default MemoryHeap in the custom heaps.");
        return false;
    }

    // Lookups use this copy, taken once, so a range that changes after registration goes unnoticed
    // by findHeap.
    const MemoryHeap::Range range = _heap->getRange();
    if (!(range.m_end > range.m_begin))
    {
        Str64 text;
        formatRange(text, range);
        VANTU_ASSERT(range.m_end > range.m_begin, "MemoryHeap %s has an invalid range:\n  %s", _heap->getName(),
                     text.c_str());
        return false;
    }

    for (int32_t i = 0; i < m_customHeapCount; ++i)
    {
        if (m_customHeaps[i] == _heap)
        {
            VANTU_ASSERT(false, "MemoryHeap %s is already registered.", _heap->getName());
            return false;
        }
    }

    // Any intersection of the half-open ranges is an overlap, including one range inside the
    // other. The heap stays registered; findHeap then prefers the earlier entry.
    for (int32_t i = 0; i < m_customHeapCount; ++i)
    {
        const uintptr_t b = m_customHeapRanges[i].m_begin;
        const uintptr_t e = m_customHeapRanges[i].m_end;
        // The heap with the lower begin is reported first. Against an entry [0x2000, 0x3000), a
        // new [0x1000, 0x2800) takes this branch and a new [0x2800, 0x3800) the other; [0x3000,
        // 0x4000) only touches it and takes neither.
        if (range.m_begin <= b && b < range.m_end)
            reportOverlap(_heap, m_customHeaps[i]);
        else if (range.m_begin < e && b < range.m_end)
            reportOverlap(m_customHeaps[i], _heap);
    }

    if (m_customHeapCount >= kMaxCustomHeaps)
    {
        VANTU_REPORT(-1, "m_customHeapCount < (sizeof(m_customHeaps)/sizeof(*m_customHeaps))");
        return false;
    }

    m_customHeaps[m_customHeapCount] = _heap;
    m_customHeapRanges[m_customHeapCount] = range;
    ++m_customHeapCount;
    updateCustomSpan();
    return true;
}

void MemoryMgr::unregisterHeap(MemoryHeap* _heap)
{
    if (_heap == getDefaultHeap())
        VANTU_ASSERT(_heap != getDefaultHeap(),
                     "Don't try to unregister the default MemoryHeap from the custom heaps, it's not there.");

    for (int32_t i = 0; i < m_customHeapCount; ++i)
    {
        if (m_customHeaps[i] == _heap)
        {
            const int32_t last = --m_customHeapCount;
            // The last entry moves into the hole, so the table stays dense but changes order:
            // removing A from A, B, C leaves C, B. When the removed entry is itself the last, it
            // is copied onto itself and then cleared.
            m_customHeaps[i] = m_customHeaps[last];
            m_customHeapRanges[i] = m_customHeapRanges[last];
            m_customHeaps[last] = nullptr;
            m_customHeapRanges[last] = {0, 0};
            updateCustomSpan();
            return;
        }
    }
    VANTU_ASSERT(false, "MemoryHeap %s was not registered.", _heap->getName());
}

} // namespace Vantu
