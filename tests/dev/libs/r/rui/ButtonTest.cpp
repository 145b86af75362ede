// The button without a GPU, on a fixture font (8-pixel advances, line height 10): its name and
// first zone, the repack table (padding, offset, empty label) with its background rectangle, the
// label colour over setter sequences, the zone's events turned into signals (release order, the
// pad's bottom face button, focus loss), style sheets, the record round trip with its odd key,
// hostile records, and dispose; menu membership and its lifetimes (button or menu first, a
// button moved out of its menu) under ASan; the inspector in a bare Dear ImGui context.

#include "rui/Button.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Graphics.h"
#include "r2/Interact.h"
#include "r2/NodeSerialize.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Font.h"
#include "rd/Style.h"
#include "rs/Framework.h"
#include "rs/Trace.h"
#include "rui/Menu.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "support/FixtureFont.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using rui::Button;

// Widths in the tests follow from this: "abcde" is 5 x 8 = 40 pixels wide.
constexpr int kAdvance = 8;

// Each glyph fills its 8 x 10 box.
std::string fixtureFontText()
{
    // Only the space and the plain letters have glyphs, so measured labels should keep to them.
    // With no glyph offsets the measured box starts at the pen position.
    vtest::FixtureFontDesc desc;
    desc.ids = vtest::glyphIds({' '}, {{'a', 'z'}, {'A', 'Z'}});
    desc.width = 8;
    desc.height = 10;
    desc.xOffset = 0;
    desc.yOffset = 0;
    desc.advance = kAdvance;
    return vtest::fixtureFontText(desc);
}

// Compares with a small tolerance, since some colours are computed from 8-bit channels divided by
// 255.
bool sameColor(const r::Color& a, const r::Color& b)
{
    return std::fabs(a.r - b.r) < 1e-4f && std::fabs(a.g - b.g) < 1e-4f && std::fabs(a.b - b.b) < 1e-4f &&
           std::fabs(a.a - b.a) < 1e-4f;
}

// Writing and reading go through the same serialize method; the kind of archive passed in decides
// the direction.
std::string writeRecord(r2::Node& root)
{
    Vantu::JWriter writer;
    root.serialize(writer, nullptr);
    std::string text;
    EXPECT_TRUE(writer.toString(text, true));
    return text;
}

// False means the text is not valid JSON. True says only that it was parsed and handed to the
// node, so callers check the fields themselves.
bool readRecord(r2::Node& root, const std::string& text)
{
    Vantu::JsonDocument doc;
    if (!Vantu::parseJson(doc, text))
        return false;
    Vantu::JReader reader(doc);
    root.serialize(reader, nullptr);
    return true;
}

class ButtonTest : public btest::BatchFixture
{
protected:
    // The font has to be loaded and made the default before a test builds its first button,
    // because the labels are measured in the constructor.
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
        m_font->setPageSource(vtest::kBarePages<128>);
        const std::string text = fixtureFontText();
        ASSERT_TRUE(m_font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
        rs::defaultFont = m_font.get();
        scene = std::make_unique<r2::Scene>();
        scene->stopListening();
    }
    // The scene goes first: its labels use the font, which must live until the last of them has
    // ended.
    void TearDown() override
    {
        scene.reset();
        rs::traceHook = nullptr;
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }

    // Expects one colour entry on the label. The fallback keeps a label without colours from
    // reading the front of an empty vector, so the test reports a failure and goes on.
    static r::Color labelColor(Button& b)
    {
        EXPECT_EQ(b.label->colors.size(), 1u);
        return b.label->colors.empty() ? r::Color() : b.label->colors.front().color;
    }

    // One key event through the scene, as the engine's key listener makes it.
    void sendKey(int source, int key)
    {
        // A key has no place on the screen, hence the position of -1. The source matters because
        // the pad and the keyboard can send the same code.
        rs::InputEvent e(rs::EIK_KeyDown, -1.0f, -1.0f);
        e.source = source;
        e.key = key;
        scene->handleEvent(e);
    }
    // Sends a left mouse button event of the given kind; the position decides which zone the scene
    // finds under it.
    void sendPointer(int kind, float px, float py)
    {
        rs::InputEvent e(kind, px, py);
        e.source = rs::kSourceMouse;
        e.buttons = rs::kButtonLeft;
        scene->handleEvent(e);
    }

