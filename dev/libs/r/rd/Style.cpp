/*
 * Holds keyed style values (colours, sizes, fonts, spacing) that fall back on a parent style, and
 * puts them onto text and flow nodes. A lookup walks from the style up its parents to the nearest
 * one that has the key; the apply methods ask defines first and then read through the same walk.
 * Setters write the style's own values, and a handler on onChanged marks the style unsaved.
 * Loading reads the JSON file named after the style into a copy and takes it over once the read
 * succeeded. The JSON writers near the end do not use styles: they put a value into a JSON object
 * unless a reference object already holds the same one.
 */
#include "rd/Style.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Node.h"
#include "r2/Text.h"
#include "rd/FontLib.h"
#include "rd/Rand.h"
#include "ri18n/RichText.h"
#include "ri18n/TextTransforms.h"
#include "rs/JsonObjectFiles.h"
#include "rs/Serialization.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"
#include "rui/Flow.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace rd {

namespace {

// Title case edits the string in place, while the other two build a new string that replaces it.
// None, or a value outside the enum, leaves the text as it is.
void transformText(TextTransform transform, std::string& t)
{
    switch (transform)
    {
    case TextTransform::Capitalize: ri18n::toTitleCase(t); break;
    case TextTransform::Lowercase: t = ri18n::toLowerUtf8(t); break;
    case TextTransform::Uppercase: t = ri18n::toUpperUtf8(t); break;
    default: break;
    }
}

constexpr const char* kDefaultNamePrefix = "Anonymous style ";
constexpr const char* kUnsavedHandler = "unsaved";
// The endings that defines cuts off, so that a question about one side is answered by the entry
// for all four.
constexpr const char* kSideSuffixes[] = {"-left", "-right", "-top", "-bottom"};

// A width from a file truncated to an int: out-of-range values saturate, NaN means no limit.
int32_t truncatedWidth(float value)
{
    // This test has to come first: every comparison with NaN is false, so NaN would pass both
    // range checks and reach the cast, where its conversion is undefined.
    if (std::isnan(value))
        return -1;
    constexpr float kIntMax = 2147483648.0f; // 2^31, the first float above INT32_MAX
    if (value >= kIntMax)
        return std::numeric_limits<int32_t>::max();
    // Unlike the upper bound, -2^31 is exactly a float and also fits in an int32_t, so the bound
    // itself may go on to the cast.
    if (value < -kIntMax)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
const r::Color kOpaqueWhite(1.0f, 1.0f, 1.0f, 1.0f);

// Pairs each listed key with the kind of value it holds. The lookups and setters below do not
// consult it, so a key missing here can still be stored and read.
constexpr std::array<StyleKeyInfo, kStyleKeyCount> kKeyRegistry = {{
    {"position", SKK_Vec3},
    {"x", SKK_Number},
    {"y", SKK_Number},
    {"z", SKK_Number},
    {"color", SKK_Color},
    {"margin", SKK_Vec4i},
    {"padding", SKK_Vec4i},
    {"offset", SKK_Vec4i},
    {"font-size", SKK_Number},
    {"font-autosize", SKK_Vec4i},
    {"font-autosize-max-width", SKK_Untyped},
    {"font-autosize-target-font-size", SKK_Untyped},
    {"font-autosize-min-font-size", SKK_Untyped},
    {"font-family", SKK_Text},
    {"background-color", SKK_Color},
    {"border", SKK_Flag},
    {"border-color", SKK_Color},
    {"layout", SKK_Text},
    {"vertical-spacing", SKK_Number},
    {"horizontal-spacing", SKK_Number},
    {"drop-shadow", SKK_Flag},
    {"drop-shadow-x", SKK_Number},
    {"drop-shadow-y", SKK_Number},
    {"drop-shadow-color", SKK_Color},
    {"outline", SKK_Flag},
    {"outline-dist", SKK_Number},
    {"outline-color", SKK_Color},
    {"text-transform", SKK_Enum},
    {"text-align", SKK_Enum},
    {"width", SKK_Number},
    {"max-width", SKK_Number},
    {"height", SKK_Number},
}};

// "x", "y" or "z": the component of "position" it names, else -1.
int32_t positionComponent(const char* key)
{
    // The empty string has to be ruled out before key[1] is read, as that would lie past its end.
    // Longer keys that merely start with x, y or z are turned down too.
    if (!key || !key[0] || key[1])
        return -1;
    switch (key[0])
    {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    default: return -1;
    }
}

Vantu::Str defaultName()
{
    // The remainder keeps the sign of the random number, so a negative one is shifted up into 0 to
    // kStyleNameModulus - 1. With a modulus of 10, -3 would become 7. Two styles may still draw
    // the same number, so the name is no unique id.
    int32_t number = Rand::get()->next() % kStyleNameModulus;
    if (number < 0)
        number += kStyleNameModulus;
    const std::string text = kDefaultNamePrefix + std::to_string(number);
    Vantu::Str out;
    out.set(text.c_str());
    return out;
}

} // namespace

const std::array<StyleKeyInfo, kStyleKeyCount>& styleKeyRegistry()
{
    return kKeyRegistry;
}

// ---- Construction ------------------------------------------------------------------------

Style::Style() : name(defaultName())
{
    addUnsavedHandler();
}

// Delegates to the default constructor first, so the style has its generated name and its unsaved
// handler before the declarations are parsed. Later declarations of a key are handled after
// earlier ones.
Style::Style(const char* declarations) : Style()
{
    if (!declarations)
        return;
    for (const std::string& piece : rs::strSplit(declarations, ";"))
        parseDeclaration(piece.c_str());
}

// Takes over the parent link and the values, but neither the name nor the handlers. The unsaved
// handler captures the style it was made for, so a copied one would mark the wrong object.
Style::Style(const Style& other) : parent(other.parent), vals(other.vals)
{
    changed();
}

void Style::addUnsavedHandler()
{
    onChanged.add(kUnsavedHandler, [this]() { unsaved = true; });
}

void Style::copyFrom(const Style& other)
{
    // Copying a style onto itself leaves values and parent alone but still reports a change. Name
    // and handlers stay this style's own in either case.
    if (&other != this)
    {
        vals = other.vals;
        parent = other.parent;
    }
    changed();
}

// ---- Lookups -----------------------------------------------------------------------------

const Style* Style::owner(const char* key) const
{
    if (!key)
        return nullptr;
    const Style* s = this;
    // Walks from this style upwards, so a child's entry hides its parent's. The depth limit ends
    // the walk when parents form a loop; entries of ancestors beyond it are not found.
    for (int32_t depth = 0; s && depth < kMaxStyleDepth; ++depth, s = s->parent)
    {
        if (s->vals.has(key))
            return s;
    }
    return nullptr;
}

// Tells whether the key, or the base key of a side, has an entry in the chain. The find methods do
// no such folding and look up the key exactly as given.
bool Style::defines(const char* key) const
{
    if (!key)
        return false;
    for (const char* suffix : kSideSuffixes)
    {
        // For "margin-left" the suffix starts at offset 6, so the question becomes
        // defines("margin"). Each cut shortens the key by at least the suffix, so the recursion
        // ends.
        if (const char* at = std::strstr(key, suffix))
            return defines(std::string(key, size_t(at - key)).c_str());
    }
    return owner(key) != nullptr;
}

r::Color Style::getColor(const char* key) const
{
    return getColorOr(key, kOpaqueWhite);
}

r::Color Style::getColorOr(const char* key, const r::Color& def) const
{
    const Style* s = owner(key);
    return s ? s->vals.getColor(key, def) : def;
}

// Gives 0 when no style in the chain has the key, which cannot be told from a stored 0. Callers
// that must know the difference ask defines first, as the apply methods do.
float Style::findFloat(const char* key) const
{
    const Style* s = owner(key);
    return s ? s->vals.getFloat(key, 0.0f) : 0.0f;
}

int32_t Style::findInt(const char* key) const
{
    return findIntOr(key, 0);
}

int32_t Style::findIntOr(const char* key, int32_t def) const
{
    const Style* s = owner(key);
    return s ? s->vals.getInt(key, def) : def;
}

const char* Style::findString(const char* key) const
{
    const Style* s = owner(key);
    // The result is not null even for a missing key, so applyLayout can pass it straight to
    // strcmp.
    const char* text = s ? s->vals.getString(key, "") : "";
    return text ? text : "";
}

std::array<int32_t, 4> Style::findVec4i(const char* key) const
{
    const Style* s = owner(key);
    // A missing key and an entry that cannot be read as four ints both come back as four zeros.
    return s ? s->vals.getVec4i(key).value_or(std::array<int32_t, 4>{}) : std::array<int32_t, 4>{};
}

Vantu::Vector3 Style::findPosition() const
{
    const Style* s = owner("position");
    // The nearest style with a position supplies all three components; they are not mixed from
    // several levels of the chain.
    return s ? s->getPosition() : Vantu::Vector3{0.0f, 0.0f, 0.0f};
}

int32_t Style::getTextTransform() const
{
    return findInt("text-transform");
}

Font* Style::getFont() const
{
    return getFontByKey("font-family");
}

Font* Style::getFontByKey(const char* key) const
{
    // Gives null when no style names a font, which applyText takes as "keep the font the text
    // has".
    if (!owner(key))
        return nullptr;
    return FontLib::get()->getFont(findString(key));
}

Vantu::Vector3 Style::getPosition() const
{
    // Reads this style's own entry and ignores the parents; findPosition is the lookup that
    // inherits.
    return vals.getVec3Or("position", Vantu::Vector3{0.0f, 0.0f, 0.0f});
}

Vantu::Vector2 Style::getVec2(const char* key) const
{
    return vals.getVec2(key).value_or(Vantu::Vector2{0.0f, 0.0f});
}

// ---- Setters -----------------------------------------------------------------------------

void Style::setFloat(const char* key, float value)
{
    const int32_t component = positionComponent(key);
    if (component >= 0)
    {
        // Starts from the style's own position, not the inherited one. Under a parent at (5, 6,
        // 7), setting "x" to 1 on a child without a position stores (1, 0, 0), and that whole
        // vector then hides the parent's.
        Vantu::Vector3 p = getPosition();
        (component == 0 ? p.x : component == 1 ? p.y : p.z) = value;
        vals.setVec3("position", p);
    }
    else
    {
        vals.setFloat(key, value);
    }
    changed();
}

void Style::setInt(const char* key, int32_t value)
{
    if (positionComponent(key) >= 0)
    {
        // setFloat already reports the change, so returning here keeps it to one report.
        setFloat(key, float(value));
        return;
    }
    vals.setInt(key, value);
    changed();
}

void Style::setColor(const char* key, const r::Color& color)
{
    vals.setColor(key, color);
    changed();
}

void Style::setString(const char* key, const char* text)
{
    vals.setString(key, text);
    changed();
}

void Style::setVec2i(const char* key, int32_t x, int32_t y)
{
    vals.setVec2i(key, x, y);
    changed();
}

void Style::setVec4i(const char* key, int32_t a, int32_t b, int32_t c, int32_t d)
{
    vals.setVec4i(key, a, b, c, d);
    changed();
}

// The order of the ints matters: applyText passes the first three to autoSize in this order and
// does not read the fourth.
void Style::setFontAutosize(int32_t maxWidth, int32_t targetSize)
{
    // A two-int entry would read back as zeros and size the text down to nothing.
    setVec4i("font-autosize", maxWidth, targetSize, -1, 0);
}

void Style::setFontFamily(const Font* font)
{
    // The font is stored by its library name, which getFontByKey later turns back into a font. A
    // font without a name is stored as an empty string.
    const char* family = FontLib::get()->getName(font);
    setString("font-family", family ? family : "");
}

void Style::setPosition(float x, float y, float z)
{
    vals.setVec3("position", Vantu::Vector3{x, y, z});
    changed();
}

void Style::setDropShadow(float x, float y, const r::Color& color)
{
    // applyText asks only whether this key is defined, so a child that stores false here does not
    // switch off a shadow it inherits.
    vals.setBool("drop-shadow", true);
    vals.setFloat("drop-shadow-x", x);
    vals.setFloat("drop-shadow-y", y);
    vals.setColor("drop-shadow-color", color);
}

void Style::setOutline(float distance, const r::Color& color)
{
    vals.setBool("outline", true);
    vals.setColor("outline-color", color);
    vals.setFloat("outline-dist", distance);
}

void Style::subtract(const Style& other)
{
    // Subtracting a style from itself leaves nothing; it is handled apart so the values are not
    // changed while they are also the operand. In both cases only the other style's own values
    // count, not those it inherits.
    if (&other == this)
        vals.clear();
    else
        vals.subtract(other.vals);
    changed();
}

// Drops the values, the parent link and every change handler, the unsaved one among them. The name
// stays.
void Style::clear()
{
    vals.clear();
    onChanged.clear();
    parent = nullptr;
}

// Renaming also loads: the file belonging to the new name is read at once, so the name must be set
// before load builds the file name from it. If that load fails, the new name and the old values
// remain.
void Style::setName(const char* newName)
{
    name.set(newName ? newName : "");
    load();
}

void Style::parseDeclaration(const char* text)
{
    if (!text)
        return;
    // Blanks are skipped before the split, so in "a:1; width:20" the second key is "width" without
    // a leading space. Text without a second piece is ignored, and so are pieces after the second.
    const std::vector<std::string> pieces = rs::strSplitChar(rs::strSkipBlanks(text), ':');
    if (pieces.size() < 2)
        return;
    const std::string& key = pieces[0];
    const std::string& value = pieces[1];
    // Numbers go through setFloat, so "x:20" ends up as the x component of the position. Whatever
    // the number test turns down is handed on as text together with its key.
    if (rs::strIsNonZeroNumber(value.c_str()))
        setFloat(key.c_str(), std::strtof(value.c_str(), nullptr));
    else
        vals.setFromText(key.c_str(), value.c_str());
}

// ---- Files -------------------------------------------------------------------------------

void Style::reflect(Vantu::JReflect& visitor, const char* key)
{
    // Without a key the members go into the object the visitor is already in, and no object is
    // opened or closed. When the keyed object cannot be opened, nothing is read or written. The
    // parent link is not part of the file.
    if (key && !visitor.beginObject(key))
        return;
    rs::serializeStr(visitor, name, "name");
    vals.serialize(visitor, "vals");
    if (key)
        visitor.endObject(key, false);
}

std::string Style::fileName() const
{
    return std::string(name.c_str()) + kStyleFileSuffix;
}

void Style::load()
{
    // Remembered before the trigger below, because that runs the unsaved handler, which sets the
    // flag to true whether or not the load succeeded. The flag is therefore put right after the
    // handlers have run.
    const bool wasUnsaved = unsaved;
    const bool ok = loadJson(kStyleFolder, fileName().c_str());
    if (!ok)
        ::traceError(("unable to load style " + std::string(name.c_str())).c_str());
    // A handler may end the style.
    if (!onChanged.trigger())
        return;
    // A failed load changed nothing, so edits that were never saved stay marked.
    unsaved = ok ? false : wasUnsaved;
}

bool Style::loadJson(const char* folder, const char* file, const char* key)
{
    // Read into a copy: a file that stops half-way must not leave half a style.
    Style read(*this);
    // The copy constructor leaves the name out, so the copy is given this style's name before
    // reading.
    read.name = name;
    bool isStyle = false;
    const bool ok = rs::loadJsonObject(
        [&](Vantu::JReflect& visitor) {
            // Without its "vals" object the file is no style (a keyed file read without its key).
            isStyle = visitor.hasMember("vals", Vantu::JsonKind::Object);
            if (isStyle)
                read.reflect(visitor, nullptr);
        },
        folder, file, key);
    // Both results are needed: the reading may succeed on an object that has no "vals" and so is
    // no style. Up to here this style is unchanged.
    if (!ok || !isStyle)
        return false;
    // Only name and values are taken over; parent and handlers stay. Reporting the change is left
    // to the caller, as load does.
    name = read.name;
    vals = std::move(read.vals);
    return true;
}

bool Style::saveJson(const char* folder, const char* file, const char* key)
{
    // The key goes to the file helper and not to reflect, which would otherwise open a second
    // object of that name inside the first.
    return rs::saveJsonObject([&](Vantu::JReflect& visitor) { reflect(visitor, nullptr); }, folder, file, key);
}

// ---- Application -------------------------------------------------------------------------

void Style::applyPosition(r2::Node& node) const
{
    // A node keeps its place when no style in the chain has a position.
    if (!defines("position"))
        return;
    const Vantu::Vector3 p = findPosition();
    node.x = p.x;
    node.y = p.y;
    node.z = p.z;
    // The coordinates were written directly, so the node has to be told that its transform is out
    // of date.
    node.trsDirty = true;
}

// Applying a style also undoes parts of an earlier one: auto size, colour, shadow, outline and
// maximum width go back to their defaults when undefined. Position, font, font size, text
// transform and alignment are left as they are when undefined.
void Style::applyText(r2::Text& text) const
{
    // Every setter rebuilds, and a rebuild's handlers may end the text: the chain stops there.
    const r2::Node::LifeGuard guard(text);
    applyPosition(text);

    if (Font* font = getFont())
        text.setFont(font);
    if (guard.ended())
        return;

    if (defines("font-autosize"))
    {
        const std::array<int32_t, 4> autosize = findVec4i("font-autosize");
        text.autoSize(autosize[0], autosize[1], autosize[2]);
        if (guard.ended())
            return;
    }
    else
    {
        text.resetAutoSize();
    }

    if (defines("font-size"))
        text.setFontSize(float(findInt("font-size")));
    if (guard.ended())
        return;

    // Applying a style always replaces the colour runs.
    text.setTextColor(defines("color") ? getColor("color") : kOpaqueWhite);
    if (guard.ended())
        return;

    // Whatever the flag's value: defined means on.
    if (defines("drop-shadow"))
        text.addDropShadow(getDropShadowX(), getDropShadowY(), getDropShadowColor());
    else
        text.removeDropShadow();
    if (guard.ended())
        return;

    if (defines("outline"))
        text.addOutline(getOutlineColor(), getOutlineDist());
    else
        text.removeOutline();
    if (guard.ended())
        return;

    // -1 stands for no limit. A fractional width is cut, not rounded: 120.9 becomes 120.
    text.setMaxWidth(defines("max-width") ? truncatedWidth(findFloat("max-width")) : -1);
    if (guard.ended())
        return;

    const int32_t transform = defines("text-transform") ? getTextTransform() : 0;
    // A number from a file may lie outside the enum, so it is checked before the cast. None is
    // skipped too, which spares the text a needless rebuild.
    if (transform > int32_t(TextTransform::None) && transform < int32_t(TextTransform::Count))
    {
        const auto change = [transform](std::string& t) { transformText(static_cast<TextTransform>(transform), t); };
        // A rich text's own text is the laid-out markup: its sentences change, its tags stay.
        if (auto* rich = dynamic_cast<ri18n::RichText*>(&text))
        {
            rich->transformSentences(change);
        }
        else
        {
            // The changed text replaces the original, so the earlier letter case is lost and a
            // later style without a transform does not bring it back.
            std::string t = text.getText();
            change(t);
            text.setText(t.c_str());
        }
        if (guard.ended())
            return;
    }

    // Nothing touches the text after this step, so no guard check follows. A caller that goes on
    // using the text needs its own guard, as applyRichText has.
    if (defines("text-align"))
        text.setBlockAlign(findInt("text-align"));
}

void Style::applyLayout(r2::Flow& flow) const
{
    applyPosition(flow);
    if (defines("layout"))
    {
        // A name other than these two leaves the flow's direction unchanged but still asks for a
        // reflow.
        const char* layout = findString("layout");
        if (std::strcmp(layout, "vertical") == 0)
            flow.layout = r2::Flow::Layout::Vertical;
        else if (std::strcmp(layout, "horizontal") == 0)
            flow.layout = r2::Flow::Layout::Horizontal;
        flow.needReflow = true;
    }
    if (defines("vertical-spacing"))
    {
        // Rounds to the nearest int, with halves away from zero: 2.5 becomes 3 and -2.5 becomes
        // -3.
        flow.verticalSpacing = int32_t(std::lround(findFloat("vertical-spacing")));
        flow.needReflow = true;
    }
    if (defines("horizontal-spacing"))
    {
        flow.horizontalSpacing = int32_t(std::lround(findFloat("horizontal-spacing")));
        flow.needReflow = true;
    }
}

// ---- JSON member writers -----------------------------------------------------------------

const rapidjson::Value* jsonFindMember(const rapidjson::Value* object, const char* key)
{
    // RapidJSON requires an object for FindMember, so other kinds are turned away first. A null
    // object, a null key and an absent member all give null.
    if (!object || !key || !object->IsObject())
        return nullptr;
    const auto it = object->FindMember(key);
    // The result points into the object itself, so it must not be kept across changes to the
    // object's members.
    return it == object->MemberEnd() ? nullptr : &it->value;
}

namespace {

// Whether the reference value holds the same value: another kind counts as the same.
bool sameSigned(const rapidjson::Value& r, int64_t v)
{
    return !r.IsInt64() || r.GetInt64() == v;
}

bool sameUnsigned(const rapidjson::Value& r, uint64_t v)
{
    return !r.IsUint64() || r.GetUint64() == v;
}

bool sameFloat(const rapidjson::Value& r, float v)
{
    if (!r.IsNumber())
        return true;
    const double d = r.GetDouble();
    // Written as a negated comparison so that NaN fails it as well. A number beyond float range
    // cannot equal any finite float, and converting it would be undefined.
    if (!(std::fabs(d) <= double(std::numeric_limits<float>::max())))
        return false;
    // Compared as floats, because the file's 0.1 and the float 0.1f differ as doubles; narrowing
    // the reference first makes them equal.
    return float(d) == v;
}

bool sameDouble(const rapidjson::Value& r, double v)
{
    return !r.IsNumber() || r.GetDouble() == v;
}

bool sameBool(const rapidjson::Value& r, bool v)
{
    return !r.IsBool() || r.GetBool() == v;
}

bool sameString(const rapidjson::Value& r, const std::string& v)
{
    // The lengths are compared before the bytes, so strings with embedded zeros are compared in
    // full and memcmp stays within both.
    return !r.IsString() || (r.GetStringLength() == v.size() && std::memcmp(r.GetString(), v.data(), v.size()) == 0);
}

// The shared steps of every writer: same is whether the reference holds the value.
template <typename Same, typename Make>
void setUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, Same same, Make make,
                   JsonAllocator& allocator)
{
    if (!key)
    {
        // Without a key the target itself is the value. When it equals the reference it is left
        // untouched, not cleared.
        if (!(reference && same(*reference)))
            target = make();
        return;
    }
    const rapidjson::Value* ref = jsonFindMember(reference, key);
    // A member the reference lacks is not the same, so it gets written.
    const bool isSame = ref && same(*ref);
    // A target of another kind loses its value and becomes an empty object, even if nothing is
    // added afterwards.
    if (!target.IsObject())
        target.SetObject();
    const auto it = target.FindMember(key);
    if (it != target.MemberEnd())
    {
        // With target {"a":1,"b":2} and reference {"a":5}, setting "a" to 5 removes it and leaves
        // {"b":2}, while setting it to 6 gives {"a":6,"b":2}. Removal matters: a stale 1 would
        // otherwise go on overriding the reference.
        if (isSame)
            target.RemoveMember(it);
        else
            it->value = make();
        return;
    }
    // The key is copied into the allocator, so the caller's string need not outlive the call.
    if (!isSame)
        target.AddMember(rapidjson::Value(key, allocator), make(), allocator);
}

template <typename T>
void setSigned(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, T value,
               JsonAllocator& allocator)
{
    // Every signed width is widened to 64 bits without loss, so one comparison and one kind of
    // JSON value serve them all.
    const int64_t v = value;
    setUnlessSame(
        target, reference, key, [v](const rapidjson::Value& r) { return sameSigned(r, v); },
        [v]() { return rapidjson::Value(v); }, allocator);
}

template <typename T>
void setUnsigned(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, T value,
                 JsonAllocator& allocator)
{
    // Kept apart from the signed path because a uint64_t above the int64_t maximum would not
    // survive the conversion.
    const uint64_t v = value;
    setUnlessSame(
        target, reference, key, [v](const rapidjson::Value& r) { return sameUnsigned(r, v); },
        [v]() { return rapidjson::Value(v); }, allocator);
}

} // namespace

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, int8_t value,
                       JsonAllocator& allocator)
{
    setSigned(target, reference, key, value, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, int16_t value,
                       JsonAllocator& allocator)
{
    setSigned(target, reference, key, value, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, int32_t value,
                       JsonAllocator& allocator)
{
    setSigned(target, reference, key, value, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, int64_t value,
                       JsonAllocator& allocator)
{
    setSigned(target, reference, key, value, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, uint8_t value,
                       JsonAllocator& allocator)
{
    setUnsigned(target, reference, key, value, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, uint16_t value,
                       JsonAllocator& allocator)
{
    setUnsigned(target, reference, key, value, allocator);
}

// The overload is picked by exact type. Without this one, a uint32_t argument would convert
// equally well to several of the others and the call would be ambiguous.
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, uint32_t value,
                       JsonAllocator& allocator)
{
    setUnsigned(target, reference, key, value, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, uint64_t value,
                       JsonAllocator& allocator)
{
    setUnsigned(target, reference, key, value, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, float value,
                       JsonAllocator& allocator)
{
    // The float is stored widened to double, which is exact, so narrowing it again on reading
    // gives back the same float.
    setUnlessSame(
        target, reference, key, [value](const rapidjson::Value& r) { return sameFloat(r, value); },
        [value]() { return rapidjson::Value(double(value)); }, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, double value,
                       JsonAllocator& allocator)
{
    setUnlessSame(
        target, reference, key, [value](const rapidjson::Value& r) { return sameDouble(r, value); },
        [value]() { return rapidjson::Value(value); }, allocator);
}

void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, bool value,
                       JsonAllocator& allocator)
{
    setUnlessSame(
        target, reference, key, [value](const rapidjson::Value& r) { return sameBool(r, value); },
        [value]() { return rapidjson::Value(value); }, allocator);
}

// Pass a std::string here: among the overloads defined in this block, a plain const char* would
// convert to bool before it converts to a string.
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key,
                       const std::string& value, JsonAllocator& allocator)
{
    // Capturing by reference is enough, since both lambdas run before the call returns. The bytes
    // are copied into the allocator when a value is really written, so the document does not point
    // into the caller's string.
    setUnlessSame(
        target, reference, key, [&value](const rapidjson::Value& r) { return sameString(r, value); },
        [&]() { return rapidjson::Value(value.data(), rapidjson::SizeType(value.size()), allocator); }, allocator);
}

bool jsonReadDouble(const rapidjson::Value* value, double& out)
{
    // RapidJSON keeps a number written without fraction or exponent as an integer, so 3.0 is
    // accepted here but 3 is refused. On refusal out keeps its value.
    if (!value || !value->IsDouble())
        return false;
    out = value->GetDouble();
    return true;
}

bool jsonReadString(const rapidjson::Value* value, std::string& out)
{
    if (!value || !value->IsString())
        return false;
    // Assigning with the length keeps text after an embedded zero.
    out.assign(value->GetString(), value->GetStringLength());
    return true;
}

// ---- Rich text (its own block) ----

void Style::applyRichText(ri18n::RichText& text) const
{
    // applyText's own guard ends with that call and it reports nothing back, so a separate guard
    // is needed to learn whether the text is still there.
    const r2::Node::LifeGuard guard(text);
    applyText(text);
    if (guard.ended())
        return;
    // When undefined, these two colours keep what the text had, unlike the main colour, which
    // applyText resets to white.
    if (defines("strong-color"))
        text.strongColor = getColor("strong-color");
    if (defines("em-color"))
        text.emColor = getColor("em-color");
}

// ---- End of the rich text block ----

} // namespace rd
