#pragma once
// Small services over the platform: the call stack as text, the user's application-data
// folders, opening a document or address in its default program, and a break into a debugger.

#include "platform/StackWalker.h"

#include <string>

// Collects the kit's report into one text.
class StrStackWalker : public plat::StackWalker
{
public:
    using plat::StackWalker::StackWalker;
    ~StrStackWalker() override = default;

    std::string text;

protected:
    void onOutput(const char* line) override;
};

namespace rs {

// Where the stack text turns from the walker's report to the frames (the walker's own source
// file as its frame line names it).
constexpr const char* kCallStackMarker = plat::StackWalker::kSourceMarker;

// ShellExecute's convention: above 32 is success.
constexpr int kOpenDocumentDone = 42;
constexpr int kOpenDocumentNotFound = 2;
constexpr int kOpenDocumentFailed = 0;

// The calling thread's stack, with demangled names. Not for signal handlers (see the crash
// handler's own walk).
void getCallStack(std::string& out);

// XDG config and data folders (the roaming and local application data), created when missing;
// empty when there is no home to put them in. No trailing separator.
void getAppDataFolder(std::string& out);
void getLocalAppDataFolder(std::string& out);

// Hands an address or an existing file to the desktop (never through a shell).
int openDocument(const char* pathOrAddress);

// Stops in an attached debugger; without one it says so once and returns.
void debugBreak();

} // namespace rs
