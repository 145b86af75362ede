// The scripts' Dear ImGui table on a headless context, through the script host: a script that
// draws and edits through pointer holders, the holders' limits, pointer sizes checked against
// what Dear ImGui writes, overloads and defaults, formats never passed through, callback flags
// masked, scopes left open by a failing or careless script closed again, calls outside a frame
// refused, and the constants of the linked headers. A Dear ImGui check that fired would abort
// the test program: every case here that reaches one shows the guard.

#include "rd/LuaImGui.h"
#include "rd/LuaScriptHost.h"

#include "rs/Trace.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

// Named, not anonymous: a unity batch may hold another test whose helpers share these names.
namespace lua_im_gui_test {

using vtest::ImGuiHeadless;

// Runs small Lua chunks against the ImGui table, mostly inside frames of a headless context, and
// compares the reported error text with the expected one. The host gathers errors, run() loads a
// chunk and joins them, and runInWindow() wraps that in one frame with a window open. Results
// travel through Lua globals, which number(), text() and boolean() read back. Several tests are
// tables of snippets with their expected outcome, run one per frame over shared holders. Traces
// are recorded too, because a scope closed on a script's behalf is reported there even when the
// script itself raised no error.
class ImGuiHost : public rd::LuaScriptHost
{
public:
    ImGuiHost() : rd::LuaScriptHost("imgui.lua", nullptr, "")
    {
        onError = [this](const std::string& text) { errors.push_back(text); };
    }
    std::vector<std::string> errors;
};

// The fixture makes no Dear ImGui context: a test that draws creates its own ImGuiHeadless, which
// lets another test check calls with no context at all. That local object is destroyed before
// TearDown, so holders still kept in Lua globals are destroyed after the context they were used
// with.
class LuaImGuiTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Scripts here test globals for nil to create their holders once, so a value left by an
        // earlier test would change what they do.
        rd::LuaScriptHost::closeGlobalState();
        // The hook captures this fixture, so TearDown has to reset it. It does so last, which
        // means that messages from destroying the host and closing the state still find a live
        // m_traces.
        rs::traceHook = [this](const char* text) { m_traces.emplace_back(text); };
        m_host = std::make_unique<ImGuiHost>();
        ASSERT_EQ(run(""), "");
        // Messages from start-up are dropped, so a test can expect an exact number of traces from
        // its own scripts.
        m_traces.clear();
    }
    void TearDown() override
    {
        m_host.reset();
        rd::LuaScriptHost::closeGlobalState();
        rs::traceHook = nullptr;
    }

    // Runs the code as the host's script: "" on success, else the reported error text.
    std::string run(const std::string& code)
    {
        m_host->errors.clear();
        // With _ENV bound to _G, a plain f = ... stays visible to later chunks, while local f ends
        // with this one. The tests choose between the two by whether a later run() or reader needs
        // the value.
        const std::string chunk = "local _ENV = _G " + code;
        m_host->loadText(chunk.data(), chunk.size());
        std::string out;
        for (const std::string& e : m_host->errors)
            out += e;
        return out;
    }
    // Runs the code inside one headless frame, in the window that covers the display.
    std::string runInWindow(ImGuiHeadless& ui, const std::string& code)
    {
        std::string out;
        // The script's error comes back as text, so the frame is finished normally after a failing
        // chunk too, and the caller checks the text once the frame has ended.
        ui.windowFrame([&] { out = run(code); });
        return out;
    }
    lua_State* L() { return rd::LuaScriptHost::getGlobalState().get(); }
    // A variable the scripts set: each load has an environment of its own, so the tests'
    // scripts keep theirs in the globals.
    void getVariable(const char* name) { lua_getglobal(L(), name); }
    double number(const char* name)
    {
        getVariable(name);
        // lua_tonumber gives 0 for a global that is missing or no number, so callers first check
        // that the chunk which sets it ran without an error.
        const double v = lua_tonumber(L(), -1);
        lua_pop(L(), 1);
        return v;
    }
    std::string text(const char* name)
    {
        getVariable(name);
        const char* v = lua_tostring(L(), -1);
        // The copy is taken while the value is still on the stack, because the pointer is only
        // valid as long as Lua keeps the string. A missing global reads as an empty text.
        std::string out = v ? v : "";
        lua_pop(L(), 1);
        return out;
    }
    bool boolean(const char* name)
    {
        getVariable(name);
        // Lua's own truth rule applies: nil and false give false, while 0 and an empty string give
        // true. An unset global therefore fails an EXPECT_TRUE.
        const bool v = lua_toboolean(L(), -1) != 0;
        lua_pop(L(), 1);
        return v;
    }

    std::unique_ptr<ImGuiHost> m_host;
    std::vector<std::string> m_traces;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(LuaImGuiTest, AScriptDrawsAWindowAndEditsThroughItsHolders)
{
    ImGuiHeadless ui;
    // The same chunk runs once per frame. Its first run creates the holders as globals and later
    // runs find flag set and reuse them, so an edit made in one frame is still there in the next.
    // Each Begin-like call that returned true is matched by its close, and End is called whether
    // or not the window shows its contents, as Dear ImGui requires.
    const std::string script = R"(
        if not flag then
            flag = ImGui.BoolPtr.new()
            speed = ImGui.FloatPtr.new()
            speed:Set(0.25)
            name = ImGui.CharBuffer.new(32)
            name:StrCpy("lua")
            colour = ImGui.ColorPtr.new()
        end
        if ImGui.Begin("Lua window", nil, ImGui.ImGuiWindowFlags_MenuBar) then
            if ImGui.BeginMenuBar() then
                if ImGui.BeginMenu("File") then ImGui.EndMenu() end
                ImGui.EndMenuBar()
            end
            ImGui.Text("hello " .. name:GetAt(0) .. name:GetAt(1) .. name:GetAt(2))
            box = ImGui.GetCursorScreenPos()
            ImGui.Checkbox("flag", flag:GetPtr())
            ImGui.SliderFloat("speed", speed:GetPtr(), 0, 1)
            ImGui.InputText("name", name:GetPtr(), name:GetSize())
            ImGui.ColorEdit4("colour", colour:GetPtr())
            if ImGui.TreeNodeEx("tree", ImGui.ImGuiTreeNodeFlags_DefaultOpen) then
                ImGui.BulletText("leaf")
                ImGui.TreePop()
            end
            ImGui.Columns(2)
            ImGui.Text("left")
            ImGui.NextColumn()
            ImGui.Text("right")
            ImGui.Columns()
            columns = ImGui.GetColumnsCount()
            ImGui.Warning("careful")
        end
        ImGui.End()
    )";
    auto frame = [&] {
        // Fixing the position in each frame keeps the checkbox where the script last recorded it.
        // The ASSERT in this lambda leaves only the lambda when it fails; the test body goes on.
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ASSERT_EQ(run(script), "");
    };
    // A new window measures itself in its first frame and shows from the second.
    ui.frame(frame);
    ui.frame(frame);
    ASSERT_TRUE(ImGuiHeadless::wasDrawn("Lua window"));
    // Columns(2) was followed by Columns() without arguments, which must bring the window back to
    // one column.
    EXPECT_EQ(number("columns"), 1.0);
    EXPECT_EQ(rd::luaimgui::openScopes(), 0u);

    // A click on the checkbox reaches the script's BoolPtr.
    getVariable("box");
    // The vector belongs to a Lua object, so it is copied out before the pop: the script assigns a
    // new box in the next frame, after which the old one may be collected.
    const ImVec2 box = *static_cast<ImVec2*>(rd::lua::toObject(L(), -1, rd::lua::typeOf<ImVec2>()));
    lua_pop(L(), 1);
    // The script took the cursor position just before drawing the checkbox, so it is the item's
    // top left corner, and 5 pixels in both directions land inside the square.
    ui.moveMouse(ImVec2(box.x + 5, box.y + 5));
    ui.frame(frame);
    // Hover, press and release each get a frame. Dear ImGui toggles a checkbox when the button is
    // released over the item it was pressed on, so a press alone would leave the flag unchanged.
    ImGui::GetIO().MouseDown[0] = true;
    ui.frame(frame);
    ImGui::GetIO().MouseDown[0] = false;
    ui.frame(frame);
    ASSERT_EQ(run("checked = flag:Get()"), "");
    EXPECT_TRUE(boolean("checked"));
}

