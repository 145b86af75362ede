// Hostile handlers against the scene graph. The input is a program: each step is one operation
// of the table below, with its operands read from the bytes that follow. Operations make nodes
// of every kind of the framework, attach handlers of every kind (each of which may end a chosen
// victim: itself, its parent, its scene, a sibling, a child, a node of the tree, the other party
// of the event, the tweener or its own tween) and drive the tree: events, focus and hover moves,
// text entry, updates, draws over a recording back end, resizes, reparenting, every way of
// ending a node, and tween steps. After each step the tree is walked: nothing ended may be
// reachable from it, and the survivors must still update, draw and take events (with every
// handler quiet). New call points of the framework are one row of a table here.
//
// A program that starts with kExtendedMark reads every table whole: its handlers may also attach
// themselves again (replacing a single callable, adding to a list), erase themselves or clear
// their list, and re-enter the operation that called them; its victims include a batch's
// element and the next agent of a list, its endings reset, hide, disable, move, clone and
// return to the pool. Any other program reads only the rows that the committed corpus was
// written for, and none of the later operands, so each of those inputs stays the program it was.
// Every handler that its node owns checks, when it starts, that its node has not ended.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "r2/Batch.h"
#include "r2/Bitmap.h"
#include "r2/EarlyDepthScene.h"
#include "r2/Filter.h"
#include "r2/filter/Blur.h"
#include "r2/filter/ColorMatrix.h"
#include "r2/filter/Copy.h"
#include "r2/filter/Layer.h"
#include "r2/fx/Part.h"
#include "r2/GpuObjects.h"
#include "r2/Graphics.h"
#include "r2/Interact.h"
#include "r2/Node.h"
#include "r2/NodeAgent.h"
#include "r2/NodeWatch.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "rd/Agent.h"
#include "rd/Easing.h"
#include "rd/Font.h"
#include "rd/Garbage.h"
#include "rd/Slice3.h"
#include "rd/Slice9.h"
#include "rd/StaticBatch.h"
#include "rd/Tweener.h"
#include "ri18n/RichText.h"
#include "rs/Framework.h"
#include "rs/Trace.h"
#include "rui/Button.h"
#include "rui/Canvas.h"
#include "rui/Flow.h"
#include "rui/InputField.h"
#include "rui/Menu.h"

#include "dev/libs/r/r2/TileSupport.h"
#include "support/BareTexture.h"
#include "support/FixtureFont.h"
#include "support/RecordingGraphicBackend.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using r2::Node;
using r2::NodeWatch;
using r2::Scene;

// ---- The program ------------------------------------------------------------------------------

// The first byte of a program that reads every table whole (no input of the committed corpus
// starts with it).
constexpr uint8_t kExtendedMark = 0xFF;

// The rows of a table that a program without the mark reads: those the corpus was written for.
template <class E>
constexpr uint32_t kFirstRows = uint32_t(E::Count);

class Program
{
public:
    Program(const uint8_t* data, size_t size) : m_data(data), m_size(size)
    {
        m_extended = size > 0 && data[0] == kExtendedMark;
        m_at = m_extended ? 1 : 0;
    }
    // The rest of this program from offset on, read the same way.
    Program from(size_t offset) const
    {
        Program p(*this);
        p.m_at = offset;
        return p;
    }
    size_t offset() const { return m_at; }
    bool extended() const { return m_extended; }
    bool done() const { return m_at >= m_size; }
    // 0 past the end, so that a cut program still runs its last step.
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t pick(uint32_t count) { return count ? byte() % count : 0; }
    template <class E>
    E pickOf()
    {
        return static_cast<E>(pick(m_extended ? static_cast<uint32_t>(E::Count) : kFirstRows<E>));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_extended = false;
};

// Fails the run where the harness finds the tree wrong; the message says what.
[[noreturn]] void fault(const char* what)
{
    fprintf(stderr, "SceneFuzz: %s\n", what);
    __builtin_trap();
}

// Whether each row of a table stands at the place of its enum value.
template <class Row, size_t N, class E>
constexpr bool rowsInOrder(const Row (&rows)[N], E Row::*field)
{
    for (size_t i = 0; i < N; ++i)
    {
        if (size_t(rows[i].*field) != i)
            return false;
    }
    return true;
}

// ---- Victims and endings ------------------------------------------------------------------------

enum class Victim : uint8_t
{
    Nothing,
    Self,
    Parent,
    Scene,
    RootScene,
    Sibling,
    Child,
    Slot,
    Party,
    Tweener,
    Tween,
    // Extended programs only, from here on.
    BatchElem,
    NextAgent,
    Count,
};
template <>
constexpr uint32_t kFirstRows<Victim> = uint32_t(Victim::BatchElem);

enum class Ending : uint8_t
{
    Destroy,
    Delete,
    Dispose,
    DestroyAllChildren,
    DisposeAllChildren,
    RemoveAllChildren,
    DestroyChildren,
    Detach,
    Reparent,
    // Extended programs only, from here on.
    Reset,
    Hide,
    Disable,
    ToFront,
    ChildIndex,
    Clone,
    ReturnToPool,
    Count,
};
template <>
constexpr uint32_t kFirstRows<Ending> = uint32_t(Ending::Reset);

// What a handler does when it runs, besides what it ends.
enum class Deed : uint8_t
{
    // Ends its victim (every handler of a program without the mark).
    End,
    // Attaches a handler of its own kind to its node again: a single callable replaced while it
    // runs, a list added to while it is walked.
    Reattach,
    // Erases itself from its list, or clears its single callable (the running callable).
    Erase,
    // Runs the operation that called it again, with the same operands.
    Reenter,
    // Clears the whole list it is on (the other handlers of the running signal).
    ClearList,
    Count,
};

enum class Handler : uint8_t;

struct Action
{
    Victim victim = Victim::Nothing;
    Ending ending = Ending::Destroy;
    Deed deed = Deed::End;
    // The kind of handler that holds the action (set when it is attached).
    Handler row{};
    // Ends at this call of the handler; 0 ends at every call.
    uint8_t at = 1;
    // The node of Victim::Slot, and the new parent of Ending::Reparent.
    uint8_t slot = 0;
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    static Action read(Program& p)
    {
        Action a;
        a.victim = p.pickOf<Victim>();
        a.ending = p.pickOf<Ending>();
        a.at = uint8_t(p.pick(4));
        a.slot = p.byte();
        if (p.extended())
            a.deed = p.pickOf<Deed>();
        return a;
    }
};

// What the handler knows when it runs.
struct Ctx
{
    Node* self = nullptr;
    // The other node of the event (the child added or removed, the new focus), when there is one.
    Node* party = nullptr;
    rd::Tween* tween = nullptr;
    int32_t tweenUid = 0;
    // Erases the running handler from its holder (Deed::Erase), and clears its whole list
    // (Deed::ClearList); null where the handler has no such holder.
    std::function<void()> erase = nullptr;
    std::function<void()> clearList = nullptr;
};

// ---- The world --------------------------------------------------------------------------------

enum class Kind : uint8_t
{
    Node,
    Scene,
    DepScene,
    Batch,
    StaticBatch,
    Text,
    RichText,
    Interact,
    Button,
    Menu,
    Flow,
    InputField,
    Canvas,
    Slice3,
    Slice9,
    Graphics,
    Hooked,
    // Extended programs only, from here on.
    PooledNode,
    PooledArea,
    EarlyDepthScene,
    Bitmap,
    Filtered,
    Particle,
    Count,
};
template <>
constexpr uint32_t kFirstRows<Kind> = uint32_t(Kind::PooledNode);

struct Slot
{
    Kind kind;
    Node* node;
    std::unique_ptr<NodeWatch> watch;
    Node* live() const { return watch->get(); }
};

struct World
{
    Scene* root = nullptr;
    std::unique_ptr<NodeWatch> rootW;
    std::vector<Slot> slots;
    // Nodes a step may have taken out of the tree: freed at the end unless back in a tree.
    std::vector<std::unique_ptr<NodeWatch>> loose;
    rd::Tweener* tweener = nullptr;
    r2::Interact* probe = nullptr;
    std::unique_ptr<NodeWatch> probeW;
    int probePushes = 0;
    std::vector<r2::Tile*> tiles;
    // Every handler does nothing while set (the harness's own checks and teardown).
    bool quiet = false;
    // The program that runs, and where the operands of its running operation start: a handler
    // that re-enters runs that operation again from there.
    Program* program = nullptr;
    size_t opRow = 0;
    size_t opOperands = 0;
    int reentries = 0;

