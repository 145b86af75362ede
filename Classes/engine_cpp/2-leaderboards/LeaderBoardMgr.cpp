/*
 * Keeps ranked score tables in memory, answers queries on them and moves them to and from save
 * files. Public calls check the board id, find the board through the virtual getBoardSet and work
 * on its slots, so a derived class can add sets and reuse the lookup. Changes raise two dirty
 * flags per board, one for scores and one for the blob, and save writes only what they mark.
 * Boards must come from createBoards or load first, as until then the board count is -1 and no id
 * is valid. Queries work by id: a request is stored, its result read as often as needed, then
 * released.
 */
#include "engine_cpp/2-leaderboards/LeaderBoardMgr.h"

#include "engine_cpp/1-files/PersistentMgr.h"
#include "highlevel_cpp/1-files/MemFile.h"
#include "highlevel_cpp/1-reflect/ReadBin.h"
#include "highlevel_cpp/1-reflect/WriteBin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vantu {

namespace {

LeaderBoardMgr* g_leaderBoardMgr = nullptr;

constexpr const char* kScoresFile = "localScores";
constexpr uint32_t kSaveOpenFlags = 0x8000;
constexpr int32_t kScoresFileCapacity = 1000;

// The index is padded to two digits and grows beyond that: 3 gives localBestData_03 and 100 gives
// localBestData_100. Both save and load take the name from here, so a blob is found by its board's
// position.
std::string bestDataFileName(int32_t index)
{
    char name[32];
    snprintf(name, sizeof(name), "localBestData_%02d", index);
    return name;
}

// One read of a save file through a task list.
struct ReadResult
{
    // Starts as a failure; hasData is kept apart from the code, and load requires both to be good.
    int32_t code = PersistentMgr::kFailed;
    std::vector<uint8_t> data;
    bool hasData = false;
};

ReadResult readSaveFile(const char* name)
{
    ReadResult out;
    PersistentMgr::TaskList tasks;
    tasks.init(SaveOpenMode::Read, kSaveOpenFlags);
    tasks.addReadTask(name, 0);
    tasks.submit();
    tasks.wait();
    uint8_t* data = nullptr;
    int32_t size = 0;
    out.code = tasks.getResult(0, &data, &size);
    if (data && size >= 0)
    {
        // The bytes are copied, so the result does not depend on the task list, which ends with
        // this function.
        out.data.assign(data, data + size);
        out.hasData = true;
    }
    return out;
}

// Waits for the write to finish, so the caller's buffer only has to live until this returns.
int32_t writeSaveFile(const char* name, const uint8_t* data, int32_t size)
{
    PersistentMgr::TaskList tasks;
    tasks.init(SaveOpenMode::Write, kSaveOpenFlags);
    tasks.addWriteTask(name, data, size, 0);
    tasks.submit();
    tasks.wait();
    return tasks.getResult(0, nullptr, nullptr);
}

} // namespace

Player::ClassDesc Player::s_classDesc;
LeaderBoardScore::ClassDesc LeaderBoardScore::s_classDesc;
LocalLeaderBoard::ClassDesc LocalLeaderBoard::s_classDesc;
LocalScoresData::ClassDesc LocalScoresData::s_classDesc;

// Records ------------------------------------------------------------------------------------

void Player::reflect(ReflectiveFunctor& functor)
{
    functor.reflect(name, "name");
    functor.reflect(id, "id");
}

void LeaderBoardScore::reflect(ReflectiveFunctor& functor)
{
    functor.reflect(rank, "rank");
    functor.reflect(player, "player");
    functor.reflect(score, "score");
}

// The flags and the blob are left out: flags come back as -1 after a load, and the blob has a file
// of its own.
void LocalLeaderBoard::reflect(ReflectiveFunctor& functor)
{
    functor.reflect(nbMaxScores, "nbMaxScores");
    functor.reflect(nbScores, "nbScores");
    if (functor.isReading())
        scores.clear(); // fresh slots; the stored count must then equal nbMaxScores
    functor.reflect(scores, "scores");
    functor.reflect(date.day, "date.day");
    functor.reflect(date.month, "date.month");
    functor.reflect(date.year, "date.year");
    functor.reflect(date.hour, "date.hour");
    functor.reflect(date.minute, "date.minutes");
    functor.reflect(date.second, "date.seconds");
}

