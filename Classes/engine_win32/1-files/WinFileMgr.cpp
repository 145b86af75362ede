/*
 * Answers file requests from the disk and, for opening, existence checks and whole-file loads by
 * path, from mounted big files first. Whole loads pass a common size bound before memory is taken,
 * and the buffers allocated here carry an extra zero byte and go back through freeFileData. The
 * listing calls that fill a vector work below m_basePath, while directory enumeration, moving,
 * copying and deleting take the path as given. The free functions at the end convert strings and
 * format counters.
 */
#include "engine_win32/1-files/WinFileMgr.h"

#include "engine_cpp/1-debug/FileStats.h"
#include "engine_cpp/1-files/BigFileMgr.h"
#include "engine_cpp/1-files/Path.h"
#include "engine_cpp/1-memory/MemoryMgr.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_cpp/2-application/Application.h"
#include "engine_win32/1-files/WinFile.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace Vantu {

namespace {

constexpr uint64_t kLoadAlignment = 16;

// Uses the same heap as freeFileData, so a buffer from here must be released there and not with
// delete or free.
uint8_t* allocFileData(uint64_t size)
{
    return static_cast<uint8_t*>(MemoryMgr::getGlobalHeap()->alloc(size, kLoadAlignment, __FILE__, __LINE__));
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The extension is compared without its dot and only from the last dot on: "a.tar.gz" matches "gz"
// but not "tar.gz". A name without a dot matches nothing.
bool extensionMatches(const std::string& name, const std::string& extension)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    return plat::compareNoCase(std::string_view(name).substr(dot + 1), extension) == 0;
}

std::string withTrailingSlash(std::string folder)
{
    // An empty folder stays empty; a slash added to it would turn a relative path into one from
    // the root.
    if (!folder.empty() && !isSeparator(folder.back()))
        folder += '/';
    return folder;
}

constexpr uint32_t kMiBShift = 20;

std::string aboveLoadBoundText()
{
    return "larger than " + std::to_string(WinFileMgr::kMaxLoadFileBytes >> kMiBShift) + " MiB";
}

// A file above the bound is refused, and said so, before any of it is allocated or read: in the
// system log and, at the caller's line, where the player sees it.
bool withinLoadBound(const char* path, uint64_t size, SourceLocation where = SourceLocation::current())
{
    // Being strictly below the 32-bit maximum leaves room for the terminator, so size + 1 still
    // fits, and the narrowing casts in the load functions lose nothing.
    static_assert(WinFileMgr::kMaxLoadFileBytes < UINT32_MAX, "sizes go out as 32 bits, with a terminator");
    if (size <= WinFileMgr::kMaxLoadFileBytes)
        return true;
    const std::string reason = aboveLoadBoundText();
    sysLog("[winfilemgr] '%s' is refused: %s\n", path ? path : "", reason.c_str());
    reportFailure(kAssertCategoryEngineData, "size <= kMaxLoadFileBytes", where, "[winfilemgr] '%s' is refused: %s",
                  path ? path : "", reason.c_str());
    return false;
}

// A whole regular file, terminated, from the file-data heap; null when it cannot be read whole.
// The file is closed before this returns, so its close counts in the read's time.
uint8_t* readRegularFile(WinFileMgr& mgr, const char* path, uint64_t& fileSize)
{
    const plat::FileDescriptor fd(plat::openRegularFile(path, &fileSize));
    if (!fd || !withinLoadBound(path, fileSize))
        return nullptr;
    // The extra byte holds the terminator and is not part of the reported size. An empty file
    // therefore gives a valid one-byte buffer, which callers can tell from the null of a failure.
    uint8_t* data = allocFileData(fileSize + 1);
    if (!data)
        return nullptr;
    if (!plat::readFully(fd.get(), data, fileSize))
    {
        mgr.freeFileData(data);
        return nullptr;
    }
    data[fileSize] = 0;
    return data;
}

} // namespace

File* WinFileMgr::openFileAt(const char* relative, const char* root)
{
    return new WinFile(joinPath(std::string(root ? root : ""), std::string(relative ? relative : "")), false);
}

File* WinFileMgr::openFile(const char* path)
{
    // Paths held by a mounted big file are read from it.
    if (path && BigFileMgr::getSingleton()->hasFile(path))
        return new BigFileElement(path, true);
    return new WinFile(path ? path : "", true);
}

