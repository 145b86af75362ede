/*
 * Pins down the conventions of Matrix44 and its smaller relatives: memory layout, multiplication
 * order, Euler order, handedness, projection ranges and the answers to degenerate input. Known
 * matrices with hand-worked results come first, then seeded random ones check identities such as
 * inverse times matrix. Several tests compare one builder with a product of simpler ones, so the
 * rotation, translation and scaling builders are the base the others rest on. memcmp replaces
 * near() where bits must be untouched, and AssertCapture tells reported misuse from silent
 * results.
 */
#include "engine_cpp/1-math/geo_vectors.h"

#include "MathTestHelpers.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace Vantu;
using mtest::near;

// Not symmetric, so a swapped row and column shows up, and its last row is not (0, 0, 0, 1), so
// shortcuts for affine matrices would fail on it.
const Matrix44 kM(2, 1, 0, 3, //
                  1, 3, 2, 0, //
                  0, 1, 4, 1, //
                  1, 0, 1, 2);

TEST(Matrix44, LayoutIsRowMajorForColumnVectors)
{
    const Matrix44 byDefault;
    EXPECT_EQ(std::memcmp(&Matrix44::identity, &byDefault, sizeof(Matrix44)), 0);
    EXPECT_TRUE(near(byDefault, Matrix44(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), 0));
    // The translation sits in the last column, elements 3, 7 and 11. at() takes row then column:
    // at(1, 3) is m[4 * 1 + 3], the y offset.
    const Matrix44 t = Matrix44::translation({10, 20, 30});
    EXPECT_EQ(t.m[3], 10);
    EXPECT_EQ(t.m[7], 20);
    EXPECT_EQ(t.m[11], 30);
    EXPECT_EQ(t.at(1, 3), 20);
    EXPECT_TRUE(near(Matrix44::translation({10, 0, 0}).transformPoint({1, 2, 3}), {11, 2, 3}, 0));
    EXPECT_TRUE(near(Matrix44::scaling({2, 2, 2}).transformPoint({1, 2, 3}), {2, 4, 6}, 0));
    // Positive angles are degrees and turn counter-clockwise: x goes to y.
    EXPECT_TRUE(near(Matrix44::rotationZ(90).transformPoint({1, 0, 0}), {0, 1, 0}, 1e-6f));

    // set() with transpose reads a column-major source.
    float columnMajor[16];
    // Index 1 of a column-major array is row 1, column 0, which is m[4] in kM.
    for (int i = 0; i < 16; ++i)
        columnMajor[i] = kM.m[4 * (i % 4) + i / 4];
    Matrix44 s;
    s.set(columnMajor, true);
    EXPECT_TRUE(near(s, kM, 0));
    // Without the flag the array is taken as it stands, so the same data reads as the transpose.
    s.set(columnMajor, false);
    EXPECT_TRUE(near(s, kM.transpose(), 0));
}

TEST(Matrix44, ProductAgainstKnownValues)
{
    const Matrix44 b(1, 0, 2, -1, //
                     0, 1, 0, 2,  //
                     3, 0, 1, 0,  //
                     0, 0, 0, 1);
    // Entry (0, 3), for instance, is row 0 of kM times column 3 of b: 2 * -1 + 1 * 2 + 0 * 0 + 3 *
    // 1 = 3.
    const Matrix44 expected(2, 1, 4, 3,  //
                            7, 3, 4, 5,  //
                            12, 1, 4, 3, //
                            4, 0, 3, 1);
    EXPECT_TRUE(near(kM * b, expected, 0));

    // The result may be stored over either operand.
    Matrix44 a = kM;
    // Fails if the product writes into its target while still reading the operand stored there.
    a = a * b;
    EXPECT_TRUE(near(a, expected, 0));
    Matrix44 c = b;
    c = kM * c;
    EXPECT_TRUE(near(c, expected, 0));
}