// Both dirty flags start clear, so a new board is not saved until something changes it. A blob
// size of -1 marks a board that has had no blob since creation, while reset and setBestData leave
// 0 for none.
void LocalLeaderBoard::create(int32_t capacity, int32_t boardFlags, const DateTime& now)
{
    nbMaxScores = capacity;
    nbScores = 0;
    flags = boardFlags;
    scores.assign(static_cast<size_t>(std::max(capacity, 0)), LeaderBoardScore());
    renumber();
    bestData.reset();
    bestDataSize = -1;
    scoresDirty = false;
    bestDataDirty = false;
    date = now;
}

// Finds the first slot whose score is not higher, moves the rest down by one and writes the new
// entry there. With 50, 30 and an empty slot, a new 30 goes to index 1 and gets rank 2, ahead of
// the older 30. In a full table the last entry drops out, and a score below all slots is refused.
void LocalLeaderBoard::insertScore(const char* name, uint64_t playerId, int32_t score, const uint8_t* data,
                                   int32_t size, int32_t* outRank, const DateTime& now)
{
    date = now;
    if (outRank)
        *outRank = -1;
    // Empty slots hold -1, so accepting only scores from 0 up lets a new entry stop at the first
    // empty one.
    if (score < 0)
        return;
    const int32_t slots = static_cast<int32_t>(scores.size());
    int32_t index = 0;
    bool localPlayerAbove = false;
    for (; index < slots; ++index)
    {
        if (scores[index].score <= score)
            break;
        if (scores[index].player.id == kLocalPlayerId)
            localPlayerAbove = true;
    }
    if (index >= slots)
        return;
    // Must be raised before renumber, which uses it to tell filled slots from empty ones.
    nbScores = std::min(nbScores + 1, nbMaxScores);
    if (outRank)
        *outRank = index + 1;
    // Runs from the end towards index, so each slot is copied before it is overwritten.
    for (int32_t k = slots - 1; k > index; --k)
        scores[k] = scores[k - 1];
    scores[index].score = score;
    scores[index].player.name = name ? name : "";
    scores[index].player.id = playerId;
    // The blob is replaced unless a slot above the new entry already carries kLocalPlayerId. A
    // call without data then clears it.
    if (!localPlayerAbove)
        setBestData(data, size);
    renumber();
    scoresDirty = true;
}

// Takes a private copy, so the caller keeps its buffer. Null data or a size of 0 or less leaves no
// blob, yet still marks it dirty so that save overwrites the stored one.
void LocalLeaderBoard::setBestData(const uint8_t* data, int32_t size)
{
    bestData.reset();
    bestDataSize = 0;
    if (size > 0 && data)
    {
        bestData.reset(new uint8_t[static_cast<size_t>(size)]);
        memcpy(bestData.get(), data, static_cast<size_t>(size));
        bestDataSize = size;
    }
    bestDataDirty = true;
}

void LocalLeaderBoard::renumber()
{
    for (size_t k = 0; k < scores.size(); ++k)
        scores[k].rank = static_cast<int32_t>(k) < nbScores ? static_cast<int32_t>(k) + 1 : -1;
}

// Empties the slots but keeps their number. Player names and ids stay behind in them, which is
// harmless to lookups because getLocalPlayerScore stops at nbScores and insertScore stops at the
// first score of -1.
void LocalLeaderBoard::reset(const DateTime& now)
{
    nbScores = 0;
    for (LeaderBoardScore& slot : scores)
    {
        slot.rank = -1;
        slot.score = -1;
    }
    bestData.reset();
    bestDataSize = 0;
    date = now;
    scoresDirty = true;
    bestDataDirty = true;
}

// While the slots are in order, best first, the first match is also the player's best score. The
// empty score returned otherwise has rank -1, which bestRank relies on.
LeaderBoardScore LocalLeaderBoard::getLocalPlayerScore() const
{
    const int32_t filled = std::min(nbScores, static_cast<int32_t>(scores.size()));
    for (int32_t k = 0; k < filled; ++k)
    {
        if (scores[k].player.id == kLocalPlayerId)
            return scores[k];
    }
    return LeaderBoardScore();
}

// The sign is tested before the cast, since a negative count would turn into a huge unsigned one.
// A board for 10 scores needs exactly 10 slots and an nbScores from 0 to 10.
bool LocalLeaderBoard::isConsistent() const
{
    return nbMaxScores >= 0 && static_cast<size_t>(nbMaxScores) == scores.size() && nbScores >= 0 &&
           nbScores <= nbMaxScores;
}

