// Particles: the physics table against hand-computed steps, the delay, and every way a
// particle and its node can end (run under AddressSanitizer: the node is destroyed exactly once,
// and nothing writes into a node destroyed first).

#include "r2/fx/Part.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/NodeExplorer.h"
#include "r2/NodeWatch.h"
#include "rd/Garbage.h"
#include "rs/Timer.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using r2::fx::Part;

// Counts its own deletions.
class CountedNode : public r2::Node
{
public:
    // The counter is only borrowed and must outlive the node, whose destructor writes to it.
    explicit CountedNode(int* deaths, r2::Node* p = nullptr) : Node(p), m_deaths(deaths) {}
    ~CountedNode() override { ++*m_deaths; }

private:
    int* m_deaths;
};

// Holds one list and one root for the particles of a test. Time is counted in frames: step divides
// by 60, which matches the timer only because SetUp sets 60 frames per second.
class PartTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        rs::Timer::fps = 60.0;
    }
    void TearDown() override
    {
        // Collected while the harness is still up, so that nothing a test killed is left waiting
        // for a later one.
        rd::Garbage::collect();
        FrameHarness::TearDown();
    }
    // One step of the given number of frames.
    static void step(rd::AgentList& list, double frames) { list.update(frames / 60.0); }

    rd::AgentList list;
    r2::Node root;
};

TEST_F(PartTest, DefaultLifecycleFadesAndDiesAtStep39)
{
    int deaths = 0;
    auto* node = new CountedNode(&deaths, &root);
    auto* p = new Part(node, &list);
    int ended = 0;
    p->onEnd = [&](Part&) { ++ended; };
    // The fade takes 0.1 of alpha per step: step 30 leaves 0.9, step 38 leaves 0.1 and step 39
    // reaches 0, which ends the particle and its node.
    for (int i = 1; i <= 38; ++i)
    {
        step(list, 1);
        ASSERT_EQ(deaths, 0) << "step " << i;
    }
    EXPECT_NEAR(node->alpha, 0.1, 1e-5);
    EXPECT_EQ(node->x, 0.0) << "no speed: stands still";
    step(list, 1);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(ended, 1);
    // The particle leaves the list and the node leaves its parent within that same step, without a
    // collect.
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(root.children.empty());
}

