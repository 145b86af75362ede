#include "r2/Node.h"
#include "rd/LuaLifetime.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "r2/Filter.h"
#include "r2/NodeAgent.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rd/Tweener.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

namespace r2 {

namespace {

// Degrees per radian and radians per degree, as the local matrix rounds its rotation.
constexpr double kRotationToDegrees = 57.2957763671875;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr size_t kCacheLineBytes = 64;

// Asks for the lines of each child that the walks read (from the object's start to its matrix)
// before the first child is visited: the children of a node are scattered over the heap, and
// loads asked for together overlap instead of following one another.
void prefetchChildren(const Vantu::vector<Node*>& children)
{
    for (const Node* c : children)
    {
        const char* start = reinterpret_cast<const char*>(c);
        const char* end = reinterpret_cast<const char*>(&c->matrix + 1);
        for (const char* line = start; line < end; line += kCacheLineBytes)
            __builtin_prefetch(line);
    }
}

} // namespace

uint64_t Node::s_updateWalks = 0;

void traceNode(const char* message, const Node* node)
{
    if (!node)
        return;
    trace(formatStr256("traceNode: %s name:%s uid:%" PRIu64 " addr:0x%" PRIxPTR, message ? message : "",
                       node->name.c_str(), node->uid, reinterpret_cast<uintptr_t>(node))
              .c_str());
}

// ---- Construction and pools ---------------------------------------------------------------

void Node::installServiceHooks()
{
    // Checked at every construction: harnesses clear these hooks between tests.
    if (!rd::Garbage::nodeDestroyer())
        rd::Garbage::setDestroyers([](Node* n) { n->destroy(); }, rd::Garbage::elemDestroyer());
    rd::TweenNodeHooks& hooks = rd::Tweener::nodeHooks();
    if (!hooks.describe)
    {
        hooks.describe = [](rs::ITweenable* target, uint64_t& id, Vantu::Str& text) {
            auto* n = dynamic_cast<Node*>(target);
            if (!n)
                return false;
            id = n->uid;
            text = n->name;
            return true;
        };
    }
    if (!hooks.traverse)
    {
        hooks.traverse = [](Node* root, const std::function<void(rs::ITweenable*)>& visit) {
            root->traverse([&visit](Node* n) { visit(n); });
        };
    }
}

Node::Node(Node* p)
{
    installServiceHooks();
    if (p)
    {
        m_constructing = true;
        p->addChild(this);
        m_constructing = false;
    }
    uid = getUID();
    trsDirty = true;
    setName("Node");
}

Node::LifeGuard::LifeGuard(Node& node) : m_node(&node), m_outer(node.m_guards), m_partsEpoch(node.m_partsEpoch)
{
    node.m_guards = this;
}

Node::LifeGuard::~LifeGuard()
{
    Node* node = m_node;
    if (!node)
        return; // deleted under the guard
    node->m_guards = m_outer;
    // The outermost guard ends a node destroyed under it (not one whose destructor runs).
    if (!m_outer && node->m_endPending && !node->deleting && !node->m_endDeferred)
    {
        // Never inside its own constructor: the deferred-end service ends it afterwards.
        if (node->m_constructing)
        {
            node->m_endDeferred = true;
            rd::Garbage::trash(node);
            return;
        }
        node->end();
    }
}

void Node::beginDeletion()
{
    if (deleting)
        return;
    deleting = true;
    endRefs();
    // Operations of the node still on the stack see it gone and touch nothing more.
    for (LifeGuard* g = m_guards; g; g = g->m_outer)
        g->m_node = nullptr;
    m_guards = nullptr;
    rd::lua::objectEnded(this);
    // Before the handlers, which undock it.
    if (nodeFlags & NF_Docked)
        traceNode("~node suspicious docking flags should have been ::destroy()'ed not brutally deleted", this);
    onDelete.trigger();
}

Node::~Node()
{
    beginDeletion();
    destroyAllChildren();
    disposeNode();
    removeFromParent();
    delete filter;
    filter = nullptr;
    // Last: a handler run above may still have asked for it.
    delete resizeSignal;
    resizeSignal = nullptr;
    rd::Garbage::forget(this);
}

LifeBlock* life::watch(const Node* node)
{
    // One on its way out, or back in its pool, is watched as already ended.
    if (!node || node->isEnding() || (node->nodeFlags & NF_InPool))
        return nullptr;
    Node& n = const_cast<Node&>(*node);
    if (!n.m_life)
        n.m_life = new LifeBlock{node, 0};
    ++n.m_life->refs;
    return n.m_life;
}

Node* Node::fromPool(Node* p)
{
    Node* n = rd::Pools::node.alloc();
    if (p)
        p->addChild(n);
    return n;
}

void Node::onTakenFromPool()
{
    // A new life: nothing that watched the previous one reaches it.
    endRefs();
    nodeFlags &= ~NF_InPool;
    m_handingOut = true;
    reset();
    m_handingOut = false;
    uid = getUID();
    nodeFlags |= NF_OrigFromPool;
}

void Node::park()
{
    endRefs();
    x = y = z = kParkedPosition;
    scaleX = scaleY = rotation = 0.0;
    trsDirty = true;
}

// ---- Tween values -------------------------------------------------------------------------

double Node::getValue(int32_t var)
{
    switch (var)
    {
    case rs::VX: return x;
    case rs::VY: return y;
    case rs::VZ: return z;
    case rs::VScaleX: return scaleX;
    case rs::VScaleY: return scaleY;
    case rs::VAlpha: return alpha;
    case rs::VRotation: return rotation;
    case rs::VScale: return (scaleX + scaleY) / 2.0;
    case rs::VWidth: return width();
    case rs::VHeight: return height();
    default: return 0.0;
    }
}

void Node::setValue(int32_t var, double value)
{
    switch (var)
    {
    case rs::VX: x = value; break;
    case rs::VY: y = value; break;
    case rs::VZ: z = value; break;
    case rs::VScaleX: scaleX = value; break;
    case rs::VScaleY: scaleY = value; break;
    case rs::VAlpha: alpha = std::max(value, 0.0); return;
    case rs::VRotation: rotation = value; break;
    case rs::VScale: scaleX = scaleY = value; break;
    case rs::VWidth: setWidth(static_cast<float>(value)); return;
    case rs::VHeight: setHeight(static_cast<float>(value)); return;
    default: return;
    }
    trsDirty = true;
}

// ---- Update -------------------------------------------------------------------------------

void Node::runBehaviour()
{
    // Run from a local: the behaviour may replace or remove itself.
    std::function<void(Node*)> running = std::move(bhv);
    bhv = nullptr;
    m_bhvRemoved = false;
    // It may also end the node, by a delete too.
    const LifeGuard guard(*this);
    running(this);
    if (!guard.ended() && !bhv && !m_bhvRemoved)
        bhv = std::move(running);
}

void Node::updateChildren(double dt)
{
    // By a decreasing index over the live list: a child may remove itself or siblings, or move
    // itself or others. Each child is updated at most once per walk.
    // A child may end this node, also by deleting it: the walk stops before reading it again.
    const LifeGuard guard(*this);
    const uint64_t walk = ++s_updateWalks;
    prefetchChildren(children);
    int64_t i = static_cast<int64_t>(children.size()) - 1;
    while (i >= 0 && !guard.ended() && !children.empty())
    {
        if (i >= static_cast<int64_t>(children.size()))
            i = static_cast<int64_t>(children.size()) - 1;
        Node* child = children[static_cast<size_t>(i)];
        Node* below = i > 0 ? children[static_cast<size_t>(i - 1)] : nullptr;
        if (child && child->m_updateWalk != walk)
        {
            child->m_updateWalk = walk;
            child->update(dt);
            if (guard.ended())
                return;
        }
        if (i < static_cast<int64_t>(children.size()) && children[static_cast<size_t>(i)] == child)
        {
            --i;
            continue;
        }
        // The list changed: go on with the sibling that stood below the child, when it is still
        // here; else below the child's new place, or below where it was.
        auto it = below ? std::find(children.begin(), children.end(), below) : children.end();
        if (it != children.end())
        {
            i = it - children.begin();
            continue;
        }
        it = std::find(children.begin(), children.end(), child);
        if (it != children.end())
            i = (it - children.begin()) - 1;
        else
            i = std::min(i, static_cast<int64_t>(children.size())) - 1;
    }
}

void Node::update(double dt)
{
    // The list is read after the node's own steps: asked for first.
    if (!children.empty())
        __builtin_prefetch(children.data());
    const LifeGuard guard(*this);
    syncMatrix();
    // The later syncs are skipped where nothing ran since the last one (same result).
    const bool ran = bhv || agents;
    if (bhv)
    {
        runBehaviour();
        if (guard.ended())
            return;
        syncMatrix();
    }
    if (agents)
    {
        agents->update(dt);
        if (guard.ended())
            return;
    }
    if (!children.empty())
    {
        updateChildren(dt);
        if (guard.ended())
            return;
    }
    if (ran || !children.empty())
        syncMatrix();
}

// ---- Lifecycle ----------------------------------------------------------------------------

void Node::freeAgents()
{
    if (!agents)
        return;
    NodeAgentList* list = agents;
    agents = nullptr;
    if (list->children.iterating || (list->owner && list->owner->iterating))
    {
        // Its walk is under way (an agent ended this node): the agents end now, so none later in
        // the walk runs with the ended node; only the list's own memory waits for the next frame.
        list->node = nullptr;
        list->children.destroyAll();
        rs::Timer::nextFrame([list]() { delete list; });
    }
    else
        delete list;
}

// Marks a dispose under way for as long as it runs (and the node lives).
class Node::DisposeMark
{
public:
    DisposeMark(Node& node, const LifeGuard& guard) : m_node(node), m_guard(guard) { node.m_disposing = true; }
    ~DisposeMark()
    {
        if (!m_guard.deleted())
            m_node.m_disposing = false;
    }
    DisposeMark(const DisposeMark&) = delete;
    DisposeMark& operator=(const DisposeMark&) = delete;

private:
    Node& m_node;
    const LifeGuard& m_guard;
};

void Node::disposeNode()
{
    // A subclass's dispose may have freed parts of its own before it came here.
    partsFreed();
    // Asked for again by its own handlers or children: that would run them again, endlessly.
    if (m_disposing)
        return;
    // A handler may end the node: its end (or its destructor) disposes of what is left. Run from
    // the destructor, the disposal goes on, and its handlers run once for the whole deletion.
    const bool inDestructor = deleting;
    const LifeGuard guard(*this);
    const DisposeMark mark(*this, guard);
    if (!(inDestructor && m_disposedInDelete))
    {
        m_disposedInDelete = inDestructor;
        onDispose.trigger();
        if (guard.deleted() || (guard.ended() && !inDestructor))
            return;
    }
    nodeFlags &= ~NF_Utility;
    vars.clear();
    freeAgents();
    // The children's handlers and the parent's hooks may end the node.
    destroyAllChildren();
    if (guard.deleted())
        return;
    removeFromParent();
    if (guard.deleted())
        return;
    delete filter;
    filter = nullptr;
}

void Node::dispose()
{
    disposeNode();
}

void Node::reset()
{
    partsFreed();
    // A child's handlers may end the node while it is emptied.
    const LifeGuard guard(*this);
    setName("Node");
    nodeFlags &= kNodeFlagsKeptByReset;
    destroyAllChildren();
    if (guard.deleted())
        return;
    resetTransform();
    alpha = 1.0;
    visible = true;
    if (m_handingOut)
    {
        // A pooled node must never run its previous owner's handlers, nor tell its watchers
        // (told at its end already) again.
        onDelete.clear();
        onDestroy.clear();
        onDispose.clear();
    }
    else
    {
        // The same life goes on: those watching it are told when it ends.
        onDelete.clearUserHandlers();
        onDestroy.clearUserHandlers();
        onDispose.clearUserHandlers();
    }
    if (resizeSignal)
        resizeSignal->clear();
    bhv = nullptr;
    vars.clear();
    trsDirty = true;
    syncAllMatrix(false);
}

void Node::destroy()
{
    // An end deferred past the construction: its handlers have run, only the end is left.
    // (An operation of the node on the stack ends it when it returns.)
    if (m_endDeferred && m_endPending && !deleting)
    {
        m_endDeferred = false;
        if (!m_guards)
            end();
        return;
    }
    // Once: a node on its way out (destroyed, returning to its pool, deleted) is not ended again.
    if ((nodeFlags & NF_SkipDestruction) || isEnding())
        return;
    // Scripts see the node end now, pooled or not.
    rd::lua::objectEnded(this);
    m_endPending = true;
    endRefs();
    // The outermost guard ends the node: this one once the handlers have run, or that of an
    // operation of the node still on the stack when it returns.
    const LifeGuard guard(*this);
    onDestroy.trigger();
}

void Node::end()
{
    m_endPending = false;
    endRefs();
    if (!(nodeFlags & NF_OrigFromPool))
    {
        beginDeletion();
        delete this;
        return;
    }
    // The pool disposes of it, running its handlers: none of them ends it again meanwhile.
    const LifeGuard guard(*this);
    m_ending = true;
    returnToPool();
    if (!guard.deleted())
        m_ending = false;
}

void Node::returnToPool()
{
    partsFreed();
    rd::Garbage::forget(this);
    if (nodeFlags & NF_InPool)
    {
        dispose();
        return;
    }
    rd::Pools::node.release(this);
}

void Node::onResize(const Vantu::Vector2& size)
{
    // The signal's handlers and each child's resize may end the node.
    const LifeGuard guard(*this);
    if (resizeSignal)
    {
        resizeSignal->trigger(size);
        if (guard.ended())
            return;
    }
    for (size_t i = children.size(); i-- > 0;)
    {
        if (i < children.size() && children[i])
        {
            children[i]->onResize(size);
            if (guard.ended())
                return;
        }
    }
}

ResizeSig& Node::getResizeSignal()
{
    if (!resizeSignal)
        resizeSignal = new ResizeSig();
    return *resizeSignal;
}

// ---- Hierarchy ----------------------------------------------------------------------------

// The hierarchy hooks are virtual: a node class may end either party, or move the child, from
// any of them. Each move watches both across every hook and stops once one is deleted.

bool Node::attach(Node* child, size_t index)
{
    const LifeGuard guard(*this);
    const LifeGuard childGuard(*child);
    child->parent = this;
    index = std::min(index, children.size());
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), child);
    child->trsDirty = true;
    child->onEnterHierarchy();
    if (guard.deleted() || childGuard.deleted())
        return false;
    // The entry may have taken it elsewhere already: this node is then no longer told.
    if (child->parent == this)
        onChildAdded(child);
    return !guard.deleted() && !childGuard.deleted();
}