void LocalScoresData::reflect(ReflectiveFunctor& functor)
{
    functor.reflect(nbLeaderBoards, "nbLeaderBoards");
    if (functor.isReading())
        boards.clear(); // the stored count must then equal nbLeaderBoards
    functor.reflect(boards, "boards");
}

// Destroys the previous boards, so pointers obtained from getBoard end here.
void LocalScoresData::create(int32_t count, int32_t capacity, int32_t boardFlags, const DateTime& now)
{
    boards.clear();
    // Clamped so that the count fits its 16-bit field: 40000 becomes 32767, and a negative count
    // gives no boards.
    const int32_t n = std::clamp<int32_t>(count, 0, kMaxBoards);
    nbLeaderBoards = static_cast<int16_t>(n);
    for (int32_t i = 0; i < n; ++i)
    {
        boards.push_back(std::make_unique<LocalLeaderBoard>());
        boards.back()->create(capacity, boardFlags, now);
    }
}

// The set keeps ownership of the returned board.
LocalLeaderBoard* LocalScoresData::getBoard(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= boards.size())
        return nullptr;
    return boards[static_cast<size_t>(index)].get();
}

bool LocalScoresData::isConsistent() const
{
    if (nbLeaderBoards < 0 || nbLeaderBoards > kMaxBoards || boards.size() != static_cast<size_t>(nbLeaderBoards))
        return false;
    for (const auto& b : boards)
    {
        if (!b || !b->isConsistent())
            return false;
    }
    return true;
}

// Manager ------------------------------------------------------------------------------------

LeaderBoardMgr::LeaderBoardMgr()
{
    g_leaderBoardMgr = this;
}

// A newer manager may have registered since; its pointer must survive the end of this one.
LeaderBoardMgr::~LeaderBoardMgr()
{
    if (g_leaderBoardMgr == this)
        g_leaderBoardMgr = nullptr;
}

LeaderBoardMgr* LeaderBoardMgr::getSingleton()
{
    return g_leaderBoardMgr;
}

// The static is initialised once, even with several threads calling, and the set is never deleted,
// so callers may keep the pointer.
ClassesSet* LeaderBoardMgr::getClassesSet()
{
    static ClassesSet* const s_classes = [] {
        ClassesSet* set = new ClassesSet();
        set->addClassDesc(&Player::s_classDesc, nullptr);
        set->addClassDesc(&LeaderBoardScore::s_classDesc, nullptr);
        set->addClassDesc(&LocalLeaderBoard::s_classDesc, nullptr);
        set->addClassDesc(&LocalScoresData::s_classDesc, nullptr);
        return set;
    }();
    return s_classes;
}

DateTime LeaderBoardMgr::now()
{
    TimeMgr* time = TimeMgr::getSingleton();
    return time ? time->getDateTime() : DateTime();
}

LocalScoresData* LeaderBoardMgr::getBoardSet(int32_t set)
{
    return set == 0 ? &m_localBoards : nullptr;
}

// The limit is the count of the local boards, whichever set the id is meant for.
bool LeaderBoardMgr::checkBoardId(int32_t boardId) const
{
    const int32_t nbLeaderBoards = m_nbLeaderBoards;
    return VANTU_VERIFY(boardId >= 0 && boardId < nbLeaderBoards);
}

// Goes through the virtual getBoardSet, so the same call reaches the sets of a derived class. Null
// means an unknown set or board.
LocalLeaderBoard* LeaderBoardMgr::board(int32_t set, int32_t boardId)
{
    LocalScoresData* boards = getBoardSet(set);
    return boards ? boards->getBoard(boardId) : nullptr;
}

void LeaderBoardMgr::createBoards(int32_t boards, int32_t maxScores, int32_t flags)
{
    m_localBoards.create(boards, maxScores, flags, now());
    // Takes the clamped count rather than the argument, so that checkBoardId agrees with the
    // boards that exist.
    m_nbLeaderBoards = m_localBoards.nbLeaderBoards;
    m_lastRequestId = 0;
    m_lastPostId = 0;
}

int32_t LeaderBoardMgr::getScores(int32_t boardIndex, int32_t maxCount, LeaderBoardScore* out)
{
    if (!checkBoardId(boardIndex))
        return 0;
    const LocalLeaderBoard* b = board(0, boardIndex);
    if (!b || !out)
        return 0;
    const int32_t count = std::max(0, std::min(maxCount, b->nbScores));
    for (int32_t k = 0; k < count; ++k)
        out[k] = b->scores[static_cast<size_t>(k)];
    return count;
}

