/*
 * Plays queued animations for one sprite: play puts a pooled record on the queue, update gathers
 * elapsed time in the front one, and stepFrames turns that time into position changes that the
 * sprite, onFrame and the signals hear about. When a record has used up its plays, finish reports
 * the end and next starts the one behind it. Since a handler may stop or destroy the player in the
 * middle of a step, each step keeps a StepFrame on its own stack, linked from m_steps, and reads
 * its marks after calling out. Code that changes the queue must keep m_current equal to its front
 * and mark the running steps before a front record goes back to the pool.
 */
#include "rd/TileAnimPlayer.h"

#include "rd/LuaLifetime.h"
#include "rd/Pools.h"
#include "rd/Rand.h"
#include "rd/TileLib.h"
#include "rs/Timer.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace rd {

namespace {

// ImGui derives a widget's ID from its label, so these must stay different from each other for the
// inspector's buttons to work side by side.
constexpr const char* kIconPlay = "\xee\x80\xb7";
constexpr const char* kIconPause = "\xee\x80\xb4";
constexpr const char* kIconPrevious = "\xee\x81\x85";
constexpr const char* kIconNext = "\xee\x81\x84";
constexpr const char* kIconFirst = "\xee\x80\xa0";
constexpr const char* kIconLast = "\xee\x80\x9f";

} // namespace

// ---- TileAnim ---------------------------------------------------------------------------------

void TileAnim::copyPlayState(const TileAnim& o)
{
    // Shared by the copy constructor and the assignment, so a new field has to be added here or
    // copies will silently lose it. Copying the callbacks copies their captures too.
    hold = o.hold;
    position = o.position;
    nbPlays = o.nbPlays;
    delay = o.delay;
    speed = o.speed;
    queuedAt = o.queuedAt;
    accumulator = o.accumulator;
    libName = o.libName;
    name = o.name;
    // Without its group a copy would end after its first frame.
    group = o.group;
    onEnd = o.onEnd;
    onLoop = o.onLoop;
}

TileAnim::TileAnim(const TileAnim& o)
{
    copyPlayState(o);
}

TileAnim& TileAnim::operator=(const TileAnim& o)
{
    if (this != &o)
        copyPlayState(o);
    return *this;
}

void TileAnim::reset()
{
    name.set("");
    libName.set("");
    group = nullptr;
    position = 0;
    nbPlays = 0;
    accumulator = 0.0;
    delay = 0.0;
    hold = false;
    speed = 1.0;
    onEnd = nullptr;
    onLoop = nullptr;
}

// Leaves libName alone; play fills it in right after this call. A null name is stored as an empty
// one.
void TileAnim::set(const char* animName, TileGroup* animGroup, int pos, double acc, int plays, bool onHold,
                   float animSpeed)
{
    name.set(animName ? animName : "");
    group = animGroup;
    position = pos;
    accumulator = acc;
    nbPlays = plays;
    hold = onHold;
    speed = animSpeed;
    delay = 0.0;
    onEnd = nullptr;
    queuedAt = rs::Timer::getTimeStamp();
}

void TileAnim::im()
{
    ImGui::TextUnformatted(name.c_str());
}

// ---- Player: lifetime -------------------------------------------------------------------------

class TileAnimPlayer::StepGuard
{
public:
    // Pushes this step's frame onto the player's list. Steps can nest, since a callback may call
    // update again, and the outer link lets a mark reach all of them.
    explicit StepGuard(TileAnimPlayer& player) : m_player(player)
    {
        frame.outer = player.m_steps;
        player.m_steps = &frame;
    }
    // Once the player is destroyed, m_player refers to a dead object, so the list is unlinked only
    // when the mark is absent. The mark itself lives in the guard and can still be read.
    ~StepGuard()
    {
        if (!frame.destroyed())
            m_player.m_steps = frame.outer;
    }
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;

    StepFrame frame;

private:
    TileAnimPlayer& m_player;
};

