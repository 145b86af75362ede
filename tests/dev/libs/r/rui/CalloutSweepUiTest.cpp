// Widget handlers that end what fired them: every signal a button fires (focus, blur, hover,
// press, release, click, grey changes, its label's rebuilds), the menu's focus moves, blurs and
// activations over its items, and the input field's own notifications, against a handler that
// ends the widget itself, its parent (the menu), its scene or the other item. Each row must touch
// nothing freed (AddressSanitizer) and leave the survivors working.

#include "rui/Button.h"

#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/Interact.h"
#include "r2/NodeExplorer.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Font.h"
#include "rs/Framework.h"
#include "rui/Canvas.h"
#include "rui/Flow.h"
#include "rui/InputField.h"
#include "rui/Menu.h"
#include "rui/Scissor.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "dev/libs/r/r2/EndingSweepSupport.h"
#include "support/FixtureFont.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"
#include "rd/Garbage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using r2::NodeWatch;
using rui::Button;

// Gives each test a font built in memory and publishes it as rs::defaultFont, so the widgets under
// test can have text without any font asset on disk. The fixture owns the font through m_font; the
// global is a borrowed pointer, set last in SetUp and cleared first in TearDown.
class CalloutSweepUi : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
        m_font->setPageSource(vtest::kBarePages<128>);
        vtest::FixtureFontDesc desc;
        // The ids cover space, a to z and A to Z: 1 + 26 + 26 = 53 glyphs, with no digits or
        // punctuation. Every glyph advances by 8, so "Self" takes 4 * 8 = 32 of the font's units.
        // A test that needs another character has to widen these ranges first.
        desc.ids = vtest::glyphIds({' '}, {{'a', 'z'}, {'A', 'Z'}});
        desc.width = 8;
        desc.height = 10;
        desc.advance = 8;
        const std::string text = vtest::fixtureFontText(desc);
        // A failed load leaves SetUp here, before the global is set. GoogleTest then skips the
        // test body but still runs TearDown, which can use m_font because it was created above.
        ASSERT_TRUE(m_font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
        rs::defaultFont = m_font.get();
    }
    void TearDown() override
    {
        // The global goes first, so that nothing can reach the font through it once it is unloaded
        // and freed. The base fixture, set up first, is torn down last.
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }

    // Owns what rs::defaultFont points at, and is also passed by hand to the input field's
    // description. It has to outlive the widgets, which holds because they are made and ended
    // inside the test bodies.
    std::unique_ptr<rd::Font> m_font;
};

// scene > menu > {self, other}; a bystander area of the scene proves its dispatch goes on.
struct Ui
{
    // Members are initialised in the order they are declared, and each line uses earlier ones: the
    // menu needs the scene, the buttons need the menu and the watches need their nodes. Keep that
    // order. The pointers are raw because a handler may end any of these nodes; after a row has
    // run, ask the watches before following one of them.
    r2::Scene* scene = new r2::Scene();
    rui::Menu* menu = new rui::Menu("m", scene);
    Button* self = new Button("Self", nullptr, menu);
    Button* other = new Button("Other", nullptr, menu);
    int bystanderPushes = 0;
    // The watches tell a living node from an ended one: get() gives null once the node has ended,
    // while the raw pointers above keep their old value. They are members, so they still exist
    // while the destructor's body asks sceneW.
    std::unique_ptr<NodeWatch> sceneW = std::make_unique<NodeWatch>(scene);
    std::unique_ptr<NodeWatch> menuW = std::make_unique<NodeWatch>(menu);
    std::unique_ptr<NodeWatch> selfW = std::make_unique<NodeWatch>(self);
    std::unique_ptr<NodeWatch> otherW = std::make_unique<NodeWatch>(other);

