#pragma once
// A plain node whose size and content bounds are a fixed box given at construction, whatever
// its children, scale or rotation: layout can measure it before anything is in it (the game's
// box is the size of its pixel scene).

#include "r2/Node.h"

namespace r2 {

class StaticBox : public Node
{
public:
    explicit StaticBox(const Bounds& box, Node* parent = nullptr);

    double width() override { return box.width(); }
    double height() override { return box.height(); }
    // The box mapped by the node's local matrix, in the parent's space.
    void getLocalContentBounds(Bounds& out) override;
    // With forDraw, the node's general rule (content and children); without, the box alone.
    void getLocalBounds(Bounds& out, bool forDraw = false) override;

    Bounds box;
};

} // namespace r2
