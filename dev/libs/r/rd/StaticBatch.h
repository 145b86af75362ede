#pragma once
// A batch for content that does not move: it builds its groups once and draws them again, one
// draw call per texture and blend value, until its element list changes or invalidate is
// called. Elements changed in place (moved, recoloured, retiled, hidden) are seen only then.
//
// Each pass class keeps its own cache (the depth passes and the Basic pass of an early-depth
// scene draw different elements; every other pass draws them all), and elements on several
// textures or blend values keep theirs, exactly as a plain batch would draw them. No pass
// applies picking colours or a second texture: the Picking pass draws the elements' own colours
// like every other. Main thread only.
//
// The frame that builds a cache draws it as a plain batch does (the pre-draw hook sees and may
// edit each group's vertices then), and then uploads what it drew into one vertex and one index
// buffer of the graphic context; later frames draw each group from there, with no vertex work
// and no copy, and the cache lets its own vertices go. A rebuild uploads again. The buffers go
// with the batch, at its disposal and when the graphic context goes (the next draw then builds
// afresh). A batch whose upload fails keeps its vertices, draws them the plain way, and says so
// once.

#include "r2/Batch.h"

#include "engine_cpp/1-graphics/GraphicContext.h"

#include <array>
#include <cstdint>
#include <vector>

namespace rd {

class StaticBatch : public r2::Batch, private Vantu::GraphicContextClient
{
public:
    explicit StaticBatch(r2::Node* parent = nullptr);
    ~StaticBatch() override;

    static StaticBatch* fromPool(r2::Node* parent = nullptr);

    // ---- Element list: each also invalidates (add of null does nothing) ----
    void add(r2::BatchElem* e) override;
    void remove(r2::BatchElem* e) override;
    void forgetAll() override;
    void disposeAll() override;
    void deleteAll() override;
    void releaseAllToPool() override;
    void destroyAll() override;

    void dispose() override;
    void drawContent(r2::RenderContext* ctx) override;
    void returnToPool() override;
    Node* clone(Node* target = nullptr) override;

    // For callers that changed elements in place.
    void invalidate();

    // Whether the cache of the pass last drawn is drawn from buffers of the graphic context.
    bool isUploaded() const { return m_lastDrawn && m_lastDrawn->vertexBuffer != nullptr; }

    // The cache of the pass last drawn, as its members: valid, triangles held.
    bool built = false;
    int32_t nbTriangles = 0;

protected:
    void onElemMoved(r2::BatchElem* e) override;
    bool appliesPickingAndSecondTexture() const override { return false; }

private:
    enum PassClass : uint32_t
    {
        PC_DepthPasses = 0,
        PC_Basic = 1,
        PC_All = 2,
        PC_Count = 3,
    };
    struct Cache
    {
        bool built = false;
        uint64_t revision = 0;
        int32_t nbGroups = 0;
        int32_t nbTriangles = 0;
        Submits groups;
        // Where this build's groups were uploaded, one range of each buffer per group; no
        // vertex buffer: drawn from the groups' own vertices.
        Vantu::VertexBuffer* vertexBuffer = nullptr;
        Vantu::IndexBuffer* indexBuffer = nullptr;
        std::vector<UploadedGroup> uploaded;
        // This build's upload was tried (a failed one is not tried again until the next build).
        bool uploadTried = false;
    };
    static PassClass passClassOf(const r2::RenderContext* ctx);
    void invalidateCaches();
    // Hands the cache's groups, as drawn, to buffers of the context; false when it could not.
    bool upload(Cache& cache, Vantu::GraphicContext& context);
    // Copies the groups into the cache's new buffers and notes each group's ranges; false when
    // a buffer is missing or cannot be written.
    static bool writeGroups(Cache& cache, Vantu::VertexDeclIdx decl);
    // The cache's buffers to deferred destruction; its groups keep what they hold.
    static void releaseBuffers(Cache& cache);
    // Every cache's buffers, and the context let go of.
    void releaseAllBuffers();
    void onGraphicContextGone(Vantu::GraphicContext& context) override;

    std::array<Cache, PC_Count> m_caches;
    const Cache* m_lastDrawn = nullptr;
    // The context the buffers were made for, told to let this batch know when it goes.
    Vantu::GraphicContext* m_bufferContext = nullptr;
    bool m_uploadFailureSaid = false;
};

} // namespace rd
