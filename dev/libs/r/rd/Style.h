#pragma once
// Styles: named typed values with CSS-like keys that apply to texts and other nodes, and the
// interface of what a style applies to.
//
// For now only what the text node needs: the interface it implements and the text operation a
// style answers it with.

namespace r2 {
class Text;
}

// ---- Rich text (its own block) ----
namespace ri18n {
class RichText;
}

namespace rd {

class Style;

// What a style can be applied to.
class IStylable
{
public:
    virtual ~IStylable() = default;
    virtual void applyStyle(const Style& style) = 0;
};

class Style
{
public:
    virtual ~Style() = default;
    // ---- Rich text (its own block) ----
    // The text keys, then the two markup colours; the colours show at the next build.
    virtual void applyRichText(ri18n::RichText& text) const;
    // ---- End of the rich text block ----
    // Sets on the text what the style defines for texts.
    virtual void applyText(r2::Text& text) const;
};

} // namespace rd
