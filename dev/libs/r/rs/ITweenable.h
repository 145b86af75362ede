#pragma once
// Objects that tweens can drive: they read and write a value chosen by its kind. Kinds an
// object does not have are ignored (reading them gives 0).
//
// A tween never outlives its target: an object that dies with tweens on it takes them out of
// every tweener first, so no tween writes into freed memory.

#include <cstdint>

namespace rd {
class Tweener;
}

namespace rs {

enum TVar : int32_t
{
    VNone = 0,
    VX = 1,
    VY = 2,
    VZ = 3,
    VScaleX = 4,
    VScaleY = 5,
    // Values below 0 become 0.
    VAlpha = 6,
    // Radians.
    VRotation = 7,
    VR = 8,
    VG = 9,
    VB = 10,
    VA = 11,
    VScale = 12,
    VWidth = 13,
    VHeight = 14,
    VCustom0 = 256,
    VCustom1,
    VCustom2,
    VCustom3,
    VCustom4,
    VCustom5,
    VCustom6,
    VCustom7,
};

// Kinds that no object owns: the variable tweens and the colour tweens drive their value
// through callbacks and write these into the target, which ignores them.
constexpr int32_t kVarPointer = 1024;
constexpr int32_t kVarColor = 1025;

class ITweenable
{
public:
    ITweenable() = default;
    // A copy is driven by no tween.
    ITweenable(const ITweenable&) {}
    ITweenable& operator=(const ITweenable&) { return *this; }
    virtual ~ITweenable();

    virtual double getValue(int32_t var) = 0;
    virtual void setValue(int32_t var, double value) = 0;

private:
    // Running and pending tweens on this object, across every tweener.
    uint32_t m_tweenCount = 0;
    friend class rd::Tweener;
};

// Debug name of a kind ("Vnone", "VX", ..., "unknown").
const char* varName(int32_t var);
// Script name of a kind ("VNone", "VX", ...); null for a kind that is no member.
const char* varScriptName(int32_t var);

} // namespace rs
