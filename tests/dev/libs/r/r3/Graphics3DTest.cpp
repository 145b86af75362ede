// The 3D nodes without a GPU: the local matrix (axes, order, signs), which passes a 3D sprite
// draws in, its tween kinds and shader flags, and the 3D graphics node's geometry, vertex layout
// and records.

#include "r3/Graphics3D.h"
#include "r3/Sprite3D.h"
#include "r3/Scene3DPanel.h"

#include "r2/Filter.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/VertexArray.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rs/ITweenable.h"
#include "support/AssertCapture.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using Vantu::Vector3;

// Absolute tolerance for the float results; the ring checks further down use wider ones, because a
// larger radius scales the rounding error up with it.
constexpr float kEps = 1e-5f;

// Takes the matrix by rows, with the translation in elements 3, 7 and 11, and multiplies it by the
// point as a column. The bottom row is not read and there is no divide by w, so it only suits
// affine matrices such as a node's local one.
Vector3 apply(const Vantu::Matrix44& m, const Vector3& p)
{
    return Vector3(m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3],
                   m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7],
                   m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]);
}

void expectNear(const Vector3& a, const Vector3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, kEps) << what;
    EXPECT_NEAR(a.y, b.y, kEps) << what;
    EXPECT_NEAR(a.z, b.z, kEps) << what;
}

// Each angle is set on its own and put back to 0 before the next, so every check sees a single
// axis. The fields are written directly, and getLocalMatrix works from them without a syncMatrix
// call.
TEST(Node3DTest, LocalMatrixAxesOrderAndSigns)
{
    const double halfPi = 1.5707963267948966;
    r3::Node3D n;
    Vantu::Matrix44 m;
    n.rotX = halfPi;
    n.getLocalMatrix(m);
    expectNear(apply(m, Vector3(0, 1, 0)), Vector3(0, 0, 1), "rotX turns y to z");
    n.rotX = 0;
    // Rotations about x and z follow the right-hand rule, but y does not: that rule would take x
    // to -z, and here x goes to +z. Turning this sign round would mirror the yaw of every 3D node.
    n.rotY = halfPi;
    n.getLocalMatrix(m);
    expectNear(apply(m, Vector3(1, 0, 0)), Vector3(0, 0, 1), "positive rotY turns x to +z");
    n.rotY = 0;
    n.rotation = halfPi;
    n.getLocalMatrix(m);
    expectNear(apply(m, Vector3(1, 0, 0)), Vector3(0, 1, 0), "rotation about z turns x to y");

    r3::Node3D s;
    s.setPos(1, 2, 3);
    s.setScale(2, 3);
    s.scaleZ = 4;
    s.getLocalMatrix(m);
    // With all angles at 0 the comparison can be exact. The scale sits on the diagonal and the
    // translation is not multiplied by it: x stays 1 although the x scale is 2.
    EXPECT_EQ(m.m[0], 2.0f);
    EXPECT_EQ(m.m[5], 3.0f);
    EXPECT_EQ(m.m[10], 4.0f);
    EXPECT_EQ(m.m[3], 1.0f);
    EXPECT_EQ(m.m[7], 2.0f);
    EXPECT_EQ(m.m[11], 3.0f);

    // Built as scale x Rx x Ry x Rz: a point turns about z first, then about x, then scales.
    r3::Node3D o;
    // Three different factors, 1, 3 and 2, tell the orders apart. The point goes (1,0,0), (0,1,0),
    // (0,0,1), then (0,0,2). Scaling between the two turns would give 3 along z, and scaling first
    // would give 1.
    o.setScale(1, 3);
    o.scaleZ = 2;
    o.rotX = halfPi;
    o.rotation = halfPi;
    o.getLocalMatrix(m);
    expectNear(apply(m, Vector3(1, 0, 0)), Vector3(0, 0, 2), "x to y to z, then scaled along z");

    // The 3D members: through the tween kind and the setters, the matrix is rebuilt.
    r3::Node3D t;
    // Brings the matrix up to date first, so that the dirty flag checked below comes from the
    // tween and not from construction.
    t.syncMatrix();
    t.setValue(r3::kTweenScaleZ, 5.0);
    EXPECT_EQ(t.getValue(r3::kTweenScaleZ), 5.0);
    EXPECT_TRUE(t.trsDirty);
    t.syncMatrix();
    EXPECT_EQ(t.matrix.m[10], 5.0f);
    // Element 9 is the y column of the z row, that is the z scale times the sine of rotX: 5 x 1.
    // It holds both the tweened scale and the new angle.
    t.setRotX(halfPi);
    t.syncMatrix();
    EXPECT_NEAR(t.matrix.m[9], 5.0f, 1e-5f);
}

