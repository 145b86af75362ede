#pragma once
// Styles: named typed values with CSS-like keys that apply to texts and other nodes, and the
// interface of what a style applies to.
//
// For now only what the text node needs: the interface it implements and the text operation a
// style answers it with.

namespace r2 {
class Text;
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
    // Sets on the text what the style defines for texts.
    virtual void applyText(r2::Text& text) const;
};

} // namespace rd