File* WinFileMgr::openFileNoBase(const char* path)
{
    return new WinFile(path ? path : "", false);
}

bool WinFileMgr::exists(const std::string& path)
{
    return BigFileMgr::getSingleton()->hasFile(path.c_str()) || plat::exists(path);
}

bool WinFileMgr::exists(const char* path)
{
    VANTU_ASSERT(isCurrentThreadAllowed());
    return exists(std::string(path ? path : ""));
}

uint8_t* WinFileMgr::loadFile(const char* path, uint32_t* size)
{
    VANTU_ASSERT(isCurrentThreadAllowed());
    FileStats::breakOnRead(path);
    const int64_t start = PerfCounter::now();
    if (BigFileMgr::getSingleton()->hasFile(path))
    {
        const BigFileMgr::Entry* entry = BigFileMgr::getSingleton()->findFile(path);
        // The entry's recorded size is checked before loadWholeFile gets to work, so that packed
        // files obey the same bound as those on disk.
        if (entry && !withinLoadBound(path, entry->m_size))
            return nullptr;
        return loadWholeFile(path, size);
    }

    uint64_t fileSize = 0;
    uint8_t* data = readRegularFile(*this, path, fileSize);
    if (!data)
        return nullptr;
    // Written only after the whole file has been read: on failure the caller's variable keeps its
    // old value.
    if (size)
        *size = static_cast<uint32_t>(fileSize);
    FileStats::recordRead(path, static_cast<uint32_t>(fileSize), start, PerfCounter::now());
    return data;
}

void WinFileMgr::freeFileData(void* data)
{
    if (data)
        MemoryMgr::getGlobalHeap()->free(data, __FILE__, __LINE__);
}

// Tells in advance why loadFile would turn a path down, without loading or logging anything. An
// empty string means that no reason was found, which includes a path that does not exist, so it is
// no promise that the load will succeed.
std::string WinFileMgr::loadRefusal(const std::string& path)
{
    uint64_t size = 0;
    if (const BigFileMgr::Entry* entry = BigFileMgr::getSingleton()->findFile(path.c_str()))
    {
        size = entry->m_size;
    }
    else
    {
        // A stat, not an open: what stands there is named without touching it.
        plat::FileInfo info;
        if (!plat::getFileInfo(path, info))
            return std::string();
        if (!info.isRegular)
            return plat::readErrorText(EINVAL);
        size = info.size;
    }
    return size > kMaxLoadFileBytes ? aboveLoadBoundText() : std::string();
}

void WinFileMgr::createDirectories(const char* path)
{
    if (!path)
        return;
    const std::string text(path);
    // Creates the part before each separator, outermost first: "data/save/x.bin" makes "data" and
    // "data/save". The last part is taken for a file name and is made only if a separator follows
    // it. Starting at 1 keeps a leading slash from giving an empty name, and doubled separators
    // count once. Results are ignored, since folders that already exist are the usual case.
    for (size_t i = 1; i < text.size(); ++i)
    {
        if (isSeparator(text[i]) && !isSeparator(text[i - 1]))
            plat::createDirectory(std::string_view(text).substr(0, i));
    }
}

bool WinFileMgr::isDirectory(const char* path)
{
    return path && plat::isDirectory(path);
}

int64_t WinFileMgr::getLastWriteTime(const char* path)
{
    plat::FileInfo info;
    // Folders have no time here, as on the file system the data was made on.
    if (!path || !plat::getFileInfo(path, info) || !info.isRegular)
        return INVALID_TIMESTAMP;
    return info.lastWriteTime;
}

void WinFileMgr::setLastWriteTime(const char* path, int64_t stamp)
{
    const int64_t lastWriteTime = stamp;
    VANTU_ASSERT(lastWriteTime != INVALID_TIMESTAMP);
    if (lastWriteTime == INVALID_TIMESTAMP || !path)
        return;
    // Separates the two failures reported below: the file could not be opened, or it was opened
    // but its time could not be changed.
    bool opened = false;
    const int ret = plat::setLastWriteTime(path, stamp, &opened);
    if (!opened)
    {
        VANTU_REPORT(kAssertCategoryEngineData, "hFile != ((HANDLE)(LONG_PTR)-1)",
                     "FileMgr::setLastWriteTime: can't open %s", path);
    }
    else if (ret != 0)
    {
        VANTU_REPORT(kAssertCategoryEngineData, "ret", "FileMgr::setLastWriteTime: can't change last write time of %s",
                     path);
    }
}

