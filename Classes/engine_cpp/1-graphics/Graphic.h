#pragma once
// The engine's immediate draw interface, in its least form so far: the process-wide current
// graphic and the frame bracket that painters run inside. Drawing state, transforms and
// primitives come with the draw interface itself.

namespace Vantu {

class Graphic
{
public:
    Graphic();
    virtual ~Graphic();
    Graphic(const Graphic&) = delete;
    Graphic& operator=(const Graphic&) = delete;

    virtual void setClearOnReset(bool clear) { m_clearOnReset = clear; }
    // Starts a frame of drawing: clears the bound target when clear-on-reset is set.
    virtual void begin();
    virtual void end() {}

    // No ownership is taken.
    static Graphic* getCurrent();
    static void setCurrent(Graphic* graphic);

private:
    bool m_clearOnReset;
};

} // namespace Vantu
