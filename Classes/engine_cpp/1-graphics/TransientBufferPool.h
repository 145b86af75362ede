#pragma once
// Large GPU buffers sub-allocated for data that lives one frame. Each frame slot has its own list
// of buffers, so the GPU may still read the previous frames while the CPU writes the current
// one. Lists only grow: a buffer made in a busy frame is reused by every later frame of its slot.
//
// A range that fits the current buffer is taken by one atomic add on the packed buffer index and
// cursor (a size in whole alignments at an aligned cursor), else by one compare-exchange that
// aligns it; the lock serves the rare move to the next buffer (and its creation), during
// which the state reads as sealed and every other allocation waits on the lock.

#include "engine_cpp/1-graphics/GraphicBackend.h"
#include "engine_cpp/1-threads/LightweightMutex.h"

#include "extern/EASTL/VantuConfig.h"

#include <atomic>
#include <cstdint>

namespace Vantu {

template <typename Buffer>
class TransientBufferPool
{
public:
    struct Entry
    {
        Buffer* m_buffer = nullptr;
        uint8_t* m_shadow = nullptr; // CPU bytes uploaded at draw time; null for GPU-only pools
        // False when the shadow is the buffer's own mapping (the back end keeps it mapped), so
        // writes land in the buffer and the draw has nothing to upload.
        bool m_ownsShadow = false;
    };

    // An empty allocation (no buffer) is a refusal.
    struct Allocation
    {
        Buffer* m_buffer = nullptr;
        uint8_t* m_cpu = nullptr;
        uint32_t m_offset = 0;
        uint32_t m_size = 0;
    };

    using CreateFn = Buffer* (*)(GraphicBackend& backend, uint32_t capacity, uint32_t flags);
    using DestroyFn = void (*)(GraphicBackend& backend, Buffer* buffer);

    // Flags of the GPU buffers (0x20 is added); 0x10 also means no CPU shadows. Two frame slots.
    TransientBufferPool(uint32_t capacity, uint32_t flags, const char* debugName, CreateFn create, DestroyFn destroy);
    // Frees the shadows; GPU buffers still held go to the back end when one is installed.
    ~TransientBufferPool();
    TransientBufferPool(const TransientBufferPool&) = delete;
    TransientBufferPool& operator=(const TransientBufferPool&) = delete;

    // Any thread. _size is 64-bit so that a caller's overflowing product arrives as it is.
    Allocation allocate(uint64_t _size, uint32_t _alignment);

    // Render thread, no allocation in progress: next slot, first buffer, offset 0. Lock-free.
    void beginFrame();
    // Refused (reported) while any slot holds buffers.
    bool setNumSlots(uint32_t numSlots);
    // Render thread, at a load: every slot that has no buffer yet gets its first one now, so the
    // first frame of each slot does not create one mid-game. Frame and cursor stay as they are.
    // False when a buffer could not be made.
    bool reserveFirstBuffers();
    // Every GPU buffer to deferred destruction, every shadow freed, every list emptied.
    void destroyBuffers();

    uint32_t getCapacity() const { return m_kBufferCapacity; }
    uint32_t getFlags() const { return m_flags; }
    uint32_t getNumSlots();
    uint32_t getSlot();
    uint32_t getNumBuffers(uint32_t slot);

private:
    // Under the lock: an allocation that may move on to the next buffer (and create it).
    Allocation allocateLocked(uint32_t size, uint32_t alignment);
    // Under the lock: one more buffer (and its shadow) at the end of the list; false, reported,
    // when the back end is missing or refuses it.
    bool appendBuffer(Vantu::vector<Entry>& list);
    // Under the lock: the current slot's buffer of that index (or none) becomes the one the
    // unlocked path hands out from, then the state.
    void publish(uint32_t bufferIndex, uint32_t cursor);
    void releaseAll(bool toBackend);

    const uint32_t m_kBufferCapacity;
    // Buffer index in the high 32 bits, cursor in the low 32; the top bit set while the lock holder
    // moves on to another buffer.
    std::atomic<uint64_t> m_state{0};
    // The entry of the state's buffer index; null buffer when the slot's list has none yet.
    std::atomic<Buffer*> m_currentBuffer{nullptr};
    std::atomic<uint8_t*> m_currentShadow{nullptr};
    uint8_t m_slot = 0;
    const uint32_t m_flags;
    Vantu::vector<Vantu::vector<Entry>> m_slotLists;
    LightweightMutex m_lock{10000};

    const char* m_debugName;
    CreateFn m_create;
    DestroyFn m_destroy;
};

extern template class TransientBufferPool<GpuBuffer>;
extern template class TransientBufferPool<IndexBuffer>;
extern template class TransientBufferPool<VertexBuffer>;

} // namespace Vantu
