#pragma once
// The platform's player records, in their least form so far: the process-wide instance and the
// application's init.

namespace Vantu {

class PlayersDataMgr
{
public:
    // Registers itself as the process-wide instance.
    PlayersDataMgr();
    virtual ~PlayersDataMgr();
    PlayersDataMgr(const PlayersDataMgr&) = delete;
    PlayersDataMgr& operator=(const PlayersDataMgr&) = delete;

    virtual void init() {}

    static PlayersDataMgr* getSingleton();
};

} // namespace Vantu
