#pragma once
// The platform's achievements, in their least form so far: the process-wide instance and the
// calls of the application (init, close).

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

    static AchievementsMgr* getSingleton();
};

} // namespace Vantu
