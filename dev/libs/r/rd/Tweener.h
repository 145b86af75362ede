#pragma once
// Tweens drive one value of an object from a start to an end over a duration (milliseconds in,
// seconds inside), shaped by an easing curve, optionally after a delay, repeated and back and
// forth, with callbacks at start, at every step and at the end of every play. A tweener owns
// its tweens through a pool and advances them in its update; the framework keeps one global
// tweener (rs::tweener), created by the first enter-frame.
//
// Callbacks, curves and the targets' getters and setters may create, remove or finish tweens of
// the same tweener, and may destroy targets:
// - each of them runs under its tween's call-depth mark; a tween's uid is noted before the first,
//   and a step stops after any that removed or reused it (a dying target removes its tweens);
// - each phase of an update walks a snapshot, so no tween is stepped twice and tweens added
//   during the phase wait for the next update;
// - a tween removed inside one of its own callbacks goes back to the pool once that callback
//   has returned, so a running callback is never destroyed under itself;
// - a tweener deleted by one of its callbacks (or with the object that owns it) hands the tweens
//   whose callbacks run to the outermost running update or finish, which frees them once they
//   have returned and touches nothing else of the tweener;
// - a target that dies takes its tweens out of every tweener.

#include "Color.h"
#include "engine_cpp/1-texts/Str.h"
#include "rd/Agent.h"
#include "rd/Easing.h"
#include "rs/ITweenable.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace r2 {
class Node;
}

namespace rd {

class Tweener;

class Tween
{
public:
    Tween() = default;
    virtual ~Tween() = default;
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    // The reset that Tweener::remove applies, leaving the vectors and the pool alone.
    void clear();
    // Calls onEnd(target) when set; a tween of a tweener runs it under that tweener's watch, so
    // that a removal meanwhile waits for the callback to return. False when the callback removed
    // or reused the tween or deleted its tweener: nothing of either may be touched then.
    bool fireEnd();
    void im();

    // The global tween counter: each init takes its value and increments it, wrapping.
    static uint32_t& globalCounter();

    // Laid out hot first: a step reads the head of the record and nothing past the callbacks.
    bool autoReverse = false;
    int32_t uid = 0;
    // Plays still to go, the current one included; -1 repeats for ever.
    int32_t nbPlays = 1;
    int32_t var = rs::VNone;
    int32_t type = TLinear;

private:
    enum class State : uint8_t
    {
        Pooled,
        Pending,
        Running,
    };
    State m_state = State::Pooled;
    // Callbacks of this tween on the stack; a removal meanwhile waits for them to return.
    uint8_t m_callDepth = 0;
    bool m_releaseDeferred = false;
    // Made by delayFromTo: the given start survives the end of the delay.
    bool m_keepFrom = false;
    // Marks the tweens of one Pool::releaseAll while it runs.
    bool m_releasing = false;

public:
    Tweener* tweener = nullptr;
    rs::ITweenable* target = nullptr;
    double eased = 0.0;
    // Seconds.
    double duration = 0.000001;
    double elapsed = 0.0;
    double from = 0.0;
    double to = 0.0;
    // Milliseconds left while pending.
    double delay = -1.0;

    std::function<double(double)> ease;

private:
    // The built-in curve create put in ease, and ease's bytes as it left them: while ease still
    // holds those, a step calls the curve directly; anything else was assigned since, and runs
    // held out of the member.
    EaseFn m_builtInCurve = nullptr;
    unsigned char m_builtInBits[sizeof(std::function<double(double)>)] = {};

public:
    std::function<void(rs::ITweenable*)> onUpdate;
    std::function<void(rs::ITweenable*, double)> onUpdateT;
    std::function<void(rs::ITweenable*)> onStart;
    std::function<void(rs::ITweenable*)> onEnd;
    uint64_t targetUid = 0;
    Vantu::Str targetName;

private:
    friend class Tweener;
    class HeldCurve;
};

// The scene graph fills these: which targets are nodes (their uid and name), and the walk of a
// node's tree, parents before children. Unset, no target is a node.
struct TweenNodeHooks
{
    std::function<bool(rs::ITweenable* target, uint64_t& uid, Vantu::Str& name)> describe;
    std::function<void(r2::Node* root, const std::function<void(rs::ITweenable*)>& visit)> traverse;
};

class Tweener : public Agent
{
public:
    Tweener();
    ~Tweener() override;

    void update(double dt) override;
    void dispose() override;
    void im() override;
    // The developer tools' summary: tween count, pool sizes, the running tweens.
    void imStats();

    // Durations in milliseconds: negative takes defaultDuration, 0 becomes 1. Without
    // allowDuplicate, running tweens of the same target and kind are removed first. A null
    // target gives null and creates nothing.
    Tween* create(rs::ITweenable* target, int32_t var, double to, int32_t type, double durationMs, bool allowDuplicate);
    // The rotation kind takes the short way round.
    Tween* createFromTo(rs::ITweenable* target, int32_t var, double from, double to, int32_t type, double durationMs,
                        bool allowDuplicate);
    // Starts once delayMs has run out, reading its start value then.
    Tween* delay(double delayMs, rs::ITweenable* target, int32_t var, double to, int32_t type, double durationMs,
                 bool allowDuplicate);
    // Starts once delayMs has run out, from the start value given.
    Tween* delayFromTo(double delayMs, rs::ITweenable* target, int32_t var, double from, double to, int32_t type,
                       double durationMs, bool allowDuplicate);
    // The colour blended through HSV with the raw progress, through one tween of a private kind.
    Tween* createColor(rs::ITweenable* target, const r::Color& to, int32_t type, double durationMs,
                       bool allowDuplicate);
    // Four tweens on VR, VG, VB and VA; returns the VR one.
    Tween* createRGBA(rs::ITweenable* target, const r::Color& to, int32_t type, double durationMs, bool allowDuplicate);
    // A variable of the caller's, tied to a target (the tween ends with it). A null variable
    // gives null.
    Tween* createFloat(rs::ITweenable* target, float* variable, float to, int32_t type, double durationMs,
                       bool allowDuplicate);
    Tween* createDouble(rs::ITweenable* target, double* variable, double to, int32_t type, double durationMs,
                        bool allowDuplicate);

