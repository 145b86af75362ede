// The framework's Dear ImGui helpers driven headless: texts never read as formats, growing text
// inputs on std::string and Str, the resize-flag assertion, the direction cycles, the optional
// editors, the tri-state preview, value rows and the node links.

#include "r2/Im.h"

#include "Color.h"
#include "r2/Bounds.h"
#include "r2/Node.h"
#include "rd/Tweener.h"
#include "support/AssertCapture.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vtest::ImGuiHeadless;

// The same text goes in as label and as value through four overloads. Had one of them used it as
// the format, the %s and %d would read arguments that were not passed, and the text would not come
// out unchanged. The second check is for the list overload, which puts ", " after an item.
TEST(ImWidgetsTest, TextsAreShownAsWrittenNeverAsFormats)
{
    ImGuiHeadless ui;
    const std::string hostile = "%s%s%n%d";
    auto draw = [&] {
        r2::im::Value(hostile.c_str(), hostile.c_str());
        r2::im::Value(hostile.c_str(), hostile);
        r2::im::Text(hostile);
        r2::im::Value(hostile.c_str(), std::vector<Vantu::Str>{Vantu::Str(hostile)});
    };
    ui.windowFrame(draw);
    EXPECT_TRUE(ui.shows(hostile + ": " + hostile));
    EXPECT_TRUE(ui.shows(hostile + ", "));
}

