#include "rs/Trace.h"

#include <chrono>
#include <cstdio>

namespace rs {

std::function<void(const char*)> traceHook;

namespace {

const std::chrono::steady_clock::time_point g_origin = std::chrono::steady_clock::now();

double secondsSinceStart()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_origin).count();
}

} // namespace

} // namespace rs

void trace(const char* message)
{
    if (!message || !*message)
        return;
    if (rs::traceHook)
    {
        rs::traceHook(message);
        return;
    }
    printf("%0.2lf %s \n", rs::secondsSinceStart(), message);
}