    Ui()
    {
        // Events reach this scene through pointer(), which calls handleEvent directly.
        scene->stopListening();
        scene->setSceneSize(float(rs::getScreenWidth()), float(rs::getScreenHeight()));
        // The rows that use the pointer aim at (5, 5). Moving the second button down to y 100
        // leaves that point to the first one, so only its handlers are in play.
        other->setPos(0, 100);
        // The area covers x 400 to 410 and y 0 to 10, well away from both buttons, and
        // checkSurvivors pushes at its middle, (405, 5). Its handler captures this, so a Ui must
        // stay where it was built; the unique_ptr members and the declared destructor already rule
        // out copying and moving.
        auto* bystander = new r2::Interact(10.0f, 10.0f, scene);
        bystander->setPos(400, 0);
        bystander->onPushs.push_back([this](rs::InputEvent&) { ++bystanderPushes; });
    }
    ~Ui()
    {
        // The scene takes the rest of the tree with it. When a handler has already ended it, the
        // watch gives null and there is nothing left to delete.
        if (r2::Node* s = sceneW->get())
            delete s;
    }
    // Turns a row's word into a node by following the raw pointers, so it has to be called before
    // the row runs, while everything is alive. A word that matches none of the tests gives the
    // other button, so a misspelt victim would pass unnoticed as "other".
    r2::Node* victim(const std::string& who) const
    {
        if (who == "self")
            return self;
        if (who == "menu")
            return menu;
        if (who == "scene")
            return scene;
        // Parts of the button alone: the button must forget them, not reach them again.
        if (who == "label")
            return self->label;
        if (who == "zone")
            return self->interact;
        return other;
    }
    // Past the menu's start-up wait, so that its update reads input.
    void menuReady()
    {
        // Rows whose handler runs from the menu's input handling call this before update(). The
        // values are written straight into the menu, so no updates have to be run, and no signals
        // fired, to get there.
        menu->yieldControls = 0;
        menu->life = rui::Menu::kStartupUpdates;
    }
    void pointer(int32_t kind, float x, float y)
    {
        // The event carries the left button for each kind, moves included, and goes through the
        // scene's own dispatch, so hit testing and focus changes happen as they would for a real
        // event.
        rs::InputEvent e(kind, x, y);
        e.source = rs::kSourceMouse;
        e.buttons = rs::kButtonLeft;
        scene->handleEvent(e);
    }
    // Run after each row to prove that what is left still works: first the scene's own pointers
    // and dispatch, then the menu, then each button. It asks the watches again at each stage,
    // because these calls fire signals too, and a handler that has not run yet may still end its
    // victim here.
    void checkSurvivors(const std::string& label)
    {
        SCOPED_TRACE(label);
        // With the scene gone, the menu and the buttons below it are gone as well, so nothing is
        // left to check.
        if (!sceneW->get())
            return;
        for (r2::Node* target : {scene->focus, scene->over})
        {
            // The watch is tested before the button's zone is read, so a dead button is not
            // dereferenced. A button that lost only its zone holds null there, which cannot equal
            // a target that is set, so a scene still pointing at the ended zone fails the check.
            if (target)
                EXPECT_TRUE((selfW->get() && target == self->interact) || (otherW->get() && target == other->interact))
                    << "a dead focus or over target " << (target == scene->focus ? "focus " : "over ")
                    << target->name.c_str();
        }
        // The difference is compared, not the total, so the check holds whatever the count was
        // before.
        const int before = bystanderPushes;
        pointer(rs::EIK_Push, 405, 5);
        EXPECT_EQ(bystanderPushes, before + 1) << "the next event is dispatched";
        if (auto* m = menuW->as<rui::Menu>())
        {
            // No focus at all is accepted, since both items may be gone. If there is one, it must
            // be a button that still lives: as() gives null for a dead one, and null cannot match
            // the non-null f.
            m->focusFirst();
            if (rui::IInteractive* f = m->getFocused())
                EXPECT_TRUE(f == selfW->as<Button>() || f == otherW->as<Button>()) << "a dead item focused";
            m->update(0.016);
        }
        for (NodeWatch* w : {selfW.get(), otherW.get()})
        {
            if (Button* b = w->as<Button>())
            {
                // A part ended by a handler (a pooled label goes back to its pool) is forgotten.
                if (b->label)
                    EXPECT_EQ(b->label->parent, b) << "the button kept a label it lost";
                if (b->interact)
                    EXPECT_EQ(b->interact->parent, b) << "the button kept a zone it lost";
                // Greying goes on and then off, so that both directions run on the survivor. The
                // second call also clears the flag that the "menu focus refused" row sets by hand,
                // so the focus check that follows starts from an ungreyed button.
                b->setGreyed(true);
                b->setGreyed(false);
                b->setFocused(true);
                EXPECT_TRUE(b->focused);
            }
        }
    }
};

// One way of firing a handler. run puts end into the signal or function under test and then makes
// the widget fire it; end ends the row's victim. What has to be in place beforehand, such as a
// focus to lose, is also up to run.
struct Site
{
    const char* name;
    std::function<void(Ui&, const std::function<void()>& end)> run;
};

