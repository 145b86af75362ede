// The vertex array without a GPU: whole triangles only, bounds over every vertex, the alpha and
// pass rules of its draw, backup and restore, and records with hostile counts.

#include "r2/RenderContext.h"
#include "r2/VertexArray.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

namespace {

using r2::VertexArray;

// Stands in for the graphic back end and keeps what a draw submits. The counts add up over the
// calls, while the floats are replaced each time and so belong to the last draw.
class SpyGraphic : public Vantu::Graphic
{
public:
    void drawVertices(uint8_t, const void* vertices, uint32_t count, uint32_t) override
    {
        counts.push_back(count);
        const float* f = static_cast<const float*>(vertices);
        // The vertices arrive as an untyped pointer, so they are read as count * kFloatsPerVertex
        // floats and copied out for checks made after the draw.
        floats.assign(f, f + size_t(count) * VertexArray::kFloatsPerVertex);
    }
    std::vector<uint32_t> counts;
    std::vector<float> floats;
};

// z is not set here; the draw test expects it to be 0, and a test that needs another depth sets it
// afterwards.
VertexArray::Vertex vertex(float x, float y, const r::Color& c = r::Color::White, float u = 0, float v = 0)
{
    VertexArray::Vertex out;
    out.x = x;
    out.y = y;
    out.color = c;
    out.u = u;
    out.v = v;
    return out;
}

TEST(VertexArrayTest, WholeTrianglesAreDrawnAndEveryVertexBounds)
{
    VertexArray va;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the name open.
    EXPECT_EQ(std::string(va.name.c_str()).rfind("VertexArray#", 0), 0u);
    r2::Bounds b;
    va.getLocalContentBounds(b);
    EXPECT_TRUE(b.isEmpty());
    SpyGraphic spy;
    r2::RenderContext ctx(&spy);
    EXPECT_FALSE(va.beginDraw(&ctx)) << "no vertex, no draw";

    // Only this vertex has its own colour and uv, so the nine floats read back below reveal the
    // order of the fields in a submitted vertex.
    va.addVertex(vertex(0, 0, r::Color::Red, 0.25f, 0.5f));
    va.addVertex(vertex(10, 0));
    va.addVertex(vertex(0, 10));
    va.addVertex(vertex(50, 60));
    va.drawGeometry(&ctx);
    ASSERT_EQ(spy.counts, std::vector<uint32_t>{3}) << "the fourth vertex makes no triangle";
    const std::vector<float> first(spy.floats.begin(), spy.floats.begin() + 9);
    EXPECT_EQ(first, (std::vector<float>{0, 0, 0, 0.25f, 0.5f, 1, 0, 0, 1})) << "x, y, z, u, v, r, g, b, a";
    va.getLocalContentBounds(b);
    EXPECT_EQ(b, r2::Bounds(0, 0, 50, 60)) << "the fourth vertex counts in the bounds";

    // A refused beginDraw must leave the state count as it was, since no endDraw follows to take a
    // pushed state off again.
    const uint32_t depth = spy.getStateCount();
    va.color.a = 0.0f;
    EXPECT_FALSE(va.beginDraw(&ctx)) << "alpha 0";
    EXPECT_EQ(spy.getStateCount(), depth);
    va.color.a = 1.0f;
    va.blendmode = Vantu::TT_ADD;
    ctx.pass = r2::Pass_Picking;
    vtest::AssertCapture quiet; // no shader library here
    ASSERT_TRUE(va.beginDraw(&ctx));
    EXPECT_EQ(spy.getBlendMode(), Vantu::TT_ADD) << "its own blend mode when picking";
    // Every beginDraw that returned true needs its endDraw; the equal count shows that the pair is
    // balanced.
    va.endDraw(&ctx);
    EXPECT_EQ(spy.getStateCount(), depth);
}

TEST(VertexArrayTest, BackupRestoreAndClone)
{
    VertexArray va;
    va.restoreVertices(true);
    EXPECT_TRUE(va.vertices.empty()) << "nothing without a backup";
    va.addVertex(vertex(1, 2));
    va.addVertex(vertex(3, 4));
    va.backupVertices();
    va.clear();
    // Passing true also drops the backup once it has been put back, hence hasBackup is false
    // afterwards.
    va.restoreVertices(true);
    ASSERT_EQ(va.vertices.size(), 2u);
    EXPECT_EQ(va.vertices[1].y, 4.0f);
    EXPECT_FALSE(va.hasBackup());

    r2::Node* copy = va.clone(nullptr);
    auto* vc = dynamic_cast<VertexArray*>(copy);
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->vertices.size(), 2u);
    // The copy was made without a parent, so nothing else deletes it.
    delete copy;
}

