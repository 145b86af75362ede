// The tag, record and shape-list editors driven headless by clicks and typing: tag removal and
// addition on text and vector lists, the record's "_tags" and entry table, the "Create Metadata"
// menu, and box and vertex lists edited in one rd::Anon (deletions, the last box, malformed
// counts).

#include "r2/Im.h"

#include "rd/Anon.h"
#include "rd/Vars.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vtest::ImGuiHeadless;

// Layout of the driver's window: items start at the window padding; rows of frames are a frame
// height and the item spacing apart, rows of text or small buttons the font size and the spacing.
struct Layout
{
    // Binds to the current Dear ImGui context's style, so a Layout can be built only while a
    // context is current and must not outlive it.
    const ImGuiStyle& style = ImGui::GetStyle();
    float left() const { return style.WindowPadding.x; }
    float top() const { return style.WindowPadding.y; }
    float textRow() const { return ImGui::GetFontSize() + style.ItemSpacing.y; }
    float frameRow() const { return ImGui::GetFrameHeight() + style.ItemSpacing.y; }
    float smallButtonWidth(const char* label) const { return ImGui::CalcTextSize(label).x + 2 * style.FramePadding.x; }
    // The frame widget of item width w with its label, then a button on the same line: its left.
    float afterLabelled(float w, const char* label) const
    {
        // Dear ImGui puts a label right of its frame, after the inner spacing, and the next item
        // on the line after the normal item spacing. The width w and the label must equal the ones
        // the editor uses, or the click misses.
        return left() + w + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x + style.ItemSpacing.x;
    }
};

// One left click spread over three frames: hover, press, release. Dear ImGui buttons fire on
// release by default, so the effect comes in the last frame. Since draw runs three times, a caller
// that wants to know of a change in any of them must accumulate it.
void clickAt(ImGuiHeadless& ui, ImVec2 at, const std::function<void()>& draw)
{
    ui.moveMouse(at);
    ImGuiIO& io = ImGui::GetIO();
    ui.windowFrame(draw);
    io.MouseDown[0] = true;
    ui.windowFrame(draw);
    io.MouseDown[0] = false;
    ui.windowFrame(draw);
}

// The text list's tag button i, on the "tags:" row.
ImVec2 textTagButton(const std::vector<std::string>& tags, size_t i)
{
    Layout l;
    float x = l.left() + ImGui::CalcTextSize("tags:").x + l.style.ItemSpacing.x;
    // Sums the widths of the buttons before i. The tags must be the list as shown, without empty
    // parts, since those have no button to step over.
    for (size_t j = 0; j < i; ++j)
        x += l.smallButtonWidth(tags[j].c_str()) + l.style.ItemSpacing.x;
    return ImVec2(x + 3.0f, l.top() + ImGui::GetFontSize() * 0.5f);
}

// Types text into the "new tag" input (the row before the add button, which is the last item)
// and presses the add button.
void addTag(ImGuiHeadless& ui, const std::string& text, const std::function<void()>& draw)
{
    // The add button's position is known only once draw has run and marked it, so one frame comes
    // before the lookup.
    ui.windowFrame(draw);
    const ImVec2 add = ui.centre("add");
    // The input shares the add button's row, so its y is reused with an x just inside the left
    // edge. The click gives the input the focus that typing needs.
    clickAt(ui, ImVec2(Layout().left() + 5.0f, add.y), draw);
    // With empty text the button is still pressed, which is how the case of adding an empty tag is
    // tested.
    if (!text.empty())
        ui.type(text, draw);
    ui.click("add", draw);
}

// Each case gets its own context and text, then either one removal click or one typed addition,
// and both the resulting text and the reported change are compared.
TEST(ImEditorsTest, TextTagListRemovesAndAddsTags)
{
    struct Case
    {
        const char* start;
        int removeIndex; // -1: add instead
        const char* typed;
        const char* expected;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"a,b,a", 0, "", "b,a", true}, // the first equal tag goes
        {"x,,y", 1, "", "x", true},    // empty parts are not shown, nor kept
        {"a", -1, "b", "a,b", true},     {"", -1, "b", "b", true},
        {"a", -1, "", "a", false},       // an empty tag is not added
        {"a", -1, "  ", "a", false},     // nor a blank one
        {"a", -1, "x,y", "a,x,y", true}, // a typed list adds each tag
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.start << " / " << c.removeIndex << " / " << c.typed);
        ImGuiHeadless ui;
        std::string tags = c.start;
        bool changed = false;
        auto draw = [&] {
            // The editor call stands left of the ||. The other way round, the first reported
            // change would short-circuit it, and later frames would draw no editor at all.
            changed = r2::im::TagsEditor(tags) || changed;
            ui.mark("add");
        };
        if (c.removeIndex >= 0)
        {
            ui.windowFrame(draw);
            // The index counts shown buttons: for "x,,y" the split list is x and y, so index 1 is
            // "y" and the text left is "x".
            clickAt(ui, textTagButton(r2::im::splitTags(c.start), size_t(c.removeIndex)), draw);
        }
        else
            addTag(ui, c.typed, draw);
        EXPECT_EQ(tags, c.expected);
        EXPECT_EQ(changed, c.changed);
    }
}

