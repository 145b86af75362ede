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

// Record key under which Vars::imTags reads and writes the comma-separated tag text.
constexpr const char* kTagsKey = "_tags";
constexpr const char* kTagSeparator = ",";
constexpr float kListItemWidth = 180.0f;
constexpr float kShapeSpeed = 0.1f;
// Three vectors per box, in this order: extent at 0, translation at 3, scale at 6.
constexpr int32_t kBoxFloats = 9;
constexpr int32_t kVertexFloats = 3;
constexpr float kTypeColumnWidth = 150.0f;
constexpr float kMinColumnWidth = 40.0f;

// True for an empty text too, since all_of holds on an empty range. Only spaces and tabs count as
// blank.
bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Inverse of splitTags for non-empty tags without commas: {"a", "b"} gives "a,b", and an empty
// list gives "".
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
    // Parts that survive are not trimmed: "a, ,b c" gives "a" and "b c", while "a, b" gives "a"
    // and " b" with its space.
    std::vector<std::string> out;
    for (std::string& t : splitTags(text))
    {
        if (!isBlank(t))
            out.push_back(std::move(t));
    }
    return out;
}

// The textOf and clearText overloads let the editor templates below work on std::string and
// Vantu::Str alike.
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
    // The loop ends at a press, so the buttons after the pressed one are not submitted in that
    // frame.
    int pressed = -1;
    for (size_t i = 0; i < tags.size() && pressed < 0; ++i)
    {
        // Also called before the first button, which puts it beside the text the caller has just
        // drawn.
        if (oneRow)
            ImGui::SameLine();
        // The index serves as id, so two equal tags still get separate buttons.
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
    // The result may be empty, for instance when only blanks were typed. The function still
    // returns true then, so callers must test the list as well before reporting a change.
    added = typedTags(textOf(pending).c_str());
    clearText(pending);
    return true;
}

// Splits the text anew on every frame and replaces it only on a deletion or an addition. The
// pending text belongs to the caller and must outlive the frame, or typing would be lost.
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
        // Rebuilt from the parts, so a deletion also drops empty ones: pressing "b" in "a,,b,c"
        // leaves "a,c". The function returns before the input row is drawn, and the next call
        // splits the new text.
        tags = Text(joinTags(parts));
        return true;
    }
    std::vector<std::string> added;
    bool changed = false;
    if (newTagRow(pending, added) && !added.empty())
    {
        // An addition appends to the text as it stands. With "a" and the typed "b,c" it becomes
        // "a,b,c"; an empty text gets no leading separator.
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
    // The vector's address is the id scope, so the caller must pass the same object on each frame;
    // a temporary copy could make the input lose its focus.
    ImGui::PushID(&tags);
    ImGui::TextUnformatted(label ? label : "");
    std::vector<std::string> shown;
    // Maps a button's index to its place in the vector, needed because empty texts get no button.
    // For {"", "a", "b"} it holds {1, 2}, so pressing "b" erases element 2.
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
        // Removes the entry behind the pressed button itself: with {"x", "x"}, pressing the second
        // erases element 1.
        tags.erase(tags.begin() + std::ptrdiff_t(at));
        // The early return needs its own pop to keep the id stack balanced.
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
    // The count is in vectors, not floats: a default box of 9 floats is passed as 3.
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
    // A copy, so that items can be added or removed before the array is replaced. Null or an empty
    // array gives an empty vector.
    const float* f = value.getFloats();
    const int32_t n = value.getCount();
    return f && n > 0 ? std::vector<float>(f, f + n) : std::vector<float>();
}

// The list stored back as three-float vectors (kind and sub-kind kept).
void storeFloats(rd::Anon& value, const std::vector<float>& floats)
{
    // Two boxes, 18 floats, are stored as 6 vectors.
    value.replaceVec3Array(floats.data(), int32_t(floats.size() / 3));
}

