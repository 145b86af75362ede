// Game nodes whose callbacks end them: an entity's or the HUD's behaviour, node agent, own agent
// or child ending the node or its parent during the update; the pixel scene ended or changed by
// a resize handler or by a camera move's end callback. Each row must touch nothing freed
// (AddressSanitizer) and leave the survivors working.

#include "game/GameFixture.h"
#include "game/PixelScene.h"
#include "game/UI.h"

#include "r2/NodeAgent.h"
#include "r2/NodeWatch.h"
#include "rd/Easing.h"
#include "rd/Tweener.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using gtest_game::GameFixture;
using r2::Node;
using r2::NodeWatch;

// Makes these fixture members public. The lambdas in the tables below reach them through a
// CalloutSweepGame reference, which a derived test body could not do with protected members.
class CalloutSweepGame : public GameFixture
{
public:
    using GameFixture::bulletAt;
    using GameFixture::game;
    using GameFixture::root;
    using GameFixture::wall;
};

// An agent of the entity's own list that runs a callable.
class CallAgent : public rd::Agent
{
public:
    explicit CallAgent(std::function<void()> f) : rd::Agent(nullptr), m_f(std::move(f)) {}
    // The callable may end the entity whose list holds this agent, so nothing here touches a
    // member after the call.
    void update(double) override { m_f(); }

private:
    std::function<void()> m_f;
};

// A place in a node's update from which a callback can run. arm only installs the callback; it
// fires later, in root.update.
struct NodeSite
{
    const char* name;
    // Arms `end` on the node at this site.
    std::function<void(Node& node, const std::function<void()>& end)> arm;
};

TEST_F(CalloutSweepGame, GameNodesEndedDuringTheirUpdate)
{
    // Each lambda copies end, because arm returns long before the callback runs and its reference
    // parameter would be gone by then.
    const NodeSite sites[] = {
        {"behaviour", [](Node& n, const std::function<void()>& end) { n.bhv = [end](Node*) { end(); }; }},
        {"node agent",
         [](Node& n, const std::function<void()>& end) {
             auto* a = new r2::NodeAgent(&n);
             a->onUpdate = [end](Node*, double) { end(); };
             n.addAgent(a);
         }},
        {"child",
         [](Node& n, const std::function<void()>& end) {
             // The child runs its behaviour within the update of its parent, so it ends the node
             // above it, or that node's parent, from below.
             auto* c = new Node(&n);
             c->bhv = [end](Node*) { end(); };
         }},
        {"own agent",
         [](Node& n, const std::function<void()>& end) {
             // The agents list is reached through Entity. A node that is not one falls back to the
             // behaviour site, so the row still ends it.
             if (auto* e = dynamic_cast<Entity*>(&n))
                 e->agents.add(new CallAgent(end));
             else
                 n.bhv = [end](Node*) { end(); };
         }},
    };
    struct Kind
    {
        const char* name;
        std::function<Node*(Game*, Node* parent, ActorDef& def)> make;
    };
    // The trailing underscore keeps this table apart from the fixture's kinds, which is used below
    // for the actor definition.
    const Kind kinds_[] = {
        {"entity",
         [](Game* g, Node* p, ActorDef& def) -> Node* {
             auto* e = new Entity(g, p);
             e->setDef(&def);
             e->setCell(10, 10);
             return e;
         }},
        {"player",
         [](Game* g, Node* p, ActorDef& def) -> Node* {
             auto* e = new Player(g, p);
             e->setDef(&def);
             e->setCell(12, 10);
             return e;
         }},
        {"hud", [](Game* g, Node* p, ActorDef&) -> Node* { return new UI(g, p); }},
    };
    const char* victims[] = {"self", "parent"};
    for (const Kind& kind : kinds_)
    {
        for (const NodeSite& site : sites)
        {
            for (const char* who : victims)
            {
                SCOPED_TRACE(std::string(kind.name) + " " + site.name + " ends " + who);
                // A parent of the row's own, so that the rows which end the parent leave root
                // standing.
                auto* holder = new Node(&root);
                Node* node = kind.make(game, holder, kinds.dummy);
                int bystanderUpdates = 0;
                auto* bystander = new Node(&root);
                bystander->bhv = [&bystanderUpdates](Node*) { ++bystanderUpdates; };
                // The bystander goes ahead of the holder among root's children. Its count shows
                // that root still updates its other children, both in the frame with the ending
                // and in the one after.
                root.setChildIndex(bystander, 0);
                Node* victim = std::string(who) == "self" ? node : holder;
                // Shared, because the callable is copied on its way into the node and all copies
                // must see the same flag. It also keeps a repeated callback from ending the victim
                // twice.
                auto fired = std::make_shared<bool>(false);
                site.arm(*node, [victim, fired]() {
                    if (*fired)
                        return;
                    *fired = true;
                    // The flag is set before this call, since ending the victim can free the
                    // closure that is running, captures included.
                    victim->destroy();
                });
                // Watches are used instead of the raw pointers, which may not be read once the
                // node has gone. They give null from then on.
                const NodeWatch holderW(holder);
                const NodeWatch nodeW(node);
                root.update(0.016);
                EXPECT_EQ(nodeW.get(), nullptr);
                root.update(0.016);
                EXPECT_EQ(bystanderUpdates, 2) << "the next frame updates";
                // The holder outlives the rows that end only the node, and is cleared here so that
                // nothing carries over to the next row.
                if (Node* h = holderW.get())
                    h->destroy();
                bystander->destroy();
            }
        }
    }
}

