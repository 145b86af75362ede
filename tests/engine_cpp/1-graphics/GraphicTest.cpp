/*
 * Drives Graphic without a GPU and checks what reaches the back end. The fixture makes a
 * GraphicContext current over a recording back end and fills the basic shader table with one fake
 * program per flag word from 0 to 15, so a test can tell by pointer which program a draw chose.
 * Uniform values land in plain arrays inside the fake parameters, while draws, clears, blend ids,
 * scissor and viewport are read from the recording context. The shader table, the vertex format
 * and the bound textures are shared by all Graphic objects, so a test that changes them has to
 * mind what it leaves behind.
 */
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-graphics/Texture.h"

#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace Vantu;
using vtest::AssertCapture;
using vtest::RecordingContext;
using vtest::RecordingGraphicBackend;

namespace {

// The address of m_value goes to the base before the array itself is initialised. That is valid as
// long as the base constructor only keeps the pointer; the zeros are written after it returns.
class ValueParam : public ShaderParam
{
public:
    ValueParam(const char* name, int32_t type) : ShaderParam(name, type, 1, m_value) {}
    // Nothing is sent on, so the last value written stays in m_value for the test to read.
    void upload() override {}
    // Room for a 4 by 4 matrix, the largest type used here; a colour takes the first four floats.
    float m_value[16] = {};
};

// A program with the built-in matrices and the colour uniform, and no GL behind it.
class FakeProgram : public ShaderProgram
{
public:
    explicit FakeProgram(bool withColor = true)
    {
        // The order matters: tests read the matrices by index, 0 for the model-view, 2 for the
        // full product, 3 for the inverse transpose and 4 for the texture matrix.
        for (const char* name : {"uModelView", "uProjection", "uModelViewProjection", "uModelViewIT", "uTextureMatrix"})
            addParam(m_matrices.emplace_back(new ValueParam(name, SP_MAT4)));
        // Added after the matrices, so leaving the colour out does not move their indices.
        if (withColor)
            addParam(m_color = new ValueParam("uColor", SP_FLOAT4));
    }
    const float* matrix(int32_t index) const { return static_cast<ValueParam*>(getParam(index))->m_value; }
    std::vector<ValueParam*> m_matrices;
    // Stays null in a program built without the colour, so such a program must not be read through
    // it.
    ValueParam* m_color = nullptr;
};

// Fills in the size, which turns texels into coordinates, and the flags, which tell whether
// colours are premultiplied. There is no image behind it.
class FakeTexture : public Texture
{
public:
    FakeTexture(uint16_t w, uint16_t h, uint32_t flags = 0)
    {
        m_width = w;
        m_height = h;
        m_flags = flags;
    }
};

// Compares bytes and not numbers: a NaN equals the same NaN, and +0 differs from -0. Tests use it
// where a matrix must come back untouched or from the very same sequence of operations.
bool sameBits(const Matrix44& a, const Matrix44& b)
{
    return std::memcmp(a.m, b.m, sizeof(a.m)) == 0;
}

// For results reached by another route than the expected value, where rounding may differ in the
// last digits.
void expectNear(const Matrix44& a, const Matrix44& b, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << what << " element " << i;
}

class GraphicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_devices.setResolution(1280, 720);
        m_devices.setCurrentSize(1280, 720);
        GraphicContext::SetCurrent(&m_context);
        // The cast holds because m_backend exists before m_context is built, so the context's
        // implementation is the recording one.
        m_impl = static_cast<RecordingContext*>(m_context.GetImpl());
        m_context.BeginFrame();
        for (uint32_t flags = 0; flags < 16; ++flags)
        {
            m_programs.push_back(std::make_unique<FakeProgram>());
            Graphic::setBasicShader(flags, m_programs.back().get());
        }
    }
    void TearDown() override
    {
        // The table keeps plain pointers into m_programs, so it is emptied here, before the
        // fixture's members are destroyed.
        Graphic::releaseBasicShaders();
        Graphic::resetStates();
        GraphicContext::SetCurrent(nullptr);
    }
    // Valid for 0 to 15 only, the words SetUp fills.
    FakeProgram* basic(uint32_t flags) { return m_programs[flags].get(); }

    // Members are destroyed in reverse order, so the programs go first and the back end outlives
    // the context built on it.
    RecordingGraphicBackend m_backend;
    DeviceMgr m_devices;
    GraphicContext m_context;
    RecordingContext* m_impl = nullptr;
    std::vector<std::unique_ptr<FakeProgram>> m_programs;
};

} // namespace