TEST(ImEditorsTest, EmptyTagListsSayTheyAreEmpty)
{
    for (const char* tags : {"", ",", ",,"})
    {
        ImGuiHeadless ui;
        std::string text = tags;
        ui.windowFrame([&] { r2::im::TagsEditor(text); });
        EXPECT_TRUE(ui.shows("No tags currently")) << tags;
        ui.windowFrame([&] { r2::im::TagsView(tags); });
        EXPECT_TRUE(ui.shows("No tags currently")) << tags;
    }
    ImGuiHeadless ui;
    // With tags present and nothing clicked the view reports false, and the empty part between the
    // two names hides neither of them.
    ui.windowFrame([&] { EXPECT_FALSE(r2::im::TagsView("red,,blue")); });
    EXPECT_TRUE(ui.shows("red")) << ui.text();
    EXPECT_TRUE(ui.shows("blue"));
}

TEST(ImEditorsTest, StrTagListAddsToItsText)
{
    ImGuiHeadless ui;
    Vantu::Str tags("one");
    auto draw = [&] {
        r2::im::TagsEditor(tags);
        ui.mark("add");
    };
    addTag(ui, "two", draw);
    EXPECT_STREQ(tags.c_str(), "one,two");
}

// Runs the same steps for any container with push_back, size and indexing, so the standard vector
// and the engine's own are held to one behaviour.
template <typename Vec>
void vectorListCase()
{
    ImGuiHeadless ui;
    Vec tags;
    tags.push_back(Vantu::Str("a"));
    // Unlike the text list, a vector list keeps its empty entry in storage though it is not shown.
    // Shown and stored indices therefore differ: "b" is shown second but stored at index 2.
    // Erasing by shown index would drop the empty entry and leave "b".
    tags.push_back(Vantu::Str(""));
    tags.push_back(Vantu::Str("b"));
    bool changed = false;
    auto draw = [&] {
        changed = r2::im::TagsEditor("labels", tags) || changed;
        ui.mark("add");
    };
    ui.windowFrame(draw);
    // One tag per line under the label; "b" is the second shown.
    Layout l;
    clickAt(ui, ImVec2(l.left() + 3.0f, l.top() + 2 * l.textRow() + ImGui::GetFontSize() * 0.5f), draw);
    EXPECT_TRUE(changed);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_STREQ(tags[0].c_str(), "a");
    EXPECT_STREQ(tags[1].c_str(), "");
    // Cleared so that the next check can be met only by the addition, not by the earlier removal.
    changed = false;
    addTag(ui, "c", draw);
    EXPECT_TRUE(changed);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_STREQ(tags[2].c_str(), "c");
}

TEST(ImEditorsTest, VectorTagListsRemoveAndAppend)
{
    vectorListCase<std::vector<Vantu::Str>>();
    vectorListCase<Vantu::vector<Vantu::Str>>();
}

TEST(ImEditorsTest, RecordTagsAreStoredBackOnlyWhenChanged)
{
    ImGuiHeadless ui;
    rd::Vars vars;
    vars.setInt("hp", 3);
    bool changed = false;
    auto draw = [&] {
        changed = vars.imTags() || changed;
        ui.mark("add");
    };
    // Drawn twice without input, so that neither the first frame nor a repeated one may report a
    // change or store an entry.
    ui.windowFrame(draw);
    ui.windowFrame(draw);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(vars.has("_tags")) << "drawing alone creates no entry";
    addTag(ui, "boss", draw);
    EXPECT_TRUE(changed);
    EXPECT_STREQ(vars.getString("_tags"), "boss");
    EXPECT_TRUE(vars.hasTag("boss"));
}

// The popup's selectable of that index (the menu lists its kinds one per line).
ImVec2 menuItem(int index)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function with
    // a result.
    EXPECT_EQ(g.OpenPopupStack.Size, 1);
    // A popup on the stack has no window until it has been drawn. The point returned then lies
    // outside the window, so the click hits nothing and the caller's own checks fail without a
    // null pointer being read.
    if (g.OpenPopupStack.Size < 1 || !g.OpenPopupStack[0].Window)
        return ImVec2(-1, -1);
    const ImVec2 pos = g.OpenPopupStack[0].Window->Pos;
    Layout l;
    return ImVec2(pos.x + l.left() + 3.0f, pos.y + l.top() + index * l.textRow() + ImGui::GetFontSize() * 0.5f);
}

