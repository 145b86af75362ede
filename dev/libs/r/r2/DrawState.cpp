/*
 * Draws single textured quads directly, outside sprite batching. A draw checks its inputs, opens a
 * scope that saves the context and program, sets depth, texture, blend and shader, then matrices
 * and viewport, and submits a four-vertex strip. Blending must be applied after the texture is
 * bound and before the colour is computed, because both steps depend on it. Sprite-state draws
 * choose their own shader and tint, while the plain tile path leaves the program null.
 */
#include "r2/DrawState.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "extern/imgui/4-menus/imgui_user.h"
#include "r2/GpuObjects.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"

#include <imgui.h>

#include <cmath>

namespace r2 {

namespace {

constexpr uint8_t kDrawFragmentStage = 1;
constexpr uint8_t kDrawTextureSlot = 0;
constexpr uint8_t kTriangleStrip = 1;
constexpr uint32_t kQuadPrimitives = 2;
// drawQuad writes five floats per vertex, three for position and two for texture coordinates, and
// has to change together with this format.
constexpr uint32_t kPositionTexcoordFormat = Vantu::kVertexFormatPosition | Vantu::kVertexFormatTexcoord0;
static_assert(kPositionTexcoordFormat == 3);
constexpr float kRadiansToDegrees = 57.295776f;
constexpr float kDrawDegreesToRadians = 0.017453292f;

// The values are bits: 1 for read and 2 for write, so combining both gives 3.
enum DepthChoice : int32_t
{
    kDepthNone = 0,
    kDepthReadOnly = 1,
    kDepthWriteOnly = 2,
    kDepthReadWrite = 3,
};

Vantu::DepthStateIdx depthStateOf(int32_t choice)
{
    // A value outside the enum falls back to no depth, the same as kDepthNone.
    switch (choice)
    {
    case kDepthReadWrite: return GpuObjects::depthWriteLEqual;
    case kDepthReadOnly: return GpuObjects::depthTestLEqual;
    case kDepthWriteOnly: return GpuObjects::depthWriteAlways;
    default: return GpuObjects::depthNone;
    }
}

// Everything the draw changes, put back by its destructor: the context (with the graphic
// state), the program, the vertex format and the texture binding.
class TileDrawScope
{
public:
    // The program is read before push, so the destructor can restore it separately from the
    // context.
    explicit TileDrawScope(RenderContext& ctx) : m_ctx(ctx), m_program(Vantu::Graphic::getShaderProgram())
    {
        m_ctx.push();
    }
    // The vertex format goes to 0 and the texture slot to null rather than to earlier values. The
    // context is popped last, after the program is back.
    ~TileDrawScope()
    {
        Vantu::Graphic::setVertexFormat(0);
        if (Vantu::GraphicContext* gc = RenderContext::getGraphicContext())
            gc->SetTexture(kDrawFragmentStage, kDrawTextureSlot, nullptr);
        Vantu::Graphic::setShaderProgram(m_program);
        m_ctx.pop();
    }
    TileDrawScope(const TileDrawScope&) = delete;
    TileDrawScope& operator=(const TileDrawScope&) = delete;

private:
    RenderContext& m_ctx;
    Vantu::ShaderProgram* m_program;
};

// A colour other than opaque white takes the uniform-colour program, premultiplied as the sprite
// premultiplies it when the texture is and the blend is on.
void bindTileTexture(Vantu::Graphic& g, int32_t blendmode, Vantu::Texture* texture, bool killAlpha,
                     const r::Color& color)
{
    Vantu::Graphic::setVertexFormat(kPositionTexcoordFormat);
    if (Vantu::GraphicContext* gc = RenderContext::getGraphicContext())
        gc->SetTexture(kDrawFragmentStage, kDrawTextureSlot, texture);
    // After the texture: the blend follows whether it is premultiplied.
    g.setBlendMode(Vantu::TransparencyType(blendmode));
    g.applyBlendMode();
    uint32_t flags = tileShaderFlags(texture->getFlags(), killAlpha);
    // Exact comparison is intended for the untouched default: plain white needs no uniform and
    // keeps the simpler shader.
    const bool tinted = !(color.r == 1.0f && color.g == 1.0f && color.b == 1.0f && color.a == 1.0f);
    if (tinted)
        flags |= kShaderUniformColor;
    Vantu::ShaderProgram* program = Vantu::Graphic::getBasicShader(flags);
    Vantu::Graphic::setShaderProgram(program);
    // A missing program or a missing uColor parameter skips the tint, and the quad is still drawn.
    if (!tinted || !program)
        return;
    if (Vantu::ShaderParam* param = program->getParam("uColor"))
    {
        // Blending is queried after applyBlendMode, so it reflects this draw. Example: colour (1,
        // 0.5, 0) with alpha 0.5 is sent as (0.5, 0.25, 0, 0.5) for a premultiplied texture, and
        // unchanged otherwise.
        const bool premultiplied = (flags & kShaderPremulAlpha) && Vantu::Graphic::isBlendingEnabled();
        const float m = premultiplied ? color.a : 1.0f;
        const float value[4] = {color.r * m, color.g * m, color.b * m, color.a};
        param->setFloats(value, 1);
    }
}

// The tile's offset is part of the vertices, so the model matrix places the pivot and not the
// corner. Separate depths for the top and bottom edges let the quad lean in z.
void drawQuad(Vantu::Graphic& g, const Tile& t, float zTop, float zBottom)
{
    const float x0 = float(t.dx);
    const float y0 = float(t.dy);
    const float x1 = x0 + float(t.width);
    const float y1 = y0 + float(t.height);
    const float u1 = float(t.u1);
    const float v1 = float(t.v1);
    const float u2 = float(t.u2);
    const float v2 = float(t.v2);
    // Strip order: top left, top right, bottom left, bottom right. Swapping the last two would
    // cross the triangles.
    const float vertices[] = {
        x0, y0, zTop, u1, v1, x1, y0, zTop, u2, v1, x0, y1, zBottom, u1, v2, x1, y1, zBottom, u2, v2,
    };
    g.drawPrimitives(kTriangleStrip, kQuadPrimitives, vertices);
}

} // namespace

// A snapshot: later changes to the sprite are not followed. The tile stays null, and drawStateTile
// refuses to draw until the caller sets one. Without a parent or a scene the matching matrix keeps
// its default.
DrawState::DrawState(Sprite& sprite)
    : x(float(sprite.x)), y(float(sprite.y)), z(float(sprite.z)), rotation(float(sprite.rotation)),
      scaleX(float(sprite.scaleX)), scaleY(float(sprite.scaleY)), zOffsetTop(sprite.zTop),
      zOffsetBottom(sprite.zBottom), blendmode(sprite.blendmode), color(sprite.color), depthRead(sprite.depthRead),
      depthWrite(sprite.depthWrite), killAlpha(sprite.killAlpha)
{
    if (sprite.parent)
        parentMatrix = sprite.parent->getGlobalMatrix();
    if (Scene* scene = sprite.getScene())
        viewMatrix = scene->view;
}

// Displays the values without editing them, apart from the colour, which is passed to its own im.
void DrawState::im()
{
    ImGuiUser::ValueVector3("t", Vantu::Vector3(x, y, z), false, "%.2f");
    ImGui::Text("%s: %.3f", "r", double(rotation));
    ImGuiUser::ValueVector2("s", Vantu::Vector2(scaleX, scaleY), false, "%.2f");
    ImGui::Text("%s: %f", "zOffsetTop", double(zOffsetTop));
    ImGui::Text("%s: %f", "zOffsetBottom", double(zOffsetBottom));
    ImGui::Text("%s: %d", "blendmode", blendmode);
    color.im("color");
    ImGuiUser::ValueMatrix44("parentMatrix", parentMatrix, false, "%5.2f");
    ImGuiUser::ValueMatrix44("viewMatrix", viewMatrix, false, "%5.2f");
    ImGui::Text("%s: %s", "depthRead", depthRead ? "true" : "false");
    ImGui::Text("%s: %s", "depthWrite", depthWrite ? "true" : "false");
    ImGui::Text("%s: %s", "killAlpha", killAlpha ? "true" : "false");
}

// Scale multiplies the columns, so it acts before the rotation. With scale (2, 3) and a quarter
// turn, m[0] and m[5] are about 0, m[1] is -3 and m[4] is 2: point (1, 0) lands at (0, 2) before
// the translation.
Vantu::Matrix44 tileModelMatrix(float x, float y, float z, float scaleX, float scaleY, float rotation)
{
    Vantu::Matrix44 m;
    m.m[0] = scaleX;
    m.m[5] = scaleY;
    // Through degrees, as node matrices are: a zero angle leaves the matrix unrotated.
    const float degrees = rotation * kRadiansToDegrees;
    if (degrees != 0.0f)
    {
        const float c = std::cos(degrees * kDrawDegreesToRadians);
        const float s = std::sin(degrees * kDrawDegreesToRadians);
        m.m[0] = scaleX * c;
        m.m[1] = -scaleY * s;
        m.m[4] = scaleX * s;
        m.m[5] = scaleY * c;
    }
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

// The uniform-colour flag is not decided here, because it depends on the tint; bindTileTexture
// adds it.
uint32_t tileShaderFlags(uint32_t textureFlags, bool killAlpha)
{
    uint32_t flags = kShaderTexture;
    if (textureFlags & Vantu::kTexturePremultiplied)
        flags |= kShaderPremulAlpha;
    if (killAlpha)
        flags |= kShaderKillAlpha;
    return flags;
}

int32_t tileDepthStateIndex(bool depthRead, bool depthWrite)
{
    // Read alone gives 1, write alone gives 2, both give 3 and neither gives 0, matching
    // DepthChoice.
    return (depthRead ? kDepthReadOnly : kDepthNone) | (depthWrite ? kDepthWriteOnly : kDepthNone);
}

bool drawTileImmediate(RenderContext& ctx, const Vantu::Matrix44& model, Tile* tile)
{
    // Tested before the scope opens, so a refused draw changes no state. The false result tells
    // the caller that nothing was drawn.
    if (!tile || !tile->texture || !ctx.graphic)
        return false;
    TileDrawScope scope(ctx);
    Vantu::Graphic& g = *ctx.graphic;
    Vantu::Graphic::setDepthState(GpuObjects::depthNone);
    Vantu::Graphic::setVertexFormat(kPositionTexcoordFormat);
    if (Vantu::GraphicContext* gc = RenderContext::getGraphicContext())
        gc->SetTexture(kDrawFragmentStage, kDrawTextureSlot, tile->texture);
    // After the texture: the blend follows whether it is premultiplied. No program: the draw
    // picks the basic shader for the texture and the draw interface's colour and opacity.
    g.setBlendMode(Vantu::TT_ALPHA);
    g.applyBlendMode();
    Vantu::Graphic::setShaderProgram(nullptr);
    // The context's current matrices and viewport go through its setters again, so the quad is
    // drawn with them and not with what an earlier draw left in the graphic state.
    ctx.setProjectionMatrix(ctx.projection);
    ctx.setViewMatrix(ctx.view);
    ctx.setModelMatrix(model);
    ctx.setViewport(ctx.viewport.x, ctx.viewport.y, ctx.viewport.width, ctx.viewport.height);
    drawQuad(g, *tile, 0.0f, 0.0f);
    return true;
}

// The sprite-state variant of drawTileImmediate: depth, blend mode, alpha kill and tint come from
// the record, and the view from the context.
bool RenderContext::drawStateTile(const DrawState& state)
{
    if (!state.tile || !state.tile->texture || !graphic)
        return false;
    TileDrawScope scope(*this);
    Vantu::Graphic& g = *graphic;
    Vantu::Graphic::setDepthState(depthStateOf(tileDepthStateIndex(state.depthRead, state.depthWrite)));
    bindTileTexture(g, state.blendmode, state.tile->texture, state.killAlpha, state.color);
    setProjectionMatrix(projection);
    setViewMatrix(view);
    // z is 0 in the model because it is already in the vertex depths below; setting it here as
    // well would count it twice. With z = 5 and a top offset of -1, the top edge lies at 4 before
    // the parent matrix is applied.
    setModelMatrix(state.parentMatrix *
                   tileModelMatrix(state.x, state.y, 0.0f, state.scaleX, state.scaleY, state.rotation));
    setViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    drawQuad(g, *state.tile, state.z + state.zOffsetTop, state.z + state.zOffsetBottom);
    return true;
}

// Builds the model matrix from loose values and has no parent matrix, so the position is in the
// space the context's view expects.
bool RenderContext::drawTileAt(float px, float py, float pz, float sx, float sy, float rot, Tile* tile)
{
    return drawTile(tileModelMatrix(px, py, pz, sx, sy, rot), tile);
}

} // namespace r2
