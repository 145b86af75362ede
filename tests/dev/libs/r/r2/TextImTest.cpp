// The text inspector driven headless over a fixture font on stand-in pages: drawn whole it
// changes nothing, typed source text reaches the text and its glyphs (ASan: the input edits a
// copy, never the string setText replaces), a text without colour runs or without a font draws,
// colour runs are removed and added, auto-size takes its start values once, and the alignment
// toggles set their bits.

#include "r2/Im.h"
#include "r2/NodeWatch.h"
#include "r2/Text.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "rd/Font.h"
#include "rs/Framework.h"
#include "support/FixtureFont.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using r2::Text;
using vtest::ImGuiHeadless;

constexpr const char* kTextHeader = "\xEE\x89\xA2 Text";
constexpr const char* kPanel = "textPanel";

// Space and the lower-case letters, 8 pixels apart, line height 10.
std::unique_ptr<rd::Font> makeFont()
{
    vtest::FixtureFontDesc desc;
    desc.ids = vtest::glyphIds({' '}, {{'a', 'z'}});
    const std::string s = vtest::fixtureFontText(desc);
    auto font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
    font->setPageSource(vtest::kBarePages<128>);
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size())));
    return font;
}

// What the panel must leave alone when only looked at.
struct TextState
{
    explicit TextState(const Text& t)
        : text(t.text.c_str()), key(t.translationKey.c_str()), runs(t.colors.size()), align(t.blockAlign),
          size(t.getFontSize()), maxWidth(t.requestedMaxWidth), shadow(t.dropShadow.has_value()),
          outline(t.outline.has_value()), autoSized(t.autoSizeInfo.targetSize.has_value()),
          italic(t.italicBend.value_or(-99)), glyphs(t.elemInfos.size()), font(t.font)
    {
        for (const Text::ColorRun& r : t.colors)
            colors.push_back(
                {float(r.start), float(r.end), r.color.r, r.color.g, r.color.b, r.color.a, r.multiply ? 1.0f : 0.0f});
    }
    bool operator==(const TextState&) const = default;
    std::string text, key;
    size_t runs;
    int32_t align;
    float size;
    int32_t maxWidth;
    bool shadow, outline, autoSized;
    int32_t italic;
    size_t glyphs;
    const rd::Font* font;
    std::vector<std::vector<float>> colors;
};

class TextIm : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = makeFont();
        rs::defaultFont = m_font.get();
    }
    void TearDown() override
    {
        r2::im::releaseFrameDrawings();
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }

    // The text's inspector with the text section and its trees open.
    static void drawOpen(Text& t)
    {
        vtest::setOpen({&t}, kTextHeader);
        vtest::setOpen({&t}, "\uE3B6 Batch");
        for (const char* label : {"Color Ranges"})
            vtest::setOpen({&t, kPanel, "colors"}, label);
        for (const char* label : {"elInfos", "lineInfos"})
            vtest::setOpen({&t, kPanel}, label);
        t.im();
    }

    std::unique_ptr<rd::Font> m_font;
};

TEST_F(TextIm, LookingAtATextChangesNothing)
{
    ImGuiHeadless ui;
    Text t(m_font.get(), "hello world");
    t.addColorRun(r::Color(1, 0, 0, 1), 2, 4);
    t.addColorRun(r::Color(0, 1, 0, 0.5f), 6, -1);
    t.addDropShadow(2, 1, r::Color(0, 0, 0, 1));
    t.addOutline(r::Color(0, 0, 1, 1), 1);
    t.setItalicBend(3, true);
    t.setMaxWidth(40);
    const TextState before(t);
    for (int i = 0; i < 3; ++i)
        ui.windowFrame([&] { drawOpen(t); });
    EXPECT_TRUE(TextState(t) == before);
    for (const char* shown : {"Alignement:", "Base Color:", "Range 1", "Range 2", "Drop Shadow", "Outline", "charcode",
                              "lineIdx", "bottom", "Max Effective line width"})
        EXPECT_TRUE(ui.shows(shown)) << shown;
}

