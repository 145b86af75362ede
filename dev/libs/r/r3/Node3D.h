#pragma once
// A node placed in three dimensions inside the 2D scene graph: the node's x, y, z as position,
// its rotation as the rotation about z, scaleX and scaleY, plus a scale along z and rotations
// about x and y. The local matrix is the scale, then the rotations about x, y and z, then the
// translation. Changing the 3D members through their setters (or the scaleZ tween kind) marks
// the matrix for a rebuild; a direct write takes effect at the next rebuild. Main thread.

#include "r2/Node.h"

namespace r3 {

// The tween kind of scaleZ; rs::TVar has no name for it.
constexpr int32_t kTweenScaleZ = 16;

class Node3D : public r2::Node
{
public:
    explicit Node3D(r2::Node* parent = nullptr) : Node(parent) {}
    ~Node3D() override = default;

    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    void getLocalMatrix(Vantu::Matrix44& out) const override;
    void im() override;
    int32_t getType() const override { return r2::NT_Node3D; }
    // The node record, then "scaleZ", "rotX" and "rotY".
    void serialize(Vantu::JReflect& visitor, const char* key) override;

    void setScaleZ(double s)
    {
        scaleZ = s;
        trsDirty = true;
    }
    void setRotX(double radians)
    {
        rotX = radians;
        trsDirty = true;
    }
    void setRotY(double radians)
    {
        rotY = radians;
        trsDirty = true;
    }

    double scaleZ = 1.0;
    double rotX = 0.0;
    double rotY = 0.0;

protected:
    // The Node 3D panel's rows, without the node's inspector after them.
    void imNode3D();
};

} // namespace r3
