#pragma once
// The platform's achievements: the process-wide instance, the application's init and close,
// and the one operation a platform implements. No platform implements it here.

#include <cstdint>

namespace Vantu {

class AchievementsMgr
{
public:
    // Registers itself as the process-wide instance.
    AchievementsMgr();
    virtual ~AchievementsMgr();
    AchievementsMgr(const AchievementsMgr&) = delete;
    AchievementsMgr& operator=(const AchievementsMgr&) = delete;

    virtual void init() {}
    virtual void close() {}
    virtual void unlock(int32_t achievementId) = 0;
    virtual bool queryBoolA() { return false; }

    static AchievementsMgr* getSingleton();
};

} // namespace Vantu
