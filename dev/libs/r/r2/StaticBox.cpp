/*
 * Answers layout queries by pushing the fixed box through the node's local matrix.
 */
#include "r2/StaticBox.h"

namespace r2 {

StaticBox::StaticBox(const Bounds& b, Node* p) : Node(p), box(b)
{
    setName("StaticBox");
}

void StaticBox::getLocalContentBounds(Bounds& out)
{
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    out = box;
    out.transform(local);
}

void StaticBox::getLocalBounds(Bounds& out, bool forDraw)
{
    if (forDraw)
    {
        Node::getLocalBounds(out, forDraw);
        return;
    }
    // Brings the matrix up to date before the box is mapped through it.
    syncMatrix();
    getLocalContentBounds(out);
}

} // namespace r2