TEST_F(TextIm, TypedSourceTextReachesTheTextAndItsGlyphs)
{
    ImGuiHeadless ui;
    Text t(m_font.get(), "abc");
    ASSERT_EQ(t.elemInfos.size(), 3u);
    auto draw = [&] { drawOpen(t); };
    ui.windowFrame(draw);
    ui.windowFrame([&] {
        vtest::activateText({&t, kPanel}, "##textEdit");
        draw();
    });
    ui.windowFrame(draw);
    // Long enough that the text's own string must grow while the input holds it.
    const std::string typed(200, 'z');
    ui.type(typed, draw);
    ui.windowFrame(draw);
    EXPECT_EQ(std::string(t.getText()).size(), 203u);
    EXPECT_NE(std::string(t.getText()).find(typed), std::string::npos);
    EXPECT_EQ(t.elemInfos.size(), 203u);
}

TEST_F(TextIm, SettingATextToItsOwnTextIsSafe)
{
    Text t(m_font.get(), "a text long enough to live on the heap, not in an inline buffer");
    const std::string whole = t.getText();
    t.setText(t.getText());
    EXPECT_EQ(t.getText(), whole);
    t.setText(t.getText() + 7);
    EXPECT_EQ(t.getText(), whole.substr(7));
}

TEST_F(TextIm, ATextWithoutColourRunsOrFontStillDraws)
{
    ImGuiHeadless ui;
    Text t(m_font.get(), "abc");
    t.colors.clear();
    ui.windowFrame([&] { drawOpen(t); });
    EXPECT_TRUE(ui.shows("(no colour run)"));
    EXPECT_TRUE(t.colors.empty()) << "looking adds no run";

    Text blank(m_font.get(), "abc");
    blank.font = nullptr;
    ui.windowFrame([&] { drawOpen(blank); });
    EXPECT_FALSE(ui.shows("Alignement:")) << "no text section without a font";
    EXPECT_TRUE(ui.shows("Number of elements")) << "the batch part still draws";
}

TEST_F(TextIm, ColourRunsAreRemovedAndAdded)
{
    ImGuiHeadless ui;
    Text t(m_font.get(), "abcdefgh");
    t.addColorRun(r::Color(1, 0, 0, 1), 1, 2);
    t.addColorRun(r::Color(0, 1, 0, 1), 3, 4);
    t.addColorRun(r::Color(0, 0, 1, 1), 5, 6);
    ASSERT_EQ(t.colors.size(), 4u);
    auto draw = [&] { drawOpen(t); };
    ui.windowFrame([&] {
        vtest::activate({&t, kPanel, "colors", "Color Ranges", 1}, r2::im::kIconDelete);
        draw();
    });
    ui.windowFrame(draw);
    ASSERT_EQ(t.colors.size(), 3u);
    EXPECT_EQ(t.colors[1].start, 3) << "the old run 2 became run 1";
    EXPECT_EQ(t.colors[2].start, 5);

    ui.windowFrame([&] {
        vtest::activate({&t, kPanel, "colors", "Color Ranges"}, r2::im::kIconAdd);
        draw();
    });
    ui.windowFrame(draw);
    ASSERT_EQ(t.colors.size(), 4u);
    EXPECT_EQ(t.colors[3].start, 0);
    EXPECT_EQ(t.colors[3].end, -1);
    EXPECT_EQ(t.colors[3].color.r, 1.0f);
    EXPECT_EQ(t.colors[3].color.a, 1.0f);
}

