// The meaning of the rich text's markup tags: the default tag-open and tag-close handlers.
// Attribute values count only when quoted (rs::parseAttributes); tag and attribute names are
// compared exactly; unknown ones are ignored. Every push of an opening is matched by a pop at
// its closing, which reads the same tag text; a pop with nothing pushed does nothing.

#include "ri18n/RichText.h"

#include "r2/NodeWatch.h"

#include "r2/Bitmap.h"
#include "r2/Lib.h"
#include "rd/ABitmap.h"
#include "rd/Font.h"
#include "rd/FontLib.h"
#include "rd/Pools.h"
#include "rd/TileLib.h"
#include "ri18n/Languages.h"
#include "rs/JsonObjectFiles.h"
#include "rs/Trace.h"

#include <cmath>
#include <cstring>
#include <string>

namespace ri18n {

namespace {

constexpr const char* kMarkupVarInlined = "r2::Text::inlined";
constexpr const char* kMarkupVarInlineLine = "r2::Text::lineIndex";
constexpr const char* kMarkupVarInlineX = "r2::Text::cx";
constexpr const char* kMarkupVarInlineY = "r2::Text::cy";

const char* attr(const RichText::TagAttributes& tag, const char* key)
{
    const auto found = tag.attributes.find(Vantu::Str::view(key));
    return found == tag.attributes.end() ? nullptr : found->second.c_str();
}

// The value of the last of the keys present (later names replace earlier ones).
const char* attrOf(const RichText::TagAttributes& tag, std::initializer_list<const char*> keys)
{
    const char* value = nullptr;
    for (const char* key : keys)
    {
        if (const char* v = attr(tag, key))
            value = v;
    }
    return value;
}

float number(const char* value)
{
    return value ? float(rs::strToDouble(value, 0.0)) : 0.0f;
}

bool isTag(const RichText::TagAttributes& tag, const char* name)
{
    return std::strcmp(tag.name.c_str(), name) == 0;
}

// A path from markup names a file below the data folder: relative, without "." or "..".
bool acceptPath(const char* what, const char* path)
{
    if (rs::isSafeRelativeDirectory(path))
        return true;
    ::traceError((std::string("rich text: ") + what + " path refused: " + path).c_str());
    return false;
}

// What the image tag asks of the image's size.
struct ImageSize
{
    float width = 0.0f;
    float height = 0.0f;
};

ImageSize chooseSize(const RichText::TagAttributes& tag, float fontSize)
{
    ImageSize size;
    const char* height = attr(tag, "height");
    const char* width = attr(tag, "width");
    if (const char* v = attr(tag, "constraintHeight"))
        size.height = number(v);
    else if (const char* v2 = attr(tag, "constraintWidth"))
        size.width = number(v2);
    else if (!height)
        size.width = number(width);
    else if (std::strcmp(height, "auto") == 0)
        size.height = fontSize;
    else if (!width)
        size.height = number(height);
    // A numeric height with a width keeps the natural size.
    return size;
}

} // namespace

rd::Font* RichText::topFont() const
{
    return fontStack.empty() ? font : fontStack.back();
}

// ---- Opening ------------------------------------------------------------------------------

namespace {

void runHandler(const Vantu::HeldFn<void()>& member)
{
    // A held call: a handler that ends the text or replaces itself runs to its end.
    if (member)
        member();
}

} // namespace

void RichText::openTag(const char* tagText, AstNode* node)
{
    TagAttributes tag;
    rs::parseAttributes(tagText ? tagText : "", tag);
    rd::Font* const top = topFont();
    if (const char* c = attr(tag, "class"))
        classes.emplace_back(c);
    if (isTag(tag, "em"))
        runHandler(onEmStart);
    else if (isTag(tag, "strong"))
        runHandler(onStrongStart);
    else if (isTag(tag, "action") || isTag(tag, "actionPrompt"))
        placePrompt(tag, top);
    else if (isTag(tag, "img"))
        placeImage(tag, top);
    else if (isTag(tag, "font"))
        openFontTag(tag);
    else if (isTag(tag, "color"))
        openColorTag(tag, tagText);
    else if (isTag(tag, "loc"))
        openLocTag(node);
}

void RichText::placePrompt(const TagAttributes& tag, rd::Font* top)
{
    const char* id = attr(tag, "id");
    if (!id || !promptProvider)
        return;
    // The font the prompt stands in, the enclosing one inside a font tag of an unknown name.
    rd::Font* const sized = font ? font : top;
    PromptRequest request;
    request.size = sizeStack.empty() ? (sized ? int32_t(sized->getSize()) : 0) : sizeStack.back();
    if (const char* p = attr(tag, "playerId"))
        request.playerId = rs::strToInt(p, 0);
    // The provider may delete the text; its node then stays the provider's. From a copy: the
    // provider is shared, and one that replaces itself frees the member while it runs.
    const DeletionWatch deletion(*this);
    const PromptProvider provider = promptProvider;
    provider(id, request);
    if (deletion.deleted())
        return;
    addInlineAt(request);
}

void RichText::placeImage(const TagAttributes& tag, rd::Font* top)
{
    const char* tileName = attrOf(tag, {"tile", "id", "grp"});
    const char* file = attr(tag, "file");
    if (!tileName && !file)
        return;
    const char* lib = attr(tag, "lib");
    const char* animatedText = attr(tag, "animated");
    const bool animated = animatedText && std::strcmp(animatedText, "true") == 0;
    const char* filterText = attr(tag, "filter");
    const bool filter = filterText && rs::strToBool(filterText);
    const float pivotX = number(attr(tag, "pivotX"));
    const float pivotY = number(attr(tag, "pivotY"));
    const float ofsX = number(attrOf(tag, {"ofsX", "ofs-x", "offset-x"}));
    const float ofsY = number(attrOf(tag, {"ofsY", "ofs-y", "offset-y"}));
    const float padLeft = number(attrOf(tag, {"paddingLeft", "padding-left"}));
    const float padRight = number(attrOf(tag, {"paddingRight", "padding-right"}));
    const float padTop = number(attr(tag, "padding-top"));
    const float padBottom = number(attr(tag, "padding-bottom"));
    const ImageSize size = chooseSize(tag, getFontSize());
    const char* measuresText = attr(tag, "measures");
    const bool measures = measuresText ? rs::strToBool(measuresText) : true;

    penX += padLeft;
    if (padTop != 0.0f)
        penY += padTop;

    r2::Bitmap* image = nullptr;
    rd::ABitmap* anim = nullptr;
    if (lib)
    {
        // The library first: a pooled bitmap is taken only for an atlas that exists.
        rd::TileLib* library = acceptPath("atlas", lib) ? rd::TileLib::getOrLoad(lib) : nullptr;
        if (!library)
            return;
        anim = rd::Pools::aBitmap.alloc();
        anim->setCenterRatio(pivotX, pivotY);
        anim->set(library, static_cast<const char*>(nullptr), 0, false);
        anim->playLoop(tileName);
        image = anim;
    }
    else if (file && acceptPath("image", file))
    {
        image = r2::Bitmap::fromImageFile(file, nullptr, r2::TF_INHERIT);
        image->setCenterRatio(pivotX, pivotY);
    }

    if (image)
    {
        if (size.width > 0.0f)
            image->setWidthKeepRatio(size.width);
        if (size.height > 0.0f)
            image->setHeightKeepRatio(size.height);
        if (!measures)
            image->nodeFlags |= r2::NF_SkipMeasuresForBounds;
        // The bottom on the baseline of the font the image stands in.
        rd::Font* const baseFont = font ? font : top;
        const float base = baseFont ? baseFont->getBase() : 0.0f;
        image->setPos(std::round(double(ofsX + penX)), std::round(double(ofsY + penY + base) - image->height()));
        image->vars.setInt(kMarkupVarInlineLine, lineIndex);
        image->vars.setFloat(kMarkupVarInlineX, penX);
        image->vars.setFloat(kMarkupVarInlineY, penY);
        image->vars.setBool(kMarkupVarInlined, true);
        if (filter)
            image->texFilterLinear();
        int32_t at = 0;
        for (r2::Node* child : children)
        {
            if (!child->vars.has(kMarkupVarInlined))
                break;
            ++at;
        }
        // A text class's own child hook may end the text or the image.
        const LifeGuard guard(*this);
        const r2::NodeWatch placed(image);
        addChildAt(image, at);
        if (guard.deleted() || !placed.get())
            return;
        penX += float(image->width()) + padRight;
        if (anim && !animated)
            anim->stop();
    }
    if (padBottom != 0.0f)
        penY += padBottom;
}

void RichText::openFontTag(const TagAttributes& tag)
{
    if (const char* name = attr(tag, "name"))
    {
        fontStack.push_back(font);
        // An unknown name leaves no font: its characters take no room and draw nothing.
        font = rd::FontLib::get()->getFont(name);
    }
    if (const char* size = attr(tag, "size"))
        sizeStack.push_back(rs::strToInt(size, 0));
    if (const char* color = attr(tag, "color"))
    {
        pushColor();
        overrideColor = r::Color::fromHexString(color);
    }
}

void RichText::openColorTag(const TagAttributes& tag, const char* tagText)
{
    pushColor();
    if (const char* val = attr(tag, "val"))
    {
        overrideColor = r::Color::fromHexString(val);
        return;
    }
    const char* equals = tagText ? std::strchr(tagText, '=') : nullptr;
    if (equals && std::strstr(tagText, "0x"))
    {
        const char* literal = equals + 1;
        while (*literal == ' ' || *literal == '\t')
            ++literal;
        if (*literal == '"' || *literal == '\'')
            ++literal;
        overrideColor = r::Color::fromHexString(literal);
        return;
    }
    // The push stays, so the close still balances.
    ::trace("unable to read color literal");
}

void RichText::openLocTag(AstNode* node)
{
    if (!node || !node->child)
        return;
    const std::string& key = node->child->text;
    if (hasText(key.c_str()))
        node->resolved.set(translate(key));
    else
        node->resolved.set("");
}

// ---- Closing ------------------------------------------------------------------------------

void RichText::closeTag(const char* tagText)
{
    TagAttributes tag;
    rs::parseAttributes(tagText ? tagText : "", tag);
    if (isTag(tag, "font"))
    {
        // The text's own font (the first entry) is never popped.
        if (attr(tag, "name") && fontStack.size() > 1)
        {
            font = fontStack.back();
            fontStack.pop_back();
        }
        if (attr(tag, "size") && !sizeStack.empty())
            sizeStack.pop_back();
        if (attr(tag, "color"))
            popColor();
    }
    if (const char* c = attr(tag, "class"))
    {
        for (auto it = classes.begin(); it != classes.end(); ++it)
        {
            if (std::strcmp(it->c_str(), c) == 0)
            {
                classes.erase(it);
                break;
            }
        }
    }
    if (isTag(tag, "em"))
        runHandler(onEmEnd);
    else if (isTag(tag, "strong"))
        runHandler(onStrongEnd);
    else if (isTag(tag, "color"))
        popColor();
}

} // namespace ri18n
