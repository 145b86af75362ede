/*
 * Decides whether a target may be opened and hands it on. openWithDefaultApplication classifies
 * it, makes a file's path absolute, then gives it to the installed handler or, when there is none
 * and a user is present, to xdg-open as a child process. The handler is shared between threads
 * under g_handlerLock.
 */
#include "platform/Shell.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <strings.h>

namespace plat {

namespace {

std::mutex g_handlerLock;
OpenHandler g_handler;

bool hasScheme(const char* target, const char* scheme, size_t length)
{
    // Letter case is ignored. The character at length may be read because the match proves the
    // text reaches that far.
    return strncasecmp(target, scheme, length) == 0 && target[length] != 0;
}

bool isPlainAddress(const char* target)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(target); *p; ++p)
    {
        // Bytes from 0x80 up pass, so UTF-8 text is accepted.
        if (*p <= 0x20 || *p == 0x7F)
            return false;
    }
    return true;
}

} // namespace

OpenTarget classifyOpenTarget(const char* target)
{
    if (!target || !*target)
        return OpenTarget::Refused;
    // A web or mail target with a blank in it is refused here and never tried as a file name.
    if (hasScheme(target, "http://", 7) || hasScheme(target, "https://", 8) || hasScheme(target, "mailto:", 7))
        return isPlainAddress(target) ? OpenTarget::Address : OpenTarget::Refused;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(target, ec);
    if (!ec && (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)))
        return OpenTarget::File;
    return OpenTarget::Refused;
}

bool openWithDefaultApplication(const char* target)
{
    const OpenTarget kind = classifyOpenTarget(target);
    if (kind == OpenTarget::Refused)
    {
        fprintf(stderr, "[open] refused: '%s' is neither an address nor an existing file\n", target ? target : "");
        return false;
    }
    std::string what = target;
    if (kind == OpenTarget::File)
    {
        // Absolute, so that a name starting with "-" is never read as an option.
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(what, ec);
        if (ec)
            return false;
        what = absolute.string();
    }

    // Copied so that the handler runs outside the lock and may itself call setOpenHandler without
    // a deadlock.
    OpenHandler handler;
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
    }
    if (handler)
        return handler(what);
    if (!isInteractive())
    {
        fprintf(stderr, "[open] no user: '%s' not opened\n", what.c_str());
        return false;
    }
    Process* process = spawnProcess({"xdg-open", what});
    if (!process)
    {
        fprintf(stderr, "[open] xdg-open could not start for '%s'\n", what.c_str());
        return false;
    }
    releaseProcess(process);
    return true;
}

void setOpenHandler(OpenHandler handler)
{
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handler = std::move(handler);
}

} // namespace plat