TEST(Sprite3DTest, TheInspectorDrawsTheNode3DInspectorBeforeTheSpritesHeaders)
{
    r3::Sprite3D s;
    s.name.set("quad");
    vtest::ImGuiHeadless gui;
    gui.windowFrame([&] { s.im(); });
    const std::string& text = gui.text();
    const size_t node3d = text.find("Node 3D");
    // A search for the bare word would already match inside "Node 3D"; the bytes in front of it
    // pin the match to the node's own header.
    const size_t node = text.find("\xEE\xA5\xBA Node");
    const size_t sprite = text.find("Sprite 3D");
    // These must stop the test: npos is the largest size_t, so a missing later header would
    // otherwise pass the order checks below.
    ASSERT_NE(node3d, std::string::npos) << text;
    ASSERT_NE(node, std::string::npos) << text;
    ASSERT_NE(sprite, std::string::npos) << text;
    EXPECT_LT(node3d, node) << "the Node 3D header, then the node's inspector";
    EXPECT_LT(node, sprite) << "the sprite's headers last";
}

TEST(Sprite3DTest, PassesTweensAndShaderFlags)
{
    struct Case
    {
        const char* what;
        bool depthWrite;
        int32_t blend;
        bool early;
        bool filtered;
        // Indexed by the pass value itself, so the three passes must keep the values 0 to 2 in
        // this order.
        bool drawn[3]; // EarlyDepth, DepthEqWrite, Basic
    };
    // The depth passes need everything at once: depth write on, an opaque or clip alpha blend,
    // early depth enabled in the context, and no filter. Each later row breaks one of these and
    // moves the sprite to the basic pass, so no sprite is drawn in both routes.
    const Case cases[] = {
        {"opaque depth writer", true, Vantu::TT_OPAQUE, true, false, {true, true, false}},
        {"clip alpha depth writer", true, Vantu::TT_CLIP_ALPHA, true, false, {true, true, false}},
        {"alpha", true, Vantu::TT_ALPHA, true, false, {false, false, true}},
        {"switch off", true, Vantu::TT_OPAQUE, false, false, {false, false, true}},
        {"no depth write", false, Vantu::TT_OPAQUE, true, false, {false, false, true}},
        {"filtered", true, Vantu::TT_OPAQUE, true, true, {false, false, true}},
    };
    for (const Case& c : cases)
    {
        r3::Sprite3D s;
        s.depthWrite = c.depthWrite;
        s.blendMode = c.blend;
        if (c.filtered)
            s.filter = new r2::Filter();
        r2::RenderContext ctx;
        ctx.earlyDepth = c.early;
        for (int32_t pass = r2::Pass_EarlyDepth; pass <= r2::Pass_Basic; ++pass)
        {
            ctx.pass = pass;
            EXPECT_EQ(s.isDrawnInPass(&ctx), c.drawn[pass]) << c.what << " pass " << pass;
        }
        ctx.pass = r2::Pass_Extra;
        EXPECT_FALSE(s.isDrawnInPass(&ctx));
    }
    r3::Sprite3D s;
    r2::RenderContext ctx;
    ctx.pass = r2::Pass_Picking;
    EXPECT_TRUE(s.isDrawnInPass(&ctx));
    // The editor's frozen flag takes the node out of picking, which otherwise accepts a plain
    // sprite.
    s.nodeFlags |= r2::NF_EditorFrozen;
    EXPECT_FALSE(s.isDrawnInPass(&ctx));

    s.z = 2;
    // The z kind is ignored both ways: the write leaves z at 2, and the read gives 0 and not the
    // node's z.
    s.setValue(rs::VZ, 9);
    EXPECT_EQ(s.z, 2.0) << "z is not tweened on a 3D sprite";
    EXPECT_EQ(s.getValue(rs::VZ), 0.0);
    // Visibility is tweened as a number and cut at a threshold: 0.998 hides the sprite and 0.999
    // already shows it.
    s.setValue(15, 0.998);
    EXPECT_FALSE(s.visible);
    s.setValue(15, 0.999);
    EXPECT_TRUE(s.visible);
    // Negative alpha is clamped to 0 and not stored.
    s.setValue(rs::VAlpha, -3);
    EXPECT_EQ(s.alpha, 0.0);
    s.setValue(rs::VG, 0.25);
    EXPECT_EQ(s.color.g, 0.25f);
    s.setColor(0x102030, 0.5f);
    EXPECT_EQ(s.color, r::Color(16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 0.5f));

    r3::Graphics3D g;
    // Bit 2 is the uniform colour, which the plain sprite has too, and bit 1 the vertex colour, on
    // by default for this node. Turning textured on adds 20, giving 23.
    EXPECT_EQ(g.basicShaderFlags(), 3u) << "uniform and vertex colour";
    g.textured = true;
    EXPECT_EQ(g.basicShaderFlags(), 23u);
    EXPECT_EQ(s.basicShaderFlags(), 2u);
}