// Applying B first and A afterwards is A * B, for points and for frames.
TEST(Matrix44, CompositionOrder)
{
    mtest::Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        const Matrix44 a = rnd.affine(), b = rnd.affine();
        const Vector3 p = rnd.vector(-10, 10);
        // The tolerance is wide because two translations and scales can carry coordinates into the
        // hundreds, where a float step is much larger than near 1.
        EXPECT_TRUE(near((a * b).transformPoint(p), a.transformPoint(b.transformPoint(p)), 2e-3f));
    }
    // Translate after rotating: the rotation does not move the translation.
    const Matrix44 tr = Matrix44::translation({5, 0, 0}) * Matrix44::rotationZ(90);
    // (1, 0, 0) turns to (0, 1, 0) and then moves to (5, 1, 0). In the opposite order below it
    // moves to (6, 0, 0) first and then turns to (0, 6, 0).
    EXPECT_TRUE(near(tr.transformPoint({1, 0, 0}), {5, 1, 0}, 1e-5f));
    const Matrix44 rt = Matrix44::rotationZ(90) * Matrix44::translation({5, 0, 0});
    EXPECT_TRUE(near(rt.transformPoint({1, 0, 0}), {0, 6, 0}, 1e-5f));

    for (bool xyz : {false, true})
    {
        const Vector3 t(1, -2, 3), e(10, 20, 30), s(2, 3, 4);
        // The flag names the product as written: true is X * Y * Z, which applies Z to a point
        // first; false is Z * Y * X, which applies X first.
        const Matrix44 r = xyz ? Matrix44::rotationX(e.x) * Matrix44::rotationY(e.y) * Matrix44::rotationZ(e.z)
                               : Matrix44::rotationZ(e.z) * Matrix44::rotationY(e.y) * Matrix44::rotationX(e.x);
        const Matrix44 expected = Matrix44::translation(t) * r * Matrix44::scaling(s);
        EXPECT_TRUE(near(Matrix44::compose(t, e, s, xyz), expected, 1e-5f));
        // The constructors must follow the same order as compose(): scale first, then rotation,
        // then translation.
        EXPECT_TRUE(near(Matrix44(t, e, s, xyz), expected, 1e-5f));
        EXPECT_TRUE(near(Matrix44(t, e.x, e.y, e.z, xyz), Matrix44::translation(t) * r, 1e-5f));
    }
    const Matrix44 view = Matrix44::viewFromEuler({1, 2, 3}, 10, 20, 30, true);
    // The view is the inverse of the frame built from the same arguments, so their product is the
    // identity.
    EXPECT_TRUE(near(view * Matrix44::fromTranslationEuler({1, 2, 3}, 10, 20, 30, true), Matrix44::identity, 1e-5f));
}

TEST(Matrix44, InverseAgainstKnownValues)
{
    EXPECT_FLOAT_EQ(kM.determinant(), -8.0f);
    // Entries are cofactors divided by the determinant -8, hence the eighths. First row of kM
    // times first column: (2 * -17 + 9 + 3 * 11) / 8 = 1.
    const Matrix44 expected(-17 / 8.f, 5 / 4.f, -13 / 8.f, 4, //
                            9 / 8.f, -1 / 4.f, 5 / 8.f, -2,   //
                            -5 / 8.f, 1 / 4.f, -1 / 8.f, 1,   //
                            11 / 8.f, -3 / 4.f, 7 / 8.f, -2);
    EXPECT_TRUE(near(kM.getInverse(), expected, 1e-6f));

    const Matrix44 affine(2, 0, 0, 1, 0, 4, 0, 2, 0, 0, 8, 3, 0, 0, 0, 1);
    // Scales become reciprocals and offsets -t / s: -1/2, -2/4 and -3/8. Powers of two keep this
    // exact, so the tolerance is 0.
    EXPECT_TRUE(near(affine.getInverse(),
                     Matrix44(0.5f, 0, 0, -0.5f, 0, 0.25f, 0, -0.5f, 0, 0, 0.125f, -0.375f, 0, 0, 0, 1), 0));

    mtest::Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        const Matrix44 a = rnd.affine();
        // Both orders are checked, since a faulty inverse can cancel better on one side than on
        // the other.
        EXPECT_TRUE(near(a.getInverse() * a, Matrix44::identity, 1e-4f));
        EXPECT_TRUE(near(a * a.getInverse(), Matrix44::identity, 1e-4f));
        const Matrix44 r = rnd.rigid();
        EXPECT_TRUE(near(r.getInverseRigid(), r.getInverse(), 1e-4f));
    }
}

