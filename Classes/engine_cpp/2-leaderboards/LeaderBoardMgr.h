#pragma once
// The local high-score tables: boards of ranked scores with the player who made each, the date
// of the last change and one opaque best-data blob that follows the local player's best score.
// Boards are saved as persistent data: the scores as the binary-reflected file "localScores"
// behind one version byte, each blob as "localBestData_%02d". A saved file is trusted only when
// its check value holds and its counts are consistent; a failed save keeps the dirty flags.

#include "engine_cpp/1-time/TimeMgr.h"
#include "highlevel_cpp/1-reflect/Reflective.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vantu {

struct Player : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Player>
    {
    public:
        ClassDesc() : ClassDescTemplate("Vantu::Player", nullptr) {}
    };
    static ClassDesc s_classDesc;

    std::string name;
    uint64_t id = 0;

    void reflect(ReflectiveFunctor& functor);
};

struct LeaderBoardScore : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<LeaderBoardScore>
    {
    public:
        ClassDesc() : ClassDescTemplate("Vantu::LeaderBoardScore", nullptr) {}
    };
    static ClassDesc s_classDesc;

    int32_t rank = -1; // 1-based, -1 for an empty slot
    Player player;
    int32_t score = -1; // -1 for an empty slot

    void reflect(ReflectiveFunctor& functor);
};

struct LocalLeaderBoard : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<LocalLeaderBoard>
    {
    public:
        ClassDesc() : ClassDescTemplate("Vantu::LocalLeaderBoard", nullptr) {}
    };
    static ClassDesc s_classDesc;

    // The local player's id: the blob follows this player's best score.
    static constexpr uint64_t kLocalPlayerId = 1;

    DateTime date;
    int32_t nbMaxScores = -1;
    int32_t nbScores = 0;
    int32_t flags = -1;                   // kept, not stored
    std::vector<LeaderBoardScore> scores; // nbMaxScores slots, best first
    int32_t bestDataSize = -1;
    std::unique_ptr<uint8_t[]> bestData;
    bool scoresDirty = false;
    bool bestDataDirty = false;

    void reflect(ReflectiveFunctor& functor);

    void create(int32_t capacity, int32_t boardFlags, const DateTime& now);
    // Places the score before the first slot it reaches; out rank -1 when refused.
    void insertScore(const char* name, uint64_t playerId, int32_t score, const uint8_t* data, int32_t size,
                     int32_t* outRank, const DateTime& now);
    void setBestData(const uint8_t* data, int32_t size);
    void renumber();
    void reset(const DateTime& now);
    // The first filled slot of the local player, else an empty score.
    LeaderBoardScore getLocalPlayerScore() const;
    // Counts that a stored file must satisfy.
    bool isConsistent() const;
};

struct LocalScoresData : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<LocalScoresData>
    {
    public:
        ClassDesc() : ClassDescTemplate("Vantu::LocalScoresData", nullptr) {}
    };
    static ClassDesc s_classDesc;

    // Most boards a set holds: what its stored count can say.
    static constexpr int16_t kMaxBoards = INT16_MAX;

    int16_t nbLeaderBoards = -1;
    std::vector<std::unique_ptr<LocalLeaderBoard>> boards;

    void reflect(ReflectiveFunctor& functor);

    void create(int32_t count, int32_t capacity, int32_t boardFlags, const DateTime& now);
    LocalLeaderBoard* getBoard(int32_t index) const;
    bool isConsistent() const;
};

struct LeaderBoardRequest
{
    int32_t boardIndex = 0;
    int32_t boardSet = 0; // 0 the local boards, 1 and 2 the emulated sets
    int32_t maxScores = 0;
    int32_t bestDataRank = 0; // 0 or less: no best data
    int32_t ranksAbove = -1;  // negative: bestDataRank as it is
};

struct LeaderBoardPost
{
    int32_t boardId = 0;
    uint64_t playerId = 0;
    int32_t score = 0;
    const uint8_t* bestData = nullptr; // not owned
    int32_t bestDataSize = 0;
    int32_t rank = -1;
};

struct LeaderBoardScoresInfo
{
    int32_t count = 0;
    int32_t bestDataSize = -1;
    LeaderBoardScore playerScore;
};

class LeaderBoardMgr
{
public:
    // Results of the query operations.
    static constexpr int32_t kResultReady = 0;
    static constexpr int32_t kResultPending = 1;
    static constexpr int32_t kResultFailed = 2;

