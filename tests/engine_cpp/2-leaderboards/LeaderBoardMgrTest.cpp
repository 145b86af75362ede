/*
 * Checks the leaderboard manager from ranked insertion through saving and loading to the delayed
 * answers of its emulated board sets, and then the singletons and listener lists of related
 * managers. Scores go into one file and each board's best-score blob into a file of its own, both
 * headed by an 8-byte hash of the content, so the tests can build expected or damaged files byte
 * by byte. The fixture empties the documents folder first, since what is saved there would
 * otherwise carry over. Time and random draws come from the test, which makes the pending, failed
 * and ready answers repeatable.
 */
#include "engine_cpp/2-leaderboards/AchievementsMgr.h"
#include "engine_cpp/2-leaderboards/EmulatedLeaderBoardMgr.h"
#include "engine_cpp/2-leaderboards/PlayersDataMgr.h"

#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_win32/1-files/WinPersistentMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vantu::EmulatedLeaderBoardMgr;
using Vantu::LeaderBoardMgr;
using Vantu::LeaderBoardRequest;
using Vantu::LeaderBoardScore;
using Vantu::LeaderBoardScoresInfo;
using Vantu::PersistentMgr;

// Written as the first byte of the scores file; a load that asks for another value is refused.
constexpr uint8_t kVersion = 3;

// A clock and a random generator the test drives.
class TestBoards : public EmulatedLeaderBoardMgr
{
public:
    // Stands still until a test moves it, so a delayed request stays pending for as long as the
    // test wants.
    int64_t m_nowMs = 0;
    std::vector<int32_t> m_draws;

protected:
    int64_t nowMs() override { return m_nowMs; }
    // Hands out the queued draws from the front and 99 once they run out. In the request test a
    // queued 5 makes a post fail, while with the queue empty it succeeds.
    int32_t drawRandom() override
    {
        if (m_draws.empty())
            return 99;
        const int32_t v = m_draws.front();
        m_draws.erase(m_draws.begin());
        return v;
    }
};

class TestPersistentMgr : public Vantu::WinPersistentMgr
{
public:
    // The name must be set before the fixture asks for the save root; as a member of the fixture
    // this object is built before SetUp runs.
    TestPersistentMgr() { initWithApplicationName("Vantu:Boards"); }
};

// Binary mode keeps the bytes as they are, which the layout comparison depends on. A missing file
// gives an empty string.
std::string readBoardFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Puts the 64-bit FNV-1a hash of the payload in front of it, in the machine's byte order, as the
// saved files have it. A damaged payload wrapped this way passes the hash check, so the load has
// to find the damage while parsing.
std::string withCheck(const std::string& payload)
{
    const uint64_t check = Vantu::hashFNV1a64(payload.data(), payload.size());
    return std::string(reinterpret_cast<const char*>(&check), 8) + payload;
}

// Returns the score of each slot in board order, unfilled slots included, so the result is as long
// as the board's slot list.
std::vector<int32_t> scoresOf(const Vantu::LocalLeaderBoard& b)
{
    std::vector<int32_t> out;
    for (const LeaderBoardScore& s : b.scores)
        out.push_back(s.score);
    return out;
}

class LeaderBoards : public testing::Test
{
protected:
    void SetUp() override
    {
        // Deletes the whole folder the variable names, so it must be set and must point to a
        // scratch location. One test also calls SetUp itself to start each of its cases from an
        // empty folder.
        fs::remove_all(getenv("XDG_DOCUMENTS_DIR"));
        fs::create_directories(getenv("XDG_DOCUMENTS_DIR"));
        m_folder = m_persistent.getSaveRoot() + "default/";
    }
    // Gives a reference into the manager's own board, without a range check: the index must be
    // valid and the manager must outlive the use.
    const Vantu::LocalLeaderBoard& board(const LeaderBoardMgr& mgr, int i) { return *mgr.getLocalBoards().boards[i]; }

    TestPersistentMgr m_persistent;
    std::string m_folder;
};