TEST(Matrix44, SingularInverseIsNonFiniteAndSilent)
{
    vtest::AssertCapture capture;
    const Matrix44 zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The division by a zero determinant shows up as infinities or NaN in the result, with no
    // assertion. A caller that may hold a singular matrix has to test for it.
    const Matrix44 inv = zero.getInverse();
    for (float e : inv.m)
        EXPECT_FALSE(std::isfinite(e));
    EXPECT_EQ(capture.count(), 0u);
}

TEST(Matrix44, InPlaceRotationsMatchTheBuilders)
{
    mtest::Random rnd;
    for (float angle : {-135.0f, -30.0f, 15.0f, 90.0f, 200.0f})
    {
        const Matrix44 m = rnd.affine();
        Matrix44 x = m, y = m, z = m;
        // The in-place forms multiply on the right, so they turn within the matrix's own axes and
        // leave its translation where it is.
        x.rotateX(angle);
        y.rotateY(angle);
        z.rotateZ(angle);
        EXPECT_TRUE(near(x, m * Matrix44::rotationX(angle), 1e-4f)) << angle;
        // The Y rotation turns the other way: the graphics layer relies on it.
        EXPECT_TRUE(near(y, m * Matrix44::rotationY(-angle), 1e-4f)) << angle;
        EXPECT_TRUE(near(z, m * Matrix44::rotationZ(angle), 1e-4f)) << angle;
    }
    Matrix44 id;
    id.rotateZ(90);
    EXPECT_TRUE(near(id, Matrix44::rotationZ(90), 0));

    // An angle of 0 leaves every bit alone, NaN included.
    Matrix44 n = kM;
    // A NaN would spread to other elements if the row were multiplied at all, even by the
    // identity, so it proves that a zero angle returns early. memcmp is needed because NaN never
    // equals itself.
    n.m[5] = std::numeric_limits<float>::quiet_NaN();
    const Matrix44 before = n;
    n.rotateX(0);
    n.rotateY(0);
    n.rotateZ(0);
    EXPECT_EQ(std::memcmp(&n, &before, sizeof(Matrix44)), 0);
    EXPECT_TRUE(n.hasNaN());
    EXPECT_FALSE(kM.hasNaN());
}

TEST(Matrix44, EulerBuilders)
{
    // The flag picks between two ways to the same rotation. With false the result must equal the
    // product Z * Y * X exactly; with true it may differ by rounding. A single axis has to be
    // exact in both.
    for (bool closed : {false, true})
    {
        EXPECT_TRUE(near(Matrix44::fromEuler({30, 0, 0}, closed), Matrix44::rotationX(30), 0));
        EXPECT_TRUE(near(Matrix44::fromEuler({0, 30, 0}, closed), Matrix44::rotationY(30), 0));
        EXPECT_TRUE(near(Matrix44::fromEuler({0, 0, 0}, closed), Matrix44::identity, 0));
    }
    mtest::Random rnd;
    for (int i = 0; i < 20; ++i)
    {
        const Vector3 e = rnd.vector(-180, 180);
        const Matrix44 product = Matrix44::rotationZ(e.z) * Matrix44::rotationY(e.y) * Matrix44::rotationX(e.x);
        EXPECT_TRUE(near(Matrix44::fromEuler(e, false), product, 0));
        EXPECT_TRUE(near(Matrix44::fromEuler(e, true), product, 1e-5f));
    }
    // Rotation about the Z axis by an angle in radians.
    EXPECT_TRUE(near(Matrix44::rotationAxisAngle(Vector3::UNIT_Z, 0.5f), Matrix44::rotationZ(0.5f * kRadToDeg), 1e-6f));
}