TileAnimPlayer::TileAnimPlayer(IAnimated* animTarget) : target(animTarget) {}

TileAnimPlayer::~TileAnimPlayer()
{
    lua::objectEnded(this);
    // A callback of a running step destroyed the player: that step must not touch it again.
    markRunningSteps(kStepDestroyed);
    // The frames belong to steps further up the stack and already carry the destroyed mark. With
    // the list cut here, releaseRecords below finds none to mark.
    m_steps = nullptr;
    m_signals.reset();
    releaseRecords();
}

void TileAnimPlayer::releaseRecords()
{
    if (queue.empty())
        return;
    // Marks and m_current change before any record is released, so neither a running step nor
    // getCurrent can lead to a record that is back in the pool.
    markRunningSteps(kStepFrontMoved);
    m_current = nullptr;
    // From the back, keeping the storage: queuing again does not allocate.
    while (!queue.empty())
    {
        TileAnim* record = queue.back();
        queue.pop_back();
        Pools::tileAnim.release(record);
    }
}

// Requires a queue that is not empty. The record is released last, after the queue, m_current and
// the marks have stopped referring to it.
void TileAnimPlayer::popFront()
{
    TileAnim* record = queue.front();
    queue.erase(queue.begin());
    frontChanged();
    markRunningSteps(kStepFrontMoved);
    Pools::tileAnim.release(record);
}

void TileAnimPlayer::reset()
{
    bus = nullptr;
    active = true;
    keepActive = true;
    speed = 1.0;
    playing = false;
    onFrame = nullptr;
    releaseRecords();
    // Only the handlers are dropped. The signals object stays, so a reference obtained from
    // getSignals remains valid until the player is destroyed.
    if (m_signals)
    {
        m_signals->frameChanged.clear();
        m_signals->animEnded.clear();
    }
    // The rest of what a fresh player has, so a reused owner does not play at its previous
    // owner's rate or library.
    frameRate = kDefaultFrameRate;
    minSpeed = false;
    debug = false;
    history.clear();
    lib = nullptr;
}

void TileAnimPlayer::dispose()
{
    onFrame = nullptr;
    keepActive = true;
    releaseRecords();
    bus = nullptr;
    if (m_signals)
    {
        m_signals->frameChanged.clear();
        m_signals->animEnded.clear();
    }
}

void TileAnimPlayer::addCopiesOf(const TileAnimPlayer& other)
{
    // By count: the other may be this player.
    const size_t n = other.queue.size();
    for (size_t i = 0; i < n; ++i)
    {
        TileAnim* copy = Pools::tileAnim.alloc();
        *copy = *other.queue[i];
        queue.push_back(copy);
    }
    // Only the pointer is brought up to date: the copies are not started, so the sprite is not
    // told and onFrame does not run. If records were already queued, the front stays and the
    // copies wait behind them.
    frontChanged();
}

void TileAnimPlayer::assign(const TileAnimPlayer& other)
{
    // Needed because releaseRecords below would empty the very queue that is about to be copied.
    if (&other == this)
        return;
    active = other.active;
    playing = other.playing;
    // Not taken from the other: the copy switches itself off in the update that finds its queue
    // empty, until play makes it active again.
    keepActive = false;
    releaseRecords();
    addCopiesOf(other);
    bus = other.bus;
    frameRate = other.frameRate;
    speed = other.speed;
    minSpeed = other.minSpeed;
    onFrame = other.onFrame;
    lib = other.lib;
}

// Unlike assign, this keeps the records already queued and leaves bus and onFrame as they are.
void TileAnimPlayer::copyFrom(const TileAnimPlayer& other)
{
    active = other.active;
    keepActive = other.keepActive;
    playing = other.playing;
    frameRate = other.frameRate;
    speed = other.speed;
    lib = other.lib;
    addCopiesOf(other);
}

// ---- Playing ----------------------------------------------------------------------------------

