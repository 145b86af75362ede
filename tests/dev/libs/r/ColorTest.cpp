/*
 * Checks a colour class against tables of literal inputs and expected channels, covering text,
 * packed integers, hexadecimal strings, hue conversion and arithmetic. Colour results go through
 * one channel-by-channel comparison, while packed integers must match bit for bit. Round-trip
 * loops also feed the output of one conversion into its inverse, so a disagreement between the two
 * directions shows without a literal for it. The tests share no mutable state and can run in any
 * order.
 */
#include "Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The checks are non-fatal, so one call reports all the channels that differ. A tolerance of 0
// demands equal values, and a NaN channel fails at any tolerance because no comparison with it
// holds.
void expectColor(const r::Color& actual, const r::Color& expected, float tol, const std::string& what)
{
    EXPECT_NEAR(actual.r, expected.r, tol) << what;
    EXPECT_NEAR(actual.g, expected.g, tol) << what;
    EXPECT_NEAR(actual.b, expected.b, tol) << what;
    EXPECT_NEAR(actual.a, expected.a, tol) << what;
}

TEST(Color, TextForms)
{
    // About -0.416, so the hsv rows also show that a negative channel comes back without being
    // clamped to 0.
    const float c2 = std::cos(2.0f);
    struct Case
    {
        const char* text;
        r::Color expected;
    };
    // Channels missing from the text have defaults that depend on the form: "rgb(1,0)" gets blue 0
    // and alpha 1, while "rgba(1," gets alpha 0. A word that is not a known name gives white, not
    // an error.
    const Case cases[] = {
        {nullptr, r::Color::White},
        {"", r::Color::White},
        {"rgba(1, 0.5, 0, 0.25)", {1.0f, 0.5f, 0.0f, 0.25f}},
        {"rgb(1,0,0)", r::Color::Red},
        {"rgb(1,0)", {1.0f, 0.0f, 0.0f, 1.0f}},
        {"rgba(1,", {1.0f, 0.0f, 0.0f, 0.0f}},
        {"rGbA( 0.2 , 0.4 ,0.6,0.8)", {0.2f, 0.4f, 0.6f, 0.8f}},
        {"rgb", {0.0f, 0.0f, 0.0f, 1.0f}},
        // The rgb forms need a lower-case first letter.
        {"RGB(1,0,0)", r::Color::White},
        {"hsv(0, 0, 2)", {c2, c2, c2, 1.0f}},
        {"HSV(0,0,2)", {c2, c2, c2, 1.0f}},
        {"violet", r::Color::Violet},
        {"ORANGE", r::Color::Orange},
        {"grey", r::Color::Grey},
        {"purple", r::Color::White},
        {"#ff0000", r::Color::Red},
    };
    // The label needs its own null test, because building a std::string from a null pointer is
    // undefined.
    for (const Case& c : cases)
        expectColor(r::Color::fromText(c.text), c.expected, 1e-6f, c.text ? c.text : "(null)");
}