// The game agent's tween callbacks and the bullets' wall services, against a callback that
// ends the bullet manager or the whole game (by destroy or delete).
TEST_F(CalloutSweepGame, GameAgentsEndedByTheirCallbacks)
{
    // Unlike NodeSite, run also fires the callback. The game may be gone when its update returns,
    // so no site touches it after that.
    struct AgentSite
    {
        const char* name;
        // Arms `end` and runs the frame that calls it.
        std::function<void(CalloutSweepGame& t, const std::function<void()>& end)> run;
    };
    const AgentSite sites[] = {
        {"wall hit",
         [](CalloutSweepGame& t, const std::function<void()>& end) {
             t.wall(5, 5);
             // Pixels (88, 88) and (84, 84) both lie in wall cell (5, 5), so another hitting
             // bullet is still waiting when the first hit ends the manager or the game.
             t.bulletAt(5 * 16 + 8, 5 * 16 + 8, 1);
             t.bulletAt(5 * 16 + 4, 5 * 16 + 4, 1);
             t.game->bullets->wallHit = [end](float, float, ProjectileDef*) { end(); };
             t.game->update(0.016);
         }},
        {"wall test",
         [](CalloutSweepGame& t, const std::function<void()>& end) {
             t.bulletAt(100, 100, 1);
             t.bulletAt(120, 100, 1);
             // No wall is needed: the test itself ends the victim and then reports a hit. The
             // update thus gets a positive answer for a manager that may no longer exist.
             t.game->bullets->wallTest = [end](float, float) {
                 end();
                 return true;
             };
             t.game->update(0.016);
         }},
        {"game tween end",
         [](CalloutSweepGame& t, const std::function<void()>& end) {
             auto* n = new Node(&t.root);
             rd::Tween* tw = t.game->tweener.create(n, rs::VX, 10.0, rd::TLinear, 1.0, false);
             ASSERT_NE(tw, nullptr);
             tw->onEnd = [end](rs::ITweenable*) { end(); };
             // The step is made long so that the tween reaches its end, and calls onEnd, within
             // this one update.
             t.game->update(16.0);
         }},
    };
    const char* victims[] = {"bullets", "game by destroy", "game by delete"};
    for (const AgentSite& site : sites)
    {
        for (const char* who : victims)
        {
            SCOPED_TRACE(std::string(site.name) + " ends " + who);
            // A row can leave the fixture without a game or without bullets, so each one starts
            // from a freshly built fixture.
            TearDown();
            SetUp();
            const std::string w = who;
            auto fired = std::make_shared<bool>(false);
            // The address of the fixture's own pointer lets the callback clear it. The check after
            // the run then sees whether a game is left, and the pointer does not dangle.
            Game** gameSlot = &game;
            site.run(*this, [w, fired, gameSlot]() {
                if (*fired)
                    return;
                *fired = true;
                Game* g = *gameSlot;
                if (w == "bullets")
                {
                    BulMan* b = g->bullets;
                    // The game's pointer is cleared before the deletion, so that the update in
                    // progress and the later frames find no manager instead of a freed one.
                    g->bullets = nullptr;
                    delete b;
                }
                else
                {
                    *gameSlot = nullptr;
                    if (w == "game by destroy")
                        g->destroy();
                    else
                        delete g;
                }
            });
            // The checks below mean something only if the callback really ran.
            EXPECT_TRUE(*fired);
            if (game)
            {
                // The game still runs its frames and its remaining agents.
                game->update(0.016);
                game->update(0.016);
                EXPECT_TRUE(game->running);
            }
            else
            {
                EXPECT_EQ(g_game, nullptr);
                root.update(0.016);
            }
        }
    }
}

