// Scenes without a GPU: the camera and its snapping, the event mapping through the scene's
// size and camera, dispatch to interactive areas (order, bounds, stop rules, focus, hover, key
// events), the order of registration, dependent scenes and their lifetimes, the frame's update
// and the render sequence over a context without a draw interface.

#include "r2/Scene.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "r2/EarlyDepthScene.h"
#include "r2/Interact.h"
#include "r2/RenderContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scene_test {

using r2::Scene;
using rs::InputEvent;

std::vector<std::string> g_log;

// An area that logs what it receives and decides about propagation as told.
class Area : public r2::Interact
{
public:
    Area(const char* label, r2::Node* p, float w = 10, float h = 10) : Interact(p), tag(label)
    {
        rectWidth = w;
        rectHeight = h;
    }
    void handleEvent(InputEvent& e) override
    {
        g_log.push_back(tag + " " + (rs::inputEventKindName(e.kind) + 4)); // without "EIK_"
        lastX = e.x;
        lastY = e.y;
        if (setStop)
        {
            e.propagationSet = true;
            e.propagationStop = stopIt ? 1 : 0;
        }
        if (onHandle)
            onHandle(e);
    }
    bool acceptsEvent(InputEvent&) override { return accepts; }

    std::string tag;
    bool setStop = true;
    bool stopIt = true;
    bool accepts = true;
    float lastX = 0, lastY = 0;
    std::function<void(InputEvent&)> onHandle;
};

class SceneTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        g_log.clear();
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        m_devices->setResolution(1600, 900);
    }
    void TearDown() override
    {
        m_devices.reset();
        g_log.clear();
        FrameHarness::TearDown();
    }
    static InputEvent push(float x, float y) { return InputEvent(rs::EIK_Push, x, y); }

    std::unique_ptr<Vantu::DeviceMgr> m_devices;
};

// ---- Camera --------------------------------------------------------------------------------

TEST_F(SceneTest, CameraSnapsToWholePixels)
{
    struct Case
    {
        float zoom, pos, expected;
    };
    const Case cases[] = {
        {2, 10.3f, -10.5f},  // round(20.6) = 21 pixels
        {2, 10.25f, -10.5f}, // round(20.5) = 21: halves away from zero
        {2, -10.25f, 10.5f},
        {1, 3.4f, -3.0f},
    };
    for (const Case& c : cases)
    {
        Scene s;
        s.setCameraScale(c.zoom, c.zoom);
        s.setCameraPos(c.pos, 0);
        s.setupCamera(nullptr);
        // view = scale x translation: the x translation is zoom x snapped position.
        EXPECT_FLOAT_EQ(s.view.m[3], c.zoom * c.expected) << c.pos;
    }
}

TEST_F(SceneTest, DepthRangeAndReset)
{
    Scene s;
    EXPECT_FLOAT_EQ(s.getDepthRange(), 32768.0f);
    EXPECT_FLOAT_EQ(s.setDepthRange(1024), -1.0f / 1024);
    s.setCameraScale(3);
    s.setCameraPos(5, 5);
    s.resetCamera();
    EXPECT_FLOAT_EQ(s.getDepthRange(), 32768.0f) << "reset keeps a usable depth scale";
    EXPECT_EQ(s.cameraScale.x, 1.0f);
    EXPECT_EQ(s.cameraPos.x, 0.0f);

    s.setValue(rs::VCustom0, 7);
    s.setValue(rs::VCustom4, 2);
    EXPECT_EQ(s.cameraPos.x, 7.0f);
    EXPECT_EQ(s.getValue(rs::VCustom4), 2.0);
    s.setValue(rs::VX, 3);
    EXPECT_EQ(s.x, 3.0);
}

TEST_F(SceneTest, SetupCameraBuildsThePixelProjection)
{
    Scene s;
    r2::RenderContext ctx;
    s.setupCamera(&ctx, 400, 200);
    // Pixel (0, 0) is the top-left clip corner, (400, 200) the bottom-right.
    const Vantu::Vector3 tl = ctx.projection.transformPoint(Vantu::Vector3(0, 0, 0));
    const Vantu::Vector3 br = ctx.projection.transformPoint(Vantu::Vector3(400, 200, 0));
    EXPECT_NEAR(tl.x, -1, 1e-6);
    EXPECT_NEAR(tl.y, 1, 1e-6);
    EXPECT_NEAR(br.x, 1, 1e-6);
    EXPECT_NEAR(br.y, -1, 1e-6);
    EXPECT_EQ(ctx.model.m[3], 0.0f);
}

