#include "engine_cpp/2-leaderboards/PlayersDataMgr.h"

namespace Vantu {

namespace {

PlayersDataMgr* g_playersDataMgr = nullptr;

} // namespace

PlayersDataMgr::PlayersDataMgr()
{
    g_playersDataMgr = this;
}

PlayersDataMgr::~PlayersDataMgr()
{
    // Nothing may find a deleted manager.
    if (g_playersDataMgr == this)
        g_playersDataMgr = nullptr;
}

PlayersDataMgr* PlayersDataMgr::getSingleton()
{
    return g_playersDataMgr;
}

void PlayersDataMgr::notifyListeners()
{
    for (PlayersDataListener* listener : m_listeners)
        listener->onPlayersChanged();
}

void PlayersDataMgr::notifyListenersWithValue(int32_t value)
{
    for (PlayersDataListener* listener : m_listeners)
        listener->onPlayersValue(value);
}

void PlayersDataMgr::notifySecondListeners(int32_t value)
{
    // The second list's listeners take the value in their first operation.
    for (PlayersDataListener* listener : m_secondListeners)
        listener->onPlayersValue(value);
}

} // namespace Vantu