bool Node::detachForMove(Node* child, const LifeGuard& guard, const LifeGuard& childGuard)
{
    Node* from = child->parent;
    if (!from)
        return true;
    from->removeChild(child);
    return !guard.deleted() && !childGuard.deleted() && !child->parent;
}

void Node::addChild(Node* child)
{
    addChildAt(child, INT32_MAX);
}

void Node::addChildAt(Node* child, int32_t index)
{
    if (!child || child == this)
        return;
    for (const Node* p = parent; p; p = p->parent)
    {
        if (!VANTU_VERIFY(p != child, "addChild: %s is an ancestor of %s", child->name.c_str(), name.c_str()))
            return;
    }
    const LifeGuard guard(*this);
    const LifeGuard childGuard(*child);
    // Where it goes is counted once the child has left its current place.
    if (!detachForMove(child, guard, childGuard))
        return;
    attach(child, static_cast<size_t>(std::max(index, 0)));
}

bool Node::removeChild(Node* child)
{
    if (!child || getChildIndex(child) < 0)
        return false;
    const LifeGuard guard(*this);
    const LifeGuard childGuard(*child);
    // A removal of the child asked for by these hooks (a delete, a move) only detaches it.
    if (child->m_leavingFrom != this)
    {
        Node* const outer = child->m_leavingFrom;
        child->m_leavingFrom = this;
        onChildRemoved(child);
        if (!guard.deleted() && !childGuard.deleted())
            child->onExitHierarchy();
        if (!childGuard.deleted())
            child->m_leavingFrom = outer;
    }
    // The hooks may have moved it, or deleted either party.
    if (!guard.deleted())
    {
        auto it = std::find(children.begin(), children.end(), child);
        if (it != children.end())
            children.erase(it);
        trsDirty = true;
    }
    if (!childGuard.deleted())
    {
        if (child->parent == this)
            child->parent = nullptr;
        child->trsDirty = true;
    }
    return true;
}