// ---- Event mapping -------------------------------------------------------------------------

TEST_F(SceneTest, TransformEvent)
{
    Scene s;
    s.setSceneSize(426, 240);
    InputEvent out;
    ASSERT_TRUE(s.transformEvent(out, InputEvent(rs::EIK_Move, 800, 450)));
    EXPECT_NEAR(out.x, 213, 1e-3);
    EXPECT_NEAR(out.y, 120, 1e-3);

    // The scene node's own position and scale, then the camera.
    s.x = 100;
    s.scaleX = 2;
    s.setCameraPos(10, 0);
    s.setupCamera(nullptr);
    ASSERT_TRUE(s.transformEvent(out, InputEvent(rs::EIK_Move, 900, 0)));
    EXPECT_NEAR(out.x, (900 - 100) * (426.0 / 1600) / 2 + 10, 1e-3);

    // No inverse: refused, never NaN.
    s.scaleX = 0;
    EXPECT_FALSE(s.transformEvent(out, InputEvent(rs::EIK_Move, 10, 10)));
    EXPECT_FALSE(std::isnan(out.x));
    s.scaleX = 1;
    m_devices->setResolution(0, 0);
    EXPECT_FALSE(s.transformEvent(out, InputEvent(rs::EIK_Move, 10, 10)));
    Area a("a", &s);
    InputEvent e = push(1, 1);
    EXPECT_FALSE(s.handleEvent(e)) << "pointer events are dropped";
    EXPECT_TRUE(g_log.empty());
}

// ---- Dispatch ------------------------------------------------------------------------------

class DispatchTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // Scene units equal window pixels.
        scene = std::make_unique<Scene>();
        scene->setSceneSize(1600, 900);
    }
    void TearDown() override
    {
        scene.reset();
        SceneTest::TearDown();
    }
    bool send(InputEvent e) { return scene->handleEvent(e); }

    std::unique_ptr<Scene> scene;
};

TEST_F(DispatchTest, TopMostFirstAndStopRules)
{
    auto* below = new Area("below", scene.get());
    auto* above = new Area("above", scene.get());
    ASSERT_EQ(scene->interactives, (std::vector<r2::Node*>{above, below}));

    EXPECT_TRUE(send(push(5, 5)));
    EXPECT_EQ(g_log, (std::vector<std::string>{"above Push"}));

    // propagationSet alone lets the nodes below have it.
    g_log.clear();
    above->stopIt = false;
    EXPECT_TRUE(send(push(5, 5)));
    EXPECT_EQ(g_log, (std::vector<std::string>{"above Push", "below Push"}));

    // Positions in the node's own space.
    below->setPos(2, 3);
    g_log.clear();
    send(push(5, 5));
    EXPECT_EQ(below->lastX, 3);
    EXPECT_EQ(below->lastY, 2);
}

// A camera flattened in depth still maps the plane, and a zero zoom never makes the view NaN.
TEST_F(DispatchTest, ZeroCameraScalesKeepInputAndAFiniteView)
{
    auto* a = new Area("a", scene.get());
    a->setStop = false;
    scene->cameraScale.z = 0.0f;
    scene->setupCamera(nullptr);
    g_log.clear();
    EXPECT_TRUE(send(push(5, 5)));
    EXPECT_EQ(g_log, (std::vector<std::string>{"a Push"}));
    InputEvent out;
    scene->cameraScale = Vantu::Vector3(2.0f, 2.0f, 0.0f);
    scene->setupCamera(nullptr);
    ASSERT_TRUE(scene->transformEvent(out, InputEvent(rs::EIK_Move, 10, 6)));
    EXPECT_NEAR(out.x, 5, 1e-4);
    EXPECT_NEAR(out.y, 3, 1e-4);

    for (const Vantu::Vector3 scale : {Vantu::Vector3(0, 1, -0.001f), Vantu::Vector3(1, 0, -0.001f)})
    {
        scene->cameraScale = scale;
        scene->setCameraPos(10.3f, 4.7f);
        scene->setupCamera(nullptr);
        Vantu::Matrix44 view;
        scene->getViewMatrix(view);
        for (float v : view.m)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_FALSE(scene->transformEvent(out, InputEvent(rs::EIK_Move, 10, 6))) << "nothing to invert";
    }
}