TEST(ImWidgetsTest, StatusIconTooltipsShowTheMessageAsWritten)
{
    struct Case
    {
        const char* name;
        std::function<void()> draw;
        std::string shown; // without blanks
    };
    const std::vector<Case> cases = {
        {"Error", [] { r2::im::Error("bad %s%n%d"); }, "bad%s%n%d"},
        {"Error std::string", [] { r2::im::Error(std::string("50%d lost")); }, "50%dlost"},
        {"Warning", [] { r2::im::Warning("50%d done"); }, "50%ddone"},
        {"Info", [] { r2::im::Info("%x"); }, "%x"},
        {"TextWithTooltip", [] { r2::im::TextWithTooltip("T", r::Color(0, 1, 0, 1), "%p!"); }, "%p!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new context for each case, so no tooltip or mouse position is carried over from the
        // case before.
        ImGuiHeadless ui;
        auto draw = [&] {
            c.draw();
            ui.mark("icon");
        };
        // The first frame gives the icon its place, which the mark records for the mouse move
        // below, and shows that nothing pops up unhovered.
        ui.windowFrame(draw);
        EXPECT_EQ(ImGuiHeadless::tooltipGlyphs(), "");
        ui.moveMouse(ui.centre("icon"));
        ui.windowFrame(draw);
        ui.windowFrame(draw);
        EXPECT_EQ(ImGuiHeadless::tooltipGlyphs(), c.shown);
    }
}

TEST(ImWidgetsTest, InputTextGrowsStdStringAndStr)
{
    ImGuiHeadless ui;
    std::string text;
    Vantu::Str str;     // the shared empty text: no buffer of its own yet
    Vantu::Str16 small; // inline buffer, outgrown
    // 300 characters cannot fit the inline buffer or the shared empty text, so the field has to
    // enlarge its target while the typing goes on.
    const std::string typed(300, 'x');
    struct Case
    {
        const char* name;
        std::function<bool()> draw;
        std::function<std::string()> value;
    };
    const std::vector<Case> cases = {
        {"std::string", [&] { return r2::im::InputText("in", &text); }, [&] { return text; }},
        {"Str", [&] { return r2::im::InputText("in", &str); }, [&] { return std::string(str.c_str()); }},
        {"Str16", [&] { return r2::im::InputText("in", &small); }, [&] { return std::string(small.c_str()); }},
        {"multiline Str", [&] { return r2::im::InputTextMultiline("in", &str, ImVec2(200, 60)); },
         [&] { return std::string(str.c_str()); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two cases edit str. Without this the multiline case would start with the 302 characters
        // left by the "Str" case.
        str.set("");
        bool changed = false;
        auto draw = [&] {
            // The draw call stands first on purpose: with "changed || c.draw()" the field would no
            // longer be drawn once a change was seen.
            changed = c.draw() || changed;
            ui.mark("input");
        };
        ui.windowFrame(draw);
        ui.click("input", draw);
        // Only a change reported while typing counts, not one from the frames of the click.
        changed = false;
        ui.type(typed, draw);
        EXPECT_TRUE(changed);
        EXPECT_EQ(c.value(), typed);
        // Goes on in the field that still has the focus, so a text that has already grown once
        // must take two more characters.
        ui.type("yz", draw);
        EXPECT_EQ(c.value(), typed + "yz");
        // Leave the field so the next case starts unfocused.
        ui.moveMouse(ImVec2(600, 600));
        // The empty draw leaves the field out of these frames, and Dear ImGui drops an active item
        // that is no longer submitted.
        ui.click("input", [] {});
    }
}

// Callers may not pass the resize flag themselves. Both overloads must assert once each, hence the
// count of 2, and leave the texts alone. The expression is compared as text, so rewording the
// assertion means changing it here too.
TEST(ImWidgetsTest, PassingTheResizeFlagIsReported)
{
    ImGuiHeadless ui;
    vtest::AssertCapture capture;
    std::string text = "abc";
    Vantu::Str str("abc");
    ui.windowFrame([&] {
        r2::im::InputText("a", &text, ImGuiInputTextFlags_CallbackResize);
        r2::im::InputText("b", &str, ImGuiInputTextFlags_CallbackResize);
    });
    EXPECT_EQ(capture.countExpression("(flags & ImGuiInputTextFlags_CallbackResize) == 0"), 2u);
    EXPECT_EQ(text, "abc");
    EXPECT_STREQ(str.c_str(), "abc");
}

TEST(ImWidgetsTest, DirectionButtonsCycleThroughTheirTables)
{
    struct Case
    {
        bool orNone;
        int start;
        const char* firstLabel;
        // The expected value after each click in turn; dir carries over from one click to the
        // next.
        std::vector<int> afterClicks;
    };
    // A click doubles the direction: 1, 2, 4, 8, then back to 1, or to 0 for OrNone, where 0 is a
    // state of its own. The start 3 is not a single direction: its label is blank and a click
    // makes it 6.
    const std::vector<Case> cases = {
        {false, 0, "^ up", {2, 4, 8, 1, 2}},       {false, 8, "> right", {1}}, {false, 3, " ", {6}},
        {true, 0, " no dir ", {1, 2, 4, 8, 0, 1}}, {true, 8, "> right", {0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.orNone ? "OrNone " : "") << c.start);
        ImGuiHeadless ui;
        int dir = c.start;
        auto draw = [&] {
            c.orNone ? r2::im::DirectionButtonOrNone(&dir) : r2::im::DirectionButton(&dir);
            ui.mark("button");
        };
        ui.windowFrame(draw);
        EXPECT_TRUE(ui.shows(c.firstLabel)) << ui.text();
        if (!c.orNone && c.start == 0)
        {
            EXPECT_EQ(dir, 1) << "0 is turned into up before any click";
        }
        for (int expected : c.afterClicks)
        {
            ui.click("button", draw);
            EXPECT_EQ(dir, expected);
        }
    }
}

TEST(ImWidgetsTest, OptionalEditorsStoreTheDefaultWhenTurnedOn)
{
    ImGuiHeadless ui;
    r2::im::OptDouble d;
    // A leftover value that differs from the default 0.25, so the test can tell that turning the
    // option on overwrites it.
    d.value = 5.0;
    bool changed = false;
    ImVec2 checkbox;
    auto draw = [&] {
        // Applies to the next item only, so it is repeated in every frame; in a closed tree node
        // the checkbox would not be drawn.
        ImGui::SetNextItemOpen(true);
        changed = r2::im::OptionalDouble("speed", d, 0.25) || changed;
        ui.mark("group");
    };
    ui.windowFrame(draw);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(ui.shows("hasValue"));
    // The search is case-sensitive: "hasValue" has a capital V and does not count as "value".
    EXPECT_FALSE(ui.shows("value")) << "no value widget while the flag is clear";
    // The checkbox is the row below the tree node, one indentation step in.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float rowHeight = ImGui::GetFrameHeight();
    const ImVec2 min(style.WindowPadding.x, style.WindowPadding.y);
    // The checkbox is submitted inside OptionalDouble, where the test cannot mark it, so its
    // centre is worked out for a window at the origin without a title bar. With Dear ImGui's
    // default style and 19-pixel rows: x = 8 + 21 + 9.5 = 38.5 and y = 8 + 19 + 4 + 9.5 = 40.5.
    checkbox = ImVec2(min.x + style.IndentSpacing + rowHeight * 0.5f,
                      min.y + rowHeight + style.ItemSpacing.y + rowHeight * 0.5f);
    // Hover, press and release get a frame each, because Dear ImGui finds clicks by comparing the
    // button between frames.
    auto clickCheckbox = [&] {
        ui.moveMouse(checkbox);
        ImGuiIO& io = ImGui::GetIO();
        ui.windowFrame(draw);
        io.MouseDown[0] = true;
        ui.windowFrame(draw);
        io.MouseDown[0] = false;
        ui.windowFrame(draw);
    };
    changed = false;
    clickCheckbox();
    EXPECT_TRUE(changed) << "turning it on is a change even without a drag";
    EXPECT_TRUE(d.hasValue);
    EXPECT_EQ(d.value, 0.25);
    EXPECT_TRUE(ui.shows("value"));
    changed = false;
    clickCheckbox();
    EXPECT_TRUE(changed);
    EXPECT_FALSE(d.hasValue);
}

TEST(ImWidgetsTest, ValueRowsAndTriStatePreview)
{
    ImGuiHeadless ui;
    int tri = 2;
    ui.windowFrame([&] {
        r2::im::Value("ids", std::vector<int32_t>{});
        r2::im::Value("pos", 3, -4);
        // The arguments are two corners, not a corner and a size: 11 - 1 = 10 wide and 22 - 2 = 20
        // high.
        r2::im::Value("box", r2::Bounds(1, 2, 11, 22));
        r2::im::Value("fs", std::vector<float>{0.5f, 1.25f});
        r2::im::TriStateCombo("state", &tri);
    });
    EXPECT_TRUE(ui.shows("ids :empty") || ui.shows("ids:empty")) << ui.text();
    EXPECT_TRUE(ui.shows("x:3 y:-4"));
    EXPECT_TRUE(ui.shows("width:10.000000 height:20.000000"));
    EXPECT_TRUE(ui.shows("0.500,  1.250, ")) << ui.text();
    EXPECT_TRUE(ui.shows("Undetermined"));
}

TEST(ImWidgetsTest, ALabelledListOfTextsPutsItsItemsOnTheLineAfterTheLabel)
{
    ImGuiHeadless ui;
    ui.windowFrame([&] {
        r2::im::Value("tags", std::vector<std::string>{"a", "b"});
        // A plain text after the list shows that the list ends its own row.
        ImGui::TextUnformatted("after");
    });
    std::vector<std::string> lines;
    std::istringstream text(ui.text());
    for (std::string line; std::getline(text, line);)
    {
        // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole line is erased and then skipped.
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty())
            lines.push_back(line);
    }
    // Stops the test here on another count, since the checks below index up to lines[2].
    ASSERT_EQ(lines.size(), 3u) << ui.text();
    EXPECT_EQ(lines[0], "tags");
    EXPECT_EQ(lines[1].rfind("a,", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("b,"), std::string::npos) << "both items on one row, each followed by \", \"";
    EXPECT_EQ(lines[2], "after");
}

TEST(ImWidgetsTest, NodeLinksAreNamedByNameAndUidAndKeepDistinctIds)
{
    const std::string glyph = r2::im::kIconLink;
    // The label is the icon, the name, "#" and the uid. Dear ImGui hides what follows "##" in a
    // label, so a blank is put between the two signs when a name contains them.
    EXPECT_EQ(r2::im::NodeButtonLabel("player", 42), glyph + "player#42");
    EXPECT_EQ(r2::im::NodeButtonLabel("", 7), glyph + "#7");
    EXPECT_EQ(r2::im::NodeButtonLabel("a##b", 7), glyph + "a# #b#7") << "\"##\" would hide the rest";

    ImGuiHeadless ui;
    r2::Node a;
    r2::Node b;
    // Both nodes get one name, so only the rest of the label can keep the two buttons apart.
    a.setUniqueName("same");
    b.setUniqueName("same");
    std::vector<r2::Node*> opened;
    static std::vector<r2::Node*>* s_opened = nullptr;
    // Assigned apart from the declaration, because a static is initialised only once and a
    // repeated run would keep pointing at the list of the run before. Through it the callback
    // reaches the local list without a capture.
    s_opened = &opened;
    r2::im::openNodeExplorer = [](r2::Node* n) { s_opened->push_back(n); };
    auto draw = [&] {
        r2::im::NodeButton(&a, "first");
        ui.mark("a");
        r2::im::NodeRef("second", &b);
        ui.mark("b");
        r2::im::NodeRef("none", nullptr);
    };
    ui.windowFrame(draw);
    EXPECT_TRUE(ui.shows("None"));
    // Clicks the second link first, so a click that landed on the wrong button would show in the
    // order of the opened nodes.
    ui.click("b", draw);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], &b);
    ui.click("a", draw);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], &a);
    // The hook is global and would otherwise write to a list that is gone once the test returns.
    r2::im::openNodeExplorer = nullptr;
    r2::im::releaseFrameDrawings();
}

