#pragma once
// Debugger presence and breaks.

namespace plat {

// True when a tracer (gdb, lldb, strace) is attached to this process.
bool isDebuggerAttached();

// Stops in the attached debugger. Without one a trap would kill the process, so it does nothing
// and returns false.
bool debugBreak();

} // namespace plat
