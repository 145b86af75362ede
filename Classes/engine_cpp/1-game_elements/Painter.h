#pragma once
// Anything that can paint itself through a graphic.

namespace Vantu {

class Graphic;

class Painter
{
public:
    virtual void paint(Graphic* graphic) = 0;
    virtual ~Painter() = default;
};

} // namespace Vantu
