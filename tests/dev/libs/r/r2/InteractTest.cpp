// Interactive areas in a real scene fed with synthetic events: the pointer state machine and its
// handler lists, press timing, propagation between overlapping areas, registration (an area
// built directly under a node already in a scene), lists changed and areas destroyed during a
// dispatch (under ASan), pooling, boundless and disabled areas, and the record.

#include "r2/Interact.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "support/ImGuiHeadless.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "rs/Pool.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::Interact;
using rs::InputEvent;

class InteractTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        m_devices->setResolution(1600, 900);
        scene = std::make_unique<r2::Scene>();
        scene->stopListening();
    }
    void TearDown() override
    {
        scene.reset();
        rs::traceHook = nullptr;
        m_devices.reset();
        FrameHarness::TearDown();
    }

    // One event through the scene; what the scene answered.
    bool send(int kind, float x, float y, int buttons = 0)
    {
        InputEvent e(kind, x, y);
        e.buttons = buttons;
        last = e;
        const bool r = scene->handleEvent(e);
        last = e;
        return r;
    }
    // Logs every list of the area under its tag.
    void logAll(Interact* ia, const std::string& tag)
    {
        auto add = [&](r2::InteractHandlerList& l, const char* what) {
            l.push_back([this, tag, what](InputEvent& e) {
                log.push_back(tag + " " + what);
                lastLocal = Vantu::Vector2(e.x, e.y);
            });
        };
        add(ia->onPushs, "push");
        add(ia->onReleases, "release");
        add(ia->onMoves, "move");
        add(ia->onEnters, "enter");
        add(ia->onOvers, "over");
        add(ia->onOuts, "out");
        add(ia->onWheels, "wheel");
        add(ia->onFocuses, "focus");
        add(ia->onFocusLosts, "focuslost");
        add(ia->onKeyUps, "keyup");
        add(ia->onKeyDowns, "keydown");
        add(ia->onCharacters, "char");
    }
    std::string joined()
    {
        std::string s;
        for (const std::string& l : log)
            s += (s.empty() ? "" : ", ") + l;
        log.clear();
        return s;
    }

    std::unique_ptr<Vantu::DeviceMgr> m_devices;
    std::unique_ptr<r2::Scene> scene;
    std::vector<std::string> log;
    Vantu::Vector2 lastLocal;
    InputEvent last;
};

