// The sprite inspector (drawing switches, colour, blend, shader family and the Uber effects), and
// the tile information panel that the drawable inspectors embed.

#include "r2/EffectControls.h"
#include "r2/Im.h"
#include "r2/Sprite.h"
#include "r2/TextureCache.h"
#include "r2/Tile.h"
#include "rd/Anon.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace r2 {
namespace {

constexpr float kItemWidth = 124.0f;
constexpr float kUvWidth = 252.0f;
constexpr float kZOffsetLimit = 100.0f;
const ImVec4 kRed(1.0f, 0.0f, 0.0f, 1.0f);

// Shader values the inspector writes; the shader library reads them by these names.
constexpr const char* kColorAddUniform = "uColorAdd";
constexpr const char* kRgbOffsetUniform = "uRGBOffset";
constexpr const char* kDitherUniform = "uDitherPattern";
constexpr const char* kDissolveProgressUniform = "uDissolveProgress";
constexpr const char* kDissolveZoomUniform = "uDissolveZoom";
constexpr int kColorAddFloats = 4;
constexpr int kRgbOffsetFloats = 6;
constexpr int kDitherFloats = 64;
constexpr float kDissolveStartProgress = 0.2f;
constexpr float kDissolveStartZoom = 30.0f;
constexpr float kRgbOffsetSpeed = 0.001f;
constexpr float kDissolveProgressSpeed = 0.005f;
constexpr float kDissolveZoomSpeed = 0.1f;
constexpr float kDissolveZoomMax = 100.0f;

// The 8 by 8 Bayer ordered-dither matrix, row by row.
constexpr std::array<float, kDitherFloats> kBayer = {0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
                                                     12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
                                                     3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25,
                                                     15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

// TileInfo ranges.
constexpr float kPivotRatioSpeed = 0.1f;
constexpr float kPivotRatioLimit = 4.0f;
constexpr float kTileFieldSpeed = 0.1f;
constexpr double kTileFieldLimit = 100.0;

// An effect bit switched by a checkbox; true when this frame's click switched it.
bool flagCheckbox(const char* label, uint32_t& flags, uint32_t bit)
{
    bool on = (flags & bit) != 0;
    if (!ImGui::Checkbox(label, &on))
        return false;
    flags = on ? (flags | bit) : (flags & ~bit);
    return true;
}

// The sprite's float-array value when it has at least count floats, copied into out; else out
// keeps the defaults given.
void readFloats(const Sprite& sprite, const char* name, float* out, int count)
{
    const rd::Anon* value = sprite.getShaderValue(name);
    if (value && value->kind == rd::kAnonFloatArray && value->getCount() >= count)
        std::copy(value->getFloats(), value->getFloats() + count, out);
}

float readFloat(const Sprite& sprite, const char* name, float def)
{
    const rd::Anon* value = sprite.getShaderValue(name);
    if (value && value->kind == rd::kAnonFloat)
        return value->getFloat();
    if (value && value->kind == rd::kAnonFloatArray && value->getCount() >= 1)
        return value->getFloats()[0];
    return def;
}

void spriteSection(Sprite& s)
{
    if (!ImGui::CollapsingHeader("\uE40A Sprite"))
        return;
    ImGui::Indent();
    ImGui::PushItemWidth(kItemWidth);
    ImGui::Combo("Tex Filtering##spr", &s.texFiltering, kTexFilterNames, kTexFilterCount);
    ImGui::Checkbox("forceBasicPass", &s.forceBasicPass);
    ImGui::Checkbox("depthRead", &s.depthRead);
    ImGui::Checkbox("depthWrite", &s.depthWrite);
    ImGui::Checkbox("depthGreater", &s.depthGreater);
    ImGui::Checkbox("killAlpha", &s.killAlpha);
    if (s.customProgram)
    {
        ImGui::SameLine();
        im::Warning("Be careful, killAlpha doesn't work with overridden shaders");
    }
    ImGui::Checkbox("useSimpleZ", &s.useSimpleZ);
    if (!s.useSimpleZ)
    {
        ImGui::DragFloat("Z Top Offset", &s.zTop, 1.0f, -kZOffsetLimit, kZOffsetLimit, "%.3f");
        ImGui::DragFloat("Z Bottom Offset", &s.zBottom, 1.0f, -kZOffsetLimit, kZOffsetLimit, "%.3f");
    }
    ImGui::ColorPicker4("Color", &s.color.r);
    im::SpriteBlendModeCombo(&s);
    ImGui::PopItemWidth();
    ImGui::Unindent();
}

void colorMatrixEffect(Sprite& s)
{
    flagCheckbox("Color matrix", s.shaderFlags, kShaderColorMatrix);
    if (!(s.shaderFlags & kShaderColorMatrix))
        return;
    ColorMatrixControl::Floats m = ColorMatrixControl::kIdentity;
    readFloats(s, kColorMatrixUniform, m.data(), kColorMatrixFloats);
    if (im::colorMatrixControlFor(s.uid, m.data(), im::CMP_Sprite))
        s.replaceShaderValue(kColorMatrixUniform, m.data(), kColorMatrixFloats);
}

void colorAddEffect(Sprite& s)
{
    flagCheckbox("Color Add", s.shaderFlags, kShaderColorAdd);
    if (!(s.shaderFlags & kShaderColorAdd))
        return;
    float color[kColorAddFloats] = {0.0f, 0.0f, 0.0f, 0.0f};
    readFloats(s, kColorAddUniform, color, kColorAddFloats);
    if (ImGui::ColorPicker4("color", color))
        s.setShaderValue(kColorAddUniform, color, kColorAddFloats);
}

void glitchEffect(Sprite& s)
{
    flagCheckbox("Glitch", s.shaderFlags, kShaderGlitch);
    if (!(s.shaderFlags & kShaderGlitch))
        return;
    GlitchParams glitch;
    glitch.enabled = true;
    glitch.fromSprite(&s);
    if (glitch.im())
        glitch.applyTo(&s);
}

void vignetteEffect(Sprite& s)
{
    bool on = (s.shaderFlags & kShaderVignette) != 0;
    if (ImGui::Checkbox("Vignette", &on))
    {
        VignetteParams start;
        if (on)
        {
            start.enable(&s);
            start.applyTo(&s);
        }
        else
        {
            // The render-resolution bit may serve other effects: only the vignette's goes.
            s.shaderFlags &= ~uint32_t(kShaderVignette);
        }
    }
    if (!(s.shaderFlags & kShaderVignette))
        return;
    VignetteParams vignette;
    vignette.fromSprite(&s);
    ImGui::Indent();
    if (vignette.im())
        vignette.applyTo(&s);
    ImGui::Unindent();
}

void rgbOffsetEffect(Sprite& s)
{
    flagCheckbox("RGB Offset", s.shaderFlags, kShaderRgbOffset);
    if (!(s.shaderFlags & kShaderRgbOffset))
        return;
    float offsets[kRgbOffsetFloats] = {};
    readFloats(s, kRgbOffsetUniform, offsets, kRgbOffsetFloats);
    bool changed = ImGui::DragFloat2("Red offsets", &offsets[0], kRgbOffsetSpeed, 0.0f, 0.0f, "%.3f");
    changed |= ImGui::DragFloat2("Green offsets", &offsets[2], kRgbOffsetSpeed, 0.0f, 0.0f, "%.3f");
    changed |= ImGui::DragFloat2("Blue offsets", &offsets[4], kRgbOffsetSpeed, 0.0f, 0.0f, "%.3f");
    if (changed)
        s.replaceShaderValue(kRgbOffsetUniform, offsets, kRgbOffsetFloats);
}

void ditheringEffect(Sprite& s)
{
    if (flagCheckbox("Dithering", s.shaderFlags, kShaderDithering))
        s.setShaderValue(kDitherUniform, kBayer.data(), kDitherFloats);
}

void chooseDissolveTexture(Sprite& s)
{
    std::string chosen;
    if (!rs::openFileDialog({{"PNG File Format (.png)", "*.png"}, {"JPG File Format (.jpg)", "*.jpg"}}, chosen,
                            "sample.png"))
        return;
    std::string relative;
    if (!im::dataRelativePath(chosen, relative))
        return;
    // The texture cache keeps the texture: the sprite only points at it. Named by its path, as
    // the tile library names its pages, so that picking the file again finds it there.
    if (Vantu::Texture* texture = loadTexture(relative, TF_LINEAR, true, false))
    {
        texture->setPath(relative.c_str());
        s.secondTexture = texture;
    }
    else
        traceWarning(("dissolve texture: cannot load " + relative + ", the previous one stays").c_str());
}

// False when the effect list ends for this frame.
bool dissolveEffect(Sprite& s)
{
    if (flagCheckbox("Dissolve", s.shaderFlags, kShaderDissolve))
    {
        s.setShaderValue(kDissolveProgressUniform, kDissolveStartProgress);
        s.setShaderValue(kDissolveZoomUniform, kDissolveStartZoom);
    }
    if (!(s.shaderFlags & kShaderDissolve))
        return true;
    float progress = readFloat(s, kDissolveProgressUniform, kDissolveStartProgress);
    if (ImGui::DragFloat("Amount", &progress, kDissolveProgressSpeed, 0.0f, 1.0f, "%.3f"))
        s.setShaderValue(kDissolveProgressUniform, progress);
    float zoom = readFloat(s, kDissolveZoomUniform, kDissolveStartZoom);
    if (ImGui::DragFloat("Scale", &zoom, kDissolveZoomSpeed, 0.0f, kDissolveZoomMax, "%.3f"))
        s.setShaderValue(kDissolveZoomUniform, zoom);
    flagCheckbox("Show Noise", s.shaderFlags, kShaderRenderNoise);
    if (flagCheckbox("Use Texture", s.shaderFlags, kShaderDissolveUseTexture) &&
        !(s.shaderFlags & kShaderDissolveUseTexture))
        return false;
    if ((s.shaderFlags & kShaderDissolveUseTexture) && ImGui::Button("Select Dissolve Texture"))
        chooseDissolveTexture(s);
    return true;
}

void uberEffects(Sprite& s)
{
    colorMatrixEffect(s);
    colorAddEffect(s);
    glitchEffect(s);
    vignetteEffect(s);
    rgbOffsetEffect(s);
    flagCheckbox("Anti-aliasing ( FXAA )", s.shaderFlags, kShaderFxaa);
    ditheringEffect(s);
    dissolveEffect(s);
}

void shaderValuesTree(Sprite& s)
{
    if (!ImGui::TreeNode("Shader values"))
        return;
    if (s.shaderValues.isEmpty())
    {
        ImGui::PushStyleColor(ImGuiCol_Text, kRed);
        ImGui::TextWrapped("\uE002 No shader values");
        ImGui::PopStyleColor();
        if (ImGui::Button("Create"))
            s.shaderValues.head = rd::Anon::make();
    }
    // Its own "Create" would repeat the one above.
    if (!s.shaderValues.isEmpty())
        s.shaderValues.im();
    ImGui::TreePop();
}

void shaderSection(Sprite& s)
{
    if (!ImGui::CollapsingHeader("\uE663 Shader"))
        return;
    ImGui::Indent();
    if (s.customProgram)
    {
        ImGui::PushStyleColor(ImGuiCol_Text, kRed);
        ImGui::TextWrapped("\uE002 This Sprite uses a custom shader");
        if (ImGui::Button("\uE002 Remove"))
            s.customProgram = nullptr;
        ImGui::PopStyleColor();
    }
    else
    {
        ImGui::PushItemWidth(kItemWidth);
        ImGui::Combo("Shader", &s.shader, kShaderFamilyNames, kShaderFamilyCount);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", "\uE0C9 Performances are much better than filters.\nMSDF are for texts usually");
        if (s.shader == SF_UBER)
            uberEffects(s);
        ImGui::PopItemWidth();
    }
    shaderValuesTree(s);
    ImGui::Unindent();
}

// The tile's pivot as a ratio of its size; 0 on an axis of no size.
void pivotRatio(const Tile& t, float out[2])
{
    out[0] = t.width != 0.0 ? float(-t.dx / t.width) : 0.0f;
    out[1] = t.height != 0.0 ? float(-t.dy / t.height) : 0.0f;
}

bool dragPair(const char* label, double& a, double& b, const char* format)
{
    double v[2] = {a, b};
    if (!im::DragDouble2(label, v, kTileFieldSpeed, -kTileFieldLimit, kTileFieldLimit, format))
        return false;
    a = v[0];
    b = v[1];
    return true;
}

// A texture whose guard word is gone is one that was destroyed under the tile.
bool textureLooksValid(const Vantu::Texture* texture)
{
    const uint32_t word = texture->m_magicSignature;
    return word == Vantu::MagicSignature::VALID || word == Vantu::MagicSignature::VALID_BREAK;
}

void textureRows(const Tile& t)
{
    const Vantu::Texture* tex = t.texture;
    if (!tex)
    {
        ImGui::TextUnformatted("No Texture !!!");
        return;
    }
    if (!textureLooksValid(tex))
    {
        im::Error("INVALID Texture");
        return;
    }
    ImGui::Text("tex  name   : %s", tex->getResourceName().c_str());
    if (!tex->getDescription().empty())
        ImGui::Text("tex  dname  : %s", tex->getDescription().c_str());
    ImGui::Text("tex  id     : 0x%x", tex->getResourceId());
    im::Value("tex  size", int32_t(tex->getWidth()), int32_t(tex->getHeight()));
    im::Value("tile size", int32_t(t.width), int32_t(t.height));
}

} // namespace

void Sprite::im()
{
    Node::im();
    if (nodeFlags & NF_EditorRendering)
        return;
    // Each sprite keeps its own open sections.
    ImGui::PushID(this);
    spriteSection(*this);
    shaderSection(*this);
    ImGui::PopID();
}

namespace im {

void tilePreview(Tile* tile)
{
    if (!tile)
        return;
    // Pooled tiles may carry a negative initial size.
    float width = float(std::max(0.0, std::floor(tile->width)));
    float height = float(std::max(0.0, std::floor(tile->height)));
    const float windowWidth = ImGui::GetWindowWidth();
    if (width > windowWidth && width > 0.0f)
    {
        const float shown = windowWidth * 0.25f;
        height *= shown / width;
        width = shown;
    }
    TileImage(tile, ImVec2(width, height));
    if (tile->debugName && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tile->debugName);
}

bool TileInfo(Tile* tile, bool previewOpen, bool canPick)
{
    if (!tile)
        return false;
    bool changed = false;
    ImGui::PushID(tile);
    ImGui::TextUnformatted("Tile info:");
    ImGui::Indent();
    if (ImGui::TreeNodeEx("Preview", previewOpen ? ImGuiTreeNodeFlags_DefaultOpen : 0))
    {
        if (tile->debugName)
            Value("debug name", tile->debugName);
        tilePreview(tile);
        ImGui::TreePop();
    }
    textureRows(*tile);
    ImGui::Text("%s: %d", "uid", tile->uid);
    ImGui::PushItemWidth(kItemWidth);
    ImGui::Separator();
    if (ImGui::Button("Flip X"))
    {
        tile->flipX();
        changed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Flip Y"))
    {
        tile->flipY();
        changed = true;
    }
    if (canPick)
    {
        ImGui::SameLine();
        if (ImGui::Button("Pick tile"))
        {
            pickTileRef(tile);
            changed = true;
        }
    }
    ImGui::Separator();
    float ratio[2];
    pivotRatio(*tile, ratio);
    if (ImGui::DragFloat2("pivot - ratio ()", ratio, kPivotRatioSpeed, -kPivotRatioLimit, kPivotRatioLimit, "%.3f"))
    {
        tile->setCenterRatio(ratio[0], ratio[1]);
        changed = true;
    }
    changed |= dragPair("pivot - pixel", tile->dx, tile->dy, "%0.3lf");
    changed |= dragPair("xy", tile->x, tile->y, "%0.3lf");
    changed |= dragPair("size", tile->width, tile->height, "%0.3lf");
    ImGui::PopItemWidth();
    ImGui::SetNextItemWidth(kUvWidth);
    double uv[4] = {tile->u1, tile->v1, tile->u2, tile->v2};
    if (DragDouble4("uv", uv, kTileFieldSpeed, -kTileFieldLimit, kTileFieldLimit, "%.3lf"))
    {
        tile->setUVOnly(uv[0], uv[1], uv[2], uv[3]);
        changed = true;
    }
    ImGui::Unindent();
    ImGui::PopID();
    return changed;
}

bool dataRelativePath(const std::string& chosen, std::string& out)
{
    std::string path = chosen;
    // Only a Windows-style path has its separators turned: on Linux "\" is part of a name.
    if (path.find('/') == std::string::npos)
        std::replace(path.begin(), path.end(), '\\', '/');
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    const std::string base = files ? files->getBasePath() : std::string();
    std::error_code ec;
    const std::filesystem::path root =
        std::filesystem::weakly_canonical(std::filesystem::absolute(base.empty() ? "." : base, ec), ec);
    const std::filesystem::path file = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    const std::filesystem::path relative = ec ? std::filesystem::path() : file.lexically_relative(root);
    const std::string text = relative.generic_string();
    if (text.empty() || text == "." || text.rfind("..", 0) == 0 || relative.is_absolute())
    {
        traceWarning(("not below the data folder, not loaded: " + chosen).c_str());
        return false;
    }
    out = text;
    return true;
}

} // namespace im

} // namespace r2
