#pragma once
// The inspector panel of a 3D scene kind: the scene's camera position, zoom, depth scale and
// background, plus camera values that no node kind of this library uses yet (perspective
// target size, look-at point, offset, frustum angle), which the caller keeps.

#include "engine_cpp/1-math/geo_vectors.h"

namespace r2 {
class Scene;
}

namespace r3 {

struct Scene3DCamera
{
    float perspectiveTargetWidth = 0.0f;
    float perspectiveTargetHeight = 0.0f;
    Vantu::Vector3 lookAt;
    Vantu::Vector3 offset;
    float frustumAngle = 0.0f;
};

// Whether a value changed.
bool imScene3D(r2::Scene& scene, Scene3DCamera& camera);

} // namespace r3