    std::unique_ptr<rd::Font> m_font;
    std::unique_ptr<r2::Scene> scene;
};

TEST_F(ButtonTest, ConstructionNamesTheNodeAndSizesTheZoneToTheLabel)
{
    auto* b = new Button("Play", nullptr, scene.get());
    // The node's name is the text with "bt:" in front, which the dispose trace further down also
    // relies on.
    EXPECT_STREQ(b->name.c_str(), "bt:Play");
    ASSERT_NE(b->label, nullptr);
    ASSERT_NE(b->interact, nullptr);
    EXPECT_EQ(b->label->parent, b);
    EXPECT_EQ(b->interact->parent, b);
    EXPECT_TRUE(sameColor(labelColor(*b), b->activeColor));
    // The label's top comes to the node's origin; the zone spans from the origin to the label's
    // far corner until the first repack.
    const r2::Bounds lb = b->label->getBounds(b);
    EXPECT_NEAR(lb.yMin, 0.0, 1e-3);
    EXPECT_FLOAT_EQ(b->interact->rectWidth, float(lb.xMax));
    EXPECT_FLOAT_EQ(b->interact->rectHeight, float(lb.yMax));
    EXPECT_EQ(b->interact->x, 0.0);
    // Built under an in-scene parent, the zone takes pointer events.
    EXPECT_EQ(b->interact->getRegisteredScene(), scene.get());
    EXPECT_EQ(b->getType(), r2::NT_Button);
    EXPECT_EQ(b->getMenu(), nullptr);
}

// A part reset by someone else is still forgotten when it ends: the button never reaches it.
TEST_F(ButtonTest, APartResetThenEndedIsForgotten)
{
    auto* b = new Button("Play", nullptr, scene.get());
    ASSERT_NE(b->label, nullptr);
    ASSERT_NE(b->interact, nullptr);
    // The reset comes before the end on purpose: the link by which the button learns that a part
    // has ended must survive it. The label ends through destroy and the zone through delete, and
    // both ways must clear the button's pointer.
    b->label->reset();
    b->label->destroy();
    EXPECT_EQ(b->label, nullptr);
    b->interact->reset();
    delete b->interact;
    EXPECT_EQ(b->interact, nullptr);
    // With both parts gone these calls have nothing to colour, focus or measure and must still
    // return.
    b->setGreyed(true);
    b->setFocused(true);
    b->repack();
    delete b;

    // A reset button still leaves its menu when it ends.
    auto* menu = new rui::Menu("m", scene.get());
    auto* item = new Button("Item", nullptr, menu);
    ASSERT_EQ(menu->getInteractives().size(), 1u);
    item->reset();
    delete item;
    EXPECT_TRUE(menu->getInteractives().empty());
    // Focusing walks the menu's list, so an entry left behind by the deleted button would be used
    // here.
    menu->focusFirst();
    delete menu;
}

