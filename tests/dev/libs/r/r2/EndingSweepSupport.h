#pragma once
// What the sweeps of a node's own operations share: the ending and emptying operations (destroy,
// delete, dispose, the emptying ones) and the hierarchy moves (add, remove, reorder), each run
// against a handler or an overridden hierarchy hook that ends a chosen victim meanwhile: the
// node itself, its parent, its scene, a sibling or a child. The node kinds come from the caller.
// Every row must touch nothing freed (AddressSanitizer), run each node's destroy handlers at most
// once, and leave the survivors linked and working.

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Lib.h"
#include "r2/Node.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sweep {

using r2::Node;
using r2::NodeWatch;

// Makes a node of one kind under the parent given.
using Factory = std::function<Node*(Node* parent)>;

struct Kind
{
    const char* name;
    Factory make;
    // Taken from its pool: its pool lists it, so it is never deleted outright.
    bool pooled = false;
};

// Counts what the handlers of each named node ran.
struct Counts
{
    std::map<std::string, int> destroys;
    std::map<std::string, int> disposes;
};

// Every node of a tree watched by name; the check and the clean-up work from the watches.
class Watched
{
public:
    Node* add(const std::string& key, Node* node)
    {
        m_watches.emplace_back(key, std::make_unique<NodeWatch>(node));
        m_counts->destroys[key] = 0;
        m_counts->disposes[key] = 0;
        auto counts = m_counts;
        node->onDestroy.add([counts, key] { ++counts->destroys[key]; });
        node->onDispose.add([counts, key] { ++counts->disposes[key]; });
        return node;
    }
    Node* get(const std::string& key) const
    {
        for (const auto& [k, w] : m_watches)
        {
            if (k == key)
                return w->get();
        }
        return nullptr;
    }
    const Counts& counts() const { return *m_counts; }