TEST_F(GraphicTest, FreshStateAndColourForms)
{
    Graphic g;
    EXPECT_EQ(g.getColor().r, 1.0f);
    EXPECT_EQ(g.getColor().a, 1.0f);
    EXPECT_EQ(g.getAlpha(), 1.0f);
    EXPECT_FALSE(g.isAdditive());
    EXPECT_EQ(g.getBlendMode(), TT_ALPHA);
    EXPECT_TRUE(g.getFlagC());
    EXPECT_EQ(g.getScissor(), ScissorRect{});
    EXPECT_EQ(g.getMatrixDepth(), 1u);

    // A false condition leaves the mode as it is; it does not switch additive blending off.
    g.setAdditive(true);
    g.setAdditiveIf(false);
    EXPECT_EQ(g.getBlendMode(), TT_ADD);

    g.setColorAndAlpha(Color(0.25f, 0.5f, 0.75f, 0.5f));
    EXPECT_EQ(g.getAlpha(), 0.5f);
    // The alpha inside a Color is ignored by setColor. Alpha is kept apart from the colour, so it
    // remains the 0.5 set by setColorAndAlpha, and getColor keeps reporting 1.
    g.setColor(Color(1.0f, 0.0f, 0.0f, 0.1f));
    g.setColor(0.0f, 1.0f, 0.0f);
    EXPECT_EQ(g.getAlpha(), 0.5f);
    EXPECT_EQ(g.getGreen(), 1.0f);
    EXPECT_EQ(g.getColor().a, 1.0f);
    // Both multiply the current value: green goes from 1 to 0.5 and alpha from 0.5 to 0.25.
    g.multiplyColor(Color(0.5f, 0.5f, 0.5f));
    g.multiplyAlpha(0.5f);
    EXPECT_EQ(g.getGreen(), 0.5f);
    EXPECT_EQ(g.getAlpha(), 0.25f);
}

TEST_F(GraphicTest, PushAndPopRestoreEveryLevelAndRefuseAsAUnit)
{
    AssertCapture asserts;
    Graphic g;
    std::vector<Matrix44> tops;
    // The matrix stack starts with one entry, so 49 pushes fill it to its limit of 50. Each level
    // gets its own values to be recognised by on the way back.
    for (int level = 0; level < 49; ++level)
    {
        g.setColor(level / 64.0f, 0.5f, 0.25f);
        g.setAlpha(level / 100.0f);
        g.setBlendMode(static_cast<TransparencyType>(level % 8));
        g.setStateTag(level);
        g.setUserData(1000u + level);
        g.translate(static_cast<float>(level), 1.0f, 0.0f);
        // Taken just before the push, since this is the matrix the matching pop has to bring back.
        tops.push_back(g.getModelView());
        g.pushState();
    }
    EXPECT_EQ(asserts.count(), 0u) << "49 nested pushes fit";
    EXPECT_EQ(g.getMatrixDepth(), 50u);
    // Set after the last push that fits. If a refused push still saved its state, the first pop
    // below would return 777 and not 48.
    g.setStateTag(777);
    g.pushState();
    EXPECT_EQ(asserts.countExpression("matrixStack.size() < NB_MAX_CONTEXTS"), 1u);
    EXPECT_EQ(g.getMatrixDepth(), 50u);
    EXPECT_EQ(g.getStateCount(), 49u) << "the refused push saved no state";
    // A second refusal must change nothing either. Matrices and states are saved together, and a
    // push that kept only one of them would put every later pop out of step.
    g.pushState();
    EXPECT_EQ(g.getStateCount(), 49u);

    for (int level = 48; level >= 0; --level)
    {
        // Spoils the current matrix, so the comparison below passes only if the pop really
        // restores it.
        g.translate(5.0f, 5.0f, 5.0f);
        g.popState();
        EXPECT_EQ(g.getStateTag(), level);
        EXPECT_EQ(g.getUserData(), 1000u + level);
        EXPECT_EQ(g.getAlpha(), level / 100.0f);
        EXPECT_EQ(g.getRed(), level / 64.0f);
        EXPECT_EQ(g.getBlendMode(), static_cast<TransparencyType>(level % 8));
        EXPECT_TRUE(sameBits(g.getModelView(), tops[level])) << level;
    }
    // Earlier refusals are dropped, so the count below belongs to the pop on the last level alone.
    asserts.clear();
    const Matrix44 before = g.getModelView();
    // With one matrix left there is nothing to go back to: the pop is reported, and the matrix and
    // the tag 0 restored for level 0 stay.
    g.popState();
    EXPECT_EQ(asserts.countExpression("matrixStack.size() > 1"), 1u);
    EXPECT_EQ(g.getStateTag(), 0);
    EXPECT_EQ(g.getMatrixDepth(), 1u);
    EXPECT_TRUE(sameBits(g.getModelView(), before));
}

