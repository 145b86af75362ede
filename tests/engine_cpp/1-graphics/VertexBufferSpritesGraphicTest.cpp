// The sprite batcher over a plain graphic on the recording back end: which draws its batches
// become, the strips it turns into quads, the order of its draws against other requests, and its
// sprite context.

#include "engine_cpp/1-graphics/VertexBufferSpritesGraphic.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-graphics/Texture.h"

#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vantu;
using vtest::AssertCapture;
using vtest::DrawRecord;
using vtest::RecordingContext;
using vtest::RecordingGraphicBackend;

namespace {

class ValueParam : public ShaderParam
{
public:
    ValueParam(const char* name, int32_t type) : ShaderParam(name, type, 1, m_value) {}
    void upload() override {}
    float m_value[16] = {};
};

class FakeProgram : public ShaderProgram
{
public:
    FakeProgram()
    {
        for (const char* name : {"uModelView", "uProjection", "uModelViewProjection", "uModelViewIT", "uTextureMatrix"})
            addParam(new ValueParam(name, SP_MAT4));
        addParam(m_color = new ValueParam("uColor", SP_FLOAT4));
    }
    // Row-major again from the column-major upload.
    Matrix44 modelView() const
    {
        const float* v = static_cast<ValueParam*>(getParam(0))->m_value;
        return Matrix44(v[0], v[4], v[8], v[12], v[1], v[5], v[9], v[13], v[2], v[6], v[10], v[14], v[3], v[7], v[11],
                        v[15]);
    }
    ValueParam* m_color = nullptr;
};

class FakeTexture : public Texture
{
public:
    FakeTexture(uint16_t w, uint16_t h)
    {
        m_width = w;
        m_height = h;
    }
};

struct Vertex
{
    float x, y, z, u, v;
    float r, g, b, a;
};

constexpr uint8_t kStrip = 1;

class SpritesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_devices.setResolution(640, 480);
        m_devices.setCurrentSize(640, 480);
        GraphicContext::SetCurrent(&m_context);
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
        Graphic::releaseBasicShaders();
        Graphic::resetStates();
        Graphic::setCurrent(nullptr);
        GraphicContext::SetCurrent(nullptr);
    }

    // The vertices a draw was given, by its own format; from a permanent buffer when it has no
    // bytes of its own.
    static std::vector<Vertex> vertices(const DrawRecord& d)
    {
        const VertexRange& r = d.vertexRange;
        const uint8_t* bytes = static_cast<const uint8_t*>(r.m_cpu);
        if (!bytes && r.m_buffer)
            bytes = static_cast<vtest::FakeVertexBuffer*>(r.m_buffer)->m_bytes.data() + r.m_offset;
        const uint32_t stride = GraphicContext::GetVertexStride(r.m_vertexDecl);
        uint32_t uv = 0, color = 0;
        for (const VertexAttribute* a = GraphicContext::GetVertexDecl(r.m_vertexDecl); !a->isEnd(); ++a)
        {
            if (a->m_semantic == VertexSemantic::Texcoord0)
                uv = a->m_offset;
            if (a->m_semantic == VertexSemantic::Color)
                color = a->m_offset;
        }
        std::vector<Vertex> out(d.count);
        for (uint32_t i = 0; i < d.count; ++i)
        {
            const uint8_t* v = bytes + size_t(i) * stride;
            Vertex& o = out[i];
            std::memcpy(&o.x, v, 12);
            if (uv)
                std::memcpy(&o.u, v + uv, 8);
            if (color)
                std::memcpy(&o.r, v + color, 16);
        }
        return out;
    }

    FakeProgram* basic(uint32_t flags) { return m_programs[flags].get(); }

    RecordingGraphicBackend m_backend;
    DeviceMgr m_devices;
    GraphicContext m_context;
    RecordingContext* m_impl = nullptr;
    std::vector<std::unique_ptr<FakeProgram>> m_programs;
};

bool sameBits(const Matrix44& a, const Matrix44& b)
{
    return std::memcmp(a.m, b.m, sizeof(a.m)) == 0;
}

using Triangle = std::array<std::array<float, 2>, 3>;

