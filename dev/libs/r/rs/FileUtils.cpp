/*
 * Reads, writes, copies and lists files on disk, and stores named saved data through
 * Vantu::PersistentMgr. Whole-file reads go through readWhole and writes through writeBytes, both
 * of which check the folder before touching the file; the recursive listings share walk. Saved
 * data takes its own path: persistentFor vets the manager and the name, then the save is opened,
 * used and closed within one call. Failures come back as false rather than as file system
 * exceptions, and many are also traced.
 */
#include "rs/FileUtils.h"

#include "engine_cpp/1-files/PersistentMgr.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "rs/ResourceHelpers.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <span>
#include <system_error>

namespace rs {

namespace {

namespace fs = std::filesystem;

// Errors that only say nothing is there (the file system's "not found" family).
bool isNotFound(const std::error_code& ec)
{
    // Errno values mean something only in these two categories; the same number in another
    // category could be a different error.
    if (ec.category() != std::generic_category() && ec.category() != std::system_category())
        return false;
    const int e = ec.value();
    return e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP;
}

void reportError(const char* what, const std::string& path, const std::string& reason)
{
    traceError(formatStr256("%s %s: %s", what, path.c_str(), reason.c_str()).c_str());
}

void reportError(const char* what, const std::string& path, const std::error_code& ec)
{
    reportError(what, path, ec.message());
}

// The path's folder: the path without its last element (empty for a bare name).
fs::path parentOf(const std::string& path)
{
    return fs::path(plat::normalizeSlashes(path)).parent_path();
}

// Three answers rather than two, so that writeBytes can create a missing folder yet stop when the
// state is unknown.
enum class FolderState
{
    Folder,
    Missing, // nothing there, or something that is not a folder
    Error,   // could not be told (reported)
};

FolderState folderState(const fs::path& folder)
{
    std::error_code ec;
    // Follows links, so a link to a folder counts as a folder.
    const fs::file_status st = fs::status(folder, ec);
    if (ec && !isNotFound(ec))
    {
        reportError("cannot read the status of", folder.string(), ec);
        return FolderState::Error;
    }
    return !ec && fs::is_directory(st) ? FolderState::Folder : FolderState::Missing;
}

// Status of an entry met by a walk: a vanished one counts as not a folder.
bool entryIsFolder(const fs::directory_entry& entry, bool& failed)
{
    std::error_code ec;
    const fs::file_status st = entry.status(ec);
    if (ec && !isNotFound(ec))
    {
        reportError("cannot read the status of", entry.path().string(), ec);
        failed = true;
        return false;
    }
    return !ec && fs::is_directory(st);
}

// Every entry below folder, in the order of the walk; false (reported) when it cannot finish.
template <typename Visit>
bool walk(const std::string& folder, Visit visit)
{
    std::error_code ec;
    // Unreadable folders are skipped instead of ending the walk. Links to folders are not
    // descended into, although entryIsFolder, which follows links, still reports them as folders.
    fs::recursive_directory_iterator it(fs::path(plat::normalizeSlashes(folder)),
                                        fs::directory_options::skip_permission_denied, ec);
    if (ec)
    {
        reportError("cannot list", folder, ec);
        return false;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec))
    {
        if (ec)
            break;
        bool failed = false;
        const bool isFolder = entryIsFolder(*it, failed);
        if (failed)
            return false;
        visit(it->path().string(), isFolder);
    }
    // A failed increment can leave the iterator at its end, so the loop may finish without
    // reaching its break. Only this test then tells a broken walk from a complete one.
    if (ec)
    {
        reportError("cannot list", folder, ec);
        return false;
    }
    return true;
}

// Sorts only what the current call appended: with two names already in out, first is 2 and those
// two keep their places. The walk itself promises no order.
void sortFrom(std::vector<std::string>& out, size_t first)
{
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

// The file's bytes, given the folder check that the readers share. False without a folder or
// a readable regular file.
template <typename Store>
bool readWhole(const std::string& path, Store store)
{
    // A bare name such as "a.txt" has an empty parent and is refused here, while writeBytes
    // accepts one.
    const fs::path parent = parentOf(path);
    if (parent.empty() || folderState(parent) != FolderState::Folder)
        return false;
    uint64_t size = 0;
    const plat::FileDescriptor file(plat::openRegularFile(path, &size));
    if (!file)
        return false;
    const int fd = file.get();
    std::string bytes;
    bool read = false;
    // An empty file leaves read false, so the result is false and store is not called. The upper
    // bound keeps resize from throwing on a size that no string can hold.
    if (size > 0 && size <= bytes.max_size())
    {
        bytes.resize(size);
        read = plat::readFully(fd, bytes.data(), bytes.size());
        if (!read)
            reportError("cannot read", path, plat::errorText(errno));
    }
    // The store runs only on a complete read, and its own refusal becomes the result.
    return read && store(bytes);
}

// Checks in order: the folder, created if missing, then what stands at the target, and only then
// the replacement. A refusal at any step leaves the target's content alone.
bool writeBytes(const char* path, std::span<const uint8_t> bytes)
{
    if (!path)
        return false;
    const std::string target = plat::normalizeSlashes(path);
    const fs::path parent = fs::path(target).parent_path();
    if (!parent.empty())
    {
        const FolderState state = folderState(parent);
        if (state == FolderState::Error)
            return false;
        if (state == FolderState::Missing)
        {
            // Every missing level: exports and saves name folders that may not exist yet.
            std::error_code ec;
            // With only "a" present, writing "a/b/c/d.txt" creates "a/b" and "a/b/c". The returned
            // bool is ignored because it only tells whether something new was made; ec tells of
            // failure.
            fs::create_directories(parent, ec);
            if (ec)
            {
                reportError("cannot create the folder of", target, ec);
                return false;
            }
            // Asked again because Missing also stands for a non-folder of that name.
            if (folderState(parent) != FolderState::Folder)
                return false;
        }
    }
    // Only a file is replaced: never a folder, a device or a pipe that has this name.
    std::error_code ec;
    const fs::file_status st = fs::status(target, ec);
    if (!ec && !fs::is_regular_file(st))
    {
        reportError("cannot write", target, "not a regular file");
        return false;
    }
    // A target that is not found is the normal case of a new file and passes.
    if (ec && !isNotFound(ec))
    {
        reportError("cannot write", target, ec);
        return false;
    }
    const std::span<const uint8_t> blocks[] = {bytes};
    const plat::WriteResult result = plat::writeFileReplacing(target, blocks);
    if (result.error != 0)
    {
        reportError("cannot write", target, plat::errorText(result.error));
        return false;
    }
    return true;
}

// A view, not a copy: the text must outlive the span and stay unchanged while it is used.
std::span<const uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The saved-data manager when it can take a request for that name (the refusal logged).
Vantu::PersistentMgr* persistentFor(const std::string& name)
{
    Vantu::PersistentMgr* mgr = Vantu::PersistentMgr::getSingleton();
    if (!mgr || !mgr->isInitialized())
    {
        reportError("no saved data for", name, "the saved-data manager is not running");
        return nullptr;
    }
    // The name is later passed on as c_str(), which stops at the first zero byte, so a longer name
    // could otherwise address the entry of its shorter beginning.
    if (name.find('\0') != std::string::npos || !Vantu::PersistentMgr::isSafeName(name))
    {
        reportError("refused the saved-data name", name, "it would leave the save folder");
        return nullptr;
    }
    return mgr;
}

} // namespace

bool copyFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    // With no options an existing target is an error, so a copy never overwrites a file.
    fs::copy_file(fs::path(plat::normalizeSlashes(from)), fs::path(plat::normalizeSlashes(to)), fs::copy_options::none,
                  ec);
    if (ec)
    {
        traceWarning("fs err on copy");
        return false;
    }
    return true;
}

