/*
 * Does the platform-independent part of the file service: joining and stripping paths against a
 * base folder, trying the mounted big files for a load, and deciding whether a failed load is
 * reported. Questions about the disk go through virtual calls that a platform subclass answers.
 * The failure records share one map under a mutex; the base path has no lock, so it has to be set
 * before other threads use it.
 */
#include "engine_cpp/1-files/FileMgr.h"

#include "engine_cpp/1-debug/FileStats.h"
#include "engine_cpp/1-files/BigFileMgr.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_win32/1-threads/WinThread.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"

#include <cerrno>
#include <cstring>

namespace Vantu {

namespace {

inline char foldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

FileMgr* FileMgr::s_instance = nullptr;

FileMgr::FileMgr() : m_basePath(), m_owningThread(0), m_initialized(false)
{
    s_instance = this;
}

FileMgr::~FileMgr()
{
    // Code that runs after the application deleted the manager must find none.
    if (s_instance == this)
        s_instance = nullptr;
}

std::string FileMgr::loadFailureReason(const std::string& path)
{
    if (std::string why = loadRefusal(path); !why.empty())
        return why;
    if (!exists(path))
        return plat::errorText(ENOENT);
    return "it could not be read";
}

bool FileMgr::claimLoadFailureReport(const std::string& path)
{
    // Built before the lock is taken, so the disk queries don't hold up other threads.
    ReportedFailure now{getLastWriteTime(path.c_str()), loadFailureReason(path)};
    std::lock_guard<std::mutex> guard(m_reportedLock);
    auto [it, first] = m_reportedFailures.try_emplace(path, now);
    if (first)
        return true;
    // While a file stays missing, its stamp and reason match the stored ones from the second call
    // on, so 100 failed loads give one report.
    if (it->second.stamp == now.stamp && it->second.reason == now.reason)
        return false;
    it->second = std::move(now);
    return true;
}

void FileMgr::forgetLoadFailure(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_reportedLock);
    m_reportedFailures.erase(path);
}

void FileMgr::setBasePath(const std::string& path)
{
    m_basePath = path;
    // joinPath adds no separator, so the folder must carry its own: "data" is kept as "data/".
    if (!m_basePath.empty() && m_basePath.back() != '/')
        m_basePath += '/';
}

int32_t FileMgr::joinPath(const char* first, const char* second, char* out, uint32_t capacity)
{
    // Compared unsigned, so a failed format counts as too long.
    const uint32_t writtenSize = static_cast<uint32_t>(safeSnprintf(out, capacity, "%s%s", first, second));
    const uint32_t dstPathMaxSize = capacity;
    // The count leaves out the terminator, so it must stay below capacity: 8 characters need 9
    // bytes.
    if (writtenSize < dstPathMaxSize)
        return static_cast<int32_t>(writtenSize);
    VANTU_ASSERT(writtenSize < dstPathMaxSize);
    if (capacity > 0)
        out[0] = 0;
    return 0;
}

std::string& FileMgr::joinPath(std::string& out, const std::string& first, const std::string& second)
{
    // out may be the same string as first but not second, which the assignment would overwrite
    // before it is appended.
    out.reserve(first.size() + second.size());
    out = first;
    out += second;
    return out;
}

const char* FileMgr::stripBasePath(const char* path)
{
    const size_t n = m_basePath.size();
    if (n == 0 || !path)
        return path;
    // The result points into path and is not a copy: with base "data/", "DATA/a.txt" gives
    // "a.txt". Slashes must match exactly, since only letters are folded.
    for (size_t i = 0; i < n; ++i)
    {
        if (!path[i] || foldAscii(path[i]) != foldAscii(m_basePath[i]))
            return path;
    }
    return path + n;
}

std::string& FileMgr::getFileName(std::string& out, const std::string& path)
{
    const size_t separator = path.find_last_of("/\\");
    out = separator == std::string::npos ? path : path.substr(separator + 1);
    return out;
}

char* FileMgr::toNarrowPath(const char* path)
{
    const size_t length = strlen(path);
    char* copy = new char[length + 1];
    memcpy(copy, path, length + 1);
    return copy;
}

char16_t* FileMgr::toWidePath(const char* path)
{
    const std::u16string wide = plat::utf8ToUtf16(path);
    char16_t* copy = new char16_t[wide.size() + 1];
    memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return copy;
}

bool FileMgr::isCurrentThreadAllowed() const
{
    // An owner id of 0 lets every thread through.
    return m_owningThread == 0 || m_owningThread == getCurrentThreadId();
}

uint8_t* FileMgr::loadWholeFile(const char* path, uint32_t* size)
{
    const int64_t start = PerfCounter::now();
    uint32_t loaded = 0;
    // On null the caller goes on to the disk; size is left untouched and no read is recorded.
    uint8_t* data = BigFileMgr::getSingleton()->loadFile(path, &loaded);
    if (!data)
        return nullptr;
    if (size)
        *size = loaded;
    FileStats::recordRead(path, loaded, start, PerfCounter::now());
    return data;
}

bool FileMgr::endsWith(const char* text, const char* suffix, bool caseFold)
{
    const size_t textLength = strlen(text);
    const size_t suffixLength = strlen(suffix);
    if (suffixLength >= textLength)
        return false;
    const char* tail = text + textLength - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i)
    {
        const char a = caseFold ? foldAscii(tail[i]) : tail[i];
        const char b = caseFold ? foldAscii(suffix[i]) : suffix[i];
        if (a != b)
            return false;
    }
    return true;
}

} // namespace Vantu