// The pointer belongs to the board and ends when its blob is replaced or reset, or when the boards
// are created or loaded again. The size is set to -1 first, so a bad id leaves that value.
const uint8_t* LeaderBoardMgr::getBestData(int32_t boardId, int32_t* size)
{
    if (size)
        *size = -1;
    if (!checkBoardId(boardId))
        return nullptr;
    const LocalLeaderBoard* b = board(0, boardId);
    if (!b)
        return nullptr;
    if (size)
        *size = b->bestDataSize;
    return b->bestData.get();
}

// Writes one slot in place, without sorting, shifting or touching the date and the blob; the
// caller is responsible for the order.
int32_t LeaderBoardMgr::setScore(int32_t boardId, int32_t index, const char* name, uint64_t playerId, int32_t score)
{
    if (!checkBoardId(boardId))
        return 0;
    LocalLeaderBoard* b = board(0, boardId);
    if (!b)
        return 0;
    if (!VANTU_VERIFY(index >= 0 && index < b->nbMaxScores))
        return b->nbScores;
    LeaderBoardScore& slot = b->scores[static_cast<size_t>(index)];
    slot.rank = index + 1;
    slot.score = score;
    slot.player.name = name ? name : "";
    slot.player.id = playerId;
    b->scoresDirty = true;
    // Slots below index count as filled too: writing index 4 with 2 scores gives 5. Filling from
    // index 0 upwards leaves no gaps.
    b->nbScores = std::max(b->nbScores, index + 1);
    return b->nbScores;
}

Player LeaderBoardMgr::getLocalPlayer()
{
    Player player;
    player.name = "YOU";
    player.id = LocalLeaderBoard::kLocalPlayerId;
    return player;
}

// Nothing is checked yet; a bad board index shows up as kResultFailed when the result is read. Ids
// start at 1 after createBoards.
int32_t LeaderBoardMgr::requestScores(int32_t boardIndex, int32_t maxScores, int32_t bestDataRank, int32_t ranksAbove)
{
    LeaderBoardRequest request;
    request.boardIndex = boardIndex;
    request.boardSet = 0;
    request.maxScores = maxScores;
    request.bestDataRank = bestDataRank;
    request.ranksAbove = ranksAbove;
    const int32_t id = ++m_lastRequestId;
    m_requests[id] = request;
    return id;
}

// The request's boardSet is not passed on, so this form reads the local boards whatever set was
// named.
int32_t LeaderBoardMgr::requestScores(const LeaderBoardRequest& request)
{
    return requestScores(request.boardIndex, request.maxScores, request.bestDataRank, request.ranksAbove);
}

void LeaderBoardMgr::releaseRequest(int32_t requestId)
{
    m_requests.erase(requestId);
}

// Picks the better of the wanted rank and the one ranksAbove places over the local player. With
// bestDataRank 5, ranksAbove 2 and local rank 4 the result is 2; with local rank 1 it stops at 1.
// If the local player has no score, bestDataRank is used as it is.
int32_t LeaderBoardMgr::bestRank(const LeaderBoardRequest& request, const LocalLeaderBoard& board)
{
    const int32_t localRank = board.getLocalPlayerScore().rank;
    if (request.bestDataRank > 0 && request.ranksAbove >= 0 && localRank >= 1)
        return std::min(request.bestDataRank, std::max(1, localRank - request.ranksAbove));
    return request.bestDataRank;
}

// A blob that exists has a size above 0, as both setBestData and load allocate only for real
// bytes.
int32_t LeaderBoardMgr::copyBestData(const LocalLeaderBoard& board, uint8_t* destination, int32_t destinationSize)
{
    const uint8_t* bestData = board.bestData.get();
    const int32_t dataSize = destinationSize;
    const int32_t bestDataSize = board.bestDataSize;
    // No blob, or a destination too small for it: nothing is copied and the request fails.
    if (!VANTU_VERIFY(bestData != 0) || !VANTU_VERIFY(dataSize >= bestDataSize) || !destination)
        return kResultFailed;
    memcpy(destination, bestData, static_cast<size_t>(bestDataSize));
    return kResultReady;
}