TEST_F(InteractTest, PointerStatesAndTheirLists)
{
    auto* parent = new r2::Node(scene.get());
    parent->setPos(100, 100);
    // Built directly under a node already in the scene: registered.
    auto* ia = new Interact(50, 40, parent);
    EXPECT_EQ(ia->getRegisteredScene(), scene.get());
    EXPECT_EQ(std::string(ia->name.c_str()).rfind("Interact", 0), 0u);
    logAll(ia, "a");

    struct Step
    {
        int kind;
        float x, y;
        int buttons;
        double updateFor; // seconds of update after the event, 0 for none
        const char* expected;
        bool pressed, entered;
        float pressTime;
    };
    const Step steps[] = {
        {rs::EIK_Over, 110, 110, 0, 0, "a enter, a over", false, true, -1},
        {rs::EIK_Over, 111, 110, 0, 0, "a over", false, true, -1},
        {rs::EIK_Over, 112, 110, 0, 0, "a over", false, true, -1},
        {rs::EIK_Push, 112, 110, 1, 0.1, "a focus, a push", true, true, 0.1f},
        {rs::EIK_Over, 120, 115, 1, 0.1, "a move", true, true, 0.2f},
        {rs::EIK_Release, 120, 115, 0, 0.1, "a release", false, true, -1},
        // Outside: the scene sends the out to its over target.
        {rs::EIK_Over, 10, 10, 0, 0, "a out", false, false, -1},
        {rs::EIK_Over, 130, 130, 0, 0, "a enter, a over", false, true, -1},
        {rs::EIK_Push, 130, 130, 1, 0, "a push", true, true, 0},
        {rs::EIK_Over, 130, 131, 0, 0, "a over", false, true, 0}, // released elsewhere
        {rs::EIK_Wheel, 130, 131, 0, 0, "a wheel", false, true, 0},
        {rs::EIK_KeyDown, 0, 0, 0, 0, "a keydown", false, true, 0},
        {rs::EIK_KeyUp, 0, 0, 0, 0, "a keyup", false, true, 0},
        {rs::EIK_Character, 0, 0, 0, 0, "a char", false, true, 0},
        // A push that no area takes: out of the hovered area, and the focus goes.
        {rs::EIK_Push, 500, 500, 1, 0, "a out, a focuslost", false, false, -1},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(std::string(rs::inputEventKindName(s.kind)) + " at " + std::to_string(int(s.x)));
        send(s.kind, s.x, s.y, s.buttons);
        if (s.updateFor > 0)
            scene->update(s.updateFor);
        EXPECT_EQ(joined(), s.expected);
        EXPECT_EQ(ia->pressed, s.pressed);
        EXPECT_EQ(ia->entered, s.entered);
        EXPECT_NEAR(ia->pressTime, s.pressTime, 1e-5);
    }
    // Positions reach the callbacks in the area's own space.
    send(rs::EIK_Over, 125, 135);
    EXPECT_NEAR(lastLocal.x, 25, 1e-4);
    EXPECT_NEAR(lastLocal.y, 35, 1e-4);
    EXPECT_TRUE(ia->isFocused() == false);
    ia->focus();
    EXPECT_TRUE(ia->isFocused());
    ia->blur();
    EXPECT_FALSE(ia->isFocused());
    EXPECT_EQ(joined(), "a enter, a over, a focus, a focuslost");

    // Detached, it hears nothing.
    parent->removeChild(ia);
    EXPECT_EQ(ia->getRegisteredScene(), nullptr);
    send(rs::EIK_Push, 112, 110, 1);
    EXPECT_EQ(joined(), "");
    delete ia;
}

TEST_F(InteractTest, PropagationBetweenOverlappingAreas)
{
    auto* below = new Interact(100, 100, scene.get());
    auto* above = new Interact(100, 100, scene.get());
    logAll(below, "below");
    logAll(above, "above");
    send(rs::EIK_Push, 10, 10, 1);
    EXPECT_EQ(joined(), "above focus, above push") << "the top-most consumes";
    EXPECT_TRUE(last.propagationSet && last.propagationStop);

    // A callback that only sets propagationSet lets the event go on.
    above->onReleases.push_back([](InputEvent& e) {
        e.propagationSet = true;
        e.propagationStop = 0;
    });
    send(rs::EIK_Release, 10, 10);
    EXPECT_EQ(joined(), "above release, below release");

    // Key events reach every area.
    send(rs::EIK_KeyDown, -1, -1);
    EXPECT_EQ(joined(), "above keydown, below keydown");

    // Disabled: dropped; a filter that says no: passed on.
    above->enabled = false;
    send(rs::EIK_Move, 10, 10, 1);
    EXPECT_EQ(joined(), "below move");
    above->enabled = true;
    above->eventFilter = [](InputEvent& e) { return e.kind != rs::EIK_Move; };
    send(rs::EIK_Move, 10, 10, 1);
    EXPECT_EQ(joined(), "below move");
}

TEST_F(InteractTest, BoundlessAreasAndBounds)
{
    auto* holder = new r2::Node(scene.get());
    holder->setPos(200, 200);
    auto* any = new Interact(holder);
    any->boundless = true;
    logAll(any, "any");
    send(rs::EIK_Push, 5, 5, 1);
    EXPECT_EQ(joined(), "any focus, any push") << "anywhere in the scene";
    EXPECT_TRUE(holder->getBounds(scene.get()).isEmpty()) << "adds nothing to its parent";

    // The area counts for its parent's bounds, but never for what is drawn; its visible
    // children still do.
    auto* area = new Interact(30, 20, holder);
    auto* child = new Interact(10, 10, area);
    child->setPos(40, 0);
    r2::Bounds b;
    holder->getLocalBounds(b, false);
    EXPECT_EQ(b, r2::Bounds(200, 200, 250, 220));
    area->getLocalBounds(b, true);
    EXPECT_TRUE(b.isEmpty()) << "the child's own rectangle is not drawn either";
    area->getLocalBounds(b, false);
    EXPECT_EQ(b, r2::Bounds(0, 0, 50, 20));
}

