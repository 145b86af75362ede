#pragma once
// The framework clock: the time step of each frame in seconds, calls deferred by a delay or to
// the next frame, time stamps counted from the program's start, and process-wide unique ids.

#include <cstdint>
#include <functional>

namespace rs {

class Timer
{
public:
    static double kr;      // time step of the current frame, seconds
    static double maxStep; // largest time step; <= 0 means no limit
    static double fps;     // nominal frame rate
    static double dfr;     // time step in nominal frames
    static double now;     // clock at the last update, seconds since start
    static uint64_t frameCount;

    // Once per frame, from rs::enterFrame.
    static void update();
    // Empty callbacks are not queued.
    static void delay(double ms, std::function<void()> callback);
    static void nextFrame(std::function<void()> callback);
    // One pass over the queued calls with the last time step; from rs::exitFrame.
    static void updateDelayedCalls();
    static size_t pendingCalls();

    static double getTimeStamp();
    static int64_t getSystemSeconds();
    static double getSystemTime();

    // The counter the clock reads, in 100 ns ticks. An injected counter counts from the
    // program's start (origin 0); null puts the performance counter back.
    using Counter = int64_t (*)();
    static void setCounter(Counter counter);
    static int64_t readCounter();
    // Counter ticks since the program's start.
    static int64_t ticksSinceStart();

    // Start-up values and no queued calls (harnesses that start the framework many times).
    static void reset();
};

void gpuTimerStart();
double gpuTimerStopSeconds();
uint64_t gpuTimerStopNanoseconds();

// The unique-id counter: the last id handed out by getUID, 0 at start.
extern uint64_t uidCounter;

void reserveUID(uint64_t uid);
uint64_t lastUID();
// The counter itself, for harnesses.
void setUIDCounter(uint64_t value);

} // namespace rs

// Process-wide 64-bit ids, never 0.
uint64_t getUID();