// Can be called repeatedly, since the request stays until released. A null out still succeeds,
// with a count of 0, so the blob size can be learned before a buffer is prepared for
// getBestDataResult.
int32_t LeaderBoardMgr::getScoresResult(int32_t requestId, LeaderBoardScore* out, int32_t maxCount,
                                        LeaderBoardScoresInfo* info)
{
    const auto it = m_requests.find(requestId);
    if (it == m_requests.end())
        return kResultFailed;
    const LeaderBoardRequest& request = it->second;
    const LocalLeaderBoard* b = board(request.boardSet, request.boardIndex);
    if (!b)
        return kResultFailed;
    const int32_t count = std::max(0, std::min({request.maxScores, maxCount, b->nbScores}));
    for (int32_t k = 0; k < count && out; ++k)
        out[k] = b->scores[static_cast<size_t>(k)];
    if (info)
    {
        info->count = out ? count : 0;
        info->bestDataSize = request.bestDataRank <= 0 ? -1 : b->bestDataSize;
        info->playerScore = b->getLocalPlayerScore();
    }
    return kResultReady;
}

int32_t LeaderBoardMgr::getBestDataResult(int32_t requestId, uint8_t* destination, int32_t destinationSize,
                                          LeaderBoardScore*)
{
    const auto it = m_requests.find(requestId);
    if (it == m_requests.end())
        return kResultFailed;
    const LeaderBoardRequest& request = it->second;
    const LocalLeaderBoard* b = board(request.boardSet, request.boardIndex);
    if (!b || request.bestDataRank <= 0)
        return kResultFailed;
    return copyBestData(*b, destination, destinationSize);
}

void LeaderBoardMgr::insertScore(int32_t boardId, const char* name, uint64_t playerId, int32_t score,
                                 const uint8_t* data, int32_t size, int32_t* outRank)
{
    // Set before the id check, so a bad board also reports -1.
    if (outRank)
        *outRank = -1;
    if (!checkBoardId(boardId))
        return;
    if (LocalLeaderBoard* b = board(0, boardId))
        b->insertScore(name, playerId, score, data, size, outRank, now());
}

void LeaderBoardMgr::insertScore(int32_t boardId, const char* name, uint64_t playerId, int32_t score, int32_t* outRank)
{
    insertScore(boardId, name, playerId, score, nullptr, 0, outRank);
}

void LeaderBoardMgr::resetBoard(int32_t boardId)
{
    if (!checkBoardId(boardId))
        return;
    if (LocalLeaderBoard* b = board(0, boardId))
        b->reset(now());
}

// Any slot may be named, filled or not, since the limit is the number of slots and not nbScores.
// Score, rank and date stay as they are.
void LeaderBoardMgr::setScorePlayer(int32_t boardId, int32_t index, const char* name, uint64_t playerId)
{
    if (!checkBoardId(boardId))
        return;
    LocalLeaderBoard* b = board(0, boardId);
    if (!b || !VANTU_VERIFY(index >= 0 && index < static_cast<int32_t>(b->scores.size())))
        return;
    b->scores[static_cast<size_t>(index)].player.name = name ? name : "";
    b->scores[static_cast<size_t>(index)].player.id = playerId;
    b->scoresDirty = true;
}

DateTime LeaderBoardMgr::getBoardDate(int32_t boardId)
{
    if (!checkBoardId(boardId))
        return DateTime();
    const LocalLeaderBoard* b = board(0, boardId);
    return b ? b->date : DateTime();
}

void LeaderBoardMgr::setBoardDate(int32_t boardId, const DateTime& date)
{
    if (!checkBoardId(boardId))
        return;
    if (LocalLeaderBoard* b = board(0, boardId))
    {
        b->date = date;
        // The date is stored in the scores file, so that flag makes save write it.
        b->scoresDirty = true;
    }
}

LeaderBoardScore LeaderBoardMgr::getScore(int32_t boardId, int32_t num)
{
    if (!checkBoardId(boardId))
        return LeaderBoardScore();
    const LocalLeaderBoard* b = board(0, boardId);
    // A missing board counts as 0 scores, so the check below fails for every num and b is not
    // dereferenced.
    const int32_t nbScores = b ? b->nbScores : 0;
    if (!VANTU_VERIFY(num >= 0 && num < nbScores))
        return LeaderBoardScore();
    return b->scores[static_cast<size_t>(num)];
}