int64_t WinFileMgr::getCurrentFileTime()
{
    return plat::currentFileTime();
}

DirectoryListing* WinFileMgr::openDirectory(const char* folder)
{
    if (!folder)
        return nullptr;
    DirectoryListing* listing = new DirectoryListing;
    // The slash is added here so that nextDirectoryEntry can append a bare name to get a full
    // path.
    listing->m_folder = withTrailingSlash(plat::normalizeSlashes(folder));
    // All names are collected now, so files created during the enumeration do not show up in it.
    if (!plat::listDirectory(folder, listing->m_names))
    {
        delete listing;
        return nullptr;
    }
    return listing;
}

DirectoryEntry* WinFileMgr::nextDirectoryEntry(DirectoryListing* listing, uint32_t flags)
{
    if (!listing)
        return nullptr;
    while (listing->m_next < listing->m_names.size())
    {
        // The index moves on before the filter is applied; otherwise an entry of an unwanted kind
        // would be met again forever.
        const plat::DirEntry& found = listing->m_names[listing->m_next++];
        if (found.isDirectory ? !(flags & kListDirectories) : !(flags & kListFiles))
            continue;
        // The result lives inside the listing: the next call overwrites it and closeDirectory
        // destroys it, so callers must copy what they want to keep.
        DirectoryEntry& entry = listing->m_entry;
        entry.m_name = found.name;
        entry.m_isDirectory = found.isDirectory;
        entry.m_size = 0;
        entry.m_lastWriteTime = 0;
        // The file system is asked about an entry only if its size or time is wanted. If that
        // query fails, the entry is still returned, with zeros in those fields.
        const bool wantSize = !(flags & kNoSize) && !found.isDirectory;
        if (wantSize || (flags & kLastWriteTime))
        {
            plat::FileInfo info;
            if (plat::getFileInfo(listing->m_folder + found.name, info))
            {
                if (wantSize)
                    entry.m_size = info.size;
                if (flags & kLastWriteTime)
                    entry.m_lastWriteTime = static_cast<uint64_t>(info.lastWriteTime);
            }
        }
        return &entry;
    }
    return nullptr;
}

void WinFileMgr::closeDirectory(DirectoryListing* listing)
{
    delete listing;
}

bool WinFileMgr::shellMoveOrCopy(const char* source, const char* folder, const char* newName, bool move)
{
    if (!source || !folder)
        return false;
    std::string target = folder;
    // Without a new name the file keeps its own: "a/b.txt" into folder "c" becomes "c/b.txt". An
    // empty folder leaves just the name, relative to the current folder.
    const std::string name = newName ? std::string(newName) : std::string(Path::findFileName(source));
    if (!target.empty())
    {
        // The folder itself is created too, as the shell does.
        createDirectories(withTrailingSlash(target).c_str());
        target = withTrailingSlash(target);
    }
    target += name;
    return move ? plat::moveFile(source, target) : plat::copyFile(source, target);
}

bool WinFileMgr::moveFile(const char* source, const char* folder, const char* newName)
{
    return shellMoveOrCopy(source, folder, newName, true);
}

bool WinFileMgr::copyFile(const char* source, const char* folder, const char* newName)
{
    return shellMoveOrCopy(source, folder, newName, false);
}

uint8_t* WinFileMgr::readOpenFile(uint32_t* outLength, int64_t length, FILE* stream)
{
    const plat::StreamHandle owned(stream);
    if (!owned)
        return nullptr;
    if (length == -1)
    {
        // The rest: from where the stream is to its end.
        const off_t here = ftello(stream);
        if (here < 0 || fseeko(stream, 0, SEEK_END) != 0)
            return nullptr;
        const off_t end = ftello(stream);
        if (end < here || fseeko(stream, here, SEEK_SET) != 0)
            return nullptr;
        // A stream standing at 100 in a file of 250 bytes gives 150, and it has been put back to
        // 100 for the read.
        length = end - here;
    }
    // Negative lengths other than -1 end here. The sign test must come first, since the cast would
    // turn -2 into a huge unsigned number.
    if (length < 0 || !withinLoadBound("an open stream", static_cast<uint64_t>(length)))
        return nullptr;
    uint8_t* data = allocFileData(static_cast<uint64_t>(length) + 1);
    if (!data)
        return nullptr;
    data[length] = 0;
    const size_t n = fread(data, 1, static_cast<size_t>(length), stream);
    // A short read is treated as a failure as a whole: the buffer is freed and the caller's length
    // stays untouched.
    if (n != static_cast<size_t>(length))
    {
        freeFileData(data);
        return nullptr;
    }
    if (outLength)
        *outLength = static_cast<uint32_t>(length);
    return data;
}