TileAnimPlayer& TileAnimPlayer::play(const char* name, int nbPlays, bool toQueue)
{
    // Each early return here leaves the queue and the playing switch untouched, so an animation
    // already running goes on when the new one can't be found or has no frames.
    if (!target)
        return *this;
    TileLib* library = target->getLib();
    if (!library)
        return *this;
    // Kept so that update can read the library's speed without a virtual call to the target.
    lib = library;
    TileGroup* group = library->getGroup(name);
    if (!group || group->animFrames.empty())
        return *this;
    if (!toQueue && !queue.empty())
        stop();
    TileAnim* record = Pools::tileAnim.alloc();
    // The group's own name: the text given may belong to a record that stop just gave back.
    record->set(group->name.c_str(), group, 0, 0.0, nbPlays, false, 1.0f);
    record->libName.set(library->name);
    playing = true;
    active = true;
    // Has to be read before the push, after which the queue is never empty.
    const bool becomesCurrent = queue.empty();
    queue.push_back(record);
    frontChanged();
    // Also when queued onto an empty queue: the sprite must show this group from now on.
    if (!toQueue || becomesCurrent)
        start(record);
    return *this;
}

TileAnimPlayer& TileAnimPlayer::chain(const char* name)
{
    return play(name, 1, true);
}

TileAnimPlayer& TileAnimPlayer::chainLoop(const char* name)
{
    return play(name, 1, true).loop();
}

TileAnimPlayer& TileAnimPlayer::playLoop(const char* name)
{
    return play(name, 1, false).loop();
}

// The chained setters act on whichever record is last in the queue, which after a successful play
// is the one just added.
TileAnimPlayer& TileAnimPlayer::loop()
{
    return setNbPlays(-1);
}

TileAnimPlayer& TileAnimPlayer::setNbPlays(int n)
{
    if (!queue.empty())
        queue.back()->nbPlays = n;
    return *this;
}

void TileAnimPlayer::stop()
{
    playing = false;
    releaseRecords();
}

void TileAnimPlayer::next()
{
    if (queue.empty())
        return;
    popFront();
    if (queue.empty())
    {
        // The queue is already empty here; what stop adds is clearing the playing switch.
        stop();
        return;
    }
    start(queue.front());
}

// The null library tells the sprite to keep its own. onFrame comes last because its callback may
// release the record, which is still needed for the name and the history.
void TileAnimPlayer::start(TileAnim* record)
{
    if (target)
        target->set(nullptr, record->name.c_str(), 0, false);
    if (debug)
    {
        if (history.size() >= kMaxHistory)
            history.erase(history.begin());
        history.push_back(*record);
    }
    callOnFrame(0);
}

void TileAnimPlayer::callOnFrameCopy(int position)
{
    // A copy: the callback may clear or replace onFrame, or end the player.
    std::function<void(int)> callback = onFrame;
    callback(position);
}

// A record without a group counts as zero frames, so its first advance already reaches the end.
int TileAnimPlayer::animCount(const TileAnim* record)
{
    return record->group ? int(record->group->animFrames.size()) : 0;
}

void TileAnimPlayer::updateOther(double elapsed)
{
    TileAnim* record = m_current;
    if (record && playing && !record->hold)
    {
        // Counting down the delay and gathering time call nobody: only a step that moves
        // the position needs to watch for its player ending.
        if (record->delay > 0.0)
        {
            // The update that brings the delay to zero gathers no time either; the animation
            // advances from the following one.
            countDownDelay(record, elapsed);
            return;
        }
        // The accumulator counts in frames, not seconds. At 24 frames per second, speed 1 and 1/60
        // s per update it grows by 0.4: 0.4, 0.8, then 1.2, which moves one frame and leaves 0.2.
        record->accumulator += elapsed * frameRate * speedWith(record);
        if (record->accumulator > 1.0)
        {
            stepFrames(record);
            return;
        }
    }
    // With nothing queued and keepActive off, later updates return at their first test.
    if (!keepActive && !m_current)
        active = false;
}

