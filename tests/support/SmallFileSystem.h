#pragma once
// A full disk on demand: runs a test step in a child process whose private mount namespace has a
// 64 KiB tmpfs at a folder, so writes there fail the way they do on a full device.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace vtest {

// The child's exit status is fn's result; -1 when no such file system can be made here.
inline int inSmallFileSystem(const std::string& folder, const std::function<int()>& fn)
{
    constexpr int kCannotMount = 77;
    std::filesystem::create_directories(folder);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(kCannotMount);
        const int result = fn();
        umount(folder.c_str());
        _exit(result);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == kCannotMount)
        return -1;
    return WEXITSTATUS(status);
}

} // namespace vtest
