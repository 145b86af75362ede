#pragma once
// UTF-8 and UTF-16 conversions that do not depend on the locale. Malformed input becomes
// U+FFFD, so a conversion never fails and never reads past its input.

#include <string>
#include <string_view>

namespace plat {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

} // namespace plat