TEST_F(DispatchTest, BoundsEdgesVisibilityAndAcceptance)
{
    auto* a = new Area("a", scene.get());
    a->setStop = false;
    struct Case
    {
        float x, y;
        bool reached;
    };
    const Case cases[] = {{0, 0, true}, {9.99f, 9.99f, true}, {10, 5, false}, {5, 10, false}, {-0.01f, 5, false}};
    for (const Case& c : cases)
    {
        g_log.clear();
        send(push(c.x, c.y));
        EXPECT_EQ(!g_log.empty(), c.reached) << c.x << ", " << c.y;
    }
    // A hidden ancestor, a refusing filter; a boundless area takes events anywhere.
    auto* group = new r2::Node(scene.get());
    auto* inside = new Area("inside", group);
    inside->setStop = false;
    group->visible = false;
    g_log.clear();
    send(push(5, 5));
    EXPECT_EQ(g_log, (std::vector<std::string>{"a Push"}));
    a->accepts = false;
    inside->boundless = true;
    group->visible = true;
    g_log.clear();
    send(push(500, 500));
    EXPECT_EQ(g_log, (std::vector<std::string>{"inside Push"}));
}

TEST_F(DispatchTest, FocusOverAndKeys)
{
    auto* a = new Area("a", scene.get());
    auto* b = new Area("b", scene.get());
    b->setPos(100, 0);
    scene->setFocus(a);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a Focus"}));

    // A push some node handles keeps the focus; a push on nothing removes it.
    g_log.clear();
    send(push(105, 5));
    EXPECT_EQ(scene->focus, a);
    send(push(500, 500));
    EXPECT_EQ(scene->focus, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"b Push", "a FocusLost"}));

    // The hover target leaves when the pointer does.
    scene->setOver(b);
    g_log.clear();
    send(InputEvent(rs::EIK_Move, 5, 5));
    EXPECT_EQ(g_log, (std::vector<std::string>{"b Out", "a Move"}));
    EXPECT_EQ(scene->over, nullptr);

    // Keys reach every area wherever the pointer is, and never end the walk.
    g_log.clear();
    InputEvent key(rs::EIK_KeyDown, 9999, 9999);
    EXPECT_FALSE(scene->handleEvent(key));
    EXPECT_EQ(g_log, (std::vector<std::string>{"b KeyDown", "a KeyDown"}));
}

TEST_F(DispatchTest, ChangesDuringADispatch)
{
    auto* a = new Area("a", scene.get());
    auto* b = new Area("b", scene.get());
    auto* c = new Area("c", scene.get());
    for (Area* n : {a, b, c})
        n->setStop = false;
    // c (top-most) destroys b: b is not visited afterwards.
    c->onHandle = [&](InputEvent&) { b->destroy(); };
    send(push(5, 5));
    EXPECT_EQ(g_log, (std::vector<std::string>{"c Push", "a Push"}));

    // A handler that dispatches into the same scene again, and queues events while
    // processEvents runs: those wait for the next call.
    g_log.clear();
    c->onHandle = [&](InputEvent& e) {
        if (e.kind != rs::EIK_Push)
            return;
        InputEvent nested(rs::EIK_Release, 5, 5);
        scene->handleEvent(nested);
        for (int i = 0; i < 64; ++i)
        {
            InputEvent queued(rs::EIK_Move, 5, 5);
            scene->onEvent(queued);
        }
    };
    InputEvent first = push(5, 5);
    scene->onEvent(first);
    scene->processEvents();
    EXPECT_EQ(g_log, (std::vector<std::string>{"c Push", "c Release", "a Release", "a Push"}));
    EXPECT_EQ(scene->eventQueue.size(), 64u);
    c->onHandle = nullptr;
    g_log.clear();
    scene->processEvents();
    EXPECT_EQ(g_log.size(), 128u);
    EXPECT_TRUE(scene->eventQueue.empty());
}

