#pragma once
// A guard word carried by long-lived objects to catch use after destruction and overwrites.

#include <cstdint>

namespace Vantu {

struct MagicSignature
{
    static constexpr uint32_t VALID = 0xCAFEBABEu;
    // Valid, and a break is wanted when the object is destroyed (set by hand in a debugger).
    static constexpr uint32_t VALID_BREAK = 0xCAFEBABBu;
    static constexpr uint32_t DELETED = 0xDEADBEEFu;
    // Also read as destroyed.
    static constexpr uint32_t FREED_FILL = 0xDDDDDDDDu;

    MagicSignature() { store(VALID); }
    // Inline, so it is optimised into each owner's destructor; the volatile store keeps the stamp.
    ~MagicSignature()
    {
        if (check() == VALID_BREAK)
            reportBreak();
        store(DELETED);
    }

    // The word when it is valid; anything else ends in a fatal error.
    uint32_t check() const
    {
        const uint32_t value = load();
        if (value == VALID || value == VALID_BREAK) [[likely]]
            return value;
        return reportInvalid();
    }
    uint32_t reportInvalid() const;
    void reportBreak() const;

    uint32_t m_magicSignature;

private:
    // Every access is volatile: the compiler would otherwise drop the destructor's store as dead
    // (the object's lifetime ends) and fold the second read of reportInvalid into the first.
    uint32_t load() const { return *static_cast<const volatile uint32_t*>(&m_magicSignature); }
    void store(uint32_t value) { *static_cast<volatile uint32_t*>(&m_magicSignature) = value; }
};

} // namespace Vantu
