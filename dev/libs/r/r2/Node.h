#pragma once
// The scene-graph node, base of everything that lives in a scene. A node has a parent and an
// ordered list of children (index 0 drawn first, updated last), a transform composed down the
// tree into a cached scene-space matrix, an opacity multiplied down the tree while drawing, a
// visibility switch, a flag word, a name made unique with its uid, named values and tags, three
// lifecycle signals, a behaviour and agents run at every update, and an optional filter.
//
// Ending a node: dispose empties it and keeps it; destroy returns a pooled node to its pool and
// deletes any other; rd::Garbage::trash defers destroy to the next frame. Rules beyond that:
// - a node destroyed while one of its own operations runs (its update, through its behaviour, an
//   agent, a child; a handler it calls) fires onDestroy at once and ends when that operation
//   returns: each such operation holds a LifeGuard and stops once the guard says it ended;
// - a pooled node taken again has none of its previous owner's handlers, behaviour or values;
// - a node that dies while queued in the garbage service leaves the queue;
// - children that stay behind when their parent destroys its children (SkipDestruction) are
//   detached, so none keeps a link to a dead parent;
// - a node never becomes its own ancestor (such an addChild is reported and ignored).
// Main thread only.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"
#include "r2/Bounds.h"
#include "r2/NodeRef.h"
#include "rd/Sig.h"
#include "rd/Vars.h"
#include "rs/ITweenable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vantu {
class JReflect;
class Texture;
class FrameBuffer;
} // namespace Vantu

namespace rd {
class Agent;
}

namespace r2 {

class Filter;
class NodeAgentList;
class RenderContext;
class Scene;
class BatchElem;

// Bits of Node::nodeFlags (batch elements use the same names for their own flags).
enum NodeFlag : uint32_t
{
    NF_DrawChildrenFirst = 0x1,
    NF_ManualMatrix = 0x2,
    NF_Utility = 0x4,
    NF_OrigFromPool = 0x8,
    NF_SkipChildSerial = 0x10,
    NF_CustomPooling = 0x20,
    NF_InPool = 0x40,
    NF_SkipDraw = 0x80,
    NF_IgnoreAlpha = 0x100,
    NF_SkipSerialization = 0x200,
    NF_SkipDestruction = 0x400,
    NF_Culled = 0x1000,
    NF_SkipMeasuresForBounds = 0x2000,
    NF_AphaUnder0SkipsDraw = 0x4000,
    NF_EditorProtected = 0x10000,
    NF_EditorFrozen = 0x20000,
    NF_EditorHideMetadata = 0x40000,
    NF_EditorRendering = 0x80000,
    NF_Docked = 0x200000,
    NF_User0 = 0x1000000,
    NF_User1 = 0x2000000,
    NF_User2 = 0x4000000,
    NF_User3 = 0x8000000,
};

// Flags that reset keeps.
constexpr uint32_t kNodeFlagsKeptByReset = NF_OrigFromPool | NF_CustomPooling | NF_InPool;
// Flags that clone copies.
constexpr uint32_t kNodeFlagsCloned = NF_DrawChildrenFirst | NF_SkipDraw | NF_IgnoreAlpha;
// Where park puts a node returned to its pool.
constexpr double kParkedPosition = -69206016.0;

// Type ids of getType, also stored in prefabs.
enum NodeType : int32_t
{
    NT_Node = 0,
    NT_Text = 1,
    NT_Batch = 2,
    NT_Graphics = 3,
    NT_Interact = 4,
    NT_Scene = 5,
    NT_Scissor = 6,
    NT_Bitmap = 7,
    NT_ABitmap = 8,
    NT_AudioEmitter2D = 9,
    NT_RichText = 12,
    NT_Slice3 = 13,
    NT_Slice9 = 14,
    // Its own id, so a vertex array reads back with its vertices (not as a Graphics node).
    NT_VertexArray = 15,
    NT_Button = 64,
    NT_Menu = 66,
    NT_Canvas = 67,
    // Its own id, so a 3D node reads back with its depth scale and rotations.
    NT_Node3D = 128,
    NT_Graphics3D = 129,
};

// The resize signal: handlers receive the new size.
using ResizeSig = rd::SigOf<const Vantu::Vector2&>;

class Node : public rs::ITweenable
{
public:
    explicit Node(Node* parent = nullptr);
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // A plain node from the node pool, attached to the parent when one is given.
    static Node* fromPool(Node* parent = nullptr);