// A program with no parameters at all.
class BareProgram : public Vantu::ShaderProgram
{
};

// Without its program a 3D sprite reports once per flag word, then draws nothing without a word;
// a program without uColor and a blend mode it cannot draw are reported once each too.
TEST(Sprite3DTest, WhatItCannotDrawWithIsReportedOnce)
{
    r3::Sprite3D s;
    s.textured = true;
    s.vertexColors = true;
    r2::RenderContext ctx;
    ctx.pass = r2::Pass_Basic;
    vtest::AssertCapture asserts;
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 60; ++frame)
        EXPECT_EQ(s.pickShader(&ctx), nullptr) << "no basic table without a GPU";
    const std::string out = testing::internal::GetCapturedStdout();
    size_t reports = 0;
    // Counts occurrences by restarting one character after each hit; sixty frames may leave one at
    // most.
    for (size_t at = out.find("no basic shader"); at != std::string::npos; at = out.find("no basic shader", at + 1))
        ++reports;
    EXPECT_LE(reports, 1u) << out;
    // The claim is kept per flag word for the whole process, not per sprite. That is why the count
    // above may also be 0, when another test has used the same word first.
    EXPECT_FALSE(r2::claimMissingShaderReport(r2::SF_BASIC, int(s.basicShaderFlags())))
        << "the word's report is taken (by the first draw, or by an earlier user of the word)";

    Vantu::Graphic graphic;
    ctx.graphic = &graphic;
    struct Case
    {
        const char* what;
        std::function<void()> draw;
    };
    BareProgram bare;
    // A custom program is set by address and bare lives on this stack, so the static program slot
    // is emptied at the end of the test.
    s.customShader = &bare;
    const Case cases[] = {
        {"a program without uColor", [&] { s.setupShader(&ctx); }},
        {"a blend mode it cannot draw",
         [&] {
             s.blendMode = 99;
             s.applyBlend(&ctx);
         }},
    };
    // The captured asserts are cleared for each case, so the count of 1 is the total over sixty
    // draws of that case alone.
    for (const Case& c : cases)
    {
        asserts.clear();
        for (int frame = 0; frame < 60; ++frame)
            c.draw();
        EXPECT_EQ(asserts.count(), 1u) << c.what;
    }
    // The capture is not cleared here: one assert is left from mode 99, and mode 100 adds the
    // second.
    s.blendMode = 100;
    s.applyBlend(&ctx);
    EXPECT_EQ(asserts.count(), 2u) << "another mode is reported on its own";
    Vantu::Graphic::setShaderProgram(nullptr);
}

