#pragma once
// Blocks of values that scripts hand to Dear ImGui (and to the audio runtime's list calls): Lua
// cannot make a pointer, so a holder owns the values and gives out pointer handles to them.
//
// A pointer handle is never a bare address: it carries the element kind, the address, how
// many elements and bytes lie behind it, and (as its Lua user value) the holder itself, so a
// handle keeps its block alive and every function that writes through it checks the size it
// needs first. A holder's block is never reallocated.

#include "rd/LuaBind.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace rd {

// What a pointer handle points at; Void for the untyped form ("GetVoidPtr").
enum class PointeeKind : uint8_t
{
    Char,
    Float,
    Int,
    Bool,
    Vector2,
    Vector3,
    Vector4,
    Color,
    Vars,
    EventDescription,
    Void,
};

struct PointerHandle
{
    PointeeKind kind = PointeeKind::Void;
    // The element kind of the block, kept by the untyped form too.
    PointeeKind blockKind = PointeeKind::Void;
    void* address = nullptr;
    size_t count = 0;
    size_t bytes = 0;

    bool isFloats() const
    {
        return kind == PointeeKind::Float || kind == PointeeKind::Vector2 || kind == PointeeKind::Vector3 ||
               kind == PointeeKind::Vector4 || kind == PointeeKind::Color;
    }
};

namespace lua {
// Registry key of the handles' metatable.
constexpr const char* kPointerHandleMeta = "rd.lua.pointer";
// The handle at index, or null when the value is none.
PointerHandle* toPointerHandle(lua_State* L, int index);
// Pushes the handle of the holder at holderIndex (one per holder and form, kept while the
// holder lives).
void pushPointerHandle(lua_State* L, int holderIndex, const PointerHandle& handle);
} // namespace lua

// Counts above this are refused: a script asking for gigabytes gets an error, not an abort.
constexpr int64_t kMaxPointerWrapperCount = int64_t(1) << 24;

template <typename T>
class PointerWrapper
{
public:
    // One value, zero or default-constructed.
    PointerWrapper() : m_block(new T[1]()), data(m_block.get()), count(1) {}
    // n values from the global heap, zero or default-constructed (never garbage).
    explicit PointerWrapper(int64_t n)
    {
        if (n < 0 || n > kMaxPointerWrapperCount)
            throw std::out_of_range("count out of range: " + std::to_string(n));
        m_block.reset(new T[static_cast<size_t>(n)]());
        data = m_block.get();
        count = static_cast<int>(n);
    }
    PointerWrapper(const PointerWrapper&) = delete;
    PointerWrapper& operator=(const PointerWrapper&) = delete;

    T& at(int64_t i)
    {
        if (i < 0 || i >= count)
            throw std::out_of_range("index out of range: " + std::to_string(i));
        return data[i];
    }
    // The first n values, n checked against count.
    size_t checkedCount(int64_t n) const
    {
        if (n < 0 || n > count)
            throw std::out_of_range("count out of range: " + std::to_string(n));
        return static_cast<size_t>(n);
    }

private:
    std::unique_ptr<T[]> m_block;

public:
    T* data = nullptr;
    int count = 0;
};

} // namespace rd