TEST_F(LuaImGuiTest, HoldersKeepTheirLimits)
{
    // MemSet fills bytes, not elements: 1.5 becomes the byte 1, and the 12 bytes of three floats
    // all read as "\1" once copied into the CharBuffer. SetAt on a CharBuffer takes a number or a
    // one-character text, so 65 and "B" give "AB". The record is changed to 8 after
    // vars:Set(record), so reading 7 shows that the holder has its own copy. Two calls of GetPtr
    // on one holder compare equal.
    ASSERT_EQ(run(R"(
        four = ImGui.IntPtr.new(4):GetSize()
        one = ImGui.IntPtr.new():GetSize()
        local f = ImGui.FloatPtr.new(3)
        f:MemSet(1.5)
        local bytes = ImGui.CharBuffer.new(12)
        bytes:MemCpy(f:GetVoidPtr(), 12)
        allOnes = true
        for i = 0, 11 do allOnes = allOnes and bytes:GetAt(i) == "\1" end
        local c = ImGui.CharBuffer.new(4)
        c:SetAt(0, 65) c:SetAt(1, "B")
        ab = c:GetAt(0) .. c:GetAt(1)
        sameHandle = f:GetPtr() == f:GetPtr() and f:GetVoidPtr() == f:GetVoidPtr()
        local v = ImGui.Vector2Ptr.new()
        v:Set(Vector2.new(3, 4))
        vx = v:Get().x
        local vars = ImGui.VarsPtr.new()
        local record = Vars.new()
        record:setInt("hp", 7)
        vars:Set(record)
        record:setInt("hp", 8)
        hp = vars:Get():getInt("hp", 0)
        white = ImGui.ColorPtr.new():Get().r
        zero = ImGui.FloatPtr.new(2):GetAt(1)
    )"),
              "");
    EXPECT_EQ(number("four"), 4.0);
    EXPECT_EQ(number("one"), 1.0);
    EXPECT_TRUE(boolean("allOnes"));
    EXPECT_EQ(text("ab"), "AB");
    EXPECT_TRUE(boolean("sameHandle"));
    EXPECT_EQ(number("vx"), 3.0);
    EXPECT_EQ(number("hp"), 7.0) << "Set copies the record";
    EXPECT_EQ(number("white"), 1.0) << "a colour starts as its default";
    EXPECT_EQ(number("zero"), 0.0) << "blocks start zeroed";

    struct Case
    {
        const char* code;
        const char* error;
    };
    // Indexes run from 0 to size - 1, and counts are in elements: copying 3 floats needs 3 * 4 =
    // 12 bytes, but two floats hold 8. 'four' needs 5 bytes with its ending zero and so misses a
    // buffer of 4 by one. A byte must lie in its range, so 300 is refused, and 0 / 0 is a NaN,
    // which converts to no byte at all.
    const Case cases[] = {
        {"ImGui.IntPtr.new(4):GetAt(4)", "index out of range: 4"},
        {"ImGui.IntPtr.new(4):SetAt(-1, 0)", "index out of range: -1"},
        {"ImGui.IntPtr.new(4):MemSet(0, 5)", "count out of range: 5"},
        {"ImGui.FloatPtr.new(4):MemCpy(ImGui.FloatPtr.new(2):GetPtr(), 3)", "the source holds 8 bytes, 12 needed"},
        {"ImGui.CharBuffer.new(4):StrCpy('four')", "does not fit"},
        {"ImGui.CharBuffer.new(-1)", "count out of range: -1"},
        {"ImGui.FloatPtr.new(1 << 40)", "count out of range"},
        {"ImGui.CharBuffer.new(2):SetAt(0, 300)", "byte out of range"},
        {"ImGui.CharBuffer.new(2):SetAt(0, 'xy')", "one character expected"},
        {"ImGui.FloatPtr.new(1):MemSet(0 / 0)", "fill out of range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The streamed run() is evaluated only when the check fails; it repeats the chunk to show
        // its text.
        EXPECT_TRUE(contains(run(c.code), c.error)) << run(c.code);
    }
}

TEST_F(LuaImGuiTest, PointersAreCheckedAgainstWhatDearImGuiWrites)
{
    ImGuiHeadless ui;
    // These holders are globals shared by the cases below, so the order of the cases matters. c16
    // starts as 16 letters without an ending zero, which the InputText case with size 16 must
    // refuse; the case after it writes a zero into the last byte, and the same call is then
    // accepted.
    ASSERT_EQ(run(R"(
        f1 = ImGui.FloatPtr.new(1) f2 = ImGui.FloatPtr.new(2) f4 = ImGui.FloatPtr.new(4)
        i1 = ImGui.IntPtr.new(1) v4 = ImGui.Vector4Ptr.new() c16 = ImGui.CharBuffer.new(16)
        colour = ImGui.ColorPtr.new() b = ImGui.BoolPtr.new()
        c16:MemSet(65)
    )"),
              "");
    // Refusals come from two stages. A handle of the wrong kind, such as an IntPtr or a void
    // pointer given to DragFloat, matches no overload. A handle of the right kind with too small a
    // block does match and is then refused by the size check, with both sizes in the text.
    struct Case
    {
        const char* code;
        const char* error; // null: accepted
    };
    // Plot sizes depend on the stride. Three floats 8 bytes apart start at 0, 8 and 16, so the
    // last ends at 20, beyond the 16 bytes of f4; two floats 12 apart end at 12 + 4 = 16 and fit
    // exactly. Scalar widgets are measured by data type instead: a double needs 8 bytes, which one
    // float lacks and two floats have. Limit pointers obey the same measure as the value pointer.
    const Case cases[] = {
        {"ImGui.DragFloat4('a', f1:GetPtr())", "the pointer holds 1 float(s), 4 needed"},
        {"ImGui.DragFloat4('a', f4:GetPtr())", nullptr},
        {"ImGui.DragFloat4('a', v4:GetPtr())", nullptr},
        {"ImGui.ColorEdit4('a', colour:GetPtr())", nullptr},
        {"ImGui.ColorEdit4('a', f2:GetPtr())", "2 float(s), 4 needed"},
        {"ImGui.DragInt2('a', i1:GetPtr())", "1 int(s), 2 needed"},
        {"ImGui.DragFloat('a', i1:GetPtr())", rd::lua::kNoMatchingCall},
        {"ImGui.DragFloat('a', f1:GetVoidPtr())", rd::lua::kNoMatchingCall},
        {"ImGui.Checkbox('a', f1:GetPtr())", rd::lua::kNoMatchingCall},
        {"ImGui.InputText('a', c16:GetPtr(), 1000)", "buffer size 1000 outside the buffer's 16 bytes"},
        {"ImGui.InputText('a', c16:GetPtr(), 16)", "does not end within its size"},
        {"c16:SetAt(15, 0) ImGui.InputText('a', c16:GetPtr(), 16)", nullptr},
        {"ImGui.InputText('a', 'a Lua string', 16)", rd::lua::kNoMatchingCall},
        {"ImGui.PlotLines('a', f4:GetPtr(), 10)", "the pointer holds 16 bytes, 40 needed"},
        {"ImGui.PlotLines('a', f4:GetPtr(), 4)", nullptr},
        {"ImGui.PlotHistogram('a', f4:GetPtr(), 4, -1)", "offset out of range"},
        // A ring buffer's running index is a normal offset: it wraps modulo the count.
        {"ImGui.PlotLines('a', f4:GetPtr(), 4, 4)", nullptr},
        {"ImGui.PlotHistogram('a', f4:GetPtr(), 4, 6)", nullptr},
        {"ImGui.PlotLines('a', f4:GetPtr(), 3, 2147483647)", nullptr},
        {"ImGui.PlotLines('a', f4:GetPtr(), 0, 5)", nullptr},
        {"ImGui.PlotLines('a', f4:GetPtr(), 2, 0, nil, 0, 1, ImGui.ImVec2.new(0, 0), 12)", nullptr},
        {"ImGui.PlotLines('a', f4:GetPtr(), 3, 0, nil, 0, 1, ImGui.ImVec2.new(0, 0), 8)", "20 needed"},
        {"ImGui.DragScalar('a', ImGui.ImGuiDataType_Double, f1:GetVoidPtr(), 1)", "holds 4 bytes, 8 needed"},
        {"ImGui.DragScalar('a', ImGui.ImGuiDataType_Double, f2:GetVoidPtr(), 1)", nullptr},
        {"ImGui.DragScalar('a', 42, f2:GetVoidPtr(), 1)", "unknown data type 42"},
        {"ImGui.DragScalarN('a', ImGui.ImGuiDataType_S32, i1:GetVoidPtr(), 2, 1)", "holds 4 bytes, 8 needed"},
        {"ImGui.SliderScalar('a', ImGui.ImGuiDataType_S64, f2:GetVoidPtr(), f1:GetVoidPtr(), f2:GetVoidPtr())",
         "a limit pointer holds 4 bytes, 8 needed"},
        {"ImGui.SliderScalar('a', ImGui.ImGuiDataType_Float, f1:GetVoidPtr(), nil, f2:GetVoidPtr())",
         "a limit pointer is needed"},
        {"ImGui.InputDouble('a', f2:GetVoidPtr())", nullptr},
        {"ImGui.InputDouble('a', f1:GetVoidPtr())", "holds no double"},
        {"ImGui.SliderFloat('a', f1:GetPtr(), -3.4e38, 0)", "slider range outside half"},
        {"ImGui.SliderInt('a', i1:GetPtr(), 0, 2147483647)", "slider range outside half"},
        {"ImGui.Checkbox('a', b:GetPtr())", nullptr},
        {"ImGui.ArrowButton('a', ImGui.ImGuiDir_None)", "an arrow needs a direction"},
        {"ImGui.InvisibleButton('a', ImGui.ImVec2.new(0, 4), 0)", "an invisible button needs a size"},
        {"ImGui.BeginChild(0)", "non-zero id"},
        {"ImGui.Begin('')", "a window needs a name"},
        {"ImGui.Columns(0)", "column count 0"},
        {"ImGui.SetColumnWidth(0, 10)", "no columns in this window"},
        {"ImGui.Columns(2) ImGui.GetColumnWidth(2)", "column 2 out of range"},
        {"ImGui.SetNextItemOpen(true, 3)", "is not one condition"},
        {"ImGui.SetScrollHereY(2)", "ratio outside 0 to 1"},
        {"ImGui.SetKeyboardFocusHere(-2)", "focus offset below -1"},
        {"ImGui.ColorEdit4('a', f4:GetPtr(), ImGui.ImGuiColorEditFlags_DisplayRGB | ImGui.ImGuiColorEditFlags_DisplayHSV)",
         "two options of one group"},
        {"ImGui.DragFloat('a', f1:GetPtr(), 1, 0, 0, '%.3f') ImGui.SliderFloat('a', f1:GetPtr(), 0, 1, '%.3f', 0x10000000)",
         "hold bits Dear ImGui rejects"},
        {"ImGui.Text('x') ImGui.BeginPopupContextItem()", "the last item has no id"},
        {"ImGui.OpenPopup('p', 31)", "popup flags name no mouse button"},
        {"ImGui.IsPopupOpen('p', 256)", "any popup level takes no id"},
        {"ImGui.BeginCombo('a', 'b', 96)", "a combo needs its arrow or its preview"},
    };
    // The slider cases rest on Dear ImGui's rule that a limit stays within half of its type's
    // range: for an int that is about 1.07 billion, so 2147483647 is refused, and for a float
    // about 1.7e38, so -3.4e38 is.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const std::string error = runInWindow(ui, c.code);
        // The accepted rows stand on the other side of a limit, often the same call with just
        // enough room. They keep a guard from being tightened until it refuses calls that Dear
        // ImGui handles.
        if (c.error)
            EXPECT_TRUE(contains(error, c.error)) << error;
        else
            EXPECT_EQ(error, "");
    }
}