// Records draws in place of sending them. Every count is kept, but only the last draw's floats and
// format, and the vertices are copied so they can be read after the draw has ended.
class SpyGraphic3D : public Vantu::Graphic
{
public:
    void drawVertices(uint8_t, const void* vertices, uint32_t count, uint32_t) override
    {
        counts.push_back(count);
        const float* f = static_cast<const float*>(vertices);
        // Takes the buffer as packed vertices of kFloatsPerVertex floats; a node that wrote more
        // per vertex would be read out of step.
        floats.assign(f, f + size_t(count) * r3::Graphics3D::kFloatsPerVertex);
        format = Vantu::Graphic::getVertexFormat();
    }
    std::vector<uint32_t> counts;
    std::vector<float> floats;
    Vantu::VertexDeclIdx format;
};

TEST(Graphics3DTest, GeometryLayoutAndRecords)
{
    r3::Graphics3D g;
    EXPECT_TRUE(g.vertexColors);
    EXPECT_EQ(std::string(g.name.c_str()).rfind("Node#", 0), 0u) << "not renamed";
    // Width 2 puts the two long sides at 1 either side of the line, here along y. The z of each
    // end is carried to the corners, so the strip climbs from 0 to 5.
    g.drawLine(Vector3(0, 0, 0), Vector3(10, 0, 5), 2);
    ASSERT_EQ(g.triangles.size(), 2u);
    EXPECT_NEAR(g.triangles[0].p0.y, -1.0f, kEps);
    EXPECT_EQ(g.triangles[0].p0.z, 0.0f) << "from, minus side";
    EXPECT_EQ(g.triangles[0].p1.z, 5.0f) << "to, minus side";
    EXPECT_EQ(g.triangles[0].p2.z, 0.0f) << "from, plus side";
    EXPECT_EQ(g.triangles[1].p1.z, 5.0f) << "to, plus side";

    // Rings: counts, radius and plane; nothing for a zero axis.
    g.clear();
    // With 0 as the argument after the colour, the number of triangles follows from the size: 6
    // for radius 1, 32 for radius 10.
    g.drawCircle3D(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), 1, r::Color::Red, 0, 0.1f);
    EXPECT_EQ(g.triangles.size(), 6u);
    g.clear();
    // Zero thickness brings the inner and outer edges together, so each corner tested lies at
    // distance 10 from the centre, in the plane y = 1.
    g.drawCircle3D(Vector3(1, 1, 1), Vector3(0, 1, 0), Vector3(1, 0, 0), 10, r::Color::Red, 0, 0.0f);
    ASSERT_EQ(g.triangles.size(), 32u);
    EXPECT_EQ(g.defaultColor, r::Color::White) << "the ring's colour does not last";
    EXPECT_EQ(g.triangles[0].c0, r::Color::Red);
    for (const r2::GeomTri& t : g.triangles)
    {
        EXPECT_NEAR(t.p0.y, 1.0f, 1e-4f) << "perpendicular to the axis";
        EXPECT_NEAR(std::hypot(t.p0.x - 1, t.p0.z - 1), 10.0f, 1e-3f);
    }
    g.clear();
    g.drawCircle3D(Vector3(0, 0, 0), Vector3(0, 0, 0), Vector3(1, 0, 0), 10, r::Color::Red, 0, 1);
    EXPECT_TRUE(g.triangles.empty());
    // The zero axis added nothing, so the list is still empty here: four sides of two triangles
    // make 8.
    g.drawHollowRect(0, 0, 10, 10, 2);
    EXPECT_EQ(g.triangles.size(), 8u);

    // Textured or with normals, it still draws the 7 floats it writes.
    g.textured = true;
    g.normals = true;
    SpyGraphic3D spy;
    r2::RenderContext ctx(&spy);
    {
        vtest::AssertCapture quiet; // no shader library here
        ASSERT_TRUE(g.beginDraw(&ctx));
        g.drawGeometry(&ctx);
        g.endDraw(&ctx);
    }
    // One draw for the whole list: 8 triangles x 3 corners.
    ASSERT_EQ(spy.counts, std::vector<uint32_t>{24});
    EXPECT_EQ(spy.format, Vantu::Graphic::setVertexFormat(9)) << "position and float colour";
    // A vertex is x, y, z and then four colour floats, so index 3 is the first red, 1 for the
    // default white.
    EXPECT_EQ(spy.floats[3], 1.0f) << "red of the first corner";
}

