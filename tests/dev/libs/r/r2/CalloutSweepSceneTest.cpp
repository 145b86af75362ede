// Handlers that end what called them: every place where the scene, its dispatch, a node's
// resize, its agents or its walks call code they do not own, against a handler that ends the
// area itself, its parent, its scene, the other party of a focus or hover move, the scene's
// dependent scene or the scene that routes events to it. Each row must touch nothing freed
// (AddressSanitizer) and leave the survivors working: the next event is dispatched, the next
// frame updates, the focus and hover targets are null or alive.

#include "r2/Scene.h"

#include "dev/libs/r/r2/EndingSweepSupport.h"
#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "r2/Batch.h"
#include "r2/EarlyDepthScene.h"
#include "r2/Graphics.h"
#include "r2/Interact.h"
#include "r2/NodeAgent.h"
#include "r2/NodeWatch.h"
#include "r2/RenderContext.h"
#include "rd/Agent.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::Interact;
using r2::Node;
using r2::NodeWatch;
using r2::Scene;
using rs::InputEvent;

// Keeps a device manager alive around each test. It is created after the harness is set up and
// released before the harness is torn down, so it exists only while the harness does.
class CalloutSweepScene : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        m_devices->setResolution(1600, 900);
    }
    void TearDown() override
    {
        m_devices.reset();
        FrameHarness::TearDown();
    }

    std::unique_ptr<Vantu::DeviceMgr> m_devices;
};

// Gives the scene the same size as the fixture's resolution. The caller owns the result; World and
// Tree free it through a watch, because a handler may have ended it before they do.
Scene* makeScene()
{
    auto* s = new Scene();
    s->setSceneSize(1600, 900);
    return s;
}

// The area covers x to x + 10 and 0 to 10 in y, so an event at (x + 5, 5) hits its middle. With a
// null counter no push handler is added; otherwise the handler keeps the pointer, and the counter
// must outlive the area.
Interact* makeArea(Node* parent, double x, int* pushes)
{
    auto* a = new Interact(10.0f, 10.0f, parent);
    a->setPos(x, 0.0);
    if (pushes)
        a->onPushs.push_back([pushes](InputEvent&) { ++*pushes; });
    return a;
}

// ---- Dispatch, focus and hover --------------------------------------------------------------

// The owner routes its events to the scene (before its own nodes); the scene routes them to its
// dependent scene. The areas that end things sit in the scene, under a parent node.
struct World
{
    Scene* owner = nullptr;
    Scene* scene = nullptr;
    Scene* dep = nullptr;
    Node* parent = nullptr;
    Interact* self = nullptr;    // at x 0
    Interact* other = nullptr;   // at x 100
    Interact* depArea = nullptr; // at x 500, in the dependent scene
    Interact* third = nullptr;   // the bystander
    int bystanderPushes = 0;     // an area of the scene at x 300
    int ownerPushes = 0;         // at x 700
    int depPushes = 0;
    int updates = 0;
    // The raw pointers above are not cleared when a handler ends their node. After a site has
    // fired, only these watches tell who is still alive, so go through them before touching a
    // node.
    std::unique_ptr<NodeWatch> ownerW, sceneW, depW, parentW, selfW, otherW;