TEST(ImWidgetsTest, TextureFlagsTooltipNamesFilterAndWrap)
{
    // In these cases a last hex digit of 0, 4 or 8 goes with repeat, mirror or clamp, and an A in
    // the third digit from the right with aniso. The expected texts end in a blank.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x0, "filter:linear repeat "},   {0xA00, "filter:aniso repeat "}, {0x1500, "filter:linear repeat "},
        {0x1508, "filter:linear clamp "}, {0x4, "filter:linear mirror "},  {0xA54, "filter:aniso mirror "},
        {0xAA8, "filter:aniso clamp "},
    };
    for (const auto& [flags, text] : cases)
        EXPECT_EQ(r2::im::textureFlagsTooltip(flags), text) << std::hex << flags;
}

TEST(ImWidgetsTest, TweenerStatsCountTweensAndPool)
{
    ImGuiHeadless ui;
    rd::Tweener tweener;
    ui.windowFrame([&] {
        // The stats are looked for in an opened section; closed, its rows would not be drawn.
        ImGui::SetNextItemOpen(true);
        tweener.imStats();
    });
    EXPECT_TRUE(ui.shows("Nb Tweens : 0")) << ui.text();
    EXPECT_TRUE(ui.shows("Pool"));
    EXPECT_TRUE(ui.shows("Values"));
}

} // namespace