// Recomputes the zone and the background from the label's bounds and compares them with what
// repack set. The zone starts at the label's corner plus the offset and grows by twice the padding
// to the right and downwards; it is not shifted left or up by the padding.
TEST_F(ButtonTest, RepackTable)
{
    struct Case
    {
        const char* text;
        int padding;
        float offX, offY;
        // Label moved so its bounds start at the origin.
        bool labelAtOrigin;
    };
    const Case cases[] = {
        {"abcde", 8, 0, 0, true},  // bounds (0, 0)-(40, 10): zone 56 x 26, background (0, 0)-(52, 18)
        {"abcde", 8, 0, 0, false}, // the label's own x of 2
        {"ab", 3, 0, 0, true},     {"abcde", 8, 5, 7, true}, // an offset zone keeps its background under it
        {"", 8, 4, 6, true},                                 // empty label: the node's own size at the offset
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " padding " + std::to_string(c.padding));
        auto* b = new Button(c.text, nullptr, scene.get());
        b->interactPadding = c.padding;
        b->interactOffset = {c.offX, c.offY};
        if (c.labelAtOrigin)
        {
            b->label->x = 0;
            // Writing x directly does not mark the transform as changed, so the flag is set by
            // hand; otherwise the bounds could still use the old position.
            b->label->trsDirty = true;
        }
        // Gives the button a background, so that repack has a rectangle to lay out.
        b->setBackgroundColor(r::Color(0.5f, 0.25f, 0, 1));
        // Brings the matrices up to date, so the bounds read before and after the repack see the
        // label where it now is.
        b->syncAllMatrix(false);
        // An empty label's zone takes the node's size as it is before the repack.
        const float nodeW = float(b->width()), nodeH = float(b->height());
        b->repack();
        const r2::Bounds lb = b->label->getBounds(b);
        float zx, zy, zw, zh;
        // Without glyphs there is nothing to pad: the zone sits at the plain offset with the
        // node's own size, and the padding of 8 does not show.
        if (lb.isEmpty())
        {
            zx = c.offX;
            zy = c.offY;
            zw = nodeW;
            zh = nodeH;
        }
        else
        {
            // Positions and sizes are rounded to whole pixels. For "abcde" with padding 8 the size
            // is 40 + 16 = 56 by 10 + 16 = 26.
            zx = std::nearbyint(float(lb.xMin) + c.offX);
            zy = std::nearbyint(float(lb.yMin) + c.offY);
            zw = std::nearbyint(float(lb.width()) + 2.0f * c.padding);
            zh = std::nearbyint(float(lb.height()) + 2.0f * c.padding);
        }
        EXPECT_FLOAT_EQ(float(b->interact->x), zx);
        EXPECT_FLOAT_EQ(float(b->interact->y), zy);
        EXPECT_FLOAT_EQ(b->interact->rectWidth, zw);
        EXPECT_FLOAT_EQ(b->interact->rectHeight, zh);
        EXPECT_TRUE(b->interact->nodeFlags & r2::NF_SkipMeasuresForBounds);
        ASSERT_NE(b->background, nullptr);
        EXPECT_EQ(b->children.front(), b->background) << "the background draws first";
        const r2::Bounds bg = b->background->getBounds(b);
        // The background is smaller than the zone: half a padding narrower, rounded, and a whole
        // padding lower. For "ab" with padding 3 the zone is 22 x 16; 22 - 1.5 = 20.5 rounds to
        // the even 20, and the height is 16 - 3 = 13.
        if (!lb.isEmpty())
        {
            EXPECT_FLOAT_EQ(float(bg.xMin), zx);
            EXPECT_FLOAT_EQ(float(bg.yMin), zy);
            EXPECT_FLOAT_EQ(float(bg.xMax), zx + std::nearbyint(zw - 0.5f * c.padding));
            EXPECT_FLOAT_EQ(float(bg.yMax), zy + zh - c.padding);
        }
        // Fixed numbers for the first case, so a mistake shared by the formulas above and the
        // button would still show.
        if (std::string(c.text) == "abcde" && c.labelAtOrigin && c.offX == 0)
        {
            EXPECT_FLOAT_EQ(b->interact->rectWidth, 56.0f);
            EXPECT_FLOAT_EQ(b->interact->rectHeight, 26.0f);
            EXPECT_FLOAT_EQ(float(bg.xMax), 52.0f);
            EXPECT_FLOAT_EQ(float(bg.yMax), 18.0f);
        }
        b->destroy();
    }
}

