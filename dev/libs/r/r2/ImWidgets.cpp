// The framework's small Dear ImGui helpers: status icons, value rows, growing text inputs,
// buttons and choices, number editors, optional values and the links to nodes and batch
// elements. Every text the caller gives is drawn through "%s" or TextUnformatted, never read as
// a format.

#include "r2/Im.h"

#include "Color.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "r2/BatchElem.h"
#include "r2/Bounds.h"
#include "r2/Node.h"
#include "rd/Tweener.h"
#include "ri18n/CondExpr.h"
#include "rs/Framework.h"

#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace r2::im {

// Where a click on a node or batch element link goes. Both stay null until other code assigns a
// function, and NodeButton and BatchElemLink test them first, so until then a link still draws and
// highlights on hover but a click does nothing.
void (*openNodeExplorer)(r2::Node* node) = nullptr;
void (*openBatchElemExplorer)(r2::BatchElem* elem) = nullptr;

namespace {

const r::Color kRed(1.0f, 0.0f, 0.0f, 1.0f);
const r::Color kOrange(1.0f, 0.5f, 0.0f, 1.0f);
const r::Color kWhite(1.0f, 1.0f, 1.0f, 1.0f);

ImVec4 toImVec4(const r::Color& c)
{
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Shared by Error, Warning, Info and TextWithTooltip: the text in its color, with the message as a
// tooltip. A null message gives an empty tooltip, but glyph must not be null, which is why
// TextWithTooltip replaces a null text before calling.
void statusIcon(const char* glyph, const r::Color& color, const char* message)
{
    PushTextColor(color);
    ImGui::TextUnformatted(glyph);
    // The color is popped before the tooltip is built, so the tooltip keeps the normal text color.
    // The hover test refers to the last item submitted, so no other item may come between the
    // glyph and the test.
    PopTextColor();
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", message ? message : "");
}

// Items of a row, each in the id scope of its index, joined with SameLine.
template <typename T, typename Draw>
void row(const std::vector<T>& items, Draw draw)
{
    for (size_t i = 0; i < items.size(); ++i)
    {
        // SameLine goes before each item but the first, so the row starts on its own line and
        // nothing is left joined to whatever the caller draws next. An empty vector draws nothing.
        if (i > 0)
            ImGui::SameLine();
        ImGui::PushID(int(i));
        draw(items[i]);
        ImGui::PopID();
    }
}

// Dear ImGui hides what follows "##" in a label: the shown part keeps its characters apart.
std::string escapeLabel(const char* text)
{
    std::string out;
    // A null text is read as an empty one.
    for (const char* p = text ? text : ""; *p; ++p)
    {
        out += *p;
        // The space goes between two adjacent '#', so "a##b" becomes "a# #b" and "###" becomes "#
        // # #". Looking only one character ahead is enough, as the second '#' is examined again on
        // the next turn.
        if (*p == '#' && p[1] == '#')
            out += ' ';
    }
    return out;
}

// Resize callback for std::string inputs; UserData is the string that inputStdString passed in.
// Other events are left alone.
int stdStringResize(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag != ImGuiInputTextFlags_CallbackResize)
        return 0;
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(size_t(data->BufTextLen));
    // resize may have moved the characters, so Dear ImGui must be given the new address before it
    // goes on writing; otherwise it would write to freed memory.
    data->Buf = text->data();
    return 0;
}

// Str buffers: the capacity is the buffer size; a grown one keeps the text.
int strResize(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag != ImGuiInputTextFlags_CallbackResize)
        return 0;
    auto* text = static_cast<Vantu::Str*>(data->UserData);
    // One byte more than the size Dear ImGui asks for, and at least one byte: a request of 12
    // reserves 13, a request of 0 or less reserves 1.
    const uint32_t wanted = data->BufSize <= 0 ? 1u : uint32_t(data->BufSize) + 1u;
    text->reserve(wanted);
    // reserve may move the buffer, so the pointer is read again after it, never before.
    data->Buf = const_cast<char*>(text->c_str());
    return 0;
}

