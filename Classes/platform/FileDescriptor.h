#pragma once
// Owners of the system's file handles: a descriptor, a folder stream and a stdio stream, each
// closed when its owner goes, on every path. Closing never changes errno, so the error of the
// step that failed is still there when the caller reads it after an early return.

#include <cstdio>
#include <dirent.h>
#include <memory>

namespace plat {

// One POSIX file descriptor; -1 holds nothing.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor on: the guard no longer closes it.
    int release();
    // Closes now, for the callers to whom the close is a step that can fail or that must come
    // before the next one: 0, or -1 with errno set by close(). Nothing held gives 0.
    int close();

private:
    int m_fd = -1;
};

struct DirCloser
{
    void operator()(DIR* dir) const;
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct StreamCloser
{
    void operator()(FILE* stream) const;
};
using StreamHandle = std::unique_ptr<FILE, StreamCloser>;

} // namespace plat