bool WinFileMgr::isDirectoryW(const std::u16string& path)
{
    return plat::isDirectory(plat::utf16ToUtf8(path));
}

bool WinFileMgr::existsW(const std::u16string& path)
{
    // Looks only at the disk, unlike exists, which also asks the big files.
    return plat::exists(plat::utf16ToUtf8(path));
}

bool WinFileMgr::createDirectoryW(const std::u16string& path)
{
    // A folder that is already there yields EEXIST and so false; true means that this call made
    // it.
    return plat::createDirectory(plat::utf16ToUtf8(path)) == 0;
}

void WinFileMgr::createDirectoriesW(const std::u16string& path)
{
    createDirectoriesLogged(plat::utf16ToUtf8(path));
}

void WinFileMgr::createDirectoriesLogged(const std::string& text)
{
    // Every failing prefix goes to the log, but only the first is reported, because the deeper
    // ones usually fail for the same reason. The loop goes on regardless.
    bool reported = false;
    for (size_t i = 1; i < text.size(); ++i)
    {
        if (!isSeparator(text[i]) || isSeparator(text[i - 1]))
            continue;
        const std::string prefix = text.substr(0, i);
        const int err = plat::createDirectory(prefix);
        if (err == 0 || err == EEXIST)
            continue;
        // The system's message carries the line end, as on the platform the text comes from.
        const std::string reason = plat::errorText(err);
        sysLog("[winfilemgr] CreateDirectories failed with \"%s\": %s", prefix.c_str(), (reason + "\n").c_str());
        if (!reported)
            VANTU_REPORT(kAssertCategoryEngineData, "err == 0", "[winfilemgr] the folder \"%s\" cannot be made: %s",
                         prefix.c_str(), reason.c_str());
        reported = true;
    }
}

bool WinFileMgr::deletePath(const char* path)
{
    if (!path || !*path)
        return false;
    // Made absolute so that different spellings of one folder compare equal with the refused ones.
    // A path that cannot be made absolute could not be checked, so it is not deleted.
    const std::string target = plat::absolutePath(path);
    if (target.empty())
        return false;
    std::string home;
    const bool haveHome = plat::getHomeFolder(home);
    // The root, the current folder, the home folder and the base folder must not be deleted. An
    // unknown home or base becomes an empty string, which matches nothing because the target is
    // not empty.
    const std::string refused[] = {
        "/",
        plat::absolutePath("."),
        haveHome ? plat::absolutePath(home) : std::string(),
        m_basePath.empty() ? std::string() : plat::absolutePath(m_basePath),
    };
    std::string bare = target;
    // Trailing slashes would defeat the comparison: "/data/" becomes "/data", while "/" keeps its
    // only character.
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    for (std::string r : refused)
    {
        while (r.size() > 1 && r.back() == '/')
            r.pop_back();
        if (bare == r)
            return false;
    }
    return plat::removeAll(path) == 0;
}

bool WinFileMgr::listFiles(const std::string& folder, std::vector<std::string>& out, const std::string& extension)
{
    std::vector<plat::DirEntry> entries;
    // The two parts are joined without a separator, so one must stand at the end of the base or at
    // the start of the folder. Matches are appended to out as bare names, and what it already held
    // stays.
    if (!plat::listDirectory(m_basePath + folder, entries))
        return false;
    for (const plat::DirEntry& e : entries)
    {
        if (e.isDirectory)
            continue;
        if (extension.empty() || extensionMatches(e.name, extension))
            out.push_back(e.name);
    }
    return true;
}

bool WinFileMgr::listDirectories(const std::string& folder, std::vector<std::string>& out)
{
    std::vector<plat::DirEntry> entries;
    if (!plat::listDirectory(m_basePath + folder, entries))
        return false;
    for (const plat::DirEntry& e : entries)
    {
        if (e.isDirectory)
            out.push_back(e.name);
    }
    return true;
}

