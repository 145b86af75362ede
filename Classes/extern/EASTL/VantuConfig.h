#pragma once
// Allocators of the engine containers. The engine's vectors and maps are the standard and boost
// containers over an allocator that serves them from an engine heap (the global heap unless told).

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/MemoryMgr.h"

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vantu {

// Byte allocator of the container library's interface.
class EASTLAllocator
{
public:
    explicit EASTLAllocator(const char* /*name*/ = nullptr) : m_heap(MemoryMgr::getGlobalHeap()) {}
    EASTLAllocator(const EASTLAllocator&) = default;
    EASTLAllocator& operator=(const EASTLAllocator&) = default;

    void* allocate(size_t n, int /*flags*/ = 0)
    {
        VANTU_ASSERT(m_heap);
        return m_heap->alloc(n, 16, __FILE__, __LINE__);
    }
    void* allocate(size_t n, size_t alignment, size_t offset, int /*flags*/ = 0)
    {
        VANTU_ASSERT(offset == 0);
        VANTU_ASSERT(m_heap);
        return m_heap->alloc(n, alignment, __FILE__, __LINE__);
    }
    void deallocate(void* block, size_t /*n*/)
    {
        VANTU_ASSERT(m_heap);
        m_heap->free(block, __FILE__, __LINE__);
    }

    MemoryHeap* getHeap() const { return m_heap; }
    void setHeap(MemoryHeap* heap) { m_heap = heap; }

    bool operator==(const EASTLAllocator& o) const { return m_heap == o.m_heap; }

private:
    MemoryHeap* m_heap;
};

// The same allocation in the standard allocator form, for std and boost containers.
template <typename T>
class StdAllocator
{
public:
    using value_type = T;

    StdAllocator() noexcept : m_heap(MemoryMgr::getGlobalHeap()) {}
    explicit StdAllocator(MemoryHeap* heap) noexcept : m_heap(heap) {}
    template <typename U>
    StdAllocator(const StdAllocator<U>& o) noexcept : m_heap(o.getHeap())
    {
    }

    T* allocate(size_t n)
    {
        constexpr size_t alignment = alignof(T) > 16 ? alignof(T) : 16;
        void* block = m_heap->alloc(n * sizeof(T), alignment, __FILE__, __LINE__);
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { m_heap->free(block, __FILE__, __LINE__); }

    MemoryHeap* getHeap() const noexcept { return m_heap; }

    template <typename U>
    bool operator==(const StdAllocator<U>& o) const noexcept
    {
        return m_heap == o.getHeap();
    }

private:
    MemoryHeap* m_heap;
};

template <typename T>
using vector = std::vector<T, StdAllocator<T>>;

template <typename K, typename V, typename Compare = std::less<K>>
using vector_map = boost::container::flat_map<K, V, Compare, StdAllocator<std::pair<K, V>>>;

// vector_map with N entries in place before it grows on the heap.
template <typename K, typename V, size_t N, typename Compare = std::less<K>>
using fixed_vector_map = boost::container::flat_map<
    K, V, Compare, boost::container::small_vector<std::pair<K, V>, N, StdAllocator<std::pair<K, V>>>>;

template <typename T, size_t N>
using fixed_vector = boost::container::small_vector<T, N, StdAllocator<T>>;

template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
using hash_map = std::unordered_map<K, V, Hash, Eq, StdAllocator<std::pair<const K, V>>>;

using string = std::basic_string<char, std::char_traits<char>, StdAllocator<char>>;

} // namespace Vantu
