/*
 * Builds 4x4 colour matrices for tinting, contrast, hue and saturation, and converts colours
 * between packed integers, text, RGB and HSV. Most matrix functions multiply their effect onto the
 * caller's matrix on the right and return that same matrix, so calls can be chained and their
 * order matters. Two work differently: brightness adds to three elements, and colorHSV overwrites
 * nine. HSV colours travel in an r::Color with hue, saturation and value in r, g and b, the hue
 * counted in turns. No state is kept between calls.
 */
#include "rd/ColorLib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace rd {

namespace {

constexpr float kByteScale = 1.0f / 255.0f;
constexpr uint32_t kByteMask = 0xFFu;
constexpr int kShiftR = 16;
constexpr int kShiftG = 8;
constexpr int kShiftB = 0;
constexpr float kPi = 3.14159265358979323846f;
// The square root of 1/3.
constexpr double kRootThird = 0.5773502691896257;
// Rec. 709 weights, in single precision.
constexpr float kSatWeights[3] = {0.212671f, 0.715160f, 0.072169f};

// m x M, where M keeps the translation row clear and element 15 given.
struct ColorMatrix
{
    Vantu::Matrix44 m = Vantu::Matrix44(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
};

Vantu::Matrix44& combine(Vantu::Matrix44& m, const Vantu::Matrix44& rhs)
{
    m = m * rhs;
    return m;
}

// Each of the three rows gets the tint times amount, and add goes on top of the diagonal. Tint (1,
// 0.5, 0) with amount 0.5 and add 0.5 gives the rows (1, 0.25, 0), (0.5, 0.75, 0) and (0.5, 0.25,
// 0.5).
Vantu::Matrix44& colorize(Vantu::Matrix44& m, float red, float green, float blue, float amount, float add, float alpha)
{
    ColorMatrix c;
    const float ar = amount * red, ag = amount * green, ab = amount * blue;
    for (int row = 0; row < 3; ++row)
    {
        c.m.m[4 * row + 0] = ar;
        c.m.m[4 * row + 1] = ag;
        c.m.m[4 * row + 2] = ab;
        c.m.m[4 * row + row] += add;
    }
    c.m.m[15] = alpha;
    return combine(m, c.m);
}

} // namespace

// Writes the upper 3x3 part directly and discards what was there; the other seven elements stay.
// Hue 0 with saturation and value 1 gives the identity to within 0.001, while saturation 0 leaves
// only the 0.299, 0.587 and 0.114 terms, which is grey.
Vantu::Matrix44& ColorLib::colorHSV(Vantu::Matrix44& m, float hueDegrees, float saturation, float value)
{
    const float theta = hueDegrees * kPi / 180.0f;
    const double v = value;
    const double u = static_cast<double>(value * saturation * std::cos(theta));
    const double w = static_cast<double>(value * saturation * std::sin(theta));
    float* e = m.m;
    e[0] = static_cast<float>(0.299 * v + 0.701 * u + 0.168 * w);
    e[1] = static_cast<float>(0.299 * v - 0.299 * u - 0.328 * w);
    e[2] = static_cast<float>(0.299 * v - 0.3 * u + 1.25 * w);
    e[4] = static_cast<float>(0.587 * v - 0.587 * u + 0.33 * w);
    e[5] = static_cast<float>(0.587 * v + 0.413 * u + 0.035 * w);
    e[6] = static_cast<float>(0.587 * v - 0.588 * u - 1.05 * w);
    e[8] = static_cast<float>(0.114 * v - 0.114 * u - 0.497 * w);
    e[9] = static_cast<float>(0.114 * v - 0.114 * u + 0.292 * w);
    e[10] = static_cast<float>(0.114 * v + 0.886 * u - 0.203 * w);
    return m;
}

// Reads rgb as 0xRRGGBB and ignores the top byte: 0xFF8000 gives 1, about 0.502, and 0. The alpha
// element comes from the argument alone.
Vantu::Matrix44& ColorLib::colorColorize(Vantu::Matrix44& m, uint32_t rgb, float amount, float add, float alpha)
{
    const float red = static_cast<float>((rgb >> kShiftR) & kByteMask) * kByteScale;
    const float green = static_cast<float>((rgb >> kShiftG) & kByteMask) * kByteScale;
    const float blue = static_cast<float>((rgb >> kShiftB) & kByteMask) * kByteScale;
    return colorize(m, red, green, blue, amount, add, alpha);
}

Vantu::Matrix44& ColorLib::colorColorize(Vantu::Matrix44& m, const r::Color& c, float amount, float add, float alpha)
{
    return colorize(m, c.r, c.g, c.b, amount, add, alpha);
}

// ratioNew weighs the tint and ratioOld the incoming colour: 0 and 1 with w = 1 multiply by the
// identity.
Vantu::Matrix44& ColorLib::brightnessMatrix(Vantu::Matrix44& m, const r::Color& c, float ratioNew, float ratioOld,
                                            float w)
{
    return colorize(m, c.r, c.g, c.b, ratioNew, ratioOld, w);
}

Vantu::Matrix44& ColorLib::brightness(Vantu::Matrix44& m, float x)
{
    m.m[3] += x;
    m.m[7] += x;
    m.m[11] += x;
    return m;
}

// Scales about zero, not about mid-grey: x = 0 changes nothing, 0.5 multiplies by 1.5 and -1 gives
// black.
Vantu::Matrix44& ColorLib::contrast(Vantu::Matrix44& m, float x)
{
    const float k = 1.0f + x;
    return combine(m, Vantu::Matrix44(k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1));
}

// Rotates about the grey axis. Each row sums to 3k + c = 1, so greys stay as they are. At a third
// of a turn c is -0.5 and k is 0.5, so plus is 1 and minus and diag are 0: the channels simply
// change places.
Vantu::Matrix44& ColorLib::hueRotation(Vantu::Matrix44& m, float radians)
{
    if (radians == 0.0f)
        return m;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float k = (1.0f - c) / 3.0f;
    const float plus = static_cast<float>(k + kRootThird * s);
    const float minus = static_cast<float>(k - kRootThird * s);
    const float diag = k + c;
    return combine(m, Vantu::Matrix44(diag, minus, plus, 0, plus, diag, minus, 0, minus, plus, diag, 0, 0, 0, 0, 1));
}

// Blends between the weights at s = 0, which is grey, and the identity at s = 1; a larger s
// oversaturates. The weights sum to 1, so greys keep their level.
Vantu::Matrix44& ColorLib::saturation(Vantu::Matrix44& m, float s)
{
    ColorMatrix c;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            c.m.m[4 * i + j] = (1.0f - s) * kSatWeights[i] + (i == j ? s : 0.0f);
    }
    return combine(m, c.m);
}