bool WinFileMgr::findDirectoriesNamed(const std::string& folder, const std::string& name, std::vector<std::string>& out,
                                      const std::string& root)
{
    std::vector<plat::DirEntry> entries;
    // A given root replaces the base folder, and the recursion passes it on. Only the starting
    // folder's failure is returned; a subfolder that cannot be listed is skipped.
    if (!plat::listDirectory((root.empty() ? m_basePath : root) + folder, entries))
        return false;
    for (const plat::DirEntry& e : entries)
    {
        // A link could lead back up the tree: it is never descended into.
        if (!e.isDirectory || e.isSymlink)
            continue;
        // Results are relative to the root and end in a slash, which also makes them fit as the
        // next folder argument. Searching "a/" for "tex" yields "a/tex/" and "a/b/tex/", but not
        // "a/tex/tex/", since a match is not searched further.
        const std::string relative = folder + e.name + "/";
        if (plat::compareNoCase(e.name, name) == 0)
            out.push_back(relative);
        else
            findDirectoriesNamed(relative, name, out, root);
    }
    return true;
}

bool WinFileMgr::isAllDigits(const std::string& text)
{
    // Without this test an empty text would pass the loop and count as a number.
    if (text.empty())
        return false;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::u16string toWideString(const std::string& text)
{
    return plat::utf8ToUtf16(text);
}

std::string toNarrowString(const std::u16string& text)
{
    return plat::utf16ToUtf8(text);
}

char16_t* newWideString(const char* text)
{
    const std::u16string wide = plat::utf8ToUtf16(text ? text : "");
    // The caller owns the array and must release it with delete[]. The extra element takes the
    // terminator, so null input gives an empty string, not null.
    char16_t* copy = new char16_t[wide.size() + 1];
    memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return copy;
}

char* newNarrowString(const char16_t* text)
{
    const std::string narrow = plat::utf16ToUtf8(text ? text : u"");
    // Owned by the caller in the same way, to be released with delete[].
    char* copy = new char[narrow.size() + 1];
    memcpy(copy, narrow.c_str(), narrow.size() + 1);
    return copy;
}

void formatWideCounter(char16_t* out, uint32_t capacity, const char16_t* format, int32_t value)
{
    if (!out || capacity == 0)
        return;
    uint32_t n = 0;
    auto put = [&](char16_t c) {
        // One place is kept for the terminator: a capacity of 4 takes three characters, and
        // whatever follows is dropped silently.
        if (n + 1 < capacity)
            out[n++] = c;
    };
    for (const char16_t* p = format ? format : u""; *p; ++p)
    {
        if (*p != u'%')
        {
            put(*p);
            continue;
        }
        if (p[1] == u'%')
        {
            put(u'%');
            ++p;
            continue;
        }
        // Only flags, a width and "d" make a counter; anything else is plain text.
        const char16_t* q = p + 1;
        while (*q == u'-' || *q == u'+' || *q == u' ' || *q == u'0' || *q == u'#')
            ++q;
        while (*q >= u'0' && *q <= u'9')
            ++q;
        // The length limit protects the buffer below: at most 17 characters from "%" to "d" plus
        // the terminator fit into 20.
        if (*q != u'd' || q - p > 16)
        {
            // Only the percent sign is written here; the characters after it come round in the
            // loop as plain text, so "%s" comes out unchanged.
            put(*p);
            continue;
        }
        char conversion[20];
        size_t s = 0;
        for (const char16_t* c = p; c <= q; ++c)
            conversion[s++] = static_cast<char>(*c);
        // For "%03d" and the value 7, q is 3 past p, four characters are copied, and the text
        // becomes "007". Every such counter in the format receives the same value.
        conversion[s] = 0;
        char text[64];
        const int written = snprintf(text, sizeof(text), conversion, value);
        // snprintf returns the length it would have needed, so a width of 100 gives 100 although
        // text holds only 63 characters; the second bound stops there.
        for (int i = 0; i < written && i < static_cast<int>(sizeof(text)) - 1; ++i)
            put(static_cast<char16_t>(text[i]));
        // Leaves p on the "d", which the loop's own step then passes.
        p = q;
    }
    out[n] = 0;
}

} // namespace Vantu
