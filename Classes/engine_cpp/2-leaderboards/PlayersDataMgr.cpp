/*
 * Holds one process-wide manager pointer and passes player notifications on to two lists of
 * listeners. The constructor publishes the newest manager, and the destructor withdraws the
 * pointer only if it still names the dying object, so an older manager's end leaves a newer one
 * findable. The three notify methods differ in list and operation but share one loop.
 */
#include "engine_cpp/2-leaderboards/PlayersDataMgr.h"

#include <cstddef>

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

template <typename F>
void PlayersDataMgr::notifyEach(std::vector<PlayersDataListener*>& list, F&& call)
{
    const EndMark::Scope life(m_end);
    const size_t count = list.size();
    // Indexing afresh matters because a listener may add another and make the vector reallocate;
    // the second bound covers a list that shrank.
    for (size_t i = 0; i < count && i < list.size(); ++i)
    {
        call(list[i]);
        if (life.ended())
            return;
    }
}

void PlayersDataMgr::notifyListeners()
{
    notifyEach(m_listeners, [](PlayersDataListener* listener) { listener->onPlayersChanged(); });
}

void PlayersDataMgr::notifyListenersWithValue(int32_t value)
{
    notifyEach(m_listeners, [value](PlayersDataListener* listener) { listener->onPlayersValue(value); });
}

void PlayersDataMgr::notifySecondListeners(int32_t value)
{
    // The second list's listeners take the value in their first operation.
    notifyEach(m_secondListeners, [value](PlayersDataListener* listener) { listener->onPlayersValue(value); });
}

} // namespace Vantu