TEST_F(TextIm, AutoSizeTakesItsStartValuesOnce)
{
    ImGuiHeadless ui;
    Text t(m_font.get(), "abcd");
    auto draw = [&] { drawOpen(t); };
    ui.windowFrame(draw);
    EXPECT_FALSE(t.autoSizeInfo.targetSize.has_value());
    ui.windowFrame([&] {
        vtest::activate({&t, kPanel, "colors"}, "autoSize");
        draw();
    });
    ui.windowFrame(draw);
    ASSERT_TRUE(t.autoSizeInfo.targetSize.has_value());
    ASSERT_TRUE(t.autoSizeInfo.maxWidth.has_value());
    EXPECT_EQ(*t.autoSizeInfo.targetSize, int32_t(t.getFontSize()));
    EXPECT_EQ(*t.autoSizeInfo.maxWidth, int32_t(t.width()));
    // Later frames keep them, whatever the text becomes.
    const int32_t width = *t.autoSizeInfo.maxWidth;
    t.setText("a much longer text");
    ui.windowFrame(draw);
    EXPECT_EQ(*t.autoSizeInfo.maxWidth, width);

    ui.windowFrame([&] {
        vtest::activate({&t, kPanel, "colors"}, "autoSize");
        draw();
    });
    ui.windowFrame(draw);
    EXPECT_FALSE(t.autoSizeInfo.targetSize.has_value());
    EXPECT_FALSE(t.autoSizeInfo.maxWidth.has_value());
}

TEST_F(TextIm, AutoSizeDragsMoveEightUnitsPerPixel)
{
    ImGuiHeadless ui(1280.0f, 3000.0f);
    Text t(m_font.get(), "abcd");
    auto draw = [&] { drawOpen(t); };
    ui.windowFrame(draw);
    ui.windowFrame([&] {
        vtest::activate({&t, kPanel, "colors"}, "autoSize");
        draw();
    });
    ui.windowFrame(draw);
    ASSERT_TRUE(t.autoSizeInfo.targetSize.has_value());
    ASSERT_TRUE(t.autoSizeInfo.maxWidth.has_value());
    struct Case
    {
        const char* label;
        std::optional<int32_t>* value;
    };
    const Case cases[] = {{"autoSizeTarget", &t.autoSizeInfo.targetSize},
                          {"autoSizeMaxWidth", &t.autoSizeInfo.maxWidth}};
    for (const Case& c : cases)
    {
        const int32_t start = **c.value;
        const ImVec2 label = ImGuiHeadless::textPosition("Headless", c.label);
        ASSERT_GE(label.x, 0.0f) << c.label << " in " << ui.text();
        // Inside the drag box, left of its label; pressed, moved 10 pixels right, released.
        const ImVec2 press(label.x - 12.0f, label.y + 4.0f);
        ImGuiIO& io = ImGui::GetIO();
        ui.moveMouse(press);
        ui.windowFrame(draw);
        io.MouseDown[0] = true;
        ui.windowFrame(draw);
        ui.moveMouse(ImVec2(press.x + 10.0f, press.y));
        ui.windowFrame(draw);
        io.MouseDown[0] = false;
        ui.windowFrame(draw);
        ui.release(draw);
        EXPECT_EQ(**c.value, start + 80) << c.label;
    }
}

TEST_F(TextIm, AlignmentTogglesSetTheirBits)
{
    struct Case
    {
        const char* icon;
        int32_t from;
        int32_t expected;
    };
    const Case cases[] = {
        {"\xEE\x80\x8D", r2::ALIGN_RIGHT | r2::ALIGN_BOTTOM, r2::ALIGN_BOTTOM},
        {"\xEE\x80\x8F", r2::ALIGN_RIGHT, r2::ALIGN_HCENTER},
        {"\xEE\x80\x90", r2::ALIGN_HCENTER | r2::ALIGN_VCENTER, r2::ALIGN_RIGHT | r2::ALIGN_VCENTER},
        {"\xEE\x80\x8C", r2::ALIGN_BOTTOM | r2::ALIGN_HCENTER, r2::ALIGN_HCENTER},
        {"\xEE\x80\x91", r2::ALIGN_BOTTOM, r2::ALIGN_VCENTER},
        {"\xEE\x80\x95", r2::ALIGN_VCENTER | r2::ALIGN_RIGHT, r2::ALIGN_BOTTOM | r2::ALIGN_RIGHT},
    };
    for (const Case& c : cases)
    {
        ImGuiHeadless ui;
        Text t(m_font.get(), "ab");
        t.blockAlign = c.from;
        ui.windowFrame([&] {
            vtest::activate({&t, kPanel}, c.icon);
            drawOpen(t);
        });
        ui.windowFrame([&] { drawOpen(t); });
        EXPECT_EQ(t.blockAlign, c.expected) << c.icon;
    }
}