std::string write(VertexArray& va)
{
    Vantu::JWriter w;
    va.serialize(w, "node");
    std::string out;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is reported
    // and the text is still returned.
    EXPECT_TRUE(w.toString(out, false));
    return out;
}

void read(VertexArray& va, const std::string& text)
{
    Vantu::JsonDocument doc;
    // A failed parse leaves only this helper; the calling test goes on with the array unchanged.
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    Vantu::JReader r(doc);
    va.serialize(r, "node");
}

TEST(VertexArrayTest, RecordsRoundTripAndBoundStoredCounts)
{
    VertexArray va;
    // The values are exact in binary, so the round trip can be compared without a tolerance.
    va.addVertex(vertex(1.5f, 2.5f, r::Color(0.25f, 0.5f, 0.75f, 1.0f), 0.125f, 0.625f));
    va.vertices[0].z = 3.5f;
    va.addVertex(vertex(-1, -2));
    const std::string text = write(va);
    EXPECT_NE(text.find("\"nbVerts\":2"), std::string::npos) << text;
    VertexArray back;
    read(back, text);
    ASSERT_EQ(back.vertices.size(), 2u);
    const VertexArray::Vertex& v = back.vertices[0];
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.z, 3.5f);
    EXPECT_EQ(v.u, 0.125f);
    EXPECT_EQ(v.v, 0.625f);
    EXPECT_EQ(v.color, r::Color(0.25f, 0.5f, 0.75f, 1.0f));

    // Each inner array is one element longer than a vertex uses: four for pos, three for uv and
    // five for col.
    auto element = "{\"pos\":[1.0,2.0,3.0,4.0],\"uv\":[0.5,0.5,9.0],\"col\":[1.0,0.0,0.0,1.0,7.0]}";
    auto records = [&](const std::string& nb, int n) {
        std::string t = "{\"node\":{" + nb + "\"vertices\":[";
        for (int i = 0; i < n; ++i)
            t += std::string(i ? "," : "") + element;
        return t + "]}}";
    };
    struct Case
    {
        const char* what;
        std::string text;
        size_t before;
        size_t after;
    };
    // The elements present decide the size, not the stored count: 4294967295 with two elements
    // gives 2, where resizing to the count would ask for over four billion vertices. A count of 1
    // with three elements gives 3. A record with neither leaves the four existing vertices alone.
    const Case cases[] = {
        {"a huge count is bounded by the elements held", records("\"nbVerts\":4294967295,", 2), 0, 2},
        {"2 into five keeps two", records("\"nbVerts\":2,", 2), 5, 2},
        {"the list grows to the elements read", records("\"nbVerts\":1,", 3), 0, 3},
        {"no count, no array: unchanged", "{\"node\":{}}", 4, 4},
    };
    for (const Case& c : cases)
    {
        VertexArray h;
        h.vertices.resize(c.before);
        read(h, c.text);
        EXPECT_EQ(h.vertices.size(), c.after) << c.what;
    }
    VertexArray h;
    read(h, records("\"nbVerts\":1,", 1));
    ASSERT_EQ(h.vertices.size(), 1u);
    EXPECT_EQ(h.vertices[0].z, 3.0f) << "longer inner arrays are read as far as needed";
    EXPECT_EQ(h.vertices[0].color, r::Color::Red);
}

} // namespace
