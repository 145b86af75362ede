#include "engine_cpp/2-leaderboards/LeaderBoardMgr.h"

namespace Vantu {

namespace {

LeaderBoardMgr* g_leaderBoardMgr = nullptr;

} // namespace

LeaderBoardMgr::LeaderBoardMgr() { g_leaderBoardMgr = this; }

LeaderBoardMgr::~LeaderBoardMgr()
{
    if (g_leaderBoardMgr == this)
        g_leaderBoardMgr = nullptr;
}

LeaderBoardMgr* LeaderBoardMgr::getSingleton() { return g_leaderBoardMgr; }

} // namespace Vantu
