#pragma once
// The platform half of the engine threads.

#include "engine_cpp/1-threads/Thread.h"

#include <cstdint>

namespace Vantu {

// The platform priority level of a description's priority (0 idle .. 6 time-critical); any
// other value is normal.
int32_t threadPriorityLevel(int32_t priority);

// Creates the thread stopped at its start gate, with its priority and affinity set. False when
// it could not be created (the handle stays none).
bool startPlatformThread(Thread* thread, ThreadEntry entry, void* userData, const ThreadDesc& desc);
// Lets a thread made by startPlatformThread run.
void resumePlatformThread(Thread* thread);
// Runs on the new thread: name, start hook, entry, exit hook.
uint32_t threadStartRoutine(Thread* thread);
// Frees what the system keeps for a thread that was never joined.
void releasePlatformThread(Thread* thread);

void setThreadName(const char* name);
uint32_t getCurrentThreadId();
uint32_t getThreadId(const Thread* thread);
void waitForThread(Thread* thread);
void setThreadAffinity(Thread* thread, uint64_t mask);
void setCurrentThreadAffinity(uint64_t mask);
uint32_t getLogicalProcessorCount();
void sleepMs(uint32_t milliseconds);

// On the creating thread: a new OpenGL context sharing objects with the calling thread's
// current one, on the same drawable; the caller's context is current again afterwards. False
// (and nothing made) when the caller has no current context or the context cannot be made.
bool createSharedGLContext(void** deviceContext, void** glContext);
// Makes the context current on the calling thread, trying attempts times 10 ms apart; the last
// failure ends the process.
void makeCurrentWithRetry(int32_t attempts, void* deviceContext, void* glContext);

} // namespace Vantu
