// The Base64 decoder over arbitrary texts into exactly the announced room, and the encoder's
// round trip of whatever decoded.

#include "rs/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int n = static_cast<int>(size);
    const int room = rs::base64DecodedLength(text.data(), n);
    std::unique_ptr<uint8_t[]> out(new uint8_t[room > 0 ? room : 1]);
    const int decoded = rs::base64Decode(text.data(), n, out.get());
    if (decoded < 0 || decoded > room)
        __builtin_trap();
    if (decoded > 0)
    {
        // A text that decodes is canonical but for the unused bits of its last group.
        const std::string again = rs::base64EncodeToString(out.get(), decoded);
        if (again.size() != size || again.compare(0, size - 4, text, 0, size - 4) != 0)
            __builtin_trap();
    }
    return 0;
}
