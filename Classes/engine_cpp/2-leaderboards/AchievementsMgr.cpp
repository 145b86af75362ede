#include "engine_cpp/2-leaderboards/AchievementsMgr.h"

namespace Vantu {

namespace {

AchievementsMgr* g_achievementsMgr = nullptr;

} // namespace

AchievementsMgr::AchievementsMgr()
{
    g_achievementsMgr = this;
}

AchievementsMgr::~AchievementsMgr()
{
    // Nothing may find a deleted manager.
    if (g_achievementsMgr == this)
        g_achievementsMgr = nullptr;
}

AchievementsMgr* AchievementsMgr::getSingleton()
{
    return g_achievementsMgr;
}

} // namespace Vantu
