// Buttons on the real back end with the game's font: a column of three buttons, bare or in a
// menu, draws each background and label where its zone is, and input given to the engine's
// input manager (the pointer, Return, the pad's bottom face button) travels the engine's event
// path (the framework's frame step, the scene's event queue, the menu's polling) to the right
// button, once.

#include "rui/Button.h"

#include "engine_cpp/1-input/InputMgr.h"
#include "r2/Graphics.h"
#include "r2/Interact.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/FontLib.h"
#include "rs/Framework.h"
#include "rui/Menu.h"

#include "dev/libs/r/r2/FrameworkGLTest.h"
#include "dev/libs/r/rs/FrameHarness.h"
#include "support/AssertCapture.h"

#include <array>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace {

using rui::Button;
using vtest::Rgb;

const Rgb kBlack{0, 0, 0};
const std::array<Rgb, 3> kBackgrounds{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}};
constexpr float kColumnX = 20.0f;
constexpr float kRowY[3] = {20.0f, 70.0f, 120.0f};

class ButtonGLTest : public vtest::FrameworkGLTest
{
protected:
    ButtonGLTest() : FrameworkGLTest("button") {}

    void fillRoot() override
    {
        std::filesystem::copy(vtest::sourceDir() + "/res/fonts", m_root + "fonts",
                              std::filesystem::copy_options::recursive);
    }
    void SetUp() override
    {
        // Before the framework starts, so that its key listener joins this input manager.
        m_input = std::make_unique<rtest::FakeInput>();
        rs::resetFramework();
        FrameworkGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_font = rd::FontLib::get()->loadFont("nokia8", "fonts/nokia8.fnt", r2::TF_NEAREST, r2::SF_BASIC);
        ASSERT_NE(m_font, nullptr);
        rs::defaultFont = m_font;
    }
    void TearDown() override
    {
        if (m_backend)
        {
            rd::FontLib::get()->unloadAll();
            rs::defaultFont = nullptr;
        }
        FrameworkGLTest::TearDown();
        rui::Menu::menuStack.clear();
        rs::resetFramework();
        m_input.reset();
    }

    // Three buttons in a column under the parent, each on its own background colour.
    std::array<Button*, 3> makeColumn(r2::Node* parent, const char* const (&labels)[3])
    {
        std::array<Button*, 3> made{};
        for (int i = 0; i < 3; ++i)
        {
            made[i] = new Button(labels[i], nullptr, parent);
            made[i]->setPos(kColumnX, kRowY[i]);
            const Rgb c = kBackgrounds[size_t(i)];
            made[i]->setBackgroundColor(r::Color(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f));
        }
        return made;
    }

    // One frame of the engine: the input manager's state moves on, the framework's frame step
    // dispatches what it reports, the scene takes its queued events and updates.
    void frame(r2::Scene& scene, std::set<rtest::FakeInput::Key> down)
    {
        m_input->frame(std::move(down));
        rs::enterFrame();
        scene.processEvents();
        scene.update(1.0 / 60.0);
        rs::exitFrame();
    }
    // A press and release of the left button at a window position.
    void click(r2::Scene& scene, float wx, float wy)
    {
        m_input->x = uint16_t(wx);
        m_input->y = uint16_t(wy);
        frame(scene, {{Vantu::kDeviceMouse, Vantu::kKeyMouseLeft}});
        frame(scene, {});
    }
    // The zone's centre in window pixels (the scene's camera is the identity).
    static Vantu::Vector2 zoneCentre(Button* b)
    {
        const r2::Bounds z = b->interact->getBounds(b->getScene());
        return {float((z.xMin + z.xMax) * 0.5), float((z.yMin + z.yMax) * 0.5)};
    }

    // Every button's background shows right of its label, inside the rectangle; the label's
    // glyphs show somewhere inside it; outside the column is clear.
    void expectColumnDrawn(const std::array<Button*, 3>& buttons)
    {
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE("button " + std::to_string(i));
            Button* b = buttons[size_t(i)];
            const r2::Bounds bg = b->background->getBounds(b->getScene());
            const r2::Bounds lb = b->label->getBounds(b->getScene());
            ASSERT_FALSE(bg.isEmpty());
            expectPixel(int(bg.xMax) - 2, int(bg.yMin) + 2, kBackgrounds[size_t(i)], "background right of the label");
            int glyphPixels = 0;
            for (int y = int(lb.yMin); y < int(lb.yMax); ++y)
            {
                for (int x = int(lb.xMin); x < int(lb.xMax); ++x)
                {
                    const Rgb p = at(x, y);
                    glyphPixels += (p.r > 200 && p.g > 200 && p.b > 200) ? 1 : 0;
                }
            }
            EXPECT_GT(glyphPixels, 4) << "white label glyphs over the background";
            expectPixel(int(bg.xMax) + 3, int(bg.yMin) + 2, kBlack, "right of the background");
        }
    }

    std::unique_ptr<rtest::FakeInput> m_input;
    rd::Font* m_font = nullptr;
};