    // ---- Virtual operations ----
    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    virtual void update(double dt);
    virtual void dispose();
    virtual void reset();
    virtual void drawContent(RenderContext* ctx);
    virtual void drawTree(RenderContext* ctx);
    virtual void drawThroughFilter(RenderContext* ctx);
    // False when there was no result to draw.
    virtual bool drawFilterResult(RenderContext* ctx);
    virtual void draw(RenderContext* ctx);
    virtual void getLocalMatrix(Vantu::Matrix44& out) const;
    virtual void onChildAdded(Node* child);
    virtual void onEnterHierarchy();
    virtual void onExitHierarchy();
    virtual void onChildRemoved(Node* child);
    virtual void setWidth(float w);
    virtual void setHeight(float h);
    virtual double width();
    virtual double height();
    virtual Scene* getScene();
    // Own content in the parent's space; the empty box for a plain node.
    virtual void getLocalContentBounds(Bounds& out);
    virtual void getLocalBounds(Bounds& out, bool forDraw = false);
    virtual Bounds getBounds(Node* relativeTo = nullptr);
    virtual Bounds getContentBounds(Node* relativeTo = nullptr, bool forDraw = false);
    virtual void findByUid(uint64_t uid, Node*& outNode, BatchElem*& outElem);
    virtual void disposeAllChildren();
    virtual void destroyChildren();
    virtual void removeAllChildren();
    virtual void destroyAllChildren();
    // Into target, or into a new plain node when target is null.
    virtual Node* clone(Node* target = nullptr);
    virtual void im();
    // The prefab record (filled by the node serialiser).
    virtual void serialize(Vantu::JReflect& visitor, const char* key);
    virtual int32_t getType() const { return NT_Node; }
    virtual void destroy();
    virtual void returnToPool();
    virtual void onResize(const Vantu::Vector2& size);
    virtual void show() { visible = true; }
    virtual void hide() { visible = false; }

    // ---- Hierarchy ----
    void addChild(Node* child);
    void addChildAt(Node* child, int32_t index);
    bool removeChild(Node* child);
    void removeFromParent();
    int32_t getChildIndex(const Node* child) const;
    bool hasChild(const Node* node) const { return getChildIndex(node) >= 0; }
    bool contains(const Node* node) const;
    int32_t getDepth() const;
    void setChildIndex(Node* child, int32_t index);
    void toBack();
    void toFront();
    void shiftIndex(int32_t n);
    void moveToIndexOf(Node* node, Node* sibling);
    void moveAfter(Node* sibling);
    size_t nbChildren() const { return children.size(); }

    // ---- Search and traversal (pre-order, children first to last) ----
    Node* findByName(const char* text);
    Node* getByUid(uint64_t id);
    void traverse(const std::function<void(Node*)>& visit);
    // Post-order, children from last to first.
    void traverseReverse(const std::function<void(Node*)>& visit);
    Node* findByTag(const char* tag);
    void findAllByTag(const char* tag, std::vector<Node*>& out);
    void traverseTagged(const std::function<bool(Node*)>& visit, const char* tag);
    // This node, else its first direct child that the predicate accepts.
    Node* findFirst(const std::function<bool(Node*)>& predicate);
    std::vector<Node*> getSubtree();

    // ---- Naming, values and tags ----
    // Appends '#' and the uid unless the text already holds '#'; null empties the name.
    void setName(const char* text);
    void setName(const std::string& text) { setName(text.c_str()); }
    void setName(const Vantu::Str& text) { setName(text.c_str()); }
    void setUniqueName(const char* text) { name.set(text ? text : ""); }
    void setUniqueName(const std::string& text) { name.set(text); }
    Vantu::Str getTags() const { return vars.getTags(); }
    bool hasTag(const char* tag) const { return vars.hasTag(tag); }
    void addTag(const char* tag) { vars.addTag(tag); }
    void removeTag(const char* tag) { vars.removeTag(tag); }

