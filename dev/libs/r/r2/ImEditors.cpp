// Editors of the framework's free-form data: tag lists (comma-separated text or vectors of
// texts), the entries of a record (rd::Vars) with the "Create Metadata" menu, and the box and
// vertex lists kept as packed three-float vectors in one rd::Anon.
//
// Kept apart from a literal reading: an empty or blank new tag is not added (it would only grow
// the text with empty parts) and a typed "a,b" adds two tags; the record editor reports a change
// only when it made one; a deletion from a shape list counts as a change; a float array whose
// count is not a whole number of boxes or vertices edits the whole ones and leaves the rest.

#include "r2/Im.h"

#include "rd/Anon.h"
#include "rd/Vars.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace r2::im {

namespace {

constexpr const char* kTagsKey = "_tags";
constexpr const char* kTagSeparator = ",";
// U+E8B8, the retype button of an entry row.
constexpr const char* kIconRetype = "\xEE\xA2\xB8";
constexpr float kListItemWidth = 180.0f;
constexpr float kShapeSpeed = 0.1f;
constexpr int32_t kBoxFloats = 9;
constexpr int32_t kVertexFloats = 3;
constexpr float kTypeColumnWidth = 150.0f;
constexpr float kMinColumnWidth = 40.0f;

bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string joinTags(const std::vector<std::string>& tags)
{
    std::string out;
    for (size_t i = 0; i < tags.size(); ++i)
        out += (i ? kTagSeparator : "") + tags[i];
    return out;
}

// The typed text as tags: split at "," with empty and blank parts dropped.
std::vector<std::string> typedTags(const char* text)
{
    std::vector<std::string> out;
    for (std::string& t : splitTags(text))
    {
        if (!isBlank(t))
            out.push_back(std::move(t));
    }
    return out;
}

std::string textOf(const std::string& s)
{
    return s;
}

std::string textOf(const Vantu::Str& s)
{
    return s.c_str();
}

void clearText(std::string& s)
{
    s.clear();
}

void clearText(Vantu::Str& s)
{
    s.set("");
}

// The tag buttons; the index of the one pressed, or -1.
int tagButtons(const std::vector<std::string>& tags, bool oneRow)
{
    int pressed = -1;
    for (size_t i = 0; i < tags.size() && pressed < 0; ++i)
    {
        if (oneRow)
            ImGui::SameLine();
        ImGui::PushID(int(i));
        if (ImGui::SmallButton(tags[i].c_str()))
            pressed = int(i);
        ImGui::PopID();
    }
    return pressed;
}

// The "new tag" input and its add button; the typed tags when pressed.
template <typename Pending>
bool newTagRow(Pending& pending, std::vector<std::string>& added)
{
    InputText("new tag", &pending);
    ImGui::SameLine();
    if (!ImGui::Button(kIconAdd))
        return false;
    added = typedTags(textOf(pending).c_str());
    clearText(pending);
    return true;
}

template <typename Text, typename Pending>
bool textTagsEditor(Text& tags, Pending& pending)
{
    // Often a copy on the caller's stack: ids come from the caller's scope, not its address.
    ImGui::TextUnformatted("tags:");
    std::vector<std::string> parts = splitTags(textOf(tags).c_str());
    if (parts.empty())
        ImGui::TextUnformatted("No tags currently");
    const int pressed = tagButtons(parts, true);
    if (pressed >= 0)
    {
        parts.erase(parts.begin() + pressed);
        tags = Text(joinTags(parts));
        return true;
    }
    std::vector<std::string> added;
    bool changed = false;
    if (newTagRow(pending, added) && !added.empty())
    {
        std::string text = textOf(tags);
        for (const std::string& t : added)
            text += (text.empty() ? "" : kTagSeparator) + t;
        tags = Text(text);
        changed = true;
    }
    return changed;
}

template <typename Vec, typename Pending>
bool vectorTagsEditor(const char* label, Vec& tags, Pending& pending)
{
    ImGui::PushID(&tags);
    ImGui::TextUnformatted(label ? label : "");
    std::vector<std::string> shown;
    std::vector<size_t> where;
    for (size_t i = 0; i < tags.size(); ++i)
    {
        if (tags[i].c_str()[0] != '\0')
        {
            shown.emplace_back(tags[i].c_str());
            where.push_back(i);
        }
    }
    if (shown.empty())
        ImGui::TextUnformatted("No tags currently");
    const int pressed = tagButtons(shown, false);
    if (pressed >= 0)
    {
        // The first tag equal to the one pressed.
        const size_t at = where[size_t(pressed)];
        tags.erase(tags.begin() + std::ptrdiff_t(at));
        ImGui::PopID();
        return true;
    }
    std::vector<std::string> added;
    bool changed = false;
    if (newTagRow(pending, added) && !added.empty())
    {
        for (const std::string& t : added)
            tags.push_back(Vantu::Str(t));
        changed = true;
    }
    ImGui::PopID();
    return changed;
}

// ---- Shape lists ----

// Whether the value can hold the list; a void value becomes the default list first.
bool prepareFloatList(rd::Anon& value, const float* first, int32_t floats)
{
    if (value.kind == rd::kAnonVoid)
        value.replaceVec3Array(first, floats / 3);
    if (value.kind != rd::kAnonFloatArray)
    {
        Error("Not a float array");
        return false;
    }
    return true;
}

std::vector<float> floatsOf(const rd::Anon& value)
{
    const float* f = value.getFloats();
    const int32_t n = value.getCount();
    return f && n > 0 ? std::vector<float>(f, f + n) : std::vector<float>();
}

// The list stored back as three-float vectors (kind and sub-kind kept).
void storeFloats(rd::Anon& value, const std::vector<float>& floats)
{
    value.replaceVec3Array(floats.data(), int32_t(floats.size() / 3));
}

template <typename DrawItem>
bool floatListEditor(rd::Anon& value, const float* first, int32_t stride, DrawItem drawItem)
{
    ImGui::PushItemWidth(kListItemWidth);
    bool changed = false;
    if (prepareFloatList(value, first, stride))
    {
        const int32_t count = value.getCount();
        if (count % stride != 0)
            Warning("The list holds a partial item, left as it is");
        int32_t items = count / stride;
        for (int32_t i = 0; i < items;)
        {
            ImGui::PushID(i);
            float* item = const_cast<float*>(value.getFloats()) + size_t(i) * size_t(stride);
            changed |= drawItem(i, item);
            ImGui::SameLine();
            const bool remove = ImGui::Button(kIconDelete);
            ImGui::PopID();
            if (remove)
            {
                std::vector<float> floats = floatsOf(value);
                floats.erase(floats.begin() + ptrdiff_t(i) * stride, floats.begin() + ptrdiff_t(i + 1) * stride);
                storeFloats(value, floats);
                --items;
                changed = true;
                continue;
            }
            ++i;
        }
        if (ImGui::Button("+"))
        {
            std::vector<float> floats = floatsOf(value);
            floats.insert(floats.end(), first, first + stride);
            storeFloats(value, floats);
            changed = true;
        }
    }
    ImGui::PopItemWidth();
    return changed;
}

// ---- Record entries ----

const char* kindName(const rd::Anon& n)
{
    switch (n.kind)
    {
    case rd::kAnonVoid:
        return "void";
    case rd::kAnonFloat:
        return "float";
    case rd::kAnonInt:
        return "int";
    case rd::kAnonString:
        return "string";
    case rd::kAnonIntArray:
        return "int[]";
    case rd::kAnonFloatArray:
        switch (n.subKind)
        {
        case rd::kAnonSubVec2:
            return "vec2";
        case rd::kAnonSubVec3:
            return "vec3";
        case rd::kAnonSubVec4:
            return "vec4";
        case rd::kAnonSubColor:
            return "color";
        default:
            return "float[]";
        }
    case rd::kAnonBlob:
        return "blob";
    case rd::kAnonPointer:
        return "pointer";
    case rd::kAnonInt64:
        return "int64";
    case rd::kAnonUInt64:
        return "uint64";
    case rd::kAnonDouble:
        return "double";
    default:
        return "?";
    }
}

bool valueWidget(rd::Anon& n)
{
    ImGui::SetNextItemWidth(-FLT_MIN);
    switch (n.kind)
    {
    case rd::kAnonFloat:
        return ImGui::DragFloat("##value", &n.payload.f, 0.01f);
    case rd::kAnonInt:
        return ImGui::DragInt("##value", &n.payload.i);
    case rd::kAnonInt64:
        return ImGui::DragScalar("##value", ImGuiDataType_S64, &n.payload.i64, 1.0f);
    case rd::kAnonUInt64:
        return ImGui::DragScalar("##value", ImGuiDataType_U64, &n.payload.u64, 1.0f);
    case rd::kAnonDouble:
        return ImGui::DragScalar("##value", ImGuiDataType_Double, &n.payload.d, 0.01f);
    case rd::kAnonString:
    {
        std::string text = n.getStdString();
        if (!InputText("##value", &text))
            return false;
        n.setStdString(text);
        return true;
    }
    case rd::kAnonFloatArray:
    {
        float* f = const_cast<float*>(n.getFloats());
        const int32_t count = n.getCount();
        if (n.subKind == rd::kAnonSubColor && count >= 4)
            return ImGui::ColorEdit4("##value", f);
        if (n.subKind == rd::kAnonSubVec2 && count >= 2)
            return ImGui::DragFloat2("##value", f, 0.01f);
        if (n.subKind == rd::kAnonSubVec3 && count >= 3)
            return ImGui::DragFloat3("##value", f, 0.01f);
        if (n.subKind == rd::kAnonSubVec4 && count >= 4)
            return ImGui::DragFloat4("##value", f, 0.01f);
        break;
    }
    default:
        break;
    }
    ImGui::TextUnformatted(n.toString().c_str());
    return false;
}

// One row per top-level entry; stops after a deletion (the chain changed under the walk).
bool entryRows(rd::Vars& vars)
{
    bool changed = false;
    int index = 0;
    for (rd::Anon* n = vars.head; n; n = n->sibling, ++index)
    {
        ImGui::PushID(index);
        std::string name = n->name;
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (InputText("##name", &name))
        {
            n->name = name;
            changed = true;
        }
        ImGui::NextColumn();
        changed |= valueWidget(*n);
        ImGui::NextColumn();
        ImGui::TextUnformatted(kindName(*n));
        ImGui::SameLine();
        const int32_t kind = n->kind;
        const int32_t subKind = n->subKind;
        ImGui::SmallButton(kIconRetype);
        createMetadataMenu(n);
        changed |= n->kind != kind || n->subKind != subKind;
        ImGui::SameLine();
        const bool remove = ImGui::SmallButton(kIconDelete);
        ImGui::NextColumn();
        ImGui::PopID();
        if (remove)
        {
            vars.remove(name.c_str());
            return true;
        }
    }
    ImGui::SmallButton(kIconAdd);
    if (rd::Anon* made = createMetadataMenu(nullptr))
    {
        vars.addAnon(made);
        changed = true;
    }
    ImGui::NextColumn();
    ImGui::NextColumn();
    ImGui::NextColumn();
    return changed;
}

} // namespace

