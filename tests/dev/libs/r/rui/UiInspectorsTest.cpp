// The inspectors of the interface nodes drawn in a bare Dear ImGui context with their sections
// open: every widget group balances its pushes and pops (Dear ImGui aborts otherwise), the
// simulation buttons exist, and the texts show the node's values.

#include "r2/Interact.h"
#include "rui/Canvas.h"
#include "rui/Flow.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <string>

namespace {

class UiInspectors : public rtest::FrameHarness
{
protected:
    std::optional<vtest::ImGuiHeadless> m_gui;

    void SetUp() override
    {
        FrameHarness::SetUp();
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        m_devices->setResolution(1600, 900);
        m_gui.emplace(800.0f, 600.0f);
    }
    void TearDown() override
    {
        m_gui.reset();
        m_devices.reset();
        FrameHarness::TearDown();
    }

    // The text one frame draws, with the named tree nodes of the window open.
    template <typename F>
    std::string drawn(std::initializer_list<const char*> open, F&& widgets)
    {
        ImGui::NewFrame();
        ImGui::Begin("W");
        for (const char* label : open)
            ImGui::GetStateStorage()->SetInt(ImGui::GetID(label), 1);
        ImGui::LogToBuffer();
        widgets();
        const std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }

    std::unique_ptr<Vantu::DeviceMgr> m_devices;
};

TEST_F(UiInspectors, FlowCanvasAndInteract)
{
    r2::Flow flow;
    new r2::Node(&flow);
    flow.halign = r2::Flow::Align::Right;
    flow.minWidth = 12;
    const char* header = "\xee\x97\x83 Flow";
    std::string text = drawn({header, "Layout", "Control", "Boxing", "Calcs.", "Properties"}, [&] { flow.im(); });
    EXPECT_NE(text.find("nullopt"), std::string::npos) << text;
    EXPECT_NE(text.find("Reflow Now"), std::string::npos) << text;
    EXPECT_NE(text.find("{ Right } halign"), std::string::npos) << text;
    EXPECT_NE(text.find("{ 12 } minWidth"), std::string::npos) << text;
    EXPECT_NE(text.find("minHeight: <nullopt>"), std::string::npos) << "a record's unset minimum" << text;

    rui::Canvas canvas;
    text = drawn({"Canvas"}, [&] { canvas.im(); });
    EXPECT_NE(text.find("actual size"), std::string::npos) << text;

    r2::Interact ia(10, 20);
    int clicks = 0;
    ia.onPushs.push_back([&](rs::InputEvent& e) {
        EXPECT_EQ(e.kind, rs::EIK_Simulated);
        ++clicks;
    });
    text = drawn({}, [&] { ia.im(); });
    for (const char* label : {"Focus", "Blur", "Enter", "Exit", "Click", "Released"})
        EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(ia.pressed);
}

} // namespace
