#pragma once
// A layer drawn through a colour matrix: a hook puts HAS_COLOR_MATRIX and the matrix on the
// bitmap that draws the flattened image. The matrix comes from the filter's own control unless
// setMatrixSource points it elsewhere; whoever points it elsewhere keeps that matrix alive for
// as long as the filter (and its clones) may draw.

#include "r2/EffectControls.h"
#include "r2/filter/Layer.h"

#include "engine_cpp/1-math/geo_vectors.h"

namespace r2::filter {

class ColorMatrix : public Layer
{
public:
    ColorMatrix();
    explicit ColorMatrix(const Vantu::Matrix44& matrix);

    // The colour library's HSV matrix, transposed for upload; then invalidate.
    void setHSV(float hue, float saturation, float value);
    // The control's matrix; the source points back at it.
    void setMatrix(const Vantu::Matrix44& matrix);
    // Null draws the layer without a colour effect.
    void setMatrixSource(const float* source) { matrixSource = source; }
    bool ownsMatrixSource() const { return matrixSource == ctrl.matrix.data(); }
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    Filter* clone(Filter* target = nullptr) override;

    ColorMatrixControl ctrl;
    const float* matrixSource = nullptr;
};

} // namespace r2::filter