TEST_F(CalloutSweepUi, WidgetHandlersEndingTheirWorld)
{
    // Wraps end so that it runs at most once per wrapper. The flag is shared because std::function
    // copies what it holds: with a plain bool, each copy would have its own flag and could fire
    // again. Two wrappers around the same end keep separate flags, so when both fire, the watch
    // inside end is what makes the second call do nothing.
    auto once = [](const std::function<void()>& end) {
        auto fired = std::make_shared<bool>(false);
        return [end, fired]() {
            if (*fired)
                return;
            *fired = true;
            // The flag is already set, because ending a node can fire the same signal again from
            // inside this call. Nothing captured is used after it returns.
            end();
        };
    };
    // These 41 sites meet six victims below, which makes 246 rows, each with a scene of its own.
    // The lambdas take once by reference, so the table cannot outlive this test body.
    const Site sites[] = {
        {"focus",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onFocus.add(once(end));
             u.self->setFocused(true);
         }},
        // The other button held the focus: its blur runs inside this button's focus move.
        {"old focus's blur",
         [&](Ui& u, const std::function<void()>& end) {
             u.other->setFocused(true);
             u.other->onBlur.add(once(end));
             u.self->setFocused(true);
         }},
        {"blur",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->setFocused(true);
             // The handler goes in once the button holds the focus, so the setup cannot use up its
             // one firing. The blur then comes from the other button taking the focus, not from a
             // direct call on this one.
             u.self->onBlur.add(once(end));
             u.other->setFocused(true);
         }},
        {"hover",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onMouseEnter.add(once(end));
             u.self->setHovered(true);
         }},
        {"hover out",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->setHovered(true);
             // Hovering has to be on before it can be left, and it is switched on before the
             // handler is added, so only the way out is under test.
             u.self->onMouseExit.add(once(end));
             u.self->setHovered(false);
         }},
        {"hover by pointer",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onMouseEnter.add(once(end));
             u.pointer(rs::EIK_Over, 5, 5);
         }},
        {"press",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onPush.add(once(end));
             u.pointer(rs::EIK_Push, 5, 5);
         }},
        {"release",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onRelease.add(once(end));
             u.pointer(rs::EIK_Release, 5, 5);
         }},
        {"click",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onClick.add(once(end));
             u.pointer(rs::EIK_Release, 5, 5);
         }},
        {"grey change",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onGreyChanged.add(once(end));
             u.self->setGreyed(true);
         }},
        {"label rebuild while greyed",
         [&](Ui& u, const std::function<void()>& end) {
             // Greying rebuilds the label, so the handler runs while the button is still inside
             // setGreyed. With "label" as the victim, the text is ended during its own rebuild,
             // and the button has to finish without it. The next three rows do the same from
             // setFocused, repack and setFontSize.
             u.self->label->onRebuilt.add(once(end));
             u.self->setGreyed(true);
         }},
        {"label rebuild while focused",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->label->onRebuilt.add(once(end));
             u.self->setFocused(true);
         }},
        {"label rebuild in repack",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->label->onRebuilt.add(once(end));
             u.self->repack();
         }},
        {"label rebuild in font size",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->label->onRebuilt.add(once(end));
             u.self->setFontSize(12);
         }},
        {"menu grants focus",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onFocus.add(once(end));
             u.menu->grantFocus(u.self);
         }},
        {"menu focuses first",
         [&](Ui& u, const std::function<void()>& end) {
             // Both items are hooked, so the row does not depend on which of them the menu takes
             // as its first. The same goes for the rows below that hook both buttons.
             u.self->onFocus.add(once(end));
             u.other->onFocus.add(once(end));
             u.menu->focusFirst();
         }},
        {"menu blurs all",
         [&](Ui& u, const std::function<void()>& end) {
             // The flags are written directly because setFocused would fire signals and rebuild
             // labels before the handlers are in place. It also gives blurAll two focused items,
             // so it has to carry on, or stop properly, after the first one's label has ended
             // something.
             u.self->focused = true;
             u.other->focused = true;
             u.self->label->onRebuilt.add(once(end));
             u.other->label->onRebuilt.add(once(end));
             u.menu->blurAll();
         }},
        {"menu validates",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->focused = true;
             u.other->focused = true;
             // No item is current by index while both claim the focus, so validate has to find
             // what to activate from the items' own flags. Both clicks are hooked, since either
             // item may be the one.
             u.menu->currentFocus = -1;
             u.self->onClick.add(once(end));
             u.other->onClick.add(once(end));
             u.menu->validate();
         }},
        {"menu focus index",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onFocus.add(once(end));
             u.other->onFocus.add(once(end));
             u.menu->focusIndex(0);
         }},
        {"menu focus granted",
         [&](Ui& u, const std::function<void()>& end) {
             u.menu->onFocusGranted.add(once(end));
             u.menu->focusIndex(0);
         }},
        {"menu focus refused",
         [&](Ui& u, const std::function<void()>& end) {
             // Greyed is set by hand, which skips the grey signal and the label rebuild that
             // setGreyed would cause. The menu then refuses the focus, and that refusal is what
             // fires the handler.
             u.self->greyed = true;
             u.menu->onFocusRefused.add(once(end));
             u.menu->grantFocus(u.self);
         }},
        {"menu moves down",
         [&](Ui& u, const std::function<void()>& end) {
             u.menu->onDown.add(once(end));
             u.menu->moveDown();
         }},
        {"menu moves up",
         [&](Ui& u, const std::function<void()>& end) {
             u.menu->onUp.add(once(end));
             u.menu->moveUp();
         }},
        {"menu moves left",
         [&](Ui& u, const std::function<void()>& end) {
             u.menu->onLeft.add(once(end));
             u.menu->moveLeft();
         }},
        {"menu moves right",
         [&](Ui& u, const std::function<void()>& end) {
             u.menu->onRight.add(once(end));
             u.menu->moveRight();
         }},
        {"menu exit",
         [&](Ui& u, const std::function<void()>& end) {
             u.menu->onExit.add(once(end));
             u.menu->exit();
         }},
        {"menu back",
         [&](Ui& u, const std::function<void()>& end) {
             u.menu->onBack.add(once(end));
             u.menu->back();
         }},
        {"menu input replacement",
         [&](Ui& u, const std::function<void()>& end) {
             u.menuReady();
             // The function is a single slot in the menu, not a signal with a list. If end ends
             // the menu, the slot goes with it while its content is still running.
             u.menu->inputReplacement = once(end);
             u.menu->update(0.016);
         }},
        {"menu input extra",
         [&](Ui& u, const std::function<void()>& end) {
             u.menuReady();
             u.menu->inputExtra = once(end);
             u.menu->update(0.016);
         }},
        // The functions are the menu's members: replacing one must not free the one running.
        {"menu input replacement replaced by itself",
         [&](Ui& u, const std::function<void()>& end) {
             u.menuReady();
             rui::Menu* m = u.menu;
             // The order matters: the slot is emptied first and end is read from the captures
             // afterwards. If the menu ran the function straight out of its slot, the captures
             // would already be gone at that point. The slot is empty after the first run, so no
             // once wrapper is needed.
             u.menu->inputReplacement = [m, end]() {
                 m->inputReplacement = nullptr;
                 end();
             };
             u.menu->update(0.016);
         }},
        {"menu input extra replaced by itself",
         [&](Ui& u, const std::function<void()>& end) {
             u.menuReady();
             rui::Menu* m = u.menu;
             u.menu->inputExtra = [m, end]() {
                 m->inputExtra = nullptr;
                 end();
             };
             u.menu->update(0.016);
         }},
        {"menu agent",
         [&](Ui& u, const std::function<void()>& end) {
             // Ordinary agents are tried without menuReady(), the input agents below with it: only
             // the latter depend on the menu reading input.
             u.menu->agents.addAnon(std::function<void()>(once(end)));
             u.menu->update(0.016);
         }},
        {"menu input agent",
         [&](Ui& u, const std::function<void()>& end) {
             u.menuReady();
             u.menu->inputAgents.addAnon(std::function<void()>(once(end)));
             u.menu->update(0.016);
         }},
        {"button agent",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->agents.addAnon(std::function<void()>(once(end)));
             u.self->update(0.016);
         }},
        {"button activated",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onClick.add(once(end));
             u.self->activate();
         }},
        {"repack handler",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onRepack.add(once(end));
             u.self->repack();
         }},
        {"simulated focus",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onFocus.add(once(end));
             u.self->simulateFocus();
         }},
        {"simulated mouse enter",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onMouseEnter.add(once(end));
             u.self->simulateMouseEnter();
         }},
        {"simulated mouse exit",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onMouseExit.add(once(end));
             u.self->simulateMouseExit();
         }},
        {"simulated user",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onUser.add(once(end));
             u.self->simulateUser();
         }},
        {"simulated blur",
         [&](Ui& u, const std::function<void()>& end) {
             // There has to be a focus to lose, and it is taken before the handler is added, so
             // what is tested is the handler's run inside simulateBlur.
             u.self->setFocused(true);
             u.self->onBlur.add(once(end));
             u.self->simulateBlur();
         }},
    };
    const char* victims[] = {"self", "menu", "scene", "other", "label", "zone"};
    for (const Site& site : sites)
    {
        for (const char* who : victims)
        {
            const std::string label = std::string(site.name) + " ends " + who;
            // A new tree for each row, so no handler or dead part carries over to the next. At the
            // end of the iteration the destructor deletes the scene if the row left it alive.
            Ui u;
            // Several handlers may end it: only a living victim is ended.
            auto victim = std::make_shared<NodeWatch>(u.victim(who));
            // The closure holds a watch, not a node pointer, and shares it among all copies of the
            // handler. That lets the handlers left in the widgets run again during checkSurvivors
            // without touching a victim that is already gone.
            site.run(u, [victim]() {
                if (r2::Node* v = victim->get())
                    v->destroy();
            });
            u.checkSurvivors(label);
        }
    }
}