void Node::removeFromParent()
{
    Node* from = parent;
    if (!from)
        return;
    const LifeGuard guard(*this);
    // Not listed there (a broken link): the link goes all the same.
    if (!from->removeChild(this) && !guard.deleted() && parent == from)
        parent = nullptr;
}

int32_t Node::getChildIndex(const Node* child) const
{
    auto it = std::find(children.begin(), children.end(), child);
    return it == children.end() ? -1 : static_cast<int32_t>(it - children.begin());
}

bool Node::contains(const Node* node) const
{
    for (const Node* p = node; p; p = p->parent)
    {
        if (p == this)
            return true;
    }
    return false;
}

int32_t Node::getDepth() const
{
    int32_t depth = 0;
    for (const Node* p = parent; p; p = p->parent)
        ++depth;
    return depth;
}

void Node::setChildIndex(Node* child, int32_t index)
{
    const int32_t at = getChildIndex(child);
    if (at < 0 || at == index)
        return;
    const LifeGuard guard(*this);
    const LifeGuard childGuard(*child);
    if (!detachForMove(child, guard, childGuard))
        return;
    attach(child, static_cast<size_t>(std::max(index, 0)));
}

void Node::toBack()
{
    if (parent)
        parent->setChildIndex(this, 0);
}

void Node::toFront()
{
    if (parent)
        parent->setChildIndex(this, static_cast<int32_t>(parent->children.size()) - 1);
}