TEST(Color, PackedForms)
{
    struct Case
    {
        r::Color color;
        uint32_t argb;
        uint32_t abgr;
        uint32_t rgb;
    };
    // Packing clamps to 0..1 and then cuts off the fraction: 0.5 * 255 = 127.5 becomes 127, which
    // is 0x7F, while 2.0 gives 0xFF and -1.0 gives 0x00. Infinities clamp the same way.
    const Case cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, 0xFFFF7F00u, 0xFF007FFFu, 0xFF7F00u},
        {{2.0f, -1.0f, 0.5f, 1.0f}, 0xFFFF007Fu, 0xFF7F00FFu, 0xFF007Fu},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0x00000000u, 0x00000000u, 0x000000u},
        // A channel that is no number packs to 0 (and stays defined behaviour).
        {{kNaN, 1.0f, kNaN, kNaN}, 0x0000FF00u, 0x0000FF00u, 0x00FF00u},
        {{std::numeric_limits<float>::infinity(), 0.0f, -std::numeric_limits<float>::infinity(), 1.0f},
         0xFFFF0000u,
         0xFF0000FFu,
         0xFF0000u},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.color.toARGB(), c.argb) << c.color.toString();
        EXPECT_EQ(c.color.toABGR(), c.abgr) << c.color.toString();
        EXPECT_EQ(c.color.toRGB(), c.rgb) << c.color.toString();
    }
    // Unpacked channels are compared with tolerance 0 below, so the expected values must be the
    // same float products n * k, not rounded decimals.
    const float k = 1.0f / 255.0f;
    expectColor(r::Color::fromRGB(0x80FF7F00), {1.0f, 127 * k, 0.0f, 1.0f}, 0.0f, "fromRGB ignores the top byte");
    expectColor(r::Color::fromARGB(0x80FF7F01u), {1.0f, 127 * k, k, 128 * k}, 0.0f, "fromARGB");
    // The same bits as in the fromARGB line, read with red and blue exchanged: the low byte 0x01
    // is now red and 0xFF is blue.
    expectColor(r::Color::fromABGR(0x80FF7F01u), {k, 127 * k, 1.0f, 128 * k}, 0.0f, "fromABGR");
    expectColor(r::Color::fromRGBA(0xFF7F0180u), {1.0f, 127 * k, k, 128 * k}, 0.0f, "fromRGBA");
    expectColor(r::Color::fromRGBAlpha(0xFF7F01u, 0.3f), {1.0f, 127 * k, k, 0.3f}, 0.0f, "fromRGBAlpha");
    expectColor(r::Color(0x00FF00), r::Color::Green, 0.0f, "Color(int)");
    expectColor(r::Color(0x0000FF, 0.25f), {0.0f, 0.0f, 1.0f, 0.25f}, 0.0f, "Color(int, alpha)");
    // The rows above write 1.0f for a byte of 255, which is exact only if this product rounds to
    // 1.
    EXPECT_EQ(255.0f * k, 1.0f);
}

TEST(Color, EveryTextAndPackedFormRoundTrips)
{
    // 13 is a single hexadecimal digit, so it shows that the text pads alpha with a leading zero.
    for (uint32_t alpha : {0u, 13u, 128u, 255u})
    {
        for (uint32_t rgb : {0x000000u, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0x123456u, 0xFFFFFFu, 0x010203u})
        {
            const uint32_t argb = alpha << 24 | rgb;
            const r::Color c = r::Color::fromARGB(argb);
            const std::string what = std::to_string(argb);
            EXPECT_EQ(c.toARGB(), argb) << what;
            EXPECT_EQ(r::Color::fromABGR(c.toABGR()).toARGB(), argb) << what;
            // The 24-bit form has no alpha, so the way back yields an opaque colour whatever alpha
            // went in.
            EXPECT_EQ(r::Color::fromRGB(static_cast<int32_t>(c.toRGB())).toARGB(), 0xFF000000u | rgb) << what;
            // Transparent colours keep their alpha through the hexadecimal text.
            const std::string hex = c.toHexString();
            EXPECT_EQ(hex.size(), 8u) << what;
            EXPECT_EQ(r::Color::parse("#" + hex).toARGB(), argb) << hex;
            EXPECT_EQ(r::Color::parse("0x" + hex).toARGB(), argb) << hex;
            EXPECT_EQ(r::Color::fromHexString(("#" + hex).c_str()).toARGB(), argb) << hex;
            EXPECT_EQ(r::Color::fromHexString(("0x" + hex).c_str()).toARGB(), argb) << hex;
            // Zero is left out because the decimal text "0" parses as white, not as transparent
            // black.
            if (argb != 0)
            {
                EXPECT_EQ(r::Color::parse(std::to_string(argb)).toARGB(), argb) << what;
            }
            // rgba() carries the channels as they are.
            char text[96];
            // Nine significant digits identify a float exactly. With fewer, a channel could land
            // just under its step, and packing would cut it to the byte below.
            std::snprintf(text, sizeof(text), "rgba(%.9g, %.9g, %.9g, %.9g)", c.r, c.g, c.b, c.a);
            EXPECT_EQ(r::Color::parse(text).toARGB(), argb) << text;
        }
    }
    EXPECT_EQ(r::Color(0.0f, 0.0f, 0.0f, 0.0f).toHexString(), "00000000");
    EXPECT_EQ(r::Color::Black.toHexString(), "ff000000");
    EXPECT_EQ(r::Color::White.toHexString(), "ffffffff");
    EXPECT_EQ(r::Color::White.toString(), "r:1.000000 ,g:1.000000 ,b:1.000000 ,a:1.000000");
    EXPECT_EQ(r::Color::White.toString().size(), 46u);
}