// The input field's own notifications and its text's rebuilds.
TEST_F(CalloutSweepUi, InputFieldHandlersEndingTheirWorld)
{
    // As in the table above, but run also gets the scene, since keys are delivered through it and
    // not to the field. The rows add end without a wrapper; the guard against a second run is in
    // the closure built in the loop below.
    struct FieldSite
    {
        const char* name;
        std::function<void(r2::Scene&, r2::InputField&, const std::function<void()>& end)> run;
    };
    // A key event has no place on the screen, hence the position (-1, -1). It reaches the field
    // through the scene's focus, so the rows that press a key focus the field first.
    auto key = [](r2::Scene& s, int32_t kind, int32_t code) {
        rs::InputEvent e(kind, -1.0f, -1.0f);
        e.source = rs::kSourceKeyboard;
        e.key = code;
        s.handleEvent(e);
    };
    const FieldSite sites[] = {
        {"focused",
         [](r2::Scene&, r2::InputField& f, const std::function<void()>& end) {
             f.onFocused.add(end);
             f.focus();
         }},
        {"blurred",
         [](r2::Scene&, r2::InputField& f, const std::function<void()>& end) {
             f.focus();
             f.onBlurred.add(end);
             f.blur();
         }},
        {"text rebuild on focus",
         [](r2::Scene&, r2::InputField& f, const std::function<void()>& end) {
             f.setPlaceholder("name");
             // The placeholder is set before the handler is added, so a rebuild it causes is not
             // counted. The handler then runs inside focus() while the field is still working with
             // its text, clip and caret, three of the victims.
             f.text->onRebuilt.add(end);
             f.focus();
         }},
        {"text rebuild on blur",
         [](r2::Scene&, r2::InputField& f, const std::function<void()>& end) {
             f.setPlaceholder("name");
             f.focus();
             f.text->onRebuilt.add(end);
             f.blur();
         }},
        {"text rebuild on typing",
         [](r2::Scene&, r2::InputField& f, const std::function<void()>& end) {
             f.text->onRebuilt.add(end);
             f.insertText("ab");
         }},
        {"validated",
         [key](r2::Scene& s, r2::InputField& f, const std::function<void()>& end) {
             f.focus();
             f.onValidated.add(end);
             // Validation is fired by releasing Return, whereas the editing keys below act when
             // pressed.
             key(s, rs::EIK_KeyUp, r2::InputField::kKeyReturn);
         }},
        {"change on delete",
         [key](r2::Scene& s, r2::InputField& f, const std::function<void()>& end) {
             f.setText("abc");
             f.focus();
             // Delete removes what follows the caret. At 0 the whole of "abc" lies ahead; at the
             // end there would be nothing to remove and the change handler would not be called.
             f.setCaret(0);
             f.onChangeHandler = [end](std::string&) { end(); };
             key(s, rs::EIK_KeyDown, r2::InputField::kKeyDelete);
         }},
        // The handler is the field's member: replacing it must not free the one running.
        {"change handler replaced by itself",
         [key](r2::Scene& s, r2::InputField& f, const std::function<void()>& end) {
             f.setText("abc");
             f.focus();
             r2::InputField* field = &f;
             // The member is emptied before end is read from the captures, so the row only works
             // if the field keeps the function alive by some means other than the member while it
             // runs.
             f.onChangeHandler = [field, end](std::string&) {
                 field->onChangeHandler = nullptr;
                 end();
             };
             key(s, rs::EIK_KeyDown, r2::InputField::kKeyBackspace);
         }},
    };
    const char* victims[] = {"self", "parent", "scene", "text", "caret", "clip"};
    for (const FieldSite& site : sites)
    {
        for (const char* who : victims)
        {
            SCOPED_TRACE(std::string(site.name) + " ends " + who);
            auto* scene = new r2::Scene();
            scene->stopListening();
            auto* parent = new r2::Node(scene);
            r2::InputFieldDesc d;
            d.font = m_font.get();
            d.width = 200.0f;
            auto* field = new r2::InputField(d, parent);
            // The watches are taken before the row runs, while all the nodes are alive, and the
            // victim is chosen then for the same reason: field->text, caret and scissor may be
            // null afterwards.
            const NodeWatch sceneW(scene);
            const NodeWatch fieldW(field);
            const std::string w = who;
            // A word that matches none of the tests falls through to the scene, which is how
            // "scene" itself is handled. The casts give the branches one common type, as the
            // conditional operator requires.
            r2::Node* victim = w == "self"     ? static_cast<r2::Node*>(field)
                               : w == "parent" ? parent
                               : w == "text"   ? static_cast<r2::Node*>(field->text)
                               : w == "caret"  ? static_cast<r2::Node*>(field->caret)
                               : w == "clip"   ? static_cast<r2::Node*>(field->scissor)
                                               : scene;
            auto victimW = std::make_shared<NodeWatch>(victim);
            auto fired = std::make_shared<bool>(false);
            site.run(*scene, *field, [victimW, fired]() {
                // The handler stays attached to a surviving field, and the edits further down fire
                // it again. The flag turns those later calls into nothing, so they test the field
                // and not a second ending.
                if (*fired)
                    return;
                *fired = true;
                if (r2::Node* v = victimW->get())
                    v->destroy();
            });
            if (sceneW.get())
            {
                // The focus may be empty or on the living field. If the field has ended, fieldW
                // gives null, so any focus that is still set fails.
                EXPECT_TRUE(!scene->focus || scene->focus == fieldW.get());
                // A field that lost a part still takes every edit and frame.
                if (auto* f = fieldW.as<r2::InputField>())
                {
                    // A part ended by a handler (a pooled one goes back to its pool) is forgotten.
                    if (f->scissor)
                        EXPECT_EQ(f->scissor->parent, f) << "the field kept a clip it lost";
                    // The parts are nested: the clip is in the field, the text in the clip and the
                    // caret in the text. Ending the clip therefore takes the other two with it,
                    // and the field has to forget all three. A part that is already forgotten is
                    // null and skipped.
                    if (f->text)
                        EXPECT_EQ(f->text->parent, f->scissor) << "the field kept a text it lost";
                    if (f->caret)
                        EXPECT_EQ(f->caret->parent, f->text) << "the field kept a caret it lost";
                    // The sequence ends with an empty value: "xy" is inserted, setText replaces it
                    // with "z" and Backspace removes that. After the blur the value may also be
                    // the placeholder, "name" in the rows that set one. A field without its text
                    // or caret has to reach the same result.
                    f->focus();
                    f->insertText("xy");
                    f->setText("z");
                    key(*scene, rs::EIK_KeyDown, r2::InputField::kKeyBackspace);
                    f->blur();
                    EXPECT_TRUE(f->value.empty() || f->value == f->placeholder) << f->value;
                }
                // One more frame runs over whatever is left before the scene, still owned by this
                // test, is deleted. If the scene was the victim, this whole block is skipped.
                scene->update(0.016);
                delete scene;
            }
        }
    }
}