TEST(ImEditorsTest, CreateMetadataRetypesAnEntryAndKeepsItsNameAndLinks)
{
    ImGuiHeadless ui;
    rd::Anon* entry = rd::Anon::make("keep");
    entry->setString("text");
    rd::Anon* next = rd::Anon::make("next");
    next->setInt(9);
    entry->sibling = next;
    rd::Anon* returned = nullptr;
    auto draw = [&] {
        // The button is drawn right before the menu call, and clicking it is what opens the popup.
        ImGui::Button("retype");
        ui.mark("retype");
        // Overwritten every frame, so after clickAt it holds the result of the release frame, in
        // which the pick is made.
        returned = r2::im::createMetadataMenu(entry);
    };
    ui.windowFrame(draw);
    ui.click("retype", draw);
    // Zero-based line of the kind in the menu. It depends on the menu's order and must follow when
    // kinds are inserted or moved.
    constexpr int kVec3 = 7;
    clickAt(ui, menuItem(kVec3), draw);
    EXPECT_EQ(returned, entry);
    EXPECT_EQ(entry->name, "keep");
    EXPECT_EQ(entry->sibling, next);
    EXPECT_EQ(entry->kind, rd::kAnonFloatArray);
    EXPECT_EQ(entry->subKind, rd::kAnonSubVec3);
    ASSERT_EQ(entry->getCount(), 3);
    EXPECT_EQ(entry->getFloats()[0], 0.0f);
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0) << "a pick closes the menu";
    rd::Anon::freeTree(entry);
}

TEST(ImEditorsTest, CreateMetadataWithoutEntryMakesOneOnlyWhenAKindIsPicked)
{
    ImGuiHeadless ui;
    rd::Anon* made = nullptr;
    auto draw = [&] {
        ImGui::Button("new");
        ui.mark("new");
        // Only a non-null result is stored, so a frame that returns null after the pick does not
        // wipe the new entry.
        if (rd::Anon* a = r2::im::createMetadataMenu(nullptr))
            made = a;
    };
    ui.windowFrame(draw);
    ui.click("new", draw);
    EXPECT_EQ(made, nullptr) << "an open menu makes nothing";
    constexpr int kColor = 5;
    clickAt(ui, menuItem(kColor), draw);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "noname");
    EXPECT_EQ(made->subKind, rd::kAnonSubColor);
    ASSERT_EQ(made->getCount(), 4);
    EXPECT_EQ(made->getFloats()[3], 1.0f);
    // No record has taken the new entry, so the test frees it.
    rd::Anon::freeTree(made);
}

TEST(ImEditorsTest, RecordEntriesReportAChangeOnlyWhenOneIsMade)
{
    ImGuiHeadless ui;
    rd::Vars vars;
    bool changed = false;
    auto draw = [&] { changed = vars.imEntries() || changed; };
    for (int i = 0; i < 3; ++i)
        ui.windowFrame(draw);
    EXPECT_FALSE(changed) << "an empty record is not changed by being shown";
    EXPECT_TRUE(ui.shows("Name"));
    EXPECT_TRUE(ui.shows("Type"));

    vars.setFloat("speed", 2.5f);
    vars.setStdString("who", "me");
    // Entries set by code between two frames are not edits made in the table, so drawing them must
    // still report no change.
    ui.windowFrame(draw);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(ui.shows("speed")) << ui.text();
    EXPECT_TRUE(ui.shows("string"));
}

struct Box
{
    float f[9];
};

// Copies the floats so that lists compare by content. Missing float data gives an empty vector, so
// a void value and an empty array look alike here and have to be told apart by kind.
std::vector<float> floatsOf(const rd::Anon& a)
{
    return a.getFloats() ? std::vector<float>(a.getFloats(), a.getFloats() + a.getCount()) : std::vector<float>();
}

// The delete button of box i (after its third drag, on the same line).
ImVec2 boxDelete(int i)
{
    Layout l;
    const float x = l.afterLabelled(180.0f, "Box Scale (world coords)") + 4.0f;
    // A box takes three frame rows and its button sits on the third: row 2 for box 0, row 5 for
    // box 1.
    return ImVec2(x, l.top() + (3 * i + 2) * l.frameRow() + ImGui::GetFrameHeight() * 0.5f);
}

// The add button below a list, where rows counts the frame rows above it: none for an empty list,
// one for each vertex, three for each box.
ImVec2 listPlus(int rows)
{
    Layout l;
    return ImVec2(l.left() + 4.0f, l.top() + rows * l.frameRow() + ImGui::GetFrameHeight() * 0.5f);
}