// The decomposition of rotationY(yaw) * rotationX(pitch) * rotationZ(roll). Yaws beyond +-90
// degrees are the ones where flipping the pitch's sign by the sign of Z.z would hand back -pitch.
TEST(Matrix44, ToEulerDegreesRoundTrip)
{
    // Pitch stays short of +-90 here, because beyond that another yaw and roll describe the same
    // rotation and the angles could not be compared directly.
    for (float yaw : {-170.0f, -120.0f, -91.0f, -45.0f, 0.0f, 30.0f, 89.0f, 91.0f, 130.0f, 170.0f})
        for (float pitch : {-80.0f, -20.0f, 0.0f, 20.0f, 60.0f})
            for (float roll : {-150.0f, 0.0f, 40.0f})
            {
                const Matrix44 m = Matrix44::rotationY(yaw) * Matrix44::rotationX(pitch) * Matrix44::rotationZ(roll);
                // The result is ordered by axis, x = pitch, y = yaw, z = roll, and not by the
                // order of the product.
                EXPECT_TRUE(near(m.toEulerDegrees(), {pitch, yaw, roll}, 2e-3f))
                    << "pitch " << pitch << " yaw " << yaw << " roll " << roll;
            }
    // Looking straight up or down: the roll folds into the yaw.
    const Matrix44 up = Matrix44::rotationY(30) * Matrix44::rotationX(90);
    const Vector3 e = up.toEulerDegrees();
    EXPECT_NEAR(e.x, 90.0f, 0.01f);
    // Tolerance 0: the roll is set to exactly 0, not computed as something small.
    EXPECT_NEAR(e.z, 0.0f, 0.0f);
    // Rebuilding from yaw and pitch checks the orientation without tying the test to one
    // particular yaw.
    EXPECT_TRUE(near((Matrix44::rotationY(e.y) * Matrix44::rotationX(e.x)).getAxisX(), up.getAxisX(), 1e-3f));
}

// Rows and columns are addressed by numbers that scripts pass in.
TEST(Matrix44, RowAndColumnAccessors)
{
    Matrix44 m = kM;
    const Vector4 row = m.getRow(1);
    EXPECT_EQ(row.x, 1);
    EXPECT_EQ(row.w, 0);
    const Vector4 col = m.getCol(3);
    // x to w run down the column, so w is the element of row 3.
    EXPECT_EQ(col.x, 3);
    EXPECT_EQ(col.w, 2);
    m.setRow(2, {9, 8, 7, 6});
    EXPECT_EQ(m.at(2, 0), 9);
    EXPECT_EQ(m.at(2, 3), 6);
    // The column is written after the row and overlaps it at (2, 0), where the 9 becomes 3.
    m.setCol(0, {5, 4, 3, 2});
    EXPECT_EQ(m.at(3, 0), 2);

    vtest::AssertCapture capture;
    const Matrix44 before = m;
    // 4 is the first index out of range, and 0xFFFFFFFF is what -1 turns into as an unsigned
    // number.
    for (uint32_t bad : {4u, 5u, 0xFFFFFFFFu})
    {
        const Vector4 r = m.getRow(bad), c = m.getCol(bad);
        // A bad index reads as the zero vector, and the setters below must not write anywhere.
        EXPECT_EQ(std::memcmp(&r, &Vector4::ZERO, sizeof(Vector4)), 0);
        EXPECT_EQ(std::memcmp(&c, &Vector4::ZERO, sizeof(Vector4)), 0);
        m.setRow(bad, {1, 1, 1, 1});
        m.setCol(bad, {1, 1, 1, 1});
        m.setAxis(bad, {1, 1, 1});
    }
    EXPECT_EQ(std::memcmp(&m, &before, sizeof(Matrix44)), 0);
    // Five calls for each of three bad indices, each reporting once.
    EXPECT_EQ(capture.countExpression("i < 4"), 15u);
}