TEST_F(ButtonGLTest, ColumnDrawsAndAPointerClickReachesTheButtonUnderIt)
{
    r2::Scene s;
    s.clearColor = r::Color(0, 0, 0, 1);
    auto* column = new r2::Node(&s);
    const char* const labels[3] = {"PLAY", "OPTIONS", "QUIT"};
    const std::array<Button*, 3> buttons = makeColumn(column, labels);
    std::array<int, 3> clicks{};
    for (int i = 0; i < 3; ++i)
        buttons[size_t(i)]->onClick.add([&clicks, i] { ++clicks[size_t(i)]; });
    s.update(0.0);
    vtest::AssertCapture asserts;
    s.render(m_graphic.get());
    EXPECT_EQ(asserts.count(), 0u);
    expectColumnDrawn(buttons);

    const Vantu::Vector2 c = zoneCentre(buttons[1]);
    click(s, c.x, c.y);
    EXPECT_EQ(clicks, (std::array<int, 3>{0, 1, 0}));
    // Between the zones: nobody.
    click(s, kColumnX + 2.0f, (kRowY[1] + kRowY[2]) * 0.5f + 12.0f);
    EXPECT_EQ(clicks, (std::array<int, 3>{0, 1, 0}));
}

TEST_F(ButtonGLTest, PadBottomFaceClicksTheFocusedButtonOutsideAnyMenuOnce)
{
    r2::Scene s;
    const char* const labels[3] = {"A", "B", "C"};
    const std::array<Button*, 3> buttons = makeColumn(&s, labels);
    std::array<int, 3> clicks{};
    for (int i = 0; i < 3; ++i)
        buttons[size_t(i)]->onClick.add([&clicks, i] { ++clicks[size_t(i)]; });
    buttons[2]->setFocused(true);
    EXPECT_EQ(s.focus, buttons[2]->interact);
    m_input->reportDown(0, rui::kPadKeyBottomFace);
    frame(s, {{0, rui::kPadKeyBottomFace}});
    EXPECT_EQ(clicks, (std::array<int, 3>{0, 0, 1}));
    // A keyboard key of the same code does nothing.
    m_input->reportDown(Vantu::kDeviceKeyboard, rui::kPadKeyBottomFace);
    frame(s, {});
    EXPECT_EQ(clicks, (std::array<int, 3>{0, 0, 1}));
}

TEST_F(ButtonGLTest, MenuOfThreeButtonsDrawsAndActivatesTheRightOneOnce)
{
    r2::Scene s;
    s.clearColor = r::Color(0, 0, 0, 1);
    auto* menu = new rui::Menu("main", &s);
    const char* const labels[3] = {"PLAY", "OPTIONS", "QUIT"};
    const std::array<Button*, 3> buttons = makeColumn(menu, labels);
    ASSERT_EQ(menu->getInteractives().size(), 3u);
    std::array<int, 3> clicks{};
    for (int i = 0; i < 3; ++i)
        buttons[size_t(i)]->onClick.add([&clicks, i] { ++clicks[size_t(i)]; });
    s.update(0.0);
    vtest::AssertCapture asserts;
    s.render(m_graphic.get());
    EXPECT_EQ(asserts.count(), 0u);
    expectColumnDrawn(buttons);

    // A pointer click on the third zone.
    const Vantu::Vector2 c = zoneCentre(buttons[2]);
    click(s, c.x, c.y);
    EXPECT_EQ(clicks, (std::array<int, 3>{0, 0, 1}));

    // Past the menu's start-up, focus the second button with the down arrow twice.
    for (int i = 0; i < rui::Menu::kStartupUpdates + 2; ++i)
        frame(s, {});
    ASSERT_TRUE(menu->canReceiveInput());
    const std::set<rtest::FakeInput::Key> down{{Vantu::kDeviceKeyboard, 73}};
    frame(s, down);
    frame(s, {});
    frame(s, down);
    frame(s, {});
    ASSERT_EQ(menu->getFocused(), static_cast<rui::IInteractive*>(buttons[1]));
    EXPECT_TRUE(buttons[1]->isFocused());
    EXPECT_EQ(s.focus, buttons[1]->interact);
    clicks = {};

    // Return: the menu validates the focused button.
    frame(s, {{Vantu::kDeviceKeyboard, 107}});
    EXPECT_EQ(clicks, (std::array<int, 3>{0, 1, 0}));
    // Let the input delay after validate pass.
    for (int i = 0; i < 12; ++i)
        frame(s, {});
    ASSERT_TRUE(menu->canReceiveInput());
    clicks = {};

    // One press of the pad's bottom face button: reported as a key edge to the zone and seen by
    // the menu's polling in the same frame, it activates the focused button once.
    m_input->reportDown(0, rui::kPadKeyBottomFace);
    frame(s, {{0, rui::kPadKeyBottomFace}});
    frame(s, {});
    EXPECT_EQ(clicks, (std::array<int, 3>{0, 1, 0}));
}

} // namespace