// The setters colour the label at once and don't work out the full state each time. That is why
// ungreying a focused button shows the active colour until a repack picks the focused one again.
// Greyed is the strongest: neither losing focus nor a new focused colour replaces it.
TEST_F(ButtonTest, LabelColourFollowsTheStateThroughTheSetters)
{
    const r::Color active(0.1f, 0.2f, 0.3f, 1), focus(0.9f, 0.1f, 0.1f, 1), grey(0.4f, 0.4f, 0.4f, 1);
    enum Shown
    {
        Active,
        Focused,
        Greyed
    };
    struct Case
    {
        const char* what;
        // Run in order on a new button after its three colours are set.
        std::vector<std::function<void(Button&)>> steps;
        Shown shown;
    };
    const Case cases[] = {
        {"new", {}, Active},
        {"focused", {[](Button& b) { b.setFocused(true); }}, Focused},
        {"greyed", {[](Button& b) { b.setGreyed(true); }}, Greyed},
        {"focused then ungreyed shows active",
         {[](Button& b) { b.setFocused(true); }, [](Button& b) { b.setGreyed(false); }},
         Active},
        {"repack after that shows focused",
         {[](Button& b) { b.setFocused(true); }, [](Button& b) { b.setGreyed(false); }, [](Button& b) { b.repack(); }},
         Focused},
        {"greyed keeps its colour when unfocused",
         {[](Button& b) { b.setGreyed(true); }, [](Button& b) { b.setFocused(false); }},
         Greyed},
        {"active colour changed while focused",
         {[](Button& b) { b.setFocused(true); }, [](Button& b) { b.setActiveColorRGB(0x336699, 0.5f); }},
         Active},
        {"focused colour changed while greyed",
         {[](Button& b) { b.setGreyed(true); }, [](Button& b) { b.setFocusedColor(r::Color(0, 1, 0, 1)); }},
         Greyed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto* b = new Button("Go", nullptr, scene.get());
        // Three clearly different colours, so the label tells which state it shows.
        b->setActiveColor(active);
        b->setFocusedColor(focus);
        b->setGreyedColor(grey);
        for (const auto& step : c.steps)
            step(*b);
        // Read from the button after the steps, because a step may itself have replaced one of the
        // colours.
        const r::Color expected = c.shown == Active    ? b->activeColor
                                  : c.shown == Focused ? b->focusedColor
                                                       : b->greyedColor;
        EXPECT_TRUE(sameColor(labelColor(*b), expected));
        b->destroy();
    }
    auto* b = new Button("Go", nullptr, scene.get());
    // The packed value is red, green, blue from the high byte down: 0x33 / 255 = 0.2, 0x66 / 255 =
    // 0.4 and 0x99 / 255 = 0.6. Alpha is passed separately.
    b->setActiveColorRGB(0x336699, 0.5f);
    EXPECT_TRUE(sameColor(b->activeColor, r::Color(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0.5f)));
    b->setGreyedColorRGB(0xFF0000, 1.0f);
    EXPECT_TRUE(sameColor(b->greyedColor, r::Color(1, 0, 0, 1)));
}

TEST_F(ButtonTest, ZoneEventsBecomeSignals)
{
    auto* b = new Button("Go", nullptr, scene.get());
    // Sizes the zone to the padded label before the pointer events; the point (4, 4) used below
    // lies inside it.
    b->repack();
    std::vector<std::string> log;
    b->onClick.add([&] { log.push_back("click"); });
    b->onRelease.add([&] { log.push_back("release"); });
    // Logging the kind from lastEvent shows that the button stores the event before it calls the
    // handlers.
    b->onPush.add([&] { log.push_back("push:" + std::to_string(b->lastEvent.kind)); });
    b->onFocus.add([&] { log.push_back("focus"); });
    b->onBlur.add([&] { log.push_back("blur"); });

    sendPointer(rs::EIK_Push, 4, 4);
    sendPointer(rs::EIK_Release, 4, 4);
    // The scene focuses the zone it pushes; one release is one click, then the release.
    EXPECT_EQ(log, (std::vector<std::string>{"focus", "push:0", "click", "release"}));
    EXPECT_EQ(b->lastEvent.kind, rs::EIK_Release);

    // The pad's bottom face button clicks only a focused button whose zone holds the scene focus;
    // a keyboard key of the same code never does.
    struct KeyCase
    {
        const char* what;
        bool focused;
        int source;
        int key;
        bool clicks;
    };
    const KeyCase keys[] = {
        {"pad bottom face, focused", true, rs::kSourcePad, rui::kPadKeyBottomFace, true},
        {"keyboard code 18", true, rs::kSourceKeyboard, rui::kPadKeyBottomFace, false},
        {"another pad key", true, rs::kSourcePad, 19, false},
        {"not focused", false, rs::kSourcePad, rui::kPadKeyBottomFace, false},
    };
    for (const KeyCase& k : keys)
    {
        SCOPED_TRACE(k.what);
        // Focusing the button also gives its zone the scene focus. The unfocused row needs the
        // zone focus without the button's flag, so there the zone is focused on its own.
        b->setFocused(k.focused);
        if (!k.focused)
            b->interact->focus();
        // The focus changes just made can log signals of their own; only what the key causes
        // should count.
        log.clear();
        sendKey(k.source, k.key);
        const bool clicked = std::find(log.begin(), log.end(), "click") != log.end();
        EXPECT_EQ(clicked, k.clicks);
    }
    // Zone focus elsewhere: no click although the button is focused.
    b->setFocused(true);
    scene->setFocus(nullptr);
    // Taking the scene focus away has unfocused the button as well, so the flag is set directly.
    // This leaves the opposite half: a focused flag without the zone focus.
    b->focused = true;
    log.clear();
    sendKey(rs::kSourcePad, rui::kPadKeyBottomFace);
    EXPECT_TRUE(log.empty());
}

// When the scene focus moves to another zone, the button hears of it through its own zone and
// drops its flag and its focused colour. Greying blocks that path, so the flag stays.
TEST_F(ButtonTest, LosingTheZoneFocusUnfocusesUnlessGreyed)
{
    auto* a = new Button("A", nullptr, scene.get());
    auto* other = new r2::Interact(10, 10, scene.get());
    a->setFocused(true);
    EXPECT_EQ(scene->focus, a->interact);
    scene->setFocus(other);
    EXPECT_FALSE(a->isFocused());
    EXPECT_TRUE(sameColor(labelColor(*a), a->activeColor));

    a->setFocused(true);
    a->setGreyed(true);
    scene->setFocus(other);
    EXPECT_TRUE(a->isFocused()) << "a greyed button keeps its focus flag";

    int exits = 0;
    a->onMouseExit.add([&] { ++exits; });
    a->setHovered(true);
    EXPECT_TRUE(a->isHovered());
    // Ending the hover fires the exit signal once; starting it must not count as an exit.
    a->setHovered(false);
    EXPECT_FALSE(a->isHovered());
    EXPECT_EQ(exits, 1);

    // Disabling reaches the zone too, so both the zone's flag and canInteract turn false.
    a->setEnabled(false);
    EXPECT_FALSE(a->interact->enabled);
    EXPECT_FALSE(a->canInteract());
}

TEST_F(ButtonTest, StyleSheetsSetColoursAndTheBackground)
{
    auto* b = new Button("Go", nullptr, scene.get());
    rd::Style style;
    style.setColor("background-color", r::Color(0, 0, 1, 1));
    style.setColor("color:active", r::Color(1, 1, 0, 1));
    style.setColor("color:focused", r::Color(0, 1, 1, 1));
    style.setColor("color:greyed", r::Color(0.5f, 0.5f, 0.5f, 1));
    b->applyStyle(style);
    // No background was set by hand: the sheet's colour alone creates it, and it goes in as the
    // first child so that it draws behind the label.
    ASSERT_NE(b->background, nullptr);
    EXPECT_EQ(b->children.front(), b->background);
    EXPECT_TRUE(sameColor(b->backgroundColor, r::Color(0, 0, 1, 1)));
    EXPECT_TRUE(sameColor(b->background->defaultColor, r::Color(0, 0, 1, 1)));
    EXPECT_TRUE(sameColor(b->activeColor, r::Color(1, 1, 0, 1)));
    EXPECT_TRUE(sameColor(b->focusedColor, r::Color(0, 1, 1, 1)));
    EXPECT_TRUE(sameColor(b->greyedColor, r::Color(0.5f, 0.5f, 0.5f, 1)));
    // The label takes the new active colour straight away, without a repack.
    EXPECT_TRUE(sameColor(labelColor(*b), r::Color(1, 1, 0, 1)));

    // A sheet without a background colour removes the background that an earlier sheet made.
    rd::Style plain;
    b->applyStyle(plain);
    EXPECT_EQ(b->background, nullptr);
    EXPECT_EQ(b->nbChildren(), 2u) << "only the label and the zone remain";
}

TEST_F(ButtonTest, RecordRoundTripAndHostileRecords)
{
    auto* b = new Button("Save", nullptr, scene.get());
    // Sets fields away from their usual values, so that a field lost on the way shows up in the
    // copy.
    b->interactPadding = 5;
    b->setGreyed(true);
    b->setEnabled(false);
    b->setBackgroundColor(r::Color(0.25f, 0.5f, 0.75f, 1));
    b->repack();
    const std::string text = writeRecord(*b);
    // The key ends in a space inside the quotes. It belongs to the record format, so a tidied name
    // would no longer match records written with it.
    EXPECT_NE(text.find("\"enabled \""), std::string::npos) << text;
    EXPECT_NE(text.find("\"labelUid\""), std::string::npos);

    // The factory makes a button without text, parent or menu; label, zone and background have to
    // come from the record.
    r2::Node* made = r2::createNodeOfType(r2::NT_Button);
    ASSERT_NE(made, nullptr);
    auto* copy = dynamic_cast<Button*>(made);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->getMenu(), nullptr);
    scene->addChild(copy);
    ASSERT_TRUE(readRecord(*copy, text));
    // Read twice: still one set of built-in handlers.
    ASSERT_TRUE(readRecord(*copy, text));
    EXPECT_EQ(copy->interactPadding, 5);
    EXPECT_TRUE(copy->greyed);
    EXPECT_FALSE(copy->enabled);
    ASSERT_NE(copy->label, nullptr);
    ASSERT_NE(copy->interact, nullptr);
    ASSERT_NE(copy->background, nullptr);
    EXPECT_STREQ(copy->label->getText(), "Save");
    // The button listens to its own signals. Binding again on the second read without dropping the
    // first set would leave two handlers here.
    EXPECT_EQ(copy->onBlur.handlers.size(), 1u);
    EXPECT_EQ(copy->onMouseEnter.handlers.size(), 1u);
    EXPECT_EQ(copy->onMouseExit.handlers.size(), 1u);
    EXPECT_EQ(writeRecord(*copy), writeRecord(*b)) << "the read button writes what it read";
    // The rebound zone drives the read button.
    int clicks = 0;
    copy->onClick.add([&] { ++clicks; });
    // The record was written from a disabled button, so the copy's zone came back disabled and has
    // to be enabled before it takes a release.
    copy->interact->enabled = true;
    rs::InputEvent release(rs::EIK_Release, 1, 1);
    // Goes straight to the zone without the scene's search, so this checks only the link from the
    // zone to the button.
    copy->interact->handleEvent(release);
    EXPECT_EQ(clicks, 1);

    // A record naming no descendant for the label and the zone: no label, no zone, no crash.
    const struct
    {
        const char* key;
    } hostile[] = {{"labelUid"}, {"interUid"}};
    for (const auto& h : hostile)
    {
        SCOPED_TRACE(h.key);
        std::string bad = text;
        // The quotes are part of the search, so a longer key containing this name does not match.
        const size_t at = bad.find(std::string("\"") + h.key + "\"");
        ASSERT_NE(at, std::string::npos);
        const size_t colon = bad.find(':', at);
        const size_t end = bad.find_first_of(",}\n", colon);
        // Replaces what stands between the colon and the end of the value, so "labelUid": 12,
        // becomes "labelUid": 999999999, and the text stays valid JSON.
        bad.replace(colon + 1, end - colon - 1, " 999999999");
        // This button starts with a label and a zone of its own; a uid that finds no descendant
        // must leave the pointer null and not keep the old part.
        auto* target = new Button("x", nullptr, scene.get());
        ASSERT_TRUE(readRecord(*target, bad));
        if (std::string(h.key) == "labelUid")
        {
            EXPECT_EQ(target->label, nullptr);
            // These calls would reach the label if there were one; without it they have to pass
            // over it.
            target->repack();
            target->setActiveColor(r::Color(1, 0, 0, 1));
            target->setText("ignored");
        }
        else
        {
            EXPECT_EQ(target->interact, nullptr);
            // Focusing and enabling both act on the zone as well and must cope with its absence.
            target->setFocused(true);
            target->setEnabled(true);
        }
        target->destroy();
    }
}