TEST_F(GraphicTest, TransformsEqualTheMatrixProducts)
{
    // A turn combined with an uneven stretch does not commute with the operations below, so
    // multiplying on the wrong side gives a different matrix.
    const Matrix44 base = Matrix44::rotationZ(30.0f) * Matrix44::scaling(2.0f, 3.0f, 1.0f);
    Matrix44 m = Matrix44::identity;
    // Elements are stored by rows: 1 is row 0, column 1, a shear, and 7 is row 1, column 3, a move
    // along y.
    m.m[1] = 0.5f;
    m.m[7] = 4.0f;
    // The expected matrix comes from the in-place rotateY, where the other two axes are checked
    // against a rotation product.
    Matrix44 rotY = base;
    rotY.rotateY(40.0f);
    struct Case
    {
        const char* name;
        // Lambdas convert to plain function pointers only without captures, so the matrix is
        // passed as an argument.
        void (*op)(Graphic&, const Matrix44&);
        Matrix44 expected;
    };
    const Case cases[] = {
        {"translate", [](Graphic& g, const Matrix44&) { g.translate(3.0f, -4.0f, 5.0f); },
         base * Matrix44::translation(Vector3(3.0f, -4.0f, 5.0f))},
        {"scale", [](Graphic& g, const Matrix44&) { g.scale(Vector3(2.0f, 0.5f, 3.0f)); },
         base * Matrix44::scaling(2.0f, 0.5f, 3.0f)},
        {"rotateZ", [](Graphic& g, const Matrix44&) { g.rotateZ(90.0f); }, base * Matrix44::rotationZ(90.0f)},
        {"rotateX", [](Graphic& g, const Matrix44&) { g.rotateX(45.0f); }, base * Matrix44::rotationX(45.0f)},
        {"rotateY turns the graphics way", [](Graphic& g, const Matrix44&) { g.rotateY(40.0f); }, rotY},
        {"multMatrix", [](Graphic& g, const Matrix44& x) { g.multMatrix(x); }, base * m},
        {"loadMatrix", [](Graphic& g, const Matrix44& x) { g.loadMatrix(x); }, m},
    };
    for (const Case& c : cases)
    {
        // A fresh object for each case keeps one operation from leaking into the next.
        Graphic g;
        g.loadMatrix(base);
        c.op(g, m);
        expectNear(g.getModelView(), c.expected, c.name);
    }

    Graphic a, b;
    a.loadMatrix(base);
    b.loadMatrix(base);
    a.rotate(Vector3(10.0f, 20.0f, 30.0f));
    b.rotateY(20.0f);
    b.rotateX(10.0f);
    b.rotateZ(30.0f);
    EXPECT_TRUE(sameBits(a.getModelView(), b.getModelView())) << "rotate is Y, then X, then Z";

    // A zero move and a unit scale must leave every bit alone. A full product would spread the
    // NaN: element 3 would become a sum that contains NaN x 0, which is NaN.
    Matrix44 withNaN = base;
    withNaN.m[2] = std::numeric_limits<float>::quiet_NaN();
    a.loadMatrix(withNaN);
    a.translate(0.0f, 0.0f, 0.0f);
    a.scale(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(sameBits(a.getModelView(), withNaN));

    Graphic r;
    r.translate(7.0f, 8.0f, 0.0f);
    r.rotateZ(90.0f);
    r.scale(2.0f, 3.0f, 1.0f);
    // After the quarter turn the first two columns are (0, 2) and (-3, 0). Their lengths 2 and 3
    // survive as the scale, and the position (7, 8) is kept.
    r.removeRotation();
    Matrix44 expected = Matrix44::scaling(2.0f, 3.0f, 1.0f);
    expected.setTranslation(7.0f, 8.0f, 0.0f);
    expectNear(r.getModelView(), expected, "removeRotation");

    // The inverse is taken from the current model-view, so it must be captured after the
    // transforms it is meant to undo.
    r.captureViewInverse();
    expectNear(r.getViewInverse() * r.getModelView(), Matrix44::identity, "view inverse");
    EXPECT_EQ(r.getViewInverseRotation().getTranslation().x, 0.0f);
}

TEST_F(GraphicTest, HitTestingIsInclusiveAndASingularTopHitsNothing)
{
    Graphic g;
    g.translate(100.0f, 50.0f, 0.0f);
    g.rotateZ(30.0f);
    g.scale(2.0f, 3.0f, 1.0f);
    // Points in the local space of a 10 by 20 rectangle: corners, edges, the middle, and three
    // that lie half a unit or one unit outside.
    const struct
    {
        float lx, ly;
        bool inside;
    } cases[] = {{0, 0, true},  {10, 20, true},    {10, 0, true},     {0, 20, true},
                 {5, 10, true}, {10.5f, 5, false}, {-0.5f, 5, false}, {5, 21, false}};
    for (const auto& c : cases)
    {
        // The point goes from local to display space here, and the hit test has to bring it back
        // through the inverse of the same matrix.
        const Vector3 p = g.transformPoint(c.lx, c.ly, 0.0f);
        // Within a rounding of the exact edge the answer may go either way; pick points off it.
        const bool onEdge = c.lx == 0 || c.lx == 10 || c.ly == 0 || c.ly == 20;
        const bool hit = g.isPointInLocalRect(p.x, p.y, onEdge ? -1e-3f : 0.0f, onEdge ? -1e-3f : 0.0f,
                                              onEdge ? 10.001f : 10.0f, onEdge ? 20.001f : 20.0f);
        EXPECT_EQ(hit, c.inside) << c.lx << ", " << c.ly;
    }
    // With the identity there is no rounding, so the exact corner can test that the far edges
    // belong to the rectangle.
    Graphic exact;
    EXPECT_TRUE(exact.isPointInLocalRect(10.0f, 20.0f, 0.0f, 0.0f, 10.0f, 20.0f)) << "right and bottom edges count";
    // A zero stretch has no inverse. Even the origin, well inside the rectangle, must then count
    // as a miss.
    exact.scale(0.0f, 1.0f, 1.0f);
    EXPECT_FALSE(exact.isPointInLocalRect(0.0f, 0.0f, -10.0f, -10.0f, 10.0f, 10.0f));
}

TEST_F(GraphicTest, BeginMapsTheDisplayToClipSpaceAndClearsWhenAsked)
{
    for (bool clearOnReset : {true, false})
    {
        Graphic g;
        g.setClearOnReset(clearOnReset);
        // Left over on purpose: begin has to drop it, or the corners below would be 40 pixels off.
        g.translate(40.0f, 0.0f, 0.0f);
        m_impl->m_clears.clear();
        g.begin();
        EXPECT_EQ(g.getMatrixDepth(), 1u);
        // Display coordinates start at the top left with y downwards while clip space has y
        // upwards, so (0, 0) becomes (-1, 1) and (1280, 720) becomes (1, -1).
        const Matrix44 pmv = g.getProjection() * g.getModelView();
        const Vector3 topLeft = pmv.transformPoint(Vector3(0.0f, 0.0f, 0.0f));
        const Vector3 bottomRight = pmv.transformPoint(Vector3(1280.0f, 720.0f, 0.0f));
        EXPECT_NEAR(topLeft.x, -1.0f, 1e-6f);
        EXPECT_NEAR(topLeft.y, 1.0f, 1e-6f);
        EXPECT_NEAR(bottomRight.x, 1.0f, 1e-6f);
        EXPECT_NEAR(bottomRight.y, -1.0f, 1e-6f);
        ASSERT_EQ(m_impl->m_clears.size(), clearOnReset ? 1u : 0u);
        if (clearOnReset)
        {
            EXPECT_EQ(m_impl->m_clears[0].flags, 7);
            EXPECT_EQ(m_impl->m_clears[0].color[3], 1.0f);
            EXPECT_EQ(m_impl->m_clears[0].color[0], 0.0f);
        }
    }
}

TEST_F(GraphicTest, BlendModesSelectTheirStates)
{
    AssertCapture asserts;
    FakeTexture plain(4, 4), premultiplied(4, 4, kTexturePremultiplied);
    struct Factors
    {
        uint8_t sc, dc, sa, da;
    };
    // Expected factors for modes 4 to 7, found by mode - 4. They do not depend on the bound
    // texture, unlike modes 1 to 3.
    const Factors own[] = {{kBlendInvDstColor, kBlendOne, kBlendDstAlpha, kBlendZero},
                           {kBlendDstColor, kBlendZero, kBlendDstAlpha, kBlendZero},
                           {kBlendDstColor, kBlendInvSrcAlpha, kBlendDstAlpha, kBlendInvSrcAlpha},
                           {kBlendZero, kBlendInvSrcColor, kBlendZero, kBlendInvSrcColor}};
    // The mode is resolved against the texture in slot 0 when it is applied, so each mode runs
    // with no texture, a plain one and a premultiplied one.
    for (Texture* bound :
         {static_cast<Texture*>(nullptr), static_cast<Texture*>(&plain), static_cast<Texture*>(&premultiplied)})
    {
        m_context.SetTexture(1, 0, bound);
        const bool pm = bound == &premultiplied;
        // Mode 0 binds the id that means no blend state. Modes 1 and 2 share the alpha state.
        const BlendStateIdx expected[] = {
            BlendStateIdx(),
            pm ? GraphicContext::GetAlphaBlendStatePremultiplied() : GraphicContext::GetAlphaBlendState(),
            pm ? GraphicContext::GetAlphaBlendStatePremultiplied() : GraphicContext::GetAlphaBlendState(),
            pm ? GraphicContext::GetAddBlendStatePremultiplied() : GraphicContext::GetAddBlendState()};
        Graphic g;
        for (uint32_t mode = 0; mode < kNumTransparencyTypes; ++mode)
        {
            g.setBlendMode(static_cast<TransparencyType>(mode));
            g.applyBlendMode();
            const BlendStateIdx id = m_impl->m_blend;
            if (mode < 4)
            {
                EXPECT_EQ(id, expected[mode]) << "mode " << mode;
                continue;
            }
            const BlendStateDesc d = GraphicContext::GetBlendStateDesc(id);
            const Factors& f = own[mode - 4];
            EXPECT_EQ(d.m_targets[0].m_srcColor, f.sc) << mode;
            EXPECT_EQ(d.m_targets[0].m_dstColor, f.dc) << mode;
            EXPECT_EQ(d.m_targets[0].m_srcAlpha, f.sa) << mode;
            EXPECT_EQ(d.m_targets[0].m_dstAlpha, f.da) << mode;
            EXPECT_EQ(d.m_targets[0].m_op, kBlendOpAdd);
            g.applyBlendMode();
            EXPECT_EQ(m_impl->m_blend, id) << "registered once";
        }
        EXPECT_EQ(asserts.count(), 0u);
        // The modes end at 7, so 8 is the first invalid value. It is reported and leaves blending
        // off, not on the state of the last mode.
        g.setBlendMode(static_cast<TransparencyType>(8));
        g.applyBlendMode();
        EXPECT_EQ(asserts.countExpression("false"), 1u);
        EXPECT_FALSE(m_impl->m_blend.isValid());
        asserts.clear();
    }
    // The textures are local while the context lives on in the fixture, so the slot is emptied
    // before they go.
    m_context.SetTexture(1, 0, nullptr);
}

TEST_F(GraphicTest, ScissorIsKeptAndAppliedClamped)
{
    Graphic g;
    // setScissor both stores the rectangle and applies it. applyScissor below only sends one to
    // the context, so the stored one is still there at the end.
    g.setScissor(1, 2, 30, 40);
    EXPECT_EQ(g.getScissor(), (ScissorRect{1, 2, 30, 40}));
    EXPECT_EQ(m_impl->m_scissor, (vtest::Viewport{1, 2, 30, 40}));
    // The context takes 16-bit values: -5 becomes 0 and 70000 becomes 65535, where a plain
    // conversion would wrap 70000 to 4464.
    g.applyScissor(ScissorRect{-5, 10, 70000, 20});
    EXPECT_EQ(m_impl->m_scissor, (vtest::Viewport{0, 10, 65535, 20}));
    g.applyScissor(ScissorRect{});
    EXPECT_EQ(m_impl->m_scissor, (vtest::Viewport{0, 0, 0, 0}));
    EXPECT_EQ(g.getScissor(), (ScissorRect{1, 2, 30, 40}));
    // Fractions are cut off, so 2.9 gives 2. The limits must be applied before the conversion,
    // because turning 1e9 or -3.5 into a 16-bit unsigned value is undefined in C++.
    const float negative[4] = {-3.5f, 2.9f, 1e9f, 10.0f};
    Graphic::setViewport(negative);
    EXPECT_EQ(m_impl->m_viewport, (vtest::Viewport{0, 2, 65535, 10}));
}

TEST_F(GraphicTest, RectanglesChooseTheirFormatAndBasicShader)
{
    // The scale factor of 0.5 makes a 64 by 32 image count as 32 by 16 logical units.
    FakeTexture texture(64, 32), premultiplied(64, 32, kTexturePremultiplied), halfScale(64, 32);
    halfScale.setScaleFactor(0.5f);
    struct Case
    {
        const char* name;
        Color color; // with the alpha
        Texture* texture;
        // Bytes per vertex: 12 for the position, 8 more for a texture coordinate and 16 more for a
        // float colour, which gives 12, 20, 28 or 36.
        uint32_t stride;
        uint32_t key;
    };
    // Opaque white needs no colour in the vertices; a tint or an alpha below 1 does. The last case
    // has components whose product is 2 x 0.5 = 1, so each one must be tested by itself.
    const Case cases[] = {
        {"white textured", Color(1, 1, 1, 1), &texture, 20, kBasicShaderTexture},
        {"half alpha textured", Color(1, 1, 1, 0.5f), &texture, 36, kBasicShaderTexture | kBasicShaderVertexColor},
        {"premultiplied tinted", Color(1, 0, 0, 0.5f), &premultiplied, 36,
         kBasicShaderTexture | kBasicShaderVertexColor | kBasicShaderPremulAlpha},
        {"white fill", Color(1, 1, 1, 1), nullptr, 12, 0},
        {"tinted fill", Color(0.5f, 1, 1, 1), nullptr, 28, kBasicShaderVertexColor},
        {"a component above 1 does not hide one below", Color(2, 0.5f, 1, 1), nullptr, 28, kBasicShaderVertexColor},
    };
    for (const Case& c : cases)
    {
        Graphic g;
        g.setColor(c.color.r, c.color.g, c.color.b);
        g.setAlpha(c.color.a);
        m_impl->m_draws.clear();
        g.drawTexturedRect(10, 20, 30, 40, c.texture, 8, 4, 24, 16, 0.5f);
        ASSERT_EQ(m_impl->m_draws.size(), 1u) << c.name;
        const vtest::DrawRecord& d = m_impl->m_draws[0];
        EXPECT_EQ(d.program, basic(c.key)) << c.name;
        EXPECT_EQ(d.primitive, PrimitiveType::TriangleStrip);
        EXPECT_EQ(d.count, 4u);
        EXPECT_EQ(GraphicContext::GetVertexStride(d.vertexRange.m_vertexDecl), c.stride) << c.name;
        const float* v = static_cast<const float*>(d.vertexRange.m_cpu);
        // The fourth vertex starts at three times this number and is the far corner: 10 + 30 = 40
        // and 20 + 40 = 60.
        const uint32_t floats = c.stride / 4;
        EXPECT_EQ(v[floats * 3 + 0], 40.0f);
        EXPECT_EQ(v[floats * 3 + 1], 60.0f);
        EXPECT_EQ(v[floats * 3 + 2], 0.5f);
        if (c.texture)
        {
            // The source rectangle is given by its two corners in texels, not by corner and size:
            // u runs from 8/64 to 24/64.
            EXPECT_EQ(v[3], 8.0f / 64.0f);
            EXPECT_EQ(v[4], 4.0f / 32.0f);
            EXPECT_EQ(v[floats * 3 + 3], 24.0f / 64.0f);
            EXPECT_EQ(v[floats * 3 + 4], 16.0f / 32.0f);
        }
        if (c.stride >= 28)
        {
            // The colour comes last in the vertex, so its final float is the alpha.
            EXPECT_EQ(v[floats - 1], c.color.a) << c.name;
        }
        EXPECT_EQ(g.getRed(), c.color.r) << "restored";
        EXPECT_EQ(g.getAlpha(), c.color.a) << "restored";
        // The rectangle unbinds its texture afterwards, so a later fill does not pick a textured
        // program by accident.
        EXPECT_EQ(Graphic::getTexture(1, 0), nullptr);
    }

    Graphic g;
    m_impl->m_draws.clear();
    g.drawImage(10, 20, 32, 16, &halfScale, 8, 0, 0);
    const float* v = static_cast<const float*>(m_impl->m_draws.at(0).vertexRange.m_cpu);
    // Here the source is a start and the size drawn: (8 + 32) / 32 = 1.25, so the image repeats or
    // clamps past its edge.
    EXPECT_EQ(v[5 * 3 + 3], 40.0f / 32.0f) << "texels over the logical width";
    EXPECT_EQ(v[5 * 3 + 4], 16.0f / 16.0f);
}

TEST_F(GraphicTest, UniformColourAndCallerFormatSurviveRectangles)
{
    FakeTexture premultiplied(4, 4, kTexturePremultiplied);
    Graphic g;
    // A rectangle switches to a format of its own while it draws, and a caller that set one for a
    // strip must find it again.
    const VertexDeclIdx format = Graphic::setVertexFormat(kVertexFormatPosition | kVertexFormatTexcoord0);
    g.fillRect(0, 0, 1, 1, 0);
    EXPECT_EQ(Graphic::getVertexFormat(), format) << "the caller's format is given back";

    m_context.SetTexture(1, 0, &premultiplied);
    g.setColor(1.0f, 0.0f, 0.0f);
    g.setAlpha(0.5f);
    // With a premultiplied texture, alpha blending needs the colour multiplied too: red 1 x 0.5 =
    // 0.5. Opaque drawing keeps red at 1. The alpha sent is 0.5 in both cases.
    for (const auto& [mode, expectedRed] : {std::pair{TT_ALPHA, 0.5f}, std::pair{TT_OPAQUE, 1.0f}})
    {
        g.setBlendMode(mode);
        g.applyBlendMode();
        // The current format has no colour in its vertices, so the tint has to go through the
        // uniform.
        EXPECT_EQ(g.chooseBasicShader(), basic(kBasicShaderTexture | kBasicShaderUniformColor));
        const float* value = basic(kBasicShaderTexture | kBasicShaderUniformColor)->m_color->m_value;
        EXPECT_EQ(value[0], expectedRed);
        EXPECT_EQ(value[3], 0.5f);
    }
    // Comparisons with NaN are false, so a check for a component below 1 would take this colour
    // for white and drop the uniform.
    g.setColor(std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f);
    g.setAlpha(1.0f);
    EXPECT_EQ(g.chooseBasicShader(), basic(kBasicShaderTexture | kBasicShaderUniformColor)) << "NaN is not white";
    m_context.SetTexture(1, 0, nullptr);
}

TEST_F(GraphicTest, MatricesReachTheProgramColumnMajor)
{
    Graphic g;
    g.begin();
    g.translate(10.0f, 20.0f, 0.0f);
    g.rotateZ(30.0f);
    g.scale(2.0f, 3.0f, 1.0f);
    g.setTextureMatrix(Matrix44::scaling(0.5f, 0.25f, 1.0f));
    FakeProgram& p = *basic(0);
    g.uploadMatrices(&p);
    const Matrix44 mv = g.getModelView();
    const Matrix44 mvp = g.getProjection() * mv;
    // Matrix44 stores rows one after another and the uniforms store columns, so the element at row
    // r, column c moves from r x 4 + c to c x 4 + r. The x position goes from index 3 to 12.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_FLOAT_EQ(p.matrix(2)[c * 4 + r], mvp.m[r * 4 + c]);
            EXPECT_FLOAT_EQ(p.matrix(0)[c * 4 + r], mv.m[r * 4 + c]);
        }
    // Row 1, column 1 has index 5 in both layouts, so this checks the value and not the order.
    EXPECT_FLOAT_EQ(p.matrix(4)[5], 0.25f);
    // Read column-major, uModelViewIT is the inverse transpose: its column-major product with
    // the model-view's transpose is identity.
    const Matrix44 it = Matrix44(p.matrix(3)[0], p.matrix(3)[4], p.matrix(3)[8], p.matrix(3)[12], p.matrix(3)[1],
                                 p.matrix(3)[5], p.matrix(3)[9], p.matrix(3)[13], p.matrix(3)[2], p.matrix(3)[6],
                                 p.matrix(3)[10], p.matrix(3)[14], p.matrix(3)[3], p.matrix(3)[7], p.matrix(3)[11],
                                 p.matrix(3)[15]);
    // The constructor above takes its values row by row, so picking 0, 4, 8, 12 and so on undoes
    // the column order first.
    expectNear(it.transpose() * mv, Matrix44::identity, "inverse transpose");
}

