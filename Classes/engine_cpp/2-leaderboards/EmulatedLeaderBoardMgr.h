#pragma once
// Leaderboards that behave like remote tables: besides the local boards (set 0) two more sets
// whose answers arrive only 2000 ms after the request and fail one time in ten.

#include "engine_cpp/2-leaderboards/LeaderBoardMgr.h"

namespace Vantu {

class EmulatedLeaderBoardMgr : public LeaderBoardMgr
{
public:
    static constexpr int64_t kDelayMs = 2000;
    static constexpr int32_t kFailurePercent = 10;
    static constexpr int32_t kSetCount = 3;

    EmulatedLeaderBoardMgr() = default;

    void createBoards(int32_t boards, int32_t maxScores, int32_t flags) override;
    using LeaderBoardMgr::requestScores;
    int32_t requestScores(const LeaderBoardRequest& request) override;
    void releaseRequest(int32_t requestId) override;
    int32_t getScoresResult(int32_t requestId, LeaderBoardScore* out, int32_t maxCount,
                            LeaderBoardScoresInfo* info) override;
    int32_t getBestDataResult(int32_t requestId, uint8_t* destination, int32_t destinationSize,
                              LeaderBoardScore* outScore) override;
    using LeaderBoardMgr::postScore;
    int32_t postScore(int32_t boardId, uint64_t playerId, int32_t score, const uint8_t* data, int32_t size) override;
    int32_t getPostResult(int32_t postId, int32_t* rank) override;
    void releasePost(int32_t postId) override;

protected:
    LocalScoresData* getBoardSet(int32_t set) override;
    // The time manager's milliseconds (0 without one).
    virtual int64_t nowMs();
    // The standard random generator.
    virtual int32_t drawRandom();
    // 1 while the answer is not due, 2 on the one-in-ten failure, else 0.
    int32_t remoteState(int64_t since);

    LocalScoresData m_remoteSets[kSetCount - 1];
    std::map<int32_t, int64_t> m_requestTimes;
    std::map<int32_t, int64_t> m_postTimes;
};

} // namespace Vantu
