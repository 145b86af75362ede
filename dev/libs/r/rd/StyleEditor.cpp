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

// Draws a style's fields with Dear ImGui and writes each edit straight back into the style within
// the same call. The im() method walks the fields in a fixed order; most pass through imField,
// which chooses between an add control and an editor with a delete button. Values shown may come
// from an ancestor, but edits land in the style being drawn. A stored edit triggers onChanged,
// whose handlers may destroy the style, so im() checks a lifetime token before it touches the
// style again.
constexpr float kItemWidth = 180.0f;
// In stored order: maximum width 250, target size 28, minimum size 22, and a fourth value of 0
// that the editor offers no widget for.
constexpr std::array<int32_t, 4> kAddedAutosize = {250, 28, 22, 0};
// Indexed by the stored TextTransform value, so the order must follow the enum; the assertions
// below check only the number of entries.
constexpr const char* kTransformPreviews[] = {"None", "Capitalize", "Lowercase", "Uppercase"};
constexpr const char* kTransformItems[] = {"None", "Capitalize", "lowercase", "UPPERCASE"};
static_assert(std::size(kTransformPreviews) == size_t(TextTransform::Count));
static_assert(std::size(kTransformItems) == size_t(TextTransform::Count));
const r::Color kAddedColor(1.0f, 1.0f, 1.0f, 1.0f);

std::string deleteLabel(const char* key)
{
    // ImGui hides the text after "##" but still hashes it into the id, so only the icon shows
    // while each key gets its own button.
    return std::string(r2::im::kIconDelete) + "##delete " + key;
}

