#include "rd/Font.h"

namespace rd {

Font::~Font() = default;

} // namespace rd