void TileAnimPlayer::countDownDelay(TileAnim* record, double elapsed)
{
    // Elapsed time is in seconds and the delay in milliseconds: a delay of 20 with updates of
    // 0.016 s goes to 4, then to 0.
    record->delay -= elapsed * 1000.0;
    if (record->delay < 0.0)
        record->delay = 0.0;
}

TileAnimPlayer::Step TileAnimPlayer::afterCallback(const StepFrame& frame, bool answeredTrue)
{
    // Static, reading only the step's own frame: not even a member call may be made on a
    // player that a callback has destroyed.
    if (frame.marks == kStepUntouched)
        return answeredTrue ? Step::EndedEarly : Step::Same;
    if (frame.destroyed())
        return Step::Destroyed;
    if (answeredTrue)
        return Step::EndedEarly;
    // The record being advanced was taken away: whatever the callback set up stands.
    return Step::Continue;
}

// Inlined into stepFrames, its only caller: a frame change is most of what a step costs.
inline TileAnimPlayer::Step TileAnimPlayer::advance(TileAnim* record, StepFrame& frame)
{
    // One position per whole frame gathered, so a long update skips none: 2.5 at position 0 of a
    // four-frame group goes through 1 and 2 and leaves 0.5.
    while (record->accumulator > 1.0)
    {
        record->accumulator -= 1.0;
        record->position += 1;
        // Past the end as well: a record left in place by a callback must not run away.
        if (record->position >= animCount(record))
        {
            // With nbPlays 2 the first end leaves 1 and starts over, the second leaves 0 and
            // finishes. -1 is neither counted nor finished, while 0 finishes at the first end.
            if (record->nbPlays > 0)
                --record->nbPlays;
            if (record->nbPlays != -1 && record->nbPlays <= 0)
                return finish(record, frame);
            record->position = 0;
            if (record->onLoop)
            {
                // Moved to a local because the callback may release the record or install a new
                // onLoop, either of which would destroy the function while it runs. The explicit
                // null is needed since a moved-from std::function has an unspecified value.
                Callback callback = std::move(record->onLoop);
                record->onLoop = nullptr;
                const bool answer = callback(this);
                if (Step s = afterCallback(frame, answer); s != Step::Same)
                    return s;
            }
        }
        // Nothing is reported when the sprite already shows this position, so a one-frame group
        // can loop without calling onFrame or frameChanged.
        if (!target || target->getFrame() == record->position)
            continue;
        // Read out before calling the sprite; after that call the record may no longer be this
        // player's.
        const int position = record->position;
        target->setFrame(position);
        if (frame.marks != kStepUntouched)
            return afterCallback(frame, false);
        callOnFrame(position);
        if (frame.marks != kStepUntouched)
            return afterCallback(frame, false);
        if (m_signals)
        {
            m_signals->frameChanged.trigger();
            if (frame.marks != kStepUntouched)
                return afterCallback(frame, false);
        }
    }
    return Step::Continue;
}

TileAnimPlayer::Step TileAnimPlayer::finish(TileAnim* record, StepFrame& frame)
{
    // The signal fires before onEnd. If one of its handlers takes the record away, the step ends
    // here and onEnd is not called by it.
    if (m_signals)
    {
        m_signals->animEnded.trigger();
        if (Step s = afterCallback(frame, false); s != Step::Same)
            return s;
    }
    if (record->onEnd)
    {
        Callback callback = std::move(record->onEnd);
        record->onEnd = nullptr;
        // A callback that only chains another animation and answers false leaves the front in
        // place, so next below drops the finished record and starts the chained one.
        const bool answer = callback(this);
        // True: the callback has rearranged the player; the finished record stays where it is.
        if (Step s = afterCallback(frame, answer); s != Step::Same)
            return s;
    }
    // The rest of the elapsed time is dropped: the next animation advances from the next update.
    next();
    // next may have run onFrame through start, and that callback can destroy the player, so only
    // the local frame is consulted.
    return frame.destroyed() ? Step::Destroyed : Step::Continue;
}