TEST_F(InteractTest, ChangesDuringADispatch)
{
    auto* ia = new Interact(100, 100, scene.get());
    int added = 0;
    int second = 0;
    // A push callback adds one and removes the other: neither change touches this dispatch.
    ia->onPushs.push_back([&](InputEvent&) {
        ++added;
        ia->onPushs.push_back([&](InputEvent&) { ++added; });
        ia->onPushs.erase(1);
    });
    ia->onPushs.push_back([&](InputEvent&) { ++second; });
    send(rs::EIK_Push, 1, 1, 1);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(second, 1) << "removed during the dispatch, it still ran in it";
    EXPECT_EQ(ia->onPushs.size(), 2u);

    // A focus callback that clears its own list.
    int focused = 0;
    ia->onFocuses.push_back([&](InputEvent&) {
        ++focused;
        ia->onFocuses.clear();
    });
    ia->onFocuses.push_back([&](InputEvent&) { ++focused; });
    ia->blur();
    ia->focus();
    EXPECT_EQ(focused, 2);

    // Key lists pick up callbacks appended during their walk.
    int keys = 0;
    ia->onKeyDowns.push_back([&](InputEvent&) {
        ++keys;
        if (keys == 1)
            ia->onKeyDowns.push_back([&](InputEvent&) { keys += 10; });
    });
    send(rs::EIK_KeyDown, 0, 0);
    EXPECT_EQ(keys, 11);

    // A push callback that sends an out to its own area (a nested dispatch on the same node).
    auto* other = new Interact(10, 10, scene.get());
    other->setPos(500, 500);
    scene->over = ia;
    int outs = 0;
    ia->onOuts.push_back([&](InputEvent&) { ++outs; });
    ia->onReleases.push_back([&](InputEvent&) { scene->setOver(other); });
    ia->onReleases.push_back([&](InputEvent&) { ++outs; });
    send(rs::EIK_Release, 1, 1);
    EXPECT_EQ(outs, 2);
    EXPECT_FALSE(ia->pressed);

    // An empty callback is refused; the lists never throw.
    std::vector<std::string> lines;
    rs::traceHook = [&](const char* t) { lines.push_back(t); };
    rs::clearWarned();
    EXPECT_FALSE(ia->onPushs.push_back(r2::InteractHandler()));
    EXPECT_EQ(ia->onPushs.size(), 2u);
    EXPECT_FALSE(lines.empty());
}

TEST_F(InteractTest, AreasDestroyedDuringADispatch)
{
    // A push callback destroys its own area: the handler stops, nothing of it is touched.
    auto* lower = new Interact(100, 100, scene.get());
    int lowerPushes = 0;
    lower->onPushs.push_back([&](InputEvent&) { ++lowerPushes; });
    auto* doomed = new Interact(100, 100, scene.get());
    int after = 0;
    doomed->onPushs.push_back([&](InputEvent& e) {
        e.propagationSet = true; // let the event go on below
        doomed->destroy();
    });
    doomed->onPushs.push_back([&](InputEvent&) { ++after; });
    send(rs::EIK_Push, 1, 1, 1);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(lowerPushes, 1);
    EXPECT_EQ(scene->interactives.size(), 1u);

    // An over that destroys the area from its enter callback.
    auto* fleeting = new Interact(100, 100, scene.get());
    int overs = 0;
    fleeting->onEnters.push_back([&](InputEvent&) { fleeting->destroy(); });
    fleeting->onOvers.push_back([&](InputEvent&) { ++overs; });
    send(rs::EIK_Over, 2, 2);
    EXPECT_EQ(overs, 0);

    // The scene dies with areas still registered: they forget it.
    auto* kept = new Interact(10, 10, scene.get());
    kept->nodeFlags |= r2::NF_SkipDestruction;
    scene.reset();
    EXPECT_EQ(kept->getRegisteredScene(), nullptr);
    EXPECT_EQ(kept->parent, nullptr);
    delete kept;
}

