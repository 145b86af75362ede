#include "platform/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// A descriptor number no test opens: closing it fails with EBADF.
constexpr int kNeverOpen = 1 << 20;

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

int openNull()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(FileDescriptor, ClosesWhenItGoesAndNotOnceReleased)
{
    int fd = -1;
    {
        const plat::FileDescriptor guard(openNull());
        fd = guard.get();
        ASSERT_TRUE(guard);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));

    int handed = -1;
    {
        plat::FileDescriptor guard(openNull());
        handed = guard.release();
        EXPECT_FALSE(guard);
        EXPECT_EQ(guard.get(), -1);
    }
    EXPECT_TRUE(isOpen(handed));
    close(handed);

    const plat::FileDescriptor empty;
    EXPECT_FALSE(empty);
}

TEST(FileDescriptor, MovesOwnership)
{
    plat::FileDescriptor first(openNull());
    const int fd = first.get();
    plat::FileDescriptor second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), fd);

    // Taking another descriptor closes the one held.
    plat::FileDescriptor third(openNull());
    const int old = third.get();
    third = std::move(second);
    EXPECT_FALSE(isOpen(old));
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(isOpen(fd));
}

TEST(FileDescriptor, CloseReportsAndHappensOnce)
{
    plat::FileDescriptor guard(openNull());
    const int fd = guard.get();
    EXPECT_EQ(guard.close(), 0);
    EXPECT_FALSE(guard);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(guard.close(), 0); // nothing held any more

    plat::FileDescriptor bad(kNeverOpen);
    errno = 0;
    EXPECT_EQ(bad.close(), -1);
    EXPECT_EQ(errno, EBADF);
}

// The error that made a function return early is read after its guards are gone.
TEST(FileDescriptor, CleanupKeepsErrno)
{
    {
        const plat::FileDescriptor failing(kNeverOpen); // its close fails with EBADF
        errno = EISDIR;
    }
    EXPECT_EQ(errno, EISDIR);
    {
        plat::FileDescriptor fresh(openNull());
        plat::FileDescriptor target(kNeverOpen); // replaced below, so its close fails
        errno = EINVAL;
        target = std::move(fresh);
        EXPECT_EQ(errno, EINVAL);
    }
    {
        const plat::DirHandle dir(opendir("/"));
        ASSERT_TRUE(dir);
        errno = ENOTDIR;
    }
    EXPECT_EQ(errno, ENOTDIR);
    {
        const plat::StreamHandle stream(fopen("/dev/null", "re"));
        ASSERT_TRUE(stream);
        errno = ENOENT;
    }
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