TEST_F(ButtonTest, DisposeForgetsItsPartsAndHandlers)
{
    auto* b = new Button("Go", nullptr, scene.get());
    b->setBackgroundColor(r::Color(1, 0, 0, 1));
    int clicks = 0;
    b->onClick.add([&] { ++clicks; });
    // The button object outlives dispose: its parts are forgotten and its signals emptied, yet it
    // can still be called and has to be deleted afterwards.
    b->dispose();
    EXPECT_EQ(b->label, nullptr);
    EXPECT_EQ(b->interact, nullptr);
    EXPECT_EQ(b->background, nullptr);
    EXPECT_TRUE(b->onClick.empty());
    // Activation normally fires onClick. The handler added above went with dispose, so the count
    // stays at 0.
    b->activate();
    EXPECT_EQ(clicks, 0);
    b->repack();
    b->setFocused(true);
    b->setGreyed(true);
    delete b;
}

TEST_F(ButtonTest, InspectorShowsItsFieldsAndSimulationButtons)
{
    auto* b = new Button("Go", nullptr, scene.get());
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name Dear ImGui neither loads nor saves window settings.
    io.IniFilename = nullptr;
    // Dear ImGui needs a display size before the first frame, and no platform back end sets one
    // here.
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which must exist before NewFrame. The pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // Draws one whole frame and returns the text of the widgets in it, so it can be called again
    // after the button has changed.
    auto drawn = [&] {
        ImGui::NewFrame();
        ImGui::Begin("W");
        // Stores the section as open, since a collapsed one would not draw its fields. The ID
        // depends on the current window, so this has to come after Begin and before the button
        // draws.
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Text##ruibutton"), 1);
        ImGui::LogToBuffer();
        b->im();
        // Copied before LogFinish, which clears the buffer.
        const std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    };
    std::string text = drawn();
    for (const char* expected : {"interact Padding", "enabled", "hovered", "focused", "greyed", "Repack interact zone",
                                 "Click", "Mouse Enter", "Set to grey", "activeColor", "greyedColor"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The same inspector button changes its caption with the state: "Set to grey" before, "Ungrey"
    // now.
    b->setGreyed(true);
    text = drawn();
    EXPECT_NE(text.find("Ungrey"), std::string::npos) << text;
    ImGui::DestroyContext();
}

// Membership: a button joins the nearest menu above it and leaves it when it ends, in whatever
// order the two end and wherever the button was moved meanwhile.
class ButtonMenuTest : public ButtonTest
{
protected:
    void TearDown() override
    {
        // The stack is static and outlives the fixture. It is emptied before the base class
        // destroys the scene and the menus in it.
        rui::Menu::menuStack.clear();
        ButtonTest::TearDown();
    }
    static bool listed(rui::Menu* m, Button* b)
    {
        const auto items = m->getInteractives();
        // Compares addresses only. The cast is needed because the list holds interface pointers,
        // whose address can differ from the button's own.
        return std::find(items.begin(), items.end(), static_cast<rui::IInteractive*>(b)) != items.end();
    }
};

TEST_F(ButtonMenuTest, JoinsTheNearestMenuAndLeavesItWithATrace)
{
    auto* outer = new rui::Menu("outer", scene.get());
    auto* inner = new rui::Menu("inner", outer);
    auto* group = new r2::Node(inner);
    // The direct parent is a plain node, so the search for a menu has to go on upwards, and it
    // stops at the inner one without also joining the outer.
    auto* b = new Button("Deep", nullptr, group);
    auto* c = new Button("Top", nullptr, outer);
    EXPECT_EQ(b->getMenu(), inner);
    EXPECT_TRUE(listed(inner, b));
    EXPECT_FALSE(listed(outer, b));
    EXPECT_TRUE(listed(outer, c));

    std::vector<std::string> lines;
    rs::traceHook = [&](const char* line) { lines.emplace_back(line); };
    b->destroy();
    EXPECT_FALSE(listed(inner, b));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("onDisposebt:Deep") != std::string::npos; }));
    // Deleted rather than destroyed: the same.
    delete c;
    EXPECT_TRUE(outer->getInteractives().empty());
}

