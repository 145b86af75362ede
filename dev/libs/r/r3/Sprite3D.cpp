/*
 * Draws a 3D node by setting up render state, handing over to the kind's geometry and then undoing
 * the setup. drawContent is the path: beginDraw leaves early for a pass the node is not drawn in,
 * and otherwise sets depth, blend, vertex format, colour, matrix and program; drawGeometry and
 * endDraw follow. The settings are public fields read at each draw, so a change by a tween or the
 * inspector shows at the next one. beginDraw keeps the program that was current in the node and
 * endDraw puts it back, so the two have to be called as a pair.
 */
#include "r3/Sprite3D.h"

#include "r2/Geom.h"
#include "r2/GpuObjects.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "rs/ITweenable.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace r3 {

namespace {

constexpr uint8_t kSprite3DFragmentStage = 1;
constexpr uint8_t kSprite3DTextureUnit = 0;
// A tween moves visibility as a number: 0.5 still counts as hidden and 0.9995 as shown, so a
// steady tween from 0 to 1 shows the node only at its end, with some slack for rounding.
constexpr double kVisibleThreshold = 0.999;
constexpr uint32_t kNotPickedFlags = r2::NF_Utility | r2::NF_EditorProtected | r2::NF_EditorFrozen;
constexpr int32_t kTweenVisible = 15;
constexpr uint32_t kSprite3DChannelMask = 0xFF;
constexpr uint32_t kSprite3DRedShift = 16;
constexpr uint32_t kSprite3DGreenShift = 8;
constexpr float kSprite3DChannelMax = 255.0f;
// The combo uses the index as the blend mode, so the names have to follow the order of
// Vantu::TransparencyType. The assertion catches a missing name, not two swapped ones.
constexpr const char* kBlendNames[] = {"Opaque", "Clip Alpha", "Alpha",          "Add",
                                       "Screen", "Multiply",   "Alpha Multiply", "Erase"};
static_assert(sizeof(kBlendNames) / sizeof(kBlendNames[0]) == Vantu::kNumTransparencyTypes);

bool isDepthBlend(int32_t mode)
{
    return mode == Vantu::TT_OPAQUE || mode == Vantu::TT_CLIP_ALPHA;
}

} // namespace

Sprite3D::~Sprite3D()
{
    shaderValues.clear();
}

// ---- Tweening ---------------------------------------------------------------------------------

double Sprite3D::getValue(int32_t var)
{
    switch (var)
    {
    case rs::VX:
    case rs::VY:
    case rs::VScaleX:
    case rs::VScaleY:
    case rs::VRotation:
    case rs::VScale:
    case rs::VWidth:
    case rs::VHeight: return Node3D::getValue(var);
    case rs::VAlpha: return alpha;
    case rs::VR: return color.r;
    case rs::VG: return color.g;
    case rs::VB: return color.b;
    case rs::VA: return color.a;
    case kTweenVisible: return visible ? 1.0 : 0.0;
    default: return 0.0;
    }
}

void Sprite3D::setValue(int32_t var, double value)
{
    switch (var)
    {
    case rs::VX:
    case rs::VY:
    case rs::VScaleX:
    case rs::VScaleY:
    case rs::VRotation:
    case rs::VScale:
    case rs::VWidth:
    case rs::VHeight: Node3D::setValue(var, value); return;
    // Held at 0 or more but open above. VA below is the separate alpha of the colour and is not
    // clamped.
    case rs::VAlpha: alpha = std::max(value, 0.0); return;
    case rs::VR: color.r = float(value); return;
    case rs::VG: color.g = float(value); return;
    case rs::VB: color.b = float(value); return;
    case rs::VA: color.a = float(value); return;
    case kTweenVisible: visible = value >= kVisibleThreshold; return;
    default: return;
    }
}

// ---- Lifecycle --------------------------------------------------------------------------------

void Sprite3D::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    Node3D::dispose();
    if (guard.deleted())
        return;
    shaderValues.clear();
    alpha = 1.0;
}