// The button inspector's simulated events, clicked as a user would.
TEST_F(CalloutSweepUi, ButtonInspectorSimulationsEndingTheirWorld)
{
    struct SimSite
    {
        const char* name;
        // The inspector's button, as drawn (blanks are not drawn).
        const char* button;
        // A pointer to a member, so the table can name one of Button's signals before any button
        // exists. The row applies it to its own button.
        rd::Sig Button::*signal;
    };
    const SimSite sites[] = {
        {"inspector click", "Click", &Button::onClick},
        {"inspector focus", "Focus", &Button::onFocus},
        {"inspector blur", "Blur", &Button::onBlur},
        {"inspector mouse enter", "MouseEnter", &Button::onMouseEnter},
        {"inspector mouse exit", "MouseExit", &Button::onMouseExit},
    };
    // One headless window serves all 20 rows and outlives each row's nodes, so a drawing must not
    // leave anything in it that still leads to a dead button.
    vtest::ImGuiHeadless gui(800.0f, 900.0f);
    const char* victims[] = {"self", "menu", "scene", "label"};
    for (const SimSite& site : sites)
    {
        for (const char* who : victims)
        {
            const std::string label = std::string(site.name) + " ends " + who;
            SCOPED_TRACE(label);
            Ui u;
            auto victim = std::make_shared<NodeWatch>(u.victim(who));
            int fired = 0;
            (u.self->*site.signal).add([victim, &fired]() {
                ++fired;
                if (r2::Node* v = victim->get())
                    v->destroy();
            });
            NodeWatch* selfW = u.selfW.get();
            // The button is looked up at each call and not captured, because the click ends it. A
            // frame drawn after that finds null and draws nothing.
            auto draw = [selfW]() {
                if (Button* b = selfW->as<Button>())
                    b->im();
            };
            // The window has to be drawn once before the position of a text in it can be looked
            // up.
            gui.windowFrame(draw);
            const ImVec2 at = vtest::ImGuiHeadless::textPosition("Headless", site.button);
            // A negative position means the text was not drawn. Stopping here keeps the row from
            // clicking at a meaningless place and reporting a handler that did not fire.
            ASSERT_GE(at.x, 0.0f) << "no " << site.button << " button in " << gui.text();
            gui.clickAt(at, draw);
            // The count is read before checkSurvivors, which focuses the surviving button and can
            // fire its focus signal again. There is no once wrapper here, so that a double firing
            // would show up.
            EXPECT_EQ(fired, 1);
            EXPECT_EQ(victim->get(), nullptr);
            u.checkSurvivors(label);
        }
    }
}

