/*
 * Draws a sprite from a list of vertices kept on the CPU. beginDraw sets up the render state or
 * refuses the draw, and drawGeometry then packs the vertices into a float buffer and submits them
 * as a triangle list. That buffer is scratch, refilled at each draw, so the vertex list is what to
 * edit. The list can also be backed up and restored, saved and loaded through a visitor, and
 * edited by hand in the debug interface.
 */
#include "r2/VertexArray.h"

#include "r2/Geom.h"
#include "r2/RenderContext.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rs/Serialization.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

namespace r2 {

namespace {

constexpr uint32_t kVertexArrayFormat = Vantu::kVertexFormatPosition | Vantu::kVertexFormatTexcoord0 |
                                        Vantu::kVertexFormatColorFloat;
// Pins the layout that drawGeometry writes by hand: 3 position, 2 uv and 4 colour floats, 9 in
// all. A change to the flags needs the same change in that packing.
static_assert(kVertexArrayFormat == 11);
constexpr int kTextureSlot = 0;
// The record form of one vertex: "pos" floats 0-2, "col" 4-7, "uv" 8-9.
constexpr int kRecordFloats = 10;
constexpr int kRecordColor = 4;
constexpr int kRecordUv = 8;

} // namespace

VertexArray::VertexArray(Node* parent) : Sprite(parent)
{
    setName("VertexArray");
}

VertexArray::~VertexArray()
{
    emptyGeometry();
    VertexList().swap(vertices);
    Vantu::vector<float>().swap(vertexBuffer);
}

// Unlike clear, this drops the backup too, so nothing can be restored afterwards.
void VertexArray::emptyGeometry()
{
    vertices.clear();
    vertexBuffer.clear();
    verticesBackup.reset();
}

void VertexArray::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    Sprite::dispose();
    if (guard.deleted())
        return;
    emptyGeometry();
}

void VertexArray::reset()
{
    // The base empties the node: a child's handlers may delete it.
    const LifeGuard guard(*this);
    Sprite::reset();
    if (guard.deleted())
        return;
    emptyGeometry();
}

// Leaves the backup alone, so restoreVertices can still bring the list back.
void VertexArray::clear()
{
    vertices.clear();
    vertexBuffer.clear();
}

// Holds a single full copy: a second call replaces the first backup.
void VertexArray::backupVertices()
{
    verticesBackup = std::make_unique<VertexList>(vertices);
}

// Without a backup the list stays as it is. With discard false the copy is kept, so the same state
// can be restored again after further edits.
void VertexArray::restoreVertices(bool discard)
{
    if (!verticesBackup)
        return;
    vertices = *verticesBackup;
    if (discard)
        verticesBackup.reset();
}

// The tile is derived from the texture at each call, so the texture is the field to set.
Tile* VertexArray::getTile()
{
    if (texture)
        tile.setScaledTexture(texture);
    else
        tile.clear();
    return &tile;
}

// Bounds are in the parent's space and ignore z. With scale 2 and translation (10, 5), vertex (3,
// 4) lands at (16, 13). An empty list leaves the bounds in their default state.
void VertexArray::getLocalContentBounds(Bounds& out)
{
    out = Bounds();
    syncMatrix();
    Vantu::Matrix44 m;
    getLocalMatrix(m);
    for (const Vertex& v : vertices)
        out.addPoint(double(m.m[0] * v.x + m.m[1] * v.y + m.m[3]), double(m.m[4] * v.x + m.m[5] * v.y + m.m[7]));
}

// A target of another type gets just what Sprite::clone copies. The backup is not handed over.
Node* VertexArray::clone(Node* target)
{
    if (!target)
        target = new VertexArray();
    Sprite::clone(target);
    if (auto* va = dynamic_cast<VertexArray*>(target); va && va != this)
    {
        va->vertexBuffer = vertexBuffer;
        va->vertices = vertices;
    }
    return target;
}

bool VertexArray::beginDraw(RenderContext* ctx)
{
    Vantu::Graphic* g = ctx->graphic;
    // Tested before pushState, so refusing here leaves nothing to undo.
    if (!g || vertices.empty() || !isDrawnInPass(ctx))
        return false;
    // Without a texture the white one is bound, so the vertex colours show unmodified by it.
    Vantu::Texture* used = texture ? texture : sharedWhiteTexture();
    g->pushState();
    // Must be read before setupShader, which may switch the program.
    m_programBefore = Vantu::Graphic::getShaderProgram();
    applyDepthState(ctx);
    bindTexture(ctx, used, kTextureSlot);
    // The sprite's own blend mode in every pass.
    const bool knownBlend = blendmode >= 0 && uint32_t(blendmode) < Vantu::kNumTransparencyTypes;
    VANTU_ASSERT(knownBlend, "vertex array blend mode %d is not supported; drawn as Alpha", blendmode);
    g->setBlendMode(knownBlend ? Vantu::TransparencyType(blendmode) : Vantu::TT_ALPHA);
    g->applyBlendMode();
    Vantu::Graphic::setVertexFormat(kVertexArrayFormat);
    g->setColor(color.r, color.g, color.b);
    // The node's alpha times the context's: 0.5 under 0.5 draws at 0.25.
    const float drawAlpha = float(double(color.a) * ctx->getAlpha());
    g->setAlpha(drawAlpha);
    // Written as a negation so that NaN is refused along with zero and negative alpha. The vertex
    // format, texture and pushed state are undone here, since the draw ends without geometry; on
    // the true path the state stays pushed.
    if (!(drawAlpha > 0.0f))
    {
        Vantu::Graphic::setVertexFormat(0);
        bindTexture(ctx, nullptr, kTextureSlot);
        g->popState();
        return false;
    }
    setupShader(ctx);
    // A manual matrix is used as the owner set it, not rebuilt from position, rotation and scale.
    if (trsDirty && !(nodeFlags & NF_ManualMatrix))
        syncMatrix();
    ctx->setModelMatrix(matrix);
    return true;
}

