/*
 * Answers a dialog request through the installed handler if there is one, otherwise by running
 * zenity in an interactive session and taking the path it prints. A missing program, a failed run
 * and a cancelled dialog come back alike, as an empty string. The handler is shared between
 * threads, so it is read and replaced under one mutex.
 */
#include "platform/FileDialog.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <mutex>

namespace plat {

namespace {

std::mutex g_handlerLock;
FileDialogHandler g_handler;

std::string runZenity(const FileDialogRequest& request)
{
    const std::string zenity = findProgram("zenity");
    if (zenity.empty())
        return {};
    const std::vector<std::string> argv = fileDialogArguments(request, zenity);
    std::string output;
    int32_t status = -1;
    if (!runAndCapture(argv, output, &status) || status != 0)
        return {};
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

} // namespace

std::vector<std::string> fileDialogArguments(const FileDialogRequest& request, const std::string& program)
{
    std::vector<std::string> argv = {program, "--file-selection"};
    // zenity's save form is the one that takes a name not yet on disk.
    if (request.save || !request.mustExist)
        argv.push_back("--save");
    if (request.save)
        argv.push_back("--confirm-overwrite");
    // With folder "/data" and no name the start is "/data/"; with both empty the option is left
    // out.
    std::string start = request.folder;
    if (!start.empty() && start.back() != '/')
        start += '/';
    start += request.fileName;
    if (!start.empty())
        argv.push_back("--filename=" + start);
    for (const FileDialogFilter& filter : request.filters)
        argv.push_back("--file-filter=" + filter.name + " | " + filter.pattern);
    return argv;
}

std::string showFileDialog(const FileDialogRequest& request)
{
    std::string chosen;
    FileDialogHandler handler;
    {
        // The handler is copied out and called after the lock is released, so it may itself call
        // setFileDialogHandler without a deadlock.
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
    }
    // While the dialog is open the program may end whatever held the request: what the answer
    // still needs is taken first.
    const bool save = request.save;
    const std::string extension = request.defaultExtension;
    if (handler)
        chosen = handler(request);
    else if (isInteractive())
        chosen = runZenity(request);
    if (chosen.empty())
        return {};

    if (save && !extension.empty())
    {
        // Only a dot after the last slash counts as an extension: "/a.b/report" with "json"
        // becomes "/a.b/report.json", while "notes.txt" stays as chosen.
        const size_t slash = chosen.rfind('/');
        const size_t name = slash == std::string::npos ? 0 : slash + 1;
        if (chosen.find('.', name) == std::string::npos)
            chosen += "." + extension;
    }
    return chosen;
}

void setFileDialogHandler(FileDialogHandler handler)
{
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handler = std::move(handler);
}

} // namespace plat
