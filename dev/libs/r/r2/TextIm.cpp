// The text node's inspector: the batch inspector, then (with a font) the text panel: font,
// translation key and source text, alignment, colours and colour runs, size and auto-size,
// italic bend, wrap width, drop shadow and outline, and the laid-out glyphs and lines.
//
// The panel edits copies of what setters own (the source text) and checks what may be missing
// (a disposed text has no colour run), so looking at a text never changes it.

#include "r2/Im.h"
#include "r2/Text.h"

#include "rd/Font.h"
#include "rd/FontLib.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <string>
#include <utility>
#include <vector>

namespace r2 {

namespace {

// U+E262, the text section's header.
constexpr const char* kTextHeader = "\xEE\x89\xA2 Text";

constexpr float kFontComboWidth = 150.0f;
constexpr float kItemWidth = 60.0f;
constexpr float kColorWidth = 209.0f;
constexpr float kShadowWidth = 124.0f;
constexpr float kSpacerWidth = 20.0f;
constexpr float kTextEditLines = 5.0f;
// A size of 0 gives the layout a zero scale.
constexpr float kMinFontSize = 1.0f;
constexpr float kMaxFontSize = 200.0f;
// Eight units per pixel dragged.
constexpr float kAutoSizeSpeed = 8.0f;
constexpr int32_t kMaxLineWidth = 1024;
constexpr float kMaxShadowOffset = 16.0f;
constexpr float kMaxOutline = 2.5f;
constexpr float kMaxAlpha = 2.0f;
constexpr ImGuiColorEditFlags kNoAlpha = ImGuiColorEditFlags_NoAlpha;

const r::Color kOpaqueBlack(0.0f, 0.0f, 0.0f, 1.0f);
const r::Color kOpaqueWhite(1.0f, 1.0f, 1.0f, 1.0f);

struct AlignButton
{
    const char* icon;
    int32_t mask; // the bits of its axis
    int32_t bit;  // the bit it sets, 0 for the axis' start
};
// Horizontal then vertical: start, centre, end.
const AlignButton kAlignButtons[] = {
    {"\xEE\x80\x8D", ALIGN_RIGHT | ALIGN_HCENTER, 0},              // U+E00D
    {"\xEE\x80\x8F", ALIGN_RIGHT | ALIGN_HCENTER, ALIGN_HCENTER},  // U+E00F
    {"\xEE\x80\x90", ALIGN_RIGHT | ALIGN_HCENTER, ALIGN_RIGHT},    // U+E010
    {"\xEE\x80\x8C", ALIGN_BOTTOM | ALIGN_VCENTER, 0},             // U+E00C
    {"\xEE\x80\x91", ALIGN_BOTTOM | ALIGN_VCENTER, ALIGN_VCENTER}, // U+E011
    {"\xEE\x80\x95", ALIGN_BOTTOM | ALIGN_VCENTER, ALIGN_BOTTOM},  // U+E015
};
constexpr size_t kButtonsPerAxis = 3;

bool colorEdit(const char* label, r::Color& color)
{
    ImGui::SetNextItemWidth(kColorWidth);
    return ImGui::ColorEdit3(label, &color.r, kNoAlpha);
}

// Each row below may end the text through its setters (the text's rebuild handlers run): a row
// returns false once the guard says it ended, its own ImGui pushes popped, and the panel stops.
bool fontCombo(Text& t, const Node::LifeGuard& guard)
{
    const char* current = t.getFontName();
    ImGui::SetNextItemWidth(kFontComboWidth);
    if (!ImGui::BeginCombo("Font", current ? current : ""))
        return true;
    // Sorted only while the list is open.
    std::vector<std::pair<std::string, rd::Font*>> names = rd::FontLib::get()->getNames();
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < names.size(); ++i)
    {
        ImGui::PushID(int(i));
        const bool selected = names[i].second == t.font;
        if (ImGui::Selectable(names[i].first.c_str(), selected))
        {
            t.setFont(names[i].second);
            if (guard.ended())
            {
                ImGui::PopID();
                ImGui::EndCombo();
                return false;
            }
        }
        if (selected)
            ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return true;
}

bool sourceRows(Text& t, const Node::LifeGuard& guard)
{
    ImGui::TextUnformatted("Text:");
    if (im::InputText("Translation Key", &t.translationKey))
    {
        t.retranslate();
        if (guard.ended())
            return false;
    }
    // A copy: setText replaces the very string the input would be editing.
    std::string source = t.text.c_str();
    const ImVec2 size(ImGui::GetContentRegionAvail().x, kTextEditLines * ImGui::GetFontSize());
    if (im::InputTextMultiline("##textEdit", &source, size))
        t.setText(source.c_str());
    return !guard.ended();
}

bool alignmentRow(Text& t, const Node::LifeGuard& guard)
{
    ImGui::TextUnformatted("Alignement:");
    for (size_t i = 0; i < sizeof(kAlignButtons) / sizeof(kAlignButtons[0]); ++i)
    {
        const AlignButton& b = kAlignButtons[i];
        ImGui::SameLine();
        if (i == kButtonsPerAxis)
        {
            ImGui::Dummy(ImVec2(kSpacerWidth, 0.0f));
            ImGui::SameLine();
        }
        const int32_t axis = t.blockAlign & b.mask;
        const bool active = b.bit ? (axis & b.bit) != 0 : axis == 0;
        im::pushToggleStyle(active);
        const bool clicked = ImGui::Button(b.icon);
        im::popToggleStyle();
        if (clicked)
        {
            t.blockAlign = (t.blockAlign & ~b.mask) | b.bit;
            t.rebuild();
            if (guard.ended())
                return false;
        }
    }
    return true;
}

bool baseColorRows(Text& t, const Node::LifeGuard& guard)
{
    ImGui::TextUnformatted("Base Color:");
    if (t.colors.empty())
    {
        // Disposed and pooled texts have no run at all.
        ImGui::TextDisabled("(no colour run)");
        return true;
    }
    Text::ColorRun& run = t.colors[0];
    ImGui::PushID(0);
    bool changed = colorEdit("color", run.color);
    changed |= ImGui::DragFloat("alpha", &run.color.a, 0.05f, 0.0f, kMaxAlpha, "%.3f");
    ImGui::PopID();
    if (changed)
        t.rebuild();
    return !guard.ended();
}

bool sizeRows(Text& t, const Node::LifeGuard& guard)
{
    float size = t.getFontSize();
    if (ImGui::DragFloat("Font Size", &size, 1.0f, kMinFontSize, kMaxFontSize, "%.3f"))
    {
        t.setFontSize(std::max(size, kMinFontSize));
        if (guard.ended())
            return false;
    }

    Text::AutoSize& a = t.autoSizeInfo;
    bool on = a.targetSize.has_value();
    if (ImGui::Checkbox("autoSize", &on) && !on)
    {
        a.targetSize.reset();
        a.maxWidth.reset();
    }
    if (on)
    {
        ImGui::Indent();
        // Taken from the text once, on the frame auto-size is switched on.
        if (!a.targetSize)
            a.targetSize = int32_t(t.getFontSize());
        int32_t target = *a.targetSize;
        bool changed = ImGui::DragInt("autoSize Target", &target, kAutoSizeSpeed, 0, 0, "%d");
        if (!a.maxWidth)
            a.maxWidth = int32_t(t.width());
        int32_t width = *a.maxWidth;
        changed |= ImGui::DragInt("autoSize Max Width", &width, kAutoSizeSpeed, 0, 0, "%d");
        if (changed)
        {
            a.targetSize = target;
            a.maxWidth = width;
            t.autoSize(double(width), target, -1);
            if (guard.ended())
            {
                ImGui::Unindent();
                return false;
            }
        }
        ImGui::Unindent();
    }

    bool italic = t.italicBend.has_value();
    if (ImGui::Checkbox("italic", &italic))
    {
        t.setItalicBend(italic ? std::optional<int32_t>(0) : std::nullopt, true);
        if (guard.ended())
            return false;
    }
    if (t.italicBend)
    {
        int32_t bend = *t.italicBend;
        if (ImGui::DragInt("italic##bend", &bend, 1.0f, 0, 0, "%d"))
        {
            t.setItalicBend(bend, true);
            if (guard.ended())
                return false;
        }
    }

    int32_t lineWidth = t.requestedMaxWidth;
    if (ImGui::DragInt("Max Line Width (px at 100% scale) ", &lineWidth, 1.0f, -1, kMaxLineWidth, "%d"))
    {
        t.setMaxWidth(lineWidth);
        if (guard.ended())
            return false;
    }
    ImGui::Value("Max Effective line width", int(t.maxWidth));
    return true;
}

bool colorRanges(Text& t, const Node::LifeGuard& guard)
{
    const int32_t length = int32_t(t.text.length());
    for (size_t i = 1; i < t.colors.size(); ++i)
    {
        Text::ColorRun& run = t.colors[i];
        ImGui::PushID(int(i));
        ImGui::Spacing();
        ImGui::Text("Range %d", int(i));
        ImGui::SameLine();
        if (ImGui::Button(im::kIconDelete))
        {
            // The later runs move down; the list is drawn again next frame.
            t.colors.erase(t.colors.begin() + ptrdiff_t(i));
            t.rebuild();
            ImGui::PopID();
            if (guard.ended())
                return false;
            break;
        }
        bool changed = ImGui::SliderInt("start", &run.start, 0, length);
        ImGui::SameLine();
        changed |= ImGui::SliderInt("end", &run.end, -1, length);
        changed |= colorEdit("color", run.color);
        changed |= ImGui::SliderFloat("alpha", &run.color.a, 0.0f, kMaxAlpha, "%.3f");
        ImGui::SameLine();
        changed |= ImGui::Checkbox("multiply", &run.multiply);
        if (changed)
        {
            t.rebuild();
            if (guard.ended())
            {
                ImGui::PopID();
                return false;
            }
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    if (ImGui::Button(im::kIconAdd))
        t.addColorRun(kOpaqueWhite, 0, -1);
    return !guard.ended();
}

bool dropShadowRows(Text& t, const Node::LifeGuard& guard)
{
    if (!t.dropShadow)
    {
        if (ImGui::Button("Add drop shadow"))
            t.addDropShadow(1.0f, 1.0f, kOpaqueBlack);
        return !guard.ended();
    }
    if (!ImGui::TreeNodeEx("Drop Shadow", ImGuiTreeNodeFlags_DefaultOpen))
        return true;
    Text::DropShadow& ds = *t.dropShadow;
    ImGui::SetNextItemWidth(kShadowWidth);
    bool changed = ImGui::SliderFloat2("dx/dy", &ds.dx, 0.0f, kMaxShadowOffset, "%.3f");
    changed |= colorEdit("color", ds.color);
    changed |= ImGui::SliderFloat("alpha", &ds.color.a, 0.0f, kMaxAlpha, "%.3f");
    if (ImGui::Button("Remove drop shadow"))
        t.removeDropShadow();
    else if (changed)
        t.rebuild();
    ImGui::TreePop();
    return !guard.ended();
}

bool outlineRows(Text& t, const Node::LifeGuard& guard)
{
    if (!t.outline)
    {
        if (ImGui::Button("Add outline"))
            t.addOutline(kOpaqueBlack, 1.0f);
        return !guard.ended();
    }
    if (!ImGui::TreeNodeEx("Outline", ImGuiTreeNodeFlags_DefaultOpen))
        return true;
    Text::Outline& ol = *t.outline;
    bool changed = colorEdit("color", ol.color);
    changed |= ImGui::SliderFloat("alpha", &ol.color.a, 0.0f, kMaxAlpha, "%.3f");
    changed |= ImGui::DragFloat("delta", &ol.distance, 0.1f, 0.0f, kMaxOutline, "%.3f");
    if (ImGui::Button("Remove outline"))
        t.removeOutline();
    else if (changed)
        t.rebuild();
    ImGui::TreePop();
    return !guard.ended();
}

void glyphRows(Text& t)
{
    // By uid: the map's own order changes with every rebuild.
    std::vector<std::pair<uint64_t, Text::ElemInfo>> infos(t.elemInfos.begin(), t.elemInfos.end());
    std::sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [uid, info] : infos)
    {
        const bool open = ImGui::TreeNode(std::to_string(uid).c_str());
        if (ImGui::IsItemHovered())
        {
            if (BatchElem* e = t.findElemByUid(uid))
                im::HighlightBatchElem(e);
        }
        if (!open)
            continue;
        ImGui::Text("%s: %" PRIu64, "uid", uid);
        ImGui::Text("%s: %d", "charcode", int(info.codepoint));
        ImGui::Text("%s: %d", "lineIdx", int(info.lineIndex));
        ImGui::TreePop();
    }
}

void lineRows(const Text& t)
{
    for (size_t i = 0; i < t.lineInfos.size(); ++i)
    {
        ImGui::PushID(int(i));
        ImGui::Text("%s: %d", "idx", int(i));
        ImGui::Text("%s: %f", "width", t.lineInfos[i].width);
        ImGui::Text("%s: %f", "bottom", t.lineInfos[i].bottom);
        ImGui::PopID();
    }
}

} // namespace

void Text::im()
{
    Batch::im();
    if (!font)
        return;
    ImGui::PushID(this);
    if (ImGui::CollapsingHeader(kTextHeader))
    {
        ImGui::Indent();
        imSection();
        ImGui::Unindent();
    }
    ImGui::PopID();
}

void Text::imSection()
{
    // The rows' setters may end this text: the panel stops at the row that did, touching
    // nothing of it (its end waits for this guard when it was destroyed).
    const LifeGuard guard(*this);
    ImGui::PushID("textPanel");
    if (!fontCombo(*this, guard) || !sourceRows(*this, guard) || !alignmentRow(*this, guard))
    {
        ImGui::PopID();
        return;
    }
    ImGui::PushItemWidth(kItemWidth);
    ImGui::PushID("colors");
    bool live = baseColorRows(*this, guard) && sizeRows(*this, guard);
    if (live && ImGui::TreeNode("Color Ranges"))
    {
        live = colorRanges(*this, guard);
        ImGui::TreePop();
    }
    ImGui::PopID();
    if (live)
    {
        ImGui::PushID("ds");
        live = dropShadowRows(*this, guard);
        ImGui::PopID();
    }
    if (live)
    {
        ImGui::PushID("ol");
        live = outlineRows(*this, guard);
        ImGui::PopID();
    }
    if (live && ImGui::Button("[DBG]cache"))
    {
        rebuild();
        live = !guard.ended();
    }
    if (!live)
    {
        ImGui::PopItemWidth();
        ImGui::PopID();
        return;
    }
    if (ImGui::TreeNode("elInfos"))
    {
        glyphRows(*this);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("lineInfos"))
    {
        lineRows(*this);
        ImGui::TreePop();
    }
    ImGui::PopItemWidth();
    ImGui::PopID();
}

} // namespace r2