TEST_F(GraphicTest, BadDrawInputIsReportedAndDrawsNothing)
{
    AssertCapture asserts;
    Graphic g;
    const float vertices[12] = {};
    const uint16_t indices[3] = {0, 1, 2};
    // Real memory behind the pointer, so the draw has to be refused for its size: 436906 vertices
    // of 12 bytes come to 5242872 bytes.
    std::vector<uint8_t> huge(5u * 1024 * 1024);
    // An empty format gives vertices of no size. The calls after the next line use a valid format,
    // so each of them fails for its own reason only.
    Graphic::setVertexFormat(0);
    g.drawVertices(0, vertices, 3, 1);
    Graphic::setVertexFormat(kVertexFormatPosition);
    g.drawVertices(0, vertices, 0, 1);
    g.drawVertices(0, nullptr, 3, 1);
    g.drawVertices(0, huge.data(), static_cast<uint32_t>(huge.size() / 12), 1);
    g.drawIndexed16(0, vertices, 3, indices, 0);
    g.drawPrimitives(1, 0, vertices);
    EXPECT_EQ(Graphic::getVertexCount(7, 3), 0u);
    EXPECT_EQ(m_impl->m_draws.size(), 0u);
    EXPECT_GE(asserts.count(), 6u);

    // Kind, number of primitives and the vertices they need. Two primitives of kind 1 share
    // vertices and need 4, while two of kind 0 need 6; kind 3 needs one vertex even for none.
    const uint32_t counts[][3] = {{1, 2, 4}, {0, 2, 6}, {3, 0, 1}, {4, 5, 5}, {2, 3, 6}};
    for (const auto& c : counts)
        EXPECT_EQ(Graphic::getVertexCount(static_cast<uint8_t>(c[0]), c[1]), c[2]);

    asserts.clear();
    // The same call as the refused one above with 3 indices in place of 0, which shows that the
    // count was the reason.
    g.drawIndexed16(0, vertices, 3, indices, 3);
    ASSERT_EQ(m_impl->m_draws.size(), 1u);
    EXPECT_TRUE(m_impl->m_draws[0].indexed);
    EXPECT_EQ(m_impl->m_draws[0].count, 3u);
    EXPECT_EQ(asserts.count(), 0u);
}