// A node whose measuring calls out, as a text's rebuild would.
class MeasuredNode : public r2::Node
{
public:
    explicit MeasuredNode(r2::Node* parent) : r2::Node(parent) {}
    // The callback may end this very node, so nothing of the node is read after it: the result is
    // a constant. The test on onMeasure is needed because calling an empty std::function throws,
    // and a canvas also measures nodes that have no callback set.
    double width() override
    {
        if (onMeasure)
            onMeasure();
        return 10.0;
    }
    std::function<void()> onMeasure;
};

// The canvas's resize signal, its resize handlers' first run and the placement of a docked
// node, against a handler that ends the canvas, its parent, its scene or the docked node.
TEST_F(CalloutSweepUi, CanvasHandlersEndingTheirWorld)
{
    // run gets both the canvas and its child, since some rows hook the canvas's signal and others
    // the child's measuring. end may be called several times in a row; the watch it holds makes
    // the later calls do nothing.
    struct CanvasSite
    {
        const char* name;
        std::function<void(rui::Canvas&, MeasuredNode&, const std::function<void()>& end)> run;
    };
    const CanvasSite sites[] = {
        {"canvas resize signal",
         [](rui::Canvas& c, MeasuredNode&, const std::function<void()>& end) {
             c.resizeSig.add(end);
             c.refresh();
         }},
        {"canvas resize handler's first run",
         [](rui::Canvas& c, MeasuredNode&, const std::function<void()>& end) {
             // No refresh follows: adding the handler has to run it straight away, and the check
             // after the run fails if it does not.
             rd::SignalHandler* h = c.addResizeHandler(end);
             (void)h;
         }},
        {"canvas docks a node",
         [](rui::Canvas& c, MeasuredNode& n, const std::function<void()>& end) {
             // The callback is set before docking, so the node ends something while dock is still
             // placing it. In the next row it is docked first with no callback, which moves the
             // same ending into refresh.
             n.onMeasure = end;
             c.dock(&n, rui::DF_Top | rui::DF_Left);
         }},
        {"canvas places its docked nodes",
         [](rui::Canvas& c, MeasuredNode& n, const std::function<void()>& end) {
             c.dock(&n, rui::DF_Top | rui::DF_Left);
             n.onMeasure = end;
             c.refresh();
         }},
        {"canvas updates a docked node",
         [](rui::Canvas& c, MeasuredNode& n, const std::function<void()>& end) {
             // Placing a node against the right edge takes its width into account, so updateDocked
             // has to measure it and thereby runs the callback.
             c.dock(&n, rui::DF_Bottom | rui::DF_Right);
             n.onMeasure = end;
             c.updateDocked(&n);
         }},
    };
    const char* victims[] = {"self", "parent", "scene", "docked"};
    for (const CanvasSite& site : sites)
    {
        for (const char* who : victims)
        {
            SCOPED_TRACE(std::string(site.name) + " ends " + who);
            auto* scene = new r2::Scene();
            scene->stopListening();
            auto* parent = new r2::Node(scene);
            auto* canvas = new rui::Canvas(parent);
            auto* docked = new MeasuredNode(canvas);
            const NodeWatch sceneW(scene);
            const NodeWatch canvasW(canvas);
            const NodeWatch dockedW(docked);
            const std::string w = who;
            r2::Node* victim = w == "self"     ? static_cast<r2::Node*>(canvas)
                               : w == "parent" ? parent
                               : w == "docked" ? static_cast<r2::Node*>(docked)
                                               : scene;
            auto victimW = std::make_shared<NodeWatch>(victim);
            site.run(*canvas, *docked, [victimW]() {
                if (r2::Node* v = victimW->get())
                    v->destroy();
            });
            // Proves that the row's handler really ran, since nothing else here ends the victim.
            EXPECT_EQ(victimW->get(), nullptr);
            // Ending the canvas, its parent or the scene ends the canvas too, so with the victim
            // gone this block is reached only in the "docked" rows. There dockedW gives null, and
            // isDocked is asked about the old address, which the canvas must have dropped.
            if (auto* c = canvasW.as<rui::Canvas>())
            {
                // The canvas still docks, places and resizes.
                if (auto* d = dockedW.as<MeasuredNode>())
                    d->onMeasure = nullptr;
                else
                    EXPECT_FALSE(c->isDocked(docked)) << "a dead node stays docked";
                auto* next = new r2::Node(c);
                // The 5 is the margin: docked to the top left, the new node must stand at x = 5
                // after the refresh. This shows that the list of docked nodes still takes entries
                // and places them after losing one.
                EXPECT_EQ(c->dock(next, rui::DF_Top | rui::DF_Left, 5.0f), next);
                c->refresh();
                EXPECT_EQ(next->x, 5.0);
            }
            if (sceneW.get())
            {
                scene->update(0.016);
                delete scene;
            }
        }
    }
}