TEST_F(LeaderBoards, InsertionRanksAndBlob)
{
    TestBoards mgr;
    // Two boards of three slots each, with flags 7.
    mgr.createBoards(2, 3, 7);
    EXPECT_EQ(LeaderBoardMgr::getSingleton(), &mgr);
    int32_t rank = 0;
    const uint8_t blobA[] = {1, 2};
    const uint8_t blobB[] = {3};
    mgr.insertScore(0, "me", 1, 50, blobA, 2, &rank);
    EXPECT_EQ(rank, 1);
    mgr.insertScore(0, "x", 5, 40, blobB, 1, &rank);
    EXPECT_EQ(rank, 2);
    // Below the local player's better score: the blob stays.
    EXPECT_EQ(board(mgr, 0).bestDataSize, 2);
    mgr.insertScore(0, "me", 1, 30, blobB, 1, &rank);
    // An equal score goes in front of the older one: y takes rank 2 and x moves to rank 3. With
    // three slots the board now holds 50, 40 and 40, and the 30 has no place left.
    mgr.insertScore(0, "y", 6, 40, nullptr, 0, &rank);
    EXPECT_EQ(rank, 2); // placed before the equal score
    EXPECT_EQ(scoresOf(board(mgr, 0)), (std::vector<int32_t>{50, 40, 40}));
    EXPECT_EQ(board(mgr, 0).scores[1].player.name, "y");
    // The full board ends at 40, so 10 does not get in; the rank is then -1 and the stored blob is
    // untouched.
    mgr.insertScore(0, "z", 7, 10, nullptr, 0, &rank);
    EXPECT_EQ(rank, -1);
    mgr.insertScore(0, "z", 7, -1, nullptr, 0, &rank);
    EXPECT_EQ(rank, -1);
    EXPECT_EQ(board(mgr, 0).bestDataSize, 2);

    mgr.insertScore(1, "me", 1, 5, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(board(mgr, 1).nbScores, 1);
    // A slot not yet filled is marked by rank -1.
    EXPECT_EQ(board(mgr, 1).scores[1].rank, -1);
    EXPECT_EQ(board(mgr, 1).bestDataSize, 0); // the no-blob form clears it

    // Each of the next three calls is out of range and asserts once: board 9 of two, slot 3 of
    // three, and board -1. They still return, with rank -1 or 0 where a result is checked.
    vtest::AssertCapture capture;
    mgr.insertScore(9, "me", 1, 5, &rank);
    EXPECT_EQ(mgr.getScore(0, 3).rank, -1);
    EXPECT_EQ(mgr.setScore(-1, 0, "a", 1, 1), 0);
    EXPECT_EQ(capture.count(), 3u);
    EXPECT_EQ(mgr.getLocalPlayer().name, "YOU");
}

TEST_F(LeaderBoards, SaveWritesTheLayoutAndLoadReadsIt)
{
    {
        TestBoards mgr;
        mgr.createBoards(1, 2, 0);
        // New boards hold nothing to save, so the call answers 0 without creating a file.
        EXPECT_EQ(mgr.save(kVersion), 0);
        EXPECT_FALSE(fs::exists(m_folder + "localScores")); // nothing dirty
        const uint8_t blob[] = {9, 8, 7};
        int32_t rank = 0;
        mgr.insertScore(0, "ab", 1, 77, blob, 3, &rank);
        Vantu::DateTime date;
        date.year = 2026;
        date.month = 12;
        date.day = 16;
        date.hour = 1;
        date.minute = 2;
        date.second = 3;
        mgr.setBoardDate(0, date);
        ASSERT_TRUE(mgr.hasUnsavedScores());
        EXPECT_EQ(mgr.save(kVersion), 0);
        EXPECT_FALSE(mgr.hasUnsavedScores());
    }
    const std::string file = readBoardFile(m_folder + "localScores");
    // Copies the machine's own bytes, so the expected file has the byte order of the host. The
    // two-byte count below is spelled out low byte first, and needs an explicit length because it
    // contains a zero byte.
    auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    std::string payload;
    payload += static_cast<char>(kVersion);
    payload += std::string("\x01\x00", 2) + i32(1);                // nbLeaderBoards, board count
    payload += i32(2) + i32(1) + i32(2);                           // nbMaxScores, nbScores, slots
    payload += i32(1) + i32(2) + "ab" + i32(1) + i32(0) + i32(77); // rank, name, id (8 bytes), score
    // An unfilled slot is written too: rank -1, name length 0, eight zero bytes of id, score -1.
    // Every slot therefore takes space in the file, filled or not.
    payload += i32(-1) + i32(0) + i32(0) + i32(0) + i32(-1);       // the empty slot
    // The date is stored as day, month, year, hour, minute, second, which is not the order in
    // which the fields are set above.
    payload += i32(16) + i32(12) + i32(2026) + i32(1) + i32(2) + i32(3);
    EXPECT_EQ(file, withCheck(payload));
    // The blob file carries the board index in its name and holds just the hash and the raw bytes,
    // with no length field.
    EXPECT_EQ(readBoardFile(m_folder + "localBestData_00"), withCheck(std::string("\x09\x08\x07", 3)));

    // No boards are created here: the load builds them from the file.
    TestBoards loaded;
    int32_t result = -1;
    ASSERT_TRUE(loaded.load(kVersion, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(loaded.getNbLeaderBoards(), 1);
    EXPECT_EQ(board(loaded, 0).scores[0].player.name, "ab");
    EXPECT_EQ(board(loaded, 0).bestDataSize, 3);
    EXPECT_EQ(loaded.getBoardDate(0).year, 2026);
    EXPECT_FALSE(loaded.load(kVersion + 1, &result)); // another version byte
}

TEST_F(LeaderBoards, EveryCreatedBoardIsThere)
{
    TestBoards mgr;
    vtest::AssertCapture capture;
    // A large count, checked at its last index, 1999: the board exists, takes a score and has its
    // flags, and nothing asserts on the way.
    mgr.createBoards(2000, 2, 5);
    EXPECT_EQ(mgr.getNbLeaderBoards(), 2000);
    ASSERT_EQ(mgr.getLocalBoards().boards.size(), 2000u);
    int32_t rank = 0;
    mgr.insertScore(1999, "me", 1, 5, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(board(mgr, 1999).flags, 5);
    EXPECT_EQ(capture.count(), 0u);
}

// The result is the code of the last blob read; loaded boards are fresh ones.
TEST_F(LeaderBoards, LoadAnswersItsLastReadAndFreshFlags)
{
    const uint8_t blob[] = {4, 2};
    struct Case
    {
        const char* name;
        bool lastHasBlob;
        int32_t result;
    };
    // Board 1 has no blob in either case, and board 0 has one in both. The result follows board 2
    // alone: missing in the first case although board 0 was read, success in the second although
    // board 1 had nothing.
    for (const Case& c : {Case{"last board without blob", false, PersistentMgr::kMissing},
                          Case{"every board with a blob", true, PersistentMgr::kSuccess}})
    {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            TestBoards mgr;
            mgr.createBoards(3, 2, 7);
            int32_t rank = 0;
            mgr.insertScore(0, "me", 1, 5, blob, 2, &rank);
            if (c.lastHasBlob)
                mgr.insertScore(2, "me", 1, 5, blob, 2, &rank);
            ASSERT_EQ(mgr.save(kVersion), 0);
        }
        TestBoards loaded;
        // Flags 9 would still be seen if the load reused these boards. The file layout has no
        // field for flags, so the loaded boards show -1.
        loaded.createBoards(3, 2, 9);
        int32_t result = -1;
        ASSERT_TRUE(loaded.load(kVersion, &result));
        EXPECT_EQ(result, c.result);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(board(loaded, i).flags, -1) << i;
        EXPECT_EQ(board(loaded, 0).bestDataSize, 2);
    }
}

TEST_F(LeaderBoards, CorruptFilesAreNotTrusted)
{
    std::string good;
    {
        TestBoards mgr;
        mgr.createBoards(2, 2, 0);
        int32_t rank = 0;
        mgr.insertScore(0, "me", 1, 5, &rank);
        ASSERT_EQ(mgr.save(kVersion), 0);
        // Drops the 8 hash bytes, so the offsets below count from the version byte: 1 board count
        // (2 bytes), 3 the same count as 4 bytes, then for the first board 7 capacity, 11 scores
        // held, 15 slots.
        good = readBoardFile(m_folder + "localScores").substr(8);
    }
    auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    struct Case
    {
        const char* name;
        std::string file;
    };
    std::vector<Case> cases;
    // Changed after the hash was added, so here the hash itself no longer fits. The cases after it
    // get a fresh hash.
    cases.push_back({"flipped byte", withCheck(good).replace(12, 1, "\x55")});
    std::string negative = good;
    negative.replace(1, 2, std::string("\xff\xff", 2));
    cases.push_back({"negative board count", withCheck(negative)});
    std::string many = good;
    many.replace(1, 2, std::string("\x30\x75", 2)); // 30000
    cases.push_back({"huge board count", withCheck(many)});
    std::string capacity = good;
    capacity.replace(7, 4, i32(0x7FFFFFFF));
    cases.push_back({"huge capacity", withCheck(capacity)});
    std::string overfull = good;
    // Claims 3 scores where the board has a capacity of 2.
    overfull.replace(11, 4, i32(3));
    cases.push_back({"more scores than slots", withCheck(overfull)});
    std::string slots = good;
    slots.replace(15, 4, i32(1));
    cases.push_back({"slot count", withCheck(slots)});
    // Cuts after 1, 4, 7 and so on bytes, which ends the data inside different fields as well as
    // between them.
    for (size_t cut = 1; cut < good.size(); cut += 3)
        cases.push_back({"truncated", withCheck(good.substr(0, cut))});

    vtest::AssertCapture capture;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile(m_folder + "localScores", c.file);
        TestBoards mgr;
        // Unlike the file, which has two boards of two slots, this manager has one board of four.
        // The checks after the load would notice even a partly applied file, since a refused load
        // must leave the old boards as they were.
        mgr.createBoards(1, 4, 0);
        int32_t rank = 0;
        mgr.insertScore(0, "keep", 1, 9, &rank);
        int32_t result = -1;
        EXPECT_FALSE(mgr.load(kVersion, &result));
        EXPECT_EQ(mgr.getNbLeaderBoards(), 1);
        EXPECT_EQ(board(mgr, 0).scores[0].player.name, "keep");
        EXPECT_EQ(board(mgr, 0).nbMaxScores, 4);
    }
    // A blob whose check fails is dropped; the scores still load.
    writeFile(m_folder + "localScores", withCheck(good));
    writeFile(m_folder + "localBestData_00", std::string(8, '\0') + "zz");
    TestBoards mgr;
    int32_t result = -1;
    ASSERT_TRUE(mgr.load(kVersion, &result));
    EXPECT_EQ(board(mgr, 0).bestDataSize, 0);
}

TEST_F(LeaderBoards, AFailedSaveKeepsTheDirtyFlags)
{
    // A file where the save folder should be: no write can succeed.
    fs::create_directories(fs::path(m_folder).parent_path().parent_path());
    fs::remove_all(m_folder);
    // Drops the trailing slash so that the path names a plain file in the folder's place.
    writeFile(m_folder.substr(0, m_folder.size() - 1), "in the way");
    TestBoards mgr;
    mgr.createBoards(1, 2, 0);
    int32_t rank = 0;
    const uint8_t blob[] = {1};
    mgr.insertScore(0, "me", 1, 5, blob, 1, &rank);
    vtest::AssertCapture capture;
    EXPECT_NE(mgr.save(kVersion), 0);
    EXPECT_TRUE(mgr.hasUnsavedScores());
    EXPECT_TRUE(board(mgr, 0).bestDataDirty);
    // With the obstacle gone, the second save has to write both scores and blob, though nothing
    // was inserted in between. That works only because the failed save left the dirty flags set.
    fs::remove(m_folder.substr(0, m_folder.size() - 1));
    EXPECT_EQ(mgr.save(kVersion), 0);
    EXPECT_FALSE(mgr.hasUnsavedScores());
    EXPECT_FALSE(board(mgr, 0).bestDataDirty);
}

TEST_F(LeaderBoards, RequestsOfTheEmulatedSets)
{
    TestBoards mgr;
    mgr.createBoards(1, 5, 0);
    const uint8_t blob[] = {4, 4};
    const int32_t post = mgr.postScore(0, 1, 60, blob, 2);
    int32_t rank = 0;
    // The clock has not moved since the post, so there is no answer yet.
    EXPECT_EQ(mgr.getPostResult(post, &rank), LeaderBoardMgr::kResultPending);
    mgr.m_nowMs = 2000;
    // The low draw makes the first answer a failure. The post itself stays alive: asking again
    // with the same id, now with the queue empty, gives ready and rank 1.
    mgr.m_draws = {5};
    EXPECT_EQ(mgr.getPostResult(post, &rank), LeaderBoardMgr::kResultFailed);
    EXPECT_EQ(mgr.getPostResult(post, &rank), LeaderBoardMgr::kResultReady);
    EXPECT_EQ(rank, 1);

    LeaderBoardRequest request;
    request.boardSet = 1;
    request.maxScores = 10;
    request.bestDataRank = 1;
    // Requested at 2000, so it is still pending at that time and ready at 4000. The delay counts
    // from the request, not from zero.
    const int32_t id = mgr.requestScores(request);
    LeaderBoardScore out[5];
    LeaderBoardScoresInfo info;
    EXPECT_EQ(mgr.getScoresResult(id, out, 5, &info), LeaderBoardMgr::kResultPending);
    mgr.m_nowMs = 4000;
    EXPECT_EQ(mgr.getScoresResult(id, out, 5, &info), LeaderBoardMgr::kResultReady);
    EXPECT_EQ(info.count, 1);
    EXPECT_EQ(info.bestDataSize, 2);
    // postScore takes no name; the entry carries the local player's default one.
    EXPECT_EQ(out[0].player.name, "YOU");

    uint8_t small[1];
    LeaderBoardScore best;
    vtest::AssertCapture capture;
    // A buffer of 1 byte for a blob of 2 is refused, but the request survives, and the call with 4
    // bytes then gets the data.
    EXPECT_EQ(mgr.getBestDataResult(id, small, 1, &best), LeaderBoardMgr::kResultFailed); // too small
    uint8_t dest[4] = {};
    EXPECT_EQ(mgr.getBestDataResult(id, dest, 4, &best), LeaderBoardMgr::kResultReady);
    EXPECT_EQ(dest[1], 4);
    EXPECT_EQ(best.score, 60);

    // The local set answers at once; a board without a blob gives no data.
    const int32_t local = mgr.requestScores(0, 5, 1, -1);
    EXPECT_EQ(mgr.getScoresResult(local, out, 5, &info), LeaderBoardMgr::kResultReady);
    // The score was posted to the emulated set 1, so the local board is still empty.
    EXPECT_EQ(info.count, 0);
    EXPECT_EQ(mgr.getBestDataResult(local, dest, 4, &best), LeaderBoardMgr::kResultFailed);
    request.boardIndex = 7;
    // Board 7 does not exist, yet requestScores still returns an id; the failure is reported when
    // the result is asked for.
    EXPECT_EQ(mgr.getScoresResult(mgr.requestScores(request), out, 5, &info), LeaderBoardMgr::kResultFailed);
    mgr.releaseRequest(id);
    EXPECT_EQ(mgr.getScoresResult(id, out, 5, &info), LeaderBoardMgr::kResultFailed);
}

// Gives the virtual methods fixed answers so that the manager can be created; the test is about
// the base class's singleton and listener lists.
class TestPlayers : public Vantu::PlayersDataMgr
{
public:
    int32_t getPlayerCount() override { return 0; }
    const char* getPlayerName(int32_t) override { return ""; }
    uint64_t getPlayerId(int32_t) override { return 0; }
    bool isPlayerSignedIn(int32_t) override { return false; }
};

class TestAchievements : public Vantu::AchievementsMgr
{
public:
    void unlock(int32_t) override {}
};

TEST(LeaderBoardServices, DestroyedManagersClearTheirSingletons)
{
    {
        TestPlayers players;
        TestAchievements achievements;
        // The managers live only in this block, so the null checks after it see the state their
        // destructors leave.
        TestBoards boards;
        EXPECT_EQ(Vantu::PlayersDataMgr::getSingleton(), &players);
        EXPECT_EQ(Vantu::AchievementsMgr::getSingleton(), &achievements);
        EXPECT_TRUE(players.queryBoolA());
        EXPECT_FALSE(achievements.queryBoolA());
        struct Listener : Vantu::PlayersDataListener
        {
            int changed = 0;
            int value = 0;
            void onPlayersChanged() override { ++changed; }
            void onPlayersValue(int32_t v) override { value += v; }
        } first, second;
        players.addListener(&first);
        players.addSecondListener(&second);
        players.notifyListeners();
        players.notifyListenersWithValue(2);
        // The two lists are separate: first ends with 2 and second with 5, where a shared list
        // would give both 7.
        players.notifySecondListeners(5);
        EXPECT_EQ(first.changed, 1);
        EXPECT_EQ(first.value, 2);
        EXPECT_EQ(second.value, 5);
    }
    EXPECT_EQ(Vantu::PlayersDataMgr::getSingleton(), nullptr);
    EXPECT_EQ(Vantu::AchievementsMgr::getSingleton(), nullptr);
    EXPECT_EQ(LeaderBoardMgr::getSingleton(), nullptr);
}

} // namespace