void Sprite3D::reset()
{
    // The base empties the node: a child's handlers may delete it.
    const LifeGuard guard(*this);
    Node3D::reset();
    if (guard.deleted())
        return;
    shaderValues.clear();
    depthRead = depthWrite = depthOnly = textured = vertexColors = normals = false;
    color = r::Color::White;
    blendMode = Vantu::TT_ALPHA;
    alpha = 1.0;
    customShader = nullptr;
    texFilter = r2::TF_INHERIT;
    // Forgotten so that a reused node reports its own unknown blend mode or program without uColor
    // again.
    m_reportedBlend.reset();
    m_reportedNoColor = nullptr;
}

void Sprite3D::setColor(int rgb, float a)
{
    const uint32_t v = uint32_t(rgb);
    // 0xFF8000 gives 255, 128 and 0, so about (1, 0.502, 0). Bits above the low 24 are masked off,
    // and alpha comes from the argument alone.
    color = r::Color(float((v >> kSprite3DRedShift) & kSprite3DChannelMask) / kSprite3DChannelMax,
                     float((v >> kSprite3DGreenShift) & kSprite3DChannelMask) / kSprite3DChannelMax,
                     float(v & kSprite3DChannelMask) / kSprite3DChannelMax, a);
}

// ---- Passes -----------------------------------------------------------------------------------

bool Sprite3D::isDrawnInPass(r2::RenderContext* ctx)
{
    if (!visible)
        return false;
    // Tested before the split below, so picking covers early-depth and basic sprites alike.
    if (ctx->pass == r2::Pass_Picking)
        return (nodeFlags & kNotPickedFlags) == 0;
    // An early sprite is drawn in the EarlyDepth and DepthEqWrite passes and left out of Basic,
    // and the others the reverse, so its colour is not drawn twice. An opaque sprite with
    // depthWrite under ctx->earlyDepth is early; giving it a filter moves it to Basic.
    const bool early = depthWrite && ctx->earlyDepth && isDepthBlend(blendMode) && !filter;
    switch (ctx->pass)
    {
    case r2::Pass_EarlyDepth:
    case r2::Pass_DepthEqWrite: return early;
    case r2::Pass_Basic: return !early;
    default: return false;
    }
}

void Sprite3D::applyDepthState(r2::RenderContext* ctx)
{
    using r2::GpuObjects;
    switch (ctx->pass)
    {
    case r2::Pass_EarlyDepth:
    case r2::Pass_Basic:
    case r2::Pass_Picking:
    {
        Vantu::DepthStateIdx id = GpuObjects::depthNone;
        if (depthRead && depthWrite)
            id = GpuObjects::depthWriteLEqual;
        else if (depthRead)
            id = GpuObjects::depthTestLEqual;
        else if (depthWrite)
            id = GpuObjects::depthWriteAlways;
        Vantu::Graphic::setDepthState(id);
        break;
    }
    // The EarlyDepth pass has already stored this sprite's depth, so the equal test lets only the
    // fragments that won there put down colour.
    case r2::Pass_DepthEqWrite: Vantu::Graphic::setDepthState(GpuObjects::depthTestEqual); break;
    default: break;
    }
}

void Sprite3D::applyBlend(r2::RenderContext* ctx)
{
    if (depthOnly || ctx->pass == r2::Pass_EarlyDepth)
    {
        Vantu::Graphic::setBlendState(r2::GpuObjects::blendNoColorWrite);
        return;
    }
    Vantu::Graphic* g = ctx->graphic;
    if (!g)
        return;
    const bool known = blendMode >= 0 && uint32_t(blendMode) < Vantu::kNumTransparencyTypes;
    // Reported once per mode, not at every draw.
    if (!known && m_reportedBlend != blendMode)
    {
        m_reportedBlend = blendMode;
        VANTU_ASSERT(known, "3D sprite blend mode %d is not supported; drawn as Alpha", blendMode);
    }
    const Vantu::TransparencyType mode = known ? Vantu::TransparencyType(blendMode) : Vantu::TT_ALPHA;
    // In picking, a translucent sprite replaces what lies under it instead of mixing with it.
    g->setBlendMode(ctx->pass == r2::Pass_Picking ? Vantu::TT_OPAQUE : mode);
    g->applyBlendMode();
}

