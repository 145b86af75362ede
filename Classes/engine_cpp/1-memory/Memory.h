#pragma once
// Heap interface, the raw system allocators and the engine's placement forms of new/delete.
// The replaceable global operator new/delete family lives in Memory.cpp and routes every
// allocation of the process to the engine heaps.

#include <cstddef>
#include <cstdint>
#include <new>

namespace Vantu {

class MemoryHeap
{
public:
    // Half-open address range [m_begin, m_end) a heap owns.
    struct Range
    {
        uintptr_t m_begin = 0;
        uintptr_t m_end = 0;
    };

    virtual ~MemoryHeap() {}
    virtual void* alloc(uint64_t size, uint64_t alignment, const char* file, int32_t line) = 0;
    virtual void* realloc(void* block, uint64_t size, uint64_t alignment, const char* file, int32_t line) = 0;
    virtual void free(void* block, const char* file, int32_t line) = 0;
    virtual Range getRange() = 0;
    virtual const char* getName() = 0;
    virtual bool hasNestedHeap() { return false; }
    virtual MemoryHeap* getNestedHeap();

    bool contains(const void* address)
    {
        const Range r = getRange();
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        return a >= r.m_begin && a < r.m_end;
    }
};

// Raw allocators. The plain and the aligned families are separate: a block goes back to the
// family that made it. The file and line tags are accepted for symmetry and ignored.
void* sysMalloc(size_t size, const char* file, int32_t line);
void sysFree(void* block, const char* file, int32_t line);
void* sysRealloc(void* block, size_t size, const char* file, int32_t line);
void* sysAlignedMalloc(size_t size, size_t alignment, const char* file, int32_t line);
void sysAlignedFree(void* block, const char* file, int32_t line);
void* sysAlignedRealloc(void* block, size_t size, size_t alignment, const char* file, int32_t line);

} // namespace Vantu

// Engine placement forms: allocate from a named heap with the caller's tag. They are noexcept so
// that a null from the heap reaches the caller (the language checks it before constructing).
void* operator new(size_t size, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept;
void* operator new[](size_t size, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept;
void* operator new(size_t size, size_t alignment, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept;
void* operator new[](size_t size, size_t alignment, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept;
void operator delete(void* block, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept;
void operator delete[](void* block, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept;
void operator delete(void* block, size_t alignment, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept;
void operator delete[](void* block, size_t alignment, Vantu::MemoryHeap* heap, const char* file, int32_t line) noexcept;

// new on a given heap with the site's tag: VANTU_NEW(heap) Type(args).
#define VANTU_NEW(heap) new ((heap), __FILE__, __LINE__)
#define VANTU_SYS_MALLOC(size) ::Vantu::sysMalloc((size), __FILE__, __LINE__)
#define VANTU_SYS_FREE(block) ::Vantu::sysFree((block), __FILE__, __LINE__)
#define VANTU_SYS_ALIGNED_MALLOC(size, alignment) ::Vantu::sysAlignedMalloc((size), (alignment), __FILE__, __LINE__)
#define VANTU_SYS_ALIGNED_FREE(block) ::Vantu::sysAlignedFree((block), __FILE__, __LINE__)
