/*
 * Simulates remote leaderboards in memory by adding two board sets to the local one and answering
 * score requests for them late or with a failure. A request or post is stored under a new id
 * together with its time; the caller polls for the result with that id and then releases it. A
 * post changes the two extra sets at once, and only the news of its rank is held back. Score
 * requests for set 0 are answered without delay.
 */
#include "engine_cpp/2-leaderboards/EmulatedLeaderBoardMgr.h"

#include <algorithm>
#include <cstdlib>

namespace Vantu {

namespace {

constexpr int32_t kPercent = 100;

} // namespace

// Set 1 is m_remoteSets[0] and set 2 is m_remoteSets[1]. An unknown set gives null, which board()
// passes on to its callers.
LocalScoresData* EmulatedLeaderBoardMgr::getBoardSet(int32_t set)
{
    if (set == 0)
        return &m_localBoards;
    if (set > 0 && set < kSetCount)
        return &m_remoteSets[set - 1];
    return nullptr;
}

int64_t EmulatedLeaderBoardMgr::nowMs()
{
    TimeMgr* time = TimeMgr::getSingleton();
    return time ? time->getTimeMs() : 0;
}

int32_t EmulatedLeaderBoardMgr::drawRandom()
{
    return std::rand();
}

// The outcome is drawn anew on each call once the delay has passed; no earlier draw is remembered.
int32_t EmulatedLeaderBoardMgr::remoteState(int64_t since)
{
    if (nowMs() - since < kDelayMs)
        return kResultPending;
    // A draw of 205 leaves 5, which is below 10 and fails; a draw of 37 passes.
    if (drawRandom() % kPercent < kFailurePercent)
        return kResultFailed;
    return kResultReady;
}

void EmulatedLeaderBoardMgr::createBoards(int32_t boards, int32_t maxScores, int32_t flags)
{
    LeaderBoardMgr::createBoards(boards, maxScores, flags);
    const DateTime date = now();
    for (LocalScoresData& set : m_remoteSets)
        set.create(boards, maxScores, flags, date);
    m_lastRequestId = 0;
}

int32_t EmulatedLeaderBoardMgr::requestScores(const LeaderBoardRequest& request)
{
    // The id is the key in both maps, so releaseRequest has to erase it from both.
    const int32_t id = ++m_lastRequestId;
    m_requests[id] = request;
    m_requestTimes[id] = nowMs();
    return id;
}

void EmulatedLeaderBoardMgr::releaseRequest(int32_t requestId)
{
    m_requests.erase(requestId);
    m_requestTimes.erase(requestId);
}

int32_t EmulatedLeaderBoardMgr::getScoresResult(int32_t requestId, LeaderBoardScore* out, int32_t maxCount,
                                                LeaderBoardScoresInfo* info)
{
    const auto it = m_requests.find(requestId);
    if (it == m_requests.end())
        return kResultFailed;
    const LeaderBoardRequest& request = it->second;
    const LocalLeaderBoard* b = board(request.boardSet, request.boardIndex);
    if (!b)
        return kResultFailed;
    if (request.boardSet != 0)
    {
        const int32_t state = remoteState(m_requestTimes[requestId]);
        if (state != kResultReady)
            return state;
    }
    // With maxScores 10, maxCount 5 and 3 stored scores the count is 3. A negative limit gives 0.
    const int32_t count = std::max(0, std::min({request.maxScores, maxCount, b->nbScores}));
    for (int32_t k = 0; k < count && out; ++k)
        out[k] = b->scores[static_cast<size_t>(k)];
    if (info)
    {
        info->count = out ? count : 0;
        const int32_t rank = bestRank(request, *b);
        // The blob size is given only when its rank is among the scores handed out: with 3
        // returned, rank 4 yields -1.
        info->bestDataSize = (rank < 1 || rank > info->count) ? -1 : b->bestDataSize;
        info->playerScore = b->getLocalPlayerScore();
    }
    return kResultReady;
}

int32_t EmulatedLeaderBoardMgr::getBestDataResult(int32_t requestId, uint8_t* destination, int32_t destinationSize,
                                                  LeaderBoardScore* outScore)
{
    const auto it = m_requests.find(requestId);
    if (it == m_requests.end())
        return kResultFailed;
    const LeaderBoardRequest& request = it->second;
    const LocalLeaderBoard* b = board(request.boardSet, request.boardIndex);
    if (!b || request.bestDataRank < 0)
        return kResultFailed;
    const int32_t rank = bestRank(request, *b);
    // Only a filled slot has a score to hand out.
    if (outScore && rank >= 1 && rank <= b->nbScores)
        *outScore = b->scores[static_cast<size_t>(rank - 1)];
    return copyBestData(*b, destination, destinationSize);
}

int32_t EmulatedLeaderBoardMgr::postScore(int32_t boardId, uint64_t playerId, int32_t score, const uint8_t* data,
                                          int32_t size)
{
    const int32_t id = ++m_lastPostId;
    LeaderBoardPost post;
    post.boardId = boardId;
    post.playerId = playerId;
    post.score = score;
    // Only the pointer is kept here; the boards make their own copy of the bytes in insertScore.
    post.bestData = data;
    post.bestDataSize = size;
    post.rank = -1;
    m_postTimes[id] = nowMs();
    if (checkBoardId(boardId))
    {
        const Player player = getLocalPlayer();
        const DateTime date = now();
        if (LocalLeaderBoard* first = board(1, boardId))
            first->insertScore(player.name.c_str(), playerId, score, data, size, nullptr, date);
        // Only this insert reports a rank, so the post carries its place in set 2, or -1 when the
        // score is refused.
        if (LocalLeaderBoard* second = board(2, boardId))
            second->insertScore(player.name.c_str(), playerId, score, data, size, &post.rank, date);
    }
    // Stored after the inserts, so that the copy in the map holds the rank.
    m_posts[id] = post;
    return id;
}

int32_t EmulatedLeaderBoardMgr::getPostResult(int32_t postId, int32_t* rank)
{
    const auto it = m_posts.find(postId);
    if (it == m_posts.end())
        return kResultFailed;
    const int32_t state = remoteState(m_postTimes[postId]);
    if (state != kResultReady)
        return state;
    if (rank)
        *rank = it->second.rank;
    return kResultReady;
}

void EmulatedLeaderBoardMgr::releasePost(int32_t postId)
{
    m_posts.erase(postId);
    m_postTimes.erase(postId);
}

} // namespace Vantu
