#pragma once
// Styles: named sets of typed values with CSS-like keys ("font-size", "color", "drop-shadow",
// "margin", ...) and an optional parent that answers for the keys a style lacks. A style is
// applied to texts, rich texts, flows and plain nodes, and kept as "<name>.style.json" in
// "editor/prefabs" below the data folder.
//
// Beyond the plain rules:
// - every key an apply step tests through the parent chain is also read through it, so a
//   position, wrap width, alignment or spacing that only an ancestor defines applies as defined;
// - a file name made from the style's name stays below the data folder: a name that would leave
//   it is refused and reported;
// - a load reads into a copy and takes it only when the whole file was read; a failed load
//   leaves values and the unsaved flag as they were; a save replaces the file atomically and
//   reports a failed write;
// - parent chains are walked at most kMaxStyleDepth deep, so a cycle set by mistake ends.
// Main thread only.

#include "Color.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "rd/Sig.h"
#include "rd/Vars.h"

#include <rapidjson/document.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Vantu {
class JReflect;
}

namespace r2 {
class Flow;
class Node;
class Text;
} // namespace r2

namespace ri18n {
class RichText;
}

namespace rd {

class Font;
class Style;

// What a style can be applied to.
class IStylable
{
public:
    virtual ~IStylable() = default;
    virtual void applyStyle(const Style& style) = 0;
};

// Values of "text-transform".
enum class TextTransform : int32_t
{
    None = 0,
    Capitalize = 1,
    Lowercase = 2,
    Uppercase = 3,
    Count,
};

// Numeric kind codes of the key registry.
enum StyleKeyKind : int32_t
{
    SKK_Untyped = 1,
    SKK_Number = 2,
    SKK_Vec3 = 5,
    SKK_Vec4i = 8,
    SKK_Color = 9,
    SKK_Flag = 10,
    SKK_Enum = 11,
    SKK_Text = 12,
};

struct StyleKeyInfo
{
    const char* key;
    int32_t kind;
};

// The keys a style understands, in registry order.
constexpr int32_t kStyleKeyCount = 32;
const std::array<StyleKeyInfo, kStyleKeyCount>& styleKeyRegistry();

// Ancestors consulted at most.
constexpr int32_t kMaxStyleDepth = 64;
// Default names are "Anonymous style " and a number below this.
constexpr int32_t kStyleNameModulus = 8388607;
constexpr const char* kStyleFolder = "editor/prefabs";
constexpr const char* kStyleFileSuffix = ".style.json";

class Style
{
public:
    Style();
    // A default style, then every ";"-separated declaration of the text.
    explicit Style(const char* declarations);
    // Values and parent; no name and no handler.
    Style(const Style& other);
    Style& operator=(const Style& other)
    {
        copyFrom(other);
        return *this;
    }

    virtual ~Style() = default;
    // "name" and "vals", inside an object of that key when one is given.
    virtual void reflect(Vantu::JReflect& visitor, const char* key = nullptr);
    // ---- Rich text (its own block) ----
    // The text keys, then "strong-color" and "em-color" through the parent chain; no rebuild,
    // so the colours show at the next build.
    virtual void applyRichText(ri18n::RichText& text) const;
    // ---- End of the rich text block ----
    // Sets on the text what the style defines for texts (see applyText in Style.cpp).
    virtual void applyText(r2::Text& text) const;
    virtual void applyLayout(r2::Flow& flow) const;
    virtual void applyPosition(r2::Node& node) const;

    void copyFrom(const Style& other);

    // Lookups through the parent chain. A key ending in "-left", "-right", "-top" or "-bottom"
    // is defined when the four-int key before that suffix is.
    bool defines(const char* key) const;
    bool defines(const Vantu::Str& key) const { return defines(key.c_str()); }
    // Opaque white (or def) when nobody in the chain has the key; an own entry that is not a
    // colour reads as white (or def) too.
    r::Color getColor(const char* key) const;
    r::Color getColorOr(const char* key, const r::Color& def) const;
    r::Color getTextColor() const { return getColor("color"); }
    r::Color getBackgroundColor() const { return getColor("background-color"); }
    r::Color getDropShadowColor() const { return getColor("drop-shadow-color"); }
    r::Color getOutlineColor() const { return getColor("outline-color"); }

    // The first style of the chain that has the key answers (its getter's default when of
    // another kind): 0, an empty text or zeros when none has it.
    float findFloat(const char* key) const;
    int32_t findInt(const char* key) const;
    int32_t findIntOr(const char* key, int32_t def) const;
    const char* findString(const char* key) const;
    std::array<int32_t, 4> findVec4i(const char* key) const;
    Vantu::Vector3 findPosition() const;

    float getDropShadowX() const { return findFloat("drop-shadow-x"); }
    float getDropShadowY() const { return findFloat("drop-shadow-y"); }
    float getOutlineDist() const { return findFloat("outline-dist"); }
    int32_t getMarginLeft() const { return findVec4i("margin")[0]; }
    int32_t getMarginTop() const { return findVec4i("margin")[1]; }
    int32_t getMarginRight() const { return findVec4i("margin")[2]; }
    int32_t getMarginBottom() const { return findVec4i("margin")[3]; }
    int32_t getOffsetLeft() const { return findVec4i("offset")[0]; }
    int32_t getOffsetTop() const { return findVec4i("offset")[1]; }
    int32_t getOffsetRight() const { return findVec4i("offset")[2]; }
    int32_t getOffsetBottom() const { return findVec4i("offset")[3]; }
    int32_t getPaddingLeft() const { return findVec4i("padding")[0]; }
    int32_t getPaddingTop() const { return findVec4i("padding")[1]; }
    int32_t getPaddingRight() const { return findVec4i("padding")[2]; }
    int32_t getPaddingBottom() const { return findVec4i("padding")[3]; }

