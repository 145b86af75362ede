#include "platform/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace plat {

namespace {

// A close on a cleanup path: its own outcome is not reported, so it must not hide the errno
// of the failure that led here.
void closeKeepingErrno(int fd)
{
    if (fd < 0)
        return;
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

FileDescriptor::~FileDescriptor()
{
    closeKeepingErrno(m_fd);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
    {
        closeKeepingErrno(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int FileDescriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int FileDescriptor::close()
{
    const int fd = release();
    return fd < 0 ? 0 : ::close(fd);
}

void DirCloser::operator()(DIR* dir) const
{
    const int saved = errno;
    closedir(dir);
    errno = saved;
}

void StreamCloser::operator()(FILE* stream) const
{
    const int saved = errno;
    fclose(stream);
    errno = saved;
}

} // namespace plat