// The widgets' destroy, delete, dispose and emptying (their destructors end their parts and
// dispose before the node's own), while a destroy or dispose handler ends them again or their
// world; and the hierarchy moves under a flow or a canvas whose hooks end either party.
TEST_F(CalloutSweepUi, WidgetEndingsAndMovesSurviveHandlersEndingTheirWorld)
{
    // Each entry is a factory that makes one kind of widget under the parent it is given, so the
    // sweep can build a new one for each case. The casts give the lambdas the common result type
    // r2::Node*.
    sweep::sweepEndings({
        {"button", [](r2::Node* p) { return static_cast<r2::Node*>(new Button("B", nullptr, p)); }},
        {"menu", [](r2::Node* p) { return static_cast<r2::Node*>(new rui::Menu("m", p)); }},
        {"canvas", [](r2::Node* p) { return static_cast<r2::Node*>(new rui::Canvas(p)); }},
        {"flow", [](r2::Node* p) { return static_cast<r2::Node*>(new r2::Flow(p)); }},
    });
    using sweep::Hooked;
    using sweep::HookFn;
    // Hooked takes the hook first and then the arguments of the widget's own constructor, which is
    // why the menu has its name between the hook and the parent.
    sweep::sweepHooks({
        {"flow",
         [](r2::Node* p, std::shared_ptr<HookFn> h) { return static_cast<r2::Node*>(new Hooked<r2::Flow>(h, p)); }},
        {"canvas",
         [](r2::Node* p, std::shared_ptr<HookFn> h) { return static_cast<r2::Node*>(new Hooked<rui::Canvas>(h, p)); }},
        {"menu", [](r2::Node* p,
                    std::shared_ptr<HookFn> h) { return static_cast<r2::Node*>(new Hooked<rui::Menu>(h, "m", p)); }},
    });
}

// The inspector links that open a node's explorer: the explorer's open hook ends the linked node
// (destroyed or deleted) or the scene whose inspector holds the link, while the link is drawn.
TEST_F(CalloutSweepUi, ExplorerLinksWhoseOpenHookEndsTheirWorld)
{
    using r2::im::NodeExplorer;
    // Both strings must equal the labels the inspectors give their links. The press goes by widget
    // id, which is made from the label, so a changed label would match nothing and the row would
    // fail with fired at 0.
    constexpr const char* kIconExplore = "\xEE\xA3\xBF";
    constexpr const char* kInspect = "\xEE\xA2\xB6inspect";
    struct World
    {
        // The struct has no destructor: the hook may already have ended any of these nodes, so
        // each row asks its watches at the end and destroys only the scenes still alive. The
        // second scene is apart from the first until the dependency row links them.
        r2::Scene* scene = new r2::Scene();
        // An area: the scene lets go of a focus that ends.
        r2::Node* target = new r2::Interact(10.0f, 10.0f, scene);
        r2::Scene* other = new r2::Scene();
    };
    struct LinkSite
    {
        const char* name;
        // The target the link opens, and the press of the link, drawn in the next frame.
        std::function<r2::Node*(World&)> target;
        std::function<void(World&)> press;
        std::function<void(World&)> draw;
        // Also decides which watch guards the drawing: the target's when its field is drawn alone,
        // the scene's when the scene draws its own inspector.
        bool drawsTheTarget; // else the scene's inspector
    };
    const LinkSite sites[] = {
        {"node field", [](World& w) { return w.target; },
         [](World& w) { vtest::activate({static_cast<const void*>(w.target)}, kIconExplore); },
         [](World& w) { r2::im::NodeField("link", w.target); }, true},
        {"scene focus row",
         [](World& w) {
             // The inspector has a row for the focus only if there is one, so it is set before the
             // first frame.
             w.scene->setFocus(w.target);
             return w.target;
         },
         [](World& w) {
             // The ids repeat the path to the link: the scene, the section and the focused node,
             // then the label. If the inspector nests its ids differently, this path has to
             // follow.
             vtest::activate({static_cast<const void*>(w.scene), "Inputs", static_cast<const void*>(w.target)},
                             kIconExplore);
         },
         [](World& w) { w.scene->im(); }, false},
        {"scene dependency row",
         [](World& w) {
             w.scene->addDep(w.other);
             return static_cast<r2::Node*>(w.other);
         },
         [](World& w) {
             // This row's id is the address of the entry in deps, not that of the linked scene. It
             // is taken at the moment of the press, after addDep has stored the entry; the scene
             // is new, so the front entry is the one just added.
             vtest::activate({static_cast<const void*>(w.scene), "input dependencies",
                              static_cast<const void*>(&w.scene->deps.front())},
                             kInspect);
         },
         [](World& w) { w.scene->im(); }, false},
    };
    const char* victims[] = {"target destroyed", "target deleted", "scene destroyed"};
    vtest::ImGuiHeadless gui(800.0f, 2400.0f);
    r2::im::installExplorerHooks();
    for (const LinkSite& site : sites)
    {
        for (const char* who : victims)
        {
            const std::string label = std::string(site.name) + ", the open hook: " + who;
            SCOPED_TRACE(label);
            World w;
            r2::Node* target = site.target(w);
            NodeWatch sceneW(w.scene), targetW(target), otherW(w.other);
            const std::string v = who;
            int fired = 0;
            // onOpen is static and this closure refers to locals of the iteration, so it has to be
            // cleared before they go. Only the first opening ends anything: on a second one,
            // target or w.scene may already be dead.
            NodeExplorer::onOpen = [&](r2::Node*) {
                if (++fired > 1)
                    return;
                if (v == "target destroyed")
                    target->destroy();
                else if (v == "target deleted")
                    delete target;
                else
                    w.scene->destroy();
            };
            auto draw = [&] {
                // Checked on every call, since the hook may end the drawn node in one frame and
                // the next frames still call this.
                if (site.drawsTheTarget ? targetW.get() != nullptr : sceneW.get() != nullptr)
                    site.draw(w);
            };
            gui.windowFrame([&] {
                // The links are inside these two sections, and a closed section does not draw its
                // content. They are opened inside the window's frame and before the drawing that
                // reads their state.
                vtest::setOpen({static_cast<const void*>(w.scene)}, "Inputs");
                vtest::setOpen({static_cast<const void*>(w.scene)}, "input dependencies");
                draw();
            });
            gui.windowFrame([&] {
                // The press comes before the drawing in the same frame, so that it is waiting when
                // the link is drawn.
                site.press(w);
                draw();
            });
            // One more frame runs before the count is read, so an opening that happens a frame
            // after the press is counted as well.
            gui.windowFrame(draw);
            EXPECT_EQ(fired, 1) << gui.text();
            if (v == "scene destroyed")
                EXPECT_EQ(sceneW.get(), nullptr);
            else
                EXPECT_EQ(targetW.get(), nullptr);
            gui.windowFrame(draw);
            // The hook goes first, so that closing the explorers cannot reach it, then the
            // explorers are closed and the ended nodes collected. Only after that are the
            // surviving scenes ended, with no explorer left open on them.
            NodeExplorer::onOpen = nullptr;
            NodeExplorer::closeAll();
            rd::Garbage::collect();
            if (r2::Scene* s = sceneW.as<r2::Scene>())
                s->destroy();
            if (r2::Scene* o = otherW.as<r2::Scene>())
                o->destroy();
        }
    }
    r2::im::releaseFrameDrawings();
}

