// The inspectors of the filters a node can carry, the Gaussian-blur and bloom settings panels, and
// the colour-matrix control with its per-object registry.
//
// Viewing never changes what is viewed: the colour-matrix control recomputes its matrix only when
// one of its values changes, and a per-object control starts from the object's own matrix.

#include "r2/Filter.h"
#include "r2/GaussianBlur.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/RenderBuffer.h"
#include "r2/BlurPass.h"
#include "r2/filter/Bloom.h"
#include "r2/filter/Blur.h"
#include "r2/filter/ColorMatrix.h"
#include "r2/filter/Glow.h"

#include "extern/imgui/4-menus/imgui_user.h"

#include <imgui.h>

#include <cstdio>
#include <map>
#include <utility>

namespace r2 {
namespace {

// Item widths in pixels. PushItemWidth holds for every item until its pop, while SetNextItemWidth
// covers only the next one, so a single wide field can sit inside a narrow group.
constexpr float kWidthNarrow = 124.0f;
constexpr float kWidthColor = 188.0f;
constexpr float kWidthBlit = 200.0f;
constexpr float kWidthMul = 276.0f;
constexpr float kWidthModeCombo = 150.0f;
constexpr float kWidthHsv = 80.0f;
constexpr float kWidthRows = 252.0f;
constexpr float kWidthColumns = 122.0f;
constexpr float kModeSpacing = 10.0f;
// Rows and columns of the colour matrix. Its square, 16, has to equal kColorMatrixFloats, because
// the loops below index the flat array as row * 4 + column.
constexpr int kMatrixSide = 4;
constexpr const char* kMatrixFormat = "%5.2f";
// U+E14D, the copy icon.
constexpr const char* kIconCopy = "\xEE\x85\x8D";

// Blur ranges.
constexpr float kBlurSpeed = 0.25f;
constexpr float kBlurSizeMax = 75.0f;
constexpr float kBlurOffsetMax = 16.0f;
constexpr float kDividerSpeed = 0.025f;
constexpr float kDividerMin = 0.25f;
constexpr float kDividerMax = 16.0f;

// Glow ranges; a drag speed of 0 lets Dear ImGui take a hundredth of the range.
constexpr float kFilterIntensityMin = 0.001f;
constexpr float kFilterIntensityMax = 100.0f;
constexpr ImGuiColorEditFlags kHdrFlags = ImGuiColorEditFlags_HDR | ImGuiColorEditFlags_Float;
// Pins the combined value, so a Dear ImGui whose flag bits are numbered differently stops the
// build here instead of silently changing the pickers.
static_assert(kHdrFlags == 0x1080000);
constexpr ImGuiColorEditFlags kColumnFlags = ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoOptions |
                                             ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                             ImGuiColorEditFlags_NoSidePreview;
// The same pin for the column pickers: 2 + 8 + 32 + 128 + 256 = 426, in the order the flags are
// listed.
static_assert(kColumnFlags == 426);

// Bloom ranges and presets.
constexpr float kBloomSpeed = 0.1f;
// The bloom size and offset limits, and kBloomSpeed, also serve GaussianBlurCtrl::im, so changing
// them here changes that panel too.
constexpr float kBloomSizeMax = 80.0f;
constexpr float kBloomOffsetMax = 100.0f;
constexpr float kBloomFineSpeed = 0.01f;
constexpr float kBloomPassMax = 2.0f;
constexpr float kBloomIntensityMax = 256.0f;
constexpr float kLumSpeed = 0.05f;
constexpr float kLumLimit = 2.2f;

// One preset button of Bloom::Settings::im. The single size goes to both dx and dy. The white mul
// that a preset also sets is not stored here, as it is the same for all of them.
struct BloomPreset
{
    const char* name;
    float size;
    float offsetScale;
    float intensity;
    float pass;
};
constexpr BloomPreset kBloomPresets[] = {
    {"neutral", 0.0f, 1.0f, 1.0f, 0.75f},
    {"fast", 16.0f, 1.5f, 1.5f, 0.75f},
    {"abused", 64.0f, 1.33f, 16.0f, 0.33f},
};

// Colour-matrix control ranges and defaults.
constexpr float kHueMax = 360.0f;
constexpr float kSatValLimit = 2.0f;
constexpr float kRatioSpeed = 0.01f;
constexpr float kRatioMax = 2.0f;
constexpr float kRowSpeed = 0.01f;
constexpr float kRowMin = -1.0f;
constexpr float kRowMax = 2.0f;
// The same values as the member initialisers of ratioNew and ratioOld in ColorMatrixControl.
// Change them together, or Reset no longer gives the ratios of a fresh control.
constexpr float kDefaultRatioNew = 0.8f;
constexpr float kDefaultRatioOld = 0.2f;

const char* const kColumnCaptions[kMatrixSide] = {"Color R:", "Color G:", "Color B:", "Color A:"};
const char* const kColumnIds[kMatrixSide] = {"ColorR", "ColorG", "ColorB", "ColorA"};
// Everything from ## on is hidden by Dear ImGui but still counts for the id, so the four rows show
// no label and yet stay distinct widgets.
const char* const kRowIds[kMatrixSide] = {"##1", "##2", "##3", "##4"};

// The label needs a distinct part after ## wherever two of these combos share an id scope, since
// the visible texts are much alike.
bool textureFilterCombo(const char* label, int32_t* filter)
{
    return ImGui::Combo(label, filter, kTexFilterNames, kTexFilterCount);
}

// An integer switch shown as a slider whose text names the value.
bool namedSlider(const char* label, int32_t* value, const char* offName, const char* onName)
{
    // The name is passed as the slider's number format; having no % in it, it is shown as it
    // stands. Any value other than 1 shows offName.
    return ImGui::SliderInt(label, value, 0, 1, *value == 1 ? onName : offName);
}

// Appends one assignment line: the prefix "ctrl.hue = " and the value 0.5 give "ctrl.hue =
// 0.500000f;". The longest float in %f form takes 47 characters with its sign, so 64 are enough.
void appendNumber(std::string& out, const char* prefix, float value)
{
    char number[64];
    std::snprintf(number, sizeof(number), "%f", double(value));
    out += prefix;
    out += number;
    out += "f;\n";
}

// Ends with the semicolon and line break, so a caller puts only the left side of the assignment
// before it and nothing after.
std::string colorText(const r::Color& c)
{
    char text[160];
    std::snprintf(text, sizeof(text), "r::Color( %f,%f,%f,%f );\n", double(c.r), double(c.g), double(c.b), double(c.a));
    return text;
}

// The control's matrix column as a colour, and back.
void readColumn(const ColorMatrixControl::Floats& m, int column, float out[4])
{
    // The matrix is stored row by row, so a column is every fourth float: column 1 reads elements
    // 1, 5, 9 and 13.
    for (int row = 0; row < kMatrixSide; ++row)
        out[row] = m[size_t(row * kMatrixSide + column)];
}

// The inverse of readColumn. Without withAlphaRow the last row is left alone: column 1 then writes
// elements 1, 5 and 9 and keeps 13.
void writeColumn(ColorMatrixControl::Floats& m, int column, const float in[4], bool withAlphaRow)
{
    for (int row = 0; row < kMatrixSide; ++row)
    {
        if (row < kMatrixSide - 1 || withAlphaRow)
            m[size_t(row * kMatrixSide + column)] = in[row];
    }
}

// Two views of the same 16 floats: four draggable rows, then one colour picker per column. The
// rows come first and edit the matrix in place, so the pickers read values already changed in this
// frame.
bool matrixModeFields(ColorMatrixControl& c)
{
    bool changed = false;
    ImGui::PushItemWidth(kWidthRows);
    for (int row = 0; row < kMatrixSide; ++row)
        changed |= ImGui::DragFloat4(kRowIds[row], &c.matrix[size_t(row * kMatrixSide)], kRowSpeed, kRowMin, kRowMax,
                                     "%.3f");
    ImGui::PopItemWidth();
    ImGui::PushItemWidth(kWidthColumns);
    for (int column = 0; column < kMatrixSide; ++column)
    {
        // Odd columns stay on the line of the one before, which lays the pickers out two by two.
        // The group around caption and picker is what makes SameLine place them as one block.
        if (column % 2 == 1)
            ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::TextUnformatted(kColumnCaptions[column]);
        float colour[4];
        readColumn(c.matrix, column, colour);
        // Without alpha the picker leaves the fourth float alone: the alpha row stays.
        if (ImGui::ColorPicker4(kColumnIds[column], colour, kColumnFlags))
        {
            writeColumn(c.matrix, column, colour, false);
            changed = true;
        }
        ImGui::EndGroup();
    }
    ImGui::PopItemWidth();
    return changed;
}

// Per-object controls by (object uid, purpose); entries stay for the run.
using ControlKey = std::pair<uint64_t, int32_t>;
// Created on first use. A std::map keeps references to its entries valid when others are added, so
// a caller may hold on to its control while the registry grows.
std::map<ControlKey, ColorMatrixControl>& objectControls()
{
    static std::map<ControlKey, ColorMatrixControl> controls;
    return controls;
}

// Writes the matrix transposed, in the order the shader values and ColorMatrixControl use: for r =
// 0 and c = 3, out[3] takes m.m[12]. The output must have room for 16 floats.
void copyToUpload(const Vantu::Matrix44& m, float* out)
{
    for (int r = 0; r < kMatrixSide; ++r)
    {
        for (int c = 0; c < kMatrixSide; ++c)
            out[kMatrixSide * r + c] = m.m[kMatrixSide * c + r];
    }
}

// Undoes copyToUpload: m.m[12] takes in[3] again, so a matrix sent through both comes back
// unchanged. The two index expressions must be changed together.
void copyFromUpload(const float* in, Vantu::Matrix44& m)
{
    for (int r = 0; r < kMatrixSide; ++r)
    {
        for (int c = 0; c < kMatrixSide; ++c)
            m.m[kMatrixSide * c + r] = in[kMatrixSide * r + c];
    }
}

} // namespace

// ---- Colour-matrix control ----------------------------------------------------------------------

bool ColorMatrixControl::im()
{
    bool changed = false;
    ImGui::PushID("Color Matrix Settings");
    int32_t modeIndex = int32_t(mode);
    ImGui::SetNextItemWidth(kWidthModeCombo);
    // Picking the entry that is already current does not count as a change, so it cannot trigger
    // the recompute below.
    if (ImGui::Combo("Mode", &modeIndex, kColorMatrixModeNames, kColorMatrixModeCount) && modeIndex != int32_t(mode))
    {
        mode = ColorMatrixMode(modeIndex);
        changed = true;
    }
    // Works on the mode just chosen, so the new mode's fields appear in the same frame. The modes
    // without a case of their own, Matrix among them, get the matrix editor.
    switch (mode)
    {
    case ColorMatrixMode::HSV:
        ImGui::PushItemWidth(kWidthHsv);
        changed |= ImGui::SliderFloat("hue", &hue, 0.0f, kHueMax, "%0.2f");
        ImGui::SameLine();
        changed |= ImGui::SliderFloat("sat", &sat, -kSatValLimit, kSatValLimit, "%0.2f");
        ImGui::SameLine();
        changed |= ImGui::SliderFloat("val", &val, -kSatValLimit, kSatValLimit, "%0.2f");
        ImGui::PopItemWidth();
        break;
    case ColorMatrixMode::Colorize:
        ImGui::TextUnformatted("Tint:");
        ImGui::PushItemWidth(kWidthColor);
        changed |= ImGui::DragFloat("Ratio New", &ratioNew, kRatioSpeed, 0.0f, kRatioMax, "%.3f");
        changed |= ImGui::DragFloat("Ratio Old", &ratioOld, kRatioSpeed, 0.0f, kRatioMax, "%.3f");
        changed |= ImGui::ColorEdit4("color", &tint.r);
        ImGui::PopItemWidth();
        break;
    default: changed |= matrixModeFields(*this); break;
    }
    if (ImGui::Button("Reset"))
    {
        // The identity lasts only in the Matrix mode. In HSV and Colorize the recompute at the end
        // replaces it with a matrix made from the values reset here. The mode itself is kept.
        matrix = kIdentity;
        hue = 0.0f;
        sat = 1.0f;
        val = 1.0f;
        ratioNew = kDefaultRatioNew;
        ratioOld = kDefaultRatioOld;
        changed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(kIconCopy))
        ImGui::SetClipboardText(sourceText().c_str());
    // Refers to the last item submitted, so it has to follow the copy button directly.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Copy as source");
    // Only a change recomputes: a control opened on a stored matrix leaves it as it is.
    if (changed && !(mode == ColorMatrixMode::Matrix))
        computeMatrix();
    ImGui::PopID();
    return changed;
}

// Writes only what the current mode needs to rebuild the matrix, plus the ratios and tint in the
// HSV mode. The closing sync line carries {obj} as a placeholder, to be replaced by the sprite
// after pasting.
std::string ColorMatrixControl::sourceText() const
{
    std::string out = "r2::ColorMatrixControl ctrl;\n";
    switch (mode)
    {
    case ColorMatrixMode::Colorize:
        out += "ctrl.mode = r2::ColorMatrixMode::Colorize;\n";
        appendNumber(out, "ctrl.ratioNew = ", ratioNew);
        appendNumber(out, "ctrl.ratioOld = ", ratioOld);
        out += "ctrl.tint = " + colorText(tint);
        break;
    case ColorMatrixMode::HSV:
        out += "ctrl.mode = r2::ColorMatrixMode::HSV;\n";
        appendNumber(out, "ctrl.hue = ", hue);
        appendNumber(out, "ctrl.sat = ", sat);
        appendNumber(out, "ctrl.val = ", val);
        appendNumber(out, "ctrl.ratioNew = ", ratioNew);
        appendNumber(out, "ctrl.ratioOld = ", ratioOld);
        out += "ctrl.tint = " + colorText(tint);
        break;
    default:
    {
        out += "ctrl.mode = r2::ColorMatrixMode::Matrix;\n";
        out += "ctrl.matrix = {";
        for (size_t i = 0; i < matrix.size(); ++i)
        {
            char number[64];
            // The first number follows a space and the others a comma, which gives "{ 1.000000f,
            // 0.000000f, ..." with no trailing comma.
            std::snprintf(number, sizeof(number), "%s%ff", i == 0 ? " " : ", ", double(matrix[i]));
            out += number;
        }
        out += " };\n";
        break;
    }
    }
    out += "ctrl.sync({obj});\n";
    return out;
}

namespace im {

// Edits the 16 floats at matrix, in upload order, through the control remembered for this key and
// purpose. Returns true when it wrote to them. A null matrix returns false before any entry is
// made.
bool colorMatrixControlFor(uint64_t key, float* matrix, int32_t purpose)
{
    if (!matrix)
        return false;
    auto& controls = objectControls();
    auto found = controls.find({key, purpose});
    if (found == controls.end())
    {
        // Starting in the Matrix mode makes the first view show the object's own values. With the
        // HSV default of a fresh control, the object's matrix would not be read at all.
        found = controls.emplace(ControlKey{key, purpose}, ColorMatrixControl()).first;
        found->second.mode = ColorMatrixMode::Matrix;
        // Nothing to report: the control shows what the object already has.
        found->second.active = false;
    }
    ColorMatrixControl& control = found->second;
    // The Matrix mode edits the object's matrix itself, whoever changed it since.
    if (control.mode == ColorMatrixMode::Matrix)
        std::copy(matrix, matrix + kColorMatrixFloats, control.matrix.begin());
    // The panel stands first in the condition so that it is drawn in every call; with active
    // first, a pending change would skip it for that frame. In HSV and Colorize a change
    // overwrites the object's matrix with the computed one.
    const bool changed = control.im() || control.active;
    control.active = false;
    if (changed)
        std::copy(control.matrix.begin(), control.matrix.end(), matrix);
    return changed;
}

// Counts pairs of object and purpose, so an object edited for two purposes counts twice.
size_t colorMatrixControlCount()
{
    return objectControls().size();
}

} // namespace im

// ---- Base filter --------------------------------------------------------------------------------

void Filter::baseSettingsPanel()
{
    ImGui::PushID("FilterBaseSettings");
    if (ImGui::Checkbox("enabled", &enabled) && !enabled)
    {
        // The result lives in the buffers: a static filter must make it again once re-enabled.
        releaseBuffers();
        // releaseBuffers has also cleared result. A static filter that already counted two results
        // would not process again, so the count must go back to 0 or it would have nothing to
        // draw.
        invalidate();
        ImGui::PopID();
        return;
    }
    ImGui::Checkbox("Render to backbuffer", &renderToBackbuffer);
    ImGui::Checkbox("Take scale into account", &takeScaleIntoAccount);
    ImGui::SetNextItemWidth(kWidthNarrow);
    textureFilterCombo("Texture filtering##filter", &texFilter);
    // process hands the new setting to both buffers, but a static filter with two results no
    // longer processes; resetting its count makes it do so.
    if (ImGui::Checkbox("isSingleBuffer", &isSingleBuffer))
        invalidate();
    namedSlider("Mode", &mode, kFilterModeNames[FM_Static], kFilterModeNames[FM_Dynamic]);
    ImGui::SameLine(0.0f, kModeSpacing);
    ImGui::Checkbox("debugFilter", &debugFilter);
    if (debugFilter)
    {
        ImGui::Checkbox("debugUseClearColor", &debugUseClearColor);
        if (debugUseClearColor)
        {
            ImGui::SetNextItemWidth(kWidthColor);
            ImGui::ColorEdit4("debugClearColor", &debugClearColor.r);
        }
        // The matrices captureHierarchy stored after its last completed draw. They are not updated
        // by a capture that found nothing to draw.
        ImGuiUser::ValueMatrix44("Capture View Matrix", captureView, false, kMatrixFormat);
        ImGuiUser::ValueMatrix44("Capture Proj Matrix", captureProj, false, kMatrixFormat);
        ImGuiUser::ValueMatrix44("Capture Model Matrix", captureModel, false, kMatrixFormat);
        if (flattenBuffer)
        {
            ImGui::Separator();
            ImGui::TextUnformatted("For flattening");
            // Both buffers show the same panel, so each needs an id scope of its own to keep their
            // widgets apart.
            ImGui::PushID("flatten");
            flattenBuffer->im();
            ImGui::PopID();
        }
        if (filterBuffer)
        {
            ImGui::Separator();
            ImGui::TextUnformatted("For filtering");
            ImGui::PushID("filter");
            filterBuffer->im();
            ImGui::PopID();
        }
    }
    ImGui::PopID();
}

void Filter::im()
{
    baseSettingsPanel();
}

// ---- Blur and glow ------------------------------------------------------------------------------

namespace filter {

// Shared by Blur and the kinds built on it, as Glow::im reaches it through Blur::im. An edit ends
// in invalidate, so a static filter makes its image again.
void Blur::blurPanel()
{
    ImGui::PushID(this);
    ImGui::PushItemWidth(kWidthNarrow);
    // Edits two floats starting at size.x, so y has to follow x directly in memory. The colour
    // fields passed as &tint.r or &mul.r rely on the same layout for r, g, b and a.
    bool changed = ImGui::DragFloat2("size", &size.x, kBlurSpeed, 0.0f, kBlurSizeMax, "%0.2f");
    if (changed)
        updatePadding();
    // The flag accumulates: once size has changed, updatePadding also runs after the next two
    // fields. The last call therefore sees all the values, before the tree below prints pad.
    changed |= ImGui::DragFloat("offsetScale", &offsetScale, kBlurSpeed, 0.0f, kBlurOffsetMax);
    if (changed)
        updatePadding();
    changed |= ImGui::DragFloat("resolutionDivider", &resolutionDivider, kDividerSpeed, kDividerMin, kDividerMax);
    if (changed)
        updatePadding();
    // TreePop belongs inside this branch: Dear ImGui pushes a tree level only when the node is
    // open.
    if (ImGui::TreeNode("Blur infos"))
    {
        ImGui::SetNextItemWidth(kWidthNarrow);
        ImGui::Text("Flatten Padding : %d px", pad);
        // The passes are optional pointers here; a pass that does not exist yet simply has no
        // section.
        if (passH)
        {
            ImGui::Separator();
            ImGui::TextUnformatted("Kernel Horizontal");
            ImGui::PushID("kH");
            passH->im();
            ImGui::PopID();
        }
        if (passV)
        {
            ImGui::Separator();
            ImGui::TextUnformatted("Kernel Vertical");
            ImGui::PushID("kV");
            passV->im();
            ImGui::PopID();
        }
        ImGui::TreePop();
    }
    ImGui::PopItemWidth();
    ImGui::PopID();
    if (changed)
        invalidate();
}

void Blur::im()
{
    Filter::im();
    ImGui::Separator();
    // Tested after the base panel, which may have switched the filter off in this very frame.
    if (enabled)
        blurPanel();
}

// Adds the glow fields below the blur panel. The colour and the matrix are alternatives, and only
// the fields of the chosen one are shown; the blit colour is shown for both.
void Glow::im()
{
    Blur::im();
    ImGui::Separator();
    if (!enabled)
        return;
    ImGui::PushID(this);
    bool changed = ImGui::Checkbox("knockout", &knockout);
    changed |= ImGui::Checkbox("internal", &internal);
    ImGui::SetNextItemWidth(kWidthNarrow);
    changed |= textureFilterCombo("Compositing filtering##filter", &compositingFilter);
    // The slider needs an integer, so the bool goes through a local and is written back only when
    // the slider reports an edit.
    int32_t modeIndex = matrixMode ? 1 : 0;
    if (namedSlider("mode", &modeIndex, "color", "matrix"))
    {
        matrixMode = modeIndex == 1;
        changed = true;
    }
    if (matrixMode)
    {
        // Only a filter that has drawn knows its node; the matrix stays as it is until then.
        if (node)
        {
            // The control works in upload order while colorMatrix is kept transposed to that, so
            // the values are converted on the way in and, only after an edit, on the way out. The
            // key is the node's uid, with CMP_Glow separating this control from others on the same
            // node.
            float upload[kColorMatrixFloats];
            copyToUpload(colorMatrix, upload);
            if (im::colorMatrixControlFor(node->uid, upload, im::CMP_Glow))
            {
                copyFromUpload(upload, colorMatrix);
                changed = true;
            }
        }
    }
    else
    {
        ImGui::PushItemWidth(kWidthNarrow);
        changed |= ImGui::ColorPicker4("color", &glowColor.r, kHdrFlags);
        changed |= ImGui::DragFloat("Intensity", &intensity, 0.0f, kFilterIntensityMin, kFilterIntensityMax, "%.3f");
        ImGui::PopItemWidth();
    }
    ImGui::SetNextItemWidth(kWidthBlit);
    changed |= ImGui::ColorPicker4("blit color", &glowColorBlit.r, kHdrFlags);
    ImGui::PopID();
    if (changed)
        invalidate();
}

// ---- Bloom --------------------------------------------------------------------------------------

void Bloom::Settings::im()
{
    ImGui::Checkbox("doPad", &doPad);
    textureFilterCombo("Blur Tex Filtering##bloom_blur", &blurFilter);
    ImGui::SameLine();
    textureFilterCombo("Render Tex Filtering##bloom_render", &renderFilter);
    ImGui::Checkbox("skipBloomPass", &skipBloomPass);
    ImGui::SameLine();
    ImGui::Checkbox("skipColorPass", &skipColorPass);
    ImGui::PushItemWidth(kWidthNarrow);
    // dx and dy are separate fields, while DragFloat2 needs two adjacent floats; the copy is
    // written back only after an edit.
    float sizes[2] = {dx, dy};
    if (ImGui::DragFloat2("size", sizes, kBloomSpeed, 0.0f, kBloomSizeMax, "%.3f"))
    {
        dx = sizes[0];
        dy = sizes[1];
    }
    ImGui::DragFloat("offsetScale", &offsetScale, kBloomSpeed, 0.0f, kBloomOffsetMax);
    ImGui::DragFloat("pass", &pass, kBloomFineSpeed, 0.0f, kBloomPassMax);
    // Overrides the pushed width for this field alone; intensity after it is narrow again.
    ImGui::SetNextItemWidth(kWidthMul);
    ImGui::ColorEdit4("mul", &mul.r);
    ImGui::DragFloat("intensity", &intensity, kBloomFineSpeed, 0.0f, kBloomIntensityMax, "%.3f");
    ImGui::SetNextItemWidth(kWidthColor);
    ImGui::DragFloat3("luminanceVector ", &lum.x, kLumSpeed, -kLumLimit, kLumLimit, "%.3f");
    ImGui::PopItemWidth();
    for (size_t i = 0; i < std::size(kBloomPresets); ++i)
    {
        const BloomPreset& p = kBloomPresets[i];
        if (i > 0)
            ImGui::SameLine();
        if (ImGui::Button(p.name))
        {
            // For example "fast" sets dx and dy to 16, offsetScale and intensity to 1.5, pass to
            // 0.75 and mul to white. The luminance vector, the texture filters and the checkboxes
            // keep their values.
            dx = dy = p.size;
            offsetScale = p.offsetScale;
            intensity = p.intensity;
            pass = p.pass;
            mul = r::Color(1.0f, 1.0f, 1.0f, 1.0f);
        }
    }
}

void Bloom::im()
{
    Filter::im();
    ImGui::Separator();
    // Settings::im opens no id scope itself, so this one keeps the fields of two bloom filters in
    // one window apart.
    ImGui::PushID(this);
    settings.im();
    ImGui::PopID();
}

// ---- Colour matrix ------------------------------------------------------------------------------

void ColorMatrix::im()
{
    Filter::im();
    ImGui::Separator();
    // The order matters: a disabled filter does not draw the control at all, and only a change
    // reported by it makes a static filter process again.
    if (enabled && ctrl.im())
        invalidate();
}

// ---- Gaussian blur ------------------------------------------------------------------------------

void GaussianBlurCtrl::im()
{
    // The address serves as the id, so several of these controls can be shown in one window and
    // open or close independently.
    ImGui::PushID(this);
    // Unlike an open tree node, a collapsing header needs no pop; only the indent has to be undone
    // within the branch.
    if (ImGui::CollapsingHeader("GaussianBlur Ctrl"))
    {
        ImGui::Indent();
        textureFilterCombo("Tex Filtering##ctrl_gauss", &texFilter);
        ImGui::Checkbox("doPad", &doPad);
        ImGui::PushItemWidth(kWidthNarrow);
        ImGui::DragFloat2("size", &size.x, kBloomSpeed, 0.0f, kBloomSizeMax, "%.3f");
        ImGui::DragFloat2("offsetScale", &offsetScale.x, kBloomSpeed, 0.0f, kBloomOffsetMax, "%.3f");
        ImGui::PopItemWidth();
        ImGui::Unindent();
    }
    ImGui::PopID();
}

} // namespace filter

} // namespace r2
