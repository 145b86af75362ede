#include "engine_cpp/1-files/PersistentMgr.h"

namespace Vantu {

PersistentMgr* PersistentMgr::s_instance = nullptr;

PersistentMgr::PersistentMgr() : m_initialized(false)
{
    s_instance = this;
}

PersistentMgr::~PersistentMgr()
{
    if (s_instance == this)
        s_instance = nullptr;
}

} // namespace Vantu