std::vector<std::string> splitTags(const char* tags)
{
    std::vector<std::string> out;
    const char* p = tags ? tags : "";
    while (*p)
    {
        const char* end = std::strchr(p, ',');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n > 0)
            out.emplace_back(p, n);
        p += n;
        if (*p == ',')
            ++p;
    }
    return out;
}

bool TagsEditor(std::string& tags)
{
    static std::string pending;
    return textTagsEditor(tags, pending);
}

bool TagsEditor(Vantu::Str& tags)
{
    static Vantu::Str pending;
    return textTagsEditor(tags, pending);
}

bool TagsEditor(const char* label, std::vector<Vantu::Str>& tags)
{
    static std::string pending;
    return vectorTagsEditor(label, tags, pending);
}

bool TagsEditor(const char* label, Vantu::vector<Vantu::Str>& tags)
{
    static Vantu::Str pending;
    return vectorTagsEditor(label, tags, pending);
}

bool TagsView(const char* tags)
{
    const std::vector<std::string> parts = splitTags(tags);
    if (parts.empty())
        ImGui::TextUnformatted("No tags currently");
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i > 0)
            ImGui::SameLine();
        ImGui::TextUnformatted(parts[i].c_str());
    }
    return false;
}

bool TagsView(const std::string& tags)
{
    return TagsView(tags.c_str());
}

