#include "rd/Style.h"

namespace rd {

void Style::applyText(r2::Text&) const
{
}

} // namespace rd