void TileAnimPlayer::stepFrames(TileAnim* record)
{
    {
        // The inner scope unlinks the frame before the check below. Destroyed leaves through the
        // return, so the members read afterwards belong to a living player.
        StepGuard guard(*this);
        if (advance(record, guard.frame) != Step::Continue)
            return;
    }
    if (!keepActive && !m_current)
        active = false;
}

void TileAnimPlayer::unsync()
{
    TileAnim* current = getCurrent();
    if (!current)
        return;
    const int n = animCount(current);
    if (n < 2)
        return;
    // The remainder takes the sign of the dividend, so a negative random number needs shifting: -5
    // % 4 is -1, which becomes 3.
    int position = Rand::get()->next() % n;
    if (position < 0)
        position += n;
    current->position = position;
}

// ---- Seeking ----------------------------------------------------------------------------------

void TileAnimPlayer::show(int position)
{
    TileAnim* current = getCurrent();
    if (!current)
        return;
    // Stored without clamping; callers pass a position that fits the group. onFrame runs last,
    // when the record and the sprite already agree.
    current->position = position;
    if (target)
        target->setFrame(position);
    callOnFrame(position);
}

// Sends the current position to the sprite again, clamped by setFrame, which makes it the
// follow-up to writing a record's position directly.
void TileAnimPlayer::refresh()
{
    if (TileAnim* current = getCurrent())
        setFrame(current->position);
}

// Clamps to the group: with four frames, 9 becomes 3 and -2 becomes 0.
void TileAnimPlayer::setFrame(int position)
{
    TileAnim* current = getCurrent();
    if (!current)
        return;
    // The last position is -1 for an empty list.
    show(std::min(std::max(position, 0), animCount(current) - 1));
}

// Takes a number stored in the group, not an index: with frames 3, 5, 8 the number 5 shows
// position 1. The first match wins, and an unknown number changes nothing.
void TileAnimPlayer::gotoFrameNumber(int frameNumber)
{
    TileAnim* current = getCurrent();
    if (!current || !current->group)
        return;
    const auto& frames = current->group->animFrames;
    const auto found = std::find(frames.begin(), frames.end(), frameNumber);
    if (found != frames.end())
        show(int(found - frames.begin()));
}

// ---- Callbacks --------------------------------------------------------------------------------

void TileAnimPlayer::setOnEnd(Callback callback)
{
    // With nothing queued no end will ever come, so the callback runs now instead of being lost,
    // for instance after a play that found no group.
    if (queue.empty())
    {
        if (callback)
            callback(this);
        return;
    }
    queue.back()->onEnd = std::move(callback);
}

void TileAnimPlayer::setOnLoop(Callback callback)
{
    if (queue.empty())
    {
        if (callback)
            callback(this);
        return;
    }
    queue.back()->onLoop = std::move(callback);
}

void TileAnimPlayer::addOnEnd(Callback callback)
{
    if (queue.empty() || !callback)
        return;
    Callback& slot = queue.back()->onEnd;
    if (!slot)
    {
        slot = std::move(callback);
        return;
    }
    // Both callbacks run even when the first answers true, and either true answer ends the step.
    // Further calls wrap this function again, so callbacks run in the order they were added.
    slot = [first = std::move(slot), then = std::move(callback)](TileAnimPlayer* p) {
        bool a = false;
        {
            // The first may end the player: the second is then never handed a dead one.
            StepGuard guard(*p);
            a = first(p);
            if (guard.frame.destroyed())
                return a;
        }
        const bool b = then(p);
        return a || b;
    };
}