TEST_F(LuaImGuiTest, OverloadsAndDefaults)
{
    ImGuiHeadless ui;
    // Holders need no frame, so they are made once here and the cases in their separate frames
    // share them.
    ASSERT_EQ(run("f = ImGui.FloatPtr.new() i = ImGui.IntPtr.new() b = ImGui.BoolPtr.new()"), "");
    struct Case
    {
        const char* code;
        bool accepted;
    };
    // Trailing arguments differ by widget: after its format SliderFloat accepts flags, whereas
    // DragFloat and SliderInt match nothing with one more argument. Types are not converted to
    // force a match either. RadioButton takes a boolean, or a pointer together with a value, so a
    // lone 1 fits neither form, and Button wants an ImVec2 where 20 is given. A row with several
    // calls is accepted only if each of them is.
    const Case cases[] = {
        {"ImGui.DragFloat('a', f:GetPtr(), 0.1, 0, 1, '%.2f')", true},
        {"ImGui.DragFloat('a', f:GetPtr(), 0.1, 0, 1, '%.2f', 0)", false},
        {"ImGui.DragFloat('a', f:GetPtr())", true},
        {"ImGui.DragFloat('a')", false},
        {"ImGui.SliderFloat('a', f:GetPtr(), 0, 1, '%.1f', 0)", true},
        {"ImGui.SliderInt('a', i:GetPtr(), 0, 9, '%d', 0)", false},
        {"ImGui.RadioButton('a', true)", true},
        {"ImGui.RadioButton('a', i:GetPtr(), 3)", true},
        {"ImGui.RadioButton('a', 1)", false},
        {"ImGui.Value('v', true) ImGui.Value('v', 3) ImGui.Value('v', 2.5) ImGui.Value('v', 2.5, '%.1f')", true},
        {"ImGui.Selectable('s') ImGui.Selectable('s', true) ImGui.Selectable('s', b:GetPtr(), 0, ImGui.ImVec2.new(5, 5))",
         true},
        {"ImGui.MenuItem('m') ImGui.MenuItem('m', 'ctrl') ImGui.MenuItem('m', nil, b:GetPtr())", true},
        {"ImGui.CollapsingHeader('h') ImGui.CollapsingHeader('h', b:GetPtr(), 0)", true},
        {"ImGui.Button('b') ImGui.Button('b', ImGui.ImVec2.new(20, 20))", true},
        {"ImGui.Button('b', 20)", false},
        {"ImGui.ProgressBar(0.5) ImGui.ProgressBar(0.5, ImGui.ImVec2.new(10, 2), 'half')", true},
        {"ImGui.InputInt('n', i:GetPtr()) ImGui.InputFloat('x', f:GetPtr(), 1, 10, '%.1f', 0)", true},
        {"ImGui.BeginChild('c') ImGui.EndChild() ImGui.BeginChild(7, ImGui.ImVec2.new(10, 10), true) ImGui.EndChild()",
         true},
        {"ImGui.PushID('a') ImGui.PopID() ImGui.PushID(f:GetVoidPtr()) ImGui.PopID()", true},
        {"sameId = ImGui.GetID('x') == ImGui.GetID('x') and ImGui.GetID(f:GetPtr()) ~= ImGui.GetID('x')", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const std::string error = runInWindow(ui, c.code);
        // A rejected row must fail in overload matching. An error from a later value check would
        // not contain this text, so it would not pass for a missing overload.
        if (c.accepted)
            EXPECT_EQ(error, "");
        else
            EXPECT_TRUE(contains(error, rd::lua::kNoMatchingCall)) << error;
    }
    // Set by the last row of the table: the same text gives the same id twice, and a pointer gives
    // a different id from that text.
    EXPECT_TRUE(boolean("sameId"));
    // In C++ the two-text form takes the begin and end of one string. Two Lua strings are separate
    // blocks, so the distance between them means nothing and reading from one to the other would
    // leave the first.
    EXPECT_TRUE(contains(runInWindow(ui, "ImGui.PushID('a', 'b')"), "a range of two texts is refused"));
    EXPECT_TRUE(contains(runInWindow(ui, "ImGui.GetID('a', 'b')"), "a range of two texts is refused"));

    // Defaults as Dear ImGui gives them: SameLine() as (0, -1), Columns() as one column.
    ui.windowFrame([&] {
        // The lines begin with the same text, so the cursor position after SameLine depends on the
        // spacing alone. A spacing of -1 asks for the style's own value, which is why x1 and x2
        // must be equal, while 40 pixels put x3 further right. NewLine ends each line so that the
        // next one starts from the left again.
        ASSERT_EQ(run("ImGui.Text('a') ImGui.SameLine() x1 = ImGui.GetCursorPosX() ImGui.NewLine()\n"
                      "ImGui.Text('a') ImGui.SameLine(0, -1) x2 = ImGui.GetCursorPosX() ImGui.NewLine()\n"
                      "ImGui.Text('a') ImGui.SameLine(0, 40) x3 = ImGui.GetCursorPosX() ImGui.NewLine()\n"
                      "ImGui.Columns(3) ImGui.Columns() n = ImGui.GetColumnsCount()"),
                  "");
    });
    EXPECT_EQ(number("x1"), number("x2"));
    EXPECT_GT(number("x3"), number("x1"));
    EXPECT_EQ(number("n"), 1.0);
}

TEST_F(LuaImGuiTest, TextsAreNeverFormatsAndFormatsAreChecked)
{
    ImGuiHeadless ui;
    // Used as a printf format, this would read arguments that were never passed, and %n would
    // write through one. Inside the quoted Lua string below, the percent signs have no special
    // meaning.
    const std::string hostile = "%s%s%n%s";
    // The text goes through each kind of text call, including the tree nodes that take an id and a
    // separate label. SetNextItemOpen opens the first node, and TreePop is called only where a
    // node reported itself open, so the scopes stay balanced.
    ASSERT_EQ(runInWindow(ui,
                          "local t = '" + hostile +
                              "'\n"
                              "ImGui.Text(t) ImGui.TextColored(ImGui.ImVec4.new(1, 0, 0, 1), t) ImGui.BulletText(t)\n"
                              "ImGui.TextDisabled(t) ImGui.TextWrapped(t) ImGui.LabelText('l', t)\n"
                              "ImGui.SetNextItemOpen(true) if ImGui.TreeNode('id', t) then ImGui.TreePop() end\n"
                              "if ImGui.TreeNodeEx('id2', ImGui.ImGuiTreeNodeFlags_Leaf, t) then ImGui.TreePop() end"),
              "");
    // The characters must be drawn unchanged. A label run through a formatter would have lost or
    // replaced its conversions.
    EXPECT_TRUE(ui.shows(hostile));
    EXPECT_EQ(rd::luaimgui::openScopes(), 0u);

    // The two floats of d are used as one 8-byte block, the size that the S64 and double cases
    // need.
    ASSERT_EQ(run("f = ImGui.FloatPtr.new() i = ImGui.IntPtr.new() d = ImGui.FloatPtr.new(2)"), "");
    struct Case
    {
        const char* code;
        bool accepted;
    };
    // A value format may hold plain text, %% and one conversion that fits the value's type; plain
    // text alone passes as well. '%f %f' and '%*f' would each read an argument that the widget
    // does not pass, and '100%' ends in the middle of a conversion. The width counts too: '%lld'
    // is right for a 64-bit value and wrong for DragInt, and '%d' the other way round, since a
    // mismatch would read the argument at the wrong size.
    const Case cases[] = {
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, '%s')", false},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, '%.2f%%')", true},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, 'x = %+08.3e units')", true},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, 'no value')", true},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, '%d')", false},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, '%f %f')", false},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, '%*f')", false},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, '%Lf')", false},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, '%n')", false},
        {"ImGui.DragFloat('a', f:GetPtr(), 1, 0, 0, '100%')", false},
        {"ImGui.DragInt('a', i:GetPtr(), 1, 0, 0, '%3d items')", true},
        {"ImGui.DragInt('a', i:GetPtr(), 1, 0, 0, '%.3f')", false},
        {"ImGui.DragInt('a', i:GetPtr(), 1, 0, 0, '%lld')", false},
        {"ImGui.DragScalar('a', ImGui.ImGuiDataType_S64, d:GetVoidPtr(), 1, nil, nil, '%lld')", true},
        {"ImGui.DragScalar('a', ImGui.ImGuiDataType_S64, d:GetVoidPtr(), 1, nil, nil, '%d')", false},
        {"ImGui.DragScalar('a', ImGui.ImGuiDataType_Double, d:GetVoidPtr(), 1, nil, nil, '%.6f')", true},
        {"ImGui.SliderAngle('a', f:GetPtr(), 0, 90, '%x')", false},
        {"ImGui.Value('v', 2.5, '%s')", false},
        {"ImGui.InputDouble('a', d:GetVoidPtr(), 0, 0, '%p')", false},
    };
    // The refused formats break different rules but share one message, so the traced code is what
    // tells the cases apart when one fails.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const std::string error = runInWindow(ui, c.code);
        if (c.accepted)
            EXPECT_EQ(error, "");
        else
            EXPECT_TRUE(contains(error, "is not one conversion")) << error;
    }
}