    // ---- Transform ----
    void setPos(double px, double py, double pz = 0.0);
    void setScale(double sx, double sy);
    void setScaleX(double sx);
    void setScaleY(double sy);
    void setUniformScale(double s);
    void setRotation(double radians);
    // Stored as given (no clamping, unlike the tween kind).
    void setAlpha(float a) { alpha = a; }
    Vantu::Vector2 getPos() const { return {static_cast<float>(x), static_cast<float>(y)}; }
    void getTransform(double& px, double& py, double& pz, double& sx, double& sy, double& rot) const;
    void setTransform(double px, double py, double pz, double sx, double sy, double rot);
    void resetTransform();
    // Rebuilds the matrix (and its subtree's) unless trsDirty is clear and the transform equals
    // its cached copy; that check is inline, as most calls find nothing to do.
    void syncMatrix()
    {
        if (trsDirty || transformMoved())
            rebuildMatrix();
    }
    void syncAllMatrix(bool force = false);
    Vantu::Matrix44 getMatrix() const { return matrix; }
    void setManualMatrix(const Vantu::Matrix44& m);
    void setMatrix(const Vantu::Matrix44& m);
    void syncFromLocal();
    void syncChildren();
    Vantu::Matrix44 getGlobalMatrix();
    Vantu::Matrix44 getMatrixRelativeTo(Node* other);
    Vantu::Vector2 globalToLocal(const Vantu::Vector2& p);
    Vantu::Vector2 localToGlobal(const Vantu::Vector2& p);

    // ---- Bounds and size ----
    Bounds getLocalBoundsWithFilter();
    Vantu::Vector2 getSize();
    void setWidthKeepRatio(float w);
    void setHeightKeepRatio(float h);
    void setSize(float w, float h);
    void setSize(const Vantu::Vector2& s) { setSize(s.x, s.y); }
    Bounds getScreenBounds();

    // ---- Behaviour and agents ----
    // The agent list is made on first use; the agent's node becomes this one.
    void addAgent(rd::Agent* agent);
    rd::Agent* getAgent(const char* agentName) const;
    rd::Agent* getAgentByType(const char* typeName) const;
    rd::Agent* getAgentByType(const std::string& typeName) const { return getAgentByType(typeName.c_str()); }
    // Also from inside the behaviour itself.
    void removeBhv()
    {
        bhv = nullptr;
        m_bhvRemoved = true;
    }
    // Made on first use.
    ResizeSig& getResizeSignal();

    // Renders the node into a render target through the scene given, else its own, else a
    // temporary one.
    void drawTo(Vantu::Texture* texture, Vantu::FrameBuffer* fb = nullptr, Scene* scene = nullptr);

    // The pool's steps: taking from the pool, and parking on the way back.
    void onTakenFromPool();
    void park();

    // Held by an operation of the node that calls out (its update, a handler, a signal): a
    // destroy meanwhile ends the node only when the outermost guard goes, and a delete is seen,
    // so the operation can stop before it touches the node again. Guards nest; take one first
    // thing, so that it goes last.
    class LifeGuard
    {
    public:
        explicit LifeGuard(Node& node);
        ~LifeGuard();
        LifeGuard(const LifeGuard&) = delete;
        LifeGuard& operator=(const LifeGuard&) = delete;
        // Destroyed or deleted since the guard was taken: nothing of the node may be used.
        bool ended() const { return !m_node || m_node->m_endPending; }
        // Deleted since the guard was taken; a destroyed node lives on until the outermost
        // guard goes, so an operation may still finish on it.
        bool deleted() const { return !m_node; }
        // Ended, or its parts freed since the guard was taken (a dispose, a reset, a return to
        // the pool): an operation that holds a part of the node (its filter, elements, glyphs,
        // children, caches) across a call-out asks this before it touches the part again.
        bool partsGone() const { return ended() || m_node->m_partsEpoch != m_partsEpoch; }

    private:
        friend class Node;
        // Cleared by the node's destructor, also for a guard held const.
        mutable Node* m_node;
        LifeGuard* m_outer;
        uint32_t m_partsEpoch;
    };

    // Its watched references (r2::NodeRef) read null from here on: its end, its return to the
    // pool, its next life.
    void endRefs() { life::end(m_life); }

    // Whether one of the node's own operations is on the stack (its end is then deferred).
    bool isUpdating() const { return m_guards != nullptr; }
    // Whether the node is on its way out: destroyed (its end deferred), returning to its pool
    // or being deleted. Such a node refuses another destroy.
    bool isEnding() const { return m_endPending || m_ending || deleting; }