// A Str may still point at the shared empty text (capacity 0): Dear ImGui must write into a
// buffer of its own.
char* writableBuffer(Vantu::Str* text)
{
    if (text->capacity() < 1)
        text->reserve(1);
    return const_cast<char*>(text->c_str());
}

// Common path of the std::string inputs, single-line or multiline. The text must outlive the call
// and must not be null; the callback grows it while the user types, so there is no fixed length
// limit.
bool inputStdString(const char* label, std::string* text, ImGuiInputTextFlags flags, bool multiline, const ImVec2& size)
{
    // The resize flag belongs to this helper, which sets it together with its own callback and
    // user data. A caller setting it would expect a callback of its own, which has no way in here.
    VANTU_ASSERT((flags & ImGuiInputTextFlags_CallbackResize) == 0);
    flags |= ImGuiInputTextFlags_CallbackResize;
    // std::string's capacity leaves out the terminator, hence the + 1 for the buffer size. The Str
    // version below passes its capacity as it stands, because there it already is the buffer size.
    if (multiline)
        return ImGui::InputTextMultiline(label, text->data(), text->capacity() + 1, size, flags, &stdStringResize,
                                         text);
    return ImGui::InputText(label, text->data(), text->capacity() + 1, flags, &stdStringResize, text);
}

bool inputStr(const char* label, Vantu::Str* text, ImGuiInputTextFlags flags, bool multiline, const ImVec2& size)
{
    VANTU_ASSERT((flags & ImGuiInputTextFlags_CallbackResize) == 0);
    flags |= ImGuiInputTextFlags_CallbackResize;
    // Must come before capacity() is read below: for a text still at capacity 0 this call reserves
    // the buffer, and both the pointer and the size have to describe that new one.
    char* buffer = writableBuffer(text);
    if (multiline)
        return ImGui::InputTextMultiline(label, buffer, size_t(text->capacity()), size, flags, &strResize, text);
    return ImGui::InputText(label, buffer, size_t(text->capacity()), flags, &strResize, text);
}

// Directions are single bits: 1, 2, 4 and 8. Anything else, including 0 and combinations such as
// 3, gives null, and each caller picks its own text for that case.
const char* directionLabel(int direction)
{
    switch (direction)
    {
    case 1: return "^ up";
    case 2: return "v down";
    case 4: return "< left";
    case 8: return "> right";
    default: return nullptr;
    }
}

// Highest direction bit. The direction buttons step by doubling and wrap once the result passes
// it.
constexpr int kLastDirection = 8;

// Draws a button whose id depends on the uid as well as the text, so links with equal texts stay
// apart. Both results are always written; hover is read here because it refers to the item just
// submitted.
void linkButton(const std::string& text, uint64_t uid, bool& pressed, bool& hovered)
{
    // The outer cast to const void* selects the PushID overload that hashes the pointer value.
    // With const char* Dear ImGui would take the uid for the address of a string and read from it.
    ImGui::PushID(static_cast<const void*>(reinterpret_cast<const char*>(uintptr_t(uid))));
    pressed = ImGui::Button(text.c_str());
    hovered = ImGui::IsItemHovered();
    ImGui::PopID();
}

} // namespace

// ---- Status icons ----

void Error(const char* message)
{
    statusIcon(kIconError, kRed, message);
}

void Error(const std::string& message)
{
    statusIcon(kIconError, kRed, message.c_str());
}

void Error(const Vantu::Str& message)
{
    statusIcon(kIconError, kRed, message.c_str());
}

// Same glyph as Error; only the orange color tells them apart.
void Warning(const char* message)
{
    statusIcon(kIconError, kOrange, message);
}

void Info(const char* message)
{
    statusIcon(kIconInfo, kWhite, message);
}

void TextWithTooltip(const char* text, const r::Color& color, const char* tooltip)
{
    statusIcon(text ? text : "", color, tooltip);
}

