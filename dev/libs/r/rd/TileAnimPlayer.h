#pragma once
// Plays the animation groups of a tile library on one animated sprite. The sprite implements
// rd::IAnimated and embeds a player; the player keeps a queue of pooled rd::TileAnim records,
// advances the front one by elapsed time at its frame rate times the effective speed (the
// library's speed, a linked rd::SpeedBus, its own speed and the record's), tells the sprite
// which position to show, counts plays, moves on through the queue, and reports frame changes
// and ends through callbacks and two signals. Main thread only.
//
// Beyond the plain rules:
// - the library's speed is applied here and only here, so an animation's rate follows it
//   linearly whatever sprite plays it;
// - onFrame always receives a position of the current animation, also when one starts (0);
// - a record queued onto an empty queue starts at once, so the sprite switches to its group
//   before its first frame change instead of stepping through the previous group's frames;
// - any callback or signal handler may stop, replace, clear or destroy the player (or its
//   owner): the step checks after each one, touches nothing of a destroyed player, and ends
//   when the record it was advancing has been taken away;
// - copies of records keep their group and both callbacks, so copied players play their
//   animations to full length;
// - a position that has passed the end of its group ends the play as reaching it does, the
//   debug history keeps the last kMaxHistory starts, and durations of a zero rate are 0.

#include "engine_cpp/1-texts/Str.h"
#include "rd/Sig.h"
#include "rd/SpeedBus.h"
#include "rd/TileLib.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rd {

struct TileGroup;
class TileAnimPlayer;

// Players and pooled records start on a line of this size: a step that moves no frame then
// reads one line of each.
inline constexpr size_t kAnimLineBytes = 64;

// What an animated sprite offers its player.
class IAnimated
{
public:
    virtual ~IAnimated() = default;
    // Shows the frame at that position of the current animation.
    virtual void setFrame(int position) = 0;
    virtual int getFrame() = 0;
    // The sprite's dispose (which disposes its player too); the player never calls it.
    virtual void finish() = 0;
    // Null when the sprite has none.
    virtual TileLib* getLib() = 0;
    // A null library keeps the sprite's own; switches to the named group and shows the position.
    virtual void set(TileLib* lib, const char* anim, int position, bool stopFirst) = 0;
};

// One queued animation; pooled (rd::Pools::tileAnim), reset on its way back.
class TileAnim
{
public:
    using Callback = std::function<bool(TileAnimPlayer*)>;

    TileAnim() = default;
    TileAnim(const TileAnim& other);
    TileAnim& operator=(const TileAnim& other);
    ~TileAnim() = default;

    void reset();
    void set(const char* animName, TileGroup* animGroup, int pos, double acc, int plays, bool onHold, float animSpeed);
    void im();

    // What every step reads comes first, in the record's first 48 bytes.
    double accumulator = 0.0;
    // Milliseconds counted down before the animation advances.
    double delay = 0.0;
    double speed = 1.0;
    TileGroup* group = nullptr;
    int position = 0;
    // Plays still to run; -1 loops for ever.
    int nbPlays = 0;
    bool hold = false;
    // One-shot: taken off the record before being called; true means the callback has
    // rearranged the player and the step must end.
    Callback onLoop;
    Callback onEnd;
    // rs::Timer::getTimeStamp when it was queued.
    double queuedAt = 0.0;
    Vantu::Str libName;
    Vantu::Str name;

private:
    void copyPlayState(const TileAnim& other);
};

// Made on first request.
struct TileAnimSignals
{
    TileAnimPlayer* owner = nullptr;
    Sig frameChanged;
    Sig animEnded;
};

class alignas(kAnimLineBytes) TileAnimPlayer
{
public:
    using Callback = TileAnim::Callback;

    static constexpr double kDefaultFrameRate = 24.0;
    static constexpr double kMinimumSpeed = 0.4;
    static constexpr size_t kMaxHistory = 256;

    explicit TileAnimPlayer(IAnimated* target = nullptr);
    // Players are copied with assign or copyFrom, which say what a copy keeps.
    TileAnimPlayer(const TileAnimPlayer&) = delete;
    TileAnimPlayer& operator=(const TileAnimPlayer&) = delete;
    virtual ~TileAnimPlayer();

    // ---- Lifetime ----
    // For pool reuse of the owner: unlinked, active, stopped, empty, without handlers.
    void reset();
    void dispose();
    // The other's play state, queue (as pooled copies), bus, frame rate, speed, onFrame and
    // library; target, signals, debug and history stay. onFrame's captures are the other's.
    void assign(const TileAnimPlayer& other);
    // The other's switches, frame rate, speed and library; copies of its queue are appended.
    void copyFrom(const TileAnimPlayer& other);

    // ---- Playing ----
    TileAnimPlayer& play(const char* name, int nbPlays = 1, bool queue = false);
    TileAnimPlayer& chain(const char* name);
    TileAnimPlayer& chainLoop(const char* name);
    TileAnimPlayer& playLoop(const char* name);
    // On the last queued record; nothing on an empty queue.
    TileAnimPlayer& loop();
    TileAnimPlayer& setNbPlays(int n);
    void stop();
    void next();
    void pause() { playing = false; }
    void resume() { playing = true; }
    void enable() { active = true; }
    void disable() { active = false; }
    // Inline: most updates only gather time, and those read nothing past the player's and the
    // record's first line. A linked bus takes the out-of-line path, which updates it.
    void update(double elapsedSeconds)
    {
        if (!active)
            return;
        TileAnim* record = m_current;
        if (!record || !playing || record->hold || record->delay > 0.0 || bus) [[unlikely]]
        {
            updateOther(elapsedSeconds);
            return;
        }
        record->accumulator += elapsedSeconds * frameRate * scaledSpeed(lib ? lib->speed : 1.0, record);
        // Nothing else to do: the queue did not change, so active stays.
        if (record->accumulator > 1.0)
            stepFrames(record);
    }
    // A random position of the current animation (shown from the next frame change on).
    void unsync();