    // The areas do not overlap: they start at x 0, 100, 300, 500 and 700 and are 10 wide, so a
    // position picks out one of them. The handlers hold pointers into this World, which must
    // therefore stay where it was built.
    World()
    {
        owner = makeScene();
        scene = makeScene();
        dep = makeScene();
        owner->addDep(scene);
        scene->addDep(dep);
        parent = new Node(scene);
        self = makeArea(parent, 0, nullptr);
        other = makeArea(parent, 100, nullptr);
        Interact* bystander = makeArea(scene, 300, &bystanderPushes);
        // The only behaviour in the scene, so one frame of the scene adds exactly one to the
        // count.
        bystander->bhv = [this](Node*) { ++updates; };
        third = bystander;
        depArea = makeArea(dep, 500, &depPushes);
        makeArea(owner, 700, &ownerPushes);
        ownerW = std::make_unique<NodeWatch>(owner);
        sceneW = std::make_unique<NodeWatch>(scene);
        depW = std::make_unique<NodeWatch>(dep);
        parentW = std::make_unique<NodeWatch>(parent);
        selfW = std::make_unique<NodeWatch>(self);
        otherW = std::make_unique<NodeWatch>(other);
    }
    ~World()
    {
        // Each watch is asked just before its delete, so a scene that the site ended, or that went
        // along with an earlier one in this loop, is skipped. The counters are members and still
        // exist while the scenes go down.
        for (NodeWatch* w : {ownerW.get(), sceneW.get(), depW.get()})
        {
            if (Node* n = w->get())
                delete n;
        }
    }
    // Must be called before the site fires, while the raw pointers are still good. A name that
    // matches no branch yields the owner.
    Node* victim(const std::string& who) const
    {
        if (who == "self")
            return self;
        if (who == "parent")
            return parent;
        if (who == "scene")
            return scene;
        if (who == "other")
            return other;
        if (who == "dep")
            return dep;
        return owner;
    }
    // What every surviving scene must still do.
    void checkSurvivors(const std::string& label)
    {
        SCOPED_TRACE(label);
        // This check comes before the pushes below, since a push on the bystander could make it
        // the focus and it is not among the accepted targets. A dead area's watch gives null,
        // which a non-null target cannot equal, so a dangling pointer fails here without being
        // read.
        if (Scene* s = sceneW->as<Scene>())
        {
            for (Node* target : {s->focus, s->over})
            {
                if (target)
                    EXPECT_TRUE(target == selfW->get() || target == otherW->get()) << "a dead focus or over target";
            }
        }
        // With the owner gone nothing routes to the scenes any more, so each survivor is given its
        // event directly.
        if (!ownerW->get())
        {
            // The scene no longer hears anything: its own dispatch and frame are tried.
            if (Scene* s = sceneW->as<Scene>())
                route(*s, 300, bystanderPushes);
            if (Scene* d = depW->as<Scene>())
                route(*d, 500, depPushes);
        }
        else
        {
            route(*owner, 700, ownerPushes);
            if (sceneW->get())
                route(*owner, 300, bystanderPushes);
            // The dependent scene hears the owner only through the scene between them. If that
            // scene has ended, the event is sent straight to the dependent one.
            if (depW->get() && sceneW->get())
                route(*owner, 500, depPushes);
            else if (Scene* d = depW->as<Scene>())
                route(*d, 500, depPushes);
        }
        if (Scene* s = sceneW->as<Scene>())
        {
            // Exactly one more: a lost frame would leave the count as it was, and a node updated
            // twice would add two.
            const int before = updates;
            s->update(0.016);
            EXPECT_EQ(updates, before + 1) << "the next frame updates";
        }
    }
    // Takes the left edge of an area and pushes on its middle: 300 becomes the point (305, 5). The
    // count must rise by exactly one, which catches both a lost event and one dispatched twice.
    static void route(Scene& through, float x, int& counter)
    {
        const int before = counter;
        InputEvent e(rs::EIK_Push, x + 5, 5);
        through.handleEvent(e);
        EXPECT_EQ(counter, before + 1) << "the next event is dispatched at x " << x;
    }
};

// A row of the dispatch sweep. The handlers it arms copy the callback, because they stay on their
// areas after the row's function has returned and its reference argument is gone.
struct Site
{
    const char* name;
    // Arms the handler that runs `end` at this site, then fires the site.
    std::function<void(World&, const std::function<void()>& end)> run;
};

void sendTo(Scene& s, int32_t kind, float x, float y)
{
    InputEvent e(kind, x, y);
    s.handleEvent(e);
}

