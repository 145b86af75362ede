#pragma once
// The engine's file unit. So far it holds the per-thread start and exit hooks that every engine
// thread runs around its entry.

namespace Vantu {

// On the new thread, before its entry: registers it with the profiler when one exists, then
// seeds the thread's random generator with its id.
void onThreadStart(const char* threadName);
// On the same thread, after its entry returned.
void onThreadExit();

} // namespace Vantu