TEST(Matrix44, AxesTranslationAndScale)
{
    Matrix44 m = Matrix44::compose({1, 2, 3}, {0, 0, 90}, {2, 3, 4}, false);
    // The scale is the length of each column. The X axis (1, 0, 0) scaled by 2 and turned by 90
    // degrees is (0, 2, 0).
    EXPECT_TRUE(near(m.getScale(), {2, 3, 4}, 1e-5f));
    EXPECT_TRUE(near(m.getTranslation(), {1, 2, 3}, 0));
    EXPECT_TRUE(near(m.getAxisX(), {0, 2, 0}, 1e-5f));
    // setScale() replaces the lengths and keeps the directions, while scale() further down
    // multiplies what is there.
    m.setScale(1, 1, 1);
    EXPECT_TRUE(near(m.getScale(), {1, 1, 1}, 1e-6f));
    EXPECT_TRUE(near(m.getAxisY(), {-1, 0, 0}, 1e-6f));
    m.scale({1, 2, 1});
    EXPECT_TRUE(near(m.getAxisY(), {-2, 0, 0}, 1e-6f));

    // A zero column has no direction to give a length to; it stays 0 rather than NaN.
    Matrix44 flat = Matrix44::scaling(2, 0, 1);
    flat.setScale(1, 1, 1);
    EXPECT_FALSE(flat.hasNaN());
    EXPECT_TRUE(near(flat.getScale(), {1, 0, 1}, 0));

    Matrix44 a = Matrix44::translation({4, 5, 6});
    // The old offset (4, 5, 6) must vanish, or the comparison with a pure rotation would fail.
    a.setAxesClearTranslation(Vector3::UNIT_Y, -Vector3::UNIT_X, Vector3::UNIT_Z);
    EXPECT_TRUE(near(a, Matrix44::rotationZ(90), 1e-6f));
    // Y' = dir x oldZ, Z' = Y' x dir, normalised.
    Matrix44 b = Matrix44::scaling(1, 1, 3);
    // (0, 1, 0) x (0, 0, 3) is (3, 0, 0), so the old Z length of 3 would leak into Y without
    // normalising. The frame comes out left-handed: X x Y is (0, 0, -1) while Z is (0, 0, 1).
    b.setAxisXRebuildFromZNormalised({0, 1, 0}, true);
    EXPECT_TRUE(near(b.getAxisX(), {0, 1, 0}, 0));
    EXPECT_TRUE(near(b.getAxisY(), {1, 0, 0}, 0));
    EXPECT_TRUE(near(b.getAxisZ(), {0, 0, 1}, 0));
    // Y' = oldY x dir, Z' = dir x Y'.
    Matrix44 c = Matrix44::identity;
    // (0, 1, 0) x (0, 0, 1) = (1, 0, 0), then (0, 0, 1) x (1, 0, 0) = (0, 1, 0). Unlike the
    // rebuild from Z, this one is right-handed.
    c.setAxisXRebuildFromY({0, 0, 1}, true);
    EXPECT_TRUE(near(c.getAxisY(), {1, 0, 0}, 0));
    EXPECT_TRUE(near(c.getAxisZ(), {0, 1, 0}, 0));
    EXPECT_TRUE(near(Vector3::cross(c.getAxisX(), c.getAxisY()), c.getAxisZ(), 0));
}

