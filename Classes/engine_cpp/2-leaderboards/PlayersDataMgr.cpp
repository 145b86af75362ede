#include "engine_cpp/2-leaderboards/PlayersDataMgr.h"

namespace Vantu {

namespace {

PlayersDataMgr* g_playersDataMgr = nullptr;

} // namespace

PlayersDataMgr::PlayersDataMgr() { g_playersDataMgr = this; }

PlayersDataMgr::~PlayersDataMgr()
{
    // Nothing may find a deleted manager.
    if (g_playersDataMgr == this)
        g_playersDataMgr = nullptr;
}

PlayersDataMgr* PlayersDataMgr::getSingleton() { return g_playersDataMgr; }

} // namespace Vantu