// Plain areas keep their boxes in scene space from one event to the next: every change to the
// area or to its parent, between events or by a handler during one, is still seen.
TEST_F(DispatchTest, PlainAreasFollowChangesToThemAndTheirParents)
{
    using Change = std::function<void(r2::Node & group, r2::Interact & area)>;
    struct Case
    {
        const char* name;
        Change change;
        bool reached;
    };
    const Case cases[] = {
        {"nothing", [](r2::Node&, r2::Interact&) {}, true},
        {"the area moved", [](r2::Node&, r2::Interact& a) { a.x = 50; }, false},
        {"the area moved within reach", [](r2::Node&, r2::Interact& a) { a.y = -4; }, true},
        {"the area shrunk", [](r2::Node&, r2::Interact& a) { a.rectWidth = 4; }, false},
        {"the area scaled", [](r2::Node&, r2::Interact& a) { a.scaleY = 0.25; }, false},
        {"the area turned", [](r2::Node&, r2::Interact& a) { a.rotation = M_PI; }, false},
        {"the parent moved", [](r2::Node& g, r2::Interact&) { g.x = 100; }, false},
        {"the parent scaled", [](r2::Node& g, r2::Interact&) { g.setScale(0.1, 0.1); }, false},
        {"the parent moved and synced",
         [](r2::Node& g, r2::Interact&) {
             g.setPos(-8, 0);
             g.syncAllMatrix();
         },
         false},
        {"another parent", [this](r2::Node&, r2::Interact& a) { scene->addChild(&a); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* group = new r2::Node(scene.get());
        auto* area = new r2::Interact(10, 10, group);
        int pushes = 0;
        area->onPushs.push_back([&pushes](InputEvent&) { ++pushes; });
        send(push(5, 5));
        send(push(5, 5));
        ASSERT_EQ(pushes, 2);
        c.change(*group, *area);
        send(push(5, 5));
        EXPECT_EQ(pushes, c.reached ? 3 : 2);
        area->destroy();
        group->destroy();
    }

    // A handler above moves the parent of the area below during the dispatch.
    auto* lowGroup = new r2::Node(scene.get());
    auto* low = new r2::Interact(10, 10, lowGroup);
    auto* high = new r2::Interact(10, 10, scene.get());
    int lowPushes = 0;
    low->onPushs.push_back([&lowPushes](InputEvent&) { ++lowPushes; });
    bool moveIt = false;
    high->onPushs.push_back([&](InputEvent& e) {
        e.propagationSet = true;
        if (moveIt)
            lowGroup->x = 200;
    });
    send(push(5, 5));
    ASSERT_EQ(lowPushes, 1);
    moveIt = true;
    send(push(5, 5));
    EXPECT_EQ(lowPushes, 1) << "moved away before its turn";
}

// A long row of plain areas among areas of other kinds: the boxes kept for plain areas belong to
// places in the interactive list, so a list that grows or shrinks in front of an area moves the
// areas to places whose boxes were found for others; each event still reaches exactly the areas
// under the point, and the hover target it misses still gets its out event.
TEST_F(DispatchTest, KeptBoxesFollowTheListAsItChanges)
{
    std::vector<std::string> reached;
    auto plainArea = [&](const std::string& label, double x, double y) {
        auto* a = new r2::Interact(10, 10, scene.get());
        a->setPos(x, y);
        a->onPushs.push_back([&reached, label](InputEvent& e) {
            reached.push_back(label);
            e.propagationSet = true; // let the event go on to the areas below
        });
        a->onOuts.push_back([&reached, label](InputEvent&) { reached.push_back(label + " Out"); });
        return a;
    };
    std::vector<std::pair<std::string, r2::Interact*>> plain;
    for (int i = 0; i < 16; ++i)
    {
        const std::string label = "p" + std::to_string(i);
        plain.emplace_back(label, plainArea(label, 20.0 * i, 0));
        // Other kinds among them: a subclass, an area with a child, a boundless one.
        if (i == 3)
            (new Area("sub", scene.get()))->setPos(0, 120);
        if (i == 7)
            new r2::Node(plainArea("parent", 0, 40));
        if (i == 11)
            plainArea("boundless", 0, 80)->boundless = true;
    }
    auto probeEach = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const auto& [label, area] : plain)
        {
            reached.clear();
            g_log.clear();
            send(push(static_cast<float>(area->x) + 5, static_cast<float>(area->y) + 5));
            std::sort(reached.begin(), reached.end());
            EXPECT_EQ(reached, (std::vector<std::string>{"boundless", label}));
            EXPECT_TRUE(g_log.empty());
        }
    };
    probeEach("as registered");
    probeEach("again, from the kept boxes");

    // A new top-most area in front of them all, one gone from the middle, one moved.
    plain.insert(plain.begin(), {"front", plainArea("front", 600, 0)});
    plain[6].second->destroy();
    plain.erase(plain.begin() + 6);
    plain[9].second->x = 700;
    probeEach("after the list changed");

    // The hover target (above the boundless area, which ends the walk) is missed by a move
    // elsewhere: it is told.
    scene->setOver(plain.back().second);
    reached.clear();
    send(InputEvent(rs::EIK_Move, 1000, 500));
    EXPECT_EQ(reached, (std::vector<std::string>{"p15 Out"}));
    EXPECT_EQ(scene->over, nullptr);
}

