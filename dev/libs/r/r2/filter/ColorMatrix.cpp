/*
 * Colours the layer through a hook that, for the sprite it is given, switches on the colour matrix
 * shader flag and sets the matrix from matrixSource. That pointer normally aims at the control's
 * own array, so writing new values there is enough to change what the next hook call sends.
 * Cloning has to re-aim it.
 */
#include "r2/filter/ColorMatrix.h"

#include "r2/Sprite.h"
#include "rd/ColorLib.h"
#include "rs/Serialization.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <algorithm>

namespace r2::filter {

ColorMatrix::ColorMatrix()
{
    type = FT_ColorMatrix;
    ctrl.mode = ColorMatrixMode::Matrix;
    ctrl.matrix = ColorMatrixControl::kIdentity;
    matrixSource = ctrl.matrix.data();
    // The hook reads matrixSource when it runs, not when it is added, so a later change of source
    // needs no new hook.
    addHook([this](Sprite* sprite) {
        if (!matrixSource)
            return;
        sprite->useUber();
        sprite->shaderFlags |= kShaderColorMatrix;
        sprite->setShaderValue(kColorMatrixUniform, matrixSource, kColorMatrixFloats);
    });
}

ColorMatrix::ColorMatrix(const Vantu::Matrix44& matrix) : ColorMatrix()
{
    ctrl.mode = ColorMatrixMode::HSV;
    setMatrix(matrix);
}

void ColorMatrix::setHSV(float hue, float saturation, float value)
{
    Vantu::Matrix44 m;
    rd::ColorLib::colorHSV(m, hue, saturation, value);
    const Vantu::Matrix44 t = m.transpose();
    // Writes the control's array but leaves matrixSource alone: the result shows only while the
    // source is that array.
    std::copy(t.m, t.m + kColorMatrixFloats, ctrl.matrix.begin());
    invalidate();
}

void ColorMatrix::setMatrix(const Vantu::Matrix44& matrix)
{
    // Copied in the order given, without the transpose of setHSV, so the caller passes the matrix
    // already in upload order.
    std::copy(matrix.m, matrix.m + kColorMatrixFloats, ctrl.matrix.begin());
    matrixSource = ctrl.matrix.data();
}

void ColorMatrix::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (key)
        visitor.beginObject(key);
    Filter::serialize(visitor, nullptr);
    // A missing object reads nothing, but its end still pairs with its begin.
    visitor.beginObject("ctrl");
    {
        int32_t storedMode = int32_t(ctrl.mode);
        visitor.visitI32(storedMode, "mode");
        // A stored mode outside the enum's range keeps the current one.
        if (storedMode >= 0 && storedMode < kColorMatrixModeCount)
            ctrl.mode = ColorMatrixMode(storedMode);
        visitor.visitFloat(ctrl.hue, "hue");
        visitor.visitFloat(ctrl.sat, "sat");
        visitor.visitFloat(ctrl.val, "val");
        rs::serializeColor(visitor, ctrl.tint, "tint");
        visitor.visitFloat(ctrl.ratioNew, "ratioNew");
        visitor.visitFloat(ctrl.ratioOld, "ratioOld");
        rs::serializeMatrix(visitor, ctrl.matrix.data(), "mat");
        visitor.endObject("ctrl", true);
    }
    if (key)
        visitor.endObject(key, true);
}

Filter* ColorMatrix::clone(Filter* target)
{
    Filter* f = Filter::clone(target ? target : new ColorMatrix());
    if (ColorMatrix* c = dynamic_cast<ColorMatrix*>(f))
    {
        c->ctrl = ctrl;
        // Copying an own pointer as it is would leave the clone reading this filter's array, even
        // after this filter is gone. An outside source is shared as it stands.
        c->matrixSource = ownsMatrixSource() ? c->ctrl.matrix.data() : matrixSource;
    }
    return f;
}

} // namespace r2::filter