TEST(Matrix44, FromAxes)
{
    vtest::AssertCapture capture;
    const Vector3 origin(1, 2, 3);
    for (bool rightHanded : {true, false})
    {
        // The target is 7 units along z from the origin, and that offset is normalised into the Z
        // axis. The two codes say which axis faces the target and which follows the up vector; the
        // handedness flag settles the sign of the remaining one.
        const Matrix44 m = Matrix44::fromAxes(origin, {1, 2, 10}, {0, 1, 0}, kAxisPosZ, kAxisPosY, rightHanded);
        EXPECT_TRUE(near(m.getAxisZ(), {0, 0, 1}, 1e-6f));
        EXPECT_TRUE(near(m.getAxisY(), {0, 1, 0}, 1e-6f));
        const Vector3 z = Vector3::cross(m.getAxisX(), m.getAxisY());
        EXPECT_TRUE(near(z, rightHanded ? m.getAxisZ() : -m.getAxisZ(), 1e-6f));
        EXPECT_TRUE(near(m.getTranslation(), origin, 0));
        EXPECT_EQ(m.m[15], 1.0f);
    }
    // -X towards the target, +Z up.
    const Matrix44 n = Matrix44::fromAxes({}, {5, 0, 0}, {0, 0, 1}, kAxisNegX, kAxisPosZ, true);
    // Aiming the negative side at +x stores (-1, 0, 0) in the X column.
    EXPECT_TRUE(near(n.getAxisX(), {-1, 0, 0}, 1e-6f));
    EXPECT_TRUE(near(Vector3::cross(n.getAxisX(), n.getAxisY()), n.getAxisZ(), 1e-6f));
    EXPECT_EQ(capture.count(), 0u);

    // Both codes name the X axis: only the target axis is filled.
    const Matrix44 same = Matrix44::fromAxes({}, {5, 0, 0}, {0, 1, 0}, kAxisPosX, kAxisNegX, true);
    EXPECT_EQ(capture.countExpression("false"), 1u);
    EXPECT_TRUE(near(same.getAxisX(), {1, 0, 0}, 1e-6f));
    EXPECT_TRUE(near(same.getAxisY(), {0, 0, 0}, 0));
    EXPECT_TRUE(near(same.getAxisZ(), {0, 0, 0}, 0));

    // Out-of-range codes leave their axes zero without a report.
    capture.clear();
    EXPECT_TRUE(near(Matrix44::fromAxes({}, {5, 0, 0}, {0, 1, 0}, 6, kAxisPosY, true).getAxisX(), {0, 0, 0}, 0));
    EXPECT_EQ(capture.count(), 0u);

    // Origin and target coincide, so there is no direction to aim along.
    Matrix44::fromAxes(origin, origin, {0, 1, 0}, kAxisPosZ, kAxisPosY, true);
    EXPECT_EQ(capture.countExpression("Abs(toAxisVec.x) + Abs(toAxisVec.y) + Abs(toAxisVec.z) > 0.0f"), 1u);
    // The up vector runs along the target direction, so their cross product is zero. That is
    // reported, and the matrix must still be free of NaN.
    const Matrix44 parallel = Matrix44::fromAxes({}, {0, 4, 0}, {0, 1, 0}, kAxisPosY, kAxisPosZ, true);
    EXPECT_EQ(capture.countExpression("Abs(sideAxisVec.x) + Abs(sideAxisVec.y) + Abs(sideAxisVec.z) > 0.0f"), 1u);
    EXPECT_FALSE(parallel.hasNaN());
}

TEST(Matrix44, BasesAndLookAt)
{
    struct Case
    {
        Vector3 direction, up;
    } cases[] = {
        {{0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 1, 0}}, // up along the direction: falls back to (1, 0, 0)
        {{1, 0, 0}, {1, 0, 0}}, // and then to (0, 0, 1)
        {Vector3(1, 2, -3).normalized(), {0, 1, 0}},
    };
    for (const Case& c : cases)
        for (int which = 0; which < 3; ++which)
        {
            const Matrix44 m = which == 0   ? Matrix44::basisFromX(c.direction, c.up)
                               : which == 1 ? Matrix44::basisFromY(c.direction, c.up)
                                            : Matrix44::basisFromZ(c.direction, c.up);
            const Vector3 x = m.getAxisX(), y = m.getAxisY(), z = m.getAxisZ();
            // d is the axis the chosen builder was asked to align with the direction.
            const Vector3 d = which == 0 ? x : which == 1 ? y : z;
            EXPECT_TRUE(near(d, c.direction, 1e-6f));
            EXPECT_NEAR(x.length(), 1, 1e-5f);
            EXPECT_NEAR(y.length(), 1, 1e-5f);
            EXPECT_NEAR(Vector3::dot(x, y), 0, 1e-5f);
            // Unit lengths, a right angle and this cross product together make the basis
            // orthonormal and right-handed.
            EXPECT_TRUE(near(Vector3::cross(x, y), z, 1e-5f));
        }
    // Names the fallback itself: the checks above would accept any perpendicular up vector.
    EXPECT_TRUE(near(Matrix44::basisFromZ({0, 1, 0}, {0, 1, 0}).getAxisY(), {1, 0, 0}, 0));

    const Vector3 eye(3, 4, 5), target(-1, 2, 0);
    const Matrix44 view = Matrix44::lookAt(eye, target, {0, 1, 0});
    EXPECT_TRUE(near(view.transformPoint(eye), {0, 0, 0}, 1e-5f));
    const Vector3 t = view.transformPoint(target);
    // The view looks down -Z, so the target lands at minus its distance: the offset (-4, -2, -5)
    // has length sqrt(45), about 6.71.
    EXPECT_TRUE(near(t, {0, 0, -(target - eye).length()}, 1e-5f));
    const Matrix44 frame = Matrix44::lookAtFrame(eye, target, {0, 1, 0});
    // The frame is not the inverse of the view: its +Z points at the target, where the view's -Z
    // does.
    EXPECT_TRUE(near(frame.getAxisZ(), (target - eye).normalized(), 1e-6f));
    EXPECT_TRUE(near(frame.getTranslation(), eye, 0));
}

