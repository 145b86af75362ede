#pragma once
// A node that clips the drawing of its children to a rectangle through the render context's
// scissor. The rectangle is given in the node's own space and mapped through its global matrix
// (transformed), or in target pixels as it stands. It draws nothing itself and adds nothing of
// its own to bounds when transformed.
//
// Beyond the plain rules: the clip is clamped to the target (a corner off the target never
// wraps around the 16-bit scissor values), a mirrored rectangle clips to its positive extent,
// and a clip with nothing left draws no children at all (the draw interface reads an empty
// scissor as no scissor).

#include "r2/Node.h"

#include <cstdint>

namespace r2 {

class Scissor : public Node
{
public:
    struct Clip
    {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool isEmpty() const { return width <= 0 || height <= 0; }
        friend bool operator==(const Clip&, const Clip&) = default;
    };

    // The whole screen as it is now.
    explicit Scissor(Node* parent = nullptr);
    Scissor(double x, double y, double width, double height, Node* parent = nullptr);

    void draw(RenderContext* ctx) override;
    void getLocalContentBounds(Bounds& out) override;
    int32_t getType() const override { return NT_Scissor; }
    void im() override;

    // The rectangle in target pixels: through m (the node's global matrix) when given, else as
    // it stands; sizes are never negative.
    static Clip mapClip(double x, double y, double width, double height, const Vantu::Matrix44* m);
    // What is left of the clip on a target of that size (no upper bound for a size of 0).
    static Clip clampClip(const Clip& clip, int32_t targetWidth, int32_t targetHeight);
    // The clip this node applies when drawn into a target of that size.
    Clip computeClip(int32_t targetWidth, int32_t targetHeight);

    // Named apart from the node's own position and size, which they would hide.
    double clipX = 0.0;
    double clipY = 0.0;
    double clipWidth = 0.0;
    double clipHeight = 0.0;
    bool transformed = true;
};

} // namespace r2