    // ---- Members ----
    // What a frame's walks read comes first, together (nodes are scattered over the heap): the
    // flags, the transform with its cached copy, the links and the matrix; a pointer dispatch
    // reads only the first three lines (up to the filter).
    bool visible = true;
    bool trsDirty = true;
    bool deleting = false;

private:
    bool m_endPending = false;
    // Its base constructor attaches it (the parent's hooks run): an end then waits for the
    // deferred-end service, which runs once the construction is done.
    bool m_constructing = false;
    bool m_endDeferred = false;
    bool m_bhvRemoved = false;
    // Its end (back to the pool) runs.
    bool m_ending = false;
    // Its dispose runs: a dispose from its own handlers is refused.
    bool m_disposing = false;
    // The deletion disposed of it already (a subclass destructor, then ~Node).
    bool m_disposedInDelete = false;
    // Its pool hands it out: the reset drops the previous life's watchers too.
    bool m_handingOut = false;

public:
    uint32_t nodeFlags = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double scaleX = 1.0;
    double scaleY = 1.0;
    double rotation = 0.0;
    double cachedX = 0.0;
    double cachedY = 0.0;
    double cachedZ = 0.0;
    double cachedScaleX = 0.0;
    double cachedScaleY = 0.0;
    double cachedRotation = 0.0;
    Node* parent = nullptr;
    Vantu::vector<Node*> children;
    Filter* filter = nullptr;
    NodeAgentList* agents = nullptr;

private:
    LifeGuard* m_guards = nullptr;
    // Counts the changes that free the node's parts (dispose, reset, back to the pool), so that
    // a guard taken before one sees it.
    uint32_t m_partsEpoch = 0;
    // The parent whose removal of this node runs: a removal from there that the removal's own
    // hooks start only detaches it.
    Node* m_leavingFrom = nullptr;
    // Shared with its watched references; made when the first one is taken.
    LifeBlock* m_life = nullptr;
    friend LifeBlock* life::watch(const Node* node);
    // The parent's walk that last updated this node, so a reordering never updates it twice.
    uint64_t m_updateWalk = 0;
    static uint64_t s_updateWalks;

public:
    Vantu::HeldFn<void(Node*)> bhv;
    Vantu::Matrix44 matrix;
    double alpha = 1.0;
    uint64_t uid = 0;
    Vantu::Str name;
    rd::Vars vars;
    rd::Sig onDestroy;
    rd::Sig onDelete;
    rd::Sig onDispose;
    ResizeSig* resizeSignal = nullptr;

protected:
    // The steps of dispose that belong to the node itself, whatever the subclass. Run once per
    // deletion; refused while the node's dispose already runs.
    void disposeNode();
    // Told by a subclass that frees parts of its own (elements, glyphs, pieces) outside dispose
    // and reset: guards taken before then answer partsGone.
    void partsFreed() { ++m_partsEpoch; }
    // First step of a destructor that calls out (disposes, destroys parts, runs handlers)
    // before ~Node: from here on the node refuses destroy, its operations on the stack see it
    // gone, and its delete handlers have run, so watches forget it. ~Node runs it too.
    void beginDeletion();

private:
    // Reading components replaces the agent list.
    friend void serializeComponents(Node& node, Vantu::JReflect& visitor);
    // Hooks of the framework services that know nodes (garbage, tweens), set once.
    static void installServiceHooks();
    class DisposeMark;
    void runBehaviour();
    // Two transform values compared at once; a lane that differs compares to -1.
    using TransformPair = double __attribute__((vector_size(16)));
    using TransformPairMask = int64_t __attribute__((vector_size(16)));
    bool transformMoved() const
    {
        const TransformPairMask moved = (TransformPair{x, y} != TransformPair{cachedX, cachedY}) |
                                        (TransformPair{z, scaleX} != TransformPair{cachedZ, cachedScaleX}) |
                                        (TransformPair{scaleY, rotation} !=
                                         TransformPair{cachedScaleY, cachedRotation});
        return (moved[0] | moved[1]) != 0;
    }
    // syncMatrix past its check: refreshes the cached transform and rebuilds when it moved.
    void rebuildMatrix();
    void updateChildren(double dt);
    // Ends the node: back to its pool or deleted.
    void end();
    void freeAgents();
    // Inserts a child that has no parent; false when its hooks ended either party.
    bool attach(Node* child, size_t index);
    // Takes the child out of its parent before a move; false when the removal's hooks ended
    // either party or put the child somewhere else (that move then holds).
    bool detachForMove(Node* child, const LifeGuard& guard, const LifeGuard& childGuard);
    // The subtree's bounds mapped into relativeTo's space, the three cases of getBounds.
    Bounds mapToSpaceOf(Bounds local, Node* relativeTo, bool rigidWithoutParent);
};

// "traceNode: <message> name:<name> uid:<uid> addr:0x<address>"; nothing for a null node.
void traceNode(const char* message, const Node* node);

} // namespace r2
