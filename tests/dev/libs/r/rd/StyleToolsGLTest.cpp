// The style editor and the texts window on a real GL context: both drawn through the engine's
// Dear ImGui renderer (a style with a parent, every key defined; sheets with hostile keys), the
// frame covers the clear colour where the windows are, and a scripted click on Save writes the
// style file below the data folder.

#include "dev/libs/r/r2/FrameworkGLTest.h"

#include "extern/imgui/4-menus/ImGuiH.h"
#include "rd/Style.h"
#include "ri18n/DialogSheets.h"
#include "ri18n/I18nTools.h"
#include "ri18n/Languages.h"
#include "ri18n/SheetLoading.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

const r::Color kStyleToolsRed(1.0f, 0.0f, 0.0f, 1.0f);
constexpr uint32_t kMagenta = 0xFF00FFu;

class StyleToolsGLTest : public vtest::FrameworkGLTest
{
protected:
    StyleToolsGLTest() : FrameworkGLTest("styletools") {}

    void TearDown() override
    {
        ri18n::reset();
        FrameworkGLTest::TearDown();
    }

    // 0xRRGGBB at Dear ImGui coordinates (y down).
    static uint32_t at(int x, int y) { return readPixel(x, vtest::OGLTest::kHeight - 1 - y) >> 8; }

    void render()
    {
        m_context->Clear(Vantu::kClearColor, Vantu::Color(1, 0, 1, 1), 1.0f, 0);
        Vantu::ImGuiH::renderDrawData(ImGui::GetDrawData());
    }
};

TEST_F(StyleToolsGLTest, EditorAndTextsWindowDrawAndSaveWritesTheFile)
{
    vtest::ImGuiHeadless ui{float(kWidth), float(kHeight)};
    // Small enough that the editor's buttons fit the test display.
    ImGui::GetIO().FontGlobalScale = 0.5f;
    ImGui::GetStyle().ScaleAllSizes(0.5f);
    rd::Style parent("font-size:20;layout:vertical");
    parent.name.set("base");
    rd::Style style;
    style.name.set("panel");
    style.parent = &parent;
    style.setPosition(1.0f, 2.0f, 3.0f);
    style.setMargin(1, 2, 3, 4);
    style.setTextColor(kStyleToolsRed);
    style.setDropShadow(1.0f, 1.0f, kStyleToolsRed);

    ri18n::languages = {"en", "fr"};
    ri18n::mainLanguage = "en";
    ri18n::texts[Vantu::Str("k%s##x")].texts[Vantu::Str("en")].text.set("%n%n");
    auto file = std::make_shared<ri18n::DialogFile>();
    ri18n::DialogLine line;
    line.key = "a##b%d";
    line.texts[Vantu::Str("en")] = Vantu::Str("");
    file->lines.push_back(line);
    ri18n::dialogFiles.set("s.tsv", file);

    // Plain frames (no text log, which would open every tree node): the editor's window, then
    // the texts window below it.
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kWidth), 190));
        ImGui::Begin("Editor", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar);
        ImGui::PushID(&style);
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("##style"), 1);
        ImGui::PopID();
        style.im();
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(0, 200));
        ImGui::SetNextWindowSize(ImVec2(float(kWidth), 56));
        ri18n::imWindow();
    };
    ui.frame(draw);
    ui.frame(draw);
    render();
    EXPECT_NE(at(128, 60), kMagenta) << "the editor's window covers the clear";
    EXPECT_NE(at(128, 240), kMagenta) << "the texts window covers the clear";
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("I18n / Texts"));

    const ImVec2 save = vtest::ImGuiHeadless::textPosition("Editor", "Save");
    ASSERT_GE(save.x, 0.0f);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(save.x + 1.0f, save.y + 2.0f);
    for (const bool down : {false, true, false})
    {
        io.MouseDown[0] = down;
        ui.frame(draw);
    }
    render();
    EXPECT_TRUE(std::filesystem::exists(m_root + "editor/prefabs/panel.style.json"));
    EXPECT_FALSE(style.unsaved);
    rd::Style loaded;
    loaded.setName("panel");
    EXPECT_EQ(loaded.getTextColor(), kStyleToolsRed);
    EXPECT_EQ(loaded.getMarginRight(), 3);
}

} // namespace
