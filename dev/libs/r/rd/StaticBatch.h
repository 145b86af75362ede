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

#include "r2/Batch.h"

#include <array>
#include <cstdint>

namespace rd {

class StaticBatch : public r2::Batch
{
public:
    explicit StaticBatch(r2::Node* parent = nullptr);
    ~StaticBatch() override = default;

    static StaticBatch* fromPool(r2::Node* parent = nullptr);

    // ---- Element list: each also invalidates (add of null does nothing) ----
    void add(r2::BatchElem* e) override;
    void remove(r2::BatchElem* e) override;
    void forgetAll() override;
    void disposeAll() override;
    void deleteAll() override;
    void releaseAllToPool() override;
    void destroyAll() override;

    void drawContent(r2::RenderContext* ctx) override;
    void returnToPool() override;
    Node* clone(Node* target = nullptr) override;

    // For callers that changed elements in place.
    void invalidate();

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
    };
    static PassClass passClassOf(const r2::RenderContext* ctx);
    void invalidateCaches();

    std::array<Cache, PC_Count> m_caches;
};

} // namespace rd