uint32_t ColorLib::toInt(const char* text)
{
    if (!text)
        return 0;
    // Low 32 bits, as the colour parser reads them (atoi overflows past INT_MAX).
    if (std::strchr(text, '#'))
        return static_cast<uint32_t>(std::strtoull(*text ? text + 1 : text, nullptr, 16));
    // The skip counts from the start of the text, so a prefix has to come first: "0xFF8000" and
    // "#FF8000" both give 16744448.
    if (std::strstr(text, "0x"))
        return static_cast<uint32_t>(std::strtoull(text + 2, nullptr, 16));
    return static_cast<uint32_t>(std::strtoull(text, nullptr, 10));
}

uint32_t ColorLib::toInt(const r::Color& c)
{
    return c.toARGB();
}

r::Color ColorLib::hsvToColor(float hTurns, float s, float v)
{
    if (s == 0.0f)
        return {v, v, v, 1.0f};
    // fmod keeps the sign, so -0.25 comes out as -0.25 and is then moved to 0.75. The finite check
    // has to come before the cast to int, which is undefined for NaN.
    float turns = std::fmod(hTurns, 1.0f);
    // A negative hue wraps like a positive one; a hue that is no number reads as 0.
    if (turns < 0.0f)
        turns += 1.0f;
    if (!std::isfinite(turns))
        turns = 0.0f;
    // Splits the hue into a sector and the fraction within it. A hue of 0.25 with s = v = 1 gives
    // x = 1.5, so sector 1 and f = 0.5, and the result is (0.5, 1, 0).
    const float x = turns / 0.16666667f;
    const int sector = static_cast<int>(x);
    const float f = x - static_cast<float>(sector);
    const float p = (1.0f - s) * v;
    const float q = (1.0f - f * s) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;
    switch (sector)
    {
    case 0: return {v, t, p, 1.0f};
    case 1: return {q, v, p, 1.0f};
    case 2: return {p, v, t, 1.0f};
    case 3: return {p, q, v, 1.0f};
    case 4: return {t, p, v, 1.0f};
    default: return {v, p, q, 1.0f};
    }
}

// Sorts the arguments in place until red holds the largest, so callers lose their values; k
// remembers the hue offset of the swaps. Pure green swaps once, k becomes -1/3 and the hue is 1/3.
r::Color ColorLib::rgbToHsv(float& red, float& green, float& blue)
{
    float k = 0.0f;
    if (blue > green)
    {
        std::swap(green, blue);
        k = -1.0f;
    }
    if (green > red)
    {
        std::swap(red, green);
        k = -1.0f / 3.0f - k;
    }
    const float chroma = red - std::min(green, blue);
    // The tiny terms prevent division by zero: a grey gets hue and saturation 0, and so does
    // black.
    const float h = std::fabs(k + (green - blue) / (6.0f * chroma + 1e-20f));
    const float s = chroma / (red + 1e-20f);
    return {h, s, red, 1.0f};
}

// The result is still HSV and needs hsvToColor to become RGB. Copies are passed because rgbToHsv
// reorders its arguments; the alpha of c is not carried over.
r::Color ColorLib::saturatedHsv(const r::Color& c, float x)
{
    float red = c.r, green = c.g, blue = c.b;
    r::Color hsv = rgbToHsv(red, green, blue);
    hsv.g = std::clamp(hsv.g + x, 0.0f, 1.0f);
    return hsv;
}

// Returns the three weighted terms unsummed; added together they give the luminance, which is 1
// for white.
r::Color ColorLib::luminanceParts(float red, float green, float blue)
{
    return {red * 0.2126f, green * 0.7152f, blue * 0.0722f, 1.0f};
}

} // namespace rd