    Scene* liveRoot() const { return rootW->as<Scene>(); }
    Node* slotNode(uint32_t i) const
    {
        if (slots.empty())
            return liveRoot();
        return slots[i % slots.size()].live();
    }
    // The slot of n, else of its nearest ancestor that has one (a button's area); 0 for none.
    uint32_t indexOf(const Node* n) const
    {
        for (; n; n = n->parent)
        {
            for (size_t i = 0; i < slots.size(); ++i)
            {
                if (slots[i].node == n && slots[i].live() == n)
                    return uint32_t(i);
            }
        }
        return 0;
    }
    const Slot* slotOf(const Node* n) const
    {
        for (const Slot& s : slots)
        {
            if (s.node == n && s.live() == n)
                return &s;
        }
        return nullptr;
    }
    // The first living node from slot i on that is a T (the root scene for none).
    template <class T>
    T* find(uint32_t i) const
    {
        for (size_t k = 0; k < slots.size(); ++k)
        {
            if (Node* n = slots[(i + k) % slots.size()].live())
            {
                if (auto* t = dynamic_cast<T*>(n))
                    return t;
            }
        }
        return dynamic_cast<T*>(static_cast<Node*>(liveRoot()));
    }
    void keepLoose(Node* n)
    {
        // Once per life of a node: every watch is two more handlers on it.
        if (n && looseUids.insert(n->uid).second)
            loose.push_back(std::make_unique<NodeWatch>(n));
    }
    std::unordered_set<uint64_t> looseUids;
    Scene* eventScene() const
    {
        if (Scene* s = liveRoot())
            return s;
        return find<Scene>(0);
    }
};

World* g_world = nullptr;
// Names each step and its operands, for reading a reproducer (SCENEFUZZ_TRACE set).
bool g_trace = false;

void traceOf(const char* what, const Node* n)
{
    if (g_trace)
        fprintf(stderr, "  %s: %s (type %d, %p)\n", what, n ? n->name.c_str() : "none", n ? n->getType() : -1,
                static_cast<const void*>(n));
}

bool tweenAlive(const World& w, rd::Tween* t, int32_t uid)
{
    if (!w.tweener || !t)
        return false;
    for (const auto* list : {&w.tweener->running, &w.tweener->pending})
    {
        for (rd::Tween* x : *list)
        {
            if (x == t)
                return t->uid == uid;
        }
    }
    return false;
}

Node* siblingOf(Node* self)
{
    if (!self || !self->parent)
        return nullptr;
    const auto& kids = self->parent->children;
    for (size_t i = 0; i < kids.size(); ++i)
    {
        if (kids[i] == self)
            return i + 1 < kids.size() ? kids[i + 1] : (i > 0 ? kids[i - 1] : nullptr);
    }
    return nullptr;
}

struct VictimRow
{
    Victim victim;
    const char* name;
    // The node the handler ends; null for none (or for a victim that is no node).
    Node* (*node)(World& w, const Action& a, const Ctx& c);
    // Ends a victim that is no node (the tweener, the tween); null for node victims.
    void (*other)(World& w, const Action& a, const Ctx& c);
};

// The first agent of the handler's node's agents, else of its scene's; its list in list.
rd::Agent* nextAgent(World& w, const Ctx& c, rd::AgentList*& list)
{
    Node* self = c.self;
    Scene* s = self ? self->getScene() : w.liveRoot();
    for (rd::AgentList* l : {self && self->agents ? &self->agents->children : nullptr, s ? &s->agents : nullptr})
    {
        if (!l)
            continue;
        for (rd::Agent* agent : l->agents)
        {
            if (agent)
            {
                list = l;
                return agent;
            }
        }
    }
    return nullptr;
}

constexpr VictimRow kVictims[] = {
    {Victim::Nothing, "nothing", [](World&, const Action&, const Ctx&) -> Node* { return nullptr; }, nullptr},
    {Victim::Self, "itself", [](World&, const Action&, const Ctx& c) { return c.self; }, nullptr},
    {Victim::Parent, "its parent",
     [](World&, const Action&, const Ctx& c) { return c.self ? c.self->parent : nullptr; }, nullptr},
    {Victim::Scene, "its scene",
     [](World&, const Action&, const Ctx& c) -> Node* { return c.self ? c.self->getScene() : nullptr; }, nullptr},
    {Victim::RootScene, "the root scene", [](World& w, const Action&, const Ctx&) -> Node* { return w.liveRoot(); },
     nullptr},
    {Victim::Sibling, "a sibling", [](World&, const Action&, const Ctx& c) { return siblingOf(c.self); }, nullptr},
    {Victim::Child, "a child",
     [](World&, const Action&, const Ctx& c) -> Node* {
         return c.self && !c.self->children.empty() ? c.self->children[0] : nullptr;
     },
     nullptr},
    {Victim::Slot, "a node of the tree",
     [](World& w, const Action& a, const Ctx&) -> Node* { return w.slots.empty() ? nullptr : w.slotNode(a.slot); },
     nullptr},
    // The other node of the event; else the scene's focus or over target that is not the handler's.
    {Victim::Party, "the other party",
     [](World&, const Action&, const Ctx& c) -> Node* {
         if (c.party)
             return c.party;
         if (Scene* s = c.self ? c.self->getScene() : nullptr)
             return s->focus != c.self ? s->focus : s->over;
         return nullptr;
     },
     nullptr},
    {Victim::Tweener, "the tweener", nullptr,
     [](World& w, const Action&, const Ctx&) {
         if (rd::Tweener* t = w.tweener)
         {
             w.tweener = nullptr;
             delete t;
         }
     }},
    {Victim::Tween, "its tween", nullptr,
     [](World& w, const Action&, const Ctx& c) {
         if (tweenAlive(w, c.tween, c.tweenUid))
             w.tweener->remove(c.tween);
     }},
    // The first element of its batch (a text's glyph among them), else of a batch of the tree.
    {Victim::BatchElem, "an element of a batch", nullptr,
     [](World& w, const Action& a, const Ctx& c) {
         auto* b = dynamic_cast<r2::Batch*>(c.self);
         if (!b)
             b = w.find<r2::Batch>(a.slot);
         r2::BatchElem* e = b ? b->first : nullptr;
         if (!e)
             return;
         switch (a.ending)
         {
         case Ending::Dispose: e->dispose(); break;
         case Ending::Detach: e->removeFromBatch(); break;
         case Ending::Reset: e->reset(); break;
         case Ending::Hide: e->visible = !e->visible; break;
         default: e->destroy(); break;
         }
     }},
    // The first agent of its node's or its scene's list: ended, or moved to another list.
    {Victim::NextAgent, "the next agent of a list", nullptr,
     [](World& w, const Action& a, const Ctx& c) {
         rd::AgentList* list = nullptr;
         rd::Agent* next = nextAgent(w, c, list);
         if (!next)
             return;
         if (a.ending == Ending::Detach || a.ending == Ending::Reparent)
         {
             Scene* to = w.find<Scene>(a.slot);
             if (to && &to->agents != list)
             {
                 list->remove(next);
                 to->agents.add(next);
             }
             return;
         }
         next->destroy();
     }},
};
static_assert(std::size(kVictims) == size_t(Victim::Count), "a row per victim");
static_assert(rowsInOrder(kVictims, &VictimRow::victim), "each victim at the place of its value");

struct EndingRow
{
    Ending ending;
    const char* name;
    void (*end)(World& w, Node* v, const Action& a);
};

constexpr EndingRow kEndings[] = {
    {Ending::Destroy, "destroy", [](World&, Node* v, const Action&) { v->destroy(); }},
    // Only what the harness made with new; a part of a node is destroyed instead.
    {Ending::Delete, "delete",
     [](World& w, Node* v, const Action&) {
         if (w.slotOf(v) && !(v->nodeFlags & r2::NF_OrigFromPool))
             delete v;
         else
             v->destroy();
     }},
    {Ending::Dispose, "dispose",
     [](World& w, Node* v, const Action&) {
         w.keepLoose(v);
         for (Node* c : v->children)
             w.keepLoose(c);
         v->dispose();
     }},
    {Ending::DestroyAllChildren, "destroy all children",
     [](World&, Node* v, const Action&) { v->destroyAllChildren(); }},
    {Ending::DisposeAllChildren, "dispose all children",
     [](World& w, Node* v, const Action&) {
         for (Node* c : v->children)
             w.keepLoose(c);
         v->disposeAllChildren();
     }},
    {Ending::RemoveAllChildren, "remove all children",
     [](World& w, Node* v, const Action&) {
         for (Node* c : v->children)
             w.keepLoose(c);
         v->removeAllChildren();
     }},
    {Ending::DestroyChildren, "destroy children", [](World&, Node* v, const Action&) { v->destroyChildren(); }},
    {Ending::Detach, "detach",
     [](World& w, Node* v, const Action&) {
         w.keepLoose(v);
         v->removeFromParent();
     }},
    {Ending::Reparent, "reparent",
     [](World& w, Node* v, const Action& a) {
         Node* to = w.slotNode(a.slot);
         if (!to || to == v)
             return;
         w.keepLoose(v);
         to->addChild(v);
     }},
    {Ending::Reset, "reset", [](World&, Node* v, const Action&) { v->reset(); }},
    {Ending::Hide, "hide", [](World&, Node* v, const Action&) { v->visible = !v->visible; }},
    {Ending::Disable, "disable",
     [](World&, Node* v, const Action&) {
         if (auto* area = dynamic_cast<r2::Interact*>(v))
             area->enabled = !area->enabled;
         else
             v->visible = false;
     }},
    {Ending::ToFront, "to front",
     [](World&, Node* v, const Action&) {
         if (v->parent)
             v->toFront();
     }},
    {Ending::ChildIndex, "move among its siblings",
     [](World&, Node* v, const Action& a) {
         if (Node* p = v->parent)
             p->setChildIndex(v, int32_t(a.slot % p->children.size()));
     }},
    {Ending::Clone, "clone",
     [](World& w, Node* v, const Action&) {
         // A scene's clone would take the screen's events; the other kinds copy.
         if (dynamic_cast<Scene*>(v))
             return;
         Node* copy = v->clone();
         if (!copy)
             return;
         w.keepLoose(copy);
         if (!copy->parent && v->parent)
             v->parent->addChild(copy);
     }},
    {Ending::ReturnToPool, "return to its pool",
     [](World&, Node* v, const Action&) {
         if (v->nodeFlags & r2::NF_OrigFromPool)
             v->returnToPool();
         else
             v->destroy();
     }},
};
static_assert(std::size(kEndings) == size_t(Ending::Count), "a row per ending");
static_assert(rowsInOrder(kEndings, &EndingRow::ending), "each ending at the place of its value");

void endNode(World& w, Node* v, const Action& a)
{
    // A node in its destructor: only a second destroy is asked (it must be refused).
    if (v->deleting && a.ending != Ending::Destroy)
        return;
    kEndings[size_t(a.ending)].end(w, v, a);
}

void act(World* w, const Action& a, const Ctx& c);
void reattach(World& w, const Action& a, const Ctx& c);
void reenter(World& w);

// The body of every hostile handler. Like a handler of a game, it reads what it captured after it
// ended its victim: whoever called it must keep the running callable alive until it returns.
void fire(const Action& captured, const Ctx& c)
{
    World* w = g_world;
    if (!w || w->quiet)
        return;
    const int n = ++*captured.calls;
    if (captured.at && n != captured.at)
        return;
    const Action a(captured);
    switch (a.deed)
    {
    case Deed::End: break;
    case Deed::Reattach: reattach(*w, a, c); break;
    case Deed::Erase:
        if (c.erase)
            c.erase();
        break;
    case Deed::Reenter: reenter(*w); break;
    case Deed::ClearList:
        if (c.clearList)
            c.clearList();
        break;
    case Deed::Count: break;
    }
    act(w, a, c);
    const volatile uint8_t after = captured.at;
    (void)after;
}

// A handler that its node owns starts only while the node lives: the end of the node ends it,
// however the node ended. The end signals themselves (and the hooks of a node's own methods)
// are run by the end and check nothing.
void checkAlive(const NodeWatch& watch, const char* what)
{
    if (!g_world || g_world->quiet || watch.get())
        return;
    fprintf(stderr, "SceneFuzz: %s of node uid %llu\n", what, static_cast<unsigned long long>(watch.uid()));
    fault("a handler started after its node ended");
}

void act(World* w, const Action& a, const Ctx& c)
{
    const VictimRow& row = kVictims[size_t(a.victim)];
    if (row.other)
    {
        row.other(*w, a, c);
        return;
    }
    if (Node* v = row.node(*w, a, c))
    {
        if (g_trace)
            fprintf(stderr, "  handler of %p: %s of %s\n", static_cast<void*>(c.self), kEndings[size_t(a.ending)].name,
                    row.name);
        traceOf("victim", v);
        endNode(*w, v, a);
    }
}

// ---- A node class of a game that overrides the hierarchy hooks, the update and the values ---------

enum class Hook : uint8_t
{
    ChildAdded,
    ChildRemoved,
    EnterHierarchy,
    ExitHierarchy,
    Update,
    SetValue,
    GetValue,
    Count,
};

class HookedNode : public Node
{
public:
    explicit HookedNode(Node* parent) : Node(parent) {}

