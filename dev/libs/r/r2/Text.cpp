#include "r2/Text.h"

#include "rd/Font.h"
#include "rd/FontLib.h"
#include "rd/Pools.h"
#include "rd/Garbage.h"
#include "ri18n/Languages.h"
#include "rs/Framework.h"

#include <imgui.h>

#include <cmath>
#include <cstring>

namespace r2 {

namespace {

rd::Font* orDefault(rd::Font* font)
{
    return font ? font : rs::defaultFont;
}

} // namespace

// ---- Construction -------------------------------------------------------------------------

Text::Text(rd::Font* f, const char* t, Node* parent) : Batch(parent)
{
    construct(f, t);
}

Text::Text(const SizedFont& f, const char* t, Node* parent) : Batch(parent)
{
    construct(f.font, t);
    setFontSize(float(f.size));
}

Text::Text(NoFont) : Batch(nullptr)
{
    colors.assign(1, ColorRun{});
    blendmode = Vantu::TT_ALPHA;
    setName("Text");
}

Text* Text::makeBlank()
{
    return new Text(NoFont{});
}

void Text::construct(rd::Font* f, const char* t)
{
    font = orDefault(f);
    if (font)
        shader = font->shaderFamily;
    if (t)
        text.set(t);
    colors.assign(1, ColorRun{});
    rebuild();
    blendmode = Vantu::TT_ALPHA;
    setName("Text");
}

Text::~Text()
{
    // The batch's destructor ends the node itself; only the text's own state goes here.
    clearTextState();
}

Text* Text::fromPool(rd::Font* f, const char* t, Node* parent)
{
    return fromPoolColored(f, t, r::Color(1.0f, 1.0f, 1.0f, 1.0f), parent);
}

Text* Text::fromPool(rd::Font* f, const std::string& t, Node* parent)
{
    return fromPool(f, t.c_str(), parent);
}

Text* Text::fromPool(rd::Font* f, const Vantu::Str& t, Node* parent)
{
    return fromPool(f, t.c_str(), parent);
}

Text* Text::fromPoolColored(rd::Font* f, const char* t, const r::Color& color, Node* parent)
{
    Text* node = rd::Pools::text.alloc();
    node->setName("Text");
    node->setFont(f);
    node->setText(t);
    node->setTextColor(color);
    if (parent)
        parent->addChild(node);
    return node;
}

Text* Text::fromPoolTranslated(rd::Font* f, const Vantu::Str& key, const r::Color& color, Node* parent)
{
    Text* node = fromPoolColored(f, "", color, parent);
    node->setTranslationKey(key.c_str());
    return node;
}

Vantu::Vector2 Text::measureWithFont(rd::Font* f, int32_t size, const char* t)
{
    Text* node = fromPool(f, "", nullptr);
    node->setFontSize(float(size));
    node->setText(t);
    const Vantu::Vector2 size2 = node->measureSelf();
    node->destroy();
    return size2;
}

Vantu::Vector2 Text::sizeWithFont(rd::Font* f, int32_t size, const char* t)
{
    Text* node = fromPool(f, "", nullptr);
    node->setFontSize(float(size));
    node->setText(t);
    const Vantu::Vector2 drawn(float(node->width()), float(node->height()));
    node->destroy();
    return drawn;
}

// ---- Lifecycle ----------------------------------------------------------------------------

void Text::clearTextState()
{
    if (!clearGlyphs())
        return;
    colors.clear();
    dropShadow.reset();
    outline.reset();
    italicBend.reset();
    preDrawHook = nullptr;
    font = nullptr;
    text.set("");
    blockAlign = 0;
    glyphCounter = 0;
    bgColor = r::Color(0.0f, 0.0f, 0.0f, 0.0f);
    charIndex = 0;
    overrideColor.reset();
    maxWidth = -1;
    requestedMaxWidth = -1;
    // The next user of a pooled text must not get the previous owner's translation on a
    // retranslate, nor call back into an owner that may be gone.
    translationKey.set("");
    onGlyph = nullptr;
    onRebuilt.clear();
}

void Text::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    if (!clearGlyphs())
        return;
    Batch::dispose();
    if (guard.deleted())
        return;
    clearTextState();
}

void Text::reset()
{
    // The base empties the node: a child's handlers may delete it.
    const LifeGuard guard(*this);
    if (!clearGlyphs())
        return;
    Sprite::reset();
    if (guard.deleted())
        return;
    clearTextState();
}

void Text::returnToPool()
{
    rd::Garbage::forget(this);
    if (nodeFlags & NF_InPool)
    {
        dispose();
        return;
    }
    rd::Pools::text.release(this);
}

Node* Text::clone(Node* into)
{
    Node* n = into ? into : new Text(nullptr, nullptr, nullptr);
    Batch::clone(n);
    Text* t = dynamic_cast<Text*>(n);
    if (!t || t == this)
        return n;
    t->pixelSnap = pixelSnap;
    t->bgColor = bgColor;
    t->blockAlign = blockAlign;
    t->font = font;
    t->text.set(text);
    t->colors = colors;
    // The copy looks like the original: shadow and outline as they are here.
    t->dropShadow = dropShadow;
    t->outline = outline;
    t->charIndex = 0;
    t->lineIndex = 0;
    t->rebuild();
    return n;
}