TEST_F(DispatchTest, RegistrationOrder)
{
    // root: [left: [l1, l2], right: [r1]]; areas registered in a shuffled order.
    auto* left = new r2::Node(scene.get());
    auto* right = new r2::Node(scene.get());
    auto* parentArea = new Area("pa", nullptr);
    auto* l1 = new Area("l1", left);
    auto* r1 = new Area("r1", right);
    auto* l2 = new Area("l2", left);
    left->addChild(parentArea);
    auto* child = new Area("child", parentArea);
    EXPECT_EQ(scene->interactives, (std::vector<r2::Node*>{r1, parentArea, child, l2, l1}));

    // Twice, or from another scene: ignored.
    scene->registerInteractive(l1);
    Scene other;
    auto* foreign = new Area("foreign", &other);
    scene->registerInteractive(foreign);
    EXPECT_EQ(scene->interactives.size(), 5u);

    // Leaving the scene's tree unregisters.
    other.addChild(left);
    EXPECT_EQ(scene->interactives, (std::vector<r2::Node*>{r1}));
    EXPECT_EQ(other.interactives.size(), 5u);
}

// ---- Dependent scenes ----------------------------------------------------------------------

TEST_F(DispatchTest, DependentScenes)
{
    // Handled with propagationSet alone: the dependent scenes after this one see it too.
    auto* mine = new Area("mine", scene.get());
    mine->stopIt = false;
    auto before = std::make_unique<Scene>();
    before->setSceneSize(1600, 900);
    auto* hud = new Area("hud", before.get());
    hud->setStop = false;
    auto after = std::make_unique<Scene>();
    after->setSceneSize(1600, 900);
    new Area("late", after.get());

    Scene::Dep& first = scene->addDep(before.get());
    EXPECT_FALSE(before->isListening());
    Scene::Dep& second = scene->addDep(after.get());
    second.second = false;
    // The first pair is still the one handed out.
    EXPECT_EQ(first.first, before.get());
    EXPECT_TRUE(first.second);

    send(push(5, 5));
    EXPECT_EQ(g_log, (std::vector<std::string>{"hud Push", "mine Push", "late Push"}));

    // A dependent scene that dies leaves the list; the next dispatch is safe.
    after.reset();
    g_log.clear();
    send(push(5, 5));
    EXPECT_EQ(g_log, (std::vector<std::string>{"hud Push", "mine Push"}));
    EXPECT_EQ(scene->deps.size(), 1u);

    // removeDep gives the scene its own input back.
    scene->removeDep(before.get());
    EXPECT_TRUE(before->isListening());
    EXPECT_TRUE(scene->deps.empty());

    // A scene that owns dependencies and dies first: they forget it.
    auto owner = std::make_unique<Scene>();
    owner->addDep(before.get());
    owner.reset();
    scene->addDep(before.get());

    // No scene, or the scene itself, is no dependency: ignored, and the next dispatch and the
    // scene's end are safe.
    for (Scene* refused : {static_cast<Scene*>(nullptr), scene.get()})
    {
        Scene::Dep& pair = scene->addDep(refused);
        EXPECT_EQ(pair.first, nullptr);
        EXPECT_EQ(scene->deps.size(), 1u);
    }
    g_log.clear();
    send(push(5, 5));
    EXPECT_EQ(g_log, (std::vector<std::string>{"hud Push", "mine Push"}));
    scene.reset();
    EXPECT_FALSE(before->isListening()) << "still routed nowhere, as addDep left it";
}

// ---- Frame ---------------------------------------------------------------------------------