// Crosses each site with each victim, on a new World every time, so that nothing ended by one
// combination carries over into the next. Memory errors show up through AddressSanitizer; the
// expectations cover what the survivors do afterwards.
TEST_F(CalloutSweepScene, DispatchFocusAndHoverHandlersEndingTheirWorld)
{
    const Site sites[] = {
        {"push",
         [](World& w, const std::function<void()>& end) {
             w.self->onPushs.push_back([end](InputEvent&) { end(); });
             // The event enters through the owner, so the dispatch of both the owner and the scene
             // is still running when the handler ends one of them.
             sendTo(*w.owner, rs::EIK_Push, 5, 5);
         }},
        {"release",
         [](World& w, const std::function<void()>& end) {
             w.self->onReleases.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Release, 5, 5);
         }},
        {"over",
         [](World& w, const std::function<void()>& end) {
             w.self->onOvers.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Over, 5, 5);
         }},
        {"enter",
         [](World& w, const std::function<void()>& end) {
             w.self->onEnters.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Over, 5, 5);
         }},
        {"key",
         [](World& w, const std::function<void()>& end) {
             w.self->onKeyDowns.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_KeyDown, 0, 0);
         }},
        {"key up",
         [](World& w, const std::function<void()>& end) {
             w.self->onKeyUps.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_KeyUp, 0, 0);
         }},
        {"character",
         [](World& w, const std::function<void()>& end) {
             w.self->onCharacters.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Character, 0, 0);
         }},
        {"move",
         [](World& w, const std::function<void()>& end) {
             w.self->onMoves.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Move, 5, 5);
         }},
        {"wheel",
         [](World& w, const std::function<void()>& end) {
             w.self->onWheels.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Wheel, 5, 5);
         }},
        {"event filter",
         [](World& w, const std::function<void()>& end) {
             // The filter gives its answer after the end, so the dispatch has to go on from a
             // result whose area may no longer exist.
             w.self->eventFilter = [end](InputEvent&) {
                 end();
                 return true;
             };
             sendTo(*w.owner, rs::EIK_Push, 5, 5);
         }},
        // The over target leaves for the other area: its out handler runs first.
        {"out for the new over",
         [](World& w, const std::function<void()>& end) {
             // The hover is put on self directly, before the handler is armed. The event at x 105
             // then falls in the other area, and the change of target is what makes self leave.
             w.scene->setOver(w.self);
             w.self->onOuts.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Over, 105, 5);
         }},
        // The pointer leaves the over target for nothing: the dispatch sends it out.
        {"out for nothing",
         [](World& w, const std::function<void()>& end) {
             w.scene->setOver(w.self);
             w.self->onOuts.push_back([end](InputEvent&) { end(); });
             // No area lies at this point, as they all end at y 10.
             sendTo(*w.owner, rs::EIK_Move, 205, 405);
         }},
        {"setOver",
         [](World& w, const std::function<void()>& end) {
             // The same leave, but started by a direct call: no event dispatch is running around
             // the scene's own move.
             w.scene->setOver(w.self);
             w.self->onOuts.push_back([end](InputEvent&) { end(); });
             w.scene->setOver(w.other);
         }},
        // A push on the other area: the focus lost by this one comes first.
        {"focus lost to a push",
         [](World& w, const std::function<void()>& end) {
             w.scene->setFocus(w.self);
             w.self->onFocusLosts.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Push, 105, 5);
         }},
        {"focus gained by a push",
         [](World& w, const std::function<void()>& end) {
             // The focus starts on the other area, so the push on self has to move it. With self
             // already focused there would be no gain to report.
             w.scene->setFocus(w.other);
             w.self->onFocuses.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Push, 5, 5);
         }},
        // A push on nothing drops the focus.
        {"focus lost to an empty push",
         [](World& w, const std::function<void()>& end) {
             w.scene->setFocus(w.self);
             w.self->onFocusLosts.push_back([end](InputEvent&) { end(); });
             // Inside the 1600 by 900 scene but clear of the areas, so the push finds nothing.
             sendTo(*w.owner, rs::EIK_Push, 1005, 805);
         }},
        {"setFocus, focus lost",
         [](World& w, const std::function<void()>& end) {
             w.scene->setFocus(w.self);
             w.self->onFocusLosts.push_back([end](InputEvent&) { end(); });
             w.scene->setFocus(w.other);
         }},
        {"setFocus, focus gained",
         [](World& w, const std::function<void()>& end) {
             // The gain is the last step of the move, so the handler ends the area at the moment
             // it has become the focus.
             w.scene->setFocus(w.other);
             w.self->onFocuses.push_back([end](InputEvent&) { end(); });
             w.scene->setFocus(w.self);
         }},
        {"dependent scene's push",
         [](World& w, const std::function<void()>& end) {
             // The handler belongs to an area two routes down, so the dispatch of the owner, the
             // scene and the dependent scene are all under way when it runs.
             w.depArea->onPushs.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_Push, 505, 5);
         }},
        {"dependent scene's key",
         [](World& w, const std::function<void()>& end) {
             w.depArea->onKeyDowns.push_back([end](InputEvent&) { end(); });
             sendTo(*w.owner, rs::EIK_KeyDown, 0, 0);
         }},
    };
    // The names are relative to the area called self. In the rows of the dependent scene the
    // handler belongs to another area, so there "dep" ends the handler's own scene, while "self"
    // ends an area of the scene that routes to it.
    const char* victims[] = {"self", "parent", "scene", "other", "dep", "owner"};
    for (const Site& site : sites)
    {
        for (const char* who : victims)
        {
            const std::string label = std::string(site.name) + " ends " + who;
            World w;
            // A handler may run more than once (a key reaches every area): only a living victim ends.
            auto victim = std::make_shared<NodeWatch>(w.victim(who));
            // Shared rather than captured by reference: this and the victim's watch are declared
            // after the World and so are destroyed before it. Handlers still sitting on its areas
            // may run while the World frees its scenes, and they need both objects alive.
            auto ran = std::make_shared<int>(0);
            site.run(w, [victim, ran]() {
                // Counted before the victim is looked up, so a call that finds the victim already
                // gone still proves that the site was reached.
                ++*ran;
                if (Node* v = victim->get())
                    v->destroy();
            });
            // Without this a row whose handler is not called would pass, having ended nothing.
            EXPECT_GT(*ran, 0) << label << ": the site's handler runs";
            w.checkSurvivors(label);
        }
    }
}