rd::Anon* createMetadataMenu(rd::Anon* entry)
{
    struct Kind
    {
        const char* name;
        void (*store)(rd::Anon&);
    };
    static const Kind kKinds[] = {
        {"int", [](rd::Anon& a) { a.setInt(0); }},
        {"int64", [](rd::Anon& a) { a.setInt64(0); }},
        {"uint64", [](rd::Anon& a) { a.setUInt64(0); }},
        {"float", [](rd::Anon& a) { a.setFloat(0.0f); }},
        {"string", [](rd::Anon& a) { a.setString("string"); }},
        {"color",
         [](rd::Anon& a) {
             const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
             a.setColor(white);
         }},
        {"vec2",
         [](rd::Anon& a) {
             const float zero[2] = {};
             a.setVec2(zero);
         }},
        {"vec3",
         [](rd::Anon& a) {
             const float zero[3] = {};
             a.setVec3(zero);
         }},
        {"vec4",
         [](rd::Anon& a) {
             const float zero[4] = {};
             a.setVec4(zero);
         }},
    };
    rd::Anon* result = entry;
    if (ImGui::BeginPopupContextItem("Create Metadata", ImGuiPopupFlags_MouseButtonLeft))
    {
        for (const Kind& k : kKinds)
        {
            if (!ImGui::Selectable(k.name))
                continue;
            if (!result)
                result = rd::Anon::make("noname");
            k.store(*result);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return result;
}

bool BoxListEditor(rd::Anon& value)
{
    static const float kNewBox[kBoxFloats] = {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    return floatListEditor(value, kNewBox, kBoxFloats, [](int32_t, float* box) {
        bool changed = ImGui::DragFloat3("Box Extent - radius - (local coords)", box, kShapeSpeed, -100.0f, 100.0f,
                                         "%.3f");
        changed |= ImGui::DragFloat3("Box Trans (world coords)", box + 3, kShapeSpeed, -1000.0f, 1000.0f, "%.3f");
        changed |= ImGui::DragFloat3("Box Scale (world coords)", box + 6, kShapeSpeed, -1000.0f, 1000.0f, "%.3f");
        return changed;
    });
}

bool VertexListEditor(rd::Anon& value)
{
    static const float kNewVertex[kVertexFloats] = {};
    return floatListEditor(value, kNewVertex, kVertexFloats, [](int32_t i, float* vertex) {
        const std::string label = "vtx#" + std::to_string(i);
        return ImGui::DragFloat3(label.c_str(), vertex, kShapeSpeed, -100.0f, 100.0f, "%.3f");
    });
}

} // namespace r2::im

namespace rd {

bool Vars::imTags()
{
    std::string tags = getString(r2::im::kTagsKey, "");
    if (!r2::im::TagsEditor(tags))
        return false;
    setStdString(r2::im::kTagsKey, tags);
    return true;
}

bool Vars::imEntries()
{
    ImGui::PushID(this);
    ImGui::Columns(3, nullptr, true);
    const float width =
        std::max(r2::im::kMinColumnWidth, float(int(0.33f * ImGui::GetWindowWidth() - 130.0f)));
    ImGui::SetColumnWidth(0, width);
    ImGui::SetColumnWidth(1, width);
    ImGui::SetColumnWidth(2, r2::im::kTypeColumnWidth);
    ImGui::TextUnformatted("Name");
    ImGui::NextColumn();
    ImGui::TextUnformatted("Value");
    ImGui::NextColumn();
    ImGui::TextUnformatted("Type");
    ImGui::NextColumn();
    ImGui::Separator();
    bool changed = false;
    if (head)
        changed = r2::im::entryRows(*this);
    else
    {
        ImGui::Button(r2::im::kIconAdd);
        if (Anon* made = r2::im::createMetadataMenu(nullptr))
        {
            addAnon(made);
            changed = true;
        }
    }
    ImGui::Columns(1);
    ImGui::PopID();
    return changed;
}

} // namespace rd
