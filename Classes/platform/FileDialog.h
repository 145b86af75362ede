#pragma once
// Open and save dialogs, shown by zenity when it is installed. Without it, or in a run without
// a user, a dialog answers as cancelled: it never waits.

#include <functional>
#include <string>
#include <vector>

namespace plat {

struct FileDialogFilter
{
    std::string name;    // "JSON files"
    std::string pattern; // "*.json"
};

struct FileDialogRequest
{
    bool save = false;
    // An open dialog that may also name a file still to be made.
    bool mustExist = true;
    std::string folder;   // where the dialog starts; "" for the working folder
    std::string fileName; // proposed name
    // Added to a chosen name that has no extension (save dialogs).
    std::string defaultExtension;
    std::vector<FileDialogFilter> filters;
};

// The chosen path, "" when cancelled.
std::string showFileDialog(const FileDialogRequest& request);

// The command line that shows the request through the dialog program found at program.
std::vector<std::string> fileDialogArguments(const FileDialogRequest& request, const std::string& program);

// Takes the place of the dialog program (tests); returns the path the user would choose. An
// empty handler puts the program back.
using FileDialogHandler = std::function<std::string(const FileDialogRequest& request)>;
void setFileDialogHandler(FileDialogHandler handler);

} // namespace plat