// Shared editor of both shape lists: stride is the number of floats per item, first points to the
// stride floats of a new item, and drawItem edits one item in place and tells whether it changed.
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
        // Rounds down: 20 floats at a stride of 9 show 2 boxes.
        int32_t items = count / stride;
        for (int32_t i = 0; i < items;)
        {
            ImGui::PushID(i);
            // Fetched again for each item, because storeFloats replaces the array and a pointer
            // taken earlier may no longer be valid. The widgets write straight into the value, so
            // a drag needs no store.
            float* item = const_cast<float*>(value.getFloats()) + size_t(i) * size_t(stride);
            changed |= drawItem(i, item);
            ImGui::SameLine();
            const bool remove = ImGui::Button(kIconDelete);
            ImGui::PopID();
            if (remove)
            {
                std::vector<float> floats = floatsOf(value);
                // With a stride of 9, removing item 1 erases floats 9 to 17.
                floats.erase(floats.begin() + ptrdiff_t(i) * stride, floats.begin() + ptrdiff_t(i + 1) * stride);
                storeFloats(value, floats);
                --items;
                changed = true;
                // The index stays put, since the following item has moved into this place;
                // advancing would skip it.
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
    // Outside the kind check, so the width pushed above is popped for a refused value too.
    ImGui::PopItemWidth();
    return changed;
}

} // namespace

std::vector<std::string> splitTags(const char* tags)
{
    std::vector<std::string> out;
    // Null is treated as an empty text and gives no tags.
    const char* p = tags ? tags : "";
    while (*p)
    {
        const char* end = std::strchr(p, ',');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n > 0)
            out.emplace_back(p, n);
        // Moves to the comma or the terminator, and the comma is then stepped over. Each pass
        // therefore advances, even on an empty part: ",a,,b" gives "a" and "b".
        p += n;
        if (*p == ',')
            ++p;
    }
    return out;
}

bool TagsEditor(std::string& tags)
{
    // Static, so unfinished typing survives from frame to frame. Every use of this overload shares
    // the one pending text.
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
    // Only displays, so there is never a change to report.
    return false;
}

bool TagsView(const std::string& tags)
{
    return TagsView(tags.c_str());
}

// The popup is tied to the last submitted item, so the caller must draw its button immediately
// before the call. A given entry comes back whether or not a kind was picked; only with a null
// entry does the result reveal a pick.
rd::Anon* createMetadataMenu(rd::Anon* entry)
{
    struct Kind
    {
        const char* name;
        // Captureless lambdas convert to plain function pointers. Each one gives the entry the
        // kind's starting value.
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
            // Made only on a pick, so an open menu that is dismissed creates nothing.
            if (!result)
                result = rd::Anon::make("noname");
            // Picking a kind for an existing entry replaces its value with that kind's default.
            k.store(*result);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return result;
}

bool BoxListEditor(rd::Anon& value)
{
    // A new box has a half-size of 0.5 on each axis, sits at the origin and has scale 1.
    static const float kNewBox[kBoxFloats] = {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    return floatListEditor(value, kNewBox, kBoxFloats, [](int32_t, float* box) {
        bool changed = ImGui::DragFloat3("Box Extent - radius - (local coords)", box, kShapeSpeed, -100.0f, 100.0f,
                                         "%.3f");
        // With |= the call is made even after an earlier row changed; a short-circuiting || would
        // leave the later rows undrawn in that frame.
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
    // Edits a local copy and writes it back only on a change, so merely drawing the editor stores
    // nothing in the record.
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
    // A window 1000 wide gives 330 - 130 = 200. In a narrow one the difference falls below zero,
    // and the minimum keeps the column usable.
    const float width = std::max(r2::im::kMinColumnWidth, float(int(0.33f * ImGui::GetWindowWidth() - 130.0f)));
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
        changed = Anon::imEntry(head, head);
    else
    {
        // The button's result is not needed: the menu call that follows attaches to it and reacts
        // to the click itself.
        ImGui::Button(r2::im::kIconAdd);
        if (Anon* made = r2::im::createMetadataMenu(nullptr))
        {
            // The menu returns an entry only on the frame of the pick, and it joins the record
            // here. From then on head decides which branch is drawn.
            addAnon(made);
            changed = true;
        }
    }
    // Back to one column, so that whatever the caller draws next is not laid out in this table.
    ImGui::Columns(1);
    ImGui::PopID();
    return changed;
}

} // namespace rd
