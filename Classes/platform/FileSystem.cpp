/*
 * Lets callers use backslashes and inexact letter case on a case-sensitive file system. Paths
 * first get forward slashes; many operations then try the exact spelling and search the folders
 * for another case only on a miss, through withResolved or resolvePath. Replacing writes, removal,
 * lock files and the absolute and canonical path functions skip that search. Errors come back as
 * an errno value, as a false, null or -1 result, or as an empty string, depending on the function.
 */
#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace plat {

namespace {

namespace fs = std::filesystem;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;
// The temporary file of a replacing write; mkostemp fills in the six X.
constexpr const char* kReplaceTempPattern = ".replace.XXXXXX";

// Folds A to Z only, so the result does not depend on the locale, and the bytes of UTF-8 names
// outside ASCII must match exactly.
inline char foldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    }
    return true;
}

bool hasBackslash(std::string_view path)
{
    return path.find('\\') != std::string_view::npos;
}

bool isMissError(int err)
{
    return err == ENOENT || err == ENOTDIR;
}

// Finds a name in a folder without regard to case; the first in byte order wins.
bool findNoCase(const std::string& folder, std::string_view name, std::string& found)
{
    const DirHandle dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir)
        return false;
    bool any = false;
    while (dirent* e = readdir(dir.get()))
    {
        std::string_view candidate(e->d_name);
        if (!equalsNoCase(candidate, name))
            continue;
        // readdir gives names in no fixed order, so the whole folder is scanned and the smallest
        // match kept: with "Foo" and "foo" both present, "FOO" finds "Foo" on every run.
        if (!any || candidate < std::string_view(found))
            found.assign(candidate);
        any = true;
    }
    return any;
}

// Rebuilds the path one component at a time, keeping a spelling that exists and otherwise taking
// the match found in the folder built so far. With "data/Maps" on disk, "Data/maps/new.txt"
// becomes "data/Maps/new.txt": the last name has no match, so it stays as given and the result can
// still name a file to create. Empty components, "." and ".." are copied through.
std::string resolveNoCase(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    bool resolving = true;
    while (i < path.size())
    {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        std::string_view component(path.data() + i, end - i);
        if (resolving && !component.empty() && component != "." && component != "..")
        {
            const size_t base = out.size();
            out.append(component);
            struct stat st;
            if (lstat(out.c_str(), &st) != 0)
            {
                // Cut back to the folder to search; for the first component of a relative path
                // this is empty, which findNoCase takes as ".".
                out.resize(base);
                std::string found;
                if (findNoCase(out, component, found))
                    out.append(found);
                else
                {
                    out.append(component);
                    resolving = false;
                }
            }
        }
        else
            out.append(component);
        if (slash == std::string::npos)
            break;
        out.push_back('/');
        i = slash + 1;
    }
    return out;
}

[[maybe_unused]] inline bool failed(int result)
{
    return result < 0;
}
[[maybe_unused]] inline bool failed(const FILE* result)
{
    return result == nullptr;
}

// Runs op on the path as given (slashes normalised); only when that misses, once more on the
// path resolved without regard to case.
template <typename Op>
auto withResolved(std::string_view path, Op op) -> decltype(op(""))
{
    // op must report failure as a negative int or a null stream with errno set, and must tolerate
    // being run twice.
    std::string normal(path);
    if (hasBackslash(path))
        std::replace(normal.begin(), normal.end(), '\\', '/');
    auto result = op(normal.c_str());
    if (failed(result) && isMissError(errno))
    {
        // The folder search can overwrite errno, so the first miss is saved and put back when
        // there is no other spelling or the second try misses too. Any other error of the second
        // try is left for the caller.
        const int savedErrno = errno;
        const std::string resolved = resolveNoCase(normal);
        if (resolved != normal)
        {
            result = op(resolved.c_str());
            if (failed(result) && isMissError(errno))
                errno = savedErrno;
        }
        else
            errno = savedErrno;
    }
    return result;
}

void fillInfo(const struct stat& st, FileInfo& out)
{
    out.isDirectory = S_ISDIR(st.st_mode);
    out.isRegular = S_ISREG(st.st_mode);
    out.size = static_cast<uint64_t>(st.st_size);
    out.lastWriteTime = toFileTime(st.st_mtim);
}