// The uid links of a node's inspector (its parent, its children) explore the linked node alone:
// the explorer's open hook ends the linked node or the inspected one while the inspector draws.
TEST_F(CalloutSweepUi, InspectorUidLinksWhoseOpenHookEndsTheirWorld)
{
    using r2::im::NodeExplorer;
    // The chain is scene, holder, node, with child and sibling side by side under node. The node
    // in the middle is the one inspected, so it has both a parent link and child links to press.
    struct World
    {
        r2::Scene* scene = new r2::Scene();
        r2::Node* holder = new r2::Node(scene);
        r2::Node* node = new r2::Node(holder);
        r2::Node* child = new r2::Node(node);
        r2::Node* sibling = new r2::Node(node);
        World()
        {
            // Uids no other text of the inspector holds.
            holder->uid = 424242;
            node->uid = 616161;
            child->uid = 525252;
            sibling->uid = 535353;
        }
    };
    struct UidSite
    {
        const char* name;
        bool linksTheChild; // else the parent
    };
    const UidSite sites[] = {{"parent link", false}, {"child link", true}};
    const char* victims[] = {"linked destroyed", "linked deleted", "inspected destroyed", "inspected deleted",
                             "sibling deleted"};
    vtest::ImGuiHeadless gui(800.0f, 2400.0f);
    r2::im::installExplorerHooks();
    for (const UidSite& site : sites)
    {
        for (const char* who : victims)
        {
            const std::string label = std::string(site.name) + ", the open hook: " + who;
            SCOPED_TRACE(label);
            World w;
            r2::Node* linked = site.linksTheChild ? w.child : w.holder;
            NodeWatch sceneW(w.scene), nodeW(w.node), linkedW(linked), siblingW(w.sibling);
            const std::string v = who;
            int fired = 0;
            NodeExplorer::onOpen = [&](r2::Node* opened) {
                // An opening of any other node is ignored and, as the comparison comes first, not
                // counted either. From the second opening of the linked node on, nothing is ended,
                // since the pointers may be dead by then.
                if (opened != linked || ++fired > 1)
                    return;
                // Some cases end more than they name. Ending the holder through the parent link
                // takes the inspected node below it along; ending the inspected node takes the
                // linked child along. The sibling case instead changes the list of children while
                // the inspector may be going through it.
                if (v == "linked destroyed")
                    linked->destroy();
                else if (v == "linked deleted")
                    delete linked;
                else if (v == "inspected destroyed")
                    w.node->destroy();
                else if (v == "inspected deleted")
                    delete w.node;
                else if (r2::Node* s = siblingW.get())
                    delete s;
            };
            auto draw = [&] {
                if (r2::Node* n = nodeW.get())
                    n->im();
            };
            gui.windowFrame(draw);
            // The children are in a section that starts closed, so it is clicked open before their
            // uids can be found. The parent link needs no such step.
            if (site.linksTheChild)
            {
                const ImVec2 at = vtest::ImGuiHeadless::textPosition("Headless", "Children");
                ASSERT_GE(at.x, 0.0f) << gui.text();
                gui.clickAt(at, draw);
            }
            // For the child link the text searched for is "525252", for the parent link "424242".
            // The position is looked up only now, because opening the section may have moved
            // things.
            const ImVec2 at = vtest::ImGuiHeadless::textPosition("Headless", std::to_string(linked->uid));
            ASSERT_GE(at.x, 0.0f) << gui.text();
            gui.clickAt(at, draw);
            gui.windowFrame(draw);
            EXPECT_EQ(fired, 1) << gui.text();
            // rfind with position 0 can match only at the start, so this is a prefix test: "linked
            // deleted" gives 0, "inspected deleted" gives npos. Each pair of destroyed and deleted
            // cases thus shares one check.
            if (v.rfind("linked", 0) == 0)
                EXPECT_EQ(linkedW.get(), nullptr);
            else if (v.rfind("inspected", 0) == 0)
                EXPECT_EQ(nodeW.get(), nullptr);
            else
                EXPECT_EQ(siblingW.get(), nullptr);
            gui.release(draw);
            NodeExplorer::onOpen = nullptr;
            NodeExplorer::closeAll();
            rd::Garbage::collect();
            // No victim here is the scene or anything above it, so the scene is what remains to be
            // ended, along with whatever the hook left below it.
            if (r2::Scene* s = sceneW.as<r2::Scene>())
                s->destroy();
        }
    }
    r2::im::releaseFrameDrawings();
}

} // namespace
