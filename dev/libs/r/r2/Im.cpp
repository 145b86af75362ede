#include "r2/Im.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "r2/Tile.h"
#include "rd/Promise.h"
#include "rd/TileRef.h"

#include <imgui.h>

#include <any>
#include <cinttypes>
#include <deque>

namespace r2::im {

void Text(const Vantu::Str& text)
{
    ImGui::TextUnformatted(text.c_str());
}

void Text(const std::string& text)
{
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
}

void Value(const char* label, const char* value)
{
    ImGui::Text("%s: %s", label ? label : "", value ? value : "");
}

void Value(const char* label, const Vantu::Str& value)
{
    Value(label, value.c_str());
}

void Value(const char* label, const std::string& value)
{
    Value(label, value.c_str());
}

void Value(const char* label, double value)
{
    ImGui::Text("%s: %f", label, value);
}

void Value(const char* label, uint64_t value)
{
    ImGui::Text("%s: %" PRIu64, label, value);
}

void Value(const char* label, const std::vector<std::string>& items)
{
    std::string line = label ? label : "";
    for (size_t i = 0; i < items.size(); ++i)
        line += (i == 0 ? " " : ", ") + items[i];
    ImGui::TextUnformatted(line.c_str());
}

bool TreeNode(const Vantu::Str& label)
{
    return ImGui::TreeNode(label.c_str());
}

bool TreeNode(const std::string& label)
{
    return ImGui::TreeNode(label.c_str());
}

namespace {

// Filter and wrap bits as the tooltip reads them.
constexpr uint32_t kNearestBits = 0x1500;
constexpr uint32_t kAnisotropicBits = 0xA00;
constexpr uint32_t kClampBits = 0xA8;
constexpr uint32_t kMirrorBits = 0x54;

void valueRow(const char* label, int value)
{
    ImGui::Text("%s: %d", label, value);
}

} // namespace

void TextureInfo(const Vantu::Texture* texture)
{
    if (!texture)
        return;
    ImGui::NewLine();
    const Vantu::TextureFormat format = texture->getFormat();
    valueRow("Format", int(uint32_t(format)));
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", Vantu::TextureFormat::GetName(format));
    valueRow("nb Channels", int(Vantu::TextureFormat::GetNumChannels(format)));
    const uint32_t flags = texture->getFlags();
    ImGui::Text("%s: %u", "Flags", flags);
    if (ImGui::IsItemHovered())
    {
        const bool linear = (flags & kNearestBits) != 0 || (flags & kAnisotropicBits) == 0;
        const char* wrap = (flags & kClampBits) ? "clamp " : (flags & kMirrorBits) ? "mirror " : "repeat ";
        ImGui::SetTooltip("%s%s", linear ? "filter:linear " : "filter:aniso ", wrap);
    }
    valueRow("Type", int(texture->getType()));
    valueRow("Width", int(texture->getWidth()));
    valueRow("Height", int(texture->getHeight()));
    valueRow("LWidth", int(float(texture->getWidth()) * texture->getScaleFactor()));
    valueRow("LHeight", int(float(texture->getHeight()) * texture->getScaleFactor()));
    valueRow("Array Size", int(texture->getArraySize()));
}

} // namespace r2::im

// ---- Tile images and the tile picker ------------------------------------------------------

namespace r2::im {

namespace {

constexpr const char* kIconError = "\xEE\x80\x82"; // U+E002
const ImVec4 kErrorRed(1.0f, 0.0f, 0.0f, 1.0f);

// Image records live until Dear ImGui has drawn the frame that uses them.
std::deque<Vantu::ShadedTexture> s_imageRecords;
int s_imageRecordsFrame = -1;

} // namespace

Vantu::ShadedTexture* imageOf(Vantu::Texture* texture)
{
    if (s_imageRecordsFrame != ImGui::GetFrameCount())
    {
        s_imageRecords.clear();
        s_imageRecordsFrame = ImGui::GetFrameCount();
    }
    s_imageRecords.emplace_back();
    s_imageRecords.back().m_texture = texture;
    return &s_imageRecords.back();
}

void TileImage(const r2::Tile* tile, const ImVec2& size, const ImVec4& tint)
{
    if (!tile || !tile->texture)
    {
        ImGui::TextColored(kErrorRed, "%s", kIconError);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("No tile to display");
        return;
    }
    ImGui::Image(static_cast<ImTextureID>(imageOf(tile->texture)), size, ImVec2(float(tile->u1), float(tile->v1)),
                 ImVec2(float(tile->u2), float(tile->v2)), tint, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
}

rd::Promise* pickTile(rd::TileRef& ref)
{
    rd::Promise* promise = rd::Promise::create()->autoReleased();
    promise->then([&ref](rd::Promise*, std::any value) -> std::any {
        // Anything but a tile (a rejection's text, an empty value) leaves the reference alone.
        r2::Tile* const* picked = std::any_cast<r2::Tile*>(&value);
        if (picked && *picked)
        {
            if (!ref.tile)
                ref.reset();
            ref.tile->copy(**picked);
        }
        return value;
    });
    return promise;
}

} // namespace r2::im

// ---- Tile drawing for filter results ----------------------------------------------------------

#include "r2/GpuObjects.h"
#include "r2/RenderContext.h"
#include "r2/Tile.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"

namespace r2::im {
namespace {

constexpr uint8_t kTileStage = 1;
constexpr uint8_t kTileSlot = 0;
constexpr uint32_t kTileVertexFormat = Vantu::kVertexFormatPosition | Vantu::kVertexFormatTexcoord0;
constexpr uint32_t kTileTriangles = 2;

} // namespace

bool drawFilterTile(RenderContext& ctx, const Vantu::Matrix44& model, Tile* tile)
{
    Vantu::Graphic* g = ctx.graphic;
    Vantu::GraphicContext* gc = RenderContext::getGraphicContext();
    if (!g || !gc || !tile || !tile->texture)
        return false;
    ctx.push();
    g->pushState();
    Vantu::ShaderProgram* programBefore = Vantu::Graphic::getShaderProgram();
    Vantu::Graphic::setDepthState(GpuObjects::depthNone);
    Vantu::Graphic::setVertexFormat(kTileVertexFormat);
    gc->SetTexture(kTileStage, kTileSlot, tile->texture);
    // After the texture: the blend follows whether it is premultiplied.
    g->setBlendMode(Vantu::TT_ALPHA);
    g->applyBlendMode();
    // No program: the draw picks the basic shader for the texture, colour and opacity.
    Vantu::Graphic::setShaderProgram(nullptr);
    ctx.setModelMatrix(model);
    ctx.setViewMatrix(ctx.view);
    ctx.setProjectionMatrix(ctx.projection);
    const float x0 = float(tile->dx), y0 = float(tile->dy);
    const float x1 = float(tile->dx + tile->width), y1 = float(tile->dy + tile->height);
    const float u1 = float(tile->u1), v1 = float(tile->v1), u2 = float(tile->u2), v2 = float(tile->v2);
    const float quad[] = {
        x0, y0, 0.0f, u1, v1, //
        x1, y0, 0.0f, u2, v1, //
        x0, y1, 0.0f, u1, v2, //
        x1, y1, 0.0f, u2, v2,
    };
    g->drawPrimitives(uint8_t(Vantu::PrimitiveType::TriangleStrip), kTileTriangles, quad);
    ++ctx.drawCalls;
    Vantu::Graphic::setVertexFormat(0);
    gc->SetTexture(kTileStage, kTileSlot, nullptr);
    Vantu::Graphic::setShaderProgram(programBefore);
    g->popState();
    ctx.pop();
    return true;
}

} // namespace r2::im