// The triangles of a strip that have an area, each with its corners sorted.
std::vector<Triangle> trianglesOf(const std::vector<std::array<float, 2>>& strip)
{
    std::vector<Triangle> out;
    for (size_t i = 0; i + 2 < strip.size(); ++i)
    {
        Triangle t = {strip[i], strip[i + 1], strip[i + 2]};
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            continue;
        std::sort(t.begin(), t.end());
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(SpritesTest, RunsSharingTextureBlendAndProgramAreOneDraw)
{
    FakeTexture a(16, 16), b(16, 16);
    FakeProgram own;
    struct Case
    {
        const char* name;
        std::function<void(VertexBufferSpritesGraphic&)> draw;
        std::vector<uint32_t> counts; // vertices of each draw, in order
        std::vector<ShaderProgram*> programs;
    };
    const Case cases[] = {
        {"same texture",
         [&](VertexBufferSpritesGraphic& s) {
             s.drawImage(0, 0, 16, 16, &a, 0, 0, 0);
             s.drawImage(20, 0, 16, 16, &a, 0, 0, 0);
         },
         {12},
         {basic(kBasicShaderTexture | kBasicShaderVertexColor)}},
        {"texture change",
         [&](VertexBufferSpritesGraphic& s) {
             s.drawImage(0, 0, 16, 16, &a, 0, 0, 0);
             s.drawImage(20, 0, 16, 16, &b, 0, 0, 0);
         },
         {6, 6},
         {}},
        {"fill after texture",
         [&](VertexBufferSpritesGraphic& s) {
             s.drawImage(0, 0, 16, 16, &a, 0, 0, 0);
             s.fillRect(20, 0, 16, 16, 0);
         },
         {6, 6},
         {basic(kBasicShaderTexture | kBasicShaderVertexColor), basic(kBasicShaderVertexColor)}},
        {"blend change",
         [&](VertexBufferSpritesGraphic& s) {
             s.fillRect(0, 0, 16, 16, 0);
             s.setAdditive(true);
             s.fillRect(20, 0, 16, 16, 0);
             s.setBlendMode(TT_ADD);
             s.fillRect(40, 0, 16, 16, 0);
         },
         {6, 12},
         {}},
        {"own program: each sprite alone",
         [&](VertexBufferSpritesGraphic& s) {
             Graphic::setShaderProgram(&own);
             s.fillRect(0, 0, 16, 16, 0);
             s.fillRect(20, 0, 16, 16, 0);
             Graphic::setShaderProgram(nullptr);
         },
         {6, 6},
         {&own, &own}},
        {"capacity: the fourth sprite flushes, the fifth starts anew",
         [&](VertexBufferSpritesGraphic& s) {
             for (int i = 0; i < 5; ++i)
                 s.fillRect(float(i * 20), 0, 16, 16, 0);
         },
         {24, 6},
         {}},
    };
    for (const Case& c : cases)
    {
        Graphic target;
        VertexBufferSpritesGraphic s(&target, 4);
        m_impl->m_draws.clear();
        s.begin();
        c.draw(s);
        s.end();
        ASSERT_EQ(m_impl->m_draws.size(), c.counts.size()) << c.name;
        for (size_t i = 0; i < c.counts.size(); ++i)
        {
            EXPECT_EQ(m_impl->m_draws[i].count, c.counts[i]) << c.name << " draw " << i;
            EXPECT_EQ(m_impl->m_draws[i].primitive, PrimitiveType::TriangleStrip) << c.name;
            if (i < c.programs.size())
            {
                EXPECT_EQ(m_impl->m_draws[i].program, c.programs[i]) << c.name << " draw " << i;
            }
        }
        // Every batch starts at the start of the vertex array: the second draw's first vertex is
        // its own sprite's top-left corner.
        if (c.counts.size() > 1)
        {
            const Vertex first = vertices(m_impl->m_draws[1])[0];
            EXPECT_EQ(first.x, c.counts[0] == 24 ? 80.0f : 20.0f) << c.name;
        }
        EXPECT_EQ(Graphic::getShaderProgram(), nullptr) << c.name;
        EXPECT_EQ(Graphic::getTexture(1, 0), nullptr) << c.name << ": the texture binding is given back";
    }
}

TEST_F(SpritesTest, QuadsCarryTransformedCornersTexelsAndTheContextColour)
{
    FakeTexture t(64, 32);
    Graphic target;
    VertexBufferSpritesGraphic s(&target, 16);
    s.begin();
    s.setColor(1.0f, 0.5f, 0.25f);
    s.setAlpha(0.5f);
    s.translate(100.0f, 50.0f, 0.0f);
    s.drawTexturedRect(0, 0, 10, 20, &t, 8, 4, 24, 16, 0.5f);
    s.end();
    ASSERT_EQ(m_impl->m_draws.size(), 1u);
    const std::vector<Vertex> v = vertices(m_impl->m_draws[0]);
    ASSERT_EQ(v.size(), 6u);
    // Corners 0, 0, 2, 1, 3, 3.
    const float expected[6][5] = {{100, 50, 0.5f, 8 / 64.0f, 4 / 32.0f},   {100, 50, 0.5f, 8 / 64.0f, 4 / 32.0f},
                                  {100, 70, 0.5f, 8 / 64.0f, 16 / 32.0f},  {110, 50, 0.5f, 24 / 64.0f, 4 / 32.0f},
                                  {110, 70, 0.5f, 24 / 64.0f, 16 / 32.0f}, {110, 70, 0.5f, 24 / 64.0f, 16 / 32.0f}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(v[i].x, expected[i][0]) << i;
        EXPECT_EQ(v[i].y, expected[i][1]) << i;
        EXPECT_EQ(v[i].z, expected[i][2]) << i;
        if (i == 0 || i == 5)
            continue;
        EXPECT_EQ(v[i].u, expected[i][3]) << i;
        EXPECT_EQ(v[i].v, expected[i][4]) << i;
        EXPECT_EQ(v[i].g, 0.5f) << i;
        EXPECT_EQ(v[i].a, 0.5f) << i;
    }
    EXPECT_EQ(GraphicContext::GetVertexStride(m_impl->m_draws[0].vertexRange.m_vertexDecl), 36u);
}

TEST_F(SpritesTest, TransformsMatchThePlainGraphic)
{
    struct Case
    {
        const char* name;
        std::function<void(Graphic&)> op;
    };
    Matrix44 sheared = Matrix44::identity;
    sheared.m[1] = 0.5f;
    sheared.m[7] = 4.0f;
    const Case cases[] = {
        {"translate", [](Graphic& g) { g.translate(3.0f, -4.0f, 5.0f); }},
        {"scale", [](Graphic& g) { g.scale(Vector3(2.0f, 0.5f, 3.0f)); }},
        {"rotateZ 90", [](Graphic& g) { g.rotateZ(90.0f); }},
        {"rotate (y, x, z)", [](Graphic& g) { g.rotate(Vector3(10.0f, 20.0f, 30.0f)); }},
        {"multMatrix", [&](Graphic& g) { g.multMatrix(sheared); }},
        {"removeRotation",
         [](Graphic& g) {
             g.translate(7.0f, 8.0f, 0.0f);
             g.rotateZ(90.0f);
             g.scale(2.0f, 3.0f, 1.0f);
             g.removeRotation();
         }},
        {"pushed and popped",
         [](Graphic& g) {
             g.translate(1.0f, 1.0f, 0.0f);
             g.pushState();
             g.rotateZ(45.0f);
             g.popState();
         }},
    };
    for (const Case& c : cases)
    {
        Graphic plain;
        plain.translate(20.0f, 10.0f, 0.0f);
        Graphic target;
        VertexBufferSpritesGraphic s(&target, 16);
        s.begin();
        s.translate(20.0f, 10.0f, 0.0f);
        c.op(plain);
        c.op(s);
        const Matrix44 expected = plain.getModelView();
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(s.getModelView().m[i], expected.m[i], 1e-5f) << c.name << " element " << i;
        m_impl->m_draws.clear();
        s.fillRect(2, 3, 10, 20, 0);
        s.end();
        ASSERT_EQ(m_impl->m_draws.size(), 1u) << c.name;
        const std::vector<Vertex> v = vertices(m_impl->m_draws[0]);
        const float corners[4][2] = {{2, 3}, {2, 23}, {12, 3}, {12, 23}}; // strip order 0, 2, 1, 3
        for (int i = 0; i < 4; ++i)
        {
            const Vector3 p = expected.transformPoint(Vector3(corners[i][0], corners[i][1], 0.0f));
            EXPECT_NEAR(v[i + 1].x, p.x, 1e-4f) << c.name << " corner " << i;
            EXPECT_NEAR(v[i + 1].y, p.y, 1e-4f) << c.name << " corner " << i;
        }
        EXPECT_TRUE(sameBits(target.getModelView(), Matrix44::identity))
            << c.name << ": the target's matrix is untouched";
    }

    Graphic target;
    VertexBufferSpritesGraphic s(&target, 16);
    s.begin();
    s.rotateZ(90.0f);
    s.fillRect(0, 0, 10, 10, 0);
    s.end();
    const std::vector<Vertex> v = vertices(m_impl->m_draws.back());
    EXPECT_NEAR(v[3].x, 0.0f, 1e-5f) << "corner 1 of a quarter turn";
    EXPECT_NEAR(v[3].y, 10.0f, 1e-5f);
}

TEST_F(SpritesTest, StripsBecomeQuadsWithTheSameTriangles)
{
    FakeTexture t(16, 16);
    const uint32_t formats[] = {kVertexFormatPosition | kVertexFormatTexcoord0, kVertexFormatPosition};
    for (uint32_t format : formats)
    {
        const bool textured = (format & kVertexFormatTexcoord0) != 0;
        const uint32_t floats = textured ? 5 : 3;
        for (uint32_t count = 0; count <= 7; ++count)
        {
            AssertCapture asserts;
            // A zig-zag strip with texture coordinates that follow the position.
            std::vector<float> strip;
            std::vector<std::array<float, 2>> positions;
            for (uint32_t i = 0; i < count; ++i)
            {
                const float x = float(i / 2) * 10.0f, y = (i % 2) * 10.0f + float(i);
                positions.push_back({x, y});
                strip.insert(strip.end(), {x, y, 0.0f});
                if (textured)
                    strip.insert(strip.end(), {x / 100.0f, y / 100.0f});
            }
            // Exactly the strip's floats: reading past them is caught by ASan.
            std::unique_ptr<float[]> exact(new float[std::max<size_t>(strip.size(), 1)]);
            std::copy(strip.begin(), strip.end(), exact.get());

            Graphic target;
            VertexBufferSpritesGraphic s(&target, 64);
            m_impl->m_draws.clear();
            s.begin();
            Graphic::setVertexFormat(format);
            if (textured)
                Graphic::setTexture(1, 0, &t);
            s.drawVertices(kStrip, count ? exact.get() : nullptr, count);
            Graphic::setTexture(1, 0, nullptr);
            s.end();
            const std::string what = std::to_string(floats) + " floats, " + std::to_string(count) + " vertices";
            EXPECT_EQ(asserts.count(), 0u) << what;
            if (count < 3)
            {
                EXPECT_EQ(m_impl->m_draws.size(), 0u) << what;
                continue;
            }
            ASSERT_EQ(m_impl->m_draws.size(), 1u) << what;
            const std::vector<Vertex> v = vertices(m_impl->m_draws[0]);
            EXPECT_EQ(v.size(), ((count - 2 + 1) / 2) * 6) << what;
            std::vector<std::array<float, 2>> drawn;
            for (const Vertex& x : v)
                drawn.push_back({x.x, x.y});
            EXPECT_EQ(trianglesOf(drawn), trianglesOf(positions)) << what;
            // The doubled corners carry positions only.
            for (size_t i = 0; textured && i < v.size(); ++i)
            {
                if (i % 6 != 0 && i % 6 != 5)
                {
                    EXPECT_FLOAT_EQ(v[i].u, v[i].x / 100.0f) << what << " vertex " << i;
                }
            }
            EXPECT_EQ(m_impl->m_draws[0].program,
                      basic(kBasicShaderVertexColor | (textured ? kBasicShaderTexture : 0u)))
                << what;
        }
    }
}

TEST_F(SpritesTest, StripsTheBatchCannotStandForAreDrawnAtOnceWithTheContext)
{
    FakeProgram own;
    const float coloured[4 * 7] = {0, 0,  0, 1, 0, 0, 1, 10, 0,  0, 1, 0, 0, 1,
                                   0, 10, 0, 1, 0, 0, 1, 10, 10, 0, 1, 0, 0, 1};
    const float plain[3 * 3] = {0, 0, 0, 10, 0, 0, 0, 10, 0};
    struct Case
    {
        const char* name;
        uint32_t format;
        uint8_t kind;
        ShaderProgram* program;
        const float* vertices;
        uint32_t count;
        uint32_t instances;
    };
    const Case cases[] = {
        {"vertex colours", kVertexFormatPosition | kVertexFormatColorFloat, kStrip, nullptr, coloured, 4, 1},
        {"triangles", kVertexFormatPosition, 0, nullptr, plain, 3, 1},
        {"own program", kVertexFormatPosition, kStrip, &own, plain, 3, 1},
        {"instanced", kVertexFormatPosition, kStrip, nullptr, plain, 3, 2},
    };
    for (const Case& c : cases)
    {
        Graphic target;
        VertexBufferSpritesGraphic s(&target, 16);
        s.begin();
        s.fillRect(0, 0, 1, 1, 0); // pending: drawn first
        s.translate(5.0f, 6.0f, 0.0f);
        s.setAdditive(true);
        m_impl->m_draws.clear();
        Graphic::setVertexFormat(c.format);
        Graphic::setShaderProgram(c.program);
        s.drawVertices(c.kind, c.vertices, c.count, c.instances);
        Graphic::setShaderProgram(nullptr);
        ASSERT_EQ(m_impl->m_draws.size(), 2u) << c.name << ": the pending sprite, then the strip at once";
        const DrawRecord& d = m_impl->m_draws[1];
        EXPECT_EQ(d.count, c.count) << c.name;
        EXPECT_EQ(d.instances, c.instances) << c.name;
        EXPECT_EQ(d.primitive, static_cast<PrimitiveType>(c.kind)) << c.name;
        EXPECT_EQ(m_impl->m_blend, GraphicContext::GetAddBlendState()) << c.name << ": the context's blend mode";
        FakeProgram* used = static_cast<FakeProgram*>(d.program);
        EXPECT_EQ(used->modelView().m[3], 5.0f) << c.name << ": the context's transform";
        EXPECT_EQ(used->modelView().m[7], 6.0f) << c.name;
        s.end();
        EXPECT_TRUE(sameBits(target.getModelView(), Matrix44::identity)) << c.name;
    }
}

TEST_F(SpritesTest, PendingSpritesAreDrawnBeforeOrderedRequests)
{
    const float vertices[9] = {0, 0, 0, 10, 0, 0, 0, 10, 0};
    const uint16_t indices[3] = {0, 1, 2};
    struct Case
    {
        const char* name;
        std::function<void(VertexBufferSpritesGraphic&)> op;
        const char* logged; // what the request itself asks of the context
    };
    const Case cases[] = {
        {"clear", [](VertexBufferSpritesGraphic& s) { s.clear(Color(0, 0, 0, 1), true, false, false); }, "Clear"},
        {"setScissor", [](VertexBufferSpritesGraphic& s) { s.setScissor(1, 2, 3, 4); }, "SetScissor"},
        {"setProjection", [](VertexBufferSpritesGraphic& s) { s.setProjection(Matrix44::identity); }, nullptr},
        {"drawIndexed16", [&](VertexBufferSpritesGraphic& s) { s.drawIndexed16(0, vertices, 3, indices, 3); }, "Draw"},
        {"drawArrays", [](VertexBufferSpritesGraphic& s) { s.drawArrays(0, 1); }, "Draw"},
        {"drawArraysTransformed", [](VertexBufferSpritesGraphic& s) { s.drawArraysTransformed(0); }, "Draw"},
        {"drawBound", [](VertexBufferSpritesGraphic& s) { s.drawBound(0); }, "Draw"},
    };
    // Nothing is bound for the draws of bound vertices: what the context says of that is not
    // the matter here.
    AssertCapture asserts;
    for (const Case& c : cases)
    {
        Graphic target;
        VertexBufferSpritesGraphic s(&target, 16);
        s.begin();
        Graphic::setVertexFormat(kVertexFormatPosition);
        m_context.SetScissor(9, 9, 9, 9);
        s.fillRect(0, 0, 1, 1, 0);
        m_impl->m_draws.clear();
        m_impl->m_log.clear();
        c.op(s);
        ASSERT_GE(m_impl->m_draws.size(), 1u) << c.name << ": the sprite is drawn by the request";
        EXPECT_EQ(m_impl->m_draws[0].count, 6u) << c.name;
        EXPECT_EQ(m_impl->m_draws[0].scissor, (vtest::Viewport{9, 9, 9, 9})) << c.name << " keeps the old scissor";
        if (c.logged)
        {
            const auto& log = m_impl->m_log;
            const auto firstDraw = std::find(log.begin(), log.end(), "Draw");
            const auto request = std::find(firstDraw + 1, log.end(), c.logged);
            EXPECT_NE(request, log.end()) << c.name << ": " << c.logged << " after the sprite's draw";
        }
        s.end();
        EXPECT_EQ(m_impl->m_draws.size(), c.logged && std::string(c.logged) == "Draw" ? 2u : 1u) << c.name;
    }
}

TEST_F(SpritesTest, OrderedDrawsCarryTheContextTransformAndColour)
{
    Graphic target;
    VertexBufferSpritesGraphic s(&target, 16);
    s.begin();
    s.translate(30.0f, 40.0f, 0.0f);
    s.setColor(0.5f, 0.25f, 1.0f);
    s.setAlpha(0.5f);
    Graphic::setVertexFormat(kVertexFormatPosition);
    const float vertices[9] = {0, 0, 0, 10, 0, 0, 0, 10, 0};
    const uint16_t indices[3] = {0, 1, 2};
    s.drawIndexed16(0, vertices, 3, indices, 3);
    ASSERT_EQ(m_impl->m_draws.size(), 1u);
    FakeProgram* used = static_cast<FakeProgram*>(m_impl->m_draws[0].program);
    EXPECT_EQ(used, basic(kBasicShaderUniformColor));
    EXPECT_EQ(used->modelView().m[3], 30.0f);
    EXPECT_EQ(used->m_color->m_value[1], 0.25f);
    EXPECT_EQ(used->m_color->m_value[3], 0.5f);
    EXPECT_EQ(target.getAlpha(), 1.0f) << "the target's state is given back";
    s.end();
}

TEST_F(SpritesTest, TheRingUploadsWholeBatchesCountedInBytes)
{
    Graphic plain;
    Graphic::setCurrent(&plain);
    VertexBufferSpritesGraphic s(2, 2);
    EXPECT_EQ(s.getTarget(), &plain);
    EXPECT_EQ(s.getRingSize(), 2u);
    s.begin();
    for (int i = 0; i < 5; ++i)
        s.fillRect(float(i * 20), 0, 16, 16, 0);
    s.end();
    ASSERT_EQ(m_impl->m_draws.size(), 3u);
    const uint32_t counts[3] = {12, 12, 6};
    for (int i = 0; i < 3; ++i)
    {
        const DrawRecord& d = m_impl->m_draws[i];
        EXPECT_EQ(d.count, counts[i]) << i;
        EXPECT_EQ(d.vertexRange.m_size, counts[i] * 28u) << "bytes, not floats";
        EXPECT_EQ(d.vertexRange.m_cpu, nullptr);
    }
    // The third batch went back into the first buffer; the second buffer still holds its batch.
    for (int i = 1; i < 3; ++i)
    {
        const std::vector<Vertex> v = vertices(m_impl->m_draws[i]);
        EXPECT_EQ(v[0].x, float(i * 40)) << "batch " << i << " starts with its own first sprite";
        EXPECT_EQ(v.back().x, float(std::min(i * 40 + 20, 80) + 16));
    }
    EXPECT_NE(m_impl->m_draws[0].vertexRange.m_buffer, m_impl->m_draws[1].vertexRange.m_buffer);
    EXPECT_EQ(m_impl->m_draws[0].vertexRange.m_buffer, m_impl->m_draws[2].vertexRange.m_buffer);

    AssertCapture asserts;
    VertexBufferSpritesGraphic none(2, 0);
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_EQ(none.getRingSize(), 0u);
    m_impl->m_draws.clear();
    none.begin();
    none.fillRect(0, 0, 1, 1, 0);
    none.end();
    EXPECT_EQ(m_impl->m_draws.size(), 1u) << "an empty ring draws through the transient buffers";
}

TEST_F(SpritesTest, ContextStackFrameAndQueries)
{
    AssertCapture asserts;
    Graphic target;
    target.translate(4.0f, 0.0f, 0.0f);
    target.setColor(0.5f, 0.5f, 0.5f);
    target.setAlpha(0.25f);
    VertexBufferSpritesGraphic s(&target, 16);

    s.pushState();
    EXPECT_EQ(asserts.countExpression("m_initFrameCalled"), 1u) << "reported, and the push goes on";
    EXPECT_EQ(s.getContextCount(), 1u);
    asserts.clear();

    s.begin();
    EXPECT_EQ(s.getContextCount(), 0u);
    EXPECT_EQ(s.getModelView().m[3], 4.0f) << "the target's transform, colour and alpha";
    EXPECT_EQ(s.getRed(), 0.5f);
    EXPECT_EQ(s.getAlpha(), 0.25f);
    EXPECT_TRUE(sameBits(target.getModelView(), Matrix44::identity));
    EXPECT_EQ(target.getStateCount(), 1u);

    for (uint32_t i = 0; i < VertexBufferSpritesGraphic::kMaxContexts; ++i)
    {
        s.setAlpha(float(i));
        s.pushState();
    }
    EXPECT_EQ(asserts.count(), 0u);
    s.setAlpha(99.0f);
    s.pushState();
    EXPECT_EQ(asserts.countExpression("m_nbPushedContexts < NB_MAX_CONTEXTS"), 1u);
    EXPECT_EQ(s.getContextCount(), VertexBufferSpritesGraphic::kMaxContexts);
    for (uint32_t i = VertexBufferSpritesGraphic::kMaxContexts; i-- > 0;)
    {
        s.popState();
        EXPECT_EQ(s.getAlpha(), float(i));
    }
    s.popState();
    EXPECT_EQ(asserts.countExpression("m_nbPushedContexts > 0"), 1u);
    EXPECT_EQ(s.getAlpha(), 0.0f) << "a refused pop changes nothing";

    s.loadMatrix(Matrix44::translation(Vector3(3.0f, 4.0f, 0.0f)));
    Matrix44 projective = Matrix44::identity;
    projective.m[12] = 9.0f;
    s.multMatrix(projective);
    EXPECT_EQ(s.getModelView().m[12], 0.0f) << "the context stays affine";
    const Vector3 p = s.transformPoint(1.0f, 1.0f, 50.0f);
    EXPECT_EQ(p.x, 4.0f);
    EXPECT_EQ(p.y, 5.0f);
    EXPECT_EQ(p.z, 0.0f) << "z is ignored";
    EXPECT_TRUE(s.isPointInLocalRect(4.0f, 5.0f, 0.0f, 0.0f, 1.0f, 1.0f)) << "edges count";
    s.captureViewInverse();
    EXPECT_EQ(s.getViewInverse().m[3], -3.0f) << "stored on the target, read back through it";
    s.scale(0.0f, 1.0f, 1.0f);
    EXPECT_FALSE(s.isPointInLocalRect(3.0f, 4.0f, -10.0f, -10.0f, 10.0f, 10.0f));

    s.setUserData(77);
    EXPECT_EQ(s.getUserData(), 77u);
    EXPECT_EQ(target.getUserData(), 0u) << "kept on the batcher";
    s.setStateTag(5);
    EXPECT_EQ(target.getStateTag(), 5) << "forwarded";
    EXPECT_TRUE(s.isReady());
    s.end();
    EXPECT_EQ(target.getStateCount(), 0u);
    EXPECT_EQ(target.getModelView().m[3], 4.0f) << "the target's own matrix is back";
    s.end();
    EXPECT_EQ(target.getStateCount(), 0u) << "an end without a frame pops nothing";

    asserts.clear();
    s.unsupportedA();
    s.unsupportedB();
    EXPECT_EQ(asserts.countExpression("false"), 2u);
    asserts.clear();
    s.shutdown();
    EXPECT_EQ(asserts.count(), 0u) << "shutting down is silent";
}

TEST_F(SpritesTest, AnOwnedTargetIsFramedAndDeletedWithTheBatcher)
{
    struct Watched : Graphic
    {
        explicit Watched(bool& gone) : m_gone(gone) {}
        ~Watched() override { m_gone = true; }
        void begin() override
        {
            ++m_begins;
            Graphic::begin();
        }
        void end() override { ++m_ends; }
        bool& m_gone;
        int m_begins = 0;
        int m_ends = 0;
    };
    bool gone = false;
    auto owned = std::make_unique<Watched>(gone);
    Watched* w = owned.get();
    {
        VertexBufferSpritesGraphic s(std::move(owned), 8);
        s.setClearOnReset(false);
        m_impl->m_clears.clear();
        s.begin();
        s.end();
        EXPECT_EQ(w->m_begins, 1);
        EXPECT_EQ(w->m_ends, 1);
        EXPECT_EQ(m_impl->m_clears.size(), 0u) << "the batcher's clear-on-reset decides";
    }
    EXPECT_TRUE(gone);
}
