#pragma once
// The framework's log: one line per message on standard output, behind the seconds since start.

#include <functional>

namespace rs {

// When set, messages go here instead of standard output.
extern std::function<void(const char*)> traceHook;

} // namespace rs

// Nothing for a null or empty message.
void trace(const char* message);