TEST_F(CalloutSweepGame, PixelSceneResizeAndCameraMoveCallbacks)
{
    struct Case
    {
        const char* what;
        // Arms the callback and fires the site; the scene may be ended (end) or left alive.
        std::function<void(PixelScene&, const std::function<void()>& end)> run;
        // Whether the callback is expected to end the scene. It is compared with the watch after
        // the run.
        bool ends;
    };
    const Case cases[] = {
        {"resize signal ends the scene",
         [](PixelScene& s, const std::function<void()>& end) {
             s.getResizeSignal().add([end](const Vantu::Vector2&) { end(); });
             s.onResize(Vantu::Vector2(320, 200));
         },
         true},
        {"child's resize ends the scene",
         [](PixelScene& s, const std::function<void()>& end) {
             // The resize reaches the child from the scene's own onResize, so the scene ends while
             // it is still passing the size on.
             auto* c = new Node(&s);
             c->getResizeSignal().add([end](const Vantu::Vector2&) { end(); });
             s.onResize(Vantu::Vector2(320, 200));
         },
         true},
        {"move's end ends the scene",
         [](PixelScene& s, const std::function<void()>& end) {
             rd::Tween* t = s.moveCameraTo(Vantu::Vector2i(300, 200), 500.0);
             ASSERT_NE(t, nullptr);
             t->onEnd = [end](rs::ITweenable*) { end(); };
             // Finishing the move calls onEnd at once, so the scene ends inside its own method
             // without any frame being run.
             s.finishCameraMove();
         },
         true},
        {"move's end ends the scene from the next move",
         [](PixelScene& s, const std::function<void()>& end) {
             rd::Tween* t = s.moveCameraTo(Vantu::Vector2i(300, 200), 500.0);
             ASSERT_NE(t, nullptr);
             t->onEnd = [end](rs::ITweenable*) { end(); };
             // Starting a move ends the one still under way, which calls its onEnd. The scene thus
             // ends in the middle of moveCameraTo, and the returned tween is not used.
             s.moveCameraTo(Vantu::Vector2i(0, 0), 500.0);
         },
         true},
        {"move's end removes its own tween",
         [](PixelScene& s, const std::function<void()>&) {
             rd::Tween* t = s.moveCameraTo(Vantu::Vector2i(300, 200), 500.0);
             ASSERT_NE(t, nullptr);
             // Big enough a capture that the callback lives outside the function object.
             const std::string big(256, 'x');
             t->onEnd = [&s, t, big](rs::ITweenable*) {
                 // Removing the tween may free the callback that is running. The captured string
                 // is read afterwards to show that the callback is kept alive until it returns.
                 s.tweener.remove(t);
                 EXPECT_EQ(big.size(), 256u);
             };
             s.finishCameraMove();
         },
         false},
    };
    const char* endings[] = {"destroy", "delete"};
    for (const Case& c : cases)
    {
        for (const char* ending : endings)
        {
            SCOPED_TRACE(std::string(c.what) + " by " + ending);
            auto* s = new PixelScene(426, 240);
            s->stopListening();
            const NodeWatch watch(s);
            const bool erase = std::string(ending) == "delete";
            auto fired = std::make_shared<bool>(false);
            c.run(*s, [s, erase, fired]() {
                if (*fired)
                    return;
                *fired = true;
                if (erase)
                    delete s;
                else
                    s->destroy();
            });
            EXPECT_EQ(watch.get() == nullptr, c.ends);
            // Only the row that leaves the scene alive gets here. The scene is then deleted by
            // hand, as nothing else in the test ends it.
            if (auto* alive = watch.as<PixelScene>())
            {
                // Still works: a move, a finish, a resize.
                alive->moveCameraTo(Vantu::Vector2i(50, 50), 100.0);
                alive->finishCameraMove();
                EXPECT_FALSE(alive->isCameraMoving());
                alive->onResize(Vantu::Vector2(200, 100));
                EXPECT_EQ(alive->pixelWidth, 200);
                delete alive;
            }
        }
    }
}

