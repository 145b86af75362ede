#include "engine_cpp/1-graphics/TransientBufferPool.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"

namespace Vantu {

namespace {

constexpr bool IsPowerOf2(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

constexpr uint32_t kBufferIndexShift = 32;
constexpr uint64_t kCursorMask = 0xFFFFFFFFull;
// Set while the lock holder moves on to another buffer. A bit rather than a whole value: claims
// by atomic add that land on a sealed state add to its cursor and must leave it sealed. (The
// cursor never carries into the index: it stays below the capacity plus one claim per thread.)
constexpr uint64_t kSealedBit = uint64_t(1) << 63;

constexpr bool isSealed(uint64_t state)
{
    return (state & kSealedBit) != 0;
}

constexpr uint64_t packState(uint32_t bufferIndex, uint32_t cursor)
{
    return (uint64_t(bufferIndex) << kBufferIndexShift) | cursor;
}
constexpr uint32_t bufferIndexOf(uint64_t state)
{
    return static_cast<uint32_t>(state >> kBufferIndexShift);
}
constexpr uint32_t cursorOf(uint64_t state)
{
    return static_cast<uint32_t>(state & kCursorMask);
}

constexpr uint64_t alignUp(uint32_t cursor, uint32_t alignment)
{
    return (uint64_t(cursor) + alignment - 1) & ~uint64_t(alignment - 1);
}

} // namespace

template <typename Buffer>
TransientBufferPool<Buffer>::TransientBufferPool(uint32_t capacity, uint32_t flags, const char* debugName,
                                                 CreateFn create, DestroyFn destroy)
    : m_kBufferCapacity(capacity), m_flags(flags), m_slotLists(2), m_debugName(debugName), m_create(create),
      m_destroy(destroy)
{
}

template <typename Buffer>
TransientBufferPool<Buffer>::~TransientBufferPool()
{
    releaseAll(GraphicContext::GetBackend() != nullptr);
}

template <typename Buffer>
typename TransientBufferPool<Buffer>::Allocation TransientBufferPool<Buffer>::allocate(uint64_t _size,
                                                                                       uint32_t _alignment)
{
    // A refused request leaves the pool as it was and hands out nothing to write through.
    if (!(_size != 0))
    {
        VANTU_REPORT(-1, "_size != 0");
        return {};
    }
    if (!(_size < m_kBufferCapacity))
    {
        VANTU_REPORT(-1, "_size < m_kBufferCapacity");
        return {};
    }
    if (!IsPowerOf2(_alignment))
    {
        VANTU_REPORT(-1, "IsPowerOf2(_alignment)");
        return {};
    }

    const uint32_t size = static_cast<uint32_t>(_size);
    uint64_t state = m_state.load(std::memory_order_acquire);

    // A size in whole alignments at an aligned cursor: claimed by one atomic add, which never
    // fails under contention. The entry is read before the add; the add's old state tells
    // whether it still belonged to it (an entry published later comes after its seal, and so
    // before the add's old state, whose index then differs or which is sealed). A claim that
    // turns out unusable (sealed, another buffer, no room, an unaligned cursor) is left empty,
    // as the rest of a full buffer is, and the request goes on below.
    if (!isSealed(state) && (size & (_alignment - 1)) == 0 && (cursorOf(state) & (_alignment - 1)) == 0 &&
        uint64_t(cursorOf(state)) + size <= m_kBufferCapacity)
    {
        Buffer* buffer = m_currentBuffer.load(std::memory_order_acquire);
        uint8_t* shadow = m_currentShadow.load(std::memory_order_acquire);
        if (buffer)
        {
            const uint64_t old = m_state.fetch_add(size, std::memory_order_acq_rel);
            const uint32_t offset = cursorOf(old);
            if (!isSealed(old) && bufferIndexOf(old) == bufferIndexOf(state) && (offset & (_alignment - 1)) == 0 &&
                uint64_t(offset) + size <= m_kBufferCapacity)
            {
                Allocation a;
                a.m_buffer = buffer;
                a.m_cpu = shadow ? shadow + offset : nullptr;
                a.m_offset = offset;
                a.m_size = size;
                return a;
            }
            state = m_state.load(std::memory_order_acquire);
        }
    }

    // The range fits the current buffer: claim it by moving the cursor. The entry read after
    // the acquiring load belongs to that state, and a state that changed meanwhile fails the
    // exchange (indices and cursors only grow within a frame, so no state comes back).
    while (!isSealed(state))
    {
        const uint64_t offset = alignUp(cursorOf(state), _alignment);
        if (offset + size > m_kBufferCapacity)
            break;
        Buffer* buffer = m_currentBuffer.load(std::memory_order_acquire);
        if (!buffer)
            break;
        uint8_t* shadow = m_currentShadow.load(std::memory_order_acquire);
        const uint64_t next = packState(bufferIndexOf(state), static_cast<uint32_t>(offset + size));
        if (m_state.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            Allocation a;
            a.m_buffer = buffer;
            a.m_cpu = shadow ? shadow + offset : nullptr;
            a.m_offset = static_cast<uint32_t>(offset);
            a.m_size = size;
            return a;
        }
    }

    LightweightMutex::ScopedLock lock(&m_lock);
    return allocateLocked(size, _alignment);
}

template <typename Buffer>
typename TransientBufferPool<Buffer>::Allocation TransientBufferPool<Buffer>::allocateLocked(uint32_t size,
                                                                                             uint32_t _alignment)
{
    // Sealed, no unlocked allocation can claim a range until the new state is published. Only
    // the lock holder seals, so the state taken here is a real one; its cursor counts every
    // claim made before the seal.
    const uint64_t old = m_state.fetch_or(kSealedBit, std::memory_order_acq_rel);
    uint64_t offset = alignUp(cursorOf(old), _alignment);
    uint32_t bufferIndex = bufferIndexOf(old);
    uint32_t cursor;
    if (offset + size > m_kBufferCapacity)
    {
        // No wrap inside a buffer: the rest of a full one stays empty this frame.
        ++bufferIndex;
        offset = 0;
        cursor = size;
    }
    else
    {
        cursor = static_cast<uint32_t>(offset + size);
    }

    Vantu::vector<Entry>& list = m_slotLists[m_slot];
    if (bufferIndex >= list.size() && !appendBuffer(list))
    {
        m_state.store(old, std::memory_order_release);
        return {};
    }

    publish(bufferIndex, cursor);
    const Entry& e = list[bufferIndex];
    Allocation a;
    a.m_buffer = e.m_buffer;
    a.m_cpu = e.m_shadow ? e.m_shadow + offset : nullptr;
    a.m_offset = static_cast<uint32_t>(offset);
    a.m_size = size;
    return a;
}

template <typename Buffer>
bool TransientBufferPool<Buffer>::appendBuffer(Vantu::vector<Entry>& list)
{
    GraphicBackend* backend = GraphicContext::GetBackend();
    if (!VANTU_VERIFY(backend != nullptr, "transient buffers need a graphic back end"))
        return false;
    Buffer* buffer = m_create(*backend, m_kBufferCapacity, m_flags | kBufferTransient);
    if (!VANTU_VERIFY(buffer != nullptr, "could not create a %s", m_debugName))
        return false;
    buffer->setDebugName(m_debugName);
    Entry e{buffer, nullptr, false};
    if (!(m_flags & kBufferGpuOnly))
    {
        e.m_shadow = static_cast<uint8_t*>(buffer->getMappedBytes());
        if (!e.m_shadow)
        {
            e.m_shadow = new uint8_t[m_kBufferCapacity];
            e.m_ownsShadow = true;
        }
    }
    list.push_back(e);
    return true;
}

template <typename Buffer>
bool TransientBufferPool<Buffer>::reserveFirstBuffers()
{
    LightweightMutex::ScopedLock lock(&m_lock);
    // An empty current slot has handed out nothing this frame (without a buffer every request
    // takes the lock), so its state is the frame's start and may be published anew.
    const bool currentWasEmpty = m_slotLists[m_slot].empty();
    bool made = true;
    for (Vantu::vector<Entry>& list : m_slotLists)
    {
        if (list.empty() && !appendBuffer(list))
            made = false;
    }
    // Its first buffer is new: the unlocked path hands out from it now.
    if (currentWasEmpty)
        publish(0, 0);
    return made;
}

template <typename Buffer>
void TransientBufferPool<Buffer>::publish(uint32_t bufferIndex, uint32_t cursor)
{
    const Vantu::vector<Entry>& list = m_slotLists[m_slot];
    const bool exists = bufferIndex < list.size();
    // Released: an unlocked allocator that reads them then claims after this publication's seal.
    m_currentBuffer.store(exists ? list[bufferIndex].m_buffer : nullptr, std::memory_order_release);
    m_currentShadow.store(exists ? list[bufferIndex].m_shadow : nullptr, std::memory_order_release);
    m_state.store(packState(bufferIndex, cursor), std::memory_order_release);
}

template <typename Buffer>
void TransientBufferPool<Buffer>::beginFrame()
{
    // No lock: no allocation is in progress (the render thread's frame start comes after the
    // frame's allocations and before the next one's), and the released state publishes the new
    // slot to every allocation that follows, locked or not.
    m_slot = static_cast<uint8_t>((m_slot + 1u) % m_slotLists.size());
    publish(0, 0);
}

template <typename Buffer>
bool TransientBufferPool<Buffer>::setNumSlots(uint32_t numSlots)
{
    LightweightMutex::ScopedLock lock(&m_lock);
    for (const Vantu::vector<Entry>& buffers : m_slotLists)
    {
        if (!buffers.empty())
        {
            VANTU_REPORT(-1, "buffers.empty()");
            return false;
        }
    }
    if (!VANTU_VERIFY(numSlots >= 1))
        return false;
    m_slotLists.resize(numSlots);
    if (m_slot >= numSlots)
        m_slot = 0;
    const uint64_t state = m_state.load(std::memory_order_relaxed);
    publish(bufferIndexOf(state), cursorOf(state));
    return true;
}

template <typename Buffer>
void TransientBufferPool<Buffer>::destroyBuffers()
{
    releaseAll(true);
}

template <typename Buffer>
void TransientBufferPool<Buffer>::releaseAll(bool toBackend)
{
    LightweightMutex::ScopedLock lock(&m_lock);
    GraphicBackend* backend = toBackend ? GraphicContext::GetBackend() : nullptr;
    for (Vantu::vector<Entry>& list : m_slotLists)
    {
        for (Entry& e : list)
        {
            if (e.m_ownsShadow)
                delete[] e.m_shadow;
            if (backend && e.m_buffer)
                m_destroy(*backend, e.m_buffer);
        }
        list.clear();
    }
    publish(0, 0);
}

template <typename Buffer>
uint32_t TransientBufferPool<Buffer>::getNumSlots()
{
    LightweightMutex::ScopedLock lock(&m_lock);
    return static_cast<uint32_t>(m_slotLists.size());
}

template <typename Buffer>
uint32_t TransientBufferPool<Buffer>::getSlot()
{
    LightweightMutex::ScopedLock lock(&m_lock);
    return m_slot;
}

template <typename Buffer>
uint32_t TransientBufferPool<Buffer>::getNumBuffers(uint32_t slot)
{
    LightweightMutex::ScopedLock lock(&m_lock);
    return slot < m_slotLists.size() ? static_cast<uint32_t>(m_slotLists[slot].size()) : 0;
}

template class TransientBufferPool<GpuBuffer>;
template class TransientBufferPool<IndexBuffer>;
template class TransientBufferPool<VertexBuffer>;

} // namespace Vantu