TEST_F(GraphicTest, BasicShaderTable)
{
    AssertCapture asserts;
    FakeProgram p, q;
    // Setting the same program twice must leave one entry, or the counts below would be off by one
    // after the removal.
    Graphic::setBasicShader(20, &p);
    Graphic::setBasicShader(20, &p);
    EXPECT_EQ(Graphic::getBasicShader(20), &p);
    const uint32_t count = Graphic::getBasicShaderCount();
    Graphic::setBasicShader(20, &q);
    EXPECT_EQ(Graphic::getBasicShaderCount(), count);
    EXPECT_EQ(Graphic::getBasicShader(20), &q);
    // A null program removes the entry, so the count drops by one. Removal also ends the table's
    // use of the local programs before they are destroyed.
    Graphic::setBasicShader(20, nullptr);
    EXPECT_EQ(Graphic::getBasicShader(20), nullptr);
    EXPECT_EQ(Graphic::getBasicShaderCount(), count - 1);
    EXPECT_EQ(Graphic::getBasicShader(15), basic(15)) << "the swapped-in entry is still found";
    // The word must be below the table's capacity. 64 is not, so it is reported and stored
    // nowhere, and looking it up gives null.
    Graphic::setBasicShader(64, &p);
    EXPECT_EQ(asserts.countExpression("g_basicShaders.capacity() > basicShaderFlags"), 1u);
    EXPECT_EQ(Graphic::getBasicShader(64), nullptr);
    EXPECT_EQ(Graphic::basicShaderFlagsOfKind(3), 13u);
    EXPECT_EQ(Graphic::basicShaderFlagsOfKind(8), 0u);

    // No basic shader for the key: reported, nothing drawn by the indexed path.
    Graphic::setBasicShader(0, nullptr);
    asserts.clear();
    Graphic g;
    Graphic::setVertexFormat(kVertexFormatPosition);
    const float vertices[9] = {};
    const uint32_t indices[3] = {0, 1, 2};
    // Named once however many draws need it, until the table changes for that word again.
    for (int frame = 0; frame < 60; ++frame)
        g.drawIndexed32(0, vertices, 3, indices, 3);
    EXPECT_EQ(asserts.countExpression("shader"), 1u);
    EXPECT_EQ(m_impl->m_draws.size(), 0u);
    // The entry is already empty, yet setting it counts as a change and allows one more report.
    // The two draws that follow bring the total to 2, not 3.
    Graphic::setBasicShader(0, nullptr);
    g.drawIndexed32(0, vertices, 3, indices, 3);
    g.drawIndexed32(0, vertices, 3, indices, 3);
    EXPECT_EQ(asserts.countExpression("shader"), 2u);
}