// Every call needs a matching PopTextColor in the same frame, as this pushes onto Dear ImGui's
// style color stack.
void PushTextColor(const r::Color& color)
{
    ImGui::PushStyleColor(ImGuiCol_Text, toImVec4(color));
}

void PopTextColor()
{
    ImGui::PopStyleColor();
}

// ---- Value rows ----

void Value(const char* label, const r2::Bounds& b)
{
    ImGui::Text("%s:", label ? label : "");
    ImGui::Text("x:%lf y:%lf", b.left(), b.top());
    ImGui::Text("right:%lf bottom:%lf", b.right(), b.bottom());
    ImGui::Text("width:%lf height:%lf", b.width(), b.height());
}

void Value(const char* label, int32_t x, int32_t y)
{
    ImGui::Text("%s\t:", label ? label : "");
    ImGui::SameLine();
    ImGui::Text("x:%d y:%d", x, y);
}

void Value(const char* label, int32_t x, int32_t y, int32_t z)
{
    ImGui::Text("%s\t:", label ? label : "");
    ImGui::SameLine();
    ImGui::Text("x:%d y:%d z:%d", x, y, z);
}

void Value(const char* label, int32_t x, int32_t y, int32_t z, int32_t w)
{
    ImGui::Text("%s\t:", label ? label : "");
    ImGui::SameLine();
    ImGui::Text("x:%d y:%d z:%d w:%d", x, y, z, w);
}

// An empty list reads "label:empty" on one line; otherwise the items go in an indented row under
// the label, drawn by the overload without a label.
void Value(const char* label, const std::vector<int32_t>& items)
{
    ImGui::TextUnformatted(label ? label : "");
    if (items.empty())
    {
        ImGui::SameLine();
        ImGui::TextUnformatted(":empty");
        return;
    }
    ImGui::Indent();
    Value(items);
    ImGui::Unindent();
    ImGui::NewLine();
}

// Adds no NewLine of its own; the labelled overload does that after undoing its indent.
void Value(const std::vector<int32_t>& items)
{
    row(items, [](int32_t v) { ImGui::Text("%d", v); });
}

void Value(const char* label, const std::vector<float>& items)
{
    ImGui::TextUnformatted(label ? label : "");
    row(items, [](float v) { ImGui::Text("%.3f, ", double(v)); });
    ImGui::NewLine();
}

void Value(const char* label, const std::vector<double>& items)
{
    ImGui::TextUnformatted(label ? label : "");
    row(items, [](double v) { ImGui::Text("%.3lf, ", v); });
    ImGui::NewLine();
}

void Value(const char* label, const std::vector<Vantu::Str>& items)
{
    ImGui::TextUnformatted(label ? label : "");
    row(items, [](const Vantu::Str& v) { ImGui::Text("%s, ", v.c_str()); });
    ImGui::NewLine();
}

void Value(const std::vector<Vantu::Str>& items)
{
    row(items, [](const Vantu::Str& v) { ImGui::TextUnformatted(v.c_str()); });
    ImGui::NewLine();
}

// ---- Text inputs ----

bool InputText(const char* label, std::string* text, ImGuiInputTextFlags flags)
{
    return inputStdString(label, text, flags, false, ImVec2(0, 0));
}

bool InputText(const std::string& label, std::string* text, ImGuiInputTextFlags flags)
{
    return inputStdString(label.c_str(), text, flags, false, ImVec2(0, 0));
}

bool InputText(const char* label, Vantu::Str* text, ImGuiInputTextFlags flags)
{
    return inputStr(label, text, flags, false, ImVec2(0, 0));
}

bool InputTextMultiline(const char* label, std::string* text, const ImVec2& size)
{
    return inputStdString(label, text, 0, true, size);
}

bool InputTextMultiline(const char* label, Vantu::Str* text, const ImVec2& size)
{
    return inputStr(label, text, 0, true, size);
}

// ---- Buttons and choices ----

bool Button(const std::string& label)
{
    return ImGui::Button(label.c_str());
}

bool Button(const Vantu::Str& label)
{
    return ImGui::Button(label.c_str());
}

