/*
 * Reads, writes and deletes whole save files under one save root, grouped by container folder. The
 * root is built in steps: the constructor places it below the documents folder, then init appends
 * the application name and, when asked, a numbered instance folder. openSave then picks the
 * container that readData and writeData work in. Both pass through buildFilePath, which checks the
 * names and the joined path before a save file is opened. Unless kRaw is given, a file begins with
 * eight bytes of FNV-1a hash over its payload, and a read compares them again.
 */
#include "engine_win32/1-files/WinPersistentMgr.h"

#include "engine_cpp/1-memory/Memory.h"
#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/2-application/Application.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"

#include <cerrno>
#include <span>
#include <string_view>

namespace Vantu {

namespace {

// Instance folders are numbered 0 to 98; 99 itself is the index reported when none of them could
// be locked.
constexpr int32_t kMaxInstances = 99;

// The name of the running application, null without one.
const char* applicationName()
{
    Application* app = Application::getSingleton();
    return app ? app->getName() : nullptr;
}

// "\" becomes "/" and runs of "/" become one, so joined parts never make "//".
std::string tidyPath(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path)
    {
        if (c == '\\')
            c = '/';
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    return out;
}

// Writes the lowest byte first whatever the byte order of the machine, so 0x0102 is stored as 02
// 01 and six zero bytes.
void storeLE64(uint8_t* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t loadLE64(const uint8_t* in)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// The two lines that follow a failure's own line.
void logErrorAndName(int err, const std::string& path)
{
    sysLog("[persistentmgr] %s\n", plat::errorText(err).c_str());
    sysLog("[persistentmgr] filename: '%s'\n", path.c_str());
}

} // namespace

WinPersistentMgr::WinPersistentMgr()
    : m_saveRoot(), m_container("default"), m_saveOpen(false), m_useInstanceFolders(false), m_instanceIndex(0),
      m_hasSaveRoot(false), m_lockFd(-1)
{
    // A virtual call inside a constructor runs this class's own version, even when a derived class
    // overrides it.
    setSaveRoot(u"\\Vorazozizo\\");
    m_initialized = false;
}

// The descriptor taken by selectInstanceFolder stays open from init until here; closeSave does not
// touch it, so the folder stays claimed between saves.
WinPersistentMgr::~WinPersistentMgr()
{
    plat::closeFile(m_lockFd);
}

// Belongs before init, since it replaces the root outright and would drop the parts that init
// appended. With "/docs" as the documents folder, the constructor's argument first gives
// "/docs/\Vorazozizo\/", which tidyPath turns into "/docs/Vorazozizo/".
void WinPersistentMgr::setSaveRoot(const char16_t* subFolder)
{
    std::string documents;
    if (!plat::getDocumentsFolder(documents))
    {
        // No home folder: saving stays off rather than landing in the working folder.
        const unsigned code = ENOENT;
        sysLog("[persistentmgr] SHGetFolderPath failed (%08x), can't retrieve save directory.\n", code);
        VANTU_ASSERT(false, "SHGetFolderPath failed: %08x", code);
        m_saveRoot.clear();
        m_hasSaveRoot = false;
        return;
    }
    m_saveRoot = tidyPath(documents + "/" + plat::utf16ToUtf8(subFolder ? subFolder : u"") + "/");
    m_hasSaveRoot = true;
}

// A null or empty path switches saving off: m_hasSaveRoot becomes false, and buildFilePath and
// deleteSave then refuse every name.
void WinPersistentMgr::setSaveRootPath(const char16_t* path)
{
    const std::string text = plat::utf16ToUtf8(path ? path : u"");
    m_hasSaveRoot = !text.empty();
    m_saveRoot = m_hasSaveRoot ? tidyPath(text + "/") : std::string();
}

void WinPersistentMgr::init()
{
    initWithApplicationName(applicationName());
}

// Works once; a second call returns early, as it would append the name to the root again. Without
// instance folders, the root "/docs/Game/" and the name "A:B" end as "/docs/Game/A_B/".
void WinPersistentMgr::initWithApplicationName(const char* name)
{
    if (m_initialized)
        return;
    std::string folder;
    if (name)
        folder = name;
    else
    {
        VANTU_ASSERT(false);
        folder = "NoApplicationName";
    }
    // Just the colon is replaced. A separator in the name stays and makes a further folder level.
    for (char& c : folder)
    {
        if (c == ':')
            c = '_';
    }
    // The name is appended even without a save root, so m_hasSaveRoot, not the text, tells whether
    // saving is possible.
    m_saveRoot += folder;
    if (m_useInstanceFolders && m_hasSaveRoot)
        selectInstanceFolder();
    // The closing "/" is needed because buildFilePath and deleteSave join names straight onto the
    // root.
    m_saveRoot = tidyPath(m_saveRoot + "/");
    m_initialized = true;
}

// Tries folder 0, 1 and so on until a lock file can be opened, then keeps that descriptor and
// makes the folder the new root. With folders 0 and 1 held by other instances, this one gets 2.
// When none can be locked, the root stays the unnumbered application folder.
void WinPersistentMgr::selectInstanceFolder()
{
    int32_t current = 0;
    for (; current < kMaxInstances; ++current)
    {
        WinFileMgr::createDirectoriesLogged(m_saveRoot + "/");
        const std::string folder = m_saveRoot + "/" + std::to_string(current);
        // The result is not looked at: a folder left by an earlier run is an ordinary case, and
        // one that could not be made shows up as a lock file that does not open.
        plat::createDirectory(folder);
        // Another running instance holds the lock of its folder.
        const int fd = plat::openLockFile(folder + "/lock");
        if (fd >= 0)
        {
            m_lockFd = fd;
            m_saveRoot = folder;
            m_instanceIndex = current;
            return;
        }
    }
    VANTU_ASSERT(current < 99, "We could not find/create save data");
    m_instanceIndex = kMaxInstances;
}

// Records the container and touches nothing on disk; folders are made by writeData. The name is
// not checked here but on each access, in buildFilePath.
void WinPersistentMgr::openSave(const char* container, int32_t /*mode*/, uint32_t /*flags*/)
{
    VANTU_ASSERT(m_initialized);
    m_container = std::string(container && *container ? container : "default") + "/";
    m_saveOpen = true;
}

// Checks the names as text first and the joined path second. Root "/r/", container "slot/" and
// name "a.sav" give "/r/slot/a.sav". The content of out counts only when the result is true.
bool WinPersistentMgr::buildFilePath(const char* name, std::string& out) const
{
    if (!m_hasSaveRoot)
    {
        sysLog("[persistentmgr] no save folder, '%s' is not saved or read.\n", name ? name : "");
        return false;
    }
    std::string container = m_container;
    // isSafeName is given the bare container name, so the "/" added by openSave comes off first;
    // the constructor's "default" has none.
    if (!container.empty() && container.back() == '/')
        container.pop_back();
    if (!name || !isSafeName(container) || !isSafeName(name))
    {
        sysLog("[persistentmgr] refused save name '%s' in container '%s'.\n", name ? name : "", container.c_str());
        return false;
    }
    out = tidyPath(m_saveRoot + m_container + name);
    // Links inside the save root must not lead out of it either.
    if (!plat::isStrictlyBelow(out, m_saveRoot))
    {
        sysLog("[persistentmgr] refused save name '%s' in container '%s'.\n", name, container.c_str());
        return false;
    }
    return true;
}

// After kSuccess, and also after kCheckFailed, the caller owns the buffer and gives it back with
// freeBuffer. After kFailed or kMissing, data and size are left as they were. kMissing stands for
// every failure to open the path as a regular file, not just for an absent one.
int32_t WinPersistentMgr::readData(const char* name, uint8_t** data, uint32_t* size, uint32_t flags)
{
    if (!m_saveOpen)
    {
        VANTU_ASSERT(false, "You try to call readData() whitout call openSave() before.");
        return kFailed;
    }
    std::string path;
    if (!buildFilePath(name, path))
        return kFailed;
    uint64_t fileSize = 0;
    const plat::FileDescriptor file(plat::openRegularFile(path, &fileSize));
    if (!file)
        return kMissing;
    const int fd = file.get();
    const bool raw = (flags & kRaw) != 0;
    // A checked file holds at least its check value, and sizes are 32-bit.
    if ((!raw && fileSize < 8) || fileSize - (raw ? 0 : 8) > UINT32_MAX)
    {
        sysLog("[persistentmgr] '%s' is not a save file of this kind (%llu bytes).\n", path.c_str(),
               static_cast<unsigned long long>(fileSize));
        return kFailed;
    }
    uint8_t stored[8] = {};
    if (!raw && !plat::readFully(fd, stored, sizeof(stored)))
    {
        return kFailed;
    }
    // The subtraction cannot wrap and the cast loses nothing, since the sizes that would do so
    // were turned away above. A 20-byte file holds 12 bytes of payload when checked and 20 when
    // raw.
    const uint32_t payloadSize = static_cast<uint32_t>(fileSize - (raw ? 0 : 8));
    // An empty payload still asks for one byte, so a null result means that the allocation failed.
    uint8_t* payload = static_cast<uint8_t*>(sysMalloc(payloadSize > 0 ? payloadSize : 1, __FILE__, __LINE__));
    if (!payload)
    {
        return kFailed;
    }
    if (!plat::readFully(fd, payload, payloadSize))
    {
        sysFree(payload, __FILE__, __LINE__);
        sysLog("[persistentmgr] '%s' could not be read whole.\n", path.c_str());
        return kFailed;
    }
    *data = payload;
    *size = payloadSize;
    if (!raw && hashFNV1a64(payload, payloadSize, kFNV1a64Basis) != loadLE64(stored))
        return kCheckFailed;
    return kSuccess;
}

// Null data is accepted together with size 0 and writes an empty payload, which readData returns
// as a success of size 0.
int32_t WinPersistentMgr::writeData(const char* name, const uint8_t* data, int32_t size, uint32_t flags)
{
    if (!m_saveOpen)
    {
        VANTU_ASSERT(false, "You try to call writeData() without call openSave().");
        return kFailed;
    }
    if (size < 0 || (!data && size > 0))
    {
        sysLog("[persistentmgr] refused a write of %d bytes to '%s'.\n", size, name ? name : "");
        return kFailed;
    }
    std::string path;
    if (!buildFilePath(name, path))
        return kFailed;
    // Linux paths are bytes: the folders are made from the same bytes the file is written to.
    WinFileMgr::createDirectoriesLogged(path);

    // The hash covers the payload alone. It is computed for a raw write too, but then not passed
    // on.
    uint8_t check[8];
    storeLE64(check, hashFNV1a64(data, static_cast<size_t>(size), kFNV1a64Basis));
    const std::span<const uint8_t> payload(data, static_cast<size_t>(size));
    const std::span<const uint8_t> withCheck[] = {std::span<const uint8_t>(check, 8), payload};
    const bool raw = (flags & kRaw) != 0;
    // A raw write skips the first span; a checked one passes both, so 12 bytes of payload make a
    // 20-byte file.
    const plat::WriteResult result = plat::writeFileReplacing(path, raw ? std::span(withCheck + 1, 1)
                                                                        : std::span(withCheck, 2));
    if (!result.opened)
    {
        sysLog("[persistentmgr] _wfopen_s() failed with %d, errno = %d.\n", result.error, result.error);
        logErrorAndName(result.error, path);
        return kFailed;
    }
    if (result.error != 0)
    {
        sysLog("[persistentmgr] fwrite/ferror() failed with %d, errno = %d.\n", 1, result.error);
        logErrorAndName(result.error, path);
        // A full disk and a used-up quota give the same result, so the caller can tell lack of
        // room from other write errors.
        return (result.error == ENOSPC || result.error == EDQUOT) ? kDiskFull : kFailed;
    }
    return kSuccess;
}

// Needs no openSave and leaves an open container open. As in buildFilePath, the name is checked as
// text and then as a path strictly below the root, so the root itself is never the folder removed.
void WinPersistentMgr::deleteSave(const char* container)
{
    const std::string name = container && *container ? container : "default";
    if (!m_hasSaveRoot || !isSafeName(name))
    {
        sysLog("[persistentmgr] refused to delete the container '%s'.\n", name.c_str());
        return;
    }
    std::string path = tidyPath(m_saveRoot + name);
    while (!path.empty() && path.back() == '/')
        path.pop_back(); // a trailing "/" would make a link count as its target
    if (!plat::isStrictlyBelow(path, m_saveRoot))
    {
        sysLog("[persistentmgr] refused to delete the container '%s'.\n", name.c_str());
        return;
    }
    const int ret = plat::removeAll(path);
    // A container that does not exist is not an error.
    if (ret != 0 && ret != ENOENT)
        VANTU_ASSERT(ret == 0, "SHFileOperation failed : %i", ret);
}

// Pairs with the sysMalloc in readData, so buffers from there must come back here and not go to
// free or delete.
void WinPersistentMgr::freeBuffer(void* data)
{
    sysFree(data, __FILE__, __LINE__);
}

} // namespace Vantu