// A flag word without a program is named once, however many frames of draws of every path need
// it; nothing else is reported and nothing is drawn.
TEST_F(GraphicTest, AMissingProgramIsNamedOnceOverManyFramesOfDraws)
{
    AssertCapture asserts;
    Graphic::setBasicShader(0, nullptr);
    Graphic::setBasicShader(kBasicShaderVertexColor, nullptr);
    // A program without the colour uniform its word asks for.
    FakeProgram noColor(false);
    Graphic::setBasicShader(kBasicShaderUniformColor, &noColor);
    // Only reports made by the draws themselves are to be counted.
    asserts.clear();
    Graphic g;
    const float vertices[12] = {};
    const uint16_t indices16[3] = {0, 1, 2};
    const uint32_t indices32[3] = {0, 1, 2};
    // Each frame makes seven draws. The five in white need word 0, the tinted rectangle needs word
    // 1 and the tinted vertices need word 2, the only one with a program.
    for (int frame = 0; frame < 60; ++frame)
    {
        g.setColor(1.0f, 1.0f, 1.0f);
        Graphic::setVertexFormat(kVertexFormatPosition);
        g.drawIndexed16(0, vertices, 3, indices16, 3);
        g.drawIndexed32(0, vertices, 3, indices32, 3);
        g.drawVertices(0, vertices, 3, 1);
        g.drawBound(0);
        g.fillRect(0, 0, 4, 4, 0);
        g.setColor(0.5f, 1.0f, 1.0f);
        g.fillRect(0, 0, 4, 4, 0);         // vertex colour: its word has no program either
        g.drawVertices(0, vertices, 3, 1); // uniform colour: a program without uColor
    }
    // 420 draws give three reports, one for each flag word.
    EXPECT_EQ(asserts.count(), 3u);
    EXPECT_EQ(asserts.countMessage("no basic shader for flags 0;"), 1u);
    EXPECT_EQ(asserts.countMessage("no basic shader for flags 1;"), 1u);
    EXPECT_EQ(asserts.countMessage("flags 2 has no uColor"), 1u);
    for (const vtest::CapturedAssert& a : asserts.asserts())
        EXPECT_FALSE(a.message.empty()) << a.expression << " at line " << a.line;
    // One draw per frame gets through. The assertion also guards the access to the first record
    // below.
    ASSERT_EQ(m_impl->m_draws.size(), 60u) << "only the program without uColor draws";
    EXPECT_EQ(m_impl->m_draws[0].program, &noColor);

    // The word is named again once its table entry changes.
    Graphic::setBasicShader(0, nullptr);
    Graphic::setVertexFormat(kVertexFormatPosition);
    // The loop left a tint behind. White brings the choice back to word 0; with the tint, the
    // draws would use word 2 and find its program.
    g.setColor(1.0f, 1.0f, 1.0f);
    g.drawBound(0);
    g.drawBound(0);
    EXPECT_EQ(asserts.countMessage("no basic shader for flags 0;"), 2u);
    EXPECT_EQ(asserts.count(), 4u);
    Graphic::setBasicShader(kBasicShaderUniformColor, nullptr); // the table outlives the program
}

TEST_F(GraphicTest, DrawVerticesGoesThroughTheDerivedDrawArrays)
{
    // Counts the calls and passes them on, so the draw is still recorded. A derived class can
    // change how vertices are drawn only if drawVertices goes through this virtual call.
    struct Counting : Graphic
    {
        int calls = 0;
        void drawArrays(uint8_t kind, uint32_t instances) override
        {
            ++calls;
            Graphic::drawArrays(kind, instances);
        }
    } g;
    Graphic::setVertexFormat(kVertexFormatPosition);
    const float vertices[9] = {};
    g.drawVertices(0, vertices, 3, 1);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(m_impl->m_draws.size(), 1u);
}