    void onChildAdded(Node* child) override
    {
        Node::onChildAdded(child);
        run(Hook::ChildAdded, child);
    }
    void onChildRemoved(Node* child) override
    {
        Node::onChildRemoved(child);
        run(Hook::ChildRemoved, child);
    }
    void onEnterHierarchy() override
    {
        Node::onEnterHierarchy();
        run(Hook::EnterHierarchy, nullptr);
    }
    void onExitHierarchy() override
    {
        Node::onExitHierarchy();
        run(Hook::ExitHierarchy, nullptr);
    }
    void update(double dt) override
    {
        const LifeGuard guard(*this);
        run(Hook::Update, nullptr);
        if (!guard.ended())
            Node::update(dt);
    }
    void setValue(int32_t var, double value) override
    {
        const LifeGuard guard(*this);
        run(Hook::SetValue, nullptr);
        if (!guard.ended())
            Node::setValue(var, value);
    }
    double getValue(int32_t var) override
    {
        const LifeGuard guard(*this);
        run(Hook::GetValue, nullptr);
        return guard.ended() ? 0.0 : Node::getValue(var);
    }

    std::optional<Action> hooks[size_t(Hook::Count)];

private:
    void run(Hook h, Node* party)
    {
        // Copied: the action may end this node.
        if (std::optional<Action> a = hooks[size_t(h)])
            fire(*a, Ctx{this, party});
    }
};

// ---- Node kinds -------------------------------------------------------------------------------

rd::Font* g_font = nullptr;

const char* const kMarkups[] = {"ab *cd* ef", "gh <em>ij</em> kl", "<strong>mn</strong> <b>op</b>", "qr"};
const char* const kTexts[] = {"", "a", "Abc def", "zz zz zz zz"};

r2::Tile* tile(World& w, uint32_t size)
{
    w.tiles.push_back(r2::GpuObjects::getWhiteTile()->clone());
    w.tiles.back()->setSize(float(size), float(size));
    return w.tiles.back();
}

// A second texture that no device backs: elements on it make a batch's second group.
Vantu::Texture* g_otherTexture = nullptr;

void fillBatch(World& w, r2::Batch* b, Program& p)
{
    const uint32_t n = 1 + p.pick(3);
    for (uint32_t i = 0; i < n; ++i)
    {
        if (i % 2 == 0)
        {
            b->alloc(tile(w, 8), double(i));
            continue;
        }
        w.tiles.push_back(r2::Tile::fromTextureRect(g_otherTexture, 0, 0, 8, 8));
        b->alloc(w.tiles.back(), double(i));
    }
}

struct KindRow
{
    Kind kind;
    const char* name;
    Node* (*make)(World& w, Node* parent, Program& p);
};

constexpr KindRow kKinds[] = {
    {Kind::Node, "node", [](World&, Node* parent, Program&) -> Node* { return new Node(parent); }},
    {Kind::Scene, "scene",
     [](World&, Node* parent, Program&) -> Node* {
         auto* s = new Scene(parent);
         s->stopListening();
         s->setSceneSize(400, 300);
         return s;
     }},
    // A scene of its own that the root routes its events to.
    {Kind::DepScene, "dependent scene",
     [](World& w, Node*, Program&) -> Node* {
         auto* s = new Scene();
         s->stopListening();
         s->setSceneSize(1600, 900);
         if (Scene* r = w.liveRoot())
             r->addDep(s);
         return s;
     }},
    {Kind::Batch, "batch",
     [](World& w, Node* parent, Program& p) -> Node* {
         auto* b = new r2::Batch(parent);
         fillBatch(w, b, p);
         return b;
     }},
    {Kind::StaticBatch, "static batch",
     [](World& w, Node* parent, Program& p) -> Node* {
         auto* b = new rd::StaticBatch(parent);
         fillBatch(w, b, p);
         return b;
     }},
    {Kind::Text, "text",
     [](World&, Node* parent, Program& p) -> Node* {
         return new r2::Text(g_font, kTexts[p.pick(std::size(kTexts))], parent);
     }},
    {Kind::RichText, "rich text",
     [](World&, Node* parent, Program& p) -> Node* {
         return new ri18n::RichText(g_font, kMarkups[p.pick(std::size(kMarkups))], parent);
     }},
    {Kind::Interact, "interactive area",
     [](World&, Node* parent, Program& p) -> Node* {
         return new r2::Interact(float(8 + p.pick(64)), float(8 + p.pick(64)), parent);
     }},
    {Kind::Button, "button",
     [](World&, Node* parent, Program& p) -> Node* {
         return new rui::Button(kTexts[1 + p.pick(std::size(kTexts) - 1)], g_font, parent);
     }},
    {Kind::Menu, "menu",
     [](World&, Node* parent, Program&) -> Node* {
         auto* m = new rui::Menu("m", parent);
         return m;
     }},
    {Kind::Flow, "flow", [](World&, Node* parent, Program&) -> Node* { return new r2::Flow(parent); }},
    {Kind::InputField, "input field",
     [](World&, Node* parent, Program& p) -> Node* {
         r2::InputFieldDesc d;
         d.font = g_font;
         d.width = float(40 + p.pick(160));
         d.text = kTexts[p.pick(std::size(kTexts))];
         return new r2::InputField(d, parent);
     }},
    {Kind::Canvas, "canvas", [](World&, Node* parent, Program&) -> Node* { return new rui::Canvas(parent); }},
    {Kind::Slice3, "slice 3",
     [](World& w, Node* parent, Program& p) -> Node* {
         rd::Slice3::Desc d(tile(w, 12), 4 + int(p.pick(60)), 2, 2);
         return new rd::Slice3(parent, &d);
     }},
    {Kind::Slice9, "slice 9",
     [](World&, Node* parent, Program&) -> Node* {
         rd::Slice9::Desc d;
         return new rd::Slice9(parent, &d);
     }},
    {Kind::Graphics, "graphics",
     [](World&, Node* parent, Program& p) -> Node* {
         auto* g = new r2::Graphics(parent);
         g->drawRect(0, 0, float(1 + p.pick(40)), float(1 + p.pick(40)));
         return g;
     }},
    {Kind::Hooked, "node with hooks", [](World&, Node* parent, Program&) -> Node* { return new HookedNode(parent); }},
    {Kind::PooledNode, "pooled node", [](World&, Node* parent, Program&) -> Node* { return Node::fromPool(parent); }},
    {Kind::PooledArea, "pooled area",
     [](World&, Node* parent, Program& p) -> Node* {
         return r2::Interact::fromPool(int32_t(8 + p.pick(64)), int32_t(8 + p.pick(64)), parent);
     }},
    {Kind::EarlyDepthScene, "early-depth scene",
     [](World&, Node* parent, Program&) -> Node* {
         auto* s = new r2::EarlyDepthScene(parent);
         s->stopListening();
         s->setSceneSize(400, 300);
         return s;
     }},
    {Kind::Bitmap, "bitmap",
     [](World& w, Node* parent, Program& p) -> Node* {
         if (p.pick(2))
             return r2::Bitmap::fromColor(uint32_t(0xff000000u | p.byte()), parent);
         return r2::Bitmap::fromTile(tile(w, 4 + p.pick(16))->clone(), parent, true);
     }},
    // A node drawn through a filter of each kind, over a child it flattens.
    {Kind::Filtered, "filtered node",
     [](World&, Node* parent, Program& p) -> Node* {
         auto* n = new Node(parent);
         switch (p.pick(4))
         {
         case 0: n->filter = new r2::filter::Copy(); break;
         case 1: n->filter = new r2::filter::Layer(); break;
         case 2: n->filter = new r2::filter::Blur(); break;
         default: n->filter = new r2::filter::ColorMatrix(); break;
         }
         auto* g = new r2::Graphics(n);
         g->drawRect(0, 0, float(1 + p.pick(20)), float(1 + p.pick(20)));
         return n;
     }},
    // A node moved by a particle of its scene's agents, which ends it when its life runs out.
    {Kind::Particle, "particle",
     [](World& w, Node* parent, Program& p) -> Node* {
         auto* n = new Node(parent);
         Scene* s = n->getScene();
         if (!s)
             s = w.liveRoot();
         if (s)
         {
             auto* part = new r2::fx::Part(n, &s->agents);
             part->setLife(float(1 + p.pick(8)));
         }
         return n;
     }},
};
static_assert(std::size(kKinds) == size_t(Kind::Count), "a row per node kind");
static_assert(rowsInOrder(kKinds, &KindRow::kind), "each node kind at the place of its value");

// ---- Handler kinds ------------------------------------------------------------------------------

enum class Handler : uint8_t
{
    NodeDestroy,
    NodeDispose,
    NodeDelete,
    Behaviour,
    Resize,
    NodeAgent,
    AgentListCallable,
    SceneAgent,
    AreaPush,
    AreaRelease,
    AreaMove,
    AreaEnter,
    AreaOver,
    AreaOut,
    AreaWheel,
    AreaFocus,
    AreaFocusLost,
    AreaKeyUp,
    AreaKeyDown,
    AreaCharacter,
    AreaFilter,
    ButtonEnter,
    ButtonExit,
    ButtonFocus,
    ButtonBlur,
    ButtonClick,
    ButtonPush,
    ButtonRelease,
    ButtonGrey,
    ButtonRepack,
    ButtonAgent,
    MenuBack,
    MenuExit,
    MenuGranted,
    MenuRefused,
    MenuMove,
    MenuInputReplacement,
    MenuInputExtra,
    MenuAgent,
    FlowReflow,
    FieldFocused,
    FieldBlurred,
    FieldValidated,
    FieldChange,
    CanvasResize,
    CanvasResizeHandler,
    TextRebuilt,
    TextGlyph,
    RichTextMarks,
    RichTextTag,
    BatchPreDraw,
    BatchBeforeExtra,
    ScenePreUpdate,
    ScenePostUpdate,
    ScenePreRender,
    SceneContext,
    ScenePostClear,
    ScenePostRender,
    TweenCurve,
    TweenStart,
    TweenUpdate,
    TweenUpdateT,
    TweenEnd,
    TargetHook,
    // Extended programs only, from here on.
    FilterBeforeCapture,
    FilterHook,
    DelayedAgent,
    ParticleCallback,
    Count,
};
template <>
constexpr uint32_t kFirstRows<Handler> = uint32_t(Handler::FilterBeforeCapture);

// A handler that the node owns: it runs only while the node lives. erase clears the member that
// holds it, when there is one.
std::function<void()> owned(Node* self, const Action& a, std::function<void()> erase = nullptr)
{
    auto watch = std::make_shared<NodeWatch>(self);
    return [self, a, watch, erase] {
        checkAlive(*watch, "an owned handler");
        Ctx c{self};
        c.erase = erase;
        fire(a, c);
    };
}

// Clears a single callable of n when n still lives (the running callable itself, when it runs).
template <class T, class Member>
std::function<void()> clearer(T* n, Member T::*member)
{
    auto watch = std::make_shared<NodeWatch>(n);
    return [n, member, watch] {
        if (watch->get() == n)
            n->*member = nullptr;
    };
}

// A handler pushed on a list of owner: erases the entry where it was pushed, or clears the list.
// The entry at an index, for lists that erase by index and for those that erase by position.
template <class List>
void eraseAt(List& list, size_t at)
{
    if constexpr (requires { list.erase(at); })
        list.erase(at);
    else
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
}

template <class Owner, class List>
void pushHandler(Owner* owner, List Owner::*list, const Action& a)
{
    auto watch = std::make_shared<NodeWatch>(owner);
    const size_t at = (owner->*list).size();
    (owner->*list).push_back([owner, list, a, watch, at](auto&&...) {
        checkAlive(*watch, "a handler of a list");
        Ctx c{owner};
        c.erase = [owner, list, watch, at] {
            if (watch->get() == owner && at < (owner->*list).size())
                eraseAt(owner->*list, at);
        };
        c.clearList = [owner, list, watch] {
            if (watch->get() == owner)
                (owner->*list).clear();
        };
        fire(a, c);
    });
}

// A handler that may outlive its node: it asks the watch.
std::function<void()> watched(Node* self, const Action& a)
{
    auto watch = std::make_shared<NodeWatch>(self);
    return [watch, a] { fire(a, Ctx{watch->get()}); };
}

r2::Interact* areaOf(Node* n)
{
    if (!n)
        return nullptr;
    if (auto* i = dynamic_cast<r2::Interact*>(n))
        return i;
    if (auto* b = dynamic_cast<rui::Button*>(n))
        return b->interact;
    return nullptr;
}

r2::Interact* findArea(World& w, uint32_t i)
{
    for (size_t k = 0; k < w.slots.size(); ++k)
    {
        if (r2::Interact* a = areaOf(w.slots[(i + k) % w.slots.size()].live()))
            return a;
    }
    return nullptr;
}

using AreaList = r2::InteractHandlerList r2::Interact::*;

bool addAreaHandler(World& w, uint32_t i, AreaList list, const Action& a)
{
    r2::Interact* area = findArea(w, i);
    if (!area)
        return false;
    pushHandler(area, list, a);
    return true;
}

// A handler of a signal of the first T from slot i on. The end signals run it during the end:
// those check nothing at entry.
template <class T>
bool addSig(World& w, uint32_t i, rd::Sig T::*sig, const Action& a, bool endSignal = false)
{
    T* t = w.find<T>(i);
    if (!t)
        return false;
    auto watch = std::make_shared<NodeWatch>(t);
    auto handler = std::make_shared<rd::Sig::Handler*>(nullptr);
    *handler = (t->*sig).add([t, sig, a, watch, handler, endSignal] {
        if (!endSignal)
            checkAlive(*watch, "a signal's handler");
        Ctx c{t};
        c.erase = [t, sig, watch, handler, endSignal] {
            if ((endSignal || watch->get() == t) && *handler)
                (t->*sig).remove(std::exchange(*handler, nullptr));
        };
        c.clearList = [t, sig, watch, endSignal] {
            if (endSignal || watch->get() == t)
                (t->*sig).clearUserHandlers();
        };
        fire(a, c);
    });
    return true;
}

const int32_t kTweenVars[] = {rs::VX, rs::VY, rs::VAlpha, rs::VScaleX};

// A tween of a node of the tree, with the hostile part put in by arm.
bool addTween(World& w, uint32_t i, Program& p, const std::function<void(rd::Tween*, Ctx)>& arm)
{
    if (!w.tweener)
        return false;
    Node* n = w.slotNode(i);
    if (!n)
        return false;
    const int32_t var = kTweenVars[p.pick(std::size(kTweenVars))];
    const double to = var == rs::VAlpha || var == rs::VScaleX ? p.pick(3) * 0.5 : p.pick(200) * 2.0;
    const double ms = 1.0 + p.pick(100);
    // Programs without the mark make linear tweens only.
    const auto curve = p.extended() ? rd::TType(p.pick(rd::TTypeCount)) : rd::TLinear;
    rd::Tween* t = p.pick(2) ? w.tweener->create(n, var, to, curve, ms, true)
                             : w.tweener->delay(p.pick(50), n, var, to, curve, ms, true);
    if (!t)
        return false;
    t->nbPlays = 1 + int32_t(p.pick(3));
    t->autoReverse = p.pick(2) != 0;
    arm(t, Ctx{n, nullptr, t, t->uid});
    return true;
}

// The callbacks of a tween get the target: it must be the node, alive.
std::function<void(rs::ITweenable*)> tweenCallback(const Action& a, Ctx c)
{
    auto watch = std::make_shared<NodeWatch>(c.self);
    return [watch, a, c](rs::ITweenable* target) {
        Node* self = watch->get();
        if (target != static_cast<rs::ITweenable*>(self))
            fault("a tween's callback ran for a target that ended");
        Ctx now = c;
        now.self = self;
        fire(a, now);
    };
}

// The first node from slot i on that has a filter.
Node* filteredNode(World& w, uint32_t i)
{
    for (size_t k = 0; k < w.slots.size(); ++k)
    {
        Node* n = w.slots[(i + k) % w.slots.size()].live();
        if (n && n->filter)
            return n;
    }
    return nullptr;
}

// The first particle of the agents of the scene of slot i (else of the root).
r2::fx::Part* particleOf(World& w, uint32_t i)
{
    Node* n = w.slotNode(i);
    Scene* s = n ? n->getScene() : w.liveRoot();
    if (!s)
        return nullptr;
    for (rd::Agent* agent : s->agents.agents)
    {
        if (auto* part = dynamic_cast<r2::fx::Part*>(agent))
            return part;
    }
    return nullptr;
}

struct HandlerRow
{
    Handler handler;
    const char* name;
    // Attaches the handler to the first fitting node from slot i on; false when none fits.
    bool (*attach)(World& w, uint32_t i, const Action& a, Program& p);
};

constexpr HandlerRow kHandlers[] = {
    {Handler::NodeDestroy, "onDestroy", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<Node>(w, i, &Node::onDestroy, a, true);
     }},
    {Handler::NodeDispose, "onDispose", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<Node>(w, i, &Node::onDispose, a, true);
     }},
    {Handler::NodeDelete, "onDelete", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<Node>(w, i, &Node::onDelete, a, true);
     }},
    {Handler::Behaviour, "behaviour", [](World& w, uint32_t i, const Action& a, Program&) {
         Node* n = w.slotNode(i);
         if (!n)
             return false;
         auto watch = std::make_shared<NodeWatch>(n);
         const std::function<void()> erase = clearer(n, &Node::bhv);
         n->bhv = [a, watch, erase](Node* self) {
             checkAlive(*watch, "a behaviour");
             Ctx c{self};
             c.erase = erase;
             fire(a, c);
         };
         return true;
     }},
    {Handler::Resize, "resize signal", [](World& w, uint32_t i, const Action& a, Program&) {
         Node* n = w.slotNode(i);
         if (!n)
             return false;
         auto watch = std::make_shared<NodeWatch>(n);
         n->getResizeSignal().add([n, a, watch](const Vantu::Vector2&) {
             checkAlive(*watch, "a resize handler");
             fire(a, Ctx{n});
         });
         return true;
     }},
    {Handler::NodeAgent, "node agent", [](World& w, uint32_t i, const Action& a, Program&) {
         Node* n = w.slotNode(i);
         if (!n)
             return false;
         auto* agent = new r2::NodeAgent(n);
         agent->onUpdate = [a](Node* self, double) { fire(a, Ctx{self}); };
         n->addAgent(agent);
         return true;
     }},
    {Handler::AgentListCallable, "node agent list", [](World& w, uint32_t i, const Action& a, Program&) {
         Node* n = w.slotNode(i);
         if (!n)
             return false;
         n->addAgent(new r2::NodeAgent(n));
         if (!n->agents)
             return false;
         n->agents->onUpdate = [a](Node* self, double) { fire(a, Ctx{self}); };
         return true;
     }},
    {Handler::SceneAgent, "scene agent", [](World& w, uint32_t i, const Action& a, Program&) {
         Node* n = w.slotNode(i);
         Scene* s = n ? n->getScene() : nullptr;
         if (!s)
             return false;
         const std::function<void()> f = watched(n, a);
         rd::AnonAgent::create(&s->agents, [f](double) { f(); })->deleteSelf = true;
         return true;
     }},
    {Handler::AreaPush, "area push", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onPushs, a);
     }},
    {Handler::AreaRelease, "area release", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onReleases, a);
     }},
    {Handler::AreaMove, "area move", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onMoves, a);
     }},
    {Handler::AreaEnter, "area enter", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onEnters, a);
     }},
    {Handler::AreaOver, "area over", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onOvers, a);
     }},
    {Handler::AreaOut, "area out", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onOuts, a);
     }},
    {Handler::AreaWheel, "area wheel", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onWheels, a);
     }},
    {Handler::AreaFocus, "area focus", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onFocuses, a);
     }},
    {Handler::AreaFocusLost, "area focus lost", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onFocusLosts, a);
     }},
    {Handler::AreaKeyUp, "area key up", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onKeyUps, a);
     }},
    {Handler::AreaKeyDown, "area key down", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onKeyDowns, a);
     }},
    {Handler::AreaCharacter, "area character", [](World& w, uint32_t i, const Action& a, Program&) {
         return addAreaHandler(w, i, &r2::Interact::onCharacters, a);
     }},
    {Handler::AreaFilter, "area event filter", [](World& w, uint32_t i, const Action& a, Program& p) {
         r2::Interact* area = findArea(w, i);
         if (!area)
             return false;
         const bool accept = p.pick(4) != 0;
         auto watch = std::make_shared<NodeWatch>(area);
         const std::function<void()> erase = clearer(area, &r2::Interact::eventFilter);
         area->eventFilter = [area, a, accept, watch, erase](rs::InputEvent&) {
             checkAlive(*watch, "an event filter");
             Ctx c{area};
             c.erase = erase;
             fire(a, c);
             return accept;
         };
         return true;
     }},
    {Handler::ButtonEnter, "button mouse enter", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onMouseEnter, a);
     }},
    {Handler::ButtonExit, "button mouse exit", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onMouseExit, a);
     }},
    {Handler::ButtonFocus, "button focus", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onFocus, a);
     }},
    {Handler::ButtonBlur, "button blur", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onBlur, a);
     }},
    {Handler::ButtonClick, "button click", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onClick, a);
     }},
    {Handler::ButtonPush, "button push", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onPush, a);
     }},
    {Handler::ButtonRelease, "button release", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onRelease, a);
     }},
    {Handler::ButtonGrey, "button grey change", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onGreyChanged, a);
     }},
    {Handler::ButtonRepack, "button repack", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Button>(w, i, &rui::Button::onRepack, a);
     }},
    {Handler::ButtonAgent, "button agent", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* b = w.find<rui::Button>(i);
         if (!b)
             return false;
         b->agents.addAnon(owned(b, a));
         return true;
     }},
    {Handler::MenuBack, "menu back", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Menu>(w, i, &rui::Menu::onBack, a);
     }},
    {Handler::MenuExit, "menu exit", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Menu>(w, i, &rui::Menu::onExit, a);
     }},
    {Handler::MenuGranted, "menu focus granted", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Menu>(w, i, &rui::Menu::onFocusGranted, a);
     }},
    {Handler::MenuRefused, "menu focus refused", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Menu>(w, i, &rui::Menu::onFocusRefused, a);
     }},
    {Handler::MenuMove, "menu moves", [](World& w, uint32_t i, const Action& a, Program& p) {
         rd::Sig rui::Menu::*sigs[] = {&rui::Menu::onLeft, &rui::Menu::onRight, &rui::Menu::onUp, &rui::Menu::onDown};
         return addSig<rui::Menu>(w, i, sigs[p.pick(std::size(sigs))], a);
     }},
    {Handler::MenuInputReplacement, "menu input replacement", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* m = w.find<rui::Menu>(i);
         if (!m)
             return false;
         m->inputReplacement = owned(m, a, clearer(m, &rui::Menu::inputReplacement));
         return true;
     }},
    {Handler::MenuInputExtra, "menu input extra", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* m = w.find<rui::Menu>(i);
         if (!m)
             return false;
         m->inputExtra = owned(m, a, clearer(m, &rui::Menu::inputExtra));
         return true;
     }},
    {Handler::MenuAgent, "menu agent", [](World& w, uint32_t i, const Action& a, Program& p) {
         auto* m = w.find<rui::Menu>(i);
         if (!m)
             return false;
         (p.pick(2) ? m->agents : m->inputAgents).addAnon(owned(m, a));
         return true;
     }},
    {Handler::FlowReflow, "flow reflow", [](World& w, uint32_t i, const Action& a, Program& p) {
         return addSig<r2::Flow>(w, i, p.pick(2) ? &r2::Flow::onReflowStart : &r2::Flow::onReflowEnd, a);
     }},
    {Handler::FieldFocused, "field focused", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<r2::InputField>(w, i, &r2::InputField::onFocused, a);
     }},
    {Handler::FieldBlurred, "field blurred", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<r2::InputField>(w, i, &r2::InputField::onBlurred, a);
     }},
    {Handler::FieldValidated, "field validated", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<r2::InputField>(w, i, &r2::InputField::onValidated, a);
     }},
    {Handler::FieldChange, "field change", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* f = w.find<r2::InputField>(i);
         if (!f)
             return false;
         const std::function<void()> run = owned(f, a, clearer(f, &r2::InputField::onChangeHandler));
         f->onChangeHandler = [run](std::string&) { run(); };
         return true;
     }},
    {Handler::CanvasResize, "canvas resize signal", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<rui::Canvas>(w, i, &rui::Canvas::resizeSig, a);
     }},
    {Handler::CanvasResizeHandler, "canvas resize handler", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* c = w.find<rui::Canvas>(i);
         if (!c)
             return false;
         c->addResizeHandler(watched(c, a));
         return true;
     }},
    {Handler::TextRebuilt, "text rebuilt", [](World& w, uint32_t i, const Action& a, Program&) {
         return addSig<r2::Text>(w, i, &r2::Text::onRebuilt, a);
     }},
    {Handler::TextGlyph, "text glyph", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* t = w.find<r2::Text>(i);
         if (!t)
             return false;
         const std::function<void()> run = owned(t, a, clearer(t, &r2::Text::onGlyph));
         t->onGlyph = [run](r2::BatchElem*) { run(); };
         return true;
     }},
    {Handler::RichTextMarks, "rich text marks", [](World& w, uint32_t i, const Action& a, Program& p) {
         auto* t = w.find<ri18n::RichText>(i);
         if (!t)
             return false;
         decltype(&ri18n::RichText::onEmStart) marks[] = {
             &ri18n::RichText::onEmStart,     &ri18n::RichText::onEmEnd,      &ri18n::RichText::onStrongStart,
             &ri18n::RichText::onStrongEnd,   &ri18n::RichText::onBuildStart, &ri18n::RichText::onBuildEnd};
         const auto mark = marks[p.pick(std::size(marks))];
         t->*mark = owned(t, a, clearer(t, mark));
         return true;
     }},
    {Handler::RichTextTag, "rich text tag", [](World& w, uint32_t i, const Action& a, Program& p) {
         auto* t = w.find<ri18n::RichText>(i);
         if (!t)
             return false;
         if (p.pick(2))
         {
             const std::function<void()> run = owned(t, a, clearer(t, &ri18n::RichText::onTagOpen));
             t->onTagOpen = [run](const char*, ri18n::AstNode*) { run(); };
         }
         else
         {
             const std::function<void()> run = owned(t, a, clearer(t, &ri18n::RichText::onTagClose));
             t->onTagClose = [run](const char*) { run(); };
         }
         return true;
     }},
    {Handler::BatchPreDraw, "batch pre-draw hook", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* b = w.find<r2::Batch>(i);
         if (!b)
             return false;
         const std::function<void()> run = owned(b, a, clearer(b, &r2::Batch::preDrawHook));
         b->preDrawHook = [run](r2::Batch::Submit&) { run(); };
         return true;
     }},
    {Handler::BatchBeforeExtra, "before-extra-draw hook", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* s = w.find<r2::Sprite>(i);
         if (!s)
             return false;
         s->drawnInExtra = true;
         const std::function<void()> run = owned(s, a, clearer(s, &r2::Sprite::beforeExtraDraw));
         s->beforeExtraDraw = [run](r2::Sprite*) { run(); };
         return true;
     }},
    {Handler::ScenePreUpdate, "scene pre-update hook", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* s = w.find<Scene>(i);
         if (!s)
             return false;
         pushHandler(s, &Scene::preUpdateHooks, a);
         return true;
     }},
    {Handler::ScenePostUpdate, "scene post-update hook", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* s = w.find<Scene>(i);
         if (!s)
             return false;
         pushHandler(s, &Scene::postUpdateHooks, a);
         return true;
     }},
    {Handler::ScenePreRender, "scene pre-render hook", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* s = w.find<Scene>(i);
         if (!s)
             return false;
         pushHandler(s, &Scene::preRenderHooks, a);
         return true;
     }},
    {Handler::SceneContext, "scene context hook", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* s = w.find<Scene>(i);
         if (!s)
             return false;
         pushHandler(s, &Scene::contextHooks, a);
         return true;
     }},
    {Handler::ScenePostClear, "scene post-clear hook", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* s = w.find<Scene>(i);
         if (!s)
             return false;
         pushHandler(s, &Scene::postClearHooks, a);
         return true;
     }},
    {Handler::ScenePostRender, "scene post-render hook", [](World& w, uint32_t i, const Action& a, Program&) {
         auto* s = w.find<Scene>(i);
         if (!s)
             return false;
         pushHandler(s, &Scene::postRenderHooks, a);
         return true;
     }},
    {Handler::TweenCurve, "tween curve", [](World& w, uint32_t i, const Action& a, Program& p) {
         return addTween(w, i, p, [a](rd::Tween* t, Ctx c) {
             auto watch = std::make_shared<NodeWatch>(c.self);
             t->ease = [watch, a, c](double x) {
                 Ctx now = c;
                 now.self = watch->get();
                 fire(a, now);
                 return x;
             };
         });
     }},
    {Handler::TweenStart, "tween start", [](World& w, uint32_t i, const Action& a, Program& p) {
         return addTween(w, i, p, [a](rd::Tween* t, Ctx c) { t->onStart = tweenCallback(a, c); });
     }},
    {Handler::TweenUpdate, "tween update", [](World& w, uint32_t i, const Action& a, Program& p) {
         return addTween(w, i, p, [a](rd::Tween* t, Ctx c) { t->onUpdate = tweenCallback(a, c); });
     }},
    {Handler::TweenUpdateT, "tween update with progress", [](World& w, uint32_t i, const Action& a, Program& p) {
         return addTween(w, i, p, [a](rd::Tween* t, Ctx c) {
             const auto f = tweenCallback(a, c);
             t->onUpdateT = [f](rs::ITweenable* target, double) { f(target); };
         });
     }},
    {Handler::TweenEnd, "tween end", [](World& w, uint32_t i, const Action& a, Program& p) {
         return addTween(w, i, p, [a](rd::Tween* t, Ctx c) { t->onEnd = tweenCallback(a, c); });
     }},
    // An override of a game's node class: hierarchy hooks, update, a tween's setter and getter.
    {Handler::TargetHook, "overridden hook", [](World& w, uint32_t i, const Action& a, Program& p) {
         auto* h = w.find<HookedNode>(i);
         if (!h)
             return false;
         h->hooks[p.pick(size_t(Hook::Count))] = a;
         return true;
     }},
    {Handler::FilterBeforeCapture, "filter before capture", [](World& w, uint32_t i, const Action& a, Program&) {
         Node* n = filteredNode(w, i);
         if (!n)
             return false;
         n->filter->onBeforeCapture = owned(n, a, [watch = std::make_shared<NodeWatch>(n), n] {
             if (watch->get() == n && n->filter)
                 n->filter->onBeforeCapture = nullptr;
         });
         return true;
     }},
    {Handler::FilterHook, "filter hook", [](World& w, uint32_t i, const Action& a, Program&) {
         Node* n = filteredNode(w, i);
         if (!n)
             return false;
         const std::function<void()> run = owned(n, a);
         n->filter->addHook([run](r2::Sprite*) { run(); });
         return true;
     }},
    // A delayed call of a scene's agents, which may outlive the node it names.
    {Handler::DelayedAgent, "delayed agent", [](World& w, uint32_t i, const Action& a, Program& p) {
         Node* n = w.slotNode(i);
         Scene* s = n ? n->getScene() : nullptr;
         if (!s)
             return false;
         const float ms = float(p.pick(40));
         if (p.pick(2))
             rd::GDelayedAgent::create(watched(n, a), ms, &s->agents);
         else
             s->agents.addDelayed(ms, watched(n, a));
         return true;
     }},
    // A callback of the particle that moves a node; it may run as its node ends.
    {Handler::ParticleCallback, "particle callback", [](World& w, uint32_t i, const Action& a, Program& p) {
         r2::fx::Part* part = particleOf(w, i);
         if (!part)
             return false;
         r2::fx::Part::Callback r2::fx::Part::*callbacks[] = {&r2::fx::Part::onStart, &r2::fx::Part::onBounce,
                                                             &r2::fx::Part::onUpdate, &r2::fx::Part::onEnd};
         const auto member = callbacks[p.pick(std::size(callbacks))];
         const std::function<void()> run = watched(part->node, a);
         part->*member = [run](r2::fx::Part&) { run(); };
         return true;
     }},
};
static_assert(std::size(kHandlers) == size_t(Handler::Count), "a row per handler kind");
static_assert(rowsInOrder(kHandlers, &HandlerRow::handler), "each handler kind at the place of its value");