// The game ends the entities taken out of the tree itself, when it ends or when its root ends
// first: an entity's destroy handler ends another of them, the player or the game.
TEST_F(CalloutSweepGame, EntitiesEndedWhileTheGameEndsThem)
{
    struct Ending
    {
        const char* name;
        bool byRoot; // the root ends first (else the game)
    };
    const Ending endings[] = {{"game ends", false}, {"root ends", true}};
    const char* victims[] = {"next dead enemy", "next dead enemy deleted", "dead player", "game"};
    for (const Ending& ending : endings)
    {
        for (const char* who : victims)
        {
            SCOPED_TRACE(std::string(ending.name) + ", a destroy handler ends the " + who);
            TearDown();
            // Only the harness is set up, not the fixture's game. The row builds its own game
            // under ownRoot, so that this root can end first while the harness's root stays.
            FrameHarness::SetUp();
            auto* ownRoot = new Node(&root);
            {
                // The scope ends with the constructor, so the capture covers only the building of
                // the game.
                vtest::AssertCapture quiet;
                game = new Game(ownRoot, nullptr, &sceneAgents);
            }
            Entity* first = spawn(kinds.imp, 3, 3);
            Entity* second = spawn(kinds.blob, 4, 4);
            // Taken out of the tree but not destroyed, these three are no longer reached through
            // ownRoot's children. It is left to the game to end them.
            first->removeFromParent();
            second->removeFromParent();
            game->player->removeFromParent();
            Entity* thePlayer = game->player;
            // The handler may end any of these in any order, so the checks ask the watches and
            // never the raw pointers.
            NodeWatch firstWatch(first), secondWatch(second), playerWatch(thePlayer);
            const std::string w = who;
            int calls = 0;
            Game** gameSlot = &game;
            first->onDestroy.add([&, w, gameSlot] {
                ++calls;
                if (w == "next dead enemy")
                    second->destroy();
                else if (w == "next dead enemy deleted")
                    delete second;
                else if (w == "dead player")
                    thePlayer->destroy();
                else
                {
                    Game* g = *gameSlot;
                    *gameSlot = nullptr;
                    delete g;
                }
            });
            if (ending.byRoot)
                ownRoot->destroy();
            else
            {
                Game* g = game;
                // Cleared before the game ends, so that the checks below and the next TearDown do
                // not use the old pointer.
                game = nullptr;
                g->destroy();
            }
            // The first enemy's handler runs once, even where it ends others that the game was
            // about to end itself.
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(firstWatch.get(), nullptr);
            EXPECT_EQ(secondWatch.get(), nullptr) << "every dead entity ends";
            EXPECT_EQ(playerWatch.get(), nullptr);
            // Reached when the root ended first and the handler left the game alone. The game must
            // have let go of its player and enemies and still run a frame.
            if (game)
            {
                EXPECT_EQ(game->player, nullptr);
                EXPECT_TRUE(game->enemies.empty());
                game->update(0.016);
            }
            // A game that ends does not take its root along, so the row ends that root itself.
            if (!ending.byRoot)
                ownRoot->destroy();
            rd::Garbage::collect();
        }
    }
}

} // namespace
