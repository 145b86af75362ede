#pragma once
// Opening an address or a document in the desktop's default application (xdg-open).

#include <functional>
#include <string>

namespace plat {

enum class OpenTarget
{
    Refused,
    Address, // http://, https:// or mailto: followed by at least one character, no blank or control
    File,    // an existing file or folder
};

OpenTarget classifyOpenTarget(const char* target);

// Hands an address or an existing file (as an absolute path) to xdg-open, which is not waited
// for. Anything else is refused. In a run without a user nothing is started. False when nothing
// was handed over.
bool openWithDefaultApplication(const char* target);

// Takes the place of xdg-open (tests); called with the checked target. An empty handler puts
// xdg-open back.
using OpenHandler = std::function<bool(const std::string& target)>;
void setOpenHandler(OpenHandler handler);

} // namespace plat
