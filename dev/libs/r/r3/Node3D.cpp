/*
 * Builds the local transform of a node with depth from a position, a scale and three rotations,
 * and lets tweens, the inspector and serialization edit those values. The edits made here mark
 * trsDirty, by hand in the panel and through the setters elsewhere, so that the matrix is rebuilt.
 * Tween kinds this level does not know go on to the base Node, whose inspector and record are
 * combined with the ones here.
 */
#include "r3/Node3D.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <imgui.h>

#include <cmath>

namespace r3 {

namespace {

constexpr double kRadiansToDegrees = 57.2957763671875;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr double kNodeTwoPi = 6.2831854820251465;

// One rotation of every row's two columns, through single-precision degrees.
void rotateColumns(Vantu::Matrix44& m, double radians, int p, int q)
{
    if (radians == 0.0)
        return;
    const float degrees = float(radians * kRadiansToDegrees);
    // A tiny angle can be nonzero as a double and still round to 0 as a float: 1e-50 radians gives
    // about 5.7e-49 degrees, below the smallest float. Leaving here keeps the matrix entries
    // exactly as they were.
    if (degrees == 0.0f)
        return;
    const float c = std::cos(degrees * kDegreesToRadians);
    const float s = std::sin(degrees * kDegreesToRadians);
    for (int row = 0; row < 4; ++row)
    {
        float& a = m.m[4 * row + p];
        float& b = m.m[4 * row + q];
        // Both old values are copied first, as a is overwritten before b is computed from it.
        const float pa = a, qb = b;
        a = pa * c + qb * s;
        b = qb * c - pa * s;
    }
}

} // namespace

double Node3D::getValue(int32_t var)
{
    // Read back as it is set, so a tween of it starts where the node is.
    if (var == kTweenScaleZ)
        return scaleZ;
    return Node::getValue(var);
}

void Node3D::setValue(int32_t var, double value)
{
    if (var == kTweenScaleZ)
    {
        setScaleZ(value);
        return;
    }
    Node::setValue(var, value);
}

void Node3D::getLocalMatrix(Vantu::Matrix44& out) const
{
    // The rotations mix columns 0 to 2 within a row, so each row keeps its own scale factor. With
    // scaleX 2, the other scales 1 and only a rotation of 90 degrees about z, row 0 goes from (2,
    // 0, 0) to about (0, -2, 0) and row 1 from (0, 1, 0) to (1, 0, 0). The rotations leave the
    // fourth column, elements 3, 7 and 11, to the translation.
    out = Vantu::Matrix44();
    out.setScale(float(scaleX), float(scaleY), float(scaleZ));
    rotateColumns(out, rotX, 1, 2);
    rotateColumns(out, rotY, 0, 2);
    rotateColumns(out, rotation, 0, 1);
    out.m[3] += float(x);
    out.m[7] += float(y);
    out.m[11] += float(z);
}

void Node3D::imNode3D()
{
    ImGui::PushID(this);
    ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    if (ImGui::CollapsingHeader("\uE9FE Node 3D"))
    {
        double* pos[] = {&x, &y, &z};
        double p[3] = {x, y, z};
        // The three reset buttons share one label, so each group pushes its own ID; without it
        // ImGui would take them for the same widget.
        ImGui::PushID("pos3D");
        if (ImGui::DragScalarN("pos", ImGuiDataType_Double, p, 3, 1.0f, nullptr, nullptr, "%0.2lf"))
        {
            for (int i = 0; i < 3; ++i)
                *pos[i] = p[i];
            trsDirty = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("\uE166"))
        {
            x = y = z = 0.0;
            trsDirty = true;
        }
        ImGui::PopID();

        ImGui::PushID("rot3D");
        double r[3] = {rotX, rotY, rotation};
        const double lo = -kNodeTwoPi, hi = kNodeTwoPi;
        if (ImGui::DragScalarN("rotation", ImGuiDataType_Double, r, 3, 0.05f, &lo, &hi, "%0.3lf"))
        {
            rotX = r[0];
            rotY = r[1];
            rotation = r[2];
            trsDirty = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("\uE166"))
        {
            rotX = rotY = rotation = 0.0;
            trsDirty = true;
        }
        ImGui::PopID();

        ImGui::PushID("scale3D");
        double s[3] = {scaleX, scaleY, scaleZ};
        const double smin = 0.0, smax = 1000.0;
        if (ImGui::DragScalarN("scale", ImGuiDataType_Double, s, 3, 0.25f, &smin, &smax, "%0.2lf"))
        {
            scaleX = s[0];
            scaleY = s[1];
            scaleZ = s[2];
            trsDirty = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("\uE166"))
        {
            scaleX = scaleY = scaleZ = 1.0;
            trsDirty = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Sync To X"))
        {
            scaleY = scaleZ = scaleX;
            trsDirty = true;
        }
        ImGui::PopID();
    }
    ImGui::PopID();
}

void Node3D::im()
{
    imNode3D();
    Node::im();
}

void Node3D::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (nodeFlags & r2::NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    r2::Node::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        // Only the key and the visitor are used from here, not the deleted node; the object opened
        // above still has to be closed.
        if (key)
            visitor.endObject(key, true);
        return;
    }
    double storedScaleZ = scaleZ;
    double storedRotX = rotX;
    double storedRotY = rotY;
    visitor.visitDouble(storedScaleZ, "scaleZ");
    visitor.visitDouble(storedRotX, "rotX");
    visitor.visitDouble(storedRotY, "rotY");
    if (visitor.isReading())
    {
        setScaleZ(storedScaleZ);
        setRotX(storedRotX);
        setRotY(storedRotY);
    }
    if (key)
        visitor.endObject(key, true);
}

} // namespace r3