void Text::applyStyle(const rd::Style& style)
{
    style.applyText(*this);
}

// ---- Text and translation -----------------------------------------------------------------

const char* Text::setText(const char* t)
{
    const LifeGuard guard(*this);
    text.set(t ? t : "");
    rebuild();
    // Ended by a handler of the layout: its text is gone with it.
    return guard.ended() ? "" : text.c_str();
}

const char* Text::setTranslationKey(const char* key)
{
    if (!key)
    {
        translationKey.set("");
        return translationKey.c_str();
    }
    translationKey.set(key);
    if (!ri18n::hasText(translationKey.c_str()))
        return translationKey.c_str();
    const LifeGuard guard(*this);
    setText(ri18n::translate(translationKey.c_str()).c_str());
    // Ended by a handler of the layout: its key is gone with it.
    return guard.ended() ? "" : translationKey.c_str();
}

void Text::retranslate()
{
    if (translationKey.length() && ri18n::hasText(translationKey.c_str()))
        setText(ri18n::translate(translationKey.c_str()).c_str());
}

// ---- Colour -------------------------------------------------------------------------------

void Text::setTextColor(const r::Color& color)
{
    colors.assign(1, ColorRun{0, -1, color, true});
    rebuild();
}

void Text::addColorRun(const r::Color& color, int32_t start, int32_t end)
{
    colors.push_back(ColorRun{start, end, color, true});
    rebuild();
}

void Text::addColorRunReplace(const r::Color& color, int32_t start, int32_t end)
{
    colors.push_back(ColorRun{start, end, color, false});
    rebuild();
}

void Text::setBgColor(const r::Color& color)
{
    bgColor = color;
    rebuild();
}

void Text::setBgPadding(float left, float top, float horizontal, float vertical)
{
    bgPadding = {left, top, horizontal, vertical};
    rebuild();
}

void Text::addDropShadow(float dx, float dy, r::Color color)
{
    dropShadow = DropShadow{dx, dy, color};
    rebuild();
}

void Text::removeDropShadow()
{
    dropShadow.reset();
    rebuild();
}

void Text::addOutline(const r::Color& color, float distance)
{
    outline = Outline{distance, color};
    rebuild();
}

void Text::removeOutline()
{
    outline.reset();
    rebuild();
}

// ---- Font, size and layout parameters -----------------------------------------------------

void Text::setFont(rd::Font* f)
{
    font = orDefault(f);
    if (font)
        shader = font->shaderFamily;
    rebuild();
}

const char* Text::getFontName() const
{
    return font ? rd::FontLib::get()->getName(font) : nullptr;
}

int32_t Text::effectiveMaxWidth(int32_t requested, double scale) const
{
    // A width that is not positive, or a scale that is not, never wraps: truncation must not
    // turn "no wrapping" into a width of 0.
    if (requested <= 0 || !(scale > 0.0))
        return requested <= 0 ? -1 : requested;
    const double w = std::trunc(double(requested) / scale);
    if (!(w >= 1.0))
        return 1;
    return w >= double(INT32_MAX) ? INT32_MAX : int32_t(w);
}

void Text::setFontSize(std::optional<float> size)
{
    if (size)
    {
        const float lh = font ? font->getLineHeight() : 0.0f;
        // A font without a line height keeps scale 1 instead of an infinite one.
        const double scale = lh > 0.0f ? double(*size) / double(lh) : (font ? 1.0 : 0.0);
        scaleX = scaleY = scale;
        trsDirty = true;
        maxWidth = effectiveMaxWidth(requestedMaxWidth, scale);
    }
    else
    {
        scaleX = scaleY = 1.0;
        trsDirty = true;
        maxWidth = requestedMaxWidth;
    }
    rebuild();
}

float Text::getFontSize() const
{
    return font ? font->getLineHeight() * float(scaleY) : 0.0f;
}

float Text::getLineHeight() const
{
    return font ? font->getLineHeight() : 0.0f;
}

void Text::setMaxWidth(int32_t width)
{
    requestedMaxWidth = width;
    maxWidth = effectiveMaxWidth(width, scaleX);
    rebuild();
}

void Text::clearMaxWidth()
{
    maxWidth = -1;
    requestedMaxWidth = -1;
    rebuild();
}

void Text::setBlockAlign(int32_t flags)
{
    blockAlign = flags;
    rebuild();
}

void Text::setLineSpacing(float spacing)
{
    lineSpacing = spacing;
    rebuild();
}

void Text::setItalicBend(std::optional<int32_t> bend, bool rebuildNow)
{
    italicBend = bend;
    if (bend)
        preDrawHook = [this](Submit& group) { applyItalic(group); };
    else
        preDrawHook = nullptr;
    if (rebuildNow)
        rebuild();
}

void Text::resetAutoSize()
{
    autoSizeInfo = AutoSize{};
}

} // namespace r2
