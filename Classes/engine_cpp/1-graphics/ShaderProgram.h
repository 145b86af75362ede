#pragma once
// The linked program a draw or dispatch runs, as the graphic context sees it.

namespace Vantu {

class ShaderProgram
{
public:
    virtual ~ShaderProgram() {}
    // Sends the parameters changed since the last draw; called at every draw with the program.
    virtual void commitParams() {}

protected:
    ShaderProgram() = default;
};

} // namespace Vantu
