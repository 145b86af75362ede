#pragma once
// Handle values of the audio runtime: a kind, a slot and a generation packed into the pointer
// value the callers hold. Nothing is ever stored at that address: a call decodes the value and
// looks the slot up, so a stale handle (freed slot, newer generation, released system) is
// answered with FMOD_ERR_INVALID_HANDLE instead of touching freed memory.

#include <cstdint>
#include <memory>
#include <vector>

namespace plat::audio {

enum class Kind : uint32_t
{
    StudioSystem = 1,
    CoreSystem,
    Bank,
    Event,
    Instance,
    Bus,
    Vca,
    Sound,
    Channel,
    ChannelGroup,
};

constexpr uintptr_t kKindMask = 0xF;
constexpr unsigned kSlotShift = 4;
constexpr uintptr_t kSlotMask = 0xFFFFFFF;
constexpr unsigned kGenerationShift = 32;
static_assert(sizeof(uintptr_t) == 8, "handles pack a 32-bit generation above the slot");

struct HandleParts
{
    Kind kind;
    uint32_t slot;
    uint32_t generation;
};

// Generations come from one counter for the whole process, so a handle of a released system
// never matches a slot of a later one.
uint32_t nextGeneration();

inline uintptr_t packHandle(Kind kind, uint32_t slot, uint32_t generation)
{
    return uintptr_t(generation) << kGenerationShift | (uintptr_t(slot) & kSlotMask) << kSlotShift | uintptr_t(kind);
}

inline HandleParts unpackHandle(const void* handle)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    return {Kind(v & kKindMask), uint32_t(v >> kSlotShift & kSlotMask), uint32_t(v >> kGenerationShift)};
}

template <class T, class Handle>
Handle* makeHandle(Kind kind, uint32_t slot, uint32_t generation)
{
    return reinterpret_cast<Handle*>(packHandle(kind, slot, generation));
}

// Owned records addressed by slot and generation; freed slots are reused with a new generation.
template <class T>
class HandleTable
{
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    uint32_t add(std::unique_ptr<T> item)
    {
        uint32_t slot;
        if (!m_free.empty())
        {
            slot = m_free.back();
            m_free.pop_back();
        }
        else
        {
            slot = uint32_t(m_slots.size());
            m_slots.emplace_back();
        }
        m_slots[slot].generation = nextGeneration();
        m_slots[slot].item = std::move(item);
        return slot;
    }

    T* get(uint32_t slot, uint32_t generation) const
    {
        if (slot >= m_slots.size() || m_slots[slot].generation != generation)
            return nullptr;
        return m_slots[slot].item.get();
    }

    T* at(uint32_t slot) const { return slot < m_slots.size() ? m_slots[slot].item.get() : nullptr; }
    uint32_t generation(uint32_t slot) const { return m_slots[slot].generation; }

    void remove(uint32_t slot)
    {
        if (slot >= m_slots.size() || !m_slots[slot].item)
            return;
        m_slots[slot].item.reset();
        m_slots[slot].generation = 0;
        m_free.push_back(slot);
    }

    uint32_t slotCount() const { return uint32_t(m_slots.size()); }
    bool full() const { return m_free.empty() && m_slots.size() > kSlotMask; }

private:
    struct Slot
    {
        uint32_t generation = 0;
        std::unique_ptr<T> item;
    };
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_free;
};

} // namespace plat::audio
