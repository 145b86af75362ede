#pragma once
// Batch elements that follow another element: every frame their position becomes the parent
// element's position plus their own offset, so one stays attached to another without either
// being a node. Position is copied, not composed: the parent's scale and rotation play no part.
// rd::SubBatchElem is the plain form, rd::SubABatchElem the animated one; each has its own pool
// and one per-frame process (registered by the first alloc of the framework's run) that updates
// every element its pool has handed out.
//
// Beyond the plain rules:
// - the parent link remembers the uid the parent had when it was set: a parent given back to
//   its pool (or disposed, or reused by another owner) is let go at the next update, so the
//   element never follows a stranger or a parked element; a parent set again, even at the same
//   address, is followed. A parent that is deleted outright must still be unlinked by
//   its owner first;
// - the pool walk updates the elements handed out when it starts and skips those given back
//   meanwhile, so an update that releases other elements is safe;
// - the animated alloc into the parent's batch keeps the priority it was inserted with (the
//   parent's minus 1), so the batch's list stays sorted; the given priority applies when the
//   parent is in no batch.

#include "r2/BatchElem.h"
#include "rd/ABatchElem.h"

#include <cstdint>

namespace rd {

// Tween values of the offsets.
enum SubElemValue : int32_t
{
    SV_OffsetX = 288,
    SV_OffsetY = 289,
    SV_OffsetZ = 290,
};

// The element followed, with the uid it had when it was linked. The pool hands a given-back
// element out again at the same address, so the address alone cannot tell the parent the owner
// linked (again) from a stranger that took its memory; every assignment links anew.
class ElemLink
{
public:
    ElemLink() = default;
    ElemLink(r2::BatchElem* elem) { *this = elem; }
    ElemLink& operator=(r2::BatchElem* elem)
    {
        m_elem = elem;
        m_uid = elem ? elem->uid : 0;
        return *this;
    }
    operator r2::BatchElem*() const { return m_elem; }
    r2::BatchElem* operator->() const { return m_elem; }
    // The element linked is still the one it was: not parked, not destroyed, the same uid.
    bool stillLinked() const;

private:
    r2::BatchElem* m_elem = nullptr;
    uint64_t m_uid = 0;
};

// The following part both kinds share.
struct ElemFollower
{
    ElemLink parentElem;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float offsetZ = 0.0f;

    // Moves the element to the parent plus the offsets; lets go of a parent that is gone.
    void follow(r2::BatchElem& self);
    bool getValue(int32_t var, double& out) const;
    // Stores an offset and moves at once; false for another kind.
    bool setValue(r2::BatchElem& self, int32_t var, double value);
    void unlink();
};

class SubBatchElem : public r2::BatchElem, public ElemFollower
{
public:
    SubBatchElem();

    // Pooled, owning the tile, following the parent; added to no batch.
    static SubBatchElem* alloc(r2::Tile* tile, r2::BatchElem* parent, int priority);
    static void updatePool(double elapsed);

    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    void reset() override;
    void dispose() override;
    void update(double elapsed) override;
    int32_t getType() const override { return r2::BET_SubBatchElem; }
    void returnToPool() override;
    void release();
};

class SubABatchElem : public ABatchElem, public ElemFollower
{
public:
    SubABatchElem();

    // Pooled, bound to the library and looping the animation, following the parent; inserted
    // right after the parent when the parent is in a batch.
    static SubABatchElem* alloc(TileLib* library, const char* anim, r2::BatchElem* parent, int priority);
    static void updatePool(double elapsed);

    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    void reset() override;
    void dispose() override;
    void finish() override { dispose(); }
    void update(double elapsed) override;
    int32_t getType() const override { return r2::BET_SubABatchElem; }
    void returnToPool() override;
    void release();
};

} // namespace rd
