// The style editor of the developer tools: one field per known key with add and delete
// controls, the raw value record, the parent's editor, and Save, Reset and Reload.
//
// Every widget's id is scoped by the style object and carries its key, so two styles (a style
// and its parent, two copies without a name) and equal icon buttons never share an id; names
// from data are drawn as data, never as a format.

#include "rd/Style.h"

#include "r2/Im.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <array>
#include <string>

namespace rd {

namespace {

constexpr float kItemWidth = 180.0f;
constexpr std::array<int32_t, 4> kAddedAutosize = {250, 28, 22, 0};
constexpr const char* kTransformPreviews[] = {"None", "Capitalize", "Lowercase", "Uppercase"};
constexpr const char* kTransformItems[] = {"None", "Capitalize", "lowercase", "UPPERCASE"};
static_assert(std::size(kTransformPreviews) == size_t(TextTransform::Count));
static_assert(std::size(kTransformItems) == size_t(TextTransform::Count));
const r::Color kAddedColor(1.0f, 1.0f, 1.0f, 1.0f);

std::string deleteLabel(const char* key)
{
    return std::string(r2::im::kIconDelete) + "##delete " + key;
}

std::string addLabel(const char* key)
{
    return std::string(r2::im::kIconAdd) + " " + key + "##add";
}

// The delete button beside a field: whether it was pressed.
bool deleteButton(const char* key)
{
    ImGui::SameLine();
    return ImGui::Button(deleteLabel(key).c_str());
}

bool addCheckbox(const char* key)
{
    bool add = false;
    return ImGui::Checkbox(addLabel(key).c_str(), &add);
}

bool addButton(const char* key)
{
    return ImGui::Button(addLabel(key).c_str());
}

} // namespace

// ---- Editor actions -----------------------------------------------------------------------

bool Style::imSave()
{
    if (!saveJson(kStyleFolder, fileName().c_str()))
    {
        // The warning stays: nothing was saved.
        ::traceError(("unable to save style " + std::string(name.c_str())).c_str());
        return false;
    }
    unsaved = false;
    return true;
}

void Style::imAddAutosize()
{
    setVec4i("font-autosize", kAddedAutosize[0], kAddedAutosize[1], kAddedAutosize[2], kAddedAutosize[3]);
}

void Style::imSetPositionXY(float x, float y)
{
    // z stays as it was stored: the drag edits x and y only.
    const Vantu::Vector3 p = getPosition();
    setPosition(x, y, p.z);
}

// ---- Fields -------------------------------------------------------------------------------

bool Style::imColor(const char* key)
{
    if (!defines(key))
    {
        if (!addCheckbox(key))
            return false;
        setColor(key, kAddedColor);
        return true;
    }
    const r::Color c = getColor(key);
    float rgba[4] = {c.r, c.g, c.b, c.a};
    bool changedHere = false;
    if (ImGui::ColorEdit4(key, rgba))
    {
        setColor(key, r::Color(rgba[0], rgba[1], rgba[2], rgba[3]));
        changedHere = true;
    }
    if (deleteButton(key))
    {
        vals.remove(key);
        changed();
        changedHere = true;
    }
    return changedHere;
}

bool Style::imInt(const char* key)
{
    if (!defines(key))
    {
        if (!addButton(key))
            return false;
        setInt(key, 0);
        return true;
    }
    int32_t v = findInt(key);
    bool changedHere = false;
    if (ImGui::DragInt(key, &v, 1.0f, 0, 0, "%d"))
    {
        setInt(key, v);
        changedHere = true;
    }
    if (deleteButton(key))
    {
        vals.remove(key);
        changed();
        changedHere = true;
    }
    return changedHere;
}

bool Style::imFloat(const char* key)
{
    if (!defines(key))
    {
        if (!addButton(key))
            return false;
        setFloat(key, 0.0f);
        return true;
    }
    float v = findFloat(key);
    bool changedHere = false;
    if (ImGui::DragFloat(key, &v, 1.0f, 0.0f, 0.0f, "%.3f"))
    {
        setFloat(key, v);
        changedHere = true;
    }
    if (deleteButton(key))
    {
        vals.remove(key);
        changed();
        changedHere = true;
    }
    return changedHere;
}

bool Style::imVec2(const char* key)
{
    if (!defines(key))
    {
        if (!addCheckbox(key))
            return false;
        vals.setVec2(key, 0.0f, 0.0f);
        changed();
        return true;
    }
    const Style* from = owner(key);
    const Vantu::Vector2 v = (from ? from : this)->getVec2(key);
    float xy[2] = {v.x, v.y};
    bool changedHere = false;
    if (ImGui::DragFloat2(key, xy, 1.0f, 0.0f, 0.0f, "%.3f"))
    {
        vals.setVec2(key, xy[0], xy[1]);
        changed();
        changedHere = true;
    }
    if (deleteButton(key))
    {
        vals.remove(key);
        changed();
        changedHere = true;
    }
    return changedHere;
}

bool Style::imVec3(const char* key)
{
    if (!defines(key))
    {
        if (!addCheckbox(key))
            return false;
        vals.setVec3(key, Vantu::Vector3{0.0f, 0.0f, 0.0f});
        changed();
        return true;
    }
    const Style* from = owner(key);
    const Vantu::Vector3 v = (from ? from : this)->vals.getVec3Or(key, Vantu::Vector3{0.0f, 0.0f, 0.0f});
    float xyz[3] = {v.x, v.y, v.z};
    bool changedHere = false;
    if (ImGui::DragFloat3(key, xyz, 1.0f, 0.0f, 0.0f, "%.3f"))
    {
        vals.setVec3(key, Vantu::Vector3{xyz[0], xyz[1], xyz[2]});
        changed();
        changedHere = true;
    }
    if (deleteButton(key))
    {
        vals.remove(key);
        changed();
        changedHere = true;
    }
    return changedHere;
}

bool Style::imVec2i(const char* key)
{
    if (!defines(key))
    {
        if (!addButton(key))
            return false;
        // A pair, so the field finds an entry of its own kind.
        setVec2i(key, 0, 0);
        return true;
    }
    const Style* from = owner(key);
    const Vantu::Vector2i v = (from ? from : this)->vals.getVec2i(key).value_or(Vantu::Vector2i{0, 0});
    int32_t xy[2] = {v.x, v.y};
    bool changedHere = false;
    if (ImGui::DragInt2(key, xy, 1.0f, 0, 0, "%d"))
    {
        setVec2i(key, xy[0], xy[1]);
        changedHere = true;
    }
    if (deleteButton(key))
    {
        vals.remove(key);
        changed();
        changedHere = true;
    }
    return changedHere;
}

bool Style::imVec4i(const char* key)
{
    if (!defines(key))
    {
        if (!addButton(key))
            return false;
        setVec4i(key, 0, 0, 0, 0);
        return true;
    }
    std::array<int32_t, 4> v = findVec4i(key);
    bool changedHere = false;
    if (ImGui::DragInt4(key, v.data(), 1.0f, 0, 0, "%d"))
    {
        setVec4i(key, v[0], v[1], v[2], v[3]);
        changedHere = true;
    }
    if (deleteButton(key))
    {
        vals.remove(key);
        changed();
        changedHere = true;
    }
    return changedHere;
}

// ---- The editor ---------------------------------------------------------------------------

namespace {

bool imPosition(Style& style)
{
    const char* key = "position";
    if (!style.defines(key))
    {
        if (!addCheckbox(key))
            return false;
        style.setPosition(0.0f, 0.0f, 0.0f);
        return true;
    }
    const Vantu::Vector3 p = style.getPosition();
    float xy[2] = {p.x, p.y};
    bool changed = false;
    if (ImGui::DragFloat2(key, xy, 1.0f, 0.0f, 0.0f, "%.3f"))
    {
        style.imSetPositionXY(xy[0], xy[1]);
        changed = true;
    }
    if (deleteButton(key))
    {
        style.vals.remove(key);
        style.onChanged.trigger();
        changed = true;
    }
    return changed;
}

bool imTextTransform(Style& style)
{
    const char* key = "text-transform";
    if (!style.defines(key))
    {
        if (!addCheckbox(key))
            return false;
        style.setTextTransform(int32_t(TextTransform::None));
        return true;
    }
    const int32_t current = style.getTextTransform();
    const bool known = current >= 0 && current < int32_t(TextTransform::Count);
    const std::string preview = known ? kTransformPreviews[current] : std::to_string(current);
    bool changed = false;
    if (ImGui::BeginCombo(key, preview.c_str()))
    {
        for (int32_t i = 0; i < int32_t(TextTransform::Count); ++i)
        {
            if (ImGui::Selectable(kTransformItems[i], i == current))
            {
                style.setTextTransform(i);
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    if (deleteButton(key))
    {
        style.vals.remove(key);
        style.onChanged.trigger();
        changed = true;
    }
    return changed;
}

bool imAutosize(Style& style)
{
    const char* key = "font-autosize";
    if (!style.defines(key))
    {
        if (!addButton(key))
            return false;
        style.imAddAutosize();
        return true;
    }
    std::array<int32_t, 4> v = style.vals.getVec4i(key).value_or(style.findVec4i(key));
    bool changed = false;
    changed |= ImGui::DragInt("autosize max width", &v[0], 1.0f, 0, 0, "%d");
    changed |= ImGui::DragInt("autosize desired font size", &v[1], 1.0f, 0, 0, "%d");
    changed |= ImGui::DragInt("autosize minimum font size", &v[2], 1.0f, 0, 0, "%d");
    if (changed)
        style.setVec4i(key, v[0], v[1], v[2], v[3]);
    if (deleteButton(key))
    {
        style.vals.remove(key);
        style.onChanged.trigger();
        changed = true;
    }
    return changed;
}

} // namespace

bool Style::im()
{
    ImGui::PushID(this);
    ImGui::PushItemWidth(kItemWidth);
    bool fieldChanged = false;
    bool otherChanged = false;
    if (ImGui::TreeNode("##style", "%s", name.c_str()))
    {
        fieldChanged |= imPosition(*this);
        fieldChanged |= imTextTransform(*this);
        fieldChanged |= imAutosize(*this);
        fieldChanged |= imInt("font-size");
        if (ImGui::TreeNode("offset/margin/padding"))
        {
            fieldChanged |= imVec4i("offset");
            fieldChanged |= imVec4i("margin");
            fieldChanged |= imVec4i("padding");
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Spacing"))
        {
            fieldChanged |= imFloat("vertical-spacing");
            fieldChanged |= imFloat("horizontal-spacing");
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Colors"))
        {
            for (const char* key : {"color", "color:focused", "color:active", "color:greyed", "background-color",
                                    "em-color", "strong-color"})
                fieldChanged |= imColor(key);
            ImGui::TreePop();
        }
        fieldChanged |= imColor("drop-shadow-color");
        fieldChanged |= imColor("outline-color");
        if (ImGui::TreeNode("raw data"))
        {
            if (vals.im(false, "Values:"))
            {
                changed();
                fieldChanged = true;
            }
            ImGui::TreePop();
        }
        if (parent && ImGui::TreeNode("Parent"))
        {
            otherChanged |= parent->im();
            ImGui::TreePop();
        }
        if (ImGui::Button("Save"))
            imSave();
        if (unsaved)
        {
            ImGui::SameLine();
            r2::im::Warning("Style has unsaved changes");
        }
        ImGui::SameLine();
        if (ImGui::Button("Reset"))
        {
            vals.clear();
            changed();
            otherChanged = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Reload"))
        {
            load();
            otherChanged = true;
        }
        if (fieldChanged)
            changed();
        ImGui::TreePop();
    }
    ImGui::PopItemWidth();
    ImGui::PopID();
    return fieldChanged || otherChanged;
}

} // namespace rd