// ---- Operations -------------------------------------------------------------------------------

enum class Op : uint8_t
{
    Create,
    Attach,
    Push,
    Release,
    Move,
    Over,
    Wheel,
    KeyDown,
    KeyUp,
    Character,
    SetFocus,
    SetOver,
    Blur,
    Update,
    Draw,
    Resize,
    SceneSize,
    Reparent,
    Reorder,
    Destroy,
    Delete,
    Dispose,
    DestroyAllChildren,
    DisposeAllChildren,
    RemoveAllChildren,
    DestroyChildren,
    RemoveFromParent,
    TweenStep,
    TweenFinish,
    TweenEnd,
    TweenRemoveTree,
    NewTweener,
    ButtonFocus,
    ButtonHover,
    ButtonGrey,
    ButtonActivate,
    MenuFocus,
    MenuNavigate,
    MenuValidate,
    MenuBack,
    MenuUpdate,
    FieldType,
    FieldSetText,
    TextSet,
    CanvasDock,
    CanvasRefresh,
    FlowReflow,
    Traverse,
    // Extended programs only, from here on.
    Visibility,
    Clone,
    CollectGarbage,
    MoveAgent,
    ReturnToPool,
    Reset,
    Count,
};
template <>
constexpr uint32_t kFirstRows<Op> = uint32_t(Op::Visibility);

