/*
 * Checks the colour helpers in rd::ColorLib against values worked out in the tests themselves. The
 * matrix tests start from a known matrix, let a builder change it in place and compare the
 * elements, either with a literal table or with a formula computed separately. The conversion
 * tests cover text and colours to packed integers, and hue, saturation and value to colours and
 * back. Tolerances differ on purpose: zero where the result must be exact, a small epsilon where
 * trigonometry or division rounds.
 */
#include "rd/ColorLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Vantu::Matrix44;

// Taking the expected values as a reference to an array of 16 lets the compiler reject a table of
// another length, which a plain pointer would accept. The failure text adds the element's index to
// the caller's label.
void expectMatrix(const Matrix44& actual, const float (&expected)[16], float tol, const std::string& what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected[i], tol) << what << " element " << i;
}

void expectColor(const r::Color& actual, const r::Color& expected, float tol, const std::string& what)
{
    EXPECT_NEAR(actual.r, expected.r, tol) << what;
    EXPECT_NEAR(actual.g, expected.g, tol) << what;
    EXPECT_NEAR(actual.b, expected.b, tol) << what;
    EXPECT_NEAR(actual.a, expected.a, tol) << what;
}

// The hue/saturation/value elements, in double precision.
void hsvReference(double hue, double s, double v, float (&out)[16])
{
    // The angle is rounded to float and widened again, so the reference starts from a
    // single-precision angle while the rest stays in double. Without that, the rounding of the
    // angle itself would count as an error.
    const double theta = static_cast<double>(static_cast<float>(hue * 3.14159265358979 / 180.0));
    const double u = v * s * std::cos(theta), w = v * s * std::sin(theta);
    const double e[9] = {0.299 * v + 0.701 * u + 0.168 * w, 0.299 * v - 0.299 * u - 0.328 * w,
                         0.299 * v - 0.3 * u + 1.25 * w,    0.587 * v - 0.587 * u + 0.33 * w,
                         0.587 * v + 0.413 * u + 0.035 * w, 0.587 * v - 0.588 * u - 1.05 * w,
                         0.114 * v - 0.114 * u - 0.497 * w, 0.114 * v - 0.114 * u + 0.292 * w,
                         0.114 * v + 0.886 * u - 0.203 * w};
    // Flat indices of the 3x3 part in a 16-element matrix. Indices 3, 7 and 11 to 15 are left out,
    // so the caller's values there survive.
    const int at[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (int i = 0; i < 9; ++i)
        out[at[i]] = static_cast<float>(e[i]);
}

TEST(ColorLib, HueSaturationValue)
{
    Matrix44 m;
    rd::ColorLib::colorHSV(m, 0.0f, 1.0f, 1.0f);
    // With s = v = 1 and hue 0, u is 1 and w is 0. Element 0 is 0.299 + 0.701 = 1, but element 2
    // is 0.299 - 0.3 = -0.001: the coefficients are rounded, so hue 0 is not quite the identity.
    const float identityHue[16] = {1, 0, -0.001f, 0, 0, 1, -0.001f, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrix(m, identityHue, 1e-6f, "hue 0");
    for (float hue : {90.0f, 180.0f, 33.0f})
    {
        for (float s : {0.0f, 1.0f, 0.4f})
        {
            // Elements outside the 3x3 stay as they were.
            Matrix44 in(9, 9, 9, 3, 9, 9, 9, 7, 9, 9, 9, 11, 12, 13, 14, 15);
            float expected[16] = {0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 11, 12, 13, 14, 15};
            hsvReference(hue, s, 0.8, expected);
            Matrix44& out = rd::ColorLib::colorHSV(in, hue, s, 0.8f);
            EXPECT_EQ(&out, &in);
            expectMatrix(in, expected, 1e-6f, "hue " + std::to_string(hue) + " s " + std::to_string(s));
        }
    }
}

TEST(ColorLib, CombiningBuilders)
{
    // Each builder multiplies on the right: m x M.
    const Matrix44 base(1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

    Matrix44 m = base;
    rd::ColorLib::colorColorize(m, 0x336699u, 2.0f, 0.5f, 0.75f);
    const float R = 0x33 / 255.0f, G = 0x66 / 255.0f, B = 0x99 / 255.0f;
    // The channels are 0.2, 0.4 and 0.6, so element 0 is 2 * 0.2 + 0.5 = 0.9 and element 4 is 2 *
    // 0.2 = 0.4. The base has a single 2 off its diagonal, so multiplying in the wrong order would
    // give another result.
    const Matrix44 colorize(2 * R + 0.5f, 2 * G, 2 * B, 0, 2 * R, 2 * G + 0.5f, 2 * B, 0, 2 * R, 2 * G, 2 * B + 0.5f, 0,
                            0, 0, 0, 0.75f);
    const Matrix44 expectedColorize = base * colorize;
    expectMatrix(m, expectedColorize.m, 1e-6f, "colorize");
    Matrix44 fromColor = base;
    rd::ColorLib::colorColorize(fromColor, r::Color(R, G, B, 0.1f), 2.0f, 0.5f, 0.75f);
    expectMatrix(fromColor, expectedColorize.m, 1e-6f, "colorize from a colour");
    Matrix44 bright = base;
    rd::ColorLib::brightnessMatrix(bright, r::Color(R, G, B), 2.0f, 0.5f, 0.75f);
    expectMatrix(bright, expectedColorize.m, 1e-6f, "brightnessMatrix");

    m = base;
    rd::ColorLib::brightness(m, 0.25f);
    // The offset lands in elements 3, 7 and 11 as exactly 0.25; the base's 2 does not scale it.
    const float brightness[16] = {1, 2, 0, 0.25f, 0, 1, 0, 0.25f, 0, 0, 1, 0.25f, 0, 0, 0, 1};
    expectMatrix(m, brightness, 0.0f, "brightness");

    m = base;
    rd::ColorLib::contrast(m, 0.5f);
    // An amount of 0.5 scales the 3x3 part by 1 + 0.5, so 1 becomes 1.5 and 2 becomes 3. Element
    // 15 stays 1, which leaves alpha alone.
    const float contrast[16] = {1.5f, 3, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1};
    expectMatrix(m, contrast, 1e-6f, "contrast");

    m = base;
    rd::ColorLib::saturation(m, 1.0f);
    expectMatrix(m, base.m, 1e-6f, "saturation 1");
    Matrix44 grey;
    rd::ColorLib::saturation(grey, 0.0f);
    // The three weights add up to 1, so removing the saturation keeps white at full brightness.
    const float w0 = 0.212671f, w1 = 0.715160f, w2 = 0.072169f;
    const float saturation0[16] = {w0, w0, w0, 0, w1, w1, w1, 0, w2, w2, w2, 0, 0, 0, 0, 1};
    expectMatrix(grey, saturation0, 1e-7f, "saturation 0");
}

TEST(ColorLib, HueRotation)
{
    const Matrix44 base(1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    Matrix44 m = base;
    rd::ColorLib::hueRotation(m, 0.0f);
    expectMatrix(m, base.m, 0.0f, "by 0");
    Matrix44 third;
    rd::ColorLib::hueRotation(third, 2.0f * 3.14159265f / 3.0f);
    EXPECT_NEAR(third.m[0], 0.0f, 1e-6f);
    EXPECT_NEAR(third.m[2], 1.0f, 1e-6f);
    EXPECT_NEAR(third.m[15], 1.0f, 0.0f);
    // Applied to a colour, red goes to green.
    expectColor(r::Color::Red.transform(third), r::Color::Green, 1e-6f, "red turned a third");
}

TEST(ColorLib, Conversions)
{
    struct IntCase
    {
        const char* text;
        uint32_t value;
    };
    // A leading # or 0x selects hexadecimal, anything else is read as decimal. 4294901760 does not
    // fit a signed 32-bit integer, so parsing must cover the unsigned range. Empty, unreadable and
    // null text give 0.
    const IntCase texts[] = {{"#ff0000", 0xFF0000u},
                             {"0x80ff0000", 0x80FF0000u},
                             {"16711680", 0xFF0000u},
                             {"4294901760", 0xFFFF0000u},
                             {"", 0u},
                             {"abc", 0u},
                             {nullptr, 0u}};
    for (const IntCase& c : texts)
        EXPECT_EQ(rd::ColorLib::toInt(c.text), c.value) << (c.text ? c.text : "(null)");
    // Alpha takes the top byte, then red, green and blue. In the case below, an unclamped 1.2 *
    // 255 = 306 would carry into alpha, and 0.5 * 255 = 127.5 is cut down to 0x7F.
    EXPECT_EQ(rd::ColorLib::toInt(r::Color::Red), 0xFFFF0000u);
    // Out-of-range channels are clamped instead of spilling into their neighbours.
    EXPECT_EQ(rd::ColorLib::toInt(r::Color(1.2f, -0.1f, 0.5f, 1.0f)), 0xFFFF007Fu);

    struct HsvCase
    {
        float h, s, v;
        r::Color expected;
    };
    // Hue is counted in turns, so 1.25 means 0.25, halfway between yellow and green. NaN behaves
    // like hue 0, and with no saturation the hue has no effect.
    const HsvCase hsv[] = {
        {0.0f, 1.0f, 1.0f, r::Color::Red},
        {0.5f, 1.0f, 1.0f, r::Color::Cyan},
        {1.0f, 1.0f, 1.0f, r::Color::Red},
        {1.25f, 1.0f, 1.0f, {0.5f, 1.0f, 0.0f, 1.0f}},
        // Negative hues wrap like positive ones.
        {-0.25f, 1.0f, 1.0f, {0.5f, 0.0f, 1.0f, 1.0f}},
        {0.3f, 0.0f, 0.4f, {0.4f, 0.4f, 0.4f, 1.0f}},
        {NAN, 1.0f, 1.0f, r::Color::Red},
    };
    for (const HsvCase& c : hsv)
        expectColor(rd::ColorLib::hsvToColor(c.h, c.s, c.v), c.expected, 1e-5f, "hsvToColor " + std::to_string(c.h));

    // The arguments are passed by reference and changed by the call: blue goes in as 0, 0, 1 and
    // comes back as 1, 0, 0. The result carries hue, saturation and value in r, g and b.
    float rr = 0.0f, gg = 0.0f, bb = 1.0f;
    const r::Color blue = rd::ColorLib::rgbToHsv(rr, gg, bb);
    expectColor(blue, {2.0f / 3.0f, 1.0f, 1.0f, 1.0f}, 1e-6f, "rgbToHsv blue");
    EXPECT_EQ(rr, 1.0f);
    EXPECT_EQ(gg, 0.0f);
    EXPECT_EQ(bb, 0.0f);

    for (int ri = 0; ri <= 10; ++ri)
    {
        for (int gi = 0; gi <= 10; ++gi)
        {
            for (int bi = 0; bi <= 10; ++bi)
            {
                const r::Color c(ri / 10.0f, gi / 10.0f, bi / 10.0f);
                // Copies, because the conversion overwrites its arguments and c is still needed
                // for the comparison. Greys have no hue of their own, so the check is on the
                // colour after the round trip, not on the hue.
                float x = c.r, y = c.g, z = c.b;
                const r::Color h = rd::ColorLib::rgbToHsv(x, y, z);
                expectColor(rd::ColorLib::hsvToColor(h.r, h.g, h.b), c, 1e-5f, c.toString());
            }
        }
    }
    // The colour's saturation is (0.5 - 0.25) / 0.5 = 0.5. Shifts of 0.9 and -2 both leave the
    // range, so the results must be exactly 1 and 0.
    const r::Color sat = rd::ColorLib::saturatedHsv(r::Color(0.5f, 0.25f, 0.25f), 0.9f);
    EXPECT_NEAR(sat.g, 1.0f, 0.0f);
    EXPECT_NEAR(rd::ColorLib::saturatedHsv(r::Color(0.5f, 0.25f, 0.25f), -2.0f).g, 0.0f, 0.0f);
    expectColor(rd::ColorLib::luminanceParts(1.0f, 1.0f, 1.0f), {0.2126f, 0.7152f, 0.0722f, 1.0f}, 0.0f, "luminance");
}

} // namespace
