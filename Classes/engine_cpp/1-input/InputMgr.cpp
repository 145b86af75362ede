#include "engine_cpp/1-input/InputMgr.h"

namespace Vantu {

namespace {

InputMgr* g_inputMgr = nullptr;

} // namespace

InputMgr::InputMgr() : m_enabled(true) { g_inputMgr = this; }

InputMgr::~InputMgr()
{
    if (g_inputMgr == this)
        g_inputMgr = nullptr;
}

void InputMgr::update(int64_t) {}

InputMgr* InputMgr::getSingleton() { return g_inputMgr; }

} // namespace Vantu
