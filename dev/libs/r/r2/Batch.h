#pragma once
// A sprite node that draws any number of textured quads, its elements (r2::BatchElem), with as
// few draw calls as it can. The elements live in a doubly linked list through their own links,
// kept in descending priority (an element placed at a priority already present goes before the
// elements that have it); their geometry is built on the CPU each time the batch is drawn, and
// every run of consecutive drawn elements that share a texture and a blend value becomes one
// indexed draw. The list order therefore decides the number of draw calls.
//
// Passes agree with the sprite's routing: an element goes to the depth passes of an early-depth
// scene exactly when a sprite with the element's blend mode and the batch's switches would, and
// to the Basic pass otherwise. The DepthEqWrite pass replays what the EarlyDepth pass of the same
// frame built, and builds afresh when that build is not the one just made.
//
// Beyond the plain rules: adding an element that is already in this batch moves it instead of
// linking it twice; the bulk operations walk from the head again after each element, so an
// element that takes others with it never leaves a dangling successor; deleteAll gives pooled
// elements back to their pool; a clone keeps the order of equal priorities; forgetAll clears the
// elements' batch pointers, so none points at a batch that may be gone. Main thread only.

#include "engine_cpp/1-memory/HeldFn.h"
#include "r2/BatchElem.h"
#include "r2/Sprite.h"

#include "engine_cpp/1-graphics/BufferRanges.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace r2 {

class Batch : public Sprite
{
public:
    // One draw call: the group's first element gives its texture and blend value.
    struct Submit
    {
        BatchElem* firstElem = nullptr;
        VertexFloats vertices;
        VertexIndices indices;
        // The group's elements in the batch's scratch list of drawn elements.
        uint32_t start = 0;
        uint32_t count = 0;
        // Builds since the record last held a group; long-idle records give their storage back.
        uint32_t idleBuilds = 0;
    };
    using Submits = Vantu::vector<Submit>;

    explicit Batch(Node* parent = nullptr);
    ~Batch() override;

    static Batch* fromPool(Node* parent = nullptr);

    // ---- Element list (virtual: the static batch invalidates its cache on each) ----
    virtual void add(BatchElem* e);
    virtual BatchElem* alloc(Tile* tile, double priority = 0.0);
    virtual void remove(BatchElem* e);
    virtual void removeAndDestroy(BatchElem* e);
    virtual void forgetAll();
    virtual void disposeAll();
    virtual void deleteAll();
    virtual void releaseAllToPool();
    virtual void destroyAll();

    // ---- Node and sprite operations ----
    void dispose() override;
    void drawContent(RenderContext* ctx) override;
    void getLocalContentBounds(Bounds& out) override;
    void findByUid(uint64_t id, Node*& outNode, BatchElem*& outElem) override;
    Node* clone(Node* target = nullptr) override;
    void im() override;
    int32_t getType() const override { return NT_Batch; }
    Tile* getTile() override { return currentTile; }
    bool isDrawnInPass(RenderContext* ctx) override;
    void returnToPool() override;

    // ---- Element access ----
    int32_t getNbElems() const { return nbElems; }
    BatchElem* getFirstElem() const { return first; }
    BatchElem* getLastElem() const { return m_last; }
    std::vector<BatchElem*> getElems() const;
    BatchElem* getElemAt(int32_t index) const;
    BatchElem* findElemByUid(uint64_t id) const;
    BatchElem* findElemByName(const char* text) const;
    BatchElem* findElemByTag(const char* tag) const;
    // Takes each element's successor before the call, so the callable may remove or destroy the
    // element it is given.
    void forEachElem(std::function<void(BatchElem*)> visit);
    void setElemPriority(BatchElem* e, double p);
    bool checkList() const;

    // Whether the batch takes part in the depth passes of this context: early depth on, depth
    // writes, no filter, not forced into Basic.
    bool isDepthCapable(const RenderContext* ctx) const;
    // The group being drawn (for preDrawHook), or null outside a draw.
    Submit* currentSubmit() const { return m_current; }

    // ---- Members ----
    int32_t nbElems = 0;
    BatchElem* first = nullptr;
    bool withNormals = false;
    // Called with each group after its vertices are written and before it is drawn (not when a
    // group is replayed: its vertices are those the hook already saw).
    Vantu::HeldFn<void(Submit& group)> preDrawHook;
    Tile* currentTile = nullptr;
    int32_t nbSubmits = 0;
    int32_t nbGroups = 0;
    Submits groups;

protected:
    // Gathers the elements drawn in this pass into groups of the records, filling their
    // vertices (picking colours in the Picking pass); false when no element is drawn.
    bool buildGroups(RenderContext* ctx, Submits& records, int32_t& count, bool normals);
    // The shared state of a draw; false (nothing pushed) when the graphic or the opacity says
    // nothing can be drawn.
    bool beginBatchDraw(RenderContext* ctx, bool normals);
    // Where a group's vertices and indices already lie in buffers of the graphic context.
    struct UploadedGroup
    {
        Vantu::VertexRange vertices;
        Vantu::IndexRange indices;
    };
    // Draws the group from its own vertices (copied into the frame's buffers), or, given where
    // they were uploaded, from there with nothing copied.
    void drawGroup(RenderContext* ctx, Submit& group, bool normals, bool runHook,
                   const UploadedGroup* uploaded = nullptr);
    void endBatchDraw(RenderContext* ctx);
    // What endBatchDraw needs, kept by a caller before a call that may end the batch.
    struct DrawRestore
    {
        Vantu::ShaderProgram* programBefore = nullptr;
        bool secondBound = false;
    };
    DrawRestore drawRestore() const;
    // Puts back what beginBatchDraw set without touching the batch (it may be gone).
    static void restoreDrawState(RenderContext* ctx, const DrawRestore& kept);
    // Bumped by every change of the list.
    uint64_t revision() const { return m_revision; }
    // An element moved to its priority's place; it never left the batch, so no override of
    // remove hears of it.
    virtual void onElemMoved(BatchElem*) {}
    // Whether draws write uid codes in the Picking pass and bind secondTexture; false draws the
    // elements' own colours over their one texture in every pass.
    virtual bool appliesPickingAndSecondTexture() const { return true; }

private:
    void linkAfter(BatchElem* e, BatchElem* after);
    void unlink(BatchElem* e);
    // The place add gives: before the first element whose priority is at most the element's.
    void insertSorted(BatchElem* e);
    // After the last element whose priority is at least the element's (clones keep order).
    void insertAfterEquals(BatchElem* e);
    bool replayable(const RenderContext* ctx) const;

    BatchElem* m_last = nullptr;
    uint64_t m_revision = 0;
    // The elements of the last build in draw order; groups index into it.
    std::vector<BatchElem*> m_drawn;
    Submit* m_current = nullptr;
    Vantu::ShaderProgram* m_programBefore = nullptr;
    // What the records hold: the pass, frame, list revision and context of their build.
    int32_t m_builtPass = -1;
    uint64_t m_builtFrame = 0;
    uint64_t m_builtRevision = 0;
    const RenderContext* m_builtContext = nullptr;
};

} // namespace r2