    // Pending first, then running.
    Tween* find(rs::ITweenable* target, int32_t var) const;
    bool has(rs::ITweenable* target, int32_t var) const { return find(target, var) != nullptr; }
    // No callback; a tween in neither vector (or of another tweener) is left alone.
    void remove(Tween* tween);
    void removeAll(rs::ITweenable* target);
    void removeTree(r2::Node* root);
    // Forced completion: the end value, onUpdate, onUpdateT(1), onEnd, then removal.
    void finish(rs::ITweenable* target, int32_t var);
    void finishAll(rs::ITweenable* target);
    // Walked as finish walks, but only onEnd runs before the removal: the value stays where the
    // tween left it (a move ended early so that the next one starts from here). False when a
    // callback deleted the tweener.
    bool end(rs::ITweenable* target, int32_t var);
    void clear() { dispose(); }

    // Removes the target's tweens from every tweener, silently (a target's destruction).
    static void forgetTarget(rs::ITweenable* target);
    static TweenNodeHooks& nodeHooks();

    // The tween pool: handed out last in, first out, never shrinking.
    struct Pool
    {
        Pool() = default;
        ~Pool();
        Pool(const Pool&) = delete;
        Pool& operator=(const Pool&) = delete;
        Tween* alloc();
        void release(Tween* tween);
        // Each as release would, in order, with one pass over the handed-out list. The tweens
        // are ones this pool handed out, each given once: given all of them, none is read.
        void releaseAll(const std::vector<Tween*>& tweens);

        bool pooling = true;
        std::vector<Tween*> active;
        std::vector<Tween*> pooled;
        // Releases that had to search the waiting list (an object the pool never handed out).
        uint64_t pooledSearches = 0;
    };

    double defaultDuration = 1000.0;
    Pool pool;
    std::vector<Tween*> running;
    std::vector<Tween*> pending;
    AnimBus* speedSource = nullptr;

private:
    friend class Tween;
    // The tweens of a vector as it stood when a walk began, and the first uid handed out after:
    // a tween given that uid or a later one was made (or reused) during the walk and waits for
    // the next update. Taken without reading the tweens themselves.
    struct Walk
    {
        std::vector<Tween*> tweens;
        uint32_t firstNewUid = 0;
        void take(const std::vector<Tween*>& from);
        bool madeDuring(const Tween* t) const;
    };
    // One running update or finish, on its own stack; innermost first.
    class CallFrame
    {
    public:
        explicit CallFrame(Tweener& tweener);
        ~CallFrame();
        CallFrame(const CallFrame&) = delete;
        CallFrame& operator=(const CallFrame&) = delete;
        // The tweener was deleted under this frame: nothing of it may be touched.
        bool gone() const { return m_gone; }

    private:
        friend class Tweener;
        Tweener* m_tweener;
        CallFrame* m_outer;
        // Written by the tweener's destructor, also for a frame held const.
        mutable bool m_gone = false;
        // Tweens whose callbacks ran when the tweener died, freed by the outermost frame.
        mutable std::vector<Tween*> m_orphans;
    };

    void updatePending(double dt, Walk& walk, const CallFrame& frame);
    void updateRunning(double dt, Walk& walk, const CallFrame& frame);
    void step(Tween* t, double dt, int32_t uid, const CallFrame& frame);
    void complete(Tween* t, bool forced, int32_t uid, const CallFrame& frame);
    void endOnly(Tween* t, int32_t uid, const CallFrame& frame);
    // False when a callback deleted the tweener.
    bool forceComplete(std::vector<Tween*>& list, rs::ITweenable* target, const int32_t* var, bool endOnly);
    bool fireEnd(Tween* t);
    // The target's value of t's kind becomes its start; false when the getter ended the target,
    // the tween or this tweener.
    bool readStart(Tween* t, int32_t uid, const CallFrame& frame);
    // The curve of t at q, for the inspector; false when it ended the tween or this tweener.
    bool evalCurve(Tween* t, double q, double& out);
    // False when a curve deleted this tweener.
    bool imTweens(const std::vector<Tween*>& list, const CallFrame& frame);
    bool isLive(const Tween* t, int32_t uid) const;
    template <class F>
    bool invoke(Tween* t, int32_t uid, const CallFrame& frame, F&& callback);
    void detach(Tween* t);
    void finishRelease(Tween* t);
    void moveToPending(Tween* t, double delayMs);

    Walk m_walk;
    CallFrame* m_frames = nullptr;
};

// The short-way difference of two angles: brought into [-pi, pi] in single precision. A value
// that is not finite is returned as it is.
float wrapAngle(float angle);

void traceTween(const char* label, const Tween* tween);

} // namespace rd

namespace rs {
// The framework's tweener: created by the first enter-frame, never deleted.
extern rd::Tweener* tweener;
} // namespace rs