TEST(ImEditorsTest, BoxListDeletesAddsAndKeepsItsKind)
{
    ImGuiHeadless ui;
    rd::Anon value;
    bool changed = false;
    auto draw = [&] { changed = r2::im::BoxListEditor(value) || changed; };
    ui.windowFrame(draw);
    const std::vector<float> kDefault = {0.5f, 0.5f, 0.5f, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(floatsOf(value), kDefault) << "a void value becomes one default box";
    EXPECT_EQ(value.subKind, rd::kAnonSubVec3);

    std::vector<float> two(18);
    // Distinct values 0 to 17 show which box went: deleting the first must leave exactly 9 to 17.
    for (int i = 0; i < 18; ++i)
        two[size_t(i)] = float(i);
    value.replaceVec3Array(two.data(), 6);
    ui.windowFrame(draw);
    changed = false;
    clickAt(ui, boxDelete(0), draw);
    EXPECT_TRUE(changed) << "a deletion is a change";
    EXPECT_EQ(floatsOf(value), std::vector<float>(two.begin() + 9, two.end()));

    // The remaining box has moved up to index 0, so the same position now deletes the last one.
    clickAt(ui, boxDelete(0), draw);
    EXPECT_EQ(value.kind, rd::kAnonFloatArray) << "the last box leaves an empty array, not void";
    EXPECT_EQ(value.getCount(), 0);
    // Draws the emptied value once more. It must stay empty here, where a void value would be
    // given a default box.
    ui.windowFrame(draw);
    EXPECT_TRUE(ui.shows("+"));
    EXPECT_FALSE(ui.shows("Box Extent"));

    changed = false;
    clickAt(ui, listPlus(0), draw);
    EXPECT_TRUE(changed);
    EXPECT_EQ(floatsOf(value), kDefault);
}

TEST(ImEditorsTest, ShapeListsLeaveMalformedValuesAsTheyAre)
{
    ImGuiHeadless ui;
    rd::Anon partial;
    std::vector<float> ten(10, 2.0f);
    partial.setFloats(ten.data(), 10);
    rd::Anon vertices;
    std::vector<float> four(4, 3.0f);
    vertices.setFloats(four.data(), 4);
    rd::Anon text;
    text.setString("not a list");
    bool changed = false;
    ui.windowFrame([&] {
        // |= evaluates its right side regardless of the value so far, so all three editors are
        // drawn even if an earlier one reports a change.
        changed |= r2::im::BoxListEditor(partial);
        changed |= r2::im::VertexListEditor(vertices);
        changed |= r2::im::BoxListEditor(text);
    });
    EXPECT_FALSE(changed);
    EXPECT_EQ(floatsOf(partial), ten) << "one whole box shown, the tenth float kept";
    EXPECT_EQ(floatsOf(vertices), four);
    EXPECT_STREQ(text.getString(), "not a list");
    // Four floats hold one whole vertex of three, so one row is shown and the fourth float gets
    // none.
    EXPECT_TRUE(ui.shows("vtx#0"));
    EXPECT_FALSE(ui.shows("vtx#1"));
}

TEST(ImEditorsTest, VertexListDeletesInTheMiddle)
{
    ImGuiHeadless ui;
    rd::Anon value;
    const std::vector<float> three = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    value.replaceVec3Array(three.data(), 3);
    bool changed = false;
    auto draw = [&] { changed = r2::im::VertexListEditor(value) || changed; };
    ui.windowFrame(draw);
    Layout l;
    // A vertex takes one frame row, so the delete button of vtx#1 is one row below the top.
    const ImVec2 del(l.afterLabelled(180.0f, "vtx#1") + 4.0f, l.top() + l.frameRow() + ImGui::GetFrameHeight() * 0.5f);
    clickAt(ui, del, draw);
    EXPECT_TRUE(changed);
    EXPECT_EQ(floatsOf(value), (std::vector<float>{1, 1, 1, 3, 3, 3}));
    ui.windowFrame(draw);
    // Labels follow the position in the list: the former third vertex is now vtx#1, and vtx#2 is
    // gone.
    EXPECT_TRUE(ui.shows("vtx#1"));
    EXPECT_FALSE(ui.shows("vtx#2"));
    // Two vertices remain, so the add button is below two rows. It appends a vertex of zeros and
    // leaves the others as they were.
    clickAt(ui, listPlus(2), draw);
    EXPECT_EQ(floatsOf(value), (std::vector<float>{1, 1, 1, 3, 3, 3, 0, 0, 0}));
}

} // namespace