void Node::shiftIndex(int32_t n)
{
    if (parent)
        parent->setChildIndex(this, parent->getChildIndex(this) - n);
}

void Node::moveToIndexOf(Node* node, Node* sibling)
{
    if (!node || !sibling || !node->parent)
        return;
    node->parent->setChildIndex(node, node->parent->getChildIndex(sibling));
}

void Node::moveAfter(Node* sibling)
{
    if (parent && sibling)
        parent->setChildIndex(this, parent->getChildIndex(sibling) + 1);
}

// The emptying operations: each child's handlers and hooks may end this node. Destroyed, it
// lives on under the guard and is emptied all the same; deleted, the walk stops.

void Node::removeAllChildren()
{
    const LifeGuard guard(*this);
    while (!guard.deleted() && !children.empty())
        removeChild(children.back());
    if (!guard.deleted())
        trsDirty = true;
}

void Node::destroyAllChildren()
{
    const LifeGuard guard(*this);
    while (!children.empty())
    {
        Node* last = children.back();
        const size_t before = children.size();
        last->destroy();
        if (guard.deleted())
            return;
        // Kept (SkipDestruction) or ending later (its update runs): it leaves this node now.
        if (children.size() == before && !children.empty() && children.back() == last)
        {
            removeChild(last);
            if (guard.deleted())
                return;
        }
    }
    trsDirty = true;
}

void Node::destroyChildren()
{
    destroyAllChildren();
}

