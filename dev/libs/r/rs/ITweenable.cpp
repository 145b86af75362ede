/*
 * Takes a dying tween target out of the tweeners and turns tween kinds into names through two
 * tables, one indexed from 0 and one from VCustom0.
 */
#include "rs/ITweenable.h"

#include "rd/Tweener.h"

namespace rs {

namespace {

constexpr int32_t kPlainVarCount = VHeight + 1;
constexpr int32_t kCustomVarCount = VCustom7 - VCustom0 + 1;

constexpr const char* kPlainVarNames[] = {"VNone", "VX", "VY", "VZ", "VScaleX", "VScaleY", "VAlpha", "VRotation",
                                          "VR",    "VG", "VB", "VA", "VScale",  "VWidth",  "VHeight"};
static_assert(sizeof(kPlainVarNames) / sizeof(kPlainVarNames[0]) == kPlainVarCount, "one name per plain kind");

constexpr const char* kCustomVarNames[] = {"VCustom0", "VCustom1", "VCustom2", "VCustom3",
                                           "VCustom4", "VCustom5", "VCustom6", "VCustom7"};
static_assert(sizeof(kCustomVarNames) / sizeof(kCustomVarNames[0]) == kCustomVarCount, "one name per custom kind");

} // namespace

ITweenable::~ITweenable()
{
    // The count spares an object without tweens the call into the tweener.
    if (m_tweenCount != 0)
        rd::Tweener::forgetTarget(this);
}

const char* varScriptName(int32_t var)
{
    if (var >= 0 && var < kPlainVarCount)
        return kPlainVarNames[var];
    // VCustom2 is 258 and reads index 2; 15 to 255 and kVarPointer lie in neither range and give
    // null.
    if (var >= VCustom0 && var <= VCustom7)
        return kCustomVarNames[var - VCustom0];
    return nullptr;
}

const char* varName(int32_t var)
{
    // The debug spelling differs from the table's "VNone", so it is answered first.
    if (var == VNone)
        return "Vnone";
    const char* name = varScriptName(var);
    return name ? name : "unknown";
}

} // namespace rs
