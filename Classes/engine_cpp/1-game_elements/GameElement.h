#pragma once
// An updatable, paintable resource with an active and a visible flag and a fixed set of
// life-cycle operations. It starts inactive and invisible; enter (load, then activate) makes it
// both, leave (deactivate, then unload) ends it.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-game_elements/Painter.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-memory/EndMark.h"
#include "engine_cpp/1-resources/Resource.h"

#include <cstdint>

namespace Vantu {

class GameElement : public Resource, public Painter
{
public:
    GameElement() = default;
    ~GameElement() override = default;

    virtual void setVisible(bool visible) { m_visible = visible; }
    virtual void setActive(bool active) { m_active = active; }
    virtual void activate();
    virtual void deactivate();
    virtual void stop() { deactivate(); }
    virtual void restart();
    virtual void pause() { setActive(false); }
    virtual void resume() { setActive(true); }
    virtual bool isPaused() { return !m_active; }
    virtual bool isSuspended() { return false; }
    virtual bool isRunning() { return !isPaused() && !isSuspended(); }
    virtual bool isFinished() { return isPaused(); }
    virtual void setTime(int64_t /*timeMs*/) {}
    virtual int64_t getTime() { return 0; }
    virtual void customHookA() {}
    virtual int64_t customValue() { return -1; }
    virtual void enter();
    virtual void leave();
    // The index of the state to switch to, -1 to stay.
    virtual int32_t update(int64_t /*frameTimeMs*/) { return -1; }
    virtual void customHookB() { customSetter(static_cast<int32_t>(customGetter())); }
    virtual void customSetter(int32_t /*value*/) {}
    virtual int64_t customCountA() { return 0; }
    virtual void customForwardA(int32_t value) { customSetter(value); }
    virtual void customForwardB(int32_t value) { customSetter(value); }
    virtual uint32_t customGetter() { return 0xFFFFFFFFu; }
    virtual void customQuery(int32_t& out) { out = 0; }
    virtual int64_t customCountB() { return customCountA(); }
    virtual int64_t customCountC() { return 0; }
    virtual void customHookC() {}
    // Reported: an element has no bounds of its own.
    virtual AARectangle getBounds()
    {
        VANTU_ASSERT(false);
        return AARectangle(Vector2(0.0f, 0.0f), Vector2(0.0f, 0.0f));
    }
    virtual void customHookD() {}
    virtual void customHookE() {}
    virtual int64_t customCountD() { return 0; }

    // The element's painter paints nothing.
    void paint(Graphic* /*graphic*/) override {}

    bool isVisible() const { return m_visible; }
    bool isActive() const { return m_active; }

protected:
    bool m_visible = false;
    bool m_active = false;
    // Ended with the element: a sequence of its own calls stops when one of them ended it (a
    // state's load or update may switch the application to another state, deleting this one).
    EndMark m_end;
};

} // namespace Vantu