TEST_F(LuaImGuiTest, CallbackFlagsAreMaskedWithoutACallback)
{
    ImGuiHeadless ui;
    ASSERT_EQ(run("buf = ImGui.CharBuffer.new(8) buf:StrCpy('abc')"), "");
    // A callback flag makes Dear ImGui call a function, and scripts have no way to pass one in
    // these calls. AllowTabInput is mixed in as a flag that needs no callback. The same set goes
    // to the single-line, multi-line, hinted and integer inputs, because each of them takes flags
    // of its own.
    const std::string code =
        "local all = ImGui.ImGuiInputTextFlags_CallbackResize | ImGui.ImGuiInputTextFlags_CallbackAlways |"
        " ImGui.ImGuiInputTextFlags_CallbackHistory | ImGui.ImGuiInputTextFlags_CallbackCompletion |"
        " ImGui.ImGuiInputTextFlags_CallbackCharFilter | ImGui.ImGuiInputTextFlags_AllowTabInput\n"
        "ImGui.SetKeyboardFocusHere() ImGui.InputText('t', buf:GetPtr(), 8, all)\n"
        "ImGui.InputTextMultiline('m', buf:GetPtr(), 8, ImGui.ImVec2.new(0, 0), all)\n"
        "ImGui.InputTextWithHint('h', 'hint', buf:GetPtr(), 8, all)\n"
        "local i = ImGui.IntPtr.new() ImGui.InputInt('i', i:GetPtr(), 1, 10, all)";
    // Focused and typed into: the paths that would call the missing callback run.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(runInWindow(ui, code), "");
    // The code is run again in the typing frames because an input widget handles typed characters
    // only while it is being submitted.
    ui.type("xyz", [&] { EXPECT_EQ(run(code), ""); });
    // Ten digits exceed the 7 characters that fit beside the ending zero, whatever the text held
    // before. A full buffer is where the resize callback would be asked for more room.
    ui.type("0123456789", [&] { EXPECT_EQ(run(code), ""); });
    // The loop counts the bytes before the first zero. If none of the 8 bytes were zero, n would
    // reach 8 and the check below would fail, so at most 7 also proves that the text is still
    // terminated.
    ASSERT_EQ(run("n = #'' for k = 0, 7 do if buf:GetAt(k) == '\\0' then break end n = n + 1 end"), "");
    EXPECT_LE(number("n"), 7.0) << "the text stays within the buffer";
}