    // Links that hold both ways from every live node reached from the root, each reached once.
    static void checkLinks(Node* root)
    {
        std::vector<Node*> seen;
        std::vector<Node*> todo{root};
        while (!todo.empty())
        {
            Node* n = todo.back();
            todo.pop_back();
            ASSERT_EQ(std::count(seen.begin(), seen.end(), n), 0) << "a node reached twice";
            seen.push_back(n);
            for (Node* c : n->children)
            {
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->parent, n) << c->name.c_str() << " lists a parent that does not hold it";
                todo.push_back(c);
            }
        }
    }
    // Each live node is listed by its parent.
    void checkListed() const
    {
        for (const auto& [k, w] : m_watches)
        {
            if (Node* n = w->get(); n && n->parent)
                EXPECT_TRUE(n->parent->hasChild(n)) << k << " names a parent that does not list it";
        }
    }
    // Whatever is still alive goes, roots first (a detached subtree goes whole).
    void freeAll()
    {
        bool freed = true;
        while (freed)
        {
            freed = false;
            for (const auto& [k, w] : m_watches)
            {
                Node* n = w->get();
                if (n && !n->parent)
                {
                    delete n;
                    freed = true;
                }
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<NodeWatch>>> m_watches;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

// ---- Ending and emptying ---------------------------------------------------------------------

// scene > {bystander, holder > {sibling, subject (of the kind) > {child, last}}}: the subject's
// last child is destroyed first when it is emptied.
struct EndTree
{
    Watched w;
    r2::Scene* scene = nullptr;
    int updates = 0;

    explicit EndTree(const Kind& kind)
    {
        scene = static_cast<r2::Scene*>(w.add("scene", new r2::Scene()));
        scene->stopListening();
        Node* bystander = w.add("bystander", new Node(scene));
        bystander->bhv = [this](Node*) { ++updates; };
        Node* holder = w.add("parent", new Node(scene));
        w.add("sibling", new Node(holder));
        Node* subject = w.add("self", kind.make(holder));
        w.add("child", new Node(subject));
        w.add("last", new Node(subject));
    }
    ~EndTree() { w.freeAll(); }
    Node* victim(const std::string& who) const { return w.get(who); }

    void checkSurvivors(bool disposes)
    {
        for (const auto& [key, n] : w.counts().destroys)
            EXPECT_LE(n, 1) << key << "'s destroy handlers ran " << n << " times";
        for (const auto& [key, n] : w.counts().disposes)
            EXPECT_LE(n, disposes ? 2 : 1) << key << "'s dispose handlers ran " << n << " times";
        w.checkListed();
        if (auto* s = static_cast<r2::Scene*>(w.get("scene")))
        {
            Watched::checkLinks(s);
            const int before = updates;
            s->update(0.016);
            // A disposed scene has lost the bystander too.
            if (w.get("bystander"))
                EXPECT_EQ(updates, before + 1) << "the next frame updates";
        }
        if (Node* self = w.get("self"))
            self->update(0.016);
    }
};

struct EndOp
{
    const char* name;
    // Whether the operation disposes (a dispose and a later end each run the handlers).
    bool disposes;
    std::function<void(EndTree&)> run;
    // A delete of the node itself.
    bool deletes = false;
};

// A node's record, written and read back into it: the read destroys each child it finds again
// (same uid and name) before the copy read takes its place, and a widget empties itself first.
inline void rereadRecord(Node* node)
{
    if (!node)
        return;
    Vantu::JWriter writer;
    node->serialize(writer, nullptr);
    std::string text;
    ASSERT_TRUE(writer.toString(text, true));
    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    Vantu::JReader reader(doc);
    node->serialize(reader, nullptr);
}

inline const std::vector<EndOp>& endOps()
{
    static const std::vector<EndOp> ops = {
        {"destroy", false, [](EndTree& t) { t.victim("self")->destroy(); }},
        {"delete", false, [](EndTree& t) { delete t.victim("self"); }, true},
        {"dispose", true, [](EndTree& t) { t.victim("self")->dispose(); }},
        {"destroyAllChildren", false, [](EndTree& t) { t.victim("self")->destroyAllChildren(); }},
        {"disposeAllChildren", true, [](EndTree& t) { t.victim("self")->disposeAllChildren(); }},
        {"parent's destroyAllChildren", false, [](EndTree& t) { t.victim("parent")->destroyAllChildren(); }},
        {"parent's disposeAllChildren", true, [](EndTree& t) { t.victim("parent")->disposeAllChildren(); }},
        {"removeAllChildren", false, [](EndTree& t) { t.victim("self")->removeAllChildren(); }},
        {"reset", false, [](EndTree& t) { t.victim("self")->reset(); }},
        {"read its record", false, [](EndTree& t) { rereadRecord(t.victim("self")); }},
        {"parent reads its record", false, [](EndTree& t) { rereadRecord(t.victim("parent")); }},
    };
    return ops;
}

// Where the handler sits: a signal of the node itself or of its last child.
struct Placement
{
    const char* node;
    const char* signal;
};

inline rd::Sig& signalOf(Node& n, const std::string& which)
{
    if (which == "onDestroy")
        return n.onDestroy;
    if (which == "onDispose")
        return n.onDispose;
    return n.onDelete;
}

// Every ending operation of every kind against a handler that destroys or disposes each victim.
inline void sweepEndings(const std::vector<Kind>& kinds)
{
    const Placement placements[] = {{"self", "onDestroy"}, {"self", "onDispose"}, {"self", "onDelete"},
                                    {"last", "onDestroy"}, {"last", "onDispose"}, {"last", "onDelete"}};
    const char* victims[] = {"self", "parent", "scene", "sibling", "child"};
    const char* forms[] = {"destroys", "disposes"};
    for (const Kind& kind : kinds)
    {
        for (const EndOp& op : endOps())
        {
            if (op.deletes && kind.pooled)
                continue;
            for (const Placement& at : placements)
            {
                for (const char* who : victims)
                {
                    for (const char* form : forms)
                    {
                        const std::string label = std::string(kind.name) + " " + op.name + ", " + at.node + "." +
                                                  at.signal + " " + form + " " + who;
                        SCOPED_TRACE(label);
                        EndTree t(kind);
                        auto victim = std::make_shared<NodeWatch>(t.victim(who));
                        const bool dispose = std::string(form) == "disposes";
                        signalOf(*t.victim(at.node), at.signal).add([victim, dispose] {
                            if (Node* v = victim->get())
                            {
                                if (dispose)
                                    v->dispose();
                                else
                                    v->destroy();
                            }
                        });
                        op.run(t);
                        t.checkSurvivors(op.disposes || dispose);
                    }
                }
            }
        }
    }
}

// ---- Hierarchy hooks -------------------------------------------------------------------------

// The hook a test arms: the hook's name, the node it runs on and the child it names (the node
// itself for the entry and exit hooks).
using HookFn = std::function<void(const char* hook, Node* self, Node* child)>;

// A node class of the given base whose hierarchy hooks call out after the base's own.
template <class Base>
class Hooked : public Base
{
public:
    template <typename... Args>
    explicit Hooked(std::shared_ptr<HookFn> hook, Args&&... args)
        : Base(std::forward<Args>(args)...), m_hook(std::move(hook))
    {
    }
    // The base's hooks reach the children's, which may end this node.
    void onChildAdded(Node* child) override
    {
        const NodeWatch self(this);
        Base::onChildAdded(child);
        if (self.get())
            fire("childAdded", child);
    }
    void onChildRemoved(Node* child) override
    {
        const NodeWatch self(this);
        Base::onChildRemoved(child);
        if (self.get())
            fire("childRemoved", child);
    }
    void onEnterHierarchy() override
    {
        const NodeWatch self(this);
        Base::onEnterHierarchy();
        if (self.get())
            fire("enter", this);
    }
    void onExitHierarchy() override
    {
        const NodeWatch self(this);
        Base::onExitHierarchy();
        if (self.get())
            fire("exit", this);
    }

private:
    // The hook's owner lives on in a local: the hook may delete this node.
    void fire(const char* hook, Node* child)
    {
        const std::shared_ptr<HookFn> run = m_hook;
        if (*run)
            (*run)(hook, this, child);
    }
    std::shared_ptr<HookFn> m_hook;
};

// Makes a hooked node of one kind under the parent given.
using HookedFactory = std::function<Node*(Node* parent, std::shared_ptr<HookFn> hook)>;

struct HookedKind
{
    const char* name;
    HookedFactory make;
};

// scene > {bystander, parent (hooked, of the kind) > {sibling, self (hooked) > child (hooked)},
// other (hooked, the other parent of a move)}.
struct HookTree
{
    Watched w;
    r2::Scene* scene = nullptr;
    std::shared_ptr<HookFn> hook = std::make_shared<HookFn>();
    int updates = 0;

    explicit HookTree(const HookedKind& kind)
    {
        scene = static_cast<r2::Scene*>(w.add("scene", new r2::Scene()));
        scene->stopListening();
        Node* bystander = w.add("bystander", new Node(scene));
        bystander->bhv = [this](Node*) { ++updates; };
        Node* parent = w.add("parent", kind.make(scene, hook));
        w.add("sibling", new Node(parent));
        Node* self = w.add("self", new Hooked<Node>(hook, parent));
        w.add("child", new Hooked<Node>(hook, self));
        w.add("other", kind.make(scene, hook));
    }
    ~HookTree()
    {
        *hook = nullptr;
        w.freeAll();
    }
    Node* get(const std::string& who) const { return w.get(who); }

    void checkSurvivors()
    {
        *hook = nullptr;
        for (const auto& [key, n] : w.counts().destroys)
            EXPECT_LE(n, 1) << key << "'s destroy handlers ran " << n << " times";
        w.checkListed();
        if (auto* s = static_cast<r2::Scene*>(w.get("scene")))
        {
            Watched::checkLinks(s);
            const int before = updates;
            s->update(0.016);
            // A disposed scene has lost the bystander too.
            if (w.get("bystander"))
                EXPECT_EQ(updates, before + 1) << "the next frame updates";
        }
        // The moved node still moves.
        if (Node* self = w.get("self"))
        {
            if (Node* other = w.get("other"))
            {
                other->addChild(self);
                EXPECT_EQ(self->parent, other);
                EXPECT_TRUE(other->hasChild(self));
            }
        }
    }
};

struct HookOp
{
    const char* name;
    std::function<void(HookTree&)> run;
};

inline const std::vector<HookOp>& hookOps()
{
    static const std::vector<HookOp> ops = {
        {"removeChild", [](HookTree& t) { t.get("parent")->removeChild(t.get("self")); }},
        {"removeFromParent", [](HookTree& t) { t.get("self")->removeFromParent(); }},
        {"addChild to the other", [](HookTree& t) { t.get("other")->addChild(t.get("self")); }},
        {"addChildAt to the other", [](HookTree& t) { t.get("other")->addChildAt(t.get("self"), 0); }},
        {"setChildIndex", [](HookTree& t) { t.get("parent")->setChildIndex(t.get("self"), 0); }},
        {"toFront",
         [](HookTree& t) {
             t.get("parent")->setChildIndex(t.get("self"), 0);
             if (Node* self = t.get("self"))
                 self->toFront();
         }},
        {"removeAllChildren", [](HookTree& t) { t.get("parent")->removeAllChildren(); }},
        {"destroy", [](HookTree& t) { t.get("self")->destroy(); }},
        {"delete", [](HookTree& t) { delete t.get("self"); }},
        {"parent's dispose", [](HookTree& t) { t.get("parent")->dispose(); }},
        {"parent's destroy", [](HookTree& t) { t.get("parent")->destroy(); }},
        {"add a new child", [](HookTree& t) { t.get("parent")->addChild(t.w.add("new", new Node())); }},
        // The editor's change of kind: the new node takes the old one's children and place.
        {"replaceNode", [](HookTree& t) { r2::replaceNode(t.w.add("new", new Node()), t.get("self")); }},
        {"replaceNode by the other", [](HookTree& t) { r2::replaceNode(t.get("other"), t.get("self")); }},
    };
    return ops;
}

// Every hierarchy operation against every hook of the parent, the other parent, the moved node
// and its child, which destroys or deletes each victim.
inline void sweepHooks(const std::vector<HookedKind>& kinds)
{
    struct Arm
    {
        const char* node;
        const char* hook;
    };
    const Arm arms[] = {{"parent", "childRemoved"}, {"parent", "childAdded"}, {"other", "childAdded"},
                        {"other", "childRemoved"},  {"self", "exit"},         {"self", "enter"},
                        {"child", "exit"},          {"child", "enter"}};
    const char* victims[] = {"self", "parent", "scene", "sibling", "child", "other"};
    const char* forms[] = {"destroys", "deletes"};
    for (const HookedKind& kind : kinds)
    {
        for (const HookOp& op : hookOps())
        {
            for (const Arm& arm : arms)
            {
                for (const char* who : victims)
                {
                    for (const char* form : forms)
                    {
                        const std::string label = std::string(kind.name) + " " + op.name + ", " + arm.node + "." +
                                                  arm.hook + " " + form + " " + who;
                        SCOPED_TRACE(label);
                        HookTree t(kind);
                        auto at = std::make_shared<NodeWatch>(t.get(arm.node));
                        auto victim = std::make_shared<NodeWatch>(t.get(who));
                        const bool erase = std::string(form) == "deletes";
                        const std::string hookName = arm.hook;
                        *t.hook = [at, victim, erase, hookName](const char* hook, Node* self, Node*) {
                            if (hookName != hook || self != at->get())
                                return;
                            Node* v = victim->get();
                            if (!v)
                                return;
                            if (erase)
                                delete v;
                            else
                                v->destroy();
                        };
                        op.run(t);
                        t.checkSurvivors();
                    }
                }
            }
        }
    }
}

} // namespace sweep
