#include "engine_cpp/1-memory/HeldFn.h"
#include "rs/Timer.h"

#include "engine_cpp/1-time/PerfCounter.h"

#include <GL/glew.h>

#include <chrono>
#include <utility>
#include <vector>

namespace rs {

namespace {

constexpr double kMinStep = 1e-7;
constexpr double kNanosecondsPerSecond = 1e9;
constexpr int64_t kNanosecondsPerTick = 1000000000 / Vantu::PerfCounter::kFrequency;

struct DelayedCall
{
    double remainingMs;
    Vantu::HeldFn<void()> callback;
};

int64_t perfCounter()
{
    return Vantu::PerfCounter::now();
}

// Read on first use, and during static initialisation at the latest.
int64_t programStart()
{
    static const int64_t start = Vantu::PerfCounter::now();
    return start;
}
[[maybe_unused]] const int64_t g_programStart = programStart();

struct ClockState
{
    Timer::Counter counter = &perfCounter;
    int64_t origin = programStart();
    int64_t lastTicks = 0;
    bool started = false;
};

ClockState& clock()
{
    static ClockState c;
    return c;
}

std::vector<DelayedCall>& calls()
{
    static std::vector<DelayedCall>* v = new std::vector<DelayedCall>(); // outlives every agent at exit
    return *v;
}

// Counts the times reset emptied the queue, so a pass that a callback reset stops.
uint64_t g_delayedCallResets = 0;

GLuint g_gpuQuery = 0;

} // namespace

uint64_t uidCounter = 0;

double Timer::kr = kMinStep;
double Timer::maxStep = -1.0;
double Timer::fps = 60.0;
double Timer::dfr = 1e-5;
double Timer::now = 0.0;
uint64_t Timer::frameCount = 0;

void Timer::setCounter(Counter counter)
{
    ClockState& c = clock();
    c.counter = counter ? counter : &perfCounter;
    c.origin = counter ? 0 : programStart();
    c.started = false;
}

int64_t Timer::readCounter()
{
    return clock().counter();
}

int64_t Timer::ticksSinceStart()
{
    return readCounter() - clock().origin;
}

void Timer::update()
{
    ClockState& c = clock();
    const int64_t ticks = c.counter();
    if (!c.started)
    {
        c.lastTicks = ticks;
        c.started = true;
    }
    // Unsigned difference: a step is never negative.
    const uint64_t elapsed = static_cast<uint64_t>(ticks - c.lastTicks) * kNanosecondsPerTick;
    double step = static_cast<double>(elapsed) / kNanosecondsPerSecond;
    if (ticks < c.lastTicks || step <= 0.0)
        step = kMinStep;
    if (maxStep > 0.0 && step >= maxStep)
        step = maxStep;
    kr = step;
    dfr = fps * step;
    frameCount += 1;
    c.lastTicks = ticks;
    now = static_cast<double>(ticks - c.origin) * kNanosecondsPerTick / kNanosecondsPerSecond;
}

void Timer::delay(double ms, std::function<void()> callback)
{
    if (!callback)
        return;
    calls().push_back({ms, std::move(callback)});
}

void Timer::nextFrame(std::function<void()> callback)
{
    delay(0.0, std::move(callback));
}

size_t Timer::pendingCalls()
{
    return calls().size();
}

void Timer::updateDelayedCalls()
{
    std::vector<DelayedCall>& v = calls();
    const size_t n = v.size();
    if (n == 0)
        return;
    const double stepMs = kr * 1000.0;
    const uint64_t resets = g_delayedCallResets;
    // Records are addressed by index: a callback may queue more and move the storage.
    for (size_t i = 0; i < n; ++i)
    {
        v[i].remainingMs -= stepMs;
        if (v[i].remainingMs <= 0.0 && v[i].callback)
        {
            std::function<void()> cb = std::move(v[i].callback);
            v[i].callback = nullptr;
            cb();
            // Emptied by the callback: the records of this pass are gone, any there now are new.
            if (g_delayedCallResets != resets)
                return;
        }
    }
    // Every record counted in this pass whose time ran out has been called and goes; those
    // queued during the pass wait for the next one.
    size_t out = 0;
    for (size_t i = 0; i < v.size(); ++i)
    {
        if (i < n && v[i].remainingMs <= 0.0)
            continue;
        if (out != i)
            v[out] = std::move(v[i]);
        ++out;
    }
    v.resize(out);
}

double Timer::getTimeStamp()
{
    return static_cast<double>(ticksSinceStart()) * kNanosecondsPerTick / kNanosecondsPerSecond;
}

int64_t Timer::getSystemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double Timer::getSystemTime()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Timer::reset()
{
    kr = kMinStep;
    maxStep = -1.0;
    fps = 60.0;
    dfr = 1e-5;
    now = 0.0;
    frameCount = 0;
    clock().started = false;
    calls().clear();
    ++g_delayedCallResets;
}

// One query object, made on first use and kept.
void gpuTimerStart()
{
    if (!glGenQueries || !glBeginQuery)
        return;
    if (g_gpuQuery == 0)
        glGenQueries(1, &g_gpuQuery);
    glBeginQuery(GL_TIME_ELAPSED, g_gpuQuery);
}

uint64_t gpuTimerStopNanoseconds()
{
    if (!glEndQuery || !glGetQueryObjectui64v || g_gpuQuery == 0)
        return 0;
    glEndQuery(GL_TIME_ELAPSED);
    GLuint64 result = 0;
    glGetQueryObjectui64v(g_gpuQuery, GL_QUERY_RESULT, &result);
    return result;
}

double gpuTimerStopSeconds()
{
    return static_cast<double>(gpuTimerStopNanoseconds()) * 1e-9;
}

void reserveUID(uint64_t uid)
{
    if (uid >= uidCounter)
        uidCounter = uid + 1;
}

uint64_t lastUID()
{
    return uidCounter;
}

void setUIDCounter(uint64_t value)
{
    uidCounter = value;
}

} // namespace rs

uint64_t getUID()
{
    rs::uidCounter += 1;
    if (rs::uidCounter == 0)
        rs::uidCounter = 1;
    return rs::uidCounter;
}
