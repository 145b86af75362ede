/*
 * Loops over pread until the buffer is full, so short reads and signal interruptions stay hidden
 * from the caller, and meeting the end of the file early is reported as errno EIO.
 */
#include "platform/FileRead.h"

#include <cerrno>
#include <unistd.h>

namespace plat {

bool readFullyAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
        {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace plat