void VertexArray::drawGeometry(RenderContext* ctx)
{
    if (trsDirty)
        syncMatrix();
    const size_t floats = vertices.size() * kFloatsPerVertex;
    // The buffer grows but does not shrink here. After going from 6 vertices to 3 the tail holds
    // old values, which the vertex count passed to the draw leaves out.
    if (vertexBuffer.size() < floats)
        vertexBuffer.resize(floats);
    float* out = vertexBuffer.data();
    for (const Vertex& v : vertices)
    {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
        out[3] = v.u;
        out[4] = v.v;
        out[5] = v.color.r;
        out[6] = v.color.g;
        out[7] = v.color.b;
        out[8] = v.color.a;
        out += kFloatsPerVertex;
    }
    if (primitiveKind == uint8_t(Vantu::PrimitiveType::TriangleList) && !vertices.empty())
        drawTriangleList(ctx, vertexBuffer.data(), uint32_t(vertices.size()), kFloatsPerVertex);
}

// One routine for both directions, told apart by isReading. With a null key the fields go into the
// object the caller already has open.
void VertexArray::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (nodeFlags & NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Sprite::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        // The object opened above is still closed, to keep the visitor's nesting balanced; this
        // uses the local key and no member of the deleted node.
        if (key)
            visitor.endObject(key, true);
        return;
    }
    const bool reading = visitor.isReading();
    // Absent on reading reads as 0: the list stays as it is.
    uint32_t nbVerts = reading ? 0u : uint32_t(vertices.size());
    visitor.visitU32(nbVerts, "nbVerts");
    int32_t count = reading ? 0 : int32_t(vertices.size());
    const bool hasArray = visitor.beginArray("vertices", count);
    if (reading)
    {
        // The stored count is bounded by the elements the record holds; then the list grows to
        // the elements read.
        const size_t held = hasArray ? size_t(std::max(count, 0)) : 0u;
        // With nbVerts 1000 and 4 elements held, the list becomes 4 long, so a wrong count cannot
        // force a huge allocation. With nbVerts 2 and 4 elements it goes to 2, then to 4 below.
        // With nbVerts 0 and 2 elements, a list of 5 keeps its length and has its first 2
        // overwritten.
        if (nbVerts != 0)
            vertices.resize(std::min(size_t(nbVerts), held));
        if (vertices.size() < held)
            vertices.resize(held);
        count = int32_t(held);
    }
    for (int32_t i = 0; i < count; ++i)
    {
        Vertex& v = vertices[size_t(i)];
        // Source when writing, destination when reading. Slot 3 is filled with 0 and not copied
        // back.
        float values[kRecordFloats] = {v.x, v.y, v.z, 0.0f, v.color.r, v.color.g, v.color.b, v.color.a, v.u, v.v};
        visitor.beginArrayElement(i);
        visitor.beginObject(nullptr);
        rs::serializeVertex(visitor, values, nullptr);
        visitor.endObject(nullptr, true);
        visitor.endArrayElement();
        if (reading)
        {
            v.x = values[0];
            v.y = values[1];
            v.z = values[2];
            v.color = r::Color(values[kRecordColor], values[kRecordColor + 1], values[kRecordColor + 2],
                               values[kRecordColor + 3]);
            v.u = values[kRecordUv];
            v.v = values[kRecordUv + 1];
        }
    }
    visitor.endArray("vertices");
    if (key)
        visitor.endObject(key, true);
}

void VertexArray::im()
{
    if (ImGui::CollapsingHeader("\uE6DF VertexArray"))
    {
        if (ImGui::TreeNode("Vertices"))
        {
            const size_t n = vertices.size();
            for (size_t i = 0; i < n; ++i)
            {
                // Every row uses the same labels, so the index is what keeps their widget ids
                // apart.
                ImGui::PushID(int(i));
                Vertex& v = vertices[i];
                ImGui::Text("%d.", int(i));
                // Edits x, y and z through the address of x, so the three must stay adjacent
                // floats in Vertex; the uv and colour widgets below rely on the same. Equal limits
                // of 0 mean no clamping.
                ImGui::DragFloat3("pos", &v.x, 1.0f, 0.0f, 0.0f, "%.3f");
                ImGui::DragFloat2("uv", &v.u, 0.1f, 0.0f, 0.0f, "%.3f");
                ImGui::ColorEdit4("col", &v.color.r);
                bool moved = false;
                if (i > 0 && ImGui::Button("^"))
                {
                    std::swap(vertices[i], vertices[i - 1]);
                    moved = true;
                }
                // Allows one swap per frame: after moving up, the row's index already names
                // another vertex.
                if (!moved && i + 1 < n)
                {
                    if (i > 0)
                        ImGui::SameLine();
                    if (ImGui::Button("v"))
                    {
                        std::swap(vertices[i], vertices[i + 1]);
                        moved = true;
                    }
                }
                ImGui::PopID();
                // The list changed under the walk: the rest waits for the next frame.
                if (moved)
                    break;
            }
            ImGui::Text("Nb vertices : %lu", static_cast<unsigned long>(vertices.size()));
            ImGui::TreePop();
        }
        // Placed after the walk, so the list is not emptied while rows are being drawn.
        if (ImGui::Button("\uE14C Clear"))
            clear();
    }
    Sprite::im();
}

} // namespace r2