void Node::disposeAllChildren()
{
    const LifeGuard guard(*this);
    while (!children.empty())
    {
        Node* last = children.back();
        last->dispose();
        if (guard.deleted())
            return;
        if (!children.empty() && children.back() == last)
        {
            removeChild(last);
            if (guard.deleted())
                return;
        }
    }
    trsDirty = true;
}

void Node::onChildAdded(Node*) {}

void Node::onChildRemoved(Node*) {}

void Node::onEnterHierarchy()
{
    // A child's hook may end this node or its siblings.
    const LifeGuard guard(*this);
    for (size_t i = 0; !guard.deleted() && i < children.size(); ++i)
        children[i]->onEnterHierarchy();
}

void Node::onExitHierarchy()
{
    const LifeGuard guard(*this);
    for (size_t i = 0; !guard.deleted() && i < children.size(); ++i)
        children[i]->onExitHierarchy();
}

// ---- Search and traversal -----------------------------------------------------------------

Node* Node::findByName(const char* text)
{
    if (std::strcmp(name.c_str(), text ? text : "") == 0)
        return this;
    for (Node* c : children)
    {
        if (Node* found = c->findByName(text))
            return found;
    }
    return nullptr;
}

Node* Node::getByUid(uint64_t id)
{
    if (id == 0)
        return nullptr;
    if (uid == id)
        return this;
    for (Node* c : children)
    {
        if (Node* found = c->getByUid(id))
            return found;
    }
    return nullptr;
}

void Node::findByUid(uint64_t id, Node*& outNode, BatchElem*& outElem)
{
    if (id == 0)
        return;
    if (uid == id)
    {
        outNode = this;
        return;
    }
    for (Node* c : children)
    {
        c->findByUid(id, outNode, outElem);
        if (outNode || outElem)
            return;
    }
}

void Node::traverse(const std::function<void(Node*)>& visit)
{
    // The visitor may end the node: its children are then not walked.
    const LifeGuard guard(*this);
    visit(this);
    for (size_t i = 0; !guard.ended() && i < children.size(); ++i)
        children[i]->traverse(visit);
}

void Node::traverseReverse(const std::function<void(Node*)>& visit)
{
    const LifeGuard guard(*this);
    for (size_t i = children.size(); i-- > 0;)
    {
        if (i < children.size())
            children[i]->traverseReverse(visit);
        if (guard.ended())
            return;
    }
    visit(this);
}

Node* Node::findByTag(const char* tag)
{
    if (hasTag(tag))
        return this;
    for (Node* c : children)
    {
        if (Node* found = c->findByTag(tag))
            return found;
    }
    return nullptr;
}

void Node::findAllByTag(const char* tag, std::vector<Node*>& out)
{
    traverse([&](Node* n) {
        if (n->hasTag(tag))
            out.push_back(n);
    });
}

void Node::traverseTagged(const std::function<bool(Node*)>& visit, const char* tag)
{
    traverse([&](Node* n) {
        if (n->hasTag(tag))
            visit(n);
    });
}

Node* Node::findFirst(const std::function<bool(Node*)>& predicate)
{
    // The predicate may end this node, or the child it is given: an ended one is not found.
    const LifeGuard guard(*this);
    if (predicate(this))
        return guard.ended() ? nullptr : this;
    for (size_t i = 0; !guard.ended() && i < children.size(); ++i)
    {
        Node* c = children[i];
        const LifeGuard childGuard(*c);
        if (predicate(c))
            return guard.ended() || childGuard.ended() ? nullptr : c;
    }
    return nullptr;
}

std::vector<Node*> Node::getSubtree()
{
    std::vector<Node*> out;
    traverse([&out](Node* n) { out.push_back(n); });
    return out;
}

// ---- Naming -------------------------------------------------------------------------------

void Node::setName(const char* text)
{
    name.set(text ? text : "");
    if (std::strchr(name.c_str(), '#'))
        return;
    Vantu::Str base(name);
    name.setf("%s#%" PRIu64, base.c_str(), uid);
}

// ---- Transform ----------------------------------------------------------------------------

void Node::setPos(double px, double py, double pz)
{
    x = px;
    y = py;
    z = pz;
    trsDirty = true;
}

void Node::setScale(double sx, double sy)
{
    scaleX = sx;
    scaleY = sy;
    trsDirty = true;
}

void Node::setScaleX(double sx)
{
    scaleX = sx;
    trsDirty = true;
}

void Node::setScaleY(double sy)
{
    scaleY = sy;
    trsDirty = true;
}

void Node::setUniformScale(double s)
{
    setScale(s, s);
}

void Node::setRotation(double radians)
{
    rotation = radians;
    trsDirty = true;
}

void Node::getTransform(double& px, double& py, double& pz, double& sx, double& sy, double& rot) const
{
    px = x;
    py = y;
    pz = z;
    sx = scaleX;
    sy = scaleY;
    rot = rotation;
}

