#include "engine_cpp/1-input/HapticMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-input/InputMgr.h"

namespace Vantu {

namespace {

HapticMgr* g_hapticMgr = nullptr;

} // namespace

HapticMgr::HapticMgr() { g_hapticMgr = this; }

HapticMgr::~HapticMgr()
{
    if (g_hapticMgr == this)
        g_hapticMgr = nullptr;
}

void HapticMgr::init()
{
    VANTU_ASSERT(InputMgr::getSingleton());
}

void HapticMgr::update(float) {}

HapticMgr* HapticMgr::getSingleton() { return g_hapticMgr; }

} // namespace Vantu
