#pragma once
// The platform raw text field, in its least form so far.

#include "engine_cpp/1-input/RawTextField.h"

namespace Vantu {

class WinRawTextField : public RawTextField
{
public:
    // After the game-state update: the field and its caret, and the focus from the pointer.
    virtual void draw(Graphic* /*graphic*/) {}
};

} // namespace Vantu
