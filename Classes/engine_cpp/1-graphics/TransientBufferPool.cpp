#include "engine_cpp/1-graphics/TransientBufferPool.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"

namespace Vantu {

namespace {

constexpr bool IsPowerOf2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

void report(const char* expression, const char* file, int32_t line)
{
    if (assertFailed(-1, expression, file, line))
        assertBreak();
}

} // namespace

template <typename Buffer>
TransientBufferPool<Buffer>::TransientBufferPool(uint32_t capacity, uint32_t flags, const char* debugName, CreateFn create,
                                                 DestroyFn destroy)
    : m_kBufferCapacity(capacity), m_flags(flags), m_slotLists(2), m_debugName(debugName), m_create(create), m_destroy(destroy)
{
}

template <typename Buffer>
TransientBufferPool<Buffer>::~TransientBufferPool()
{
    releaseAll(GraphicContext::GetBackend() != nullptr);
}

template <typename Buffer>
typename TransientBufferPool<Buffer>::Allocation TransientBufferPool<Buffer>::allocate(uint64_t _size, uint32_t _alignment)
{
    LightweightMutex::ScopedLock lock(&m_lock);
    // A refused request leaves the pool as it was and hands out nothing to write through.
    if (!(_size != 0))
    {
        report("_size != 0", __FILE__, __LINE__);
        return {};
    }
    if (!(_size < m_kBufferCapacity))
    {
        report("_size < m_kBufferCapacity", __FILE__, __LINE__);
        return {};
    }
    if (!IsPowerOf2(_alignment))
    {
        report("IsPowerOf2(_alignment)", __FILE__, __LINE__);
        return {};
    }

    const uint32_t size = static_cast<uint32_t>(_size);
    uint64_t offset = (uint64_t(m_cursor) + _alignment - 1) & ~uint64_t(_alignment - 1);
    uint32_t bufferIndex = m_bufferIndex;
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
    if (bufferIndex >= list.size())
    {
        GraphicBackend* backend = GraphicContext::GetBackend();
        if (!VANTU_VERIFY(backend != nullptr, "transient buffers need a graphic back end"))
            return {};
        Buffer* buffer = m_create(*backend, m_kBufferCapacity, m_flags | kBufferTransient);
        if (!VANTU_VERIFY(buffer != nullptr, "could not create a %s", m_debugName))
            return {};
        buffer->setDebugName(m_debugName);
        uint8_t* shadow = (m_flags & kBufferGpuOnly) ? nullptr : new uint8_t[m_kBufferCapacity];
        list.push_back(Entry{buffer, shadow});
    }

    m_bufferIndex = bufferIndex;
    m_cursor = cursor;
    const Entry& e = list[bufferIndex];
    Allocation a;
    a.m_buffer = e.m_buffer;
    a.m_cpu = e.m_shadow ? e.m_shadow + offset : nullptr;
    a.m_offset = static_cast<uint32_t>(offset);
    a.m_size = size;
    return a;
}

template <typename Buffer>
void TransientBufferPool<Buffer>::beginFrame()
{
    LightweightMutex::ScopedLock lock(&m_lock);
    m_slot = static_cast<uint8_t>((m_slot + 1u) % m_slotLists.size());
    m_bufferIndex = 0;
    m_cursor = 0;
}

template <typename Buffer>
bool TransientBufferPool<Buffer>::setNumSlots(uint32_t numSlots)
{
    LightweightMutex::ScopedLock lock(&m_lock);
    for (const Vantu::vector<Entry>& buffers : m_slotLists)
    {
        if (!buffers.empty())
        {
            report("buffers.empty()", __FILE__, __LINE__);
            return false;
        }
    }
    if (!VANTU_VERIFY(numSlots >= 1))
        return false;
    m_slotLists.resize(numSlots);
    if (m_slot >= numSlots)
        m_slot = 0;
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
            if (backend && e.m_buffer)
                m_destroy(*backend, e.m_buffer);
            delete[] e.m_shadow;
        }
        list.clear();
    }
    m_bufferIndex = 0;
    m_cursor = 0;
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
