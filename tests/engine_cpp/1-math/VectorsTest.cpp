/*
 * Checks the vector, colour and transform types against small cases worked out by hand. The tests
 * share no state, so they can run in any order. The last argument of near is the allowed error: 0
 * where the result must be exact, a small bound where roots, trigonometry or division may round
 * it. Many cases pin down conventions that callers can depend on, such as the sign of an angle,
 * the result at zero length and the byte layout.
 */
#include "engine_cpp/1-math/geo_vectors.h"

#include "MathTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace Vantu;
using mtest::near;

TEST(Vectors, Defaults)
{
    const Color white;
    EXPECT_TRUE(near(white, Color::WHITE, 0));
    EXPECT_TRUE(near(Color(0.5f, 0.25f, 1), {0.5f, 0.25f, 1, 1}, 0));
    const Vector4 v4;
    // Comparing bytes is stricter than ==: a component of -0.0f would pass == but fail here.
    EXPECT_EQ(std::memcmp(&v4, &Vector4::ZERO, sizeof(Vector4)), 0);
    const Transform t;
    EXPECT_TRUE(near(t.scale, Vector3::ONE, 0));
    EXPECT_TRUE(near(t.translation, Vector3::ZERO, 0));
    EXPECT_TRUE(near(Color::ORANGE, {1, 0.5f, 0, 1}, 0));
    EXPECT_TRUE(near(Vector3::ONE_XZ, {1, 0, 1}, 0));
}

TEST(Vectors, Vector2Operations)
{
    Vector2 zero;
    // A zero vector has no direction, so it must stay (0, 0) and not become NaN through 0 / 0.
    zero.normalize();
    EXPECT_TRUE(near(zero, {0, 0}, 0));
    Vector2 v(3, 4);
    EXPECT_EQ(v.length(), 5);
    v.normalize();
    EXPECT_TRUE(near(v, {0.6f, 0.8f}, 1e-7f));

    // angleTo counts clockwise as positive, so +X to +Y is -90. That is the opposite sense to
    // rotate below, where +90 takes +X to +Y.
    EXPECT_NEAR(Vector2(1, 0).angleTo({0, 1}), -90.0f, 1e-4f);
    EXPECT_NEAR(Vector2(1, 0).angleTo({0, -1}), 90.0f, 1e-4f);
    // Left maps (x, y) to (-y, x) and right maps it to (y, -x). The flag asks for unit length: (4,
    // -3) / 5 is (0.8, -0.6).
    EXPECT_TRUE(near(Vector2(3, 4).perpendicularLeft(false), {-4, 3}, 0));
    EXPECT_TRUE(near(Vector2(3, 4).perpendicularRight(true), {0.8f, -0.6f}, 1e-7f));

    Vector2 r(1, 0);
    r.rotate(90);
    EXPECT_TRUE(near(r, {0, 1}, 1e-6f));
    // The last two arguments are a cosine and a sine, here of 90 degrees. The offset (1, 0) from
    // the pivot turns to (0, 1), which lands on (1, 2).
    EXPECT_TRUE(near(Vector2::rotateAround({2, 1}, {1, 1}, 0, 1), {1, 2}, 0));

    EXPECT_TRUE(near(Vector2::moveTowards({0, 0}, {10, 0}, 3), {3, 0}, 0));
    EXPECT_TRUE(near(Vector2::moveTowards({0, 0}, {1, 0}, 3), {1, 0}, 0));
    EXPECT_TRUE(near(Vector2::moveTowards({2, 2}, {2, 2}, 3), {2, 2}, 0));
    // Both tests read v, so with min > max the max wins.
    EXPECT_TRUE(near(Vector2::clamp({5, -5}, {0, 0}, {1, 1}), {1, 0}, 0));
    // 0.5 is below the min 2 and not above the max 1, so it becomes 2; 5 is above the max, so it
    // becomes 1.
    EXPECT_TRUE(near(Vector2::clamp({0.5f, 0.5f}, {2, 2}, {1, 1}), {2, 2}, 0));
    EXPECT_TRUE(near(Vector2::clamp({5, 5}, {2, 2}, {1, 1}), {1, 1}, 0));
}