bool createDirectory(const std::string& path)
{
    std::error_code ec;
    // Makes one level only, so the parent must exist. A folder that is already there gives false
    // too, since nothing was created.
    return fs::create_directory(fs::path(plat::normalizeSlashes(path)), ec) && !ec;
}

bool listFilesFiltered(const std::string& folder, const std::string& filter, std::vector<std::string>& out)
{
    const size_t first = out.size();
    const bool done = walk(folder, [&](const std::string& path, bool isFolder) {
        // The filter is looked for in the whole path, so a match in a folder's name selects the
        // files below it as well.
        if (!isFolder && strContainsNoCase(path.c_str(), filter.c_str()))
            out.push_back(path);
    });
    // Runs after a failed walk too: the files found until then stay in out, sorted, and only the
    // result tells that the list is incomplete.
    sortFrom(out, first);
    return done;
}

// The starting folder itself is not listed, only the folders below it.
bool listDirectoriesRecursive(const std::string& folder, std::vector<std::string>& out)
{
    const size_t first = out.size();
    const bool done = walk(folder, [&](const std::string& path, bool isFolder) {
        if (isFolder)
            out.push_back(path);
    });
    sortFrom(out, first);
    return done;
}

bool isRegularFile(const std::string& path)
{
    std::error_code ec;
    // Looks at the entry itself, so a link to a file is not a regular file here, unlike in the
    // checks that use fs::status.
    const fs::file_status st = fs::symlink_status(fs::path(plat::normalizeSlashes(path)), ec);
    if (ec && !isNotFound(ec))
        reportError("cannot read the status of", path, ec);
    return !ec && fs::is_regular_file(st);
}