TEST_F(LuaImGuiTest, ScopesLeftOpenAreClosedAndWrongClosesRefused)
{
    ImGuiHeadless ui;
    // An error midway leaves a window, an id, a tree, a group, an item width, a child and a
    // tooltip open: the frame still ends without a Dear ImGui check firing.
    ui.frame([&] {
        // Eleven scopes of different kinds are nested before the call of a nil value raises the
        // error. Closing them has to go from the innermost outwards, as Dear ImGui expects its own
        // stacks to be unwound.
        const std::string error = run(
            "ImGui.Begin('W') ImGui.PushID('x') ImGui.TreePush('t') ImGui.BeginGroup()\n"
            "ImGui.PushItemWidth(3) ImGui.BeginChild('c') ImGui.PushClipRect(ImGui.ImVec2.new(0,0),"
            " ImGui.ImVec2.new(9,9), true) ImGui.BeginTooltip() ImGui.PushButtonRepeat(true)\n"
            "ImGui.PushAllowKeyboardFocus(false) ImGui.PushTextWrapPos()\n"
            "local nothing = nil nothing()");
        EXPECT_TRUE(contains(error, "Lua Error\n")) << error;
        // Checked while the frame is still running: the scopes must be gone by the time run()
        // returns, not merely when the frame ends.
        EXPECT_EQ(rd::luaimgui::openScopes(), 0u);
        EXPECT_EQ(GImGui->CurrentWindowStack.Size, 1) << "back in the implicit window";
    });
    // The cleanup writes one message for the whole failure, not one per scope. Its list starts
    // with the innermost scope, so PushTextWrapPos, opened last, is named first.
    EXPECT_EQ(m_traces.size(), 1u);
    EXPECT_TRUE(contains(m_traces.back(), "closed for it: PushTextWrapPos, PushAllowKeyboardFocus")) << m_traces.back();

    // A forgotten End, without any error, is closed too.
    m_traces.clear();
    // The script itself succeeded, so run() returns an empty text and the forgotten scope can be
    // seen only in the trace.
    ui.frame([&] { EXPECT_EQ(run("ImGui.Begin('W2') ImGui.Text('t')"), ""); });
    ASSERT_EQ(m_traces.size(), 1u);
    EXPECT_TRUE(contains(m_traces[0], "1 scope(s) open, closed for it: Begin"));

    // Closes that do not match the innermost scope never reach Dear ImGui.
    struct Case
    {
        const char* code;
        const char* error;
    };
    // A close is accepted only for the innermost scope, and the message depends on what that is:
    // with nothing open it says "without", with another scope open it names that scope and, where
    // shown, the call that has to come first. TreePush is reported as TreeNode because TreePop
    // closes both. In the tooltip row the first EndTooltip is valid and uses up the scope, so the
    // second finds none.
    const Case cases[] = {
        {"ImGui.End()", "End without Begin"},
        {"ImGui.PopID()", "PopID without PushID"},
        {"ImGui.Begin('A') ImGui.PushID('x') ImGui.End()", "End while PushID is open (call PopID first)"},
        {"ImGui.TreePush('t') ImGui.PopID()", "PopID while TreeNode is open (call TreePop first)"},
        {"ImGui.BeginChild('c') ImGui.End()", "End while BeginChild is open"},
        {"ImGui.EndPopup()", "EndPopup without BeginPopup"},
        {"ImGui.EndMenuBar()", "EndMenuBar without BeginMenuBar"},
        {"ImGui.PopClipRect()", "PopClipRect without PushClipRect"},
        {"ImGui.EndGroup()", "EndGroup without BeginGroup"},
        {"ImGui.BeginTooltip() ImGui.EndTooltip() ImGui.EndTooltip()", "EndTooltip without BeginTooltip"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        std::string error;
        // Run inside a window C++ opened: the script cannot close it either.
        ui.windowFrame([&] {
            error = run(c.code);
            // The two windows are the implicit one and the one that windowFrame opened. Fewer
            // would mean that the script had closed the C++ window; more would mean that a window
            // of its own, such as 'A', was left open after the error.
            EXPECT_EQ(GImGui->CurrentWindowStack.Size, 2);
        });
        EXPECT_TRUE(contains(error, c.error)) << error;
    }

    // Many failing calls in a row, each in its own frame, leave nothing behind.
    for (int i = 0; i < 200; ++i)
        ui.frame([&] { run("ImGui.Begin('R') ImGui.PushID(1.5)"); });
    // Each of the 200 chunks leaves its Begin unclosed, so a scope that outlived its run would
    // still be counted here.
    EXPECT_EQ(rd::luaimgui::openScopes(), 0u);
}

TEST_F(LuaImGuiTest, CallsOutsideAFrameAreRefused)
{
    // No context at all.
    EXPECT_TRUE(contains(run("ImGui.Text('x')"), "ImGui: called outside a Dear ImGui frame"));
    // Created only after the first check, which needs a process without a context.
    ImGuiHeadless ui;
    // A context between frames.
    EXPECT_TRUE(contains(run("ImGui.Begin('x')"), "outside a Dear ImGui frame"));
    // After a completed frame the context has windows, but none is current until the next frame
    // begins. A plain getter such as GetWindowPos must therefore be refused as well, not just the
    // calls that draw.
    ui.frame([] {});
    EXPECT_TRUE(contains(run("ImGui.GetWindowPos()"), "outside a Dear ImGui frame"));
    // Holders and vectors need no frame.
    EXPECT_EQ(run("local f = ImGui.FloatPtr.new(2) f:SetAt(1, 2) local v = ImGui.ImVec2.new(1, 2) y = v.y"), "");
    // The assignment to y is the chunk's last statement, so the value also shows that the script
    // ran to its end without a frame.
    EXPECT_EQ(number("y"), 2.0);
}

// Turns one token into both halves of a pair: #name gives the key that scripts use and name gives
// the header's value. The text and the constant therefore cannot drift apart, and a name that the
// headers lack fails to compile.
#define IMGUI_CONSTANT(name)                                                                                           \
    {                                                                                                                  \
#name, name                                                                                                    \
    }

TEST_F(LuaImGuiTest, ConstantsAreThoseOfTheLinkedHeaders)
{
    // ImGuiWindowFlags_NoDocking is written by hand because it belongs to Dear ImGui's docking
    // branch, so the macro would not compile here. Scripts get 0 for it, which adds no bit when it
    // is combined with other flags.
    const std::vector<std::pair<const char*, long long>> expected = {
        IMGUI_CONSTANT(ImGuiWindowFlags_None),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoTitleBar),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoResize),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoMove),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoScrollbar),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoScrollWithMouse),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoCollapse),
        IMGUI_CONSTANT(ImGuiWindowFlags_AlwaysAutoResize),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoBackground),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoSavedSettings),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoMouseInputs),
        IMGUI_CONSTANT(ImGuiWindowFlags_MenuBar),
        IMGUI_CONSTANT(ImGuiWindowFlags_HorizontalScrollbar),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoFocusOnAppearing),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoBringToFrontOnFocus),
        IMGUI_CONSTANT(ImGuiWindowFlags_AlwaysVerticalScrollbar),
        IMGUI_CONSTANT(ImGuiWindowFlags_AlwaysHorizontalScrollbar),
        IMGUI_CONSTANT(ImGuiWindowFlags_AlwaysUseWindowPadding),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoNavInputs),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoNavFocus),
        IMGUI_CONSTANT(ImGuiWindowFlags_UnsavedDocument),
        {"ImGuiWindowFlags_NoDocking", 0},
        IMGUI_CONSTANT(ImGuiWindowFlags_NoNav),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoDecoration),
        IMGUI_CONSTANT(ImGuiWindowFlags_NoInputs),
        IMGUI_CONSTANT(ImGuiInputTextFlags_None),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CharsDecimal),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CharsHexadecimal),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CharsUppercase),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CharsNoBlank),
        IMGUI_CONSTANT(ImGuiInputTextFlags_AutoSelectAll),
        IMGUI_CONSTANT(ImGuiInputTextFlags_EnterReturnsTrue),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackCompletion),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackHistory),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackAlways),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackCharFilter),
        IMGUI_CONSTANT(ImGuiInputTextFlags_AllowTabInput),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CtrlEnterForNewLine),
        IMGUI_CONSTANT(ImGuiInputTextFlags_NoHorizontalScroll),
        IMGUI_CONSTANT(ImGuiInputTextFlags_AlwaysOverwrite),
        IMGUI_CONSTANT(ImGuiInputTextFlags_ReadOnly),
        IMGUI_CONSTANT(ImGuiInputTextFlags_Password),
        IMGUI_CONSTANT(ImGuiInputTextFlags_NoUndoRedo),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CharsScientific),
        IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackResize),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_None),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_Selected),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_Framed),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_AllowItemOverlap),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_NoTreePushOnOpen),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_NoAutoOpenOnLog),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_DefaultOpen),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_OpenOnDoubleClick),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_OpenOnArrow),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_Leaf),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_Bullet),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_FramePadding),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_SpanAvailWidth),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_SpanFullWidth),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_NavLeftJumpsBackHere),
        IMGUI_CONSTANT(ImGuiTreeNodeFlags_CollapsingHeader),
        IMGUI_CONSTANT(ImGuiSelectableFlags_None),
        IMGUI_CONSTANT(ImGuiSelectableFlags_DontClosePopups),
        IMGUI_CONSTANT(ImGuiSelectableFlags_SpanAllColumns),
        IMGUI_CONSTANT(ImGuiSelectableFlags_AllowDoubleClick),
        IMGUI_CONSTANT(ImGuiSelectableFlags_Disabled),
        IMGUI_CONSTANT(ImGuiSelectableFlags_AllowItemOverlap),
        IMGUI_CONSTANT(ImGuiFocusedFlags_None),
        IMGUI_CONSTANT(ImGuiFocusedFlags_ChildWindows),
        IMGUI_CONSTANT(ImGuiFocusedFlags_RootWindow),
        IMGUI_CONSTANT(ImGuiFocusedFlags_AnyWindow),
        IMGUI_CONSTANT(ImGuiFocusedFlags_RootAndChildWindows),
        IMGUI_CONSTANT(ImGuiHoveredFlags_None),
        IMGUI_CONSTANT(ImGuiHoveredFlags_ChildWindows),
        IMGUI_CONSTANT(ImGuiHoveredFlags_RootWindow),
        IMGUI_CONSTANT(ImGuiHoveredFlags_AnyWindow),
        IMGUI_CONSTANT(ImGuiHoveredFlags_AllowWhenBlockedByPopup),
        IMGUI_CONSTANT(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem),
        IMGUI_CONSTANT(ImGuiHoveredFlags_AllowWhenOverlapped),
        IMGUI_CONSTANT(ImGuiHoveredFlags_AllowWhenDisabled),
        IMGUI_CONSTANT(ImGuiHoveredFlags_RectOnly),
        IMGUI_CONSTANT(ImGuiHoveredFlags_RootAndChildWindows),
        IMGUI_CONSTANT(ImGuiDataType_S8),
        IMGUI_CONSTANT(ImGuiDataType_U8),
        IMGUI_CONSTANT(ImGuiDataType_S16),
        IMGUI_CONSTANT(ImGuiDataType_U16),
        IMGUI_CONSTANT(ImGuiDataType_S32),
        IMGUI_CONSTANT(ImGuiDataType_U32),
        IMGUI_CONSTANT(ImGuiDataType_S64),
        IMGUI_CONSTANT(ImGuiDataType_U64),
        IMGUI_CONSTANT(ImGuiDataType_Float),
        IMGUI_CONSTANT(ImGuiDataType_Double),
        IMGUI_CONSTANT(ImGuiDir_None),
        IMGUI_CONSTANT(ImGuiDir_Left),
        IMGUI_CONSTANT(ImGuiDir_Right),
        IMGUI_CONSTANT(ImGuiDir_Up),
        IMGUI_CONSTANT(ImGuiDir_Down),
        IMGUI_CONSTANT(ImGuiColorEditFlags_None),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoAlpha),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoPicker),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoOptions),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoSmallPreview),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoInputs),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoTooltip),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoLabel),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoSidePreview),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoDragDrop),
        IMGUI_CONSTANT(ImGuiColorEditFlags_NoBorder),
        IMGUI_CONSTANT(ImGuiColorEditFlags_AlphaBar),
        IMGUI_CONSTANT(ImGuiColorEditFlags_AlphaPreview),
        IMGUI_CONSTANT(ImGuiColorEditFlags_AlphaPreviewHalf),
        IMGUI_CONSTANT(ImGuiColorEditFlags_HDR),
        IMGUI_CONSTANT(ImGuiColorEditFlags_DisplayRGB),
        IMGUI_CONSTANT(ImGuiColorEditFlags_DisplayHSV),
        IMGUI_CONSTANT(ImGuiColorEditFlags_DisplayHex),
        IMGUI_CONSTANT(ImGuiColorEditFlags_Uint8),
        IMGUI_CONSTANT(ImGuiColorEditFlags_Float),
        IMGUI_CONSTANT(ImGuiColorEditFlags_PickerHueBar),
        IMGUI_CONSTANT(ImGuiColorEditFlags_PickerHueWheel),
        IMGUI_CONSTANT(ImGuiColorEditFlags_InputRGB),
        IMGUI_CONSTANT(ImGuiColorEditFlags_InputHSV),
        IMGUI_CONSTANT(ImGuiColorEditFlags_DefaultOptions_),
        IMGUI_CONSTANT(ImGuiMouseButton_Left),
        IMGUI_CONSTANT(ImGuiMouseButton_Right),
        IMGUI_CONSTANT(ImGuiMouseButton_Middle),
        IMGUI_CONSTANT(ImGuiCond_Always),
        IMGUI_CONSTANT(ImGuiCond_Once),
        IMGUI_CONSTANT(ImGuiCond_FirstUseEver),
        IMGUI_CONSTANT(ImGuiCond_Appearing),
    };
    // Pins the size of the list, so a row lost in an edit is noticed. Whoever adds or removes a
    // constant has to change this number too.
    ASSERT_EQ(expected.size(), 129u);
    // The table stays on the stack during the loop, at -1 whenever a turn starts; each turn pushes
    // one field and pops it again, and the pop after the loop removes the table.
    lua_getglobal(L(), "ImGui");
    for (const auto& [name, value] : expected)
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(lua_getfield(L(), -1, name), LUA_TNUMBER);
        // A Lua float with the same value would also have type LUA_TNUMBER, so the integer kind is
        // checked separately.
        EXPECT_TRUE(lua_isinteger(L(), -1));
        EXPECT_EQ(lua_tointeger(L(), -1), value);
        lua_pop(L(), 1);
    }
    lua_pop(L(), 1);
    // The linked 1.86 values where 1.89.7 differs, and the values both share.
    ASSERT_EQ(
        run("hovered = ImGui.ImGuiHoveredFlags_AllowWhenOverlapped rect = ImGui.ImGuiHoveredFlags_RectOnly\n"
            "dirNone = ImGui.ImGuiDir_None always = ImGui.ImGuiCond_Always nav = ImGui.ImGuiWindowFlags_NoNav\n"
            "deco = ImGui.ImGuiWindowFlags_NoDecoration inputs = ImGui.ImGuiWindowFlags_NoInputs\n"
            "header = ImGui.ImGuiTreeNodeFlags_CollapsingHeader options = ImGui.ImGuiColorEditFlags_DefaultOptions_\n"
            "play = ImGui.ICON_FA_PLAY pause = ImGui.ICON_FA_PAUSE"),
        "");
    // Literal values guard against a change in the headers, which the list above would follow
    // unnoticed. The combined ones can be checked by hand: RectOnly is 0x20 | 0x80 | 0x100 =
    // 0x1A0, NoNav is 0x40000 | 0x80000 = 0xC0000, and NoInputs adds the mouse bit 0x200 to that,
    // giving 0xC0200.
    EXPECT_EQ(number("hovered"), 0x100);
    EXPECT_EQ(number("rect"), 0x1A0);
    EXPECT_EQ(number("dirNone"), -1);
    EXPECT_EQ(number("always"), 1);
    EXPECT_EQ(number("nav"), 0xC0000);
    // Title bar 0x1, resize 0x2, scrollbar 0x8 and collapse 0x20 add up to 0x2B.
    EXPECT_EQ(number("deco"), 0x2B);
    EXPECT_EQ(number("inputs"), 0xC0200);
    EXPECT_EQ(number("header"), 0x1A);
    EXPECT_EQ(number("options"), 0xA900000);
    // The icon constants are strings, not numbers, so they are compared byte for byte through
    // text().
    EXPECT_EQ(text("play"), "\xEF\x81\x8B");
    EXPECT_EQ(text("pause"), "\xEF\x81\x8C");
}

#undef IMGUI_CONSTANT

TEST_F(LuaImGuiTest, AHandleKeepsItsHolderAlive)
{
    ImGuiHeadless ui;
    // The holder is a temporary that no variable names, so p is the only path to it. Two
    // collections are run because Lua frees an object with a finalizer only in the cycle after the
    // one that finalized it; a block that was not kept alive would be gone by now.
    ASSERT_EQ(run("p = ImGui.FloatPtr.new(4):GetPtr() collectgarbage() collectgarbage()"), "");
    // The block behind p is still the holder's: Dear ImGui writes into it (ASan watches).
    EXPECT_EQ(runInWindow(ui, "ImGui.SetKeyboardFocusHere() ImGui.DragFloat4('d', p)"), "");
    // With p gone nothing refers to the holder, so both objects can be collected. This happens
    // after the frame that wrote through the pointer has ended, and the context is still alive.
    ASSERT_EQ(run("p = nil collectgarbage() collectgarbage()"), "");
}

} // namespace lua_im_gui_test