std::string addLabel(const char* key)
{
    // Here the key stands before "##" and is visible, since no other label names the field while
    // it is undefined.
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
    // Starts false on each call, so the box is always drawn unticked and acts as a button:
    // Checkbox returns true only in the frame of the click.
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
    // The temporary file name lives until the end of the full expression, so its c_str() stays
    // valid throughout the save.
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

namespace {

enum class AddControl
{
    Checkbox,
    Button
};

// The shape every field shares: while the key is undefined only its add control shows, and a
// press stores the field's first value (a change); then the field's editor and a delete button.
template <class Add, class Edit>
bool imField(Style& style, const char* key, AddControl control, Add add, Edit edit)
{
    // The test includes ancestors. If only the parent holds "font-size" 30, the editor shows 30;
    // dragging to 31 stores 31 here and leaves the parent at 30.
    if (!style.defines(key))
    {
        const bool pressed = control == AddControl::Checkbox ? addCheckbox(key) : addButton(key);
        if (!pressed)
            return false;
        add();
        return true;
    }
    bool changedHere = edit();
    if (deleteButton(key))
    {
        // Removes the style's own entry only, so an ancestor's value shows through afterwards. The
        // removal bypasses the setters, hence the explicit trigger.
        style.vals.remove(key);
        style.onChanged.trigger();
        changedHere = true;
    }
    return changedHere;
}

} // namespace

bool Style::imColor(const char* key)
{
    return imField(
        *this, key, AddControl::Checkbox, [&] { setColor(key, kAddedColor); },
        [&] {
            const r::Color c = getColor(key);
            // ColorEdit4 edits four adjacent floats in place, so the colour is copied out and
            // rebuilt only when the widget reports a change.
            float rgba[4] = {c.r, c.g, c.b, c.a};
            if (!ImGui::ColorEdit4(key, rgba))
                return false;
            setColor(key, r::Color(rgba[0], rgba[1], rgba[2], rgba[3]));
            return true;
        });
}

bool Style::imInt(const char* key)
{
    return imField(
        *this, key, AddControl::Button, [&] { setInt(key, 0); },
        [&] {
            int32_t v = findInt(key);
            // Equal minimum and maximum mean no limit in ImGui's drag widgets, so negative values
            // can be entered too.
            if (!ImGui::DragInt(key, &v, 1.0f, 0, 0, "%d"))
                return false;
            setInt(key, v);
            return true;
        });
}

bool Style::imFloat(const char* key)
{
    return imField(
        *this, key, AddControl::Button, [&] { setFloat(key, 0.0f); },
        [&] {
            float v = findFloat(key);
            if (!ImGui::DragFloat(key, &v, 1.0f, 0.0f, 0.0f, "%.3f"))
                return false;
            setFloat(key, v);
            return true;
        });
}

bool Style::imVec2(const char* key)
{
    // The pair is written to the record directly, so both this lambda and the edit below must call
    // changed() themselves.
    const auto add = [&] {
        vals.setVec2(key, 0.0f, 0.0f);
        changed();
    };
    return imField(*this, key, AddControl::Checkbox, add, [&] {
        // The pair is read from the style that holds it. The fallback to this style covers a key
        // that counts as defined without an entry of its own, as "margin-left" does when only
        // "margin" is stored.
        const Style* from = owner(key);
        const Vantu::Vector2 v = (from ? from : this)->getVec2(key);
        float xy[2] = {v.x, v.y};
        if (!ImGui::DragFloat2(key, xy, 1.0f, 0.0f, 0.0f, "%.3f"))
            return false;
        vals.setVec2(key, xy[0], xy[1]);
        changed();
        return true;
    });
}

bool Style::imVec3(const char* key)
{
    const auto add = [&] {
        vals.setVec3(key, Vantu::Vector3{0.0f, 0.0f, 0.0f});
        changed();
    };
    return imField(*this, key, AddControl::Checkbox, add, [&] {
        const Style* from = owner(key);
        // An entry that yields no three-float value is shown as zeros; nothing is stored until the
        // user drags.
        const Vantu::Vector3 v = (from ? from : this)->vals.getVec3Or(key, Vantu::Vector3{0.0f, 0.0f, 0.0f});
        float xyz[3] = {v.x, v.y, v.z};
        if (!ImGui::DragFloat3(key, xyz, 1.0f, 0.0f, 0.0f, "%.3f"))
            return false;
        vals.setVec3(key, Vantu::Vector3{xyz[0], xyz[1], xyz[2]});
        changed();
        return true;
    });
}

bool Style::imVec2i(const char* key)
{
    // A pair, so the field finds an entry of its own kind.
    return imField(
        *this, key, AddControl::Button, [&] { setVec2i(key, 0, 0); },
        [&] {
            const Style* from = owner(key);
            // An entry of another kind gives no pair and is shown as 0, 0.
            const Vantu::Vector2i v = (from ? from : this)->vals.getVec2i(key).value_or(Vantu::Vector2i{0, 0});
            int32_t xy[2] = {v.x, v.y};
            if (!ImGui::DragInt2(key, xy, 1.0f, 0, 0, "%d"))
                return false;
            setVec2i(key, xy[0], xy[1]);
            return true;
        });
}

bool Style::imVec4i(const char* key)
{
    return imField(
        *this, key, AddControl::Button, [&] { setVec4i(key, 0, 0, 0, 0); },
        [&] {
            std::array<int32_t, 4> v = findVec4i(key);
            if (!ImGui::DragInt4(key, v.data(), 1.0f, 0, 0, "%d"))
                return false;
            setVec4i(key, v[0], v[1], v[2], v[3]);
            return true;
        });
}

// ---- The editor ---------------------------------------------------------------------------

namespace {

bool imPosition(Style& style)
{
    const char* key = "position";
    return imField(
        style, key, AddControl::Checkbox, [&] { style.setPosition(0.0f, 0.0f, 0.0f); },
        [&] {
            const Vantu::Vector3 p = style.getPosition();
            float xy[2] = {p.x, p.y};
            if (!ImGui::DragFloat2(key, xy, 1.0f, 0.0f, 0.0f, "%.3f"))
                return false;
            style.imSetPositionXY(xy[0], xy[1]);
            return true;
        });
}

bool imTextTransform(Style& style)
{
    const char* key = "text-transform";
    const auto add = [&] { style.setTextTransform(int32_t(TextTransform::None)); };
    return imField(style, key, AddControl::Checkbox, add, [&] {
        const int32_t current = style.getTextTransform();
        // A stored number may lie outside the enum. It must not index the preview table, so a
        // value of 7 is shown as the text "7".
        const bool known = current >= 0 && current < int32_t(TextTransform::Count);
        const std::string preview = known ? kTransformPreviews[current] : std::to_string(current);
        bool changedHere = false;
        if (ImGui::BeginCombo(key, preview.c_str()))
        {
            for (int32_t i = 0; i < int32_t(TextTransform::Count); ++i)
            {
                // Picking the current entry again also counts as a change and triggers the
                // handlers.
                if (ImGui::Selectable(kTransformItems[i], i == current))
                {
                    style.setTextTransform(i);
                    changedHere = true;
                }
            }
            // EndCombo may be called only when BeginCombo returned true, so it stays inside this
            // branch.
            ImGui::EndCombo();
        }
        return changedHere;
    });
}

bool imAutosize(Style& style)
{
    const char* key = "font-autosize";
    return imField(
        style, key, AddControl::Button, [&] { style.imAddAutosize(); },
        [&] {
            // The style's own four ints come first; without them the lookup goes through the
            // parent chain.
            std::array<int32_t, 4> v = style.vals.getVec4i(key).value_or(style.findVec4i(key));
            bool changedHere = false;
            // The |= operator does not short-circuit, so all three widgets are drawn even after
            // one reports a change. With || the later ones would vanish for that frame.
            changedHere |= ImGui::DragInt("autosize max width", &v[0], 1.0f, 0, 0, "%d");
            changedHere |= ImGui::DragInt("autosize desired font size", &v[1], 1.0f, 0, 0, "%d");
            changedHere |= ImGui::DragInt("autosize minimum font size", &v[2], 1.0f, 0, 0, "%d");
            // One write covers all three widgets, giving one trigger, and v[3] goes back as it was
            // read.
            if (changedHere)
                style.setVec4i(key, v[0], v[1], v[2], v[3]);
            return changedHere;
        });
}

} // namespace

bool Style::im()
{
    // Any change runs onChanged, whose handlers may end this style: nothing of it is touched
    // once they have.
    const std::weak_ptr<char> life = m_life;
    // The style holds the owning pointer to the token, so the weak copy expires when the style is
    // destroyed. The copy is a local and can still be asked afterwards.
    const auto alive = [&life] { return !life.expired(); };
    ImGui::PushID(this);
    ImGui::PushItemWidth(kItemWidth);
    bool fieldChanged = false;
    bool otherChanged = false;
    // The fixed "##style" id keeps the node open when the name changes, because the name is only
    // the displayed text.
    if (ImGui::TreeNode("##style", "%s", name.c_str()))
    {
        fieldChanged |= imPosition(*this);
        // The alive() test comes first and short-circuits, so once a handler has ended the style
        // the remaining fields are skipped for this frame.
        fieldChanged |= alive() && imTextTransform(*this);
        fieldChanged |= alive() && imAutosize(*this);
        fieldChanged |= alive() && imInt("font-size");
        if (alive() && ImGui::TreeNode("offset/margin/padding"))
        {
            for (const char* key : {"offset", "margin", "padding"})
                fieldChanged |= alive() && imVec4i(key);
            // Depends only on the node having been opened, not on alive(): ImGui's tree stack must
            // be balanced even if the style is gone.
            ImGui::TreePop();
        }
        if (alive() && ImGui::TreeNode("Spacing"))
        {
            for (const char* key : {"vertical-spacing", "horizontal-spacing"})
                fieldChanged |= alive() && imFloat(key);
            ImGui::TreePop();
        }
        if (alive() && ImGui::TreeNode("Colors"))
        {
            for (const char* key : {"color", "color:focused", "color:active", "color:greyed", "background-color",
                                    "em-color", "strong-color"})
                fieldChanged |= alive() && imColor(key);
            ImGui::TreePop();
        }
        for (const char* key : {"drop-shadow-color", "outline-color"})
            fieldChanged |= alive() && imColor(key);
        if (alive() && ImGui::TreeNode("raw data"))
        {
            // The raw editor works on the record itself, so its edits have to be announced here.
            if (vals.im(false, "Values:"))
            {
                changed();
                fieldChanged = true;
            }
            ImGui::TreePop();
        }
        if (alive() && parent && ImGui::TreeNode("Parent"))
        {
            // Recurses one ancestor per opened node. The result goes to otherChanged, so an edit
            // in the parent does not trigger this style's handlers below.
            otherChanged |= parent->im();
            ImGui::TreePop();
        }
        // The button comes before alive(), so it is drawn in every case and only its action
        // depends on the style still existing.
        if (ImGui::Button("Save") && alive())
            imSave();
        // Read after the Save button, so a successful save removes the warning in the same frame.
        if (alive() && unsaved)
        {
            ImGui::SameLine();
            r2::im::Warning("Style has unsaved changes");
        }
        ImGui::SameLine();
        if (ImGui::Button("Reset") && alive())
        {
            // Empties the style's own values only; name, parent and handlers stay, unlike with
            // clear().
            vals.clear();
            changed();
            otherChanged = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Reload") && alive())
        {
            load();
            // Set whether or not the file could be read, because load() returns no result.
            otherChanged = true;
        }
        // A field edit is announced once more here, after its setter's own trigger: dragging
        // "font-size" runs the handlers in setInt and again now. Reset has already triggered and
        // sets only otherChanged.
        if (fieldChanged && alive())
            changed();
        ImGui::TreePop();
    }
    // These pops touch ImGui's state alone and must match the pushes above, which is why the
    // function has no early return.
    ImGui::PopItemWidth();
    ImGui::PopID();
    return fieldChanged || otherChanged;
}

} // namespace rd
