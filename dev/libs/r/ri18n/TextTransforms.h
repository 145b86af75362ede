#pragma once
// Code-point functions over UTF-8 texts.

namespace ri18n {

// Decodes one code point at p (1 to 4 bytes by the lead byte; following bytes are not checked to
// be continuation bytes) and returns the position after it. A sequence cut by the terminator
// ends at the terminator, which is never passed.
const char* decodeUtf8(const char* p, unsigned* out);

} // namespace ri18n