bool readFileToString(const std::string& path, std::string& out)
{
    // Cleared first, so out is empty after any failure.
    out.clear();
    return readWhole(path, [&](std::string& bytes) {
        out = std::move(bytes);
        return true;
    });
}

bool readFileToStr(const char* path, Vantu::Str& out)
{
    out.clear();
    if (!path)
        return false;
    return readWhole(path, [&](const std::string& bytes) {
        // Tested before out is touched again, so an oversized file leaves it empty.
        if (bytes.size() + 1 > Vantu::Str::kMaxCapacity)
        {
            reportError("cannot read", path, "too large for a text");
            return false;
        }
        out.reserve(static_cast<uint32_t>(bytes.size() + 1));
        out.append(bytes.data(), bytes.data() + bytes.size());
        return true;
    });
}

bool writeFile(const char* path, const std::string& data)
{
    return writeBytes(path, bytesOf(data));
}

bool writeFile(const std::string& path, const std::string& data)
{
    return writeBytes(path.c_str(), bytesOf(data));
}

bool writeFile(const char* path, const DataBuffer& data)
{
    // A negative size would turn into a huge one in the cast to size_t. A null pointer with size 0
    // is accepted and writes an empty file.
    if (data.size < 0 || (!data.data && data.size > 0))
        return false;
    return writeBytes(path, {data.bytes(), static_cast<size_t>(data.size)});
}

// Unlike readFileToString, this leaves out as it was when the read fails.
bool readPersistentFile(const std::string& name, std::string& out)
{
    Vantu::PersistentMgr* mgr = persistentFor(name);
    if (!mgr)
        return false;
    mgr->openSave(kPersistentContainer, Vantu::SaveOpenMode::Read, kPersistentOpenFlags);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    const int32_t result = mgr->readData(name.c_str(), &data, &size, Vantu::PersistentMgr::kRaw);
    // Closed before the result is examined, so success and failure both leave the save closed.
    mgr->closeSave();
    if (result != Vantu::PersistentMgr::kSuccess)
    {
        // A failed read may still have handed over a buffer, and it goes back to the manager on
        // this path too.
        if (data)
            mgr->freeBuffer(data);
        return false;
    }
    // Copied before the buffer is given back, as data must not be used after that.
    out.assign(reinterpret_cast<const char*>(data), size);
    mgr->freeBuffer(data);
    return true;
}

bool writePersistentFile(const std::string& name, const std::string& data)
{
    // writeData takes the size as int32_t, so anything above 2147483647 bytes is refused before
    // the save is opened.
    if (data.size() > static_cast<size_t>(INT32_MAX))
    {
        reportError("cannot save", name, "too large");
        return false;
    }
    Vantu::PersistentMgr* mgr = persistentFor(name);
    if (!mgr)
        return false;
    mgr->openSave(kPersistentContainer, Vantu::SaveOpenMode::Write, kPersistentOpenFlags);
    const int32_t result = mgr->writeData(name.c_str(), reinterpret_cast<const uint8_t*>(data.data()),
                                          static_cast<int32_t>(data.size()), Vantu::PersistentMgr::kRaw);
    mgr->closeSave();
    if (result != Vantu::PersistentMgr::kSuccess)
    {
        reportError("cannot save", name,
                    result == Vantu::PersistentMgr::kDiskFull ? "the disk is full" : "write failed");
        return false;
    }
    return true;
}

std::string preferredSeparator()
{
    // The cast is needed where path characters are wide, as on Windows; the separator is '/' on
    // POSIX systems.
    return std::string(1, static_cast<char>(fs::path::preferred_separator));
}

} // namespace rs
