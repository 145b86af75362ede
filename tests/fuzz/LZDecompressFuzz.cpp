// The LZ decoder over arbitrary blocks, from an exactly sized copy into a few output sizes.

#include "rs/LZ.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(block.get(), data, size);
    for (const int capacity : {0, 1, 64, 4096, 1 << 18})
    {
        std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
        const int n = rs::lzDecompress(block.get(), static_cast<int>(size), out.get(), capacity);
        if (n < 0 || n > capacity)
            __builtin_trap();
    }
    return 0;
}