std::string expandHome(const std::string& value, const std::string& home)
{
    if (value.rfind("$HOME", 0) == 0)
        return home + value.substr(5);
    if (value.rfind("${HOME}", 0) == 0)
        return home + value.substr(7);
    return value;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs, as xdg-user-dir reads it.
bool readUserDirs(const std::string& home, std::string& out)
{
    const char* config = getenv("XDG_CONFIG_HOME");
    const std::string file = (config && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    const StreamHandle f(fopen(file.c_str(), "re"));
    if (!f)
        return false;
    bool found = false;
    char line[4096];
    while (fgets(line, sizeof(line), f.get()))
    {
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (text.substr(0, key.size()) != key)
            continue;
        text.remove_prefix(key.size());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.remove_suffix(1);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        std::string value = expandHome(std::string(text), home);
        if (!value.empty() && value[0] == '/')
        {
            out = value;
            found = true;
        }
    }
    return found;
}

} // namespace

std::string normalizeSlashes(std::string_view path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string resolvePath(std::string_view path)
{
    std::string normal = normalizeSlashes(path);
    if (normal.empty())
        return normal;
    struct stat st;
    if (lstat(normal.c_str(), &st) == 0)
        return normal;
    return resolveNoCase(normal);
}

int compareNoCase(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char ca = static_cast<unsigned char>(foldAscii(a[i]));
        const unsigned char cb = static_cast<unsigned char>(foldAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

int64_t toFileTime(const struct timespec& t)
{
    // Nanoseconds below one 100 ns tick are dropped: one second and 250 ns after the start of 1970
    // gives 116444736010000002.
    return (static_cast<int64_t>(t.tv_sec) + kEpochDifference) * kTicksPerSecond + t.tv_nsec / 100;
}

void fromFileTime(int64_t stamp, struct timespec& out)
{
    int64_t seconds = stamp / kTicksPerSecond;
    int64_t rest = stamp % kTicksPerSecond;
    // Division rounds towards zero, but tv_nsec must not be negative, so a negative remainder
    // borrows a second. A stamp of -1 has quotient 0 and rest -1, which become -1 and 9999999,
    // giving a tv_nsec of 999999900.
    if (rest < 0)
    {
        rest += kTicksPerSecond;
        seconds -= 1;
    }
    out.tv_sec = static_cast<time_t>(seconds - kEpochDifference);
    out.tv_nsec = static_cast<long>(rest * 100);
}

int64_t currentFileTime()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return toFileTime(now);
}

bool getFileInfo(std::string_view path, FileInfo& out)
{
    struct stat st;
    if (withResolved(path, [&](const char* p) { return stat(p, &st); }) < 0)
        return false;
    fillInfo(st, out);
    return true;
}

bool exists(std::string_view path)
{
    FileInfo info;
    return getFileInfo(path, info);
}

bool isDirectory(std::string_view path)
{
    FileInfo info;
    return getFileInfo(path, info) && info.isDirectory;
}

// Creates the file when it is missing, because of O_CREAT. Returns 0 or an errno value; *opened
// lets the caller tell a failed open from a failure to set the time.
int setLastWriteTime(std::string_view path, int64_t stamp, bool* opened)
{
    const std::string resolved = resolvePath(path);
    const FileDescriptor fd(open(resolved.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    if (opened)
        *opened = static_cast<bool>(fd);
    if (!fd)
        return errno;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    fromFileTime(stamp, times[1]);
    return futimens(fd.get(), times) == 0 ? 0 : errno;
}

int createDirectory(std::string_view path)
{
    const std::string resolved = resolvePath(path);
    if (resolved.empty())
        return ENOENT;
    if (mkdir(resolved.c_str(), 0777) == 0)
        return 0;
    const int err = errno;
    struct stat st;
    // An existing folder, or a link to one, counts as success, while another kind of file under
    // that name still gives EEXIST. Missing parents are not created.
    if (err == EEXIST && stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return err;
}

int openRegularFile(std::string_view path, uint64_t* size)
{
    // Non-blocking so that a pipe given as a path cannot hang the open; it is refused below.
    FileDescriptor fd(withResolved(path, [](const char* p) { return open(p, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd)
        return -1;
    // The guard closes on the refusals below without touching the errno they leave.
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode))
    {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return fd.release();
}

// Reads from the descriptor's current position and moves it, unlike readFullyAt. A read may return
// fewer bytes than asked, so the loop goes on from done; a size of 0 succeeds without a read.
bool readFully(int fd, void* buffer, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = read(fd, out + done, size - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
        {
            errno = EIO; // the file got shorter since its size was taken
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int readRegularFile(std::string_view path, uint64_t maxBytes, std::vector<uint8_t>& out)
{
    out.clear();
    uint64_t size = 0;
    const FileDescriptor fd(openRegularFile(path, &size));
    if (!fd)
        return errno;
    if (size > maxBytes)
        return EFBIG;
    // The size taken at the open fixes how much is read: bytes appended later are left out, and a
    // file that shrinks fails with EIO.
    out.resize(static_cast<size_t>(size));
    if (size > 0 && !readFully(fd.get(), out.data(), out.size()))
    {
        const int err = errno;
        out.clear();
        return err;
    }
    return 0;
}

void closeFile(int fd)
{
    if (fd >= 0)
        close(fd);
}

FILE* openStream(std::string_view path, const char* mode)
{
    // Reading goes through openRegularFile, which refuses folders, pipes and devices. Other modes
    // may create the file, so they use fopen on a path whose existing parts were matched without
    // regard to case.
    if (mode[0] == 'r')
    {
        FileDescriptor fd(openRegularFile(path, nullptr));
        if (!fd)
            return nullptr;
        // If fdopen fails, the guard still owns the descriptor and closes it. After success only
        // the stream may close it, as a second close could hit a number already reused.
        FILE* stream = fdopen(fd.get(), mode);
        if (stream)
            fd.release(); // the stream owns it now
        return stream;
    }
    std::string m(mode);
    m += 'e';
    return fopen(resolvePath(path).c_str(), m.c_str());
}

bool listDirectory(std::string_view path, std::vector<DirEntry>& out)
{
    out.clear();
    std::string folder = resolvePath(path);
    if (folder.empty())
        folder = ".";
    const DirHandle dir(opendir(folder.c_str()));
    if (!dir)
        return false;
    const int dirFd = dirfd(dir.get());
    while (dirent* e = readdir(dir.get()))
    {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        DirEntry entry;
        entry.name = e->d_name;
        entry.isSymlink = e->d_type == DT_LNK;
        entry.isDirectory = e->d_type == DT_DIR;
        // Some file systems do not fill in d_type, and for a link it says nothing about the
        // target. The first lookup stays on the link and the second follows it, so a link to a
        // folder has both flags set and a dangling link is not a folder.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK)
        {
            struct stat st;
            if (e->d_type == DT_UNKNOWN && fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                entry.isSymlink = S_ISLNK(st.st_mode);
            if (fstatat(dirFd, e->d_name, &st, 0) == 0)
                entry.isDirectory = S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
        const int c = compareNoCase(a.name, b.name);
        // Names that differ only in case are ordered by their bytes, so the listing does not
        // depend on the order readdir gives.
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return true;
}

bool copyFile(std::string_view source, std::string_view destination)
{
    std::error_code ec;
    const std::string from = resolvePath(source);
    const std::string to = resolvePath(destination);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool moveFile(std::string_view source, std::string_view destination)
{
    const std::string from = resolvePath(source);
    const std::string to = resolvePath(destination);
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    if (unlink(from.c_str()) != 0)
    {
        const int err = errno;
        unlink(to.c_str());
        errno = err;
        return false;
    }
    return true;
}

// Letter case is not searched here: a name spelt differently gives ENOENT instead of deleting
// something else. lstat also finds a dangling link, which can then be removed.
int removeAll(std::string_view path)
{
    const std::string target = normalizeSlashes(path);
    struct stat st;
    if (lstat(target.c_str(), &st) != 0)
        return errno;
    std::error_code ec;
    fs::remove_all(target, ec);
    return ec ? ec.value() : 0;
}

// Writes the blocks one after another into a temporary file, syncs and closes it, then renames it
// over the target, so whoever opens the target gets either the old content or the whole new one.
// The order matters: a rename before the sync could leave an incomplete file under the final name
// after a crash.
WriteResult writeFileReplacing(std::string_view path, std::span<const std::span<const uint8_t>> blocks)
{
    WriteResult result;
    const std::string target = normalizeSlashes(path);
    const size_t slash = target.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A name the folder cannot hold is refused before anything is created.
    if (target.size() - nameStart > NAME_MAX)
    {
        result.error = ENAMETOOLONG;
        return result;
    }
    // A short name of fixed length in the same folder: it fits wherever the final name does,
    // and the rename stays within one file system.
    std::string temp = target.substr(0, nameStart) + kReplaceTempPattern;
    // mkostemp writes the chosen name into temp, which the rename and the cleanup then use. For
    // "dir/a.txt" it starts as "dir/.replace.XXXXXX".
    FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
    {
        result.error = errno;
        return result;
    }
    result.opened = true;
    // The error is passed by value, so closing and unlinking cannot change it. When closing was
    // the step that failed, fd is already empty and the second close does nothing.
    auto fail = [&](int err) {
        fd.close();
        result.error = err;
        unlink(temp.c_str());
        return result;
    };
    for (const std::span<const uint8_t>& block : blocks)
    {
        size_t done = 0;
        while (done < block.size())
        {
            const ssize_t n = write(fd.get(), block.data() + done, block.size() - done);
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                return fail(errno);
            }
            done += static_cast<size_t>(n);
        }
    }
    if (fsync(fd.get()) != 0)
        return fail(errno);
    // The last write error can surface only here.
    if (fd.close() != 0)
        return fail(errno);
    if (rename(temp.c_str(), target.c_str()) != 0)
        return fail(errno);
    // Make the rename itself durable; the new file is complete either way.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const FileDescriptor dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd)
        fsync(dirFd.get());
    return result;
}

// Works from the text and the working folder alone, so the path need not exist and links are not
// followed, whereas canonicalPath needs an existing path and otherwise gives an empty string.
std::string absolutePath(std::string_view path)
{
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(normalizeSlashes(path)), ec);
    if (ec)
        return {};
    return p.lexically_normal().string();
}

std::string canonicalPath(std::string_view path)
{
    std::error_code ec;
    const fs::path p = fs::canonical(fs::path(normalizeSlashes(path)), ec);
    if (ec)
        return {};
    return p.string();
}

// Compares whole components after resolving links in the parts that exist, so "/a/bc" is not below
// "/a/b". The components of folder must match the start of path and something must remain after
// them: a folder is not below itself, even when written with a trailing slash.
bool isStrictlyBelow(std::string_view path, std::string_view folder)
{
    std::error_code ec;
    const fs::path inner = fs::weakly_canonical(fs::absolute(fs::path(normalizeSlashes(path)), ec), ec);
    if (ec)
        return false;
    const fs::path outer = fs::weakly_canonical(fs::absolute(fs::path(normalizeSlashes(folder)), ec), ec);
    if (ec)
        return false;
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o)
    {
        if (o->empty()) // the end of a folder written with a trailing "/"
            continue;
        if (i == inner.end() || *i != *o)
            return false;
        ++i;
    }
    for (; i != inner.end(); ++i)
    {
        if (!i->empty() && *i != ".")
            return true;
    }
    return false;
}

int openLockFile(std::string_view path)
{
    const std::string target = normalizeSlashes(path);
    FileDescriptor fd(open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd)
        return -1;
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting; the
    // guard then closes the descriptor and keeps that errno.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return -1;
    // The caller keeps it open for as long as it holds the lock.
    return fd.release();
}

bool getHomeFolder(std::string& out)
{
    const char* home = getenv("HOME");
    if (!home || home[0] != '/')
        return false;
    out = home;
    return true;
}

// Tries the environment variable, then the entry in user-dirs.dirs, then "Documents" under the
// home folder. Whether the folder exists is not checked.
bool getDocumentsFolder(std::string& out)
{
    const char* env = getenv("XDG_DOCUMENTS_DIR");
    if (env && env[0] == '/')
    {
        out = env;
        return true;
    }
    std::string home;
    if (!getHomeFolder(home))
        return false;
    if (readUserDirs(home, out))
        return true;
    out = home + "/Documents";
    return true;
}

namespace {

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A variable that is unset or not an absolute path is ignored in favour of the default under the
// home folder; out is left untouched when there is no home folder either.
bool xdgFolder(const char* variable, const char* belowHome, std::string& out)
{
    const char* env = getenv(variable);
    if (env && env[0] == '/')
    {
        out = withoutTrailingSlash(env);
        return true;
    }
    std::string home;
    if (!getHomeFolder(home))
        return false;
    out = withoutTrailingSlash(home) + belowHome;
    return true;
}

} // namespace

bool getConfigFolder(std::string& out)
{
    return xdgFolder("XDG_CONFIG_HOME", "/.config", out);
}

bool getDataFolder(std::string& out)
{
    return xdgFolder("XDG_DATA_HOME", "/.local/share", out);
}

std::string errorText(int err)
{
    char buffer[256];
    // The GNU form of strerror_r returns the text and may leave buffer unused, so the returned
    // pointer is what counts.
    return strerror_r(err, buffer, sizeof(buffer));
}

std::string readErrorText(int err)
{
    // openRegularFile sets these two codes for paths that are not regular files, where the
    // system's own text for EINVAL would tell the user little.
    if (err == EISDIR || err == EINVAL)
        return "not a regular file";
    return errorText(err);
}

} // namespace plat