void Node::setTransform(double px, double py, double pz, double sx, double sy, double rot)
{
    x = px;
    y = py;
    z = pz;
    scaleX = sx;
    scaleY = sy;
    rotation = rot;
    trsDirty = true;
    syncMatrix();
}

void Node::resetTransform()
{
    x = y = z = 0.0;
    scaleX = scaleY = 1.0;
    rotation = 0.0;
    trsDirty = true;
    syncMatrix();
}

void Node::getLocalMatrix(Vantu::Matrix44& out) const
{
    out = Vantu::Matrix44();
    out.m[0] = static_cast<float>(scaleX);
    out.m[5] = static_cast<float>(scaleY);
    if (rotation != 0.0)
    {
        // Through single-precision degrees, as the rotation has always been rounded.
        const float a = static_cast<float>(rotation * kRotationToDegrees);
        if (a != 0.0f)
        {
            const float c = std::cos(a * kDegreesToRadians);
            const float s = std::sin(a * kDegreesToRadians);
            for (int row = 0; row < 4; ++row)
            {
                const float m0 = out.m[4 * row];
                const float m1 = out.m[4 * row + 1];
                out.m[4 * row] = m0 * c + m1 * s;
                out.m[4 * row + 1] = m1 * c - m0 * s;
            }
        }
    }
    out.m[3] += static_cast<float>(x);
    out.m[7] += static_cast<float>(y);
    out.m[11] += static_cast<float>(z);
}

void Node::rebuildMatrix()
{
    if (!trsDirty)
    {
        bool changed = false;
        auto refresh = [&changed](double value, double& cached) {
            if (value != cached)
            {
                cached = value;
                changed = true;
            }
        };
        refresh(x, cachedX);
        refresh(y, cachedY);
        refresh(scaleX, cachedScaleX);
        refresh(scaleY, cachedScaleY);
        refresh(rotation, cachedRotation);
        refresh(z, cachedZ);
        if (!changed)
            return;
        trsDirty = true;
    }
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    matrix = parent ? parent->matrix * local : local;
    prefetchChildren(children);
    for (size_t i = 0; i < children.size(); ++i)
    {
        children[i]->trsDirty = true;
        children[i]->syncMatrix();
    }
    trsDirty = false;
}

void Node::syncAllMatrix(bool force)
{
    if (!trsDirty && !force)
        return;
    syncMatrix();
    for (Node* c : children)
    {
        const bool moved = c->x != c->cachedX || c->y != c->cachedY || c->z != c->cachedZ ||
                           c->scaleX != c->cachedScaleX || c->scaleY != c->cachedScaleY ||
                           c->rotation != c->cachedRotation;
        c->cachedX = c->x;
        c->cachedY = c->y;
        c->cachedZ = c->z;
        c->cachedScaleX = c->scaleX;
        c->cachedScaleY = c->scaleY;
        c->cachedRotation = c->rotation;
        if (moved || c->trsDirty)
        {
            c->trsDirty = true;
            c->syncMatrix();
        }
        c->trsDirty = false;
    }
}

void Node::setManualMatrix(const Vantu::Matrix44& m)
{
    matrix = m;
    nodeFlags |= NF_ManualMatrix;
}

void Node::setMatrix(const Vantu::Matrix44& m)
{
    matrix = m;
    nodeFlags &= ~NF_ManualMatrix;
    trsDirty = true;
}

void Node::syncFromLocal()
{
    getLocalMatrix(matrix);
}

void Node::syncChildren()
{
    for (size_t i = 0; i < children.size(); ++i)
    {
        children[i]->trsDirty = true;
        children[i]->syncMatrix();
    }
}

Vantu::Matrix44 Node::getGlobalMatrix()
{
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    if (!parent)
        return local;
    parent->syncMatrix();
    return parent->matrix * local;
}

Vantu::Matrix44 Node::getMatrixRelativeTo(Node* other)
{
    if (!other)
        return Vantu::Matrix44();
    return other->getGlobalMatrix().getInverse() * getGlobalMatrix();
}

Vantu::Vector2 Node::globalToLocal(const Vantu::Vector2& p)
{
    syncMatrix();
    const Vantu::Vector3 r = matrix.getInverse().transformPoint(Vantu::Vector3(p.x, p.y, 0.0f));
    return {r.x, r.y};
}

Vantu::Vector2 Node::localToGlobal(const Vantu::Vector2& p)
{
    syncMatrix();
    const Vantu::Vector3 r = matrix.transformPoint(Vantu::Vector3(p.x, p.y, 0.0f));
    return {r.x, r.y};
}

// ---- Bounds and size ----------------------------------------------------------------------

void Node::getLocalContentBounds(Bounds& out)
{
    out = Bounds();
}