// This has to describe the vertices drawGeometry submits, so a kind with a fixed layout overrides
// it. With vertexColors and textured on, the result holds float colour, position and texcoord 0.
uint32_t Sprite3D::vertexFormatFlags() const
{
    uint32_t flags = 0;
    if (vertexColors)
        flags |= Vantu::kVertexFormatColorFloat;
    if (normals)
        flags |= Vantu::kVertexFormatNormal;
    flags |= textured ? (Vantu::kVertexFormatPosition | Vantu::kVertexFormatTexcoord0) : Vantu::kVertexFormatPosition;
    return flags;
}

void Sprite3D::bindTexture(r2::RenderContext*, Vantu::Texture* texture, int unit)
{
    Vantu::GraphicContext* gc = r2::RenderContext::getGraphicContext();
    if (!gc)
        return;
    // A null texture has to leave here, as the filter code below reads the texture's flags.
    if (!texture || texFilter == r2::TF_INHERIT)
    {
        gc->SetTexture(kSprite3DFragmentStage, uint8_t(unit), texture);
        return;
    }
    // The chosen filter for this binding; the texture's own bits are put back after.
    const uint32_t before = texture->getFlags() & Vantu::kTextureFilterMask;
    texture->setFilterFlags(r2::texFilterBits(texFilter));
    gc->SetTexture(kSprite3DFragmentStage, uint8_t(unit), texture);
    texture->setFilterFlags(before);
}

// ---- Drawing ----------------------------------------------------------------------------------

void Sprite3D::drawContent(r2::RenderContext* ctx)
{
    // beginDraw returns false before its pushState, so endDraw, which pops, must not follow a
    // false result.
    if (beginDraw(ctx))
    {
        drawGeometry(ctx);
        endDraw(ctx);
    }
}

bool Sprite3D::beginDraw(r2::RenderContext* ctx)
{
    Vantu::Graphic* g = ctx->graphic;
    if (!g || !isDrawnInPass(ctx))
        return false;
    g->pushState();
    // Kept for endDraw in a single member: a second beginDraw on this node before its endDraw
    // would lose the program to put back.
    m_programBefore = Vantu::Graphic::getShaderProgram();
    applyDepthState(ctx);
    applyBlend(ctx);
    Vantu::Graphic::setVertexFormat(vertexFormatFlags());
    // setupShader reads colour and alpha back from the graphic for uColor, so they are set before
    // it runs. A colour alpha of 0.5 under a context alpha of 0.5 gives 0.25.
    g->setColor(color.r, color.g, color.b);
    g->setAlpha(float(double(color.a) * ctx->getAlpha()));
    // With NF_ManualMatrix the matrix is used as it stands, and changes of position, rotation or
    // scale do not reach it here.
    if (!(nodeFlags & r2::NF_ManualMatrix))
        syncMatrix();
    ctx->setModelMatrix(matrix);
    Vantu::Graphic::setTexture(kSprite3DFragmentStage, kSprite3DTextureUnit, r2::sharedWhiteTexture());
    setupShader(ctx);
    return true;
}

uint32_t Sprite3D::basicShaderFlags() const
{
    uint32_t flags = r2::kShaderUniformColor;
    if (textured)
        flags |= r2::kShaderTexture | r2::kShaderKillAlpha;
    if (vertexColors)
        flags |= r2::kShaderVertexColor;
    return flags;
}

Vantu::ShaderProgram* Sprite3D::pickShader(r2::RenderContext*)
{
    const uint32_t flags = basicShaderFlags();
    Vantu::ShaderProgram* program = r2::getShader(r2::SF_BASIC, int(flags));
    // Reported once per flag word: the draws after it are skipped without a word.
    if (!program && r2::claimMissingShaderReport(r2::SF_BASIC, int(flags)))
        std::printf("no basic shader with such flags %d\n", int(flags));
    return program;
}

