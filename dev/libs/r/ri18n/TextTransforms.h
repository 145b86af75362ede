#pragma once
// Code-point functions over UTF-8 texts.

namespace ri18n {

// Decodes one code point at p and returns the position after it, through the engine's checked
// decoder: a byte that cannot start a sequence, or a sequence cut short, is one code point of
// its own value. At the terminator the code point is 0 and p is returned, never passed.
const char* decodeUtf8(const char* p, unsigned* out);

} // namespace ri18n