std::string write(r3::Graphics3D& g)
{
    Vantu::JWriter w;
    g.serialize(w, "node");
    std::string out;
    EXPECT_TRUE(w.toString(out, false));
    return out;
}

// A failed ASSERT leaves only this helper: the calling test goes on with g unchanged.
void read(r3::Graphics3D& g, const std::string& text)
{
    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    Vantu::JReader r(doc);
    g.serialize(r, "node");
}

TEST(Graphics3DTest, RecordsNeverWritePastTheList)
{
    r3::Graphics3D empty;
    // An empty list writes its count but no array, so a reader must accept a record without the
    // triangles key.
    const std::string none = write(empty);
    EXPECT_NE(none.find("\"nbTri\":0"), std::string::npos) << none;
    EXPECT_EQ(none.find("triangles"), std::string::npos) << none;

    r3::Graphics3D g;
    g.setDefaultColor(0x00FF00, 1.0f);
    g.drawLine(Vector3(1, 2, 3), Vector3(4, 5, 6), 1);
    r3::Graphics3D back;
    read(back, write(g));
    ASSERT_EQ(back.triangles.size(), 2u);
    EXPECT_EQ(back.triangles[1].p1.z, g.triangles[1].p1.z);
    EXPECT_EQ(back.defaultColor, r::Color::Green);

    // More elements than the list holds, with no count or a small one: only the list is read.
    std::string text = "{\"node\":{\"triangles\":[";
    for (int i = 0; i < 5; ++i)
        text += std::string(i ? "," : "") + "{\"coo\":[1.0,1.0,1.0,0.0,1.0,1.0,1.0,0.0,1.0,1.0,1.0,0.0]}";
    text += "]}}";
    r3::Graphics3D h;
    read(h, text);
    // Without nbTri the reader does not size the list, so five elements in the text give none in
    // the node.
    EXPECT_TRUE(h.triangles.empty());
    h.triangles.resize(1);
    read(h, text);
    ASSERT_EQ(h.triangles.size(), 1u);
    EXPECT_EQ(h.triangles[0].p2.x, 1.0f);
    r3::Graphics3D huge;
    // The count is the largest 32-bit value, yet the list ends up with the one element that is
    // present; sizing by the count would ask for over four billion triangles.
    read(huge, "{\"node\":{\"nbTri\":4294967295,\"triangles\":[{}]}}");
    EXPECT_EQ(huge.triangles.size(), 1u);
}

TEST(Graphics3DTest, InspectorsDrawHeadless)
{
    vtest::ImGuiHeadless imgui;
    r3::Graphics3D g;
    g.drawLine(0, 0, 1, 1, 1);
    r2::VertexArray va;
    va.addVertex({});
    va.addVertex({});
    r2::Scene scene;
    scene.stopListening();
    r3::Scene3DCamera camera;
    // Zero and a value close to it are tried beside an ordinary depth scale; the scene panel has
    // to draw with each.
    for (const float depthScale : {-1.0f / 32768.0f, 0.0f, 1e-30f})
    {
        scene.cameraScale.z = depthScale;
        imgui.frame([&] {
            ImGui::Begin("inspector");
            g.im();
            // ImGui applies this to the next item only, so it must come straight before va.im(); a
            // closed header would hide the vertex rows from the test.
            ImGui::SetNextItemOpen(true);
            va.im();
            r3::imScene3D(scene, camera);
            ImGui::End();
        });
    }
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("inspector"));
    EXPECT_EQ(va.vertices.size(), 2u);
}

} // namespace
