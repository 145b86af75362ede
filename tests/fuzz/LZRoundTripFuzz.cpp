// Both LZ levels over arbitrary data: within the size bound, and back unchanged.

#include "rs/LZ.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Packs the input at level 1 and then level 2, each time checking the packed size, retrying with
// too little room, and unpacking to compare with the input. The levels share no buffers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const int n = static_cast<int>(size);
    for (const int level : {1, 2})
    {
        std::vector<uint8_t> block(static_cast<size_t>(rs::lzCompressBound(n)));
        const int packed = rs::lzCompressLevel(level, data, n, block.data());
        // Zero is an allowed packed size only for empty input.
        if (packed < 0 || packed > rs::lzCompressBound(n) || (n > 0 && packed == 0))
            __builtin_trap();
        block.resize(static_cast<size_t>(packed));
        // One byte less room is refused, never overrun.
        if (packed > 0)
        {
            // A block of 10 bytes is retried with room for 9 and must return 0.
            std::vector<uint8_t> small(static_cast<size_t>(packed - 1));
            if (rs::lzCompressLevel(level, data, n, small.data(), packed - 1) != 0)
                __builtin_trap();
        }
        std::vector<uint8_t> back(size);
        const int unpacked = rs::lzDecompress(block.data(), packed, back.data(), n);
        // The n > 0 test skips memcmp for empty input, where the pointers may be null.
        if (unpacked != n || (n > 0 && memcmp(back.data(), data, size) != 0))
            __builtin_trap();
    }
    return 0;
}