// A point on the area of slot i, or anywhere.
void pointAt(World& w, Program& p, float& x, float& y)
{
    const uint8_t how = p.byte();
    if (how & 1)
    {
        if (r2::Interact* a = findArea(w, how >> 1))
        {
            const Vantu::Vector2 at = a->localToGlobal(Vantu::Vector2(2.0f + p.pick(6), 2.0f + p.pick(6)));
            x = at.x;
            y = at.y;
            return;
        }
    }
    x = float(p.byte()) * 4.0f;
    y = float(p.byte()) * 3.0f;
}

void pointer(World& w, Program& p, int32_t kind)
{
    Scene* s = w.eventScene();
    float x = 0, y = 0;
    pointAt(w, p, x, y);
    if (!s)
        return;
    rs::InputEvent e(kind, x, y);
    e.source = rs::kSourceMouse;
    e.buttons = rs::kButtonLeft;
    e.wheel = kind == rs::EIK_Wheel ? 1.0f : 0.0f;
    s->handleEvent(e);
}

const int32_t kKeys[] = {r2::InputField::kKeyReturn, r2::InputField::kKeyBackspace, r2::InputField::kKeyDelete,
                         r2::InputField::kKeyLeft,   r2::InputField::kKeyRight,     r2::InputField::kKeyHome,
                         r2::InputField::kKeyEnd,    r2::InputField::kKeyEscape,    30};

