#pragma once
// A graphic that repeats frames, rectangles, hit tests, hooks and transforms on a list of child
// graphics (null entries are skipped). The children are not owned.

#include "engine_cpp/1-graphics/Graphic.h"

#include <vector>

namespace Vantu {

class BroadcastGraphic : public Graphic
{
public:
    // When the children frame themselves, drawObject lets each child run its own begin, paint
    // and end; otherwise begin and end reach every child. Its own begin does not clear: each
    // child clears its own target.
    BroadcastGraphic(std::vector<Graphic*> children, bool childrenFrameThemselves);

    void begin() override;
    void end() override;
    void drawObject(Painter* painter) override;
    void drawTexturedRect(float x, float y, float w, float h, Texture* texture, float srcX0, float srcY0, float srcX1,
                          float srcY1, float z) override;
    // True as soon as one child holds the point.
    bool isPointInLocalRect(float x, float y, float left, float top, float right, float bottom) override;
    void hook5() override;
    void hook6() override;
    void translate(float x, float y, float z) override;
    void scale(float x, float y, float z) override;
    void rotateX(float degrees) override;
    void rotateY(float degrees) override;
    void rotateZ(float degrees) override;

    const std::vector<Graphic*>& getChildren() const { return m_children; }

private:
    template <typename Op>
    void forEachChild(Op op)
    {
        for (Graphic* child : m_children)
            if (child)
                op(*child);
    }

    std::vector<Graphic*> m_children;
    bool m_childrenFrameThemselves;
};

} // namespace Vantu
