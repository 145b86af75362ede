#include "engine_cpp/1-memory/Memory.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/MemoryMgr.h"

#include <malloc.h>
#include <cstdlib>
#include <cstring>

namespace Vantu {

MemoryHeap* MemoryHeap::getNestedHeap()
{
    VANTU_ASSERT(false, "This heap has no nested heap.");
    return nullptr;
}

void* sysMalloc(size_t size, const char*, int32_t)
{
    return malloc(size);
}
void sysFree(void* block, const char*, int32_t)
{
    free(block);
}
void* sysRealloc(void* block, size_t size, const char*, int32_t)
{
    return realloc(block, size);
}

namespace {

// glibc's malloc already returns blocks aligned for max_align_t (16 bytes on x86-64 and arm64).
constexpr size_t kMallocAlignment = alignof(max_align_t);

size_t checkedAlignment(size_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
    {
        VANTU_ASSERT(false, "Alignment %zu is not a power of two.", alignment);
        return 16;
    }
    return alignment < sizeof(void*) ? sizeof(void*) : alignment;
}

} // namespace

void* sysAlignedMalloc(size_t size, size_t alignment, const char*, int32_t)
{
    if (size == 0)
        size = 1; // every block is unique and non-null, as operator new(0) must be
    if (alignment <= kMallocAlignment && alignment != 0 && (alignment & (alignment - 1)) == 0)
        return malloc(size);
    alignment = checkedAlignment(alignment);
    if (alignment <= kMallocAlignment)
        return malloc(size);
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0)
        return nullptr;
    return block;
}

void sysAlignedFree(void* block, const char*, int32_t)
{
    if (block)
        free(block);
}

void* sysAlignedRealloc(void* block, size_t size, size_t alignment, const char* file, int32_t line)
{
    alignment = checkedAlignment(alignment);
    if (!block)
        return sysAlignedMalloc(size, alignment, file, line);
    if (size == 0)
        size = 1;
    if (alignment <= kMallocAlignment)
        return realloc(block, size);
    // realloc keeps only malloc's alignment: move the content to a block of the right one.
    void* moved = sysAlignedMalloc(size, alignment, file, line);
    if (!moved)
        return nullptr; // the old block stays valid, as with realloc
    const size_t oldSize = malloc_usable_size(block);
    memcpy(moved, block, oldSize < size ? oldSize : size);
    free(block);
    return moved;
}

} // namespace Vantu

namespace {

constexpr size_t kNewAlignment = 16;
static_assert(kNewAlignment <= alignof(max_align_t), "malloc must serve operator new's alignment");

// The global heap's alloc and free, inlined: these are the hottest paths of the program. The
// first call of the program builds the manager out of line and comes back, so that the hot
// path keeps no frame and ends in a jump to the system allocator.
void* globalAlloc(size_t size, size_t alignment);
void routedFree(void* block) noexcept;

[[gnu::noinline, gnu::cold]] void* allocBuildingMgr(size_t size, size_t alignment)
{
    Vantu::MemoryMgr::getSingleton();
    return globalAlloc(size, alignment);
}

[[gnu::noinline, gnu::cold]] void freeBuildingMgr(void* block) noexcept
{
    Vantu::MemoryMgr::getSingleton();
    routedFree(block);
}

[[gnu::noinline]] void freeInCustomSpan(void* block) noexcept
{
    Vantu::MemoryMgr* mgr = Vantu::MemoryMgr::getBuiltSingleton();
    Vantu::MemoryHeap* heap = mgr->findHeap(block);
    if (heap == mgr->getDefaultHeap())
        free(block);
    else
        heap->free(block, "", 0);
}

inline void* globalAlloc(size_t size, size_t alignment)
{
    if (!Vantu::MemoryMgr::isBuilt()) [[unlikely]]
        return allocBuildingMgr(size, alignment);
    if (alignment == kNewAlignment) [[likely]]
    {
        // glibc answers a zero size with a unique block of its own (null only when out of
        // memory), as operator new(0) must: no size test on this path.
        return malloc(size);
    }
    return Vantu::sysAlignedMalloc(size, alignment, "", 0);
}

inline void routedFree(void* block) noexcept
{
    if (!Vantu::MemoryMgr::isBuilt()) [[unlikely]]
        return freeBuildingMgr(block);
    // Outside the span of every custom range (nearly every block): the global heap's, no scan.
    if (!Vantu::MemoryMgr::getBuiltSingleton()->inCustomSpan(block)) [[likely]]
        return free(block);
    freeInCustomSpan(block);
}

inline void* throwingAlloc(size_t size, size_t alignment)
{
    void* block = globalAlloc(size, alignment);
    // The throwing forms must never hand back null: the compiler constructs through the result.
    if (!block) [[unlikely]]
        throw std::bad_alloc();
    return block;
}

inline size_t newAlignment(std::align_val_t alignment)
{
    const size_t a = static_cast<size_t>(alignment);
    return a < kNewAlignment ? kNewAlignment : a;
}

} // namespace

void* operator new(size_t size)
{
    return throwingAlloc(size, kNewAlignment);
}
void* operator new[](size_t size)
{
    return throwingAlloc(size, kNewAlignment);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return globalAlloc(size, kNewAlignment);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return globalAlloc(size, kNewAlignment);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    return throwingAlloc(size, newAlignment(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return throwingAlloc(size, newAlignment(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return globalAlloc(size, newAlignment(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return globalAlloc(size, newAlignment(alignment));
}

void operator delete(void* block) noexcept
{
    routedFree(block);
}
void operator delete[](void* block) noexcept
{
    routedFree(block);
}
void operator delete(void* block, size_t) noexcept
{
    routedFree(block);
}
void operator delete[](void* block, size_t) noexcept
{
    routedFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    routedFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    routedFree(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    routedFree(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    routedFree(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept
{
    routedFree(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept
{
    routedFree(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    routedFree(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    routedFree(block);
}

void* operator new(size_t size, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept
{
    return heap->alloc(size, kNewAlignment, file, line);
}
void* operator new[](size_t size, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept
{
    return heap->alloc(size, kNewAlignment, file, line);
}
void* operator new(size_t size, size_t alignment, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept
{
    return heap->alloc(size, alignment, file, line);
}
void* operator new[](size_t size, size_t alignment, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept
{
    return heap->alloc(size, alignment, file, line);
}
void operator delete(void* block, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept
{
    heap->free(block, file, line);
}
void operator delete[](void* block, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept
{
    heap->free(block, file, line);
}
void operator delete(void* block, size_t, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept
{
    heap->free(block, file, line);
}
void operator delete[](void* block, size_t, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept
{
    heap->free(block, file, line);
}
