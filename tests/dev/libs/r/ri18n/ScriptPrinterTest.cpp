// The Dear ImGui view of script trees on a headless context: the lines it draws (captured by
// Dear ImGui's own log), their indentation (read from the glyph quads of the window's draw
// list), format characters shown as they are, and a long chain drawn without recursion.

#include "ri18n/ScriptPrinter.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ri18n::AstPtr;

// Each test gets a new headless context with a 1200 by 2000 display. Call frame() before
// lineStarts(), because lineStarts() reads the draw data of the frame rendered last.
class ScriptImGuiTest : public ::testing::Test
{
protected:
    std::optional<vtest::ImGuiHeadless> m_gui;

    void SetUp() override { m_gui.emplace(1200.0f, 2000.0f); }
    void TearDown() override { m_gui.reset(); }

    // Runs the widgets in one undecorated window; returns the logged text.
    std::string frame(const std::function<void()>& widgets)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 2000));
        // Without a title bar, scrollbar or background fill, the draw list holds the text glyphs
        // alone. lineStarts() depends on this, since it takes four consecutive vertices to be one
        // glyph and a filled rectangle would count as a line of text.
        ImGui::Begin("Script", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::LogToBuffer();
        widgets();
        // Copied before LogFinish, which empties the log buffer.
        std::string logged = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return logged;
    }

    // The left edge of each drawn line, top to bottom, from the glyph quads.
    static std::vector<float> lineStarts()
    {
        struct Quad
        {
            float x, y;
        };
        std::vector<Quad> quads;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
        {
            const ImDrawList* list = data->CmdLists[l];
            // A glyph quad has four vertices, so the loop steps by four. The first one is the top
            // left corner, and it is enough for the line's height and its left edge.
            for (int v = 0; v + 3 < list->VtxBuffer.Size; v += 4)
                quads.push_back({list->VtxBuffer[v].pos.x, list->VtxBuffer[v].pos.y});
        }
        std::sort(quads.begin(), quads.end(), [](const Quad& a, const Quad& b) { return a.y < b.y; });
        std::vector<float> starts;
        // Far above the window, so the first quad opens a line and starts.back() is not called on
        // an empty vector.
        float lineTop = -1000;
        for (const Quad& q : quads)
        {
            // Glyphs of one line have different tops, a quote sitting higher than a small letter.
            // Tops within 8 pixels of the line's highest glyph therefore count as the same line.
            if (q.y - lineTop > 8)
            {
                lineTop = q.y;
                starts.push_back(q.x);
            }
            else
                starts.back() = std::min(starts.back(), q.x);
        }
        return starts;
    }
};

std::vector<std::string> splitLines(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line))
    {
        // Blank lines in the log are dropped so that the expected lists name just the drawn lines.
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

} // namespace

TEST_F(ScriptImGuiTest, LinesAndIndentationFollowTheTree)
{
    const AstPtr root(ri18n::Script::parse("one *two*"));
    const std::string logged = frame([&] { ri18n::imScript(root.get()); });
    const std::vector<std::string> expected = {"Seq", "\"one \"", "Seq", "\"two\"", "\"\""};
    EXPECT_EQ(splitLines(logged), expected);

    const std::vector<float> starts = lineStarts();
    ASSERT_EQ(starts.size(), 5u);
    const float step = ImGui::GetStyle().IndentSpacing;
    // Levels are counted from the first line. The text "two" sits three steps in, and the empty
    // text after it comes back to two.
    const int levels[] = {0, 1, 1, 3, 2};
    // Rounding absorbs the small side offset of differing first glyphs: with a step of 21, a line
    // starting 22 pixels in gives 1.05 and counts as level 1.
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(static_cast<int>(std::lround((starts[i] - starts[0]) / step)), levels[i]) << "line " << i;
}

TEST_F(ScriptImGuiTest, EveryKindDrawsItsLine)
{
    const AstPtr root(ri18n::Script::parse("<b>x</b>[>f][e]{?c}|s|<img/>"));
    const std::string logged = frame([&] { ri18n::imScript(root.get()); });
    const std::vector<std::string> expected = {"Seq",       "<b>",        "\"x\"",
                                               "Seq",       "[>f]",       "Seq",
                                               "Event(e) ", "Seq",        "CondUniqueEvent(c) ",
                                               "Seq",       "Script(s) ", "<img>"};
    EXPECT_EQ(splitLines(logged), expected);
}

TEST_F(ScriptImGuiTest, FormatCharactersAndLongChainsAreSafe)
{
    // Had the texts been passed as printf formats, %s and %n would read or write through missing
    // arguments. Finding them unchanged in the log shows they were drawn as data.
    const AstPtr formats(ri18n::Script::parse("%s%n%d [%s%n] <%n>%s</%n>"));
    const std::string logged = frame([&] { ri18n::imScript(formats.get()); });
    EXPECT_NE(logged.find("\"%s%n%d \""), std::string::npos);
    EXPECT_NE(logged.find("Event(%s%n) "), std::string::npos);

    std::string chain;
    // With one stack frame per node, a chain of 100000 events could exhaust the stack. The failure
    // would be a crash, which is why the test ends in a bare SUCCEED.
    for (int i = 0; i < 100000; ++i)
        chain += "[x]";
    const AstPtr root(ri18n::Script::parse(chain));
    frame([&] {
        ri18n::imScript(root.get());
        // A null tree is a permitted argument and must not end the frame.
        ri18n::imScript(nullptr);
    });
    SUCCEED();
}