// A focus handler that ends the area about to become the focus or over target: it is not made
// one, and the scene's next moves work.
TEST_F(CalloutSweepScene, AnAreaEndedDuringItsOwnMoveIsNotMadeTheTarget)
{
    // Runs the same scenario for focus and for hover, which have separate setters, handlers and
    // target fields.
    struct Case
    {
        const char* what;
        bool hover;
    };
    const Case cases[] = {{"focus", false}, {"over", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        World w;
        Interact* next = w.other;
        if (c.hover)
        {
            w.scene->setOver(w.self);
            w.self->onOuts.push_back([next](InputEvent&) { next->destroy(); });
            w.scene->setOver(next);
            // The area that was about to take over died while self was leaving. Self has already
            // been left, so the target is none, neither the dead area nor self again.
            EXPECT_EQ(w.scene->over, nullptr);
            w.scene->setOver(w.self);
            EXPECT_EQ(w.scene->over, w.self);
        }
        else
        {
            w.scene->setFocus(w.self);
            w.self->onFocusLosts.push_back([next](InputEvent&) { next->destroy(); });
            w.scene->setFocus(next);
            EXPECT_EQ(w.scene->focus, nullptr);
            // The handler holds a raw pointer to the area it has ended, so it has to go before
            // self can be focused, and perhaps left, once more.
            w.self->onFocusLosts.clear();
            w.scene->setFocus(w.self);
            EXPECT_EQ(w.scene->focus, w.self);
        }
    }
}

// ---- Resize, agents, walks and render hooks -------------------------------------------------

// scene > parent > self > child, with a sibling of the parent resized after them.
struct Tree
{
    // Members are initialised in the order they are declared, so each node must stay below the
    // node it takes as parent, and the watch below the scene.
    Scene* scene = makeScene();
    Node* bystander = new Node(scene);
    Node* parent = new Node(scene);
    Node* self = new Node(parent);
    Node* child = new Node(self);
    int bystanderResizes = 0;
    int updates = 0;
    std::unique_ptr<NodeWatch> sceneW = std::make_unique<NodeWatch>(scene);

    // Both callbacks hold this Tree's address and count into its members, so a Tree must not be
    // copied or moved once built.
    Tree()
    {
        bystander->getResizeSignal().add([this](const Vantu::Vector2&) { ++bystanderResizes; });
        bystander->bhv = [this](Node*) { ++updates; };
        // Index 0: resized last, updated last.
        scene->setChildIndex(bystander, 0);
    }
    // The nodes were hung under the scene and are not freed one by one. If a site has ended the
    // scene, the watch is null and there is nothing to do.
    ~Tree()
    {
        if (Node* s = sceneW->get())
            delete s;
    }
    Node* victim(const std::string& who) const
    {
        if (who == "self")
            return self;
        if (who == "parent")
            return parent;
        if (who == "child")
            return child;
        return scene;
    }
    // When the scene itself was the victim there is no survivor to ask, and the row then rests on
    // the memory checks alone. Otherwise the bystander must be reached once by a resize and once
    // by a frame.
    void checkSurvivors(const std::string& label)
    {
        SCOPED_TRACE(label);
        auto* s = sceneW->as<Scene>();
        if (!s)
            return;
        const int resized = bystanderResizes;
        // A size used neither by the scene's creation (1600 by 900) nor by the resize rows (320 by
        // 200), so it is a real change whichever row ran before.
        s->onResize(Vantu::Vector2(640, 480));
        EXPECT_EQ(bystanderResizes, resized + 1) << "the next resize reaches the survivors";
        const int updated = updates;
        s->update(0.016);
        EXPECT_EQ(updates, updated + 1) << "the next frame updates";
    }
};

struct TreeSite
{
    const char* name;
    std::function<void(Tree&, const std::function<void()>& end)> run;
};

// Crosses each site with both ways of ending and each victim, again on a new Tree. A delete frees
// the node at once, underneath the functions that called the handler, so the callers may not read
// it when the handler returns.
TEST_F(CalloutSweepScene, ResizeAgentWalkAndRenderCallbacksEndingTheirWorld)
{
    const TreeSite sites[] = {
        {"resize signal",
         [](Tree& t, const std::function<void()>& end) {
             t.self->getResizeSignal().add([end](const Vantu::Vector2&) { end(); });
             t.scene->onResize(Vantu::Vector2(320, 200));
         }},
        {"child's resize signal",
         [](Tree& t, const std::function<void()>& end) {
             // One level lower than the row above: ending self or the parent now removes an
             // ancestor of the node whose handler is running, not just the node itself or what
             // lies above it.
             t.child->getResizeSignal().add([end](const Vantu::Vector2&) { end(); });
             t.scene->onResize(Vantu::Vector2(320, 200));
         }},
        {"node agent",
         [](Tree& t, const std::function<void()>& end) {
             auto* a = new r2::NodeAgent(t.self);
             a->onUpdate = [end](Node*, double) { end(); };
             t.self->addAgent(a);
             // A second agent of the list runs after the first, if the list still lives.
             auto* b = new r2::NodeAgent(t.self);
             b->onUpdate = [](Node*, double) {};
             t.self->addAgent(b);
             t.scene->update(0.016);
         }},
        {"agent list's own callable",
         [](Tree& t, const std::function<void()>& end) {
             // An agent is added first so that the node has a list to carry the callable. If the
             // list were missing, the assertion would return only from this lambda, and the sweep
             // would go on to check the survivors.
             auto* a = new r2::NodeAgent(t.self);
             t.self->addAgent(a);
             ASSERT_NE(t.self->agents, nullptr);
             t.self->agents->onUpdate = [end](Node*, double) { end(); };
             t.scene->update(0.016);
         }},
        {"traverse visitor",
         [](Tree& t, const std::function<void()>& end) {
             // The node's address is copied out of the Tree and merely compared, so the visitor
             // reads nothing from a node that may already be gone.
             Node* self = t.self;
             t.scene->traverse([self, end](Node* n) {
                 if (n == self)
                     end();
             });
         }},
        {"reverse traverse visitor",
         [](Tree& t, const std::function<void()>& end) {
             // Triggered at the deepest node, so that self, the parent and the scene are all
             // ancestors of the place the walk has reached.
             Node* child = t.child;
             t.scene->traverseReverse([child, end](Node* n) {
                 if (n == child)
                     end();
             });
         }},
        {"tagged traverse visitor",
         [](Tree& t, const std::function<void()>& end) {
             // Two nodes carry the tag, so the walk may still have a match ahead of it when the
             // first call has ended something, possibly that very match.
             t.self->addTag("mark");
             t.child->addTag("mark");
             t.scene->traverseTagged(
                 [end](Node*) {
                     end();
                     return true;
                 },
                 "mark");
         }},
        {"find predicate",
         [](Tree& t, const std::function<void()>& end) {
             Node* self = t.self;
             // The predicate refuses every node it is shown, so the search must come back with
             // null, whatever was ended on the way.
             EXPECT_EQ(t.parent->findFirst([self, end](Node* n) {
                 if (n == self)
                     end();
                 return false;
             }),
                       nullptr);
         }},
        {"find predicate on the node itself",
         [](Tree& t, const std::function<void()>& end) {
             // The predicate accepts the node it may just have ended. The search therefore cannot
             // simply return the node it was testing; it has to know whether that node still
             // lives.
             Node* found = t.self->findFirst([end](Node*) {
                 end();
                 return true;
             });
             // Whatever it hands back lives (ASan reads it).
             if (found)
             {
                 EXPECT_NE(found->uid, 0u);
             }
         }},
        {"scene agent",
         [](Tree& t, const std::function<void()>& end) {
             // Owned by the scene's list: freed with it.
             rd::AnonAgent::create(&t.scene->agents, [end](double) { end(); })->deleteSelf = true;
             // A second agent of the list runs after the first, if the list still lives.
             rd::AnonAgent::create(&t.scene->agents, [](double) {})->deleteSelf = true;
             t.scene->update(0.016);
         }},
        {"behaviour",
         [](Tree& t, const std::function<void()>& end) {
             // The callable is stored in the node it may end. Deleting the node while the callable
             // runs would destroy it in the middle of its own call, unless the caller keeps it
             // alive.
             t.self->bhv = [end](Node*) { end(); };
             t.scene->update(0.016);
         }},
        {"dispose handler",
         [](Tree& t, const std::function<void()>& end) {
             t.self->onDispose.add([end] { end(); });
             // Disposed, it leaves the tree: what is left of it is freed here.
             const NodeWatch self(t.self);
             // The watch is taken before the disposal, because the handler may free the node and
             // leave the Tree's pointer dangling. If it did, the watch gives null and the delete
             // below does nothing.
             t.self->dispose();
             delete self.get();
         }},
        {"delete handler",
         [](Tree& t, const std::function<void()>& end) {
             // With self as the victim the handler is asked to end a node whose deletion is
             // already under way. With the parent or the scene it ends an ancestor from inside
             // that deletion.
             t.self->onDelete.add([end] { end(); });
             delete t.self;
         }},
        {"pre-render hook",
         [](Tree& t, const std::function<void()>& end) {
             t.scene->preRenderHooks.push_back([end](Vantu::Graphic*) { end(); });
             // The empty second hook gives the loop something to continue with. The list belongs
             // to the scene, so moving on to the next entry after the scene has ended would read
             // freed memory.
             t.scene->preRenderHooks.push_back([](Vantu::Graphic*) {});
             // No graphic is needed, as the hooks ignore their argument; what matters is how the
             // render goes on after them.
             t.scene->render(nullptr);
         }},
        {"context hook",
         [](Tree& t, const std::function<void()>& end) {
             t.scene->contextHooks.push_back([end](r2::RenderContext*) { end(); });
             t.scene->render(nullptr);
         }},
        {"post-clear hook",
         [](Tree& t, const std::function<void()>& end) {
             t.scene->postClearHooks.push_back([end](r2::RenderContext*) { end(); });
             t.scene->render(nullptr);
         }},
        {"post-render hook",
         [](Tree& t, const std::function<void()>& end) {
             t.scene->postRenderHooks.push_back([end](r2::RenderContext*) { end(); });
             t.scene->postRenderHooks.push_back([](r2::RenderContext*) {});
             t.scene->render(nullptr);
         }},
        {"pre-update hook",
         [](Tree& t, const std::function<void()>& end) {
             t.scene->preUpdateHooks.push_back([end](double) { end(); });
             // As with the pre-render hooks, a second entry makes the loop return to the list
             // after the first one has run.
             t.scene->preUpdateHooks.push_back([](double) {});
             t.scene->update(0.016);
         }},
    };
    // Ended by destroy, and (where the caller can tell) by an outright delete.
    struct Ending
    {
        const char* name;
        bool erase;
    };
    const Ending endings[] = {{"destroys", false}, {"deletes", true}};
    const char* victims[] = {"self", "parent", "scene", "child"};
    for (const TreeSite& site : sites)
    {
        for (const Ending& ending : endings)
        {
            for (const char* who : victims)
            {
                const std::string label = std::string(site.name) + " " + ending.name + " " + who;
                Tree t;
                // The watch is shared with the callback because handlers stay on the nodes until
                // the Tree, declared before it, is destroyed.
                auto victim = std::make_shared<NodeWatch>(t.victim(who));
                const bool erase = ending.erase;
                site.run(t, [victim, erase]() {
                    // Asked anew at each call. The handler stays armed during the survivors'
                    // check, whose resize and update can fire it again, and tagged walks can call
                    // it twice; once the victim has gone, further calls do nothing.
                    Node* v = victim->get();
                    if (!v)
                        return;
                    if (erase)
                        delete v;
                    else
                        v->destroy();
                });
                t.checkSurvivors(label);
            }
        }
    }
}

// The render hooks of the early-depth scene end it the same way.
TEST_F(CalloutSweepScene, EarlyDepthRenderHooksEndingTheScene)
{
    // The last name is handled by the final else below, so a new name needs its own branch or it
    // would be armed as a post-render hook.
    const char* hooks[] = {"pre", "context", "postClear", "postRender"};
    for (const char* hook : hooks)
    {
        SCOPED_TRACE(hook);
        auto* s = new r2::EarlyDepthScene();
        const std::string h = hook;
        auto end = [s]() { s->destroy(); };
        if (h == "pre")
            s->preRenderHooks.push_back([end](Vantu::Graphic*) { end(); });
        else if (h == "context")
            s->contextHooks.push_back([end](r2::RenderContext*) { end(); });
        else if (h == "postClear")
            s->postClearHooks.push_back([end](r2::RenderContext*) { end(); });
        else
            s->postRenderHooks.push_back([end](r2::RenderContext*) { end(); });
        // Taken before the render, since the raw pointer cannot be used afterwards. The test has
        // no delete of its own: the hook's destroy is what frees the scene, and the watch proves
        // that it ran.
        const NodeWatch watch(s);
        s->render(nullptr);
        EXPECT_EQ(watch.get(), nullptr);
    }
}

// ---- Ending, emptying and moving nodes -----------------------------------------------------

// A node's destroy, delete, dispose and emptying, while a destroy or dispose handler of the node
// or of its child ends the node again, its parent, its scene, a sibling or a child.
TEST_F(CalloutSweepScene, EndingAndEmptyingSurviveHandlersEndingTheirWorld)
{
    // Each row names a kind of node and says how to make one under a given parent. The casts bring
    // the different classes to the common base. The trailing true marks the kinds taken from a
    // pool instead of being created with new.
    sweep::sweepEndings({
        {"node", [](Node* p) { return new Node(p); }},
        {"scene", [](Node* p) { return static_cast<Node*>(new Scene(p)); }},
        {"batch", [](Node* p) { return static_cast<Node*>(new r2::Batch(p)); }},
        {"graphics", [](Node* p) { return static_cast<Node*>(new r2::Graphics(p)); }},
        {"interactive area", [](Node* p) { return static_cast<Node*>(new Interact(10.0f, 10.0f, p)); }},
        {"pooled node", [](Node* p) { return Node::fromPool(p); }, true},
        {"pooled batch", [](Node* p) { return static_cast<Node*>(r2::Batch::fromPool(p)); }, true},
        {"pooled graphics", [](Node* p) { return static_cast<Node*>(r2::Graphics::fromPool(p)); }, true},
        {"pooled area", [](Node* p) { return static_cast<Node*>(Interact::fromPool(10, 10, p)); }, true},
    });
}

// Adding, removing and reordering, while a hierarchy hook of either party ends one of them or
// their world.
TEST_F(CalloutSweepScene, HierarchyMovesSurviveHooksEndingTheirWorld)
{
    using sweep::Hooked;
    using sweep::HookFn;
    // The same idea with classes wrapped to report their hierarchy hooks: the hook comes first,
    // followed by the arguments the plain class takes. It is held by shared pointer, so the node
    // keeps the hook alive for as long as it holds it.
    sweep::sweepHooks({
        {"node", [](Node* p, std::shared_ptr<HookFn> h) { return static_cast<Node*>(new Hooked<Node>(h, p)); }},
        {"interactive area",
         [](Node* p, std::shared_ptr<HookFn> h) {
             return static_cast<Node*>(new Hooked<Interact>(h, 10.0f, 10.0f, p));
         }},
        {"scene", [](Node* p, std::shared_ptr<HookFn> h) { return static_cast<Node*>(new Hooked<Scene>(h, p)); }},
    });
}

// A focus-lost or out handler that moves the focus or the hover again: each area loses it once,
// nothing recurses, and the move the handler asked for is the one that holds.
TEST_F(CalloutSweepScene, ALeavingHandlerThatMovesTheTargetAgain)
{
    // One behaviour of the leaving area, and the target that must hold once everything has
    // returned.
    struct Case
    {
        const char* name;
        bool hover;
        // What the leaving area's handler does; the move that started it goes to `other`.
        std::function<void(World&)> again;
        // One of self, other, third or none; it is turned into a pointer only after the moves are
        // done.
        const char* expected;
        // Asked again at every leave, not only the first (a handler that never lets go).
        bool everyTime = false;
    };
    // A move requested during the leave beats the one that caused it: with "focus to a third" the
    // other area does not end up with the focus. Blurring is different, since self is already
    // losing the focus and has nothing left to give up, so the move to the other area stands.
    const Case cases[] = {
        {"focus to a third", false, [](World& w) { w.scene->setFocus(w.third); }, "third"},
        {"focus to none", false, [](World& w) { w.scene->setFocus(nullptr); }, "none"},
        {"blur", false, [](World& w) { w.self->blur(); }, "other"},
        {"blur, every time", false, [](World& w) { w.self->blur(); }, "other", true},
        {"focus back, every time", false, [](World& w) { w.self->focus(); }, "self", true},
        {"focus back", false, [](World& w) { w.self->focus(); }, "self"},
        {"push on a third", false, [](World& w) { sendTo(*w.scene, rs::EIK_Push, 305, 5); }, "third"},
        {"over to a third", true, [](World& w) { w.scene->setOver(w.third); }, "third"},
        {"over to none", true, [](World& w) { w.scene->setOver(nullptr); }, "none"},
        {"over back", true, [](World& w) { w.scene->setOver(w.self); }, "self"},
    };
    // Each case is started both by calling the setter and by an event sent through the owner, as
    // the two reach the move by different paths.
    const char* entries[] = {"set", "push"};
    for (const Case& c : cases)
    {
        for (const char* entry : entries)
        {
            SCOPED_TRACE(std::string(c.name) + " from a " + entry);
            World w;
            std::map<Node*, int> lost;
            std::map<Node*, int> gained;
            for (Interact* a : {w.self, w.other, w.third})
            {
                // These counters are attached before the handler that moves the target again, so a
                // loss is already recorded when the nested move begins.
                auto& leaving = c.hover ? a->onOuts : a->onFocusLosts;
                leaving.push_back([&lost, a](InputEvent&) { ++lost[a]; });
                if (!c.hover)
                    a->onFocuses.push_back([&gained, a](InputEvent&) { ++gained[a]; });
            }
            auto again = c.again;
            bool armed = true;
            const bool everyTime = c.everyTime;
            auto& leaving = c.hover ? w.self->onOuts : w.self->onFocusLosts;
            leaving.push_back([&w, &armed, again, everyTime](InputEvent&) {
                // Once, unless asked: the scene itself must send no second leave.
                if (!armed)
                    return;
                // Set before the nested move is made, so a second leave arriving inside it already
                // finds the handler disarmed, unless the case wants it to act each time.
                armed = everyTime;
                again(w);
            });
            // Done after the counters are in place, so the focus that self is given here counts as
            // its first gain. The balance checked below depends on that.
            if (c.hover)
                w.scene->setOver(w.self);
            else
                w.scene->setFocus(w.self);
            // For hover the event is an over rather than a push, despite the entry's name. In both
            // cases the point lies in the other area, so either entry asks for the same move.
            if (std::string(entry) == "push")
                sendTo(*w.owner, c.hover ? rs::EIK_Over : rs::EIK_Push, 105, 5);
            else if (c.hover)
                w.scene->setOver(w.other);
            else
                w.scene->setFocus(w.other);
            Node* target = c.hover ? w.scene->over : w.scene->focus;
            const std::string expected = c.expected;
            // Any name but the first three, here "none", gives a null target.
            Node* want = expected == "self"    ? static_cast<Node*>(w.self)
                         : expected == "other" ? static_cast<Node*>(w.other)
                         : expected == "third" ? static_cast<Node*>(w.third)
                                               : nullptr;
            EXPECT_EQ(target, want) << "the scene ends on " << (target ? target->name.c_str() : "none");
            for (Interact* a : {w.self, w.other, w.third})
            {
                // Holds for the handlers that act every time as well: a scene that sent self a
                // second leave would exceed the limit, or recurse without end.
                EXPECT_LE(lost[a], 1) << a->name.c_str() << " lost it " << lost[a] << " times";
                if (!c.hover)
                {
                    // Gains and losses must pair up, leaving one gain open for the holder. In
                    // "focus back" self gains twice and loses once, 2 - 1 = 1, and holds the
                    // focus; an area that was never involved stays at 0 - 0.
                    const bool holds = w.scene->focus == a;
                    EXPECT_EQ(gained[a] - lost[a], holds ? 1 : 0)
                        << a->name.c_str() << " gained " << gained[a] << " and lost " << lost[a];
                }
            }
            // The handlers refer to the maps and the flag above, which are destroyed before the
            // World. Clearing them first keeps a leave sent while the World is freed from reaching
            // those variables.
            for (Interact* a : {w.self, w.other, w.third})
            {
                a->onOuts.clear();
                a->onFocusLosts.clear();
                a->onFocuses.clear();
            }
        }
    }
}

// An area class whose own leave handlers end something: disposing the focused and hovered area
// sends it both leaves, and the disposal touches nothing that they ended.
class LeavingArea : public Interact
{
public:
    using Interact::Interact;
    // Called at either leave, and it may free this very area. That is why both overrides call the
    // base class first and make this their last statement: nothing of the area may be read after
    // it.
    std::function<void()> onLeave;
    void onFocusLost(InputEvent& e) override
    {
        Interact::onFocusLost(e);
        if (onLeave)
            onLeave();
    }
    void onOut(InputEvent& e) override
    {
        Interact::onOut(e);
        if (onLeave)
            onLeave();
    }
};

// Here the end comes from inside the area's own virtual methods, not from handlers in its lists,
// while its disposal is running.
TEST_F(CalloutSweepScene, DisposingAnAreaWhoseLeaveHandlersEndTheirWorld)
{
    const char* victims[] = {"self", "parent", "scene"};
    const char* forms[] = {"destroys", "deletes"};
    for (const char* who : victims)
    {
        for (const char* form : forms)
        {
            SCOPED_TRACE(std::string(form) + " " + who);
            Scene* scene = makeScene();
            scene->stopListening();
            auto* parent = new Node(scene);
            auto* area = new LeavingArea(10.0f, 10.0f, parent);
            const NodeWatch sceneW(scene);
            const NodeWatch areaW(area);
            const std::string w = who;
            auto victim = std::make_shared<NodeWatch>(w == "self"     ? static_cast<Node*>(area)
                                                      : w == "parent" ? parent
                                                                      : static_cast<Node*>(scene));
            const bool erase = std::string(form) == "deletes";
            // Both leaves call this. If the first has ended the victim, the watch gives null and
            // the second does nothing.
            area->onLeave = [victim, erase] {
                if (Node* v = victim->get())
                {
                    if (erase)
                        delete v;
                    else
                        v->destroy();
                }
            };
            // The area is made both focus and hover target, so the disposal has two leaves to send
            // and must survive the first one ending its world.
            scene->setFocus(area);
            scene->setOver(area);
            area->dispose();
            // The area may have outlived its disposal. The scene, if it lives, must then have let
            // go of it in both fields. Without a parent the area has no owner left and is freed
            // here; with one it is left to its parent.
            if (Node* a = areaW.get())
            {
                auto* s = sceneW.as<Scene>();
                EXPECT_TRUE(!s || (s->focus != a && s->over != a)) << "the disposed area is still a target";
                if (!a->parent)
                    delete a;
            }
            // Freed last, as the check above still reads its targets.
            if (Node* s = sceneW.get())
                delete s;
        }
    }
}

} // namespace