    // 0 unless "text-transform" is defined in the chain.
    int32_t getTextTransform() const;
    // The library's font named by "font-family" (or the key), null when none.
    Font* getFont() const;
    Font* getFontByKey(const char* key) const;

    // Reads of the style's own values only.
    int32_t getFontSize() const { return vals.getInt("font-size", 24); }
    int32_t getTextAlign() const { return vals.getInt("text-align", 0); }
    Vantu::Vector3 getPosition() const;
    Vantu::Vector2 getVec2(const char* key) const;
    bool isEmpty() const { return vals.isEmpty(); }

    // Setters; each triggers onChanged. "x", "y" and "z" set that component of "position".
    void setFloat(const char* key, float value);
    void setInt(const char* key, int32_t value);
    void setColor(const char* key, const r::Color& color);
    void setString(const char* key, const char* text);
    void setVec2i(const char* key, int32_t x, int32_t y);
    void setVec4i(const char* key, int32_t a, int32_t b, int32_t c, int32_t d);
    void setBackgroundColor(const r::Color& color) { setColor("background-color", color); }
    void setTextColor(const r::Color& color) { setColor("color", color); }
    // Stored as the four ints applyText reads: max width, target size, the text's own minimum
    // (-1) and 0.
    void setFontAutosize(int32_t maxWidth, int32_t targetSize);
    // The font's name in the font library.
    void setFontFamily(const Font* font);
    void setFontSize(int32_t size) { setInt("font-size", size); }
    void setHorizontalSpacing(int32_t spacing) { setInt("horizontal-spacing", spacing); }
    void setVerticalSpacing(int32_t spacing) { setInt("vertical-spacing", spacing); }
    void setMargin(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        setVec4i("margin", left, top, right, bottom);
    }
    void setOffset(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        setVec4i("offset", left, top, right, bottom);
    }
    void setPadding(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        setVec4i("padding", left, top, right, bottom);
    }
    void setPosition(float x, float y) { setPosition(x, y, 0.0f); }
    void setPosition(float x, float y, float z);
    void setTextAlign(int32_t flags) { setInt("text-align", flags); }
    void setTextTransform(int32_t transform) { setInt("text-transform", transform); }
    // Without trigger.
    void setDropShadow(float x, float y, const r::Color& color);
    void setOutline(float distance, const r::Color& color);

    // Removes every key the other style's own values have, then triggers.
    void subtract(const Style& other);
    // Empties the values, drops every handler and the parent.
    void clear();
    // Stores the name (empty for null) and loads the style of that name.
    void setName(const char* newName);
    // "key: value": a non-zero number as a float, anything else as its text form; no trigger
    // for the latter.
    void parseDeclaration(const char* text);

    // Files. load reads "<name>.style.json" from the style folder.
    void load();
    bool loadJson(const char* folder, const char* fileName, const char* key = nullptr);
    bool saveJson(const char* folder, const char* fileName, const char* key = nullptr);
    std::string fileName() const;

    // The editor of the developer tools; whether it changed the style.
    bool im();
    bool imColor(const char* key);
    bool imInt(const char* key);
    bool imFloat(const char* key);
    bool imVec2(const char* key);
    bool imVec3(const char* key);
    bool imVec2i(const char* key);
    bool imVec4i(const char* key);
    // The editor's actions, also used by its buttons.
    bool imSave();
    void imAddAutosize();
    void imSetPositionXY(float x, float y);

    Vantu::Str name;
    Style* parent = nullptr;
    bool unsaved = false;
    Sig onChanged;
    Vars vals;

private:
    // The first style of the chain (this one included) whose own values have the key.
    const Style* owner(const char* key) const;
    void changed() { onChanged.trigger(); }

    // Expires with the style (a copy gets one of its own): the editor's watch, as its change
    // handlers may end the style.
    std::shared_ptr<char> m_life = std::make_shared<char>(0);
    void addUnsavedHandler();
};

// JSON member writers for value records: set key of target to value unless reference holds the
// same value (then the key is removed from target). Without a key target itself is written
// unless reference is the same value. A reference value of another kind counts as the same.
const rapidjson::Value* jsonFindMember(const rapidjson::Value* object, const char* key);
using JsonAllocator = rapidjson::Document::AllocatorType;
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, int8_t value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, int16_t value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, int32_t value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, int64_t value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, uint8_t value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, uint16_t value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, uint32_t value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, uint64_t value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, float value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, double value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key, bool value,
                       JsonAllocator& allocator);
void jsonSetUnlessSame(rapidjson::Value& target, const rapidjson::Value* reference, const char* key,
                       const std::string& value, JsonAllocator& allocator);
// The double or the string a value holds; false (out unchanged) for null or another kind.
bool jsonReadDouble(const rapidjson::Value* value, double& out);
bool jsonReadString(const rapidjson::Value* value, std::string& out);

} // namespace rd
