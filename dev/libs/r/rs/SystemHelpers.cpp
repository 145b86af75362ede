/*
 * Turns the outcomes of platform calls into what callers can test: an empty folder string, a
 * return code or a traced warning.
 */
#include "rs/SystemHelpers.h"

#include "platform/Debugger.h"
#include "platform/FileSystem.h"
#include "platform/Shell.h"
#include "rs/Trace.h"

#include <filesystem>
#include <system_error>

void StrStackWalker::onOutput(const char* line)
{
    // Lines are joined as they arrive, with no separator added here.
    text += line;
    plat::StackWalker::onOutput(line);
}

namespace rs {

namespace {

// folder and out must be different strings, because out is emptied before folder is read. A folder
// that cannot be created is traced, and out still receives its path.
void existingFolder(bool found, std::string& folder, std::string& out)
{
    out.clear();
    if (!found)
        return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        traceWarning(formatStr256("cannot create the folder %s: %s", folder.c_str(), ec.message().c_str()).c_str());
    out = folder;
}

} // namespace

void getCallStack(std::string& out)
{
    StrStackWalker walker(plat::StackWalker::kOptionsAll);
    walker.showCallstack();
    out = walker.text;
}

void getAppDataFolder(std::string& out)
{
    std::string folder;
    const bool found = plat::getConfigFolder(folder);
    existingFolder(found, folder, out);
}

void getLocalAppDataFolder(std::string& out)
{
    std::string folder;
    const bool found = plat::getDataFolder(folder);
    existingFolder(found, folder, out);
}

int openDocument(const char* pathOrAddress)
{
    // A refused target gives 2 without any launch being tried; a failed launch gives 0, so both
    // stay below the success range above 32.
    if (plat::classifyOpenTarget(pathOrAddress) == plat::OpenTarget::Refused)
        return kOpenDocumentNotFound;
    return plat::openWithDefaultApplication(pathOrAddress) ? kOpenDocumentDone : kOpenDocumentFailed;
}

void debugBreak()
{
    if (!plat::debugBreak())
        traceWarning("debugBreak: no debugger attached");
}

} // namespace rs