TEST(Color, ParseAndHexStringEdges)
{
    const float k = 1.0f / 255.0f;
    struct Case
    {
        const char* text;
        r::Color parsed;
        r::Color fromHex;
    };
    // The two readers differ on purpose in these rows: parse also takes names and decimal numbers,
    // where fromHexString gives white. Six characters after the prefix mean opaque; decimal text
    // takes alpha from its own top byte, so 16711680 (0xFF0000) has alpha 0. "#fff" is read by
    // parse as the number 0xFFF, giving green 15, blue 255 and alpha 0. In "#12:456" reading stops
    // at the colon, leaving 0x12 = 18 in blue.
    const Case cases[] = {
        {"#ff0000", r::Color::Red, r::Color::Red},
        {"#80ff0000", {1.0f, 0.0f, 0.0f, 128 * k}, {1.0f, 0.0f, 0.0f, 128 * k}},
        {"0x0000ff", r::Color::Blue, r::Color::Blue},
        {"", r::Color::White, r::Color::White},
        {"16711680", {1.0f, 0.0f, 0.0f, 0.0f}, r::Color::White},
        // Past INT_MAX: opaque red, not whatever an overflowing atoi gives.
        {"4294901760", r::Color::Red, r::Color::White},
        {"0", r::Color::White, r::Color::White},
        {"red", r::Color::Red, r::Color::White},
        {"#00ff00", r::Color::Green, r::Color::Green},
        {"#fff", {0.0f, 15 * k, 255 * k, 0.0f}, r::Color::White},
        // Letters past 'f' are no digits: nothing is read from them.
        {"#GGGGGG", {0.0f, 0.0f, 0.0f, 1.0f}, r::Color::White},
        {"#12:456", {0.0f, 0.0f, 18 * k, 1.0f}, r::Color::White},
        {"ff0000", r::Color::White, r::Color::White},
        {"0x#00ff00", {0.0f, 0.0f, 0.0f, 0.0f}, r::Color::Green},
    };
    for (const Case& c : cases)
    {
        expectColor(r::Color::parse(c.text), c.parsed, 1e-6f, std::string("parse ") + c.text);
        expectColor(r::Color::fromHexString(c.text), c.fromHex, 1e-6f, std::string("fromHexString ") + c.text);
    }
    // Null stays out of the table because the loop appends each text to a label.
    expectColor(r::Color::parse(nullptr), r::Color::White, 0.0f, "parse null");
    expectColor(r::Color::fromHexString(nullptr), r::Color::White, 0.0f, "fromHexString null");
    expectColor(r::Color::parse(std::string("#0000ff")), r::Color::Blue, 0.0f, "parse string");
}

TEST(Color, HSV)
{
    struct FromCase
    {
        float h, s, v;
        r::Color expected;
    };
    // Hue is accepted from 0 to 360 inclusive, with 360 giving red again. Anything outside, or
    // NaN, gives opaque black instead of wrapping round.
    const FromCase from[] = {
        {360.0f, 1.0f, 1.0f, r::Color::Red},       {361.0f, 1.0f, 1.0f, {0, 0, 0, 1}},
        {-1.0f, 1.0f, 1.0f, {0, 0, 0, 1}},         {120.0f, 1.0f, 1.0f, r::Color::Green},
        {240.0f, 1.0f, 1.0f, r::Color::Blue},      {60.0f, 1.0f, 1.0f, r::Color::Yellow},
        {300.0f, 1.0f, 0.5f, {0.5f, 0, 0.5f, 1}},  {kNaN, 1.0f, 1.0f, {0, 0, 0, 1}},
        {0.0f, 0.0f, 0.3f, {0.3f, 0.3f, 0.3f, 1}},
    };
    for (const FromCase& c : from)
        expectColor(r::Color::fromHSV(c.h, c.s, c.v), c.expected, 1e-6f, "fromHSV " + std::to_string(c.h));

    float h, s, v;
    r::Color(0.2f, 0.2f, 0.2f).getHSV(h, s, v);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(s, 0.0f);
    EXPECT_FLOAT_EQ(v, 0.2f);
    r::Color(0.0f, 0.0f, 1.0f).getHSV(h, s, v);
    EXPECT_FLOAT_EQ(h, 240.0f);
    EXPECT_FLOAT_EQ(s, 1.0f);
    EXPECT_FLOAT_EQ(v, 1.0f);
    // Only negative components spread below 0: the hue is no number and comes back black.
    r::Color(-0.5f, -0.1f, -0.3f).getHSV(h, s, v);
    EXPECT_TRUE(std::isnan(h));
    expectColor(r::Color::fromHSV(h, s, v), {0, 0, 0, 1}, 0.0f, "NaN hue");

    // Steps of 0.2 cover 216 colours, including greys, where hue is undefined, and ties between
    // the largest channels, where the choice of hue sector matters.
    for (int ri = 0; ri <= 5; ++ri)
    {
        for (int gi = 0; gi <= 5; ++gi)
        {
            for (int bi = 0; bi <= 5; ++bi)
            {
                const r::Color c(ri / 5.0f, gi / 5.0f, bi / 5.0f);
                const Vantu::Vector3 hsv = c.toHSV();
                expectColor(r::Color::fromHSV(hsv.x, hsv.y, hsv.z), c, 1e-5f, c.toString());
            }
        }
    }
    // Hue is blended as a plain number: halfway from 0 to 240 is 120, green, not the shorter way
    // round through magenta. Alpha blends too, from 1 and 0 to 0.5.
    const r::Color mid = r::Color::blendHSV(r::Color::Red, r::Color(0.0f, 0.0f, 1.0f, 0.0f), 0.5f);
    expectColor(mid, {0.0f, 1.0f, 0.0f, 0.5f}, 1e-6f, "blend red to blue");
    // The input has saturation (0.5 - 0.25) / 0.5 = 0.5; raising it by 0.5 reaches 1, which
    // empties green and blue while the largest channel stays 0.5.
    expectColor(r::Color::saturate(0.5f, 0.25f, 0.25f, 0.5f), {0.5f, 0.0f, 0.0f, 1.0f}, 1e-6f, "saturate");
}