TEST(Matrix44, Projections)
{
    const float nearZ = 0.5f, farZ = 100.0f, w = 1600, h = 900;
    for (bool vertical : {true, false})
    {
        const Matrix44 p = Matrix44::perspective(60, w, h, nearZ, farZ, vertical);
        // Depth maps near to -1 and far to +1 after division by w. The last row checked below, -1
        // and 0 in elements 14 and 15, makes w equal to -z, so transformPoint() has to divide.
        EXPECT_NEAR(p.transformPoint({0, 0, -nearZ}).z, -1.0f, 1e-5f);
        EXPECT_NEAR(p.transformPoint({0, 0, -farZ}).z, 1.0f, 1e-4f);
        // The 60 degrees span the vertical or the horizontal edge of the frustum.
        const float half = std::tan(30 * kDegToRad) * 10;
        const Vector3 edge = vertical ? p.transformPoint({0, half, -10}) : p.transformPoint({half, 0, -10});
        EXPECT_NEAR(vertical ? edge.y : edge.x, 1.0f, 1e-5f);
        EXPECT_EQ(p.m[15], 0.0f);
        EXPECT_EQ(p.m[14], -1.0f);
    }
    // Bottom is 240 and top is 0, so y grows downwards as on a screen: (0, 240) is the lower left
    // corner, -1 in x and y. z = 1 is the near side and maps to -1.
    const Matrix44 o = Matrix44::ortho(0, 426, 240, 0, -1, 1);
    EXPECT_TRUE(near(o.transformPoint({0, 240, 1}), {-1, -1, -1}, 1e-6f));
    EXPECT_TRUE(near(o.transformPoint({426, 0, -1}), {1, 1, 1}, 1e-6f));
}

TEST(SmallMatrices, Matrix23AndMatrix22)
{
    const Matrix23 m = Matrix23::fromTRS({10, -4}, 30, {2, 3});
    EXPECT_NEAR(m.getRotation(), 30, 1e-4f);
    EXPECT_NEAR(m.getScaleX(), 2, 1e-6f);
    EXPECT_NEAR(m.getScaleY(), 3, 1e-6f);
    EXPECT_EQ(m.at(0, 2), 10);
    // The third row is implied as (0, 0, 1), and at() answers for it as well.
    EXPECT_EQ(m.at(2, 2), 1);
    EXPECT_EQ(m.at(2, 0), 0);
    // m * inverse is the identity of the implied 3x3.
    const Matrix23 inv = m.inverse();
    // Two rows are enough, since the third is fixed. The sum over k still needs all three, or the
    // translation would be left out.
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 3; ++c)
        {
            float sum = 0;
            for (uint32_t k = 0; k < 3; ++k)
                sum += m.at(r, k) * inv.at(k, c);
            EXPECT_NEAR(sum, r == c ? 1 : 0, 1e-5f) << r << "," << c;
        }

    Matrix22 a = Matrix22::IDENTITY;
    a.rotate(90);
    EXPECT_NEAR(a.at(1, 0), 1, 1e-6f);
    Matrix22 b(2, 0, 0, 1);
    Matrix22 c = b;
    // rotate() multiplies on the right: diag(2, 1) * R gives -2 at (0, 1). preRotate() multiplies
    // on the left: R * diag(2, 1) gives 2 at (1, 0).
    b.rotate(90);
    c.preRotate(90);
    EXPECT_NEAR(b.at(0, 1), -2, 1e-6f); // scale then rotate's columns
    EXPECT_NEAR(c.at(1, 0), 2, 1e-6f);
    EXPECT_EQ(Matrix33::IDENTITY.at(2, 2), 1);
    EXPECT_EQ(Matrix33::IDENTITY.at(2, 1), 0);
    const Matrix44 fromSmall(Matrix33::IDENTITY, Vector3(1, 2, 3));
    EXPECT_TRUE(near(fromSmall, Matrix44::translation({1, 2, 3}), 0));
}

} // namespace
