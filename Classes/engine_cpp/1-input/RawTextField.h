#pragma once
// A minimal text entry drawn by the engine itself, in its least form so far: the per-frame
// steps the platform application runs for every enabled field.

namespace Vantu {

class Graphic;

class RawTextField
{
public:
    RawTextField() = default;
    virtual ~RawTextField() = default;
    RawTextField(const RawTextField&) = delete;
    RawTextField& operator=(const RawTextField&) = delete;

    // Before the game-state update: this frame's key presses.
    void update() {}
};

} // namespace Vantu
