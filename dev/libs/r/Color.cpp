/*
 * Converts colours between four floats, packed 32-bit integers, HSV and text. The packed forms
 * share one pair of byte helpers, and the HSV operations go through getHSV, change the parts and
 * come back through fromHSV. For text, parse takes numbers and passes the rest to fromText, which
 * sends a leading '#' back to parse. The only state that changes is the pair of debug values at
 * file level, which imTest edits from frame to frame.
 */
#include "Color.h"

#include "rs/StringUtils.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace r {

namespace {

// 1/255 in single precision: 255 times it is exactly 1.
constexpr float kByteScale = 1.0f / 255.0f;
constexpr uint32_t kByteMask = 0xFFu;
// Channel positions in 0xAARRGGBB. The other layouts use the same four shifts for different
// channels, so there the name of a shift tells the byte's place and not its channel.
constexpr int kShiftA = 24;
constexpr int kShiftR = 16;
constexpr int kShiftG = 8;
constexpr int kShiftB = 0;
constexpr size_t kRgbDigits = 6;
constexpr size_t kArgbDigits = 8;

float byteAt(uint32_t v, int shift)
{
    return static_cast<float>((v >> shift) & kByteMask) * kByteScale;
}

// Times 255, clamped to 0..255, truncated; NaN (which passes both bounds) packs to 0.
uint32_t channelByte(float c)
{
    const float x = c * 255.0f;
    if (!(x > 0.0f))
        return 0;
    if (x >= 255.0f)
        return 255;
    // Truncated, not rounded: 0.5 gives 127.5 and packs to 127.
    return static_cast<uint32_t>(x);
}

// The first number just past the opening token; each later one one character past the next ','
// or ')'. Missing numbers read as 0, and nothing is read past the end of the text.
void readArguments(const char* text, size_t tokenLength, bool hasToken, float* out, int count)
{
    // Null when the opening token is incomplete, so that every number then reads as 0.
    const char* p = hasToken ? text + tokenLength : nullptr;
    for (int i = 0; i < count; ++i)
    {
        if (p && i > 0)
        {
            // The separator is stepped over only if one was found. At the end of the text p
            // becomes null and stays so, which makes the remaining numbers 0.
            p = rs::strSkipToArgEnd(p);
            p = *p ? rs::strSkipBlanks(p + 1) : nullptr;
        }
        out[i] = p ? static_cast<float>(rs::strToDouble(p, 0.0)) : 0.0f;
    }
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The low 32 bits of a number, as glibc's atoi and strtoul give them for long texts.
uint32_t readUnsigned(const char* text, int base)
{
    return static_cast<uint32_t>(std::strtoull(text, nullptr, base));
}

struct NamedColor
{
    const char* name;
    const Color* color;
};

const NamedColor kNamedColors[] = {
    {"White", &Color::White},     {"Black", &Color::Black},   {"Grey", &Color::Grey},     {"Red", &Color::Red},
    {"Green", &Color::Green},     {"Blue", &Color::Blue},     {"Yellow", &Color::Yellow}, {"Cyan", &Color::Cyan},
    {"Magenta", &Color::Magenta}, {"Orange", &Color::Orange}, {"Pink", &Color::Pink},     {"Violet", &Color::Violet},
};

Color g_testColor;
float g_testParam = 1.0f;

} // namespace

Color::Color(int rgb) : Color(fromRGB(rgb)) {}

Color::Color(int rgb, float alpha) : Color(fromRGBAlpha(static_cast<uint32_t>(rgb), alpha)) {}

// --- Arithmetic ----------------------------------------------------------------------------------

Color Color::operator/(float x) const
{
    if (x == 0.0f)
        return Black;
    // One reciprocal serves all four channels, so the last bit can differ from a direct division.
    const float inv = 1.0f / x;
    return {r * inv, g * inv, b * inv, a * inv};
}

Color Color::operator*(float x) const
{
    return {r * x, g * x, b * x, a * x};
}

Color Color::mulAlpha(float x) const
{
    return {r, g, b, a * x};
}

Color Color::lighten(float x) const
{
    return {std::min(r + x, 1.0f), std::min(g + x, 1.0f), std::min(b + x, 1.0f), a};
}

Color Color::transform(const Vantu::Matrix44& mat) const
{
    // With alpha 1, m[3], m[7] and m[11] are added to red, green and blue as they stand, which
    // makes them offsets. Nothing is clamped.
    const float* m = mat.m;
    return {m[0] * r + m[1] * g + m[2] * b + m[3] * a, m[4] * r + m[5] * g + m[6] * b + m[7] * a,
            m[8] * r + m[9] * g + m[10] * b + m[11] * a, m[12] * r + m[13] * g + m[14] * b + m[15] * a};
}

// --- Packed integers -----------------------------------------------------------------------------

Color Color::fromRGB(int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    return {byteAt(u, kShiftR), byteAt(u, kShiftG), byteAt(u, kShiftB), 1.0f};
}

Color Color::fromARGB(uint32_t v)
{
    return {byteAt(v, kShiftR), byteAt(v, kShiftG), byteAt(v, kShiftB), byteAt(v, kShiftA)};
}

Color Color::fromABGR(uint32_t v)
{
    return {byteAt(v, kShiftB), byteAt(v, kShiftG), byteAt(v, kShiftR), byteAt(v, kShiftA)};
}

Color Color::fromRGBA(uint32_t v)
{
    // Red sits in the top byte and alpha in the lowest: 0xFF000080 is red with alpha 128/255,
    // about 0.5.
    return {byteAt(v, kShiftA), byteAt(v, kShiftR), byteAt(v, kShiftG), byteAt(v, kShiftB)};
}

Color Color::fromRGBAlpha(uint32_t rgb, float alpha)
{
    return {byteAt(rgb, kShiftR), byteAt(rgb, kShiftG), byteAt(rgb, kShiftB), alpha};
}

uint32_t Color::toARGB() const
{
    return channelByte(a) << kShiftA | channelByte(r) << kShiftR | channelByte(g) << kShiftG |
           channelByte(b) << kShiftB;
}

uint32_t Color::toABGR() const
{
    return channelByte(a) << kShiftA | channelByte(b) << kShiftR | channelByte(g) << kShiftG |
           channelByte(r) << kShiftB;
}

uint32_t Color::toRGB() const
{
    return channelByte(r) << kShiftR | channelByte(g) << kShiftG | channelByte(b) << kShiftB;
}

// --- HSV -----------------------------------------------------------------------------------------

void Color::getHSV(float& h, float& s, float& v) const
{
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float delta = mx - mn;
    v = mx;
    // Nearly equal channels count as grey, which also keeps the divisions by delta below away from
    // zero. The value v is already set here.
    if (static_cast<double>(delta) < 0.00001)
    {
        s = 0.0f;
        h = 0.0f;
        return;
    }
    // Reached when the channels differ but the largest is not positive, where delta / mx would
    // mean nothing. fromHSV turns the NaN hue into black.
    if (!(mx > 0.0f))
    {
        s = 0.0f;
        h = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    s = delta / mx;
    // The largest channel picks the third of the circle: red around 0, green around 120, blue
    // around 240. For (1, 0.5, 0) the hue is 0.5 * 60 = 30. For (1, 0, 0.5) it is -30, which the
    // last step turns into 330.
    if (mx <= r)
        h = (g - b) / delta;
    else if (mx <= g)
        h = (b - r) / delta + 2.0f;
    else
        h = (r - g) / delta + 4.0f;
    h *= 60.0f;
    if (h < 0.0f)
        h += 360.0f;
}

Vantu::Vector3 Color::toHSV() const
{
    Vantu::Vector3 out;
    getHSV(out.x, out.y, out.z);
    return out;
}

Color Color::fromHSV(float h, float s, float v)
{
    // 360 is the same hue as 0; without this it would give x = 6 and fail the range test.
    const float x = h == 360.0f ? 0.0f : h / 60.0f;
    // Also false for NaN: black.
    if (!(x >= 0.0f && x < 6.0f))
        return {0.0f, 0.0f, 0.0f, 1.0f};
    // i is the sixth of the circle and f the place within it; p is the lowest channel, q falls and
    // t rises as f grows. Hue 30 with s and v of 1 gives i = 0, f = 0.5, p = 0 and t = 0.5, so (1,
    // 0.5, 0).
    const float i = std::floor(x);
    const float f = x - i;
    const float p = (1.0f - s) * v;
    const float q = (1.0f - s * f) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;
    switch (static_cast<int>(i))
    {
    case 0: return {v, t, p, 1.0f};
    case 1: return {q, v, p, 1.0f};
    case 2: return {p, v, t, 1.0f};
    case 3: return {p, q, v, 1.0f};
    case 4: return {t, p, v, 1.0f};
    default: return {v, p, q, 1.0f};
    }
}

Color Color::blendHSV(const Color& from, const Color& to, float t)
{
    float h0, s0, v0, h1, s1, v1;
    from.getHSV(h0, s0, v0);
    to.getHSV(h1, s1, v1);
    // Halfway from Red (hue 0) to Pink (hue 330) the hue is 165, a bluish green, as the blend
    // takes the long way round. Alpha is blended apart because fromHSV sets it to 1.
    Color out = fromHSV(h0 + (h1 - h0) * t, s0 + (s1 - s0) * t, v0 + (v1 - v0) * t);
    out.a = from.a + (to.a - from.a) * t;
    return out;
}

Color Color::withMinLuminance(const Color& c, float m)
{
    const double rr = c.r, gg = c.g, bb = c.b;
    const float lum = static_cast<float>(std::sqrt(0.299 * rr * rr + 0.587 * gg * gg + 0.114 * bb * bb));
    if (!(m > lum))
        return c;
    // The same amount goes onto each channel, so a grey of 0.2 with m = 0.5 becomes 0.5, while a
    // strong colour turns paler.
    const float d = m - lum;
    return {std::min(c.r + d, 1.0f), std::min(c.g + d, 1.0f), std::min(c.b + d, 1.0f), c.a};
}

Color Color::withMinValue(const Color& c, float m)
{
    float h, s, v;
    c.getHSV(h, s, v);
    if (!(m > v))
        return c;
    // With hue and saturation kept, the channels grow in proportion: (0.2, 0.1, 0) with m = 0.4
    // becomes (0.4, 0.2, 0). Black has saturation 0 and becomes a grey of m.
    return fromHSV(h, s, (m - v) + v);
}

Color Color::saturate(float red, float green, float blue, float x)
{
    float h, s, v;
    Color(red, green, blue).getHSV(h, s, v);
    // A grey has hue 0, so a positive x tints it red: 0.5 grey with x = 0.5 gives (0.5, 0.25,
    // 0.25).
    return fromHSV(h, s + x, v);
}

// --- Text ----------------------------------------------------------------------------------------

Color Color::fromText(const char* text)
{
    if (!text || !*text)
        return White;
    // This cannot loop: parse handles a text holding '#' itself and does not call back.
    if (*text == '#')
        return parse(text);
    float v[4];
    // Tested before "rgb", which is also a prefix of "rgba". The numbers are taken as written,
    // without division by 255, so "rgba(1, 0.5, 0, 1)" is Orange.
    if (*text == 'r' && rs::strStartsWithNoCase(text, "rgba"))
    {
        readArguments(text, 5, rs::strStartsWithNoCase(text, "rgba("), v, 4);
        return {v[0], v[1], v[2], v[3]};
    }
    if (*text == 'r' && rs::strStartsWithNoCase(text, "rgb"))
    {
        readArguments(text, 4, rs::strStartsWithNoCase(text, "rgb("), v, 3);
        return {v[0], v[1], v[2], 1.0f};
    }
    if (rs::strStartsWithNoCase(text, "hsv"))
    {
        // A cosine palette kept under its old name: stored texts rely on these colours.
        readArguments(text, 4, rs::strStartsWithNoCase(text, "hsv("), v, 3);
        // The first number moves all three cosines along together, and the second sets them apart
        // by 0, 4 and 2 times its value, so 0 there gives three equal channels. The third scales
        // them to plus or minus half its value, so channels can be negative.
        const float e = v[0] * 6.3f;
        const float s = v[1];
        const float half = v[2] * 0.5f;
        return {std::cos(e + 2.0f - s) * half, std::cos(4.0f * s + e + 2.0f - s) * half,
                std::cos(2.0f * s + e + 2.0f - s) * half, 1.0f};
    }
    for (const NamedColor& named : kNamedColors)
    {
        if (rs::strEqualsNoCase(text, named.name))
            return *named.color;
    }
    return White;
}

Color Color::parse(const char* text)
{
    if (!text || !*text)
        return White;
    const bool hash = std::strchr(text, '#') != nullptr;
    if (hash || std::strstr(text, "0x"))
    {
        const char* digits = text + (hash ? 1 : 2);
        const uint32_t n = readUnsigned(digits, 16);
        Color c = fromARGB(n);
        // Six digits leave the alpha byte 0, as in "#FF8000", and are made opaque here. Any other
        // length keeps the alpha that was read.
        if (std::strlen(digits) == kRgbDigits)
            c.a = 1.0f;
        return c;
    }
    // Read as unsigned 32 bits: colours with alpha 0x80 and above lie past INT_MAX.
    const uint32_t n = readUnsigned(text, 10);
    // strtoull gives 0 when no number leads the text, which is how names and "rgb(" forms get to
    // fromText. A plain "0" goes there too and comes out white.
    if (n == 0)
        return fromText(text);
    return fromARGB(n);
}

Color Color::fromHexString(const char* text)
{
    if (!text)
        return White;
    const char* p = text;
    const bool prefixed = p[0] == '0' && p[1] == 'x';
    if (prefixed)
        p += 2;
    if (*p == '#')
        ++p;
    else if (!prefixed)
        return White;
    // Only real digits count, so no text is read as a number it does not hold.
    size_t count = 0;
    // Stops at the terminator or the first other character, so what follows the digits has no
    // effect.
    while (isHexDigit(p[count]))
        ++count;
    if (count != kRgbDigits && count != kArgbDigits)
        return White;
    const uint32_t n = readUnsigned(p, 16);
    // At most eight digits get here, so the number fits 32 bits. Six go through fromRGB, which
    // sets alpha to 1.
    return count == kRgbDigits ? fromRGB(static_cast<int32_t>(n)) : fromARGB(n);
}

std::string Color::toHexString() const
{
    char buffer[16];
    // Orange gives "ffff7f00". No '#' or "0x" is written, and parse needs one in front to read the
    // digits as hexadecimal.
    std::snprintf(buffer, sizeof(buffer), "%08x", toARGB());
    return buffer;
}

std::string Color::toString() const
{
    char buffer[192];
    std::snprintf(buffer, sizeof(buffer), "r:%f ,g:%f ,b:%f ,a:%f", r, g, b, a);
    return buffer;
}

// --- Debug panels --------------------------------------------------------------------------------

void Color::im(const char* label)
{
    // ImGui edits four floats starting at r, so r, g, b and a must stay adjacent and in this
    // order.
    ImGui::ColorEdit4(label, &r, ImGuiColorEditFlags_Float | ImGuiColorEditFlags_HDR);
}

void Color::imTest()
{
    g_testColor.im("test");
    ImGui::DragFloat("Param", &g_testParam, 0.1f, -2.0f, 2.0f, "%.3f");
    if (ImGui::TreeNode("minValue"))
    {
        // A copy made anew on each call, so edits in its widget do not last; only the test colour
        // and the parameter do.
        Color fixed = withMinValue(g_testColor, g_testParam);
        fixed.im("fixed");
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("minLum"))
    {
        Color fixed = withMinLuminance(g_testColor, g_testParam);
        fixed.im("fixed");
        ImGui::TreePop();
    }
}

} // namespace r