TEST(Vectors, Vector2SerialisesAsTwoLittleEndianFloats)
{
    uint8_t buffer[Vector2::serializedSize()] = {};
    int32_t cursor = 0;
    EXPECT_EQ(Vector2(1.0f, -2.0f).write(buffer, cursor), 8);
    const uint8_t expected[8] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
    Vector2 back;
    cursor = 0;
    back.read(buffer, cursor);
    EXPECT_EQ(cursor, 8);
    EXPECT_TRUE(near(back, {1, -2}, 0));
}

TEST(Vectors, PrintFormats)
{
    testing::internal::CaptureStdout();
    Vector2(1, 2).print();
    Vector3(1, 2, 3).print();
    Color(0, 0.5f, 1, 1).print();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "(1.000000,2.000000)1.000000,2.000000,3.000000(0.000000,0.500000,1.000000,1.000000)");
}

TEST(Vectors, Vector3Operations)
{
    EXPECT_TRUE(near(Vector3::cross(Vector3::UNIT_X, Vector3::UNIT_Y), Vector3::UNIT_Z, 0));
    Vector3 v(0, 3, 4);
    EXPECT_EQ(v.normalize(), 5);
    EXPECT_EQ(v[1], 0.6f);
    // UNIT_X x v, or UNIT_Y x v when v is along X.
    EXPECT_TRUE(near(Vector3::perpendicular({0, 0, 2}), {0, -2, 0}, 0));
    // UNIT_X x v would be zero for this v, hence the second axis. The result is not normalised: an
    // input of length 2 gives a result of length 2.
    EXPECT_TRUE(near(Vector3::perpendicular({2, 0, 0}), {0, 0, -2}, 0));

    EXPECT_TRUE(near(Vector3::rotateZ({1, 0, 0}, 90), {0, 1, 0}, 1e-6f));
    // About the vertical line through (1, 1, 0) by 90 degrees: (2, 1, 5) goes to (1, 2, 5).
    EXPECT_TRUE(near(Vector3::rotateAroundLineDegrees({2, 1, 5}, {1, 1, 0}, Vector3::UNIT_Z, 90), {1, 2, 5}, 1e-5f));
    // Any axis: the same as the axis-angle matrix about a line through the origin.
    const Vector3 axis = Vector3(1, -2, 0.5f).normalized();
    const Vector3 p(0.3f, 4, -2);
    EXPECT_TRUE(near(Vector3::rotateAroundLine(p, {}, axis, std::cos(0.7f), std::sin(0.7f)),
                     Matrix44::rotationAxisAngle(axis, 0.7f).transformPoint(p), 1e-5f));

    const Vector2 angles = Vector3(1, 1, std::sqrt(2.0f)).toAnglesDegrees();
    EXPECT_NEAR(angles.x, 45, 1e-4f);
    EXPECT_NEAR(angles.y, 45, 1e-4f);

    const Vector3 half = Vector3::slerp(Vector3::UNIT_X, Vector3::UNIT_Y, 0.5f);
    EXPECT_TRUE(near(half, Vector3(1, 1, 0).normalized(), 1e-6f));
    // Equal directions have an angle of 0, where the usual slerp weights would divide by sin 0.
    EXPECT_TRUE(near(Vector3::slerp(Vector3::UNIT_X, Vector3::UNIT_X, 0.5f), Vector3::UNIT_X, 0));

    EXPECT_TRUE(near(Vector3::approach({0, 0, 0}, {0, 10, 0}, 3, 2), {0, 6, 0}, 1e-6f));
    // The step is 3 * 4 = 12, past the distance of 10, so the result stops on the target.
    EXPECT_TRUE(near(Vector3::approach({0, 0, 0}, {0, 10, 0}, 3, 4), {0, 10, 0}, 0));
    EXPECT_TRUE(near(Vector3::moveTowards({0, 0, 0}, {0, 0, 8}, 2), {0, 0, 2}, 0));

    Vector4 q(1, 1, 1, 1);
    q.normalize();
    EXPECT_EQ(q.w, 0.5f);
    EXPECT_FALSE(q.hasNaN());
    q.z = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(q.hasNaN());

    EXPECT_EQ(Vector2i(-3, 4).abs().x, 3);
    EXPECT_EQ(Vector3i::max({1, 5, -2}, {3, 0, -1}).z, -1);
    EXPECT_EQ(Vector2i::min({1, 5}, {3, 0}).y, 0);
}