bool LeaderBoardMgr::hasUnsavedScores() const
{
    for (const auto& b : m_localBoards.boards)
    {
        if (b && b->scoresDirty)
            return true;
    }
    return false;
}

// Writes one file for the scores of all boards and one per changed blob. A failure does not stop
// the remaining writes.
int32_t LeaderBoardMgr::save(uint8_t version)
{
    int32_t firstFailure = PersistentMgr::kSuccess;
    if (hasUnsavedScores())
    {
        MemFile file(kScoresFileCapacity);
        file.openForWrite(FA_WRITE);
        // The version goes first, outside the reflected data, so load can refuse a file before
        // parsing the boards.
        file.writeValue(version);
        // Stays a failure when the serialization does not succeed, so nothing is written and the
        // flags remain set.
        int32_t code = PersistentMgr::kFailed;
        if (WriteBin::Serialize(file, m_localBoards, getClassesSet()))
        {
            uint32_t size = 0;
            const uint8_t* content = file.getContent(&size);
            code = writeSaveFile(kScoresFile, content, static_cast<int32_t>(size));
        }
        if (code == PersistentMgr::kSuccess)
        {
            // The file holds every board, so one successful write settles all of them.
            for (const auto& b : m_localBoards.boards)
                b->scoresDirty = false;
        }
        else if (firstFailure == PersistentMgr::kSuccess)
            firstFailure = code;
    }
    for (size_t i = 0; i < m_localBoards.boards.size(); ++i)
    {
        LocalLeaderBoard& b = *m_localBoards.boards[i];
        if (!b.bestDataDirty)
            continue;
        // A cleared blob is written with size 0, which load reads back as no blob.
        const int32_t size = b.bestData ? b.bestDataSize : 0;
        const int32_t code = writeSaveFile(bestDataFileName(static_cast<int32_t>(i)).c_str(), b.bestData.get(), size);
        if (code == PersistentMgr::kSuccess)
            b.bestDataDirty = false;
        else if (firstFailure == PersistentMgr::kSuccess)
            firstFailure = code;
    }
    return firstFailure;
}

// Everything is built in a local object first, so an early return leaves the current boards
// untouched. Only the scores file decides success: a blob that cannot be read leaves its board
// without one.
bool LeaderBoardMgr::load(uint8_t version, int32_t* result)
{
    ReadResult scores = readSaveFile(kScoresFile);
    if (result)
        *result = scores.code;
    // A file whose check value fails is not trusted.
    if (!scores.hasData || scores.code != PersistentMgr::kSuccess)
        return false;

    if (scores.data.empty())
        return false;
    MemFile file(scores.data.data(), static_cast<int32_t>(scores.data.size()));
    FileReader reader(&file);
    uint8_t storedVersion = 0;
    reader.read(storedVersion);
    if (storedVersion != version)
        return false;
    // Read aside and swapped in only when whole and consistent.
    LocalScoresData loaded;
    if (!ReadBin::deserialize(reader, loaded, getClassesSet()))
        return false;
    if (!loaded.isConsistent())
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, loaded.isConsistent(), "Inconsistent counts in %s", kScoresFile);
        return false;
    }

    for (size_t i = 0; i < loaded.boards.size(); ++i)
    {
        LocalLeaderBoard& b = *loaded.boards[i];
        const ReadResult blob = readSaveFile(bestDataFileName(static_cast<int32_t>(i)).c_str());
        // Overwrites the code of the scores file; after two boards, result holds the code of the
        // second blob's read.
        if (result)
            *result = blob.code;
        b.bestData.reset();
        b.bestDataSize = 0;
        if (blob.hasData && blob.code == PersistentMgr::kSuccess && !blob.data.empty())
        {
            b.bestDataSize = static_cast<int32_t>(blob.data.size());
            b.bestData.reset(new uint8_t[blob.data.size()]);
            memcpy(b.bestData.get(), blob.data.data(), blob.data.size());
        }
        // Memory now matches what was read, so a save right after loading writes nothing.
        b.bestDataDirty = false;
        b.scoresDirty = false;
    }
    m_localBoards.nbLeaderBoards = loaded.nbLeaderBoards;
    m_localBoards.boards = std::move(loaded.boards);
    // Kept in step with the new boards, as checkBoardId uses this copy of the count.
    m_nbLeaderBoards = m_localBoards.nbLeaderBoards;
    return true;
}

} // namespace Vantu