void Sprite3D::setupShader(r2::RenderContext* ctx)
{
    Vantu::ShaderProgram* program = customShader ? customShader : pickShader(ctx);
    if (!program)
        return;
    Vantu::Graphic* g = ctx->graphic;
    // Looked up before it is written: a program without it is reported (once, not at every
    // draw) and left alone.
    Vantu::ShaderParam* param = program->getParam("uColor");
    if (!param && m_reportedNoColor != program)
    {
        m_reportedNoColor = program;
        VANTU_ASSERT(param, "3D sprite program without uColor");
    }
    if (param && g)
    {
        // The depth pass blacks out the colour but keeps the alpha, which a program that drops
        // fragments by alpha still needs to decide where depth is written.
        const bool depthPass = ctx->pass == r2::Pass_EarlyDepth;
        const float c[4] = {depthPass ? 0.0f : g->getRed(), depthPass ? 0.0f : g->getGreen(),
                            depthPass ? 0.0f : g->getBlue(), g->getAlpha()};
        param->setFloats(c, 1);
    }
    // The node's matrix keeps its translation in elements 3, 7 and 11; transposed, it sits in 12,
    // 13 and 14, as a column-major upload expects. A program without uModel is accepted without a
    // report.
    if (Vantu::ShaderParam* model = program->getParam("uModel"))
        model->setMatrix(matrix.transpose().m, Vantu::AL_COLUMN_MAJOR);
    ctx->applyUniforms(program, &shaderValues);
    Vantu::Graphic::setShaderProgram(program);
}

void Sprite3D::endDraw(r2::RenderContext* ctx)
{
    // Set to 0 rather than to the earlier format, so whatever draws next has to choose its own.
    // The program, by contrast, goes back to the one beginDraw found.
    Vantu::Graphic::setVertexFormat(0);
    Vantu::Graphic::setTexture(kSprite3DFragmentStage, kSprite3DTextureUnit, nullptr);
    Vantu::Graphic::setShaderProgram(m_programBefore);
    m_programBefore = nullptr;
    if (ctx->graphic)
        ctx->graphic->popState();
}

// ---- Inspector --------------------------------------------------------------------------------

void Sprite3D::imSprite3D()
{
    // Only the sprite's own headers are hidden for such a node; im has already drawn the Node3D
    // part.
    if (nodeFlags & r2::NF_EditorRendering)
        return;
    ImGui::PushID(this);
    if (ImGui::CollapsingHeader("\uE40A Sprite 3D"))
    {
        ImGui::Checkbox("depthRead", &depthRead);
        ImGui::Checkbox("depthWrite", &depthWrite);
        ImGui::Checkbox("depthOnly", &depthOnly);
        const double lo = 0.0, hi = 2.0;
        ImGui::DragScalar("Alpha", ImGuiDataType_Double, &alpha, 1.0f / 255.0f, &lo, &hi);
        ImGui::ColorEdit4("Color", &color.r);
        // Clamped in a copy, because the combo needs a valid index: a blendMode of 12 shows as 7,
        // Erase, yet the field keeps 12 until the user picks an entry.
        int mode = std::clamp<int>(blendMode, 0, int(Vantu::kNumTransparencyTypes) - 1);
        if (ImGui::Combo("blendmode", &mode, kBlendNames, int(Vantu::kNumTransparencyTypes)))
            blendMode = mode;
    }
    if (ImGui::CollapsingHeader("\uE663 Shader"))
    {
        if (customShader)
            ImGui::Text("\uE002 This Sprite uses a custom shader");
        else
            ImGui::TextColored(ImVec4(1, 0, 0, 1),
                               "\uE002 Default shader editing on Sprite 3D is not currently supported");
        if (ImGui::TreeNode("Shader values"))
        {
            if (shaderValues.isEmpty())
            {
                ImGui::TextColored(ImVec4(1, 0, 0, 1), "\uE002 No shader values");
                if (ImGui::Button("Create"))
                    shaderValues.getOrCreate("");
            }
            else
                shaderValues.imEntries();
            ImGui::TreePop();
        }
    }
    ImGui::PopID();
}

void Sprite3D::im()
{
    // The Node3D inspector (its header, then the node's), then the sprite's own headers.
    Node3D::im();
    imSprite3D();
}

} // namespace r3
