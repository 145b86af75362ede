#pragma once
// The element the application creates by index, runs as its current state and deletes when the
// state changes. A state may carry one inner element that follows its load, unload, activation,
// update and paint.

#include "engine_cpp/1-game_elements/GameElement.h"

#include <cstdint>
#include <string>

namespace Vantu {

class GameState : public GameElement
{
public:
    GameState() = default;
    ~GameState() override = default;

    void load() override;
    void unload() override;
    // "GameState <address>" with a line feed at the end.
    std::string getResourceName() const override;
    void activate() override;
    void deactivate() override;
    void setTime(int64_t timeMs) override { m_time = timeMs; }
    int64_t getTime() override { return m_time; }
    // -1 while inactive; otherwise the clock runs and updateState answers.
    int32_t update(int64_t frameTimeMs) override;

    virtual int32_t updateState(int64_t frameTimeMs);
    // Begins the current graphic, paints this state through its painter, ends the graphic.
    virtual void paint();
    // What the state's painter paints: the inner element while visible.
    virtual void paintContent(Graphic* graphic);
    virtual void customHookF() {}
    virtual void onSuspend() {}
    virtual void onResume() {}
    // The application runs a state only once it is ready.
    virtual bool isReady() { return true; }

    // The state's painter.
    void paint(Graphic* graphic) override { paintContent(graphic); }

    void setChild(GameElement* child) { m_child = child; }
    GameElement* getChild() const { return m_child; }
    void setNextStateIndex(int16_t index) { m_nextStateIndex = index; }

protected:
    GameElement* m_child = nullptr;
    int64_t m_time = 0;
    int16_t m_nextStateIndex = -1;
};

} // namespace Vantu