TEST(Vectors, HSV)
{
    struct Case
    {
        float h, s, v;
        Color expected;
    } cases[] = {
        {0, 1, 1, Color::RED},
        {360, 1, 1, Color::RED}, // 360 is 0
        {60, 1, 1, Color::YELLOW},
        {120, 1, 1, Color::GREEN},
        {240, 1, 1, Color::BLUE},
        {300, 0.5f, 1, {1, 0.5f, 1, 1}},
        {359.99f, 1, 1, {1, 0, 0.000166f, 1}},
        {-10, 1, 1, Color::BLACK}, // outside [0, 360]
        {400, 1, 1, Color::BLACK},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(near(Color::fromHSV(c.h, c.s, c.v), c.expected, 1e-5f)) << c.h;

    // Grey has no hue and reports h = 0 and s = 0. For (1, 0, 0.5) red is largest: 60 * (0 - 0.5)
    // / 1 = -30, and adding 360 gives 330.
    struct Back
    {
        Vector3 rgb;
        float h, s, v;
    } backs[] = {
        {{0.2f, 0.2f, 0.2f}, 0, 0, 0.2f}, {{0, 0, 1}, 240, 1, 1},    {{1, 0, 0}, 0, 1, 1},
        {{0, 1, 0}, 120, 1, 1},           {{1, 0, 0.5f}, 330, 1, 1}, // raw hue -30
    };
    for (const Back& b : backs)
    {
        float h, s, v;
        Color::toHSV(b.rgb, h, s, v);
        EXPECT_NEAR(h, b.h, 1e-4f);
        EXPECT_NEAR(s, b.s, 1e-6f);
        EXPECT_NEAR(v, b.v, 1e-6f);
    }
    for (float r = 0; r <= 1; r += 0.25f)
        for (float g = 0; g <= 1; g += 0.25f)
            for (float b = 0; b <= 1; b += 0.25f)
            {
                float h, s, v;
                Color::toHSV({r, g, b}, h, s, v);
                EXPECT_TRUE(near(Color::fromHSV(h, s, v), {r, g, b, 1}, 1e-5f));
            }
}

TEST(Vectors, TransformComparesBytes)
{
    Transform a, b;
    EXPECT_TRUE(a == b);
    a.rotation.x = 0.0f;
    b.rotation.x = -0.0f;
    // 0.0f == -0.0f holds for floats, but their sign bits differ, so the transforms differ. The
    // NaN case below is the reverse: equal bits compare equal although NaN != NaN.
    EXPECT_TRUE(a != b);
    a.rotation.x = b.rotation.x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(a == b);
}

TEST(Vectors, ColorArithmeticDoesNotClamp)
{
    EXPECT_TRUE(near(Color::WHITE * 2, {2, 2, 2, 2}, 0));
    // Alpha takes part like the other channels: 1 - 1 leaves 0.
    EXPECT_TRUE(near(Color::BLACK - Color::WHITE, {-1, -1, -1, 0}, 0));
    EXPECT_TRUE(near(Color::GREY + Color::GREY, {1, 1, 1, 2}, 0));
    EXPECT_TRUE(near(Color::WHITE / 4, {0.25f, 0.25f, 0.25f, 0.25f}, 0));
}

} // namespace