// An event filter that ends its area, or replaces itself, frees the area's filter while it runs:
// what it captured must still be there until it returns.
TEST_F(InteractTest, AnEventFilterThatEndsItsAreaKeepsItsCapturesUntilItReturns)
{
    enum class Ends
    {
        Destroy,
        Delete,
        Replace,
    };
    for (Ends how : {Ends::Destroy, Ends::Delete, Ends::Replace})
    {
        SCOPED_TRACE(int(how));
        auto* area = new Interact(100, 100, scene.get());
        const r2::NodeWatch watch(area);
        auto answer = std::make_shared<bool>(true);
        area->eventFilter = [area, answer, how](InputEvent&) {
            if (how == Ends::Destroy)
                area->destroy();
            else if (how == Ends::Delete)
                delete area;
            else
                area->eventFilter = nullptr;
            // Its own capture, read after the end.
            return *answer;
        };
        send(rs::EIK_Push, 1, 1, 1);
        EXPECT_EQ(watch.get() == nullptr, how != Ends::Replace);
        delete watch.get();
    }
    // The next dispatch still runs.
    auto* next = new Interact(100, 100, scene.get());
    int pushes = 0;
    next->onPushs.push_back([&](InputEvent&) { ++pushes; });
    send(rs::EIK_Push, 1, 1, 1);
    EXPECT_EQ(pushes, 1);
}

// A nested scene that leaves its parent takes its areas along, unregistered from it; one it then
// makes its focus or over target must not stay its target once the area is gone.
TEST_F(InteractTest, AnAreaTheSceneAboveTargetsWithoutRegistrationLeavesItsTargetsWhenItEnds)
{
    enum class Ends
    {
        Delete,
        Destroy,
        ParentEmptied,
    };
    for (Ends how : {Ends::Delete, Ends::Destroy, Ends::ParentEmptied})
    {
        SCOPED_TRACE(int(how));
        auto* nested = new r2::Scene(scene.get());
        auto* area = new Interact(10, 10, nested);
        nested->removeFromParent();
        ASSERT_EQ(area->getRegisteredScene(), nested) << "the area moved along with its scene";
        nested->setOver(area);
        nested->setFocus(area);
        ASSERT_EQ(nested->over, area);
        if (how == Ends::Delete)
            delete area;
        else if (how == Ends::Destroy)
            area->destroy();
        else
            nested->destroyAllChildren();
        EXPECT_EQ(nested->over, nullptr);
        EXPECT_EQ(nested->focus, nullptr);
        delete nested;
    }
}

// A scene that moves keeps the areas below it registered; a scene's focus or over target is only
// ever an area registered in it.
TEST_F(InteractTest, AMovedSceneKeepsItsAreasAndTargetsOnlyItsOwn)
{
    struct Move
    {
        const char* name;
        std::function<void(r2::Scene* nested, r2::Node* elsewhere)> run;
    };
    const Move moves[] = {
        {"taken out of its parent", [](r2::Scene* nested, r2::Node*) { nested->removeFromParent(); }},
        {"moved under another node", [](r2::Scene* nested, r2::Node* elsewhere) { elsewhere->addChild(nested); }},
        {"under a detached node and out again",
         [](r2::Scene* nested, r2::Node*) {
             r2::Node detached;
             detached.addChild(nested);
             detached.removeChild(nested);
         }},
        {"moved to another index", [](r2::Scene* nested, r2::Node*) { nested->parent->setChildIndex(nested, 0); }},
    };
    for (const Move& m : moves)
    {
        SCOPED_TRACE(m.name);
        auto* elsewhere = new r2::Node(scene.get());
        auto* nested = new r2::Scene(scene.get());
        auto* holder = new r2::Node(nested);
        auto* area = new Interact(10, 10, holder);
        auto* outerArea = new Interact(10, 10, scene.get());
        m.run(nested, elsewhere);
        EXPECT_EQ(area->getRegisteredScene(), nested);
        EXPECT_EQ(std::count(nested->interactives.begin(), nested->interactives.end(), area), 1);
        // Its own area is a target; one of another scene, or of none, is refused.
        nested->setFocus(area);
        EXPECT_EQ(nested->focus, area);
        nested->setFocus(outerArea);
        EXPECT_EQ(nested->focus, area) << "an area of another scene is refused";
        nested->setOver(outerArea);
        EXPECT_EQ(nested->over, nullptr);
        auto* loose = new Interact(10, 10);
        nested->setOver(loose);
        EXPECT_EQ(nested->over, nullptr) << "an area of no scene is refused";
        nested->setOver(area);
        EXPECT_EQ(nested->over, area);
        // Let go when it leaves.
        holder->removeChild(area);
        EXPECT_EQ(nested->focus, nullptr);
        EXPECT_EQ(nested->over, nullptr);
        delete area;
        delete loose;
        if (nested->parent != scene.get())
            delete nested;
    }
}