void key(World& w, Program& p, int32_t kind)
{
    Scene* s = w.eventScene();
    const int32_t code = kKeys[p.pick(std::size(kKeys))];
    if (!s)
        return;
    rs::InputEvent e(kind, -1.0f, -1.0f);
    e.source = rs::kSourceKeyboard;
    e.key = code;
    e.character = uint32_t('a' + code % 26);
    s->handleEvent(e);
}

class CountingGraphic : public Vantu::Graphic
{
public:
    void drawIndexed32(uint8_t, const void*, uint32_t, const uint32_t*, uint32_t) override { ++draws; }
    uint64_t draws = 0;
};

CountingGraphic* g_graphic = nullptr;

void draw(World& w, Program& p)
{
    Node* n = w.slotNode(p.byte());
    if (!n)
        return;
    if (auto* s = dynamic_cast<Scene*>(n); s && p.pick(2))
    {
        s->render(g_graphic);
        return;
    }
    r2::RenderContext ctx(g_graphic);
    ctx.pass = p.pick(2) ? r2::Pass_Basic : r2::Pass_Extra;
    n->drawTree(&ctx);
}

void create(World& w, Program& p)
{
    const KindRow& row = kKinds[size_t(p.pickOf<Kind>())];
    // At most a tree of this size: the walks stay short.
    constexpr size_t kMaxNodes = 40;
    Node* parent = w.slots.empty() || p.pick(4) == 0 ? w.liveRoot() : w.slotNode(p.byte());
    Node* n = row.make(w, parent, p);
    n->setPos(p.byte() * 4.0, p.byte() * 3.0);
    traceOf(row.name, n);
    traceOf("under", parent);
    if (w.slots.size() >= kMaxNodes)
    {
        // Kept, but no longer a target: the oldest slot gives way.
        w.keepLoose(w.slots.front().live());
        w.slots.erase(w.slots.begin());
    }
    if (!n->parent && row.kind != Kind::DepScene)
    {
        w.keepLoose(n);
        return;
    }
    w.slots.push_back(Slot{row.kind, n, std::make_unique<NodeWatch>(n)});
}

void endOp(World& w, Program& p, Ending how)
{
    Action a;
    a.victim = Victim::Slot;
    a.ending = how;
    a.slot = p.byte();
    const uint8_t to = p.byte();
    if (Node* v = w.slotNode(a.slot))
    {
        traceOf("victim", v);
        a.slot = to;
        endNode(w, v, a);
    }
}

template <class T>
T* pickNode(World& w, Program& p)
{
    return w.find<T>(p.byte());
}

struct OpRow
{
    Op op;
    const char* name;
    void (*run)(World& w, Program& p);
};

