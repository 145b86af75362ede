#pragma once
// Files, folders and times over POSIX and std::filesystem.
//
// Paths are UTF-8. A backslash is taken as a separator. The game's data was made on a file
// system that ignores case, so a path that does not exist exactly as given is resolved again
// component by component without regard to ASCII case; the exact spelling always wins.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct timespec;

namespace plat {

// Every backslash turned into a slash.
std::string normalizeSlashes(std::string_view path);

// The path with slashes, as it exists on disk: unchanged when it exists as given, otherwise
// each component that is missing is matched without regard to case (the first match in byte
// order wins). From the first component that matches nothing on, the rest is kept as given, so
// the result also names a file or folder to create.
std::string resolvePath(std::string_view path);

// Time stamps: 100 ns units since 1601-01-01 UTC; -1 is no time.
constexpr int64_t kInvalidFileTime = -1;
int64_t toFileTime(const struct timespec& t);
void fromFileTime(int64_t stamp, struct timespec& out);
int64_t currentFileTime();

struct FileInfo
{
    bool isDirectory = false;
    bool isRegular = false;
    uint64_t size = 0;
    int64_t lastWriteTime = kInvalidFileTime;
};

// stat of the resolved path (links followed). False when nothing is there.
bool getFileInfo(std::string_view path, FileInfo& out);
bool exists(std::string_view path);
bool isDirectory(std::string_view path);

// Sets the last write time, creating an empty file when none exists. Returns an errno, 0 on
// success; opened tells whether the file could be opened at all.
int setLastWriteTime(std::string_view path, int64_t stamp, bool* opened = nullptr);

// Creates one folder. An existing folder is success. Returns 0 or the errno.
int createDirectory(std::string_view path);

// Whole-file reads: opens a regular file for reading (folders, devices and pipes are refused
// with EISDIR or EINVAL), giving its size. Returns the descriptor or -1 with errno set.
int openRegularFile(std::string_view path, uint64_t* size);
// Reads exactly size bytes; false on an error or when the file ends first.
bool readFully(int fd, void* buffer, size_t size);
void closeFile(int fd);
// A whole regular file into out, opened as above (a pipe, device or folder in its place is
// refused and never blocks); a file above maxBytes is refused with EFBIG unread. Returns 0 or
// the errno, with out empty on failure.
int readRegularFile(std::string_view path, uint64_t maxBytes, std::vector<uint8_t>& out);

// A stdio stream on the resolved path; mode is "rb" (regular files only, as above), "wb" or
// "ab". Null with errno set on failure. The stream does not leak into spawned processes.
FILE* openStream(std::string_view path, const char* mode);

struct DirEntry
{
    std::string name;
    bool isDirectory = false; // links followed
    bool isSymlink = false;
};

// The entries of a folder without "." and "..", sorted by name without regard to ASCII case
// (ties in byte order), so listings are the same on every run. False when it cannot be read.
bool listDirectory(std::string_view path, std::vector<DirEntry>& out);

// One file to a new path (replacing an existing file); a move across file systems copies and
// removes. The destination folder must exist.
bool moveFile(std::string_view source, std::string_view destination);
bool copyFile(std::string_view source, std::string_view destination);
// Removes a file or a folder with everything in it; links are removed, never followed.
// Returns 0, ENOENT when nothing was there, or the errno of the failure.
int removeAll(std::string_view path);

// Replaces a file without ever leaving it half written: the blocks go to a temporary file in
// the same folder, which is flushed to the disk and renamed over the path. On failure the
// temporary file is removed and the old file is untouched. The temporary name is short, so any
// name the folder accepts can be written; a longer one fails with ENAMETOOLONG, not opened.
struct WriteResult
{
    int error = 0;       // 0, or the errno of the step that failed
    bool opened = false; // the temporary file could be created (a failure after that is a write failure)
};
WriteResult writeFileReplacing(std::string_view path, std::span<const std::span<const uint8_t>> blocks);

// The absolute, lexically normal form of a path (which need not exist); empty on failure.
std::string absolutePath(std::string_view path);

// Whether path lies strictly below folder once every link of the parts that exist is
// followed (the parts that do not exist yet are taken as written).
bool isStrictlyBelow(std::string_view path, std::string_view folder);

// The path with every link and "."/".." resolved, as the kernel sees it; empty when it does not
// exist. Two names of one folder give the same text, which is how walks notice link cycles.
std::string canonicalPath(std::string_view path);

// Opens (creating) a lock file and takes an exclusive lock on it without waiting. Returns the
// descriptor that holds the lock, or -1 when another holder has it or it cannot be opened.
int openLockFile(std::string_view path);

// The user's folders: HOME when it is an absolute path. False when they cannot be found.
bool getHomeFolder(std::string& out);
// XDG_DOCUMENTS_DIR from the environment, else from the user-dirs.dirs file of the XDG
// configuration folder, else ~/Documents.
bool getDocumentsFolder(std::string& out);
// XDG_CONFIG_HOME, else ~/.config (the roaming application data); XDG_DATA_HOME, else
// ~/.local/share (the local application data). Relative values are ignored, as the XDG rules
// say; no trailing "/".
bool getConfigFolder(std::string& out);
bool getDataFolder(std::string& out);

// ASCII letters folded; other bytes compared as they are.
int compareNoCase(std::string_view a, std::string_view b);

// The system's text for an errno.
std::string errorText(int err);
// The text of an error of the regular-file opens and reads above: a folder, device or pipe in
// place of the file (EISDIR, EINVAL) reads "not a regular file", any other error as errorText.
std::string readErrorText(int err);

} // namespace plat
