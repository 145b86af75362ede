#pragma once
// FNV-1a hashes. The 64-bit form is the checksum in front of saved files and the 32-bit form
// identifies render states and shader defines, so both must stay bit-exact. The character and
// byte forms are usable at build time; any other data goes through the void* forms.

#include <cstddef>
#include <cstdint>

namespace Vantu {

constexpr uint32_t kFNV1a32Basis = 0x811C9DC5u;
constexpr uint32_t kFNV1a32Prime = 16777619u;
constexpr uint64_t kFNV1a64Basis = 0xCBF29CE484222325ull;
constexpr uint64_t kFNV1a64Prime = 0x100000001B3ull;

namespace fnv1aDetail {

template <typename Byte>
constexpr uint32_t hash32(const Byte* bytes, size_t length, uint32_t x)
{
    for (size_t i = 0; i < length; ++i)
        x = (x ^ static_cast<unsigned char>(bytes[i])) * kFNV1a32Prime;
    return x;
}

template <typename Byte>
constexpr uint64_t hash64(const Byte* bytes, size_t length, uint64_t x)
{
    for (size_t i = 0; i < length; ++i)
        x = (x ^ static_cast<unsigned char>(bytes[i])) * kFNV1a64Prime;
    return x;
}

} // namespace fnv1aDetail

constexpr uint32_t fnv1a32(const char* data, size_t length, uint32_t start = kFNV1a32Basis)
{
    return fnv1aDetail::hash32(data, length, start);
}
constexpr uint32_t fnv1a32(const unsigned char* data, size_t length, uint32_t start = kFNV1a32Basis)
{
    return fnv1aDetail::hash32(data, length, start);
}
inline uint32_t fnv1a32(const void* data, size_t length, uint32_t start = kFNV1a32Basis)
{
    return fnv1aDetail::hash32(static_cast<const unsigned char*>(data), length, start);
}

constexpr uint64_t hashFNV1a64(const char* data, size_t length, uint64_t start = kFNV1a64Basis)
{
    return fnv1aDetail::hash64(data, length, start);
}
constexpr uint64_t hashFNV1a64(const unsigned char* data, size_t length, uint64_t start = kFNV1a64Basis)
{
    return fnv1aDetail::hash64(data, length, start);
}
inline uint64_t hashFNV1a64(const void* data, size_t length, uint64_t start = kFNV1a64Basis)
{
    return fnv1aDetail::hash64(static_cast<const unsigned char*>(data), length, start);
}

// The eight bytes of a pointer value in memory order.
inline uint32_t fnv1a32Pointer(const void* pointer)
{
    return fnv1a32(&pointer, sizeof(pointer), kFNV1a32Basis);
}

} // namespace Vantu