TEST_F(InteractTest, SceneChangesAndSyncScene)
{
    r2::Scene second;
    second.stopListening();
    auto* mover = new r2::Node(scene.get());
    auto* ia = new Interact(mover);
    EXPECT_EQ(ia->getRegisteredScene(), scene.get());
    // Reparented as a whole: the area leaves through its exit and enters the new scene.
    second.addChild(mover);
    EXPECT_EQ(ia->getRegisteredScene(), &second);
    EXPECT_EQ(std::count(scene->interactives.begin(), scene->interactives.end(), ia), 0);
    ia->syncScene();
    EXPECT_EQ(ia->getRegisteredScene(), &second);
    second.removeChild(mover);
    EXPECT_EQ(ia->getRegisteredScene(), nullptr);
    EXPECT_TRUE(second.interactives.empty());
    delete mover;
}

TEST_F(InteractTest, PooledAreasComeBackEmpty)
{
    Interact* ia = Interact::fromPool(30, 40, scene.get());
    EXPECT_EQ(ia->rectWidth, 30);
    EXPECT_EQ(ia->rectHeight, 40);
    EXPECT_EQ(ia->getRegisteredScene(), scene.get());
    logAll(ia, "p");
    send(rs::EIK_Over, 1, 1);
    send(rs::EIK_Push, 1, 1, 1);
    EXPECT_EQ(scene->focus, ia);
    EXPECT_EQ(scene->over, ia);
    log.clear();
    ia->destroy(); // back to its pool
    EXPECT_EQ(joined(), "") << "its own focus-lost and out ran with empty lists";
    EXPECT_EQ(scene->focus, nullptr);
    EXPECT_EQ(scene->over, nullptr);
    EXPECT_TRUE(scene->interactives.empty());
    EXPECT_TRUE(ia->onPushs.empty());
    EXPECT_TRUE(ia->onFocusLosts.empty());
    EXPECT_FALSE(ia->eventFilter);
    EXPECT_EQ(ia->getRegisteredScene(), nullptr);

    Interact* again = Interact::fromPool(8, 8, scene.get());
    EXPECT_EQ(again, ia) << "the same object, taken again";
    EXPECT_TRUE(again->enabled);
    EXPECT_FALSE(again->pressed);
    EXPECT_EQ(again->rectWidth, 8);
    int pushes = 0;
    again->onPushs.push_back([&](InputEvent&) { ++pushes; });
    send(rs::EIK_Push, 1, 1, 1);
    EXPECT_EQ(pushes, 1);
    again->destroy();
}

