// Widget handlers that end what fired them: every signal a button fires (focus, blur, hover,
// press, release, click, grey changes, its label's rebuilds), the menu's focus moves, blurs and
// activations over its items, and the input field's own notifications, against a handler that
// ends the widget itself, its parent (the menu), its scene or the other item. Each row must touch
// nothing freed (AddressSanitizer) and leave the survivors working.

#include "rui/Button.h"

#include "r2/Interact.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Font.h"
#include "rs/Framework.h"
#include "rui/InputField.h"
#include "rui/Menu.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "support/FixtureFont.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using r2::NodeWatch;
using rui::Button;

class CalloutSweepUi : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
        m_font->setPageSource(vtest::kBarePages<128>);
        vtest::FixtureFontDesc desc;
        desc.ids = vtest::glyphIds({' '}, {{'a', 'z'}, {'A', 'Z'}});
        desc.width = 8;
        desc.height = 10;
        desc.advance = 8;
        const std::string text = vtest::fixtureFontText(desc);
        ASSERT_TRUE(m_font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
        rs::defaultFont = m_font.get();
    }
    void TearDown() override
    {
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }

    std::unique_ptr<rd::Font> m_font;
};

// scene > menu > {self, other}; a bystander area of the scene proves its dispatch goes on.
struct Ui
{
    r2::Scene* scene = new r2::Scene();
    rui::Menu* menu = new rui::Menu("m", scene);
    Button* self = new Button("Self", nullptr, menu);
    Button* other = new Button("Other", nullptr, menu);
    int bystanderPushes = 0;
    std::unique_ptr<NodeWatch> sceneW = std::make_unique<NodeWatch>(scene);
    std::unique_ptr<NodeWatch> menuW = std::make_unique<NodeWatch>(menu);
    std::unique_ptr<NodeWatch> selfW = std::make_unique<NodeWatch>(self);
    std::unique_ptr<NodeWatch> otherW = std::make_unique<NodeWatch>(other);

    Ui()
    {
        scene->stopListening();
        scene->setSceneSize(float(rs::getScreenWidth()), float(rs::getScreenHeight()));
        other->setPos(0, 100);
        auto* bystander = new r2::Interact(10.0f, 10.0f, scene);
        bystander->setPos(400, 0);
        bystander->onPushs.push_back([this](rs::InputEvent&) { ++bystanderPushes; });
    }
    ~Ui()
    {
        if (r2::Node* s = sceneW->get())
            delete s;
    }
    r2::Node* victim(const std::string& who) const
    {
        if (who == "self")
            return self;
        if (who == "menu")
            return menu;
        if (who == "scene")
            return scene;
        return other;
    }
    void pointer(int32_t kind, float x, float y)
    {
        rs::InputEvent e(kind, x, y);
        e.source = rs::kSourceMouse;
        e.buttons = rs::kButtonLeft;
        scene->handleEvent(e);
    }
    void checkSurvivors(const std::string& label)
    {
        SCOPED_TRACE(label);
        if (!sceneW->get())
            return;
        for (r2::Node* target : {scene->focus, scene->over})
        {
            if (target)
                EXPECT_TRUE((selfW->get() && target == self->interact) || (otherW->get() && target == other->interact))
                    << "a dead focus or over target " << (target == scene->focus ? "focus " : "over ")
                    << target->name.c_str();
        }
        const int before = bystanderPushes;
        pointer(rs::EIK_Push, 405, 5);
        EXPECT_EQ(bystanderPushes, before + 1) << "the next event is dispatched";
        if (auto* m = menuW->as<rui::Menu>())
        {
            m->focusFirst();
            if (rui::IInteractive* f = m->getFocused())
                EXPECT_TRUE(f == selfW->as<Button>() || f == otherW->as<Button>()) << "a dead item focused";
            m->update(0.016);
        }
        for (NodeWatch* w : {selfW.get(), otherW.get()})
        {
            if (Button* b = w->as<Button>())
            {
                b->setGreyed(true);
                b->setGreyed(false);
                b->setFocused(true);
                EXPECT_TRUE(b->focused);
            }
        }
    }
};

struct Site
{
    const char* name;
    std::function<void(Ui&, const std::function<void()>& end)> run;
};

TEST_F(CalloutSweepUi, WidgetHandlersEndingTheirWorld)
{
    auto once = [](const std::function<void()>& end) {
        auto fired = std::make_shared<bool>(false);
        return [end, fired]() {
            if (*fired)
                return;
            *fired = true;
            end();
        };
    };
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
             u.self->onBlur.add(once(end));
             u.other->setFocused(true);
         }},
        {"hover",
         [&](Ui& u, const std::function<void()>& end) {
             u.self->onMouseEnter.add(once(end));
             u.self->setHovered(true);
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
             u.self->onFocus.add(once(end));
             u.other->onFocus.add(once(end));
             u.menu->focusFirst();
         }},
        {"menu blurs all",
         [&](Ui& u, const std::function<void()>& end) {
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
    };
    const char* victims[] = {"self", "menu", "scene", "other"};
    for (const Site& site : sites)
    {
        for (const char* who : victims)
        {
            const std::string label = std::string(site.name) + " ends " + who;
            Ui u;
            // Several handlers may end it: only a living victim is ended.
            auto victim = std::make_shared<NodeWatch>(u.victim(who));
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
    struct FieldSite
    {
        const char* name;
        std::function<void(r2::Scene&, r2::InputField&, const std::function<void()>& end)> run;
    };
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
             key(s, rs::EIK_KeyUp, r2::InputField::kKeyReturn);
         }},
        {"change on delete",
         [key](r2::Scene& s, r2::InputField& f, const std::function<void()>& end) {
             f.setText("abc");
             f.focus();
             f.setCaret(0);
             f.onChangeHandler = [end](std::string&) { end(); };
             key(s, rs::EIK_KeyDown, r2::InputField::kKeyDelete);
         }},
    };
    const char* victims[] = {"self", "parent", "scene"};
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
            const NodeWatch sceneW(scene);
            const NodeWatch fieldW(field);
            const std::string w = who;
            r2::Node* victim = w == "self" ? static_cast<r2::Node*>(field) : w == "parent" ? parent : scene;
            auto fired = std::make_shared<bool>(false);
            site.run(*scene, *field, [victim, fired]() {
                if (*fired)
                    return;
                *fired = true;
                victim->destroy();
            });
            if (sceneW.get())
            {
                EXPECT_TRUE(!scene->focus || scene->focus == fieldW.get());
                scene->update(0.016);
                delete scene;
            }
        }
    }
}

} // namespace