TEST(Color, ArithmeticAndBrightness)
{
    struct Case
    {
        r::Color actual;
        r::Color expected;
        const char* what;
    };
    const r::Color c(0.8f, 0.2f, 0.0f, 0.5f);
    // Exchanges red and green and doubles alpha. The matrix is symmetric, so the expected result
    // is the same for row and column vectors.
    Vantu::Matrix44 swap(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2);
    // Scaling includes alpha, but lighten leaves it alone. Lighten caps at 1 (0.8 + 0.5 gives 1.0)
    // yet has no floor (0.8 - 2 gives -1.2). A colour raised by withMinValue comes back opaque,
    // whereas one already bright enough keeps its alpha of 0.3.
    const Case cases[] = {
        {c / 0.0f, {0, 0, 0, 1}, "/0"},
        {c / 2.0f, {0.4f, 0.1f, 0.0f, 0.25f}, "/2"},
        {c * 2.0f, {1.6f, 0.4f, 0.0f, 1.0f}, "*2"},
        {c.mulAlpha(0.5f), {0.8f, 0.2f, 0.0f, 0.25f}, "mulAlpha"},
        {c.lighten(0.5f), {1.0f, 0.7f, 0.5f, 0.5f}, "lighten 0.5"},
        {c.lighten(-2.0f), {-1.2f, -1.8f, -2.0f, 0.5f}, "lighten -2"},
        {c.transform(swap), {0.2f, 0.8f, 0.0f, 1.0f}, "transform"},
        {r::Color::withMinLuminance(r::Color(0, 0, 0, 0.3f), 0.5f), {0.5f, 0.5f, 0.5f, 0.3f}, "min luminance"},
        {r::Color::withMinLuminance(r::Color::White, 0.5f), r::Color::White, "bright enough"},
        {r::Color::withMinValue(r::Color(0.2f, 0.0f, 0.0f, 0.3f), 0.6f), {0.6f, 0.0f, 0.0f, 1.0f}, "min value"},
        {r::Color::withMinValue(r::Color(0.8f, 0.0f, 0.0f, 0.3f), 0.6f), {0.8f, 0.0f, 0.0f, 0.3f}, "value enough"},
    };
    for (const Case& k : cases)
        expectColor(k.actual, k.expected, 1e-6f, k.what);
    EXPECT_TRUE(r::Color::Red == r::Color(1, 0, 0, 1));
    // Equality follows float rules, so a colour holding NaN does not equal even an identical one.
    EXPECT_FALSE(r::Color(kNaN, 0, 0, 1) == r::Color(kNaN, 0, 0, 1));
    EXPECT_TRUE(r::Color() == r::Color::White);
}

} // namespace
