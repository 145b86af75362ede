#pragma once
// The local high-score tables, in their least form so far: the process-wide instance and the
// calls of the application (init, close). Boards, requests and saves come with the leaderboards.

namespace Vantu {

class LeaderBoardMgr
{
public:
    // Registers itself as the process-wide instance.
    LeaderBoardMgr();
    virtual ~LeaderBoardMgr();
    LeaderBoardMgr(const LeaderBoardMgr&) = delete;
    LeaderBoardMgr& operator=(const LeaderBoardMgr&) = delete;

    virtual void init() {}
    virtual void close() {}

    static LeaderBoardMgr* getSingleton();
};

} // namespace Vantu
