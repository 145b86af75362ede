#pragma once
// The one UTF-8 decoder that the text code shares. It checks what it reads, so a sequence cut
// short (by the terminator or by a byte that does not continue it) or a byte that cannot start
// a sequence never makes a caller step over the terminator or lose the rest of a text: such a
// byte is "bad" and is one byte long. Each caller decides what a bad byte stands for (0, the
// missing glyph, the byte itself). Well-formed sequences decode as their lead byte says, code
// points above U+FFFF included; the values are not checked further (overlong forms and
// surrogates come out as written).

#include <cstdint>

namespace Vantu {

struct Utf8Sequence
{
    uint32_t codePoint; // 0 for a bad byte and at the terminator
    uint32_t length;    // bytes used: 0 at the terminator, 1 for a bad byte, else 1 to 4
    bool valid;         // false for a bad byte
};

// The sequence at p. Reads nothing past a 0 byte.
Utf8Sequence decodeUtf8Sequence(const char* p);

} // namespace Vantu
