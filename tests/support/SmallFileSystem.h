#pragma once
// A full disk on demand: runs a test step in a child process whose private mount namespace has a
// 64 KiB tmpfs at a folder, so writes there fail the way they do on a full device. Without the
// right to mount, the child takes a user namespace of its own (as unprivileged users may), in
// which it keeps its uid and gid and may mount a tmpfs.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace vtest {

namespace detail {

inline bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A mount namespace of the calling (single-threaded) process's own.
inline bool ownMountNamespace()
{
    if (unshare(CLONE_NEWNS) == 0)
        return true;
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/uid_map", uid + " " + uid + " 1") &&
           writeProcFile("/proc/self/gid_map", gid + " " + gid + " 1");
}

} // namespace detail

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
        if (!detail::ownMountNamespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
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
