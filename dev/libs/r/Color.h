#pragma once
// The framework's colour: four floats, normally in 0..1 but never clamped unless an operation
// says so. Packed forms, HSV, text forms (hexadecimal, decimal, "rgb(", "rgba(", "hsv(" and the
// colour names) and the brightness rules of the debug tools.

#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>
#include <string>

namespace r {

struct Color
{
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;

    constexpr Color() = default;
    constexpr Color(float red, float green, float blue, float alpha = 1.0f) : r(red), g(green), b(blue), a(alpha) {}
    // 0xRRGGBB, opaque; with alpha, 0xRRGGBB and the alpha given.
    explicit Color(int rgb);
    Color(int rgb, float alpha);

    // False when a field is not a number.
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Color& o) const { return !(*this == o); }

    // Every field, alpha too; by exactly 0 gives opaque black.
    Color operator/(float x) const;
    Color operator*(float x) const;
    Color mulAlpha(float x) const;
    // r, g, b plus x, capped at 1 (no lower bound).
    Color lighten(float x) const;
    // Each output channel is a row of m in storage order.
    Color transform(const Vantu::Matrix44& m) const;

    // Packed integers; a byte channel is scaled by 1/255.
    static Color fromRGB(int32_t v);
    static Color fromARGB(uint32_t v);
    static Color fromABGR(uint32_t v);
    static Color fromRGBA(uint32_t v);
    static Color fromUIntRGBA(uint32_t v) { return fromRGBA(v); }
    static Color fromRGBAlpha(uint32_t rgb, float alpha);
    // Channels times 255, clamped to 0..255 and truncated; NaN packs to 0.
    uint32_t toARGB() const;
    uint32_t toABGR() const;
    uint32_t toRGB() const;

    // Hue in degrees. A grey has hue 0 and saturation 0; a spread of negative components only
    // has hue NaN.
    void getHSV(float& h, float& s, float& v) const;
    Vantu::Vector3 toHSV() const;
    // A hue outside 0..360 (or NaN) gives black; alpha 1.
    static Color fromHSV(float h, float s, float v);
    // Hue, saturation and value blended separately (the hue does not wrap around 360).
    static Color blendHSV(const Color& from, const Color& to, float t);
    static Color withMinLuminance(const Color& c, float m);
    static Color withMinValue(const Color& c, float m);
    static Color saturate(float red, float green, float blue, float x);

    // Colour names and the "rgb(", "rgba(" and "hsv(" forms; anything unknown is white.
    static Color fromText(const char* text);
    // '#' or "0x" hexadecimal, decimal 0xAARRGGBB, else fromText.
    static Color parse(const char* text);
    static Color parse(const std::string& text) { return parse(text.c_str()); }
    // "0x" and/or '#' then exactly 6 or 8 hexadecimal digits; anything else is white.
    static Color fromHexString(const char* text);
    // toARGB in eight lower-case hexadecimal digits, so that parse reads the alpha back.
    std::string toHexString() const;
    std::string toString() const;

    // Debug panels (Dear ImGui).
    void im(const char* label);
    static void imTest();

    static const Color White;
    static const Color Black;
    static const Color Grey;
    static const Color Red;
    static const Color Green;
    static const Color Blue;
    static const Color Yellow;
    static const Color Cyan;
    static const Color Magenta;
    static const Color Orange;
    static const Color Pink;
    static const Color Violet;
};

inline constexpr Color Color::White{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Color::Black{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Color::Grey{0.5f, 0.5f, 0.5f, 1.0f};
inline constexpr Color Color::Red{1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Color::Green{0.0f, 1.0f, 0.0f, 1.0f};
inline constexpr Color Color::Blue{0.0f, 0.0f, 1.0f, 1.0f};
inline constexpr Color Color::Yellow{1.0f, 1.0f, 0.0f, 1.0f};
inline constexpr Color Color::Cyan{0.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Color::Magenta{1.0f, 0.0f, 1.0f, 1.0f};
inline constexpr Color Color::Orange{1.0f, 0.5f, 0.0f, 1.0f};
inline constexpr Color Color::Pink{1.0f, 0.0f, 0.5f, 1.0f};
inline constexpr Color Color::Violet{0.5f, 0.0f, 1.0f, 1.0f};

} // namespace r