void Node::getLocalBounds(Bounds& out, bool forDraw)
{
    syncMatrix();
    getLocalContentBounds(out);
    Vantu::Matrix44 local;
    bool localReady = false;
    for (Node* c : children)
    {
        if (!c || !c->visible || (c->nodeFlags & NF_SkipMeasuresForBounds))
            continue;
        Bounds cb;
        c->getLocalBounds(cb, forDraw);
        if (cb.isEmpty())
            continue;
        if (!localReady)
        {
            getLocalMatrix(local);
            localReady = true;
        }
        cb.transform(local);
        out.addBounds(cb);
    }
}

Bounds Node::getLocalBoundsWithFilter()
{
    if (filter && filter->mode == FM_Static && filter->count > 0)
    {
        Vantu::Matrix44 local;
        getLocalMatrix(local);
        return filter->getCaptureBounds().getTransformed(local);
    }
    Bounds b;
    getLocalBounds(b);
    return b;
}

Bounds Node::mapToSpaceOf(Bounds local, Node* relativeTo, bool rigidWithoutParent)
{
    if (!relativeTo || relativeTo == this)
        return local;
    if (parent)
    {
        local.transform(parent->getMatrixRelativeTo(relativeTo));
        return local;
    }
    // The general inverse also for content bounds: the rigid one is wrong for a scaled node.
    (void)rigidWithoutParent;
    local.transform(relativeTo->getGlobalMatrix().getInverse());
    return local;
}

Bounds Node::getBounds(Node* relativeTo)
{
    return mapToSpaceOf(getLocalBoundsWithFilter(), relativeTo, false);
}

Bounds Node::getContentBounds(Node* relativeTo, bool)
{
    Bounds b;
    getLocalContentBounds(b);
    return mapToSpaceOf(b, relativeTo, true);
}

double Node::width()
{
    return getBounds(parent).width();
}

double Node::height()
{
    return getBounds(parent).height();
}

Vantu::Vector2 Node::getSize()
{
    const Bounds b = getLocalBoundsWithFilter();
    return {static_cast<float>(b.width()), static_cast<float>(b.height())};
}

void Node::setWidth(float w)
{
    const double previous = scaleX;
    scaleX = 1.0;
    trsDirty = true;
    const double measured = width();
    // Nothing to scale: the node keeps its scale.
    if (measured == 0.0)
    {
        scaleX = previous;
        return;
    }
    scaleX = static_cast<double>(w / static_cast<float>(measured));
    trsDirty = true;
}

void Node::setHeight(float h)
{
    const double previous = scaleY;
    scaleY = 1.0;
    trsDirty = true;
    const double measured = height();
    if (measured == 0.0)
    {
        scaleY = previous;
        return;
    }
    scaleY = static_cast<double>(h / static_cast<float>(measured));
    trsDirty = true;
}

void Node::setWidthKeepRatio(float w)
{
    setWidth(w);
    scaleY = scaleX;
    trsDirty = true;
}

void Node::setHeightKeepRatio(float h)
{
    setHeight(h);
    scaleX = scaleY;
    trsDirty = true;
}

void Node::setSize(float w, float h)
{
    setScale(1.0, 1.0);
    setWidth(w);
    setHeight(h);
}

Bounds Node::getScreenBounds()
{
    Scene* scene = getScene();
    if (!scene)
        return Bounds();
    Bounds b = getBounds(scene);
    b.transform(scene->view);
    return b;
}

Scene* Node::getScene()
{
    return parent ? parent->getScene() : nullptr;
}

// ---- Agents -------------------------------------------------------------------------------

void Node::addAgent(rd::Agent* agent)
{
    if (!agent)
        return;
    if (!agents)
        agents = new NodeAgentList(this, nullptr);
    agents->children.add(agent);
    if (auto* na = dynamic_cast<NodeAgent*>(agent))
        na->node = this;
}

rd::Agent* Node::getAgent(const char* agentName) const
{
    if (!agents)
        return nullptr;
    return agents->children.findByName(agentName);
}

rd::Agent* Node::getAgentByType(const char* typeName) const
{
    if (!agents || !typeName)
        return nullptr;
    for (NodeAgent* na : agents->getNodeAgents())
    {
        if (na->typeName == typeName)
            return na;
    }
    return nullptr;
}

// ---- Drawing ------------------------------------------------------------------------------