    // ---- Seeking (the sprite is told at once, onFrame runs, the signals do not) ----
    void refresh();
    void setFrame(int position);
    void gotoFrameNumber(int frameNumber);

    // ---- Callbacks ----
    // On the last record; with an empty queue called at once (its answer ignored).
    void setOnEnd(Callback callback);
    void setOnLoop(Callback callback);
    // Runs after the last record's onEnd; dropped with an empty queue.
    void addOnEnd(Callback callback);
    TileAnimSignals& getSignals();

    // ---- Queries ----
    TileAnim* getCurrent() const { return m_current; }
    TileAnim* getLast() const { return queue.empty() ? nullptr : queue.back(); }
    bool hasAnim() const { return !queue.empty(); }
    int getPosition() const;
    int getFrameNumber() const;
    bool isDone() const;
    bool hasLib() const;
    // Library, bus, own and current record's speed, at least kMinimumSpeed with minSpeed.
    double getEffectiveSpeed() const;
    float getDuration() const;
    float getDurationMs() const { return getDuration() * 1000.0f; }
    float getNominalDuration() const;
    float getNominalDurationMs() const { return getNominalDuration() * 1000.0f; }

    void im();

    // ---- Members ----
    // What a step reads comes first: what every step reads fills the first 64 bytes, what a
    // frame change reads the next 56.
    bool debug = false;
    bool active = true;
    bool keepActive = false;
    bool playing = false;
    bool minSpeed = false;
    double frameRate = kDefaultFrameRate;
    double speed = 1.0;
    TileLib* lib = nullptr;
    SpeedBus* bus = nullptr;

private:
    // The queue's front (null for an empty queue), kept by every change of the queue: a step
    // reads it here instead of through the queue's own block.
    TileAnim* m_current = nullptr;

public:
    IAnimated* target = nullptr;

private:
    struct StepFrame;
    std::unique_ptr<TileAnimSignals> m_signals;
    StepFrame* m_steps = nullptr;

public:
    std::function<void(int)> onFrame;
    // The front is the current animation; the records are the player's, and only the player
    // changes the queue.
    std::vector<TileAnim*> queue;
    std::vector<TileAnim> history;

private:
    // One running update, on its own stack. The destructor marks every frame destroyed, and
    // a record leaving the queue marks them moved: a step holding one must not use it again.
    // One byte, so a step checks both at once after each call out.
    enum StepMark : uint8_t
    {
        kStepUntouched = 0,
        kStepFrontMoved = 1u << 0,
        kStepDestroyed = 1u << 1,
    };
    struct StepFrame
    {
        StepFrame* outer = nullptr;
        uint8_t marks = kStepUntouched;
        bool destroyed() const { return (marks & kStepDestroyed) != 0; }
    };
    class StepGuard;

    // How a step goes on after one of its parts: on as planned (Same), to the end-of-step
    // check (Continue), out at once (EndedEarly: a delay, or a callback that answered true),
    // or out without touching anything (Destroyed).
    enum class Step
    {
        Same,
        Continue,
        EndedEarly,
        Destroyed,
    };

    void start(TileAnim* record);
    void frontChanged() { m_current = queue.empty() ? nullptr : queue.front(); }
    // Tells every running step of this player (normally none) what happened to it.
    void markRunningSteps(uint8_t mark)
    {
        for (StepFrame* f = m_steps; f; f = f->outer)
            f->marks |= mark;
    }
    void releaseRecords();
    void popFront();
    void addCopiesOf(const TileAnimPlayer& other);
    // Stores the position and tells the sprite and onFrame; nothing on an empty queue.
    void show(int position);
    static int animCount(const TileAnim* record);
    static void countDownDelay(TileAnim* record, double elapsed);
    // The effective speed while that record is the current one (null for none).
    double speedWith(const TileAnim* current) const
    {
        double s = lib ? lib->speed : 1.0;
        if (bus)
        {
            bus->update();
            s *= bus->finalSpeed;
        }
        return scaledSpeed(s, current);
    }
    // The library's (and bus's) factor s times the player's and the record's speed, floored
    // with minSpeed.
    double scaledSpeed(double s, const TileAnim* current) const
    {
        s *= speed * (current ? current->speed : 1.0);
        if (minSpeed && s < kMinimumSpeed)
            s = kMinimumSpeed;
        return s;
    }
    // The update of a player without a running record, on hold, paused, counting down or
    // linked to a bus.
    void updateOther(double elapsed);
    // The gathered time has passed a frame: the positions it moves through, then the check
    // for an emptied queue.
    void stepFrames(TileAnim* record);
    // The positions the gathered time moves through, with what each change calls.
    Step advance(TileAnim* record, StepFrame& frame);
    // The front record has played out: the end signal, its onEnd, then the next record.
    Step finish(TileAnim* record, StepFrame& frame);
    static Step afterCallback(const StepFrame& frame, bool answeredTrue);
    void callOnFrame(int position)
    {
        if (onFrame)
            callOnFrameCopy(position);
    }
    void callOnFrameCopy(int position);
};

} // namespace rd
