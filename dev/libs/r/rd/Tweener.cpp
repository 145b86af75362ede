#include "rd/Tweener.h"
#include "rd/LuaLifetime.h"

#include "rs/HeldCall.h"
#include "rs/PoolPoison.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace rs {
rd::Tweener* tweener = nullptr;
}

namespace rd {

namespace {

constexpr float kPiF = 3.14159265358979323846f;
constexpr float kTwoPiF = 6.28318530717958647692f;
// Beyond this the wrap reduces in one step: subtracting 2 pi from a huge float changes nothing.
constexpr float kWrapLoopLimit = 1024.0f;

// Every live tweener, so that a dying target leaves them all. Never destroyed: targets may die
// during static destruction.
std::vector<Tweener*>& tweeners()
{
    static std::vector<Tweener*>* list = new std::vector<Tweener*>();
    return *list;
}

// Searched from the newest end: the update walks from there, so tweens ending in one frame,
// and a tween removed just after it was made, are found at once and erased without a shift.
bool eraseOne(std::vector<Tween*>& list, const Tween* t)
{
    for (size_t i = list.size(); i-- > 0;)
    {
        if (list[i] == t)
        {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// A tween's callbacks run held out of their member: one that installs another in its own place
// (a chain of stages) lives until it returns. The tween itself outlives the call under its
// call-depth mark.
using HeldCallback = rs::HeldCall<void(rs::ITweenable*)>;
using HeldCallbackT = rs::HeldCall<void(rs::ITweenable*, double)>;

// A tween's curve is the tween maker's code and may install another in its own place: any curve
// but the built-in one create gave runs held out of its member, so that a replaced one lives
// until it returns.
[[gnu::noinline]] double runHeldCurve(std::function<double(double)>& ease, double q)
{
    rs::HeldCall<double(double)> curve(ease);
    return curve(q);
}

} // namespace

// Whether ease still holds the bytes create left there is one compare, cheaper than asking the
// member what it holds (a call through it). Equal bytes are the same handler holding the same
// function pointer, so the built-in curve is what ease holds; any assignment since (a curve of
// the caller's, a held call's stand-in) shows as other bytes.
class Tween::HeldCurve
{
public:
    explicit HeldCurve(Tween& t) : m_tween(t) {}
    double operator()(double q)
    {
        if (m_tween.m_builtInCurve && std::memcmp(static_cast<const void*>(&m_tween.ease), m_tween.m_builtInBits,
                                                  sizeof(m_tween.m_builtInBits)) == 0)
            return m_tween.m_builtInCurve(q);
        return runHeldCurve(m_tween.ease, q);
    }

private:
    Tween& m_tween;
};

namespace {

int32_t validType(int32_t type)
{
    if (type >= 0 && type < TTypeCount)
        return type;
    easing(type); // warns once
    return TLinear;
}

} // namespace

// --- Tween -------------------------------------------------------------------------------------

uint32_t& Tween::globalCounter()
{
    static uint32_t counter = 0;
    return counter;
}

void Tween::clear()
{
    var = rs::VNone;
    nbPlays = 1;
    eased = 0.0;
    duration = 0.000001;
    from = 0.0;
    to = 0.0;
    autoReverse = false;
    target = nullptr;
    onStart = nullptr;
    onUpdate = nullptr;
    onUpdateT = nullptr;
    onEnd = nullptr;
    ease = nullptr;
    m_builtInCurve = nullptr;
    m_keepFrom = false;
}

bool Tween::fireEnd()
{
    if (!onEnd)
        return true;
    if (tweener && m_state != State::Pooled)
        return tweener->fireEnd(this);
    // Not a tweener's: run from a copy, so that a clear meanwhile leaves the running one alone.
    const std::function<void(rs::ITweenable*)> end = onEnd;
    end(target);
    return true;
}

void Tween::im()
{
    // Everything shown is read before the curve runs: the curve may end this tween, its target or
    // its tweener, and nothing of them is touched after it.
    const double q = duration > 0.0 ? elapsed / duration : 0.0;
    const double start = from;
    const double end = to;
    const int32_t kind = var;
    const void* const shownTarget = target;
    const double seconds = duration;
    const bool reverses = autoReverse;
    const int32_t plays = nbPlays;
    const uint64_t shownUid = targetUid;
    const Vantu::Str shownName = targetName;
    const double shownEased = eased;
    const double shownDelay = delay;
    double value = start;
    if (ease)
    {
        double curve = 0.0;
        if (tweener && m_state != State::Pooled)
        {
            if (tweener->evalCurve(this, q, curve))
                value = (end - start) * curve + start;
        }
        else
        {
            // Not a tweener's: run from a copy, so that a clear meanwhile leaves the running one alone.
            const std::function<double(double)> own = ease;
            value = (end - start) * own(q) + start;
        }
    }
    ImGui::Text("%s", rs::varName(kind));
    ImGui::SameLine();
    ImGui::Text("%.2f", value);
    if (shownTarget)
    {
        ImGui::SameLine();
        ImGui::Text("Parent : %p", shownTarget);
    }
    ImGui::Text("To %.2f", end);
    ImGui::Text("From %.2f", start);
    ImGui::Text("Dur %.2f ms", seconds * 1000.0);
    ImGui::Text("%s: %s", "Auto Reverse", reverses ? "true" : "false");
    ImGui::Text("%s: %d", "Nb Plays", plays);
    ImGui::Text("%s: %llu", "Target Value", static_cast<unsigned long long>(shownUid));
    ImGui::Text("%s: %s", "Target Name", shownName.c_str());
    ImGui::Text("n %f / ln %.2f", shownEased, q);
    if (shownDelay > 0.0)
        ImGui::Text("Delay %.2f ms", shownDelay);
    ImGui::Separator();
}

// --- Pool --------------------------------------------------------------------------------------

Tweener::Pool::~Pool()
{
    pooling = false;
    for (Tween* t : pooled)
    {
        rs::poolPoison::unpoisonObject(t);
        lua::objectEnded(t);
        delete t;
    }
    pooled.clear();
}

Tween* Tweener::Pool::alloc()
{
    if (!pooling)
        return new Tween();
    Tween* t = rs::poolPoison::take<Tween>(pooled);
    if (!t)
        t = new Tween();
    active.push_back(t);
    return t;
}

void Tweener::Pool::release(Tween* t)
{
    // A script's handle of a finished tween must not reach the next tween made in its place.
    lua::objectEnded(t);
    // The most recent hand-outs are released most often.
    for (size_t i = active.size(); i-- > 0;)
    {
        if (active[i] == t)
        {
            // Handed out, so not waiting as well: no search of the waiting list.
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
            pooled.push_back(t);
            rs::poolPoison::poisonObject(t);
            return;
        }
    }
    ++pooledSearches;
    if (std::find(pooled.begin(), pooled.end(), t) == pooled.end())
    {
        pooled.push_back(t);
        rs::poolPoison::poisonObject(t);
    }
}

void Tweener::Pool::releaseAll(const std::vector<Tween*>& tweens)
{
    if (tweens.empty())
        return;
    for (Tween* t : tweens)
        lua::objectEnded(t);
    // Every tween of a tweener's vectors was handed out by its pool: as many as it handed out
    // are all of them, so the handed-out list empties without marking or reading any.
    if (pooling && tweens.size() == active.size())
    {
        active.clear();
        pooled.insert(pooled.end(), tweens.begin(), tweens.end());
        for (Tween* t : tweens)
            rs::poolPoison::poisonObject(t);
        return;
    }
    for (Tween* t : tweens)
        t->m_releasing = true;
    const auto handedOut = std::remove_if(active.begin(), active.end(), [](Tween* t) { return t->m_releasing; });
    const size_t found = static_cast<size_t>(active.end() - handedOut);
    active.erase(handedOut, active.end());
    for (Tween* t : tweens)
    {
        t->m_releasing = false;
        // Every one was handed out unless the pool missed some (made while not pooling).
        if (found == tweens.size() || std::find(pooled.begin(), pooled.end(), t) == pooled.end())
        {
            pooled.push_back(t);
            rs::poolPoison::poisonObject(t);
        }
    }
    pooledSearches += tweens.size() - found;
}

// --- Tweener: life -------------------------------------------------------------------------------

Tweener::Tweener() : Agent(nullptr)
{
    setNameWithUid("Tweener");
    tweeners().push_back(this);
}

Tweener::CallFrame::CallFrame(Tweener& tweener) : m_tweener(&tweener), m_outer(tweener.m_frames)
{
    tweener.m_frames = this;
}

Tweener::CallFrame::~CallFrame()
{
    if (!m_gone)
    {
        m_tweener->m_frames = m_outer;
        return;
    }
    // Every callback has returned once the outermost frame goes.
    for (Tween* t : m_orphans)
    {
        lua::objectEnded(t);
        delete t;
    }
}

Tweener::~Tweener()
{
    dispose();
    if (m_frames)
    {
        // Deleted by one of its own callbacks: the tweens whose callbacks still run go to the
        // outermost frame, and every frame stops at once.
        CallFrame* outermost = m_frames;
        for (CallFrame* f = m_frames; f; f = f->m_outer)
        {
            f->m_gone = true;
            outermost = f;
        }
        std::vector<Tween*>& active = pool.active;
        const auto running = [](const Tween* t) { return t->m_callDepth > 0; };
        std::copy_if(active.begin(), active.end(), std::back_inserter(outermost->m_orphans), running);
        active.erase(std::remove_if(active.begin(), active.end(), running), active.end());
        m_frames = nullptr;
    }
    std::vector<Tweener*>& list = tweeners();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

TweenNodeHooks& Tweener::nodeHooks()
{
    static TweenNodeHooks* hooks = new TweenNodeHooks();
    return *hooks;
}

void Tweener::forgetTarget(rs::ITweenable* target)
{
    for (Tweener* t : tweeners())
    {
        if (target->m_tweenCount == 0)
            break;
        t->removeAll(target);
    }
}

// --- Tweener: creation ---------------------------------------------------------------------------

Tween* Tweener::create(rs::ITweenable* target, int32_t var, double to, int32_t type, double durationMs,
                       bool allowDuplicate)
{
    if (!target)
        return nullptr;
    if (durationMs < 0.0)
        durationMs = defaultDuration;
    else if (durationMs == 0.0)
        durationMs = 1.0;
    if (!allowDuplicate)
    {
        for (size_t i = running.size(); i-- > 0;)
        {
            if (i < running.size() && running[i]->target == target && running[i]->var == var)
                remove(running[i]);
        }
    }
    const int32_t curve = validType(type);

    Tween* t = pool.alloc();
    t->ease = easingTable[curve];
    t->m_builtInCurve = easingTable[curve];
    std::memcpy(t->m_builtInBits, static_cast<const void*>(&t->ease), sizeof(t->m_builtInBits));
    t->target = target;
    t->targetUid = 0;
    t->targetName.clear();
    if (nodeHooks().describe)
        nodeHooks().describe(target, t->targetUid, t->targetName);
    t->var = var;
    t->eased = 0.0;
    t->elapsed = 0.0;
    t->duration = durationMs * 0.001;
    t->from = 0.0;
    t->to = to;
    t->type = curve;
    t->nbPlays = 1;
    t->autoReverse = false;
    t->onStart = nullptr;
    t->onUpdate = nullptr;
    t->onUpdateT = nullptr;
    t->onEnd = nullptr;
    // Unsigned, so that the counter wraps without undefined behaviour.
    t->uid = static_cast<int32_t>(Tween::globalCounter()++);
    t->delay = 0.0;
    t->tweener = this;
    t->m_keepFrom = false;
    t->m_releaseDeferred = false;
    t->m_state = Tween::State::Running;
    ++target->m_tweenCount;
    // The start is the target's own getter, which may end the target, the new tween or this
    // tweener: the tween waits among the pending meanwhile, where a removal finds it and no
    // nested update steps it.
    pending.push_back(t);
    const CallFrame frame(*this);
    if (!readStart(t, t->uid, frame))
        return nullptr;
    eraseOne(pending, t);
    running.push_back(t);
    return t;
}

Tween* Tweener::createFromTo(rs::ITweenable* target, int32_t var, double from, double to, int32_t type,
                             double durationMs, bool allowDuplicate)
{
    Tween* t = create(target, var, to, type, durationMs, allowDuplicate);
    if (!t)
        return nullptr;
    if (var == rs::VRotation)
        t->from = to - static_cast<double>(wrapAngle(static_cast<float>(to - from)));
    else
        t->from = from;
    return t;
}

void Tweener::moveToPending(Tween* t, double delayMs)
{
    eraseOne(running, t);
    pending.push_back(t);
    t->m_state = Tween::State::Pending;
    t->delay = delayMs;
}

Tween* Tweener::delay(double delayMs, rs::ITweenable* target, int32_t var, double to, int32_t type, double durationMs,
                      bool allowDuplicate)
{
    Tween* t = create(target, var, to, type, durationMs, allowDuplicate);
    if (t)
        moveToPending(t, delayMs);
    return t;
}

Tween* Tweener::delayFromTo(double delayMs, rs::ITweenable* target, int32_t var, double from, double to, int32_t type,
                            double durationMs, bool allowDuplicate)
{
    Tween* t = createFromTo(target, var, from, to, type, durationMs, allowDuplicate);
    if (!t)
        return nullptr;
    moveToPending(t, delayMs);
    t->m_keepFrom = true;
    return t;
}

Tween* Tweener::createColor(rs::ITweenable* target, const r::Color& to, int32_t type, double durationMs,
                            bool allowDuplicate)
{
    if (!target)
        return nullptr;
    // A kind that no object owns: custom value 0 is a camera coordinate or a shader value.
    Tween* t = create(target, rs::kVarColor, 0.0, type, durationMs, allowDuplicate);
    if (!t)
        return nullptr;
    // Each read is the target's getter, which may end the target, the tween or this tweener.
    const CallFrame frame(*this);
    const int32_t uid = t->uid;
    double channels[4] = {0.0, 0.0, 0.0, 0.0};
    const int32_t kinds[4] = {rs::VR, rs::VG, rs::VB, rs::VA};
    for (int i = 0; i < 4; ++i)
    {
        double& into = channels[i];
        const int32_t kind = kinds[i];
        if (!invoke(t, uid, frame, [target, kind, &into] { into = target->getValue(kind); }))
            return nullptr;
    }
    const r::Color start(static_cast<float>(channels[0]), static_cast<float>(channels[1]),
                         static_cast<float>(channels[2]), static_cast<float>(channels[3]));
    // Each write is the target's setter, which may end the target or this tween: the rest are
    // written only while the tween still drives the target (a dying target takes its tweens out).
    // The tween outlives the call under its call-depth mark.
    t->onUpdateT = [start, to, t, uid, kinds](rs::ITweenable* obj, double p) {
        const r::Color c = r::Color::blendHSV(start, to, static_cast<float>(p));
        const float values[4] = {c.r, c.g, c.b, c.a};
        for (int i = 0; i < 4 && t->uid == uid && t->m_state != Tween::State::Pooled; ++i)
            obj->setValue(kinds[i], values[i]);
    };
    return t;
}

Tween* Tweener::createRGBA(rs::ITweenable* target, const r::Color& to, int32_t type, double durationMs,
                           bool allowDuplicate)
{
    if (!target)
        return nullptr;
    // A null from create: the target's getter ended the target or this tweener, so stop there.
    Tween* red = create(target, rs::VR, to.r, type, durationMs, allowDuplicate);
    if (!red || !create(target, rs::VG, to.g, type, durationMs, allowDuplicate) ||
        !create(target, rs::VB, to.b, type, durationMs, allowDuplicate) ||
        !create(target, rs::VA, to.a, type, durationMs, allowDuplicate))
        return nullptr;
    return red;
}

Tween* Tweener::createFloat(rs::ITweenable* target, float* variable, float to, int32_t type, double durationMs,
                            bool allowDuplicate)
{
    if (!variable)
        return nullptr;
    Tween* t = create(target, rs::kVarPointer, to, TLinear, durationMs, allowDuplicate);
    if (!t)
        return nullptr;
    t->from = 0.0;
    const float start = *variable;
    const int32_t curve = validType(type);
    t->onUpdateT = [variable, start, to, curve](rs::ITweenable*, double p) {
        *variable = static_cast<float>(start + (to - start) * easingTable[curve](p));
    };
    return t;
}

Tween* Tweener::createDouble(rs::ITweenable* target, double* variable, double to, int32_t type, double durationMs,
                             bool allowDuplicate)
{
    if (!variable)
        return nullptr;
    Tween* t = create(target, rs::kVarPointer, to, TLinear, durationMs, allowDuplicate);
    if (!t)
        return nullptr;
    t->from = 0.0;
    const double start = *variable;
    const int32_t curve = validType(type);
    t->onUpdateT = [variable, start, to, curve](rs::ITweenable*, double p) {
        *variable = start + (to - start) * easingTable[curve](p);
    };
    return t;
}

// --- Tweener: queries and removal ----------------------------------------------------------------

Tween* Tweener::find(rs::ITweenable* target, int32_t var) const
{
    for (Tween* t : pending)
    {
        if (t->target == target && t->var == var)
            return t;
    }
    for (Tween* t : running)
    {
        if (t->target == target && t->var == var)
            return t;
    }
    return nullptr;
}

// Out of its vector and off its target; the tween is no longer live.
void Tweener::detach(Tween* t)
{
    // A running tween is in neither vector while its onStart runs.
    if (t->m_state != Tween::State::Running || !eraseOne(running, t))
        eraseOne(pending, t);
    if (t->target && t->target->m_tweenCount > 0)
        --t->target->m_tweenCount;
    t->m_state = Tween::State::Pooled;
}

void Tweener::finishRelease(Tween* t)
{
    t->clear();
    pool.release(t);
}

void Tweener::remove(Tween* t)
{
    if (!t || t->tweener != this || t->m_state == Tween::State::Pooled)
        return;
    detach(t);
    if (t->m_callDepth > 0)
        t->m_releaseDeferred = true;
    else
        finishRelease(t);
}

void Tweener::removeAll(rs::ITweenable* target)
{
    for (size_t i = running.size(); i-- > 0;)
    {
        if (i < running.size() && running[i]->target == target)
            remove(running[i]);
    }
    for (size_t i = pending.size(); i-- > 0;)
    {
        if (i < pending.size() && pending[i]->target == target)
            remove(pending[i]);
    }
}

void Tweener::removeTree(r2::Node* root)
{
    if (!root || !nodeHooks().traverse)
        return;
    nodeHooks().traverse(root, [this](rs::ITweenable* node) { removeAll(node); });
}

void Tweener::dispose()
{
    // One pass over the pool for all of them, in the order single releases would give.
    std::vector<Tween*> released;
    released.reserve(pending.size() + running.size());
    for (std::vector<Tween*>* list : {&pending, &running})
    {
        for (Tween* t : *list)
        {
            if (t->target && t->target->m_tweenCount > 0)
                --t->target->m_tweenCount;
            t->m_state = Tween::State::Pooled;
            if (t->m_callDepth > 0)
                t->m_releaseDeferred = true;
            else
                released.push_back(t);
        }
        list->clear();
    }
    pool.releaseAll(released);
}

bool Tweener::forceComplete(std::vector<Tween*>& list, rs::ITweenable* target, const int32_t* var, bool endOnly)
{
    const CallFrame frame(*this);
    struct WalkEntry
    {
        Tween* tween;
        int32_t uid;
    };
    std::vector<WalkEntry> walk;
    for (Tween* t : list)
    {
        if (t->target == target && (!var || t->var == *var))
            walk.push_back({t, t->uid});
    }
    for (size_t i = walk.size(); i-- > 0;)
    {
        if (!isLive(walk[i].tween, walk[i].uid))
            continue;
        if (endOnly)
            this->endOnly(walk[i].tween, walk[i].uid, frame);
        else
            complete(walk[i].tween, true, walk[i].uid, frame);
        if (frame.gone())
            return false;
    }
    return true;
}

void Tweener::finish(rs::ITweenable* target, int32_t var)
{
    if (forceComplete(running, target, &var, false))
        forceComplete(pending, target, &var, false);
}

void Tweener::finishAll(rs::ITweenable* target)
{
    if (forceComplete(running, target, nullptr, false))
        forceComplete(pending, target, nullptr, false);
}

bool Tweener::end(rs::ITweenable* target, int32_t var)
{
    return forceComplete(running, target, &var, true) && forceComplete(pending, target, &var, true);
}

bool Tweener::fireEnd(Tween* t)
{
    const CallFrame frame(*this);
    return invoke(t, t->uid, frame, [t] {
        HeldCallback onEnd(t->onEnd);
        onEnd(t->target);
    });
}

// --- Tweener: the step ---------------------------------------------------------------------------

bool Tweener::isLive(const Tween* t, int32_t uid) const
{
    return t->uid == uid && t->m_state != Tween::State::Pooled && t->tweener == this;
}

// Runs one callback of t; false when the step must stop there (t was removed or reused, or the
// tweener deleted).
template <class F>
bool Tweener::invoke(Tween* t, int32_t uid, const CallFrame& frame, F&& callback)
{
    ++t->m_callDepth;
    callback();
    --t->m_callDepth;
    if (frame.gone())
        return false;
    if (t->m_callDepth == 0 && t->m_releaseDeferred)
    {
        t->m_releaseDeferred = false;
        finishRelease(t);
        return false;
    }
    return isLive(t, uid);
}

void Tweener::Walk::take(const std::vector<Tween*>& from)
{
    tweens.assign(from.begin(), from.end());
    firstNewUid = Tween::globalCounter();
}

bool Tweener::Walk::madeDuring(const Tween* t) const
{
    // Unsigned, so that the comparison holds across the counter's wrap.
    return static_cast<uint32_t>(t->uid) - firstNewUid < Tween::globalCounter() - firstNewUid;
}

void Tweener::update(double dt)
{
    if (speedSource)
        dt *= speedSource->speed;
    const CallFrame frame(*this);
    // A callback that updates this tweener again walks a vector of its own.
    Walk walk;
    walk.tweens.swap(m_walk.tweens);
    updatePending(dt, walk, frame);
    if (frame.gone())
        return;
    updateRunning(dt, walk, frame);
    if (frame.gone())
        return;
    walk.tweens.clear();
    m_walk.tweens.swap(walk.tweens);
}

void Tweener::updatePending(double dt, Walk& walk, const CallFrame& frame)
{
    walk.take(pending);
    for (size_t i = walk.tweens.size(); i-- > 0 && !frame.gone();)
    {
        Tween* t = walk.tweens[i];
        if (t->m_state != Tween::State::Pending || t->tweener != this || walk.madeDuring(t))
            continue;
        const int32_t uid = t->uid;
        if (!t->target)
        {
            // Cleared by hand while pending: nothing left to drive.
            remove(t);
            continue;
        }
        t->delay -= dt * 1000.0;
        if (t->delay > 0.0)
            continue;
        // Running from here, yet among the pending until its start is read: onStart and the
        // target's getter may end the target, the tween or this tweener, and a removal meanwhile
        // finds it there while no nested update steps it.
        t->m_state = Tween::State::Running;
        if (t->onStart && !invoke(t, uid, frame, [t] {
                HeldCallback onStart(t->onStart);
                onStart(t->target);
            }))
            continue;
        if (!t->m_keepFrom && !readStart(t, uid, frame))
            continue;
        eraseOne(pending, t);
        running.push_back(t);
    }
}

void Tweener::updateRunning(double dt, Walk& walk, const CallFrame& frame)
{
    walk.take(running);
    for (size_t i = walk.tweens.size(); i-- > 0 && !frame.gone();)
    {
        Tween* t = walk.tweens[i];
        if (t->m_state == Tween::State::Running && t->tweener == this && !walk.madeDuring(t))
            step(t, dt, t->uid, frame);
    }
}

// The curve and the target's setter are code of the tween's maker: each runs under the tween's
// call-depth mark, and the step stops once either ended the target, the tween or this tweener.
void Tweener::step(Tween* t, double dt, int32_t uid, const CallFrame& frame)
{
    if (!t->target || !t->ease)
    {
        // Cleared by hand while running: nothing left to drive.
        remove(t);
        return;
    }
    t->elapsed += dt;
    const double p = t->elapsed / t->duration;
    double eased = 0.0;
    if (!invoke(t, uid, frame, [t, p, &eased] {
            Tween::HeldCurve ease(*t);
            eased = ease(p);
        }))
        return;
    t->eased = eased;
    if (!(p < 1.0))
    {
        complete(t, false, uid, frame);
        return;
    }
    if (!invoke(t, uid, frame, [t] { t->target->setValue(t->var, (t->to - t->from) * t->eased + t->from); }))
        return;
    if (t->onUpdate && !invoke(t, uid, frame, [t] {
            HeldCallback onUpdate(t->onUpdate);
            onUpdate(t->target);
        }))
        return;
    if (t->onUpdateT)
        invoke(t, uid, frame, [t, p] {
            HeldCallbackT onUpdateT(t->onUpdateT);
            onUpdateT(t->target, p);
        });
}

void Tweener::complete(Tween* t, bool forced, int32_t uid, const CallFrame& frame)
{
    if (!t->target || !t->ease)
    {
        remove(t);
        return;
    }
    double end = 0.0;
    if (!invoke(t, uid, frame, [t, &end] {
            Tween::HeldCurve ease(*t);
            end = ease(1.0);
        }))
        return;
    if (!invoke(t, uid, frame, [t, end] { t->target->setValue(t->var, (t->to - t->from) * end + t->from); }))
        return;
    if (t->onUpdate && !invoke(t, uid, frame, [t] {
            HeldCallback onUpdate(t->onUpdate);
            onUpdate(t->target);
        }))
        return;
    if (t->onUpdateT && !invoke(t, uid, frame, [t] {
            HeldCallbackT onUpdateT(t->onUpdateT);
            onUpdateT(t->target, 1.0);
        }))
        return;
    if (t->onEnd && !invoke(t, uid, frame, [t] {
            HeldCallback onEnd(t->onEnd);
            onEnd(t->target);
        }))
        return;
    if (forced || (t->nbPlays != -1 && t->nbPlays <= 1))
    {
        remove(t);
        return;
    }
    if (t->nbPlays != -1)
        --t->nbPlays;
    t->elapsed = 0.0;
    if (t->autoReverse)
        std::swap(t->from, t->to);
}

bool Tweener::readStart(Tween* t, int32_t uid, const CallFrame& frame)
{
    double start = 0.0;
    if (!invoke(t, uid, frame, [t, &start] { start = t->target->getValue(t->var); }))
        return false;
    t->from = start;
    return true;
}

bool Tweener::evalCurve(Tween* t, double q, double& out)
{
    const CallFrame frame(*this);
    return invoke(t, t->uid, frame, [t, q, &out] {
        Tween::HeldCurve ease(*t);
        out = ease(q);
    });
}

void Tweener::endOnly(Tween* t, int32_t uid, const CallFrame& frame)
{
    if (t->onEnd && !invoke(t, uid, frame, [t] {
            HeldCallback onEnd(t->onEnd);
            onEnd(t->target);
        }))
        return;
    remove(t);
}

// --- Debug ---------------------------------------------------------------------------------------

void Tweener::im()
{
    if (speedSource)
        ImGui::DragScalar("speed", ImGuiDataType_Double, &speedSource->speed, 0.01f);
    else
        ImGui::Text("No linked bus");
    // A tween's curve runs while it is shown, and may end tweens or this tweener: each list is
    // walked from a snapshot, and the trees are closed even when the tweener is gone.
    const CallFrame frame(*this);
    if (ImGui::TreeNodeEx("delayed", ImGuiTreeNodeFlags_DefaultOpen))
    {
        const bool alive = imTweens(pending, frame);
        ImGui::TreePop();
        if (!alive)
            return;
    }
    if (ImGui::TreeNodeEx("actives", ImGuiTreeNodeFlags_DefaultOpen))
    {
        imTweens(running, frame);
        ImGui::TreePop();
    }
}

bool Tweener::imTweens(const std::vector<Tween*>& list, const CallFrame& frame)
{
    struct Shown
    {
        Tween* tween;
        int32_t uid;
    };
    std::vector<Shown> shown;
    shown.reserve(list.size());
    for (Tween* t : list)
        shown.push_back({t, t->uid});
    for (const Shown& s : shown)
    {
        if (!isLive(s.tween, s.uid))
            continue;
        s.tween->im();
        if (frame.gone())
            return false;
    }
    return true;
}

float wrapAngle(float angle)
{
    if (!std::isfinite(angle))
        return angle;
    if (std::fabs(angle) > kWrapLoopLimit)
        angle = std::remainder(angle, kTwoPiF);
    while (angle > kPiF)
        angle -= kTwoPiF;
    while (angle < -kPiF)
        angle += kTwoPiF;
    return angle;
}

void traceTween(const char* label, const Tween* tween)
{
    if (!tween)
        return;
    trace(formatStr256("traceTween: %s uid:%d targetUID:%llu targetName:%s addr:%p", label ? label : "", tween->uid,
                       static_cast<unsigned long long>(tween->targetUid), tween->targetName.c_str(),
                       static_cast<const void*>(tween))
              .c_str());
}

} // namespace rd