// Ends a menu and its buttons in different orders. The pointers come in by reference, and each
// case nulls what it has ended, so the deletes after the run act only on what is left.
TEST_F(ButtonMenuTest, LifetimeOrders)
{
    struct Case
    {
        const char* what;
        std::function<void(r2::Scene&, rui::Menu*&, Button*&)> run;
    };
    const Case cases[] = {
        {"button deleted before its menu",
         [](r2::Scene&, rui::Menu*& m, Button*& b) {
             // Keeps the address for the lookup, because b itself is nulled before the check.
             Button* gone = b;
             delete b;
             b = nullptr;
             EXPECT_FALSE(listed(m, gone));
             EXPECT_EQ(m->getInteractives().size(), 1u);
             delete m;
             m = nullptr;
         }},
        {"menu deleted before its buttons",
         [](r2::Scene&, rui::Menu*& m, Button*& b) {
             // The buttons are children of the menu and end with it, so b is only nulled and not
             // deleted.
             delete m;
             m = nullptr;
             b = nullptr;
         }},
        {"menu destroyed before its buttons",
         [](r2::Scene&, rui::Menu*& m, Button*& b) {
             m->destroy();
             m = nullptr;
             b = nullptr;
         }},
        {"button moved out, then the menu dies, then the button",
         [](r2::Scene& s, rui::Menu*& m, Button*& b) {
             // Moving the button to another parent does not change its membership: it still
             // belongs to the old menu and must hear when that menu ends.
             s.addChild(b);
             EXPECT_EQ(b->getMenu(), m);
             delete m;
             m = nullptr;
             // The dying menu clears the link in the button, which no longer sits below it.
             // Otherwise the focus call that follows would reach a deleted menu.
             EXPECT_EQ(b->getMenu(), nullptr);
             b->setFocused(true);
             b->destroy();
             b = nullptr;
         }},
        {"button moved out and disposed while the menu lives",
         [](r2::Scene& s, rui::Menu*& m, Button*& b) {
             s.addChild(b);
             // Disposing is enough to leave the list, even though the button is no longer under
             // the menu.
             b->dispose();
             EXPECT_FALSE(listed(m, b));
             delete b;
             b = nullptr;
             delete m;
             m = nullptr;
         }},
        {"menu disposed, then deleted",
         [](r2::Scene&, rui::Menu*& m, Button*& b) {
             m->dispose();
             delete m;
             m = nullptr;
             b = nullptr;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto* m = new rui::Menu("m", scene.get());
        auto* b = new Button("One", nullptr, m);
        // A second button that the cases don't end themselves: it shows that the other entry
        // survives a removal, and it ends together with the menu.
        auto* other = new Button("Two", nullptr, m);
        (void)other;
        ASSERT_TRUE(listed(m, b));
        c.run(*scene, m, b);
        delete m;
        delete b;
    }
}

// A button joins a menu when it is constructed under one. The factory builds it without a parent,
// so neither adding it to a menu later nor reading a record into it makes it a member.
TEST_F(ButtonMenuTest, FactoryButtonsBelongToNoMenu)
{
    auto* m = new rui::Menu("m", scene.get());
    auto* b = dynamic_cast<Button*>(r2::createNodeOfType(r2::NT_Button));
    ASSERT_NE(b, nullptr);
    m->addChild(b);
    EXPECT_EQ(b->getMenu(), nullptr);
    EXPECT_TRUE(m->getInteractives().empty());
    auto* saved = new Button("Saved", nullptr, scene.get());
    ASSERT_TRUE(readRecord(*b, writeRecord(*saved)));
    EXPECT_EQ(b->getMenu(), nullptr);
    EXPECT_TRUE(m->getInteractives().empty());
}

// A button ended during its own update (by its behaviour, a child, a node agent) runs nothing
// more of it.
TEST_F(ButtonTest, AButtonEndedDuringItsUpdateIsNotTouchedAgain)
{
    struct Row
    {
        const char* name;
        // Gives the button something that ends it in the middle of its own update.
        std::function<void(Button*)> arm;
    };
    const Row rows[] = {
        {"its behaviour", [](Button* b) { b->bhv = [](r2::Node* n) { n->destroy(); }; }},
        {"a child's behaviour",
         [](Button* b) {
             auto* child = new r2::Node(b);
             // Here the end comes from below, while the button is still updating its children.
             child->bhv = [b](r2::Node*) { b->destroy(); };
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto* b = new Button("Go", nullptr, scene.get());
        int agentRuns = 0;
        b->agents.addAnon([&agentRuns] { ++agentRuns; });
        row.arm(b);
        // The raw pointer may dangle after the update, so the watch, which turns null when its
        // node ends, is asked instead.
        const r2::NodeWatch watch(b);
        // Runs the armed behaviour, which ends the button before its agents have had their turn.
        b->update(0.1);
        EXPECT_EQ(watch.get(), nullptr);
        EXPECT_EQ(agentRuns, 0) << "the button's agents ran on an ended button";
    }
}

} // namespace
