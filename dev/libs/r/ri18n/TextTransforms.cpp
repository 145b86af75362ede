#include "ri18n/TextTransforms.h"

#include "engine_cpp/1-texts/Utf8Decoder.h"

#include <cstdint>

namespace ri18n {

const char* decodeUtf8(const char* p, unsigned* out)
{
    const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(p);
    // A bad byte stands for itself, so transforms copy stray bytes through unchanged.
    const unsigned cp = s.valid ? s.codePoint : static_cast<uint8_t>(*p);
    if (out)
        *out = cp;
    return p + s.length;
}

} // namespace ri18n