// A scene's update and render hooks that end the scene (or the node holding it) and then go on
// reading their own captures: each hook must still be alive until it returns.
TEST_F(CalloutSweepScene, SceneHooksEndingTheirSceneReadTheirOwnCaptures)
{
    // The first two names are driven by an update, the rest by a render; the choice is made
    // further down, so a new name must be added there as well.
    const char* hooks[] = {"preUpdate", "postUpdate", "preRender", "context", "postClear", "postRender"};
    const char* victims[] = {"scene", "parent"};
    const char* endings[] = {"destroys", "deletes"};
    for (const char* hook : hooks)
    {
        for (const char* victim : victims)
            for (const char* ending : endings)
            {
                SCOPED_TRACE(std::string(hook) + " " + ending + " its " + victim);
                // The scene is placed under a plain node so that the end can also come from above,
                // by ending the node that holds it.
                auto* parent = new Node();
                auto* s = new r2::EarlyDepthScene();
                parent->addChild(s);
                Node* target = std::string(victim) == "scene" ? static_cast<Node*>(s) : parent;
                // The count lives on the heap with an owner here and one in each copy of the
                // closure. It can thus be read once the scene and its hooks are gone, while the
                // closure's own pointer is lost if the hook is destroyed too early.
                auto ran = std::make_shared<int>(0);
                const bool erase = std::string(ending) == "deletes";
                auto end = [target, ran, erase]() {
                    if (erase)
                        delete target;
                    else
                        target->destroy();
                    ++*ran; // read after the end: the hook's captures must outlive it
                };
                const std::string h = hook;
                if (h == "preUpdate")
                    s->preUpdateHooks.push_back([end](double) { end(); });
                else if (h == "postUpdate")
                    s->postUpdateHooks.push_back([end](double) { end(); });
                else if (h == "preRender")
                    s->preRenderHooks.push_back([end](Vantu::Graphic*) { end(); });
                else if (h == "context")
                    s->contextHooks.push_back([end](r2::RenderContext*) { end(); });
                else if (h == "postClear")
                    s->postClearHooks.push_back([end](r2::RenderContext*) { end(); });
                else
                    s->postRenderHooks.push_back([end](r2::RenderContext*) { end(); });
                const NodeWatch watchScene(s);
                const NodeWatch watchParent(parent);
                // Updates start at the parent, so its own update is also running when the hook
                // ends it. Renders are called on the scene itself.
                if (h == "preUpdate" || h == "postUpdate")
                    parent->update(0.016);
                else
                    s->render(nullptr);
                // Exactly once: the hook ends a raw pointer without asking whether it still lives,
                // so a second call would end a freed node.
                EXPECT_EQ(*ran, 1);
                // The scene must be gone with either victim, as ending the parent takes its child
                // along.
                EXPECT_EQ(watchScene.get(), nullptr);
                // The parent is left over when only the scene was ended. When the parent was the
                // victim, its watch is null.
                if (Node* p = watchParent.get())
                    p->destroy();
            }
    }
}