namespace {

// Puts back the context's child loop on leaving a node's, so the loop drawing this node goes on
// as it was.
class NodeChildLoopScope
{
public:
    explicit NodeChildLoopScope(RenderContext* ctx)
        : m_ctx(ctx), m_parent(ctx->loopParent), m_index(ctx->loopIndex), m_skip(ctx->skipSiblings)
    {
    }
    ~NodeChildLoopScope()
    {
        m_ctx->loopParent = m_parent;
        m_ctx->loopIndex = m_index;
        m_ctx->skipSiblings = m_skip;
    }
    NodeChildLoopScope(const NodeChildLoopScope&) = delete;
    NodeChildLoopScope& operator=(const NodeChildLoopScope&) = delete;

private:
    RenderContext* m_ctx;
    const Node* m_parent;
    size_t m_index;
    size_t m_skip;
};

// The visible children in order, each drawn from the parent's loop on the context. A child's
// draw (its hooks, its filter's handler) may end the parent: the loop stops there.
void drawNodeChildren(RenderContext* ctx, Node& parent, const Node::LifeGuard& guard)
{
    const Vantu::vector<Node*>& children = parent.children;
    if (children.empty())
        return;
    const NodeChildLoopScope scope(ctx);
    size_t i = 0;
    while (i < children.size())
    {
        Node* c = children[i];
        if (!c || !c->visible)
        {
            ++i;
            continue;
        }
        ctx->loopParent = &parent;
        ctx->loopIndex = i;
        ctx->skipSiblings = 0;
        c->draw(ctx);
        if (guard.ended())
            return;
        // A child that left during its draw leaves its next sibling at its place; else the
        // siblings it drew with its own draw are passed.
        if (i < children.size() && children[i] == c)
            i += 1 + ctx->skipSiblings;
    }
}

} // namespace

void Node::draw(RenderContext* ctx)
{
    if (filter)
    {
        if (filter->enabled)
        {
            drawThroughFilter(ctx);
            return;
        }
        filter->invalidate();
    }
    drawTree(ctx);
}

void Node::drawTree(RenderContext* ctx)
{
    if (!visible || (nodeFlags & NF_SkipDraw))
        return;
    const bool ownAlpha = !(nodeFlags & NF_IgnoreAlpha);
    if (ownAlpha)
        ctx->pushAlpha(ctx->getAlpha() * alpha);
    const bool drawOwn = !((nodeFlags & NF_AphaUnder0SkipsDraw) && ctx->getAlpha() <= 0.0);
    const bool childrenFirst = (nodeFlags & NF_DrawChildrenFirst) != 0;
    prefetchChildren(children);
    // The content's hooks and the children's draws may end this node: the draw stops there.
    const LifeGuard guard(*this);
    if (drawOwn && !childrenFirst)
        drawContent(ctx);
    if (!guard.ended())
        drawNodeChildren(ctx, *this, guard);
    if (drawOwn && childrenFirst && !guard.ended())
        drawContent(ctx);
    if (ownAlpha)
        ctx->popAlpha();
}

void Node::drawContent(RenderContext*) {}

void Node::drawThroughFilter(RenderContext* ctx)
{
    if (ctx->pass != Pass_Basic)
        return;
    const bool early = ctx->earlyDepth;
    ctx->earlyDepth = false;
    // The filter's handler and the captured hierarchy's draw may end this node, or take its
    // filter away.
    const LifeGuard guard(*this);
    if (filter->needsProcess())
        filter->process(ctx, this);
    if (!guard.ended() && filter && filter->renderToBackbuffer)
        drawFilterResult(ctx);
    ctx->earlyDepth = early;
}

bool Node::drawFilterResult(RenderContext* ctx)
{
    if (!filter || !filter->getResult())
        return false;
    syncMatrix();
    // The result was flattened at full opacity: the parents' opacity (and a layer's own) is
    // applied here, once.
    double a = ctx->getAlpha();
    if (filter->isLayer())
        a *= alpha;
    Vantu::Graphic* g = ctx->graphic;
    if (!g || !(a > 0.0))
        return false;
    g->pushState();
    g->setColor(1.0f, 1.0f, 1.0f);
    g->setAlpha(float(a));
    const bool drawn = ctx->drawTile(matrix, filter->getResult());
    g->popState();
    return drawn;
}

void Node::drawTo(Vantu::Texture* texture, Vantu::FrameBuffer* fb, Scene* scene)
{
    if (!scene)
        scene = getScene();
    if (scene)
    {
        RenderContext ctx(Vantu::Graphic::getCurrent());
        scene->drawNodeTo(&ctx, this, texture, fb, Pass_Basic);
        return;
    }
    Scene temporary;
    temporary.stopListening();
    {
        RenderContext ctx(Vantu::Graphic::getCurrent());
        temporary.drawNodeTo(&ctx, this, texture, fb, Pass_Basic);
    }
    temporary.dispose();
}

// ---- Clone, inspector, record -------------------------------------------------------------

Node* Node::clone(Node* target)
{
    Node* n = target ? target : new Node();
    n->setUniqueName(name.c_str());
    n->nodeFlags |= nodeFlags & kNodeFlagsCloned;
    n->x = x;
    n->y = y;
    n->z = z;
    n->scaleX = scaleX;
    n->scaleY = scaleY;
    n->rotation = rotation;
    n->trsDirty = true;
    n->syncMatrix();
    n->bhv = bhv;
    if (filter)
    {
        // The node owns its filter: one it had before is replaced and freed.
        Filter* copy = filter->clone(nullptr);
        delete n->filter;
        n->filter = copy;
    }
    for (size_t i = 0; i < children.size(); ++i)
        n->addChild(children[i]->clone(nullptr));
    n->vars = vars;
    return n;
}

} // namespace r2