    // Registers itself as the process-wide instance.
    LeaderBoardMgr();
    LeaderBoardMgr(const LeaderBoardMgr&) = delete;
    LeaderBoardMgr& operator=(const LeaderBoardMgr&) = delete;

    virtual void createBoards(int32_t boards, int32_t maxScores, int32_t flags);
    virtual ~LeaderBoardMgr();
    virtual void init() {}
    virtual void close() {}
    virtual int32_t queryInt() { return -1; }
    // The first min(maxCount, nbScores) local scores; returns their count.
    virtual int32_t getScores(int32_t boardIndex, int32_t maxCount, LeaderBoardScore* out);
    virtual const uint8_t* getBestData(int32_t boardId, int32_t* size);
    virtual int32_t setScore(int32_t boardId, int32_t index, const char* name, uint64_t playerId, int32_t score);
    // The local forms of these are the base definitions.
    virtual int32_t requestScores(const LeaderBoardRequest& request) = 0;
    virtual void releaseRequest(int32_t requestId) = 0;
    virtual int32_t getScoresResult(int32_t requestId, LeaderBoardScore* out, int32_t maxCount,
                                    LeaderBoardScoresInfo* info) = 0;
    virtual int32_t getBestDataResult(int32_t requestId, uint8_t* destination, int32_t destinationSize,
                                      LeaderBoardScore* outScore) = 0;
    virtual int32_t postScore(int32_t boardId, uint64_t playerId, int32_t score)
    {
        return postScore(boardId, playerId, score, nullptr, 0);
    }
    virtual int32_t postScore(int32_t boardId, uint64_t playerId, int32_t score, const uint8_t* data, int32_t size) = 0;
    virtual int32_t getPostResult(int32_t postId, int32_t* rank) = 0;
    virtual void releasePost(int32_t postId) = 0;
    virtual bool queryBoolA() { return false; }
    virtual bool queryBoolB() { return false; }
    virtual Player getLocalPlayer();

    // A request of the local boards (set 0); returns its id.
    int32_t requestScores(int32_t boardIndex, int32_t maxScores, int32_t bestDataRank, int32_t ranksAbove);

    void insertScore(int32_t boardId, const char* name, uint64_t playerId, int32_t score, const uint8_t* data,
                     int32_t size, int32_t* outRank);
    // Without a blob: a new best score of the local player clears the board's blob.
    void insertScore(int32_t boardId, const char* name, uint64_t playerId, int32_t score, int32_t* outRank);
    void resetBoard(int32_t boardId);
    void setScorePlayer(int32_t boardId, int32_t index, const char* name, uint64_t playerId);
    DateTime getBoardDate(int32_t boardId);
    void setBoardDate(int32_t boardId, const DateTime& date);
    // The filled slot num, or an empty score.
    LeaderBoardScore getScore(int32_t boardId, int32_t num);

    // Reads "localScores" and the blobs. False (the boards unchanged) when the file is missing,
    // fails its check, has another version byte or is not a consistent set of boards; result
    // receives the read's code.
    bool load(uint8_t version, int32_t* result);
    // Writes what is dirty; a flag is cleared only when its write succeeded. Returns 0, or the
    // first failing code.
    int32_t save(uint8_t version);
    bool hasUnsavedScores() const;
    // The classes of the stored boards, built on first use and kept for the process.
    static ClassesSet* getClassesSet();

    int32_t getNbLeaderBoards() const { return m_nbLeaderBoards; }
    const LocalScoresData& getLocalBoards() const { return m_localBoards; }

    static LeaderBoardMgr* getSingleton();

protected:
    // The board set a request names: only set 0 here.
    virtual LocalScoresData* getBoardSet(int32_t set);
    // The current UTC date and time.
    virtual DateTime now();
    bool checkBoardId(int32_t boardId) const;
    LocalLeaderBoard* board(int32_t set, int32_t boardId);
    // The best rank of a request against the local player's rank on that board.
    static int32_t bestRank(const LeaderBoardRequest& request, const LocalLeaderBoard& board);
    // Copies the blob of the request's board; kResultFailed when there is none or it does not fit.
    static int32_t copyBestData(const LocalLeaderBoard& board, uint8_t* destination, int32_t destinationSize);

    int32_t m_nbLeaderBoards = -1;
    LocalScoresData m_localBoards;
    std::map<int32_t, LeaderBoardRequest> m_requests;
    int32_t m_lastRequestId = 0;
    std::map<int32_t, LeaderBoardPost> m_posts;
    int32_t m_lastPostId = 0;
};

} // namespace Vantu
