#include "rd/Style.h"

#include "ri18n/RichText.h"

namespace rd {

void Style::applyText(r2::Text&) const
{
}

// ---- Rich text (its own block) ----

void Style::applyRichText(ri18n::RichText& text) const
{
    applyText(text);
}

// ---- End of the rich text block ----

} // namespace rd
