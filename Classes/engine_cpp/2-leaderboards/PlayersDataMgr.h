#pragma once
// The platform's player records: the process-wide instance, two lists of listeners and the
// operations a platform implements. No platform implements them here.

#include "engine_cpp/1-memory/EndMark.h"

#include <cstdint>
#include <vector>

namespace Vantu {

// Told when the players change.
class PlayersDataListener
{
public:
    virtual ~PlayersDataListener() = default;
    virtual void onPlayersChanged() {}
    virtual void onPlayersValue(int32_t /*value*/) {}
};

class PlayersDataMgr
{
public:
    // Registers itself as the process-wide instance.
    PlayersDataMgr();
    virtual ~PlayersDataMgr();
    PlayersDataMgr(const PlayersDataMgr&) = delete;
    PlayersDataMgr& operator=(const PlayersDataMgr&) = delete;

    virtual void init() {}
    virtual void hookA() {}
    virtual int32_t queryInt() { return 0; }
    virtual int32_t getPlayerCount() = 0;
    virtual const char* getPlayerName(int32_t index) = 0;
    virtual uint64_t getPlayerId(int32_t index) = 0;
    virtual bool isPlayerSignedIn(int32_t index) = 0;
    virtual void hookB() {}
    virtual bool queryBoolA() { return true; }
    virtual bool queryBoolB() { return true; }
    // The first operation of every listener of the first list, in order.
    virtual void notifyListeners();
    // The second operation of every listener of the first list.
    virtual void notifyListenersWithValue(int32_t value);
    // The first operation of every listener of the second list, with the value.
    virtual void notifySecondListeners(int32_t value);

    void addListener(PlayersDataListener* listener) { m_listeners.push_back(listener); }
    void addSecondListener(PlayersDataListener* listener) { m_secondListeners.push_back(listener); }

    static PlayersDataMgr* getSingleton();

protected:
    std::vector<PlayersDataListener*> m_listeners;
    std::vector<PlayersDataListener*> m_secondListeners;

private:
    // The listeners present when a notification starts; one added meanwhile waits for the next
    // notification, and one that deletes the manager ends it.
    template <typename F>
    void notifyEach(std::vector<PlayersDataListener*>& list, F&& call);

    EndMark m_end;
};

} // namespace Vantu
