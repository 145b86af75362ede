#include "engine_cpp/1-texts/StringUtils.h"

#include "engine_win32/2-application/WinOS.h"

#include <cstdio>
#include <cstring>

namespace Vantu {

int safeVsnprintf(char* buf, size_t size, const char* fmt, va_list args)
{
    if (size == 0)
        return 0;
    const int ret = vsnprintf(buf, size, fmt, args);
    buf[size - 1] = 0;
    if (ret < 0)
        return static_cast<int>(size - 1);
    return ret;
}

int safeSnprintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int ret = safeVsnprintf(buf, size, fmt, args);
    va_end(args);
    return ret;
}

int formatString1024V(char* buf, const char* fmt, va_list args)
{
    return safeVsnprintf(buf, 1024, fmt, args);
}

int formatString1024(char* buf, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int ret = safeVsnprintf(buf, 1024, fmt, args);
    va_end(args);
    return ret;
}

int formatString64(char* buf, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int ret = safeVsnprintf(buf, 64, fmt, args);
    va_end(args);
    return ret;
}

void copyString(char* dst, const char* src, size_t size)
{
    if (size == 0)
        return;
    strncpy(dst, src, size);
    dst[size - 1] = 0;
}

void debugPrintV(const char* fmt, va_list args)
{
    char text[1024];
    safeVsnprintf(text, sizeof(text), fmt, args);
    outputDebugText(text);
}

void debugPrint(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    debugPrintV(fmt, args);
    va_end(args);
}

} // namespace Vantu