bool ColorButton(const char* label, const r::Color& color, ImGuiColorEditFlags flags, const ImVec2& size)
{
    return ImGui::ColorButton(label, toImVec4(color), flags, size);
}

bool ColorButton(const char* label, const r::Color& color)
{
    return ColorButton(label, color, 0, ImVec2(0, 0));
}

// Dear ImGui flips *selected itself on a click, so selected must point to a valid bool.
bool Selectable(const std::string& label, bool* selected)
{
    return ImGui::Selectable(label.c_str(), selected);
}

// *value is an index into the names: 0 False, 1 True, 2 Undetermined. Any other value shows an
// empty preview and is kept until the user picks an entry. Picking the current entry again also
// returns true.
bool TriStateCombo(const char* label, int* value)
{
    static const char* const kNames[] = {"False", "True", "Undetermined"};
    constexpr int kCount = int(sizeof(kNames) / sizeof(kNames[0]));
    const char* preview = (*value >= 0 && *value < kCount) ? kNames[*value] : "";
    bool changed = false;
    if (ImGui::BeginCombo(label, preview))
    {
        for (int i = 0; i < kCount; ++i)
        {
            if (ImGui::Selectable(kNames[i], *value == i))
            {
                *value = i;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

// Button that steps through the four directions, 1, 2, 4, 8 and back to 1. It has no "none" state:
// a 0 is turned into 1 and reported as a change even without a click.
bool DirectionButton(int* direction)
{
    bool changed = false;
    if (*direction == 0)
    {
        *direction = 1;
        changed = true;
    }
    // Taken before the click is handled, so a new direction shows its label from the next frame
    // on.
    const char* label = directionLabel(*direction);
    // The variable's address scopes the id, so several direction buttons showing the same label in
    // one window don't clash.
    ImGui::PushID(direction);
    if (ImGui::Button(label ? label : " "))
    {
        *direction *= 2;
        // Doubling 8 gives 16, which is past the last direction, so the cycle restarts at 1.
        if (*direction > kLastDirection)
            *direction = 1;
        changed = true;
    }
    ImGui::PopID();
    return changed;
}

// Like DirectionButton, but 0 is a valid state labelled " no dir ": clicks go 0, 1, 2, 4, 8 and
// back to 0, and nothing changes without a click.
bool DirectionButtonOrNone(int* direction)
{
    const char* label = directionLabel(*direction);
    bool changed = false;
    ImGui::PushID(direction);
    // Doubling alone would never leave 0, so that state steps to 1 explicitly.
    if (ImGui::Button(label ? label : " no dir "))
    {
        *direction = *direction == 0 ? 1 : *direction * 2;
        if (*direction > kLastDirection)
            *direction = 0;
        changed = true;
    }
    ImGui::PopID();
    return changed;
}

// Returns true only when a file was chosen; path is untouched if the button isn't pressed or the
// dialog gives no file. "C:\data\a.png" is stored as "C:/data/a.png", while "/home/a\b" already
// has a '/' and is stored as it is.
bool FileButton(const char* label, Vantu::Str& path)
{
    if (!ImGui::Button(label))
        return false;
    std::string chosen;
    if (!rs::openFileDialog({{"Any file format (*.*)", "*.*"}}, chosen))
        return false;
    // Only a Windows-style path has its separators turned: on Linux "\" is part of a name.
    if (chosen.find('/') == std::string::npos)
        std::replace(chosen.begin(), chosen.end(), '\\', '/');
    path.set(chosen);
    return true;
}

// ---- Numbers ----

bool DragDouble(const char* label, double* v, float speed, double min, double max, const char* format)
{
    // Dear ImGui takes the limits by address and reads them during the call, so pointing at the
    // parameters is enough. The format must suit a double.
    return ImGui::DragScalar(label, ImGuiDataType_Double, v, speed, &min, &max, format);
}

// v points to two doubles in a row; the versions below need three and four in the same way.
bool DragDouble2(const char* label, double* v, float speed, double min, double max, const char* format)
{
    return ImGui::DragScalarN(label, ImGuiDataType_Double, v, 2, speed, &min, &max, format);
}

bool DragDouble3(const char* label, double* v, float speed, double min, double max, const char* format)
{
    return ImGui::DragScalarN(label, ImGuiDataType_Double, v, 3, speed, &min, &max, format);
}

bool DragDouble4(const char* label, double* v, float speed, double min, double max, const char* format)
{
    return ImGui::DragScalarN(label, ImGuiDataType_Double, v, 4, speed, &min, &max, format);
}

bool DragShort2(const char* label, int16_t* v, float speed, int16_t min, int16_t max, const char* format,
                ImGuiSliderFlags flags)
{
    return ImGui::DragScalarN(label, ImGuiDataType_S16, v, 2, speed, &min, &max, format, flags);
}

// Edits three floats: v must point to at least three in a row, all sharing the one speed, range
// and format. The color applies to the texts of the whole widget.
bool ColoredDragFloat(const r::Color& color, const char* label, float* v, float speed, float min, float max,
                      const char* format)
{
    PushTextColor(color);
    const bool changed = ImGui::DragFloat3(label, v, speed, min, max, format);
    PopTextColor();
    return changed;
}

bool SliderDouble(const char* label, double* v, double min, double max, const char* format, ImGuiSliderFlags flags)
{
    return ImGui::SliderScalar(label, ImGuiDataType_Double, v, &min, &max, format, flags);
}

// m16 points to 16 floats, edited in place as four rows of four: row 2 covers m16[8] to m16[11].
// The address scopes the ids, as the row labels are the same for every matrix.
bool EditMatrix(const char* label, float* m16)
{
    static const char* const kLines[] = {"line 0", "line 1", "line 2", "line 3"};
    constexpr float kLimit = 100.0f;
    ImGui::TextUnformatted(label ? label : "");
    bool changed = false;
    ImGui::PushID(m16);
    // The |= calls the slider on each turn whatever changed already; a short-circuiting || would
    // stop drawing the remaining rows after the first change.
    for (int r = 0; r < 4; ++r)
        changed |= ImGui::SliderFloat4(kLines[r], m16 + 4 * r, -kLimit, kLimit, "%.3f");
    ImGui::PopID();
    return changed;
}

// ---- Optional values ----

namespace {

// The group, tree node and "hasValue" switch shared by the optional editors; editValue draws
// the "value" widget while the flag is set.
template <typename T, typename Edit>
bool optionalEditor(const char* label, T& value, bool& hasValue, T def, Edit editValue)
{
    // Stays false while the tree node is closed, since neither the switch nor the value is drawn
    // then. EndGroup runs either way, TreePop only for an open node.
    bool changed = false;
    ImGui::BeginGroup();
    if (ImGui::TreeNode(label))
    {
        bool on = hasValue;
        if (ImGui::Checkbox("hasValue", &on))
        {
            // Switching on starts from def and drops any earlier value. Switching off only clears
            // the flag and leaves the value as it was.
            if (on)
                value = def;
            hasValue = on;
            changed = true;
        }
        // Tests the updated flag, so the value widget appears in the same frame the switch is
        // turned on.
        if (hasValue)
            changed |= editValue(value);
        ImGui::TreePop();
    }
    ImGui::EndGroup();
    return changed;
}

} // namespace

// Equal limits of 0 mean no limits to Dear ImGui, so the value can be dragged freely.
bool OptionalFloat(const char* label, OptFloat& opt, float def)
{
    return optionalEditor(label, opt.value, opt.hasValue, def,
                          [](float& v) { return ImGui::DragFloat("value", &v, 1.0f, 0.0f, 0.0f, "%.3f"); });
}

// Dragging stays between 0 and 1000, at 0.1 per pixel.
bool OptionalDouble(const char* label, OptDouble& opt, double def)
{
    return optionalEditor(label, opt.value, opt.hasValue, def, [](double& v) {
        const double min = 0.0;
        const double max = 1000.0;
        return ImGui::DragScalar("value", ImGuiDataType_Double, &v, 0.1f, &min, &max);
    });
}

// SliderAngle shows degrees but reads and writes radians, so opt.value and def are in radians:
// about 3.14159 shows as 180 deg.
bool OptionalAngle(const char* label, OptAngle& opt, float def)
{
    return optionalEditor(label, opt.value, opt.hasValue, def,
                          [](float& v) { return ImGui::SliderAngle("value", &v, -360.0f, 360.0f, "%.0f deg"); });
}

// ---- Links ----

std::string NodeButtonLabel(const char* name, uint64_t uid)
{
    // A 64-bit number has at most 20 decimal digits, so 24 bytes hold any uid with its terminator.
    char digits[24];
    snprintf(digits, sizeof(digits), "%" PRIu64, uid);
    // The name "door##1" with uid 42 gives the link icon followed by "door# #1#42". The name is
    // escaped before the uid is added; a null name leaves just the icon and "#42".
    return std::string(kIconLink) + escapeLabel(name) + "#" + digits;
}

// A null node draws nothing, not even the label. Hovering highlights the node for that frame's
// call, and a click hands it to openNodeExplorer.
void NodeButton(r2::Node* node, const char* label)
{
    if (!node)
        return;
    if (label)
        ImGui::TextUnformatted(label);
    bool pressed = false;
    bool hovered = false;
    linkButton(NodeButtonLabel(node->name.c_str(), node->uid), node->uid, pressed, hovered);
    if (hovered)
        HighlightNode(node, nullptr, 3.0f);
    if (pressed && openNodeExplorer)
        openNodeExplorer(node);
}

// Unlike NodeButton, a null node still shows its label, followed by "None". The label is drawn
// here, so NodeButton gets null for it and the button stays on the same line.
void NodeRef(const char* label, r2::Node* node)
{
    ImGui::TextUnformatted(label ? label : "");
    ImGui::SameLine();
    if (!node)
    {
        ImGui::TextUnformatted("None");
        return;
    }
    NodeButton(node, nullptr);
}

// Counterpart of NodeButton for batch elements, with the same label form and the same handling of
// null, hover and click.
void BatchElemLink(r2::BatchElem* elem, const char* label)
{
    if (!elem)
        return;
    if (label)
        ImGui::TextUnformatted(label);
    bool pressed = false;
    bool hovered = false;
    linkButton(NodeButtonLabel(elem->name.c_str(), elem->uid), elem->uid, pressed, hovered);
    if (hovered)
        HighlightBatchElem(elem, 3.0f);
    if (pressed && openBatchElemExplorer)
        openBatchElemExplorer(elem);
}

// The expression draws itself; null draws nothing.
void ExprView(const ri18n::CondExpr* expression)
{
    if (expression)
        expression->im();
}

} // namespace r2::im

namespace rd {

// The address scopes the ids, so several tweeners can show their stats in one window.
// CollapsingHeader needs no pop, while each open TreeNode needs its TreePop.
void Tweener::imStats()
{
    ImGui::PushID(this);
    if (ImGui::CollapsingHeader("Tweener"))
    {
        ImGui::Indent();
        ImGui::Text("%s: %lu", "Nb Tweens ", static_cast<unsigned long>(running.size()));
        if (ImGui::TreeNode("Pool"))
        {
            ImGui::Text("%s: %lu", "Nb pooled ", static_cast<unsigned long>(pool.pooled.size()));
            ImGui::Text("%s: %lu", "Nb active", static_cast<unsigned long>(pool.active.size()));
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Values"))
        {
            for (size_t i = 0; i < running.size(); ++i)
            {
                // The index keeps the widgets of different tweens apart, as their im() may use the
                // same labels.
                ImGui::PushID(int(i));
                running[i]->im();
                ImGui::PopID();
            }
            ImGui::TreePop();
        }
        ImGui::Unindent();
    }
    ImGui::PopID();
}

} // namespace rd
