#pragma once
// The platform file manager: existence and folder tests, folder creation, whole-file reads,
// file objects, sorted folder listings, moves, copies, deletes and file times, over the POSIX
// layer. Paths are UTF-8; backslashes are separators.

#include "engine_cpp/1-files/FileMgr.h"
#include "platform/FileSystem.h"

#include <cstdio>
#include <string>
#include <vector>

namespace Vantu {

struct DirectoryListing
{
    std::string m_folder;                // with a trailing "/"
    std::vector<plat::DirEntry> m_names; // sorted
    size_t m_next = 0;
    DirectoryEntry m_entry;
};

class WinFileMgr : public FileMgr
{
public:
    // The largest file loadFile and readOpenFile read whole: no data file of the game comes near
    // it, and a larger one is refused before anything is allocated or read.
    static constexpr uint64_t kMaxLoadFileBytes = uint64_t(512) << 20;

    WinFileMgr() = default;
    ~WinFileMgr() override = default;

    void init() override { m_initialized = true; }
    void close() override {}

    using FileMgr::exists;
    using FileMgr::loadFile;
    using FileMgr::openFile;
    using FileMgr::openFileAt;

    File* openFileAt(const char* relative, const char* root) override;
    File* openFile(const char* path) override;
    File* openFileNoBase(const char* path) override;
    bool exists(const std::string& path) override;
    bool exists(const char* path) override;
    uint8_t* loadFile(const char* path, uint32_t* size) override;
    void freeFileData(void* data) override;
    std::string loadRefusal(const std::string& path) override;
    void createDirectories(const char* path) override;
    bool isDirectory(const char* path) override;
    int64_t getLastWriteTime(const char* path) override;
    void setLastWriteTime(const char* path, int64_t stamp) override;
    int64_t getCurrentFileTime() override;
    DirectoryListing* openDirectory(const char* folder) override;
    DirectoryEntry* nextDirectoryEntry(DirectoryListing* listing, uint32_t flags) override;
    void closeDirectory(DirectoryListing* listing) override;
    bool moveFile(const char* source, const char* folder, const char* newName) override;
    bool copyFile(const char* source, const char* folder, const char* newName) override;

    // The rest of an open stream (length -1) or length bytes of it, terminated, from the same
    // heap as loadFile (freed with freeFileData); the stream is closed in every case.
    uint8_t* readOpenFile(uint32_t* outLength, int64_t length, FILE* stream);

    static bool isDirectoryW(const std::u16string& path);
    static bool existsW(const std::u16string& path);
    static bool createDirectoryW(const std::u16string& path);
    // As createDirectories; a folder that cannot be made is logged and the walk goes on. The
    // first one is also reported where the player sees it (those below it fail for its sake).
    static void createDirectoriesW(const std::u16string& path);
    // The same on a native path, taken as bytes: a name that is not UTF-8 is made as it stands.
    static void createDirectoriesLogged(const std::string& path);
    // Deletes a file or a folder with everything in it. The empty path, the file-system root,
    // the home folder and the data folder are refused.
    bool deletePath(const char* path);
    // Names in a folder below the data folder, sorted; only those whose extension matches
    // without regard to case when one is given.
    bool listFiles(const std::string& folder, std::vector<std::string>& out, const std::string& extension);
    bool listDirectories(const std::string& folder, std::vector<std::string>& out);
    // Relative paths (ending with "/") of the sub-folders named name, without regard to case,
    // below root + folder (the data folder when root is empty). Links are not followed.
    bool findDirectoriesNamed(const std::string& folder, const std::string& name, std::vector<std::string>& out,
                              const std::string& root);
    static bool isAllDigits(const std::string& text);

private:
    bool shellMoveOrCopy(const char* source, const char* folder, const char* newName, bool move);
};

// Conversions between the engine's UTF-8 texts and UTF-16.
std::u16string toWideString(const std::string& text);
std::string toNarrowString(const std::u16string& text);
inline std::u16string toWString(const std::string& text)
{
    return toWideString(text);
}
// New terminated copies, freed by the caller with delete[].
char16_t* newWideString(const char* text);
char* newNarrowString(const char16_t* text);
// Copies the format into out (capacity units, always terminated); "%%" gives "%", and a
// "%[flags][width]d" sequence is the value. Anything else is copied as it stands.
void formatWideCounter(char16_t* out, uint32_t capacity, const char16_t* format, int32_t value);

} // namespace Vantu