TEST_F(PartTest, PhysicsTable)
{
    struct Case
    {
        const char* what;
        std::function<void(Part&)> set;
        std::vector<double> steps; // frames per step
        std::function<void(Part&, r2::Node&)> check;
    };
    int bounces = 0;
    // Every row prepares a new particle, runs its steps and checks the particle's own values and,
    // where useful, those written to the node.
    const Case cases[] = {
        {"friction, one frame per step",
         [](Part& p) {
             p.frictX = 0.5f;
             p.dx = 8;
         },
         {1, 1, 1},
         [](Part& p, r2::Node& n) {
             // Friction acts before the move: dx goes 8, 4, 2, 1 and x adds up 4 + 2 + 1 = 7.
             // Moving first would give 14.
             EXPECT_FLOAT_EQ(p.dx, 1);
             EXPECT_FLOAT_EQ(p.x, 7);
             EXPECT_EQ(n.x, 7.0);
         }},
        {"friction, two frames per step",
         [](Part& p) {
             p.frictX = 0.5f;
             p.dx = 8;
         },
         {2},
         [](Part& p, r2::Node&) {
             // Friction is raised to the number of frames, 8 * 0.5 * 0.5 = 2, and the move uses
             // that final speed for both frames: 2 * 2 = 4. Two single steps would reach 6, so the
             // path depends on the frame rate.
             EXPECT_FLOAT_EQ(p.dx, 2);
             EXPECT_FLOAT_EQ(p.x, 4);
         }},
        {"bounce",
         [&](Part& p) {
             p.bounceOnGround = true;
             p.groundY = 100;
             p.y = 99.5f;
             p.dy = 2;
             p.onBounce = [&](Part&) { ++bounces; };
         },
         {1},
         [&](Part& p, r2::Node&) {
             // 99.5 + 2 = 101.5 passes the ground at 100, so the particle is put back above it,
             // and the speed turns round with 0.85 of its size: -1.7.
             EXPECT_FLOAT_EQ(p.y, 99);
             EXPECT_FLOAT_EQ(p.dy, -1.7f);
             EXPECT_EQ(bounces, 1);
         }},
        {"alpha cap",
         [](Part& p) {
             p.alpha = 0.5f;
             p.dAlpha = 0.1f;
         },
         {1, 1, 1, 1, 1},
         [](Part& p, r2::Node& n) {
             // Five steps of 0.1 bring 0.5 up to the cap. dAlpha is then cleared, so the rise does
             // not go on.
             EXPECT_FLOAT_EQ(p.alpha, 1);
             EXPECT_EQ(p.dAlpha, 0);
             EXPECT_EQ(n.alpha, 1.0);
         }},
        {"gravity and scale",
         [](Part& p) {
             p.gy = 1;
             p.dScale = 0.5f;
             p.dRotation = 0.25f;
         },
         {1, 1},
         [](Part& p, r2::Node& n) {
             // gy is added to dy before the move: dy is 1, then 2, and y is 1 + 2 = 3. Scale
             // starts at 1 and gains 0.5 twice.
             EXPECT_FLOAT_EQ(p.dy, 2);
             EXPECT_FLOAT_EQ(p.y, 3);
             EXPECT_DOUBLE_EQ(n.scaleX, 2.0);
             EXPECT_DOUBLE_EQ(n.rotation, 0.5);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        bounces = 0;
        auto* node = new r2::Node(&root);
        auto* p = new Part(node, &list);
        c.set(*p);
        for (double f : c.steps)
            step(list, f);
        c.check(*p, *node);
        // Each row must remove its particle, or it would go on stepping in the shared list during
        // the rows that follow.
        p->kill();
        EXPECT_TRUE(root.children.empty());
    }
}

TEST_F(PartTest, LifeEndsAndKills)
{
    // killOutside with the default empty bounds dies where the life runs out.
    auto* p = new Part(new r2::Node(&root), &list);
    p->killOutside = true;
    // Two steps leave the particle alive and the third ends it at once, without the fade that the
    // default lifecycle goes through.
    p->setLife(3);
    step(list, 1);
    step(list, 1);
    EXPECT_FALSE(list.empty());
    step(list, 1);
    EXPECT_TRUE(list.empty());

    // setLife(-5) gives 0: the next step fades.
    auto* q = new Part(new r2::Node(&root), &list);
    q->setLife(-5);
    EXPECT_EQ(q->life, 0);
    EXPECT_EQ(q->maxLife, 0);
    step(list, 1);
    // A life of 0 is already over, so the first step takes the first 0.1 from the alpha.
    EXPECT_NEAR(q->alpha, 0.9, 1e-6);
    q->kill();
}

TEST_F(PartTest, DelayKeepsTheNodeHiddenAtItsStart)
{
    auto* node = new r2::Node(&root);
    // The position is set before the particle is made, because the particle starts from where its
    // node stands.
    node->setPos(4, 5);
    auto* p = new Part(node, &list);
    p->dx = 1;
    int starts = 0;
    p->onStart = [&](Part&) { ++starts; };
    p->setDelay(10);
    EXPECT_FALSE(node->visible);
    for (int i = 0; i < 9; ++i)
        step(list, 1);
    EXPECT_FALSE(node->visible);
    EXPECT_EQ(node->x, 4.0);
    EXPECT_EQ(starts, 0);
    // The tenth frame ends the delay and is also a full step: the node appears, onStart runs and x
    // moves from 4 to 5.
    step(list, 1);
    EXPECT_TRUE(node->visible);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(node->x, 5.0);
    step(list, 1);
    EXPECT_EQ(starts, 1);
    p->kill();
}

TEST_F(PartTest, EndingsDestroyTheNodeOnce)
{
    int deaths = 0;
    // kill from onUpdate during the list's walk.
    auto* a = new Part(new CountedNode(&deaths, &root), &list);
    a->onUpdate = [](Part& self) { self.kill(); };
    step(list, 1);
    EXPECT_EQ(deaths, 1);
    // The particle ended while the list was being walked, so the list is checked only after the
    // garbage is collected.
    rd::Garbage::collect();
    EXPECT_TRUE(list.empty());

    // A list destroyed with living particles.
    deaths = 0;
    {
        // The inner scope ends the list while both particles live; its destructor must end them
        // and their nodes.
        rd::AgentList other;
        new Part(new CountedNode(&deaths, &root), &other);
        new Part(new CountedNode(&deaths, &root), &other);
    }
    EXPECT_EQ(deaths, 2);

    // Deleted directly while alive: its node goes with it.
    deaths = 0;
    auto* c = new Part(new CountedNode(&deaths, &root), &list);
    delete c;
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(root.children.empty());

    // The node destroyed first: the particle forgets it and dies, writing nothing into it.
    deaths = 0;
    auto* node = new CountedNode(&deaths, &root);
    auto* d = new Part(node, &list);
    d->dx = 5;
    // From here d must not be used: the particle has ended with its node, and the list is empty
    // before any step.
    node->destroy();
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(list.empty());
    step(list, 1);

    // Without a node it still moves and runs its callbacks.
    auto* e = new Part(nullptr, &list);
    e->dx = 2;
    int updates = 0;
    e->onUpdate = [&](Part&) { ++updates; };
    step(list, 1);
    EXPECT_EQ(e->x, 2.0f);
    EXPECT_EQ(updates, 1);
    e->kill();
}

// Each callback of a step ends the particle (killed or deleted), its node or the node's parent
// during the list's walk: nothing of what ended is touched, the node ends once, and the next
// particle of the list still steps.
TEST_F(PartTest, CallbacksThatEndTheParticleOrItsNode)
{
    struct Callback
    {
        const char* name;
        std::function<void(Part&, Part::Callback)> arm;
    };
    // Each row sets just what makes its callback run in the first step.
    const Callback callbacks[] = {
        {"start", [](Part& p, Part::Callback cb) { p.onStart = std::move(cb); }},
        {"bounce",
         [](Part& p, Part::Callback cb) {
             // Starting at y = 0, a speed of 5 crosses the ground at 0 in one step.
             p.bounceOnGround = true;
             p.groundY = 0.0f;
             p.dy = 5.0f;
             p.onBounce = std::move(cb);
         }},
        {"update", [](Part& p, Part::Callback cb) { p.onUpdate = std::move(cb); }},
        {"end",
         [](Part& p, Part::Callback cb) {
             // With no life left and killAtLifeEnd set, the end comes in the first step instead of
             // after a fade.
             p.setLife(0.0f);
             p.killAtLifeEnd = true;
             p.onEnd = std::move(cb);
         }},
    };
    struct Ending
    {
        const char* name;
        std::function<void(Part&, r2::Node* holder)> end;
    };
    const Ending endings[] = {
        {"kills the particle", [](Part& p, r2::Node*) { p.kill(); }},
        {"deletes the particle", [](Part& p, r2::Node*) { delete &p; }},
        {"destroys its node", [](Part& p, r2::Node*) { p.node->destroy(); }},
        {"destroys the node's parent", [](Part&, r2::Node* holder) { holder->destroy(); }},
    };
    for (const Callback& c : callbacks)
    {
        for (const Ending& e : endings)
        {
            SCOPED_TRACE(std::string(c.name) + " callback " + e.name);
            int deaths = 0;
            auto* holder = new r2::Node(&root);
            // One ending destroys the holder and the others leave it. The watch tells which: it
            // gives null once the holder is gone, and deleting null does nothing.
            const r2::NodeWatch holderW(holder);
            auto* part = new Part(new CountedNode(&deaths, holder), &list);
            int calls = 0;
            // Only the first call ends anything. A repeated call would then show up in the count
            // instead of deleting the same objects twice.
            c.arm(*part, [&calls, &e, holder](Part& p) {
                if (++calls == 1)
                    e.end(p, holder);
            });
            // This one comes after the ending particle in the list, so its movement shows that the
            // walk went on past the removal.
            auto* next = new Part(nullptr, &list);
            next->dx = 1.0f;
            step(list, 1);
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(deaths, 1) << "the node ends once";
            EXPECT_EQ(next->x, 1.0f) << "the next particle steps";
            rd::Garbage::collect();
            step(list, 1);
            EXPECT_EQ(next->x, 2.0f) << "and again on the next frame";
            // The list is shared by all combinations, so it must be empty again before the next
            // one starts.
            next->kill();
            rd::Garbage::collect();
            EXPECT_TRUE(list.empty());
            delete holderW.get();
        }
    }
}

TEST_F(PartTest, TheInspectorsNodeFieldsOpenExplorersOnTheNodeAndItsParent)
{
    // Other suites clear the explorer hooks when they end.
    r2::im::installExplorerHooks();
    constexpr const char* kExploreIcon = "\xEE\xA3\xBF";
    root.name.set("emitter");
    auto* node = new r2::Node(&root);
    node->name.set("spark");
    auto* p = new Part(node, &list);
    vtest::ImGuiHeadless gui;
    const auto draw = [&] { p->im(); };
    gui.windowFrame(draw);
    EXPECT_TRUE(gui.shows("spr")) << gui.text();
    EXPECT_TRUE(gui.shows("#" + std::to_string(node->uid))) << gui.text();
    EXPECT_TRUE(gui.shows("#" + std::to_string(root.uid))) << gui.text();
    for (r2::Node* target : {node, &root})
    {
        // Closes the explorer opened for the previous target, so the single one counted below
        // belongs to this target.
        r2::im::NodeExplorer::closeAll();
        gui.windowFrame([&] {
            // Both buttons carry the same icon, so the node's pointer is what selects the right
            // one. The panel is drawn for one more frame before the result is checked.
            vtest::activate({target}, kExploreIcon);
            draw();
        });
        gui.windowFrame(draw);
        ASSERT_EQ(r2::im::NodeExplorer::openExplorers().size(), 1u) << target->name.c_str();
        EXPECT_EQ(r2::im::NodeExplorer::openExplorers()[0]->target(), target);
    }
    r2::im::NodeExplorer::closeAll();
    rd::Garbage::collect();

    // With neither node nor list, the inspector must still draw and shows a notice in place of the
    // node fields.
    Part bare(nullptr, nullptr);
    gui.windowFrame([&] { bare.im(); });
    EXPECT_TRUE(gui.shows("no sprite ?"));
    delete p;
}

} // namespace