constexpr OpRow kOps[] = {
    {Op::Create, "create", create},
    {Op::Attach, "attach",
     [](World& w, Program& p) {
         const HandlerRow& row = kHandlers[size_t(p.pickOf<Handler>())];
         const uint32_t i = p.byte();
         Action a = Action::read(p);
         a.row = row.handler;
         const bool attached = row.attach(w, i, a, p);
         if (g_trace)
             fprintf(stderr, "  %s%s: victim %d, ending %d, at call %d\n", row.name, attached ? "" : " (nothing fits)",
                     int(a.victim), int(a.ending), int(a.at));
     }},
    {Op::Push, "push", [](World& w, Program& p) { pointer(w, p, rs::EIK_Push); }},
    {Op::Release, "release", [](World& w, Program& p) { pointer(w, p, rs::EIK_Release); }},
    {Op::Move, "move", [](World& w, Program& p) { pointer(w, p, rs::EIK_Move); }},
    {Op::Over, "over", [](World& w, Program& p) { pointer(w, p, rs::EIK_Over); }},
    {Op::Wheel, "wheel", [](World& w, Program& p) { pointer(w, p, rs::EIK_Wheel); }},
    {Op::KeyDown, "key down", [](World& w, Program& p) { key(w, p, rs::EIK_KeyDown); }},
    {Op::KeyUp, "key up", [](World& w, Program& p) { key(w, p, rs::EIK_KeyUp); }},
    {Op::Character, "character", [](World& w, Program& p) { key(w, p, rs::EIK_Character); }},
    {Op::SetFocus, "set focus",
     [](World& w, Program& p) {
         r2::Interact* a = findArea(w, p.byte());
         if (Scene* s = a ? a->getScene() : nullptr)
             s->setFocus(p.pick(4) ? a : nullptr);
     }},
    {Op::SetOver, "set over",
     [](World& w, Program& p) {
         r2::Interact* a = findArea(w, p.byte());
         traceOf("area", a);
         if (Scene* s = a ? a->getScene() : nullptr)
             s->setOver(p.pick(4) ? a : nullptr);
     }},
    {Op::Blur, "blur",
     [](World& w, Program& p) {
         if (r2::Interact* a = findArea(w, p.byte()))
             a->blur();
     }},
    {Op::Update, "update",
     [](World& w, Program& p) {
         Node* n = p.pick(2) ? w.eventScene() : w.slotNode(p.byte());
         const double dt = p.pick(4) * 0.02;
         if (n)
             n->update(dt);
     }},
    {Op::Draw, "draw", draw},
    {Op::Resize, "resize",
     [](World& w, Program& p) {
         Node* n = w.slotNode(p.byte());
         const Vantu::Vector2 size(float(1 + p.byte() * 4), float(1 + p.byte() * 3));
         if (n)
             n->onResize(size);
     }},
    {Op::SceneSize, "scene size",
     [](World& w, Program& p) {
         auto* s = pickNode<Scene>(w, p);
         const float width = float(100 + p.byte() * 8), height = float(100 + p.byte() * 4);
         // The root keeps the screen's size: the probe's point maps to itself.
         if (s && s != w.liveRoot())
             s->setSceneSize(width, height);
     }},
    {Op::Reparent, "reparent",
     [](World& w, Program& p) {
         Node* n = w.slotNode(p.byte());
         Node* to = w.slotNode(p.byte());
         const uint32_t index = p.pick(4);
         if (!n || !to || n == to)
             return;
         w.keepLoose(n);
         to->addChildAt(n, int32_t(std::min<size_t>(index, to->children.size())));
     }},
    {Op::Reorder, "reorder",
     [](World& w, Program& p) {
         Node* n = w.slotNode(p.byte());
         const uint32_t how = p.pick(3);
         if (!n || !n->parent)
             return;
         if (how == 0)
             n->toFront();
         else if (how == 1)
             n->toBack();
         else
             n->parent->setChildIndex(n, 0);
     }},
    {Op::Destroy, "destroy", [](World& w, Program& p) { endOp(w, p, Ending::Destroy); }},
    {Op::Delete, "delete", [](World& w, Program& p) { endOp(w, p, Ending::Delete); }},
    {Op::Dispose, "dispose", [](World& w, Program& p) { endOp(w, p, Ending::Dispose); }},
    {Op::DestroyAllChildren, "destroy all children",
     [](World& w, Program& p) { endOp(w, p, Ending::DestroyAllChildren); }},
    {Op::DisposeAllChildren, "dispose all children",
     [](World& w, Program& p) { endOp(w, p, Ending::DisposeAllChildren); }},
    {Op::RemoveAllChildren, "remove all children",
     [](World& w, Program& p) { endOp(w, p, Ending::RemoveAllChildren); }},
    {Op::DestroyChildren, "destroy children", [](World& w, Program& p) { endOp(w, p, Ending::DestroyChildren); }},
    {Op::RemoveFromParent, "remove from parent", [](World& w, Program& p) { endOp(w, p, Ending::Detach); }},
    {Op::TweenStep, "tween step",
     [](World& w, Program& p) {
         const double dt = p.pick(8) * 0.01;
         if (w.tweener)
             w.tweener->update(dt);
     }},
    {Op::TweenFinish, "tween finish",
     [](World& w, Program& p) {
         Node* n = w.slotNode(p.byte());
         const uint32_t how = p.pick(2);
         const int32_t var = kTweenVars[p.pick(std::size(kTweenVars))];
         if (!w.tweener || !n)
             return;
         if (how)
             w.tweener->finishAll(n);
         else
             w.tweener->finish(n, var);
     }},
    {Op::TweenEnd, "tween end",
     [](World& w, Program& p) {
         Node* n = w.slotNode(p.byte());
         const int32_t var = kTweenVars[p.pick(std::size(kTweenVars))];
         if (w.tweener && n)
             w.tweener->end(n, var);
     }},
    {Op::TweenRemoveTree, "tween remove tree",
     [](World& w, Program& p) {
         Node* n = w.slotNode(p.byte());
         if (w.tweener && n)
             w.tweener->removeTree(n);
     }},
    {Op::NewTweener, "new tweener",
     [](World& w, Program&) {
         if (!w.tweener)
             w.tweener = new rd::Tweener();
     }},
    {Op::ButtonFocus, "button focus",
     [](World& w, Program& p) {
         auto* b = pickNode<rui::Button>(w, p);
         const bool on = p.pick(2);
         if (b)
             b->setFocused(on);
     }},
    {Op::ButtonHover, "button hover",
     [](World& w, Program& p) {
         auto* b = pickNode<rui::Button>(w, p);
         const bool on = p.pick(2);
         if (b)
             b->setHovered(on);
     }},
    {Op::ButtonGrey, "button grey",
     [](World& w, Program& p) {
         auto* b = pickNode<rui::Button>(w, p);
         const bool on = p.pick(2);
         if (b)
             b->setGreyed(on);
     }},
    {Op::ButtonActivate, "button activate",
     [](World& w, Program& p) {
         auto* b = pickNode<rui::Button>(w, p);
         const uint32_t how = p.pick(3);
         if (!b)
             return;
         if (how == 0)
             b->activate();
         else if (how == 1)
             b->repack();
         else
             b->setText(kTexts[1 + p.pick(std::size(kTexts) - 1)]);
     }},
    {Op::MenuFocus, "menu focus",
     [](World& w, Program& p) {
         auto* m = pickNode<rui::Menu>(w, p);
         const uint32_t how = p.pick(4);
         const int32_t index = int32_t(p.pick(4));
         if (!m)
             return;
         switch (how)
         {
         case 0: m->focusFirst(); break;
         case 1: m->focusIndex(index); break;
         case 2: m->blurAll(); break;
         default:
             if (auto* b = w.find<rui::Button>(uint32_t(index)))
                 m->grantFocus(b);
             break;
         }
     }},
    {Op::MenuNavigate, "menu navigate",
     [](World& w, Program& p) {
         auto* m = pickNode<rui::Menu>(w, p);
         const uint32_t dir = p.pick(4);
         if (!m)
             return;
         switch (dir)
         {
         case 0: m->moveLeft(); break;
         case 1: m->moveRight(); break;
         case 2: m->moveUp(); break;
         default: m->moveDown(); break;
         }
     }},
    {Op::MenuValidate, "menu validate",
     [](World& w, Program& p) {
         if (auto* m = pickNode<rui::Menu>(w, p))
             m->validate();
     }},
    {Op::MenuBack, "menu back or exit",
     [](World& w, Program& p) {
         auto* m = pickNode<rui::Menu>(w, p);
         const bool back = p.pick(2);
         if (!m)
             return;
         if (back)
             m->back();
         else
             m->exit();
     }},
    {Op::MenuUpdate, "menu update",
     [](World& w, Program& p) {
         auto* m = pickNode<rui::Menu>(w, p);
         if (!m)
             return;
         // Past its start-up wait, so that it reads input.
         m->yieldControls = 0;
         m->life = rui::Menu::kStartupUpdates;
         m->update(0.016);
     }},
    {Op::FieldType, "field type",
     [](World& w, Program& p) {
         auto* f = pickNode<r2::InputField>(w, p);
         const uint32_t how = p.pick(4);
         if (!f)
             return;
         switch (how)
         {
         case 0: f->focus(); break;
         case 1: f->insertText(kTexts[1 + p.pick(std::size(kTexts) - 1)]); break;
         case 2: f->setCaret(int32_t(p.pick(8))); break;
         default: f->blur(); break;
         }
     }},
    {Op::FieldSetText, "field set text",
     [](World& w, Program& p) {
         auto* f = pickNode<r2::InputField>(w, p);
         const char* text = kTexts[p.pick(std::size(kTexts))];
         if (!f)
             return;
         if (p.pick(2))
             f->setText(text);
         else
             f->setPlaceholder(text);
     }},
    {Op::TextSet, "text set",
     [](World& w, Program& p) {
         auto* t = pickNode<r2::Text>(w, p);
         const uint32_t which = p.pick(std::size(kMarkups));
         if (!t)
             return;
         if (auto* r = dynamic_cast<ri18n::RichText*>(t))
             r->setMarkup(kMarkups[which]);
         else
             t->setText(kTexts[which % std::size(kTexts)]);
     }},
    {Op::CanvasDock, "canvas dock",
     [](World& w, Program& p) {
         auto* c = pickNode<rui::Canvas>(w, p);
         Node* n = w.slotNode(p.byte());
         const int32_t flags = int32_t(1u << p.pick(4));
         if (!c || !n || n == c)
             return;
         if (n->parent != c)
         {
             w.keepLoose(n);
             c->addChild(n);
         }
         if (n->parent == c)
             c->dock(n, flags, float(p.pick(8)));
     }},
    {Op::CanvasRefresh, "canvas refresh",
     [](World& w, Program& p) {
         if (auto* c = pickNode<rui::Canvas>(w, p))
             c->refresh();
     }},
    {Op::FlowReflow, "flow reflow",
     [](World& w, Program& p) {
         if (auto* f = pickNode<r2::Flow>(w, p))
             f->reflow();
     }},
    // A walk whose visitor ends what it visits.
    {Op::Traverse, "traverse",
     [](World& w, Program& p) {
         Node* n = w.slotNode(p.byte());
         const bool reverse = p.pick(2);
         const Action a = Action::read(p);
         if (!n)
             return;
         auto visit = [a](Node* v) { fire(a, Ctx{v}); };
         if (reverse)
             n->traverseReverse(visit);
         else
             n->traverse(visit);
     }},
    {Op::Visibility, "visibility",
     [](World& w, Program& p) {
         Node* n = w.slotNode(p.byte());
         const uint32_t how = p.pick(3);
         if (!n)
             return;
         if (how == 0)
             n->visible = !n->visible;
         else if (r2::Interact* area = areaOf(n))
             area->enabled = how == 1 ? !area->enabled : true;
     }},
    {Op::Clone, "clone", [](World& w, Program& p) { endOp(w, p, Ending::Clone); }},
    // The garbage service's end of frame, before the end of the program.
    {Op::CollectGarbage, "collect garbage", [](World&, Program&) { rd::Garbage::collect(); }},
    {Op::MoveAgent, "move an agent",
     [](World& w, Program& p) {
         Action a;
         a.victim = Victim::NextAgent;
         a.ending = p.pick(2) ? Ending::Detach : Ending::Destroy;
         a.slot = p.byte();
         act(&w, a, Ctx{w.slotNode(p.byte())});
     }},
    {Op::ReturnToPool, "return to the pool", [](World& w, Program& p) { endOp(w, p, Ending::ReturnToPool); }},
    {Op::Reset, "reset", [](World& w, Program& p) { endOp(w, p, Ending::Reset); }},
};
static_assert(std::size(kOps) == size_t(Op::Count), "a row per operation");
static_assert(rowsInOrder(kOps, &OpRow::op), "each operation at the place of its value");

