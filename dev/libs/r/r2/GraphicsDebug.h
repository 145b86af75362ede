#pragma once
// What the debug drawing of the vector graphics node needs besides the node: colour stops of
// gradient lines and the one-frame world gizmo that shows the 3D audio listener's axes inside
// the scene tagged "world". Main thread.

#include "Color.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include <functional>
#include <optional>
#include <vector>

namespace r2 {

class Graphics;
class Node;

// A colour at parameter t along a line (0 at its start, 1 at its end). Lists are walked in their
// stored order and expected to increase.
struct GeomColorStop
{
    float t = 0.0f;
    r::Color color;
};

// The colours of the two edges at t: plus is the side of the normal at the direction + pi/2.
struct GeomDualColorStop
{
    float t = 0.0f;
    r::Color colorPlus;
    r::Color colorMinus;
};

// The first stop whose t lies within 0.0001 x the smaller magnitude of the two (so an asked 0
// matches only a stop at exactly 0).
std::optional<GeomDualColorStop> findDualColorStop(const std::vector<GeomDualColorStop>& stops, float t);
std::optional<GeomColorStop> findColorStop(const std::vector<GeomColorStop>& stops, float t);

namespace im {

// Maps a world position to where the gizmo draws it in its node's space; empty at start.
using GizmoProjection = std::function<Vantu::Vector3(const Vantu::Vector3&)>;
GizmoProjection& gizmoProjection();

// A list of root nodes in place of the hierarchy explorer's (empty at start: the explorer's
// scenes, in list order, or none while the explorer does not exist).
using GizmoRoots = std::function<const std::vector<Node*>*()>;
GizmoRoots& gizmoRoots();

// Three coloured axes of the audio listener at the position, under the first explorer root
// tagged "world" (a scene), living for this frame: the node goes to the garbage service, which
// returns it to its pool at the next frame start, after this frame's paint. Null, with nothing
// taken from the pool, without the explorer, such a root, a projection, or a usable camera
// scale.
Graphics* drawWorldGizmo(const Vantu::Vector3& position);

} // namespace im
} // namespace r2
