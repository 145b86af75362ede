#include "platform/Debugger.h"

#include "platform/FileDescriptor.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {

bool isDebuggerAttached()
{
    // Read each time: a debugger can attach or detach while the program runs.
    const StreamHandle f(fopen("/proc/self/status", "r"));
    if (!f)
        return false;
    char line[256];
    bool attached = false;
    while (fgets(line, sizeof(line), f.get()))
    {
        if (strncmp(line, "TracerPid:", 10) == 0)
        {
            attached = strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    return attached;
}

bool debugBreak()
{
    if (!isDebuggerAttached())
        return false;
    raise(SIGTRAP);
    return true;
}

} // namespace plat