TileAnimSignals& TileAnimPlayer::getSignals()
{
    if (!m_signals)
    {
        m_signals = std::make_unique<TileAnimSignals>();
        m_signals->owner = this;
    }
    return *m_signals;
}

// ---- Queries ----------------------------------------------------------------------------------

int TileAnimPlayer::getPosition() const
{
    const TileAnim* current = getCurrent();
    return current ? current->position : 0;
}

int TileAnimPlayer::getFrameNumber() const
{
    const TileAnim* current = getCurrent();
    if (!current || !current->group)
        return 0;
    const auto& frames = current->group->animFrames;
    // Going through unsigned turns a negative position into a huge index, so the single comparison
    // rejects both ends. A finished record left in the queue can stand past its last frame.
    const size_t at = size_t(unsigned(current->position));
    return at < frames.size() ? frames[at] : 0;
}

// A looping record is never done, as its -1 is not counted down.
bool TileAnimPlayer::isDone() const
{
    return !m_current || m_current->nbPlays == 0;
}

bool TileAnimPlayer::hasLib() const
{
    return target && target->getLib();
}

double TileAnimPlayer::getEffectiveSpeed() const
{
    return speedWith(m_current);
}

// Length of a single pass at speed 1, ignoring plays and delay: 12 frames at 24 per second give
// 0.5 s.
float TileAnimPlayer::getNominalDuration() const
{
    const TileAnim* current = getCurrent();
    if (!current || frameRate == 0.0)
        return 0.0f;
    return float(double(animCount(current)) / frameRate);
}

float TileAnimPlayer::getDuration() const
{
    // Includes the linked bus, which speedWith updates first. The 0.5 s above becomes 0.25 s at
    // speed 2.
    const double s = getEffectiveSpeed();
    if (s == 0.0 || !std::isfinite(s))
        return 0.0f;
    return float(double(getNominalDuration()) / s);
}

// ---- Inspector --------------------------------------------------------------------------------

void TileAnimPlayer::im()
{
    ImGui::PushID("TileAnimPlayer");
    TileAnim* current = getCurrent();
    if (!current)
    {
        ImGui::TextUnformatted("no animation...");
        ImGui::PopID();
        return;
    }
    ImGui::Checkbox("debug", &debug);
    const int n = animCount(current);
    ImGui::Text("%d / %d", current->position + 1, n);
    ImGui::Text("Duration: %f", double(getDuration()));
    if (current->nbPlays == -1)
        ImGui::TextUnformatted("Loop");
    else
        ImGui::Text("Nb Plays: %d", current->nbPlays);

    // May write a position outside the group, such as -1 from the first frame; refresh then clamps
    // it and tells the sprite.
    const auto seek = [this](int position) {
        pause();
        if (TileAnim* c = getCurrent())
            c->position = position;
        refresh();
    };
    if (!playing && ImGui::Button(kIconPlay))
        playing = true;
    else if (playing && ImGui::Button(kIconPause))
        playing = false;
    ImGui::SameLine();
    if (ImGui::Button(kIconPrevious))
        seek(current->position - 1);
    ImGui::SameLine();
    // The current record is fetched again for each button, because the onFrame callback run by an
    // earlier seek may have emptied the queue.
    if (getCurrent() && ImGui::Button(kIconNext))
        seek(getCurrent()->position + 1);
    ImGui::SameLine();
    if (getCurrent() && ImGui::Button(kIconFirst))
        seek(0);
    ImGui::SameLine();
    if (getCurrent() && ImGui::Button(kIconLast))
        seek(animCount(getCurrent()) - 1);
    if (playing)
        ImGui::TextUnformatted("Playing");
    // Filled by start only while debug is on; entries are copies, so they outlast the pooled
    // records.
    if (!history.empty() && ImGui::TreeNode("History"))
    {
        for (TileAnim& entry : history)
            entry.im();
        ImGui::TreePop();
    }
    ImGui::PopID();
}

} // namespace rd