void reattach(World& w, const Action& a, const Ctx& c)
{
    if (!w.program)
        return;
    // The new handler only ends: a handler that attached itself at every call would grow its
    // list without bound.
    Action again = a;
    again.deed = Deed::End;
    again.calls = std::make_shared<int>(0);
    kHandlers[size_t(a.row)].attach(w, w.indexOf(c.self), again, *w.program);
}

void reenter(World& w)
{
    constexpr int kMaxReentries = 2;
    if (!w.program || w.reentries >= kMaxReentries)
        return;
    ++w.reentries;
    Program again = w.program->from(w.opOperands);
    kOps[w.opRow].run(w, again);
    --w.reentries;
}

// ---- Checks -----------------------------------------------------------------------------------

// The watches of the harness's nodes, by address.
using Watched = std::unordered_map<const Node*, const NodeWatch*>;

void walk(const Watched& watched, Node* n, Node* parent, std::unordered_set<Node*>& reached)
{
    if (n->parent != parent)
    {
        fprintf(stderr, "SceneFuzz: %s (type %d) under %s (type %d) names %p as its parent\n", n->name.c_str(),
                n->getType(), parent ? parent->name.c_str() : "nothing", parent ? parent->getType() : -1,
                static_cast<void*>(n->parent));
        fault("a child whose parent link names another node");
    }
    if (!reached.insert(n).second)
        fault("a node reached twice");
    if (auto it = watched.find(n); it != watched.end() && it->second->uid() == n->uid && !it->second->get())
        fault("an ended node is still in the tree");
    for (Node* c : n->children)
        walk(watched, c, n, reached);
}

// Nothing ended is reachable; the scenes' targets and areas are in a tree.
void checkTree(World& w)
{
    Watched watched;
    for (const Slot& s : w.slots)
    {
        watched[s.node] = s.watch.get();
        // The watch's own handlers: a node that drops them leaves its watchers dangling.
        if (Node* n = s.live(); n && (n->onDestroy.empty() || n->onDelete.empty()))
            fault("a living node lost the end handlers of its watchers");
    }
    std::unordered_set<Node*> reached;
    // The root too may have been moved under another node: each tree is walked from its top.
    if (Scene* r = w.liveRoot(); r && !r->parent)
        walk(watched, r, nullptr, reached);
    for (const Slot& s : w.slots)
    {
        Node* n = s.live();
        if (n && !n->parent && !reached.count(n))
            walk(watched, n, nullptr, reached);
    }
    for (const auto& l : w.loose)
    {
        Node* n = l->get();
        if (n && !n->parent && !reached.count(n))
            walk(watched, n, nullptr, reached);
    }
    for (Node* n : reached)
    {
        auto* s = dynamic_cast<Scene*>(n);
        if (!s)
            continue;
        for (Node* target : {s->focus, s->over})
        {
            if (target && !reached.count(target))
            {
                fprintf(stderr, "SceneFuzz: %s's %s target %p is out of every tree\n", s->name.c_str(),
                        target == s->focus ? "focus" : "over", static_cast<void*>(target));
                fault("a scene's focus or over target is out of every tree");
            }
        }
        for (Node* area : s->interactives)
        {
            if (area && !reached.count(area))
                fault("a scene lists an area out of every tree");
        }
        for (const Scene::Dep& d : s->deps)
        {
            if (d.first && !reached.count(d.first))
                fault("a scene routes events to a scene out of every tree");
        }
    }
}

// Where the probe's point maps to itself: a tween or a handler may have moved or scaled the root.
bool untransformed(const Node& n)
{
    return n.x == 0.0 && n.y == 0.0 && n.scaleX == 1.0 && n.scaleY == 1.0 && n.rotation == 0.0;
}

// With every handler quiet: the survivors take events; in full, they also update, draw and lay
// out.
void checkSurvivors(World& w, bool full)
{
    w.quiet = true;
    if (Scene* r = w.liveRoot())
    {
        if (full)
        {
            r->update(0.0);
            if (!w.rootW->get())
                fault("a quiet update ended the root scene");
            r->render(g_graphic);
        }
        if (r2::Interact* probe = w.probeW->as<r2::Interact>(); probe && !r->parent && untransformed(*r) &&
                                                                probe->parent == r && probe->visible &&
                                                                probe->enabled && r->visible)
        {
            const int before = w.probePushes;
            rs::InputEvent e(rs::EIK_Push, -95.0f, -95.0f);
            e.source = rs::kSourceMouse;
            e.buttons = rs::kButtonLeft;
            r->handleEvent(e);
            if (w.probeW->get() && w.probePushes != before + 1)
                fault("a surviving scene no longer dispatches its events");
        }
    }
    for (const Slot& s : w.slots)
    {
        if (!full)
            break;
        // A disposed text has no font left to lay out with.
        if (auto* t = dynamic_cast<r2::Text*>(s.live()); t && s.kind == Kind::Text && t->font)
        {
            t->setText("ok");
            if (t->getNbElems() == 0)
                fault("a surviving text no longer lays out");
        }
    }
    w.quiet = false;
}

// ---- Set-up and teardown -----------------------------------------------------------------------

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

class FakeProgram : public Vantu::ShaderProgram
{
public:
    class Param : public Vantu::ShaderParam
    {
    public:
        Param(const char* name, int32_t type) : ShaderParam(name, type, 1, m_value) {}
        void upload() override {}
        float m_value[16] = {};
    };
    FakeProgram()
    {
        for (const char* name : {"uModelView", "uProjection", "uModelViewProjection", "uModelViewIT", "uTextureMatrix"})
            addParam(new Param(name, Vantu::SP_MAT4));
        addParam(new Param("uColor", Vantu::SP_FLOAT4));
    }
};

// Never torn down: the process ends with the run.
void setUpOnce()
{
    Vantu::setAssertHandler(quietAssert);
    rs::traceHook = [](const char*) {};
    new vtest::TextureRecordingBackend();
    auto* devices = new Vantu::DeviceMgr();
    devices->setResolution(1600, 900);
    devices->setCurrentSize(1600, 900);
    auto* context = new Vantu::GraphicContext();
    Vantu::GraphicContext::SetCurrent(context);
    context->BeginFrame();
    for (uint32_t flags = 0; flags < 64; ++flags)
        Vantu::Graphic::setBasicShader(flags, new FakeProgram());
    r2::GpuObjects::init();
    g_graphic = new CountingGraphic();
    g_otherTexture = new vtest::BareTexture(64, 64);
    vtest::FixtureFontDesc desc;
    desc.ids = vtest::glyphIds({' '}, {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}});
    auto* font = new rd::Font("fonts/fixture.fnt", r2::SF_BASIC);
    font->setPageSource(vtest::kBarePages<128>);
    const std::string text = vtest::fixtureFontText(desc);
    if (!font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())))
        fault("the fixture font does not load");
    g_font = font;
    rs::defaultFont = font;
}

void makeWorld(World& w)
{
    w.root = new Scene();
    w.root->stopListening();
    w.root->setSceneSize(1600, 900);
    w.rootW = std::make_unique<NodeWatch>(w.root);
    // Where no node of the program goes (every position is positive): a push there must reach it.
    w.probe = new r2::Interact(10.0f, 10.0f, w.root);
    w.probe->setPos(-100, -100);
    World* world = &w;
    w.probe->onPushs.push_back([world](rs::InputEvent&) { ++world->probePushes; });
    w.probeW = std::make_unique<NodeWatch>(w.probe);
    w.tweener = new rd::Tweener();
}

void tearDown(World& w)
{
    w.quiet = true;
    if (Scene* r = w.liveRoot())
        delete r;
    // Whatever is left out of the root's tree, each top node once.
    for (bool again = true; again;)
    {
        again = false;
        for (const Slot& s : w.slots)
        {
            if (Node* n = s.live(); n && !n->parent)
            {
                delete n;
                again = true;
            }
        }
        for (const auto& l : w.loose)
        {
            if (Node* n = l->get(); n && !n->parent)
            {
                delete n;
                again = true;
            }
        }
    }
    delete w.tweener;
    w.tweener = nullptr;
    for (r2::Tile* t : w.tiles)
        r2::Tile::destroy(t);
    rd::Garbage::collect();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUpOnce(), true);
    (void)ready;
    // Names each step, for reading a reproducer.
    static const bool trace = g_trace = getenv("SCENEFUZZ_TRACE") != nullptr;
    // Programs past this length add little but time.
    constexpr size_t kMaxProgram = 2048;
    if (size > kMaxProgram)
        return 0;
    Program p(data, size);
    World w;
    g_world = &w;
    makeWorld(w);
    // A bound on the steps, as every operation reads at least one byte.
    while (!p.done())
    {
        const Op op = p.pickOf<Op>();
        const OpRow& row = kOps[size_t(op)];
        if (trace)
            fprintf(stderr, "SceneFuzz step: %s\n", row.name);
        w.program = &p;
        w.opRow = size_t(op);
        w.opOperands = p.offset();
        row.run(w, p);
        checkTree(w);
        checkSurvivors(w, false);
    }
    checkSurvivors(w, true);
    checkTree(w);
    tearDown(w);
    // The recorder's logs would grow with every input.
    auto* recorder = static_cast<vtest::RecordingContext*>(Vantu::GraphicContext::GetCurrent()->GetImpl());
    recorder->m_log.clear();
    recorder->m_log.shrink_to_fit();
    recorder->m_draws.clear();
    recorder->m_draws.shrink_to_fit();
    recorder->m_clears.clear();
    recorder->m_clears.shrink_to_fit();
    w.program = nullptr;
    g_world = nullptr;
    return 0;
}