TEST_F(SceneTest, UpdateOrderAndHiddenScenes)
{
    Scene s;
    auto* agent = s.agents.addAnon([](double) { g_log.push_back("agent"); });
    (void)agent;
    s.preUpdateHooks.push_back([&](double) {
        g_log.push_back("pre");
        s.postUpdateHooks.push_back([](double) { g_log.push_back("added"); });
    });
    s.bhv = [](r2::Node*) { g_log.push_back("bhv"); };
    s.postUpdateHooks.push_back([](double) { g_log.push_back("post"); });
    s.update(0.1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"agent", "pre", "bhv", "post", "added"}));

    // Hidden: no render, no events, but still an update.
    s.visible = false;
    g_log.clear();
    s.preRenderHooks.push_back([](Vantu::Graphic*) { g_log.push_back("render"); });
    s.render(nullptr);
    InputEvent e = push(1, 1);
    EXPECT_FALSE(s.handleEvent(e));
    s.preUpdateHooks.clear();
    s.postUpdateHooks.clear();
    s.update(0.1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"agent", "bhv"}));
}

// A hook that erases itself, erases the next one or adds one: the walk keeps the hooks present
// when it started (those erased meanwhile skipped), and an added hook waits for the next frame.
TEST_F(SceneTest, HooksThatChangeTheirListWhileTheyRun)
{
    struct Case
    {
        const char* label;
        std::function<void(Scene&)> action; // done by hook "a"
        std::vector<std::string> first, second;
    };
    const Case cases[] = {
        {"erase self", [](Scene& s) { s.preUpdateHooks.erase(s.preUpdateHooks.begin()); }, {"a", "b", "c"}, {"b", "c"}},
        {"erase the next",
         [](Scene& s) { s.preUpdateHooks.erase(s.preUpdateHooks.begin() + 1); },
         {"a", "c"},
         {"a", "c"}},
        {"add one",
         [](Scene& s) { s.preUpdateHooks.push_back([](double) { g_log.push_back("d"); }); },
         {"a", "b", "c"},
         {"a", "b", "c", "d"}},
        {"replace self",
         [](Scene& s) { s.preUpdateHooks.front() = [](double) { g_log.push_back("A"); }; },
         {"a", "b", "c"},
         {"A", "b", "c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Scene s;
        bool done = false;
        const std::string own = "a";
        s.preUpdateHooks.push_back([&, own](double) {
            g_log.push_back(own);
            if (!done)
            {
                done = true;
                c.action(s);
            }
            EXPECT_EQ(own, "a"); // its closure after the change
        });
        for (const char* name : {"b", "c"})
            s.preUpdateHooks.push_back([name](double) { g_log.push_back(name); });
        g_log.clear();
        s.update(0.1);
        EXPECT_EQ(g_log, c.first);
        g_log.clear();
        s.update(0.1);
        EXPECT_EQ(g_log, c.second);
    }
    g_log.clear();
}

// A node that logs the pass and the early-depth switch of every draw.
class PassNode : public r2::Node
{
public:
    using Node::Node;
    void drawContent(r2::RenderContext* ctx) override
    {
        g_log.push_back(std::string(r2::renderPassName(ctx->pass)) + (ctx->earlyDepth ? "+ed" : ""));
    }
};

TEST_F(SceneTest, RenderSequences)
{
    struct Case
    {
        const char* what;
        bool early, skipClip, skipBasic;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> hooksBefore = {"pre", "context", "postClear"};
    const Case cases[] = {
        {"plain scene", false, false, false, {"Basic"}},
        {"early depth", true, false, false, {"EarlyDepth+ed", "DepthEqWrite+ed", "Basic+ed"}},
        {"skip clip", true, true, false, {"Basic+ed"}},
        {"skip both", true, true, true, {}},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Scene> s;
        if (c.early)
        {
            auto* e = new r2::EarlyDepthScene();
            e->skipClip = c.skipClip;
            e->skipBasic = c.skipBasic;
            s.reset(e);
        }
        else
            s = std::make_unique<Scene>();
        new PassNode(s.get());
        s->preRenderHooks.push_back([](Vantu::Graphic*) { g_log.push_back("pre"); });
        s->contextHooks.push_back([](r2::RenderContext*) { g_log.push_back("context"); });
        s->postClearHooks.push_back([](r2::RenderContext*) { g_log.push_back("postClear"); });
        s->postRenderHooks.push_back([](r2::RenderContext* ctx) {
            g_log.push_back("postRender");
            EXPECT_EQ(ctx->projectionStack.size(), 2u) << "still pushed";
        });
        g_log.clear();
        s->render(nullptr);
        std::vector<std::string> expected = hooksBefore;
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.push_back("postRender");
        EXPECT_EQ(g_log, expected) << c.what;
    }
}

} // namespace scene_test