// Each row of the panel that rebuilds the text, with a rebuild handler that ends the text or its
// parent: the panel stops at once (its ImGui pushes balanced: ImGui's own checks abort
// otherwise), and the next frame draws without it.
TEST_F(TextIm, ARebuildHandlerThatEndsTheTextStopsThePanel)
{
    struct Row
    {
        const char* name;
        std::function<void(Text&)> activate;
        std::function<void(Text&)> prepare;
    };
    const Row rows[] = {
        {"alignment toggle",
         [](Text& t) {
             vtest::activate({&t, kPanel}, "\xEE\x80\x8D");
         },
         {}},
        {"delete range",
         [](Text& t) {
             vtest::activate({&t, kPanel, "colors", "Color Ranges", 1}, r2::im::kIconDelete);
         },
         [](Text& t) { t.addColorRun(r::Color(1, 0, 0, 1), 0, 1); }},
        {"add range",
         [](Text& t) {
             vtest::activate({&t, kPanel, "colors", "Color Ranges"}, r2::im::kIconAdd);
         },
         {}},
        {"add drop shadow",
         [](Text& t) {
             vtest::activate({&t, kPanel, "ds"}, "Add drop shadow");
         },
         {}},
        {"remove drop shadow",
         [](Text& t) {
             vtest::activate({&t, kPanel, "ds", "Drop Shadow"}, "Remove drop shadow");
         },
         [](Text& t) { t.addDropShadow(1, 1, r::Color(0, 0, 0, 1)); }},
        {"add outline",
         [](Text& t) {
             vtest::activate({&t, kPanel, "ol"}, "Add outline");
         },
         {}},
        {"remove outline",
         [](Text& t) {
             vtest::activate({&t, kPanel, "ol", "Outline"}, "Remove outline");
         },
         [](Text& t) { t.addOutline(r::Color(0, 0, 0, 1), 1); }},
        {"rebuild button",
         [](Text& t) {
             vtest::activate({&t, kPanel}, "[DBG]cache");
         },
         {}},
    };
    struct Ending
    {
        const char* name;
        std::function<void(Text*, r2::Node*)> end;
    };
    const Ending endings[] = {
        {"destroys the text", [](Text* t, r2::Node*) { t->destroy(); }},
        {"deletes the text", [](Text* t, r2::Node*) { delete t; }},
        {"destroys its parent", [](Text*, r2::Node* p) { p->destroy(); }},
    };
    for (const Row& row : rows)
    {
        for (const Ending& ending : endings)
        {
            SCOPED_TRACE(std::string(row.name) + ", the handler " + ending.name);
            ImGuiHeadless ui;
            auto* parent = new r2::Node();
            auto* t = new Text(m_font.get(), "abc", parent);
            if (row.prepare)
                row.prepare(*t);
            const r2::NodeWatch watch(t), parentWatch(parent);
            int calls = 0;
            t->onRebuilt.add([&, t, parent] {
                if (++calls == 1)
                    ending.end(t, parent);
            });
            const auto draw = [&watch] {
                if (Text* live = watch.as<Text>())
                    drawOpen(*live);
            };
            ui.windowFrame([&] {
                row.activate(*t);
                draw();
            });
            // The activation takes effect in this frame.
            ui.windowFrame(draw);
            EXPECT_EQ(calls, 1) << "the row rebuilt the text";
            EXPECT_EQ(watch.get(), nullptr);
            ui.windowFrame(draw);
            delete parentWatch.get();
        }
    }
}

} // namespace