// The inspector's simulation buttons run the lists directly: a callback that ends the area, or
// its parent, stops the inspector there.
TEST(InteractInspector, SimulatedEventsThatEndTheArea)
{
    struct Button
    {
        const char* label;
        r2::InteractHandlerList Interact::*list;
    };
    const Button buttons[] = {{"Click", &Interact::onPushs}, {"Blur", &Interact::onFocusLosts}};
    struct Ending
    {
        const char* name;
        std::function<void(Interact*, r2::Node*)> end;
    };
    const Ending endings[] = {
        {"destroys the area", [](Interact* a, r2::Node*) { a->destroy(); }},
        {"deletes the area", [](Interact* a, r2::Node*) { delete a; }},
        {"destroys its parent", [](Interact*, r2::Node* p) { p->destroy(); }},
    };
    for (const Button& b : buttons)
    {
        for (const Ending& ending : endings)
        {
            SCOPED_TRACE(std::string(b.label) + ", the callback " + ending.name);
            vtest::ImGuiHeadless ui;
            auto* parent = new r2::Node();
            auto* area = new Interact(20, 20, parent);
            r2::NodeWatch watch(area), parentWatch(parent);
            int calls = 0;
            (area->*b.list).push_back([&](InputEvent&) {
                if (++calls == 1)
                    ending.end(area, parent);
            });
            const auto draw = [&watch] {
                if (auto* a = watch.as<Interact>())
                    a->im();
            };
            ui.windowFrame(draw);
            ui.clickAt(vtest::ImGuiHeadless::textPosition("Headless", b.label), draw);
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(watch.get(), nullptr);
            ui.windowFrame(draw);
            delete parentWatch.get();
        }
    }
}

TEST_F(InteractTest, WithoutAScene)
{
    Interact lone(20, 20);
    int pushes = 0;
    lone.onPushs.push_back([&](InputEvent&) { ++pushes; });
    InputEvent e(rs::EIK_Push, 1, 1);
    lone.handleEvent(e);
    EXPECT_EQ(pushes, 1);
    EXPECT_TRUE(lone.pressed);
    // A list run directly (the inspector's simulation buttons) runs every callback.
    lone.onPushs.push_back([&](InputEvent&) { pushes += 10; });
    InputEvent sim(rs::EIK_Simulated, 0, 0);
    lone.onPushs.run(sim);
    EXPECT_EQ(pushes, 12);
    EXPECT_FALSE(lone.isFocused());
    lone.focus();
    lone.blur();
    EXPECT_EQ(lone.localToParent(Vantu::Vector2(1, 2)).x, 0) << "no parent";

    r2::Node parent;
    parent.setPos(10, 20);
    auto* fit = new Interact(&parent);
    auto* content = new r2::Interact(40, 30, &parent);
    content->setPos(5, 5);
    fit->setPos(3, 4);
    EXPECT_EQ(fit->localToParent(Vantu::Vector2(1, 2)).x, 4);
    EXPECT_EQ(fit->localToParent(Vantu::Vector2(1, 2)).y, 6);
    fit->fitParent();
    EXPECT_EQ(fit->x, -10) << "a plain parent's content box is empty";
    EXPECT_EQ(fit->y, -20);
    // The parent's size, measured once the area has moved: its children's box, the area's own
    // 16 by 16 at (-10, -20) included, to the content's corner (45, 35).
    EXPECT_EQ(fit->rectWidth, 55);
    EXPECT_EQ(fit->rectHeight, 55);
}

TEST_F(InteractTest, Record)
{
    Interact ia(12, 34);
    ia.enabled = false;
    Vantu::JWriter w;
    ia.serialize(w, "ia");
    std::string text;
    ASSERT_TRUE(w.toString(text, false));
    EXPECT_NE(text.find("\"rectWidth\":12"), std::string::npos) << text;
    EXPECT_NE(text.find("\"rectHeight\":34"), std::string::npos) << text;
    EXPECT_NE(text.find("\"enabled\":false"), std::string::npos) << text;
    Interact back;
    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    Vantu::JReader r(doc);
    back.serialize(r, "ia");
    EXPECT_EQ(back.rectWidth, 12);
    EXPECT_EQ(back.rectHeight, 34);
    EXPECT_FALSE(back.enabled);
    EXPECT_EQ(back.getType(), 4);
}

} // namespace
