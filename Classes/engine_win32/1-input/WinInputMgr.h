#pragma once
// The platform input manager, in its least form so far: no device is read yet.

#include "engine_cpp/1-input/InputMgr.h"

namespace Vantu {

class WinInputMgr : public InputMgr
{
public:
    void init() override {}
    void close() override {}
};

} // namespace Vantu
