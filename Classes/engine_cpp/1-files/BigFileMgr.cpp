/*
 * Packs a folder tree into one data file plus an index keyed by path hash, and serves files back
 * out of such pairs. For building, addDirectory or addFile collects paths, then build copies the
 * contents, which fills in offsets and sizes, and only then writes the index. For reading, mount
 * checks an index against its data file and publishes the pair; findFile and loadFile then search
 * the mounted pairs in mount order. BigFileElement gives one packed file the File interface, with
 * its own handle and a position relative to the entry. Both sides depend on hashPath giving equal
 * results for equal paths.
 */
#include "engine_cpp/1-files/BigFileMgr.h"

#include "engine_cpp/1-debug/FileStats.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-files/FileResMgr.h"
#include "engine_cpp/1-files/Path.h"
#include "engine_cpp/1-memory/MemoryMgr.h"
#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "platform/FileRead.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace Vantu {

namespace {

constexpr uint64_t kLoadAlignment = 16;
constexpr size_t kReadBufferSize = 0x40000;      // 256 KiB
constexpr size_t kStagingBufferSize = 0x8000000; // 128 MiB
// The progress message in writeDataFile spells this number out, so the two change together.
constexpr uint32_t kProgressEvery = 100;
// File positions are 32-bit: nothing in a data file may end beyond this.
constexpr uint64_t kMaxDataSize = UINT32_MAX;

// Folds case and separators so that "Data\A.TXT" and "data/a.txt" hash alike. Only ASCII letters
// are folded, so the result does not depend on the locale. Changing this mapping makes index files
// already built unreadable by path.
char pathByte(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c + ('a' - 'A'));
    return c == '\\' ? '/' : c;
}

bool equalsNoCase(const std::string& a, const char* b)
{
    return plat::compareNoCase(a, b) == 0;
}

// Writes the lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
// getLE is the reverse.
void putU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (uint32_t i = 0; i < sizeof(value); ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putU64(std::vector<uint8_t>& out, uint64_t value)
{
    for (uint32_t i = 0; i < sizeof(value); ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t getLE(const uint8_t* data, uint32_t bytes)
{
    uint64_t value = 0;
    // Each byte is widened before the shift, as shifts reach 56 bits for an 8-byte value. The
    // caller guarantees that the bytes exist and that there are at most eight.
    for (uint32_t i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return value;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using Stream = plat::StreamHandle;

} // namespace

// --- database ------------------------------------------------------------------------------

void BigFileMgr::BigFileDatabase::addDirectory(const char* relativeFolder, const char* sourceFolder)
{
    // The set lives for one call only. Adding the same tree again walks it again, and addFile then
    // refuses the repeated paths.
    std::unordered_set<std::string> listed;
    addDirectoryOnce(relativeFolder ? relativeFolder : "", sourceFolder, listed);
}

void BigFileMgr::BigFileDatabase::addDirectoryOnce(const std::string& relative, const char* sourceFolder,
                                                   std::unordered_set<std::string>& listed)
{
    FileMgr* fileMgr = FileMgr::getSingleton();
    if (!fileMgr)
        return;
    // The two parts are joined as they stand, with no separator added. Only the relative part goes
    // into the database, so the index does not depend on where the sources were.
    const std::string folder = std::string(sourceFolder ? sourceFolder : "") + relative;
    // Links may lead back up the tree: each real folder is listed once.
    const std::string real = plat::canonicalPath(folder);
    // A folder whose real path cannot be found gives an empty string and is listed without this
    // check.
    if (!real.empty() && !listed.insert(real).second)
    {
        VANTU_ASSERT(false, "BigFile: %s is a folder listed before (a link); it is left out", folder.c_str());
        return;
    }
    DirectoryListing* listing = fileMgr->openDirectory(folder.c_str());
    if (!listing)
        return;
    while (
        DirectoryEntry* entry = fileMgr->nextDirectoryEntry(listing, FileMgr::kListFiles | FileMgr::kListDirectories))
    {
        const Path path(relative, entry->m_name);
        // Applies to files as well as folders, at every depth, and in any letter case.
        if (equalsNoCase(entry->m_name, "cookedData"))
            continue;
        if (entry->m_isDirectory)
            addDirectoryOnce(path.c_str(), sourceFolder, listed);
        else
            addFile(path.c_str());
    }
    // Reached only after the subfolders are done, so a deep tree holds one open listing for each
    // level.
    fileMgr->closeDirectory(listing);
}

bool BigFileMgr::BigFileDatabase::addFile(const char* relativePath)
{
    const uint64_t hash = hashPath(relativePath);
    Entry entry;
    // The position the path is about to take in m_files. The map is tried first, so a refused
    // duplicate leaves no path behind. Offset and size get their real values in writeDataFile.
    entry.m_index = m_files.size();
    const bool inserted = m_entries.emplace(hash, entry).second;
    if (!inserted)
    {
        VANTU_ASSERT(false, "BigFile: %s has the hash of a path added before; it is left out", relativePath);
        return false;
    }
    m_files.emplace_back(relativePath ? relativePath : "");
    return true;
}

std::vector<uint8_t> BigFileMgr::BigFileDatabase::writeIndex() const
{
    // Sorted by hash so that the bytes do not depend on the map's iteration order: the same
    // entries give the same index.
    std::vector<std::pair<uint64_t, Entry>> sorted(m_entries.begin(), m_entries.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint8_t> out;
    out.reserve(sizeof(uint32_t) + sorted.size() * kSerializedEntrySize);
    putU32(out, static_cast<uint32_t>(sorted.size()));
    // The field order size, offset, hash is the file format and must match readIndex. After the
    // 4-byte count each record takes three 8-byte values, so two entries make 4 + 2 * 24 = 52
    // bytes. Paths are not stored, so a mounted index can be searched by hash but not listed by
    // name.
    for (const auto& [hash, entry] : sorted)
    {
        putU64(out, entry.m_size);
        putU64(out, entry.m_offset);
        putU64(out, hash);
    }
    return out;
}

// Fills m_entries from untyped bytes, checking each record against the data file's size. A refusal
// can leave the records accepted so far in the map, so the caller drops the database on false, as
// mount does.
bool BigFileMgr::BigFileDatabase::readIndex(const uint8_t* data, size_t size, uint64_t dataSize, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    m_entries.clear();
    if (!data || size < sizeof(uint32_t))
        return fail("the index is shorter than its count");
    const uint64_t count = getLE(data, sizeof(uint32_t));
    // Bounded by what the bytes can hold before anything is sized by it.
    if (count > (size - sizeof(uint32_t)) / kSerializedEntrySize)
        return fail("the index is cut: " + std::to_string(count) + " entries announced");
    // With a limit of 100, an entry at offset 90 with size 20 is refused, since only 10 bytes are
    // left. The offset is compared first, so the subtraction cannot go below zero. Later 32-bit
    // casts of offsets and sizes rely on this limit.
    const uint64_t limit = std::min(dataSize, kMaxDataSize);
    m_entries.reserve(static_cast<size_t>(count));
    const uint8_t* record = data + sizeof(uint32_t);
    for (uint64_t i = 0; i < count; ++i, record += kSerializedEntrySize)
    {
        SerilializedEntry stored;
        stored.m_size = getLE(record, sizeof(uint64_t));
        stored.m_offset = getLE(record + sizeof(uint64_t), sizeof(uint64_t));
        stored.m_hash = getLE(record + 2 * sizeof(uint64_t), sizeof(uint64_t));
        // Compared without a wrap: offset + size may not pass the end.
        if (stored.m_offset > limit || stored.m_size > limit - stored.m_offset)
            return fail("entry " + std::to_string(i) + " lies outside the data file");
        Entry entry;
        entry.m_offset = stored.m_offset;
        entry.m_size = stored.m_size;
        // Lookups go by hash alone, so a second record with the same hash could never be reached.
        if (!m_entries.emplace(stored.m_hash, entry).second)
            return fail("entry " + std::to_string(i) + " repeats a path hash");
    }
    return true;
}

// --- manager -------------------------------------------------------------------------------

BigFileMgr::MountedDatabase::~MountedDatabase()
{
    // A negative descriptor is one that could not be opened, and there is nothing to close.
    if (m_fd >= 0)
        plat::closeFile(m_fd);
}

BigFileMgr* BigFileMgr::getSingleton()
{
    // Never destroyed: files may be opened and closed during static destruction.
    static BigFileMgr* const s_instance = new BigFileMgr();
    return s_instance;
}

// FNV-1a over the folded bytes. A negative length reads up to the terminator; a positive one reads
// exactly that many bytes and does not stop at a zero. Null, an empty path and length 0 all give
// 0.
uint64_t BigFileMgr::hashPath(const char* path, int32_t length)
{
    if (!path || !*path || length == 0)
        return 0;
    uint64_t hash = kFNV1a64Basis;
    for (int32_t i = 0; length < 0 ? path[i] != 0 : i < length; ++i)
    {
        // Taken as signed and widened: bytes from 0x80 flip the upper bits too.
        const int8_t mapped = static_cast<int8_t>(pathByte(path[i]));
        hash = (hash ^ static_cast<uint64_t>(static_cast<int64_t>(mapped))) * kFNV1a64Prime;
    }
    return hash;
}

// Turns a full path into the form the index was built with; without a file manager the path is
// hashed as given.
const char* BigFileMgr::relativeToData(const char* path)
{
    FileMgr* fileMgr = FileMgr::getSingleton();
    return fileMgr ? fileMgr->stripBasePath(path) : path;
}

// Opens the pair of files behind a name and adds it to the searched list. Nothing is published
// until every check has passed, and an early return releases what was opened through the
// unique_ptr.
bool BigFileMgr::mount(const char* name)
{
    FileMgr* fileMgr = FileMgr::getSingleton();
    if (!fileMgr || !name)
        return false;
    const std::string indexName = std::string(name) + ".bfdb";
    // A missing index returns false without a report, unlike the failures further down.
    if (!fileMgr->exists(fileMgr->getFullPath(indexName)))
        return false;

    std::unique_ptr<MountedDatabase> mounted = std::make_unique<MountedDatabase>();
    const std::string dataName = std::string(name) + ".bfdata";
    mounted->m_dataFile.reset(fileMgr->openFile(dataName));
    if (!mounted->m_dataFile || !mounted->m_dataFile->openForWrite(FA_READ))
    {
        debugPrint("ERROR opening BFDB %s \n", fileMgr->getFullPath(dataName).c_str());
        return false;
    }
    // The size is taken along with the descriptor that loadFile reads from, and readIndex checks
    // the entries against it.
    uint64_t dataSize = 0;
    mounted->m_fd = plat::openRegularFile(mounted->m_dataFile->getPath(), &dataSize);
    if (mounted->m_fd < 0)
    {
        debugPrint("ERROR opening BFDB %s \n", mounted->m_dataFile->getPath());
        return false;
    }

    // The content belongs to the index file object, so it is parsed before closeFile. Both
    // failures are acted on after the close, which keeps the file from staying open on those
    // paths.
    File* index = FileResMgr::openFile(indexName.c_str());
    uint32_t indexSize = 0;
    const uint8_t* indexData = index ? index->getContent(&indexSize) : nullptr;
    bool read = false;
    std::string error;
    if (!indexData)
    {
        const std::string path = fileMgr->getFullPath(indexName);
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "ERROR : ReadBin::deserialize, unable to open file @ %s \n",
                         path.c_str());
    }
    else
        read = mounted->m_database.readIndex(indexData, indexSize, dataSize, &error);
    FileResMgr::closeFile(index);
    if (!indexData)
        return false;
    if (!read)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "BigFile: the index %s is refused: %s", indexName.c_str(),
                         error.c_str());
        return false;
    }

    debugPrint("SUCCESS opening BFDB %s\n", mounted->m_dataFile->getPath());
    m_mounted.push_back(std::move(mounted));
    // Stored after the push: a reader whose acquire load sees the new count also sees the database
    // added.
    m_mountedCount.store(static_cast<uint32_t>(m_mounted.size()), std::memory_order_release);
    return true;
}

// Searches in mount order, and the first database that has the hash wins. The entry returned lies
// inside the mounted database and lasts as long as the mount. The data file handed out is borrowed
// too, and dataFile is left untouched when nothing is found, so callers set it to null first.
const BigFileMgr::Entry* BigFileMgr::findFile(const char* path, File** dataFile)
{
    const uint32_t mountedCount = m_mountedCount.load(std::memory_order_acquire);
    if (mountedCount == 0 || !path)
        return nullptr;
    const uint64_t hash = hashPath(relativeToData(path));
    for (uint32_t i = 0; i < mountedCount; ++i)
    {
        MountedDatabase& db = *m_mounted[i];
        auto it = db.m_database.m_entries.find(hash);
        if (it == db.m_database.m_entries.end())
            continue;
        if (dataFile)
            *dataFile = db.m_dataFile.get();
        return &it->second;
    }
    return nullptr;
}

bool BigFileMgr::hasFile(const char* path)
{
    return findFile(path) != nullptr;
}

// Returns a new heap block that the caller gives back with freeFileData, or null. Size is written
// only on success. Once a database holds the path, a failed allocation or read ends the call, and
// later databases are not tried.
uint8_t* BigFileMgr::loadFile(const char* path, uint32_t* size)
{
    const uint32_t mountedCount = m_mountedCount.load(std::memory_order_acquire);
    if (mountedCount == 0 || !path)
        return nullptr;
    // Taken before the lookup, so the recorded time covers hashing, search and allocation as well
    // as the read.
    const int64_t start = PerfCounter::now();
    const uint64_t hash = hashPath(relativeToData(path));
    for (uint32_t i = 0; i < mountedCount; ++i)
    {
        MountedDatabase& db = *m_mounted[i];
        auto it = db.m_database.m_entries.find(hash);
        if (it == db.m_database.m_entries.end())
            continue;
        const Entry& entry = it->second;
        // Checked at mount: the entry ends inside the data file, below 4 GiB.
        uint8_t* data = static_cast<uint8_t*>(
            MemoryMgr::getGlobalHeap()->alloc(entry.m_size + 1, kLoadAlignment, __FILE__, __LINE__));
        if (!data)
            return nullptr;
        // The read is given its own offset, so loads through the shared descriptor need no seek
        // before it.
        if (!plat::readFullyAt(db.m_fd, data, static_cast<size_t>(entry.m_size), entry.m_offset))
        {
            // The data file changed since the mount: nothing half read is handed out.
            VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "BigFile: %s could not be read from %s", path,
                             db.m_dataFile->getPath());
            freeFileData(data);
            return nullptr;
        }
        // The extra byte lets text be used as a C string and is not counted: a 100-byte file takes
        // 101 bytes, data[100] is 0 and size is 100.
        data[entry.m_size] = 0;
        if (size)
            *size = static_cast<uint32_t>(entry.m_size);
        FileStats::recordRead(path, static_cast<uint32_t>(entry.m_size), start, PerfCounter::now());
        return data;
    }
    return nullptr;
}

void BigFileMgr::freeFileData(void* data)
{
    // The allocator that loadFile took it from, as the file manager's freeFileData does.
    if (data)
        MemoryMgr::getGlobalHeap()->free(data, __FILE__, __LINE__);
}

// --- builder -------------------------------------------------------------------------------

bool BigFileMgr::writeDataFile(BigFileDatabase& database, FILE* out, const char* sourceFolder, uint32_t& added,
                               bool& missingSource)
{
    std::vector<uint8_t> readBuffer(kReadBufferSize);
    std::vector<uint8_t> staging;
    // Starts at 1 MiB and grows as needed, so a small build does not take the full 128 MiB.
    staging.reserve(std::min<size_t>(kStagingBufferSize, 1u << 20));
    auto flushStaging = [&]() {
        if (staging.empty())
            return true;
        const bool written = fwrite(staging.data(), 1, staging.size(), out) == staging.size();
        // Clearing keeps the capacity, so later files reuse the same memory.
        staging.clear();
        return written;
    };

    const auto total = std::chrono::steady_clock::now();
    auto batch = total;
    // End of the entries recorded so far, and thus the start of the next one: files of 10 and 5
    // bytes get offsets 0 and 10.
    uint64_t offset = 0;
    added = 0;
    for (const std::string& relative : database.m_files)
    {
        // The same hash addFile used as the key, so this finds the entry to fill in.
        const uint64_t hash = hashPath(relative.c_str());
        auto it = database.m_entries.find(hash);
        const std::string source = std::string(sourceFolder) + "/" + relative;
        Stream in(plat::openStream(source, "rb"));
        if (!in)
        {
            debugPrint("ERROR OPENING FILE %s\n", source.c_str());
            VANTU_REPORT(-1, "file");
            // Left out of the index (the path is then read from disk), and the build fails.
            if (it != database.m_entries.end())
                database.m_entries.erase(it);
            missingSource = true;
            continue;
        }
        // Until the end of the stream: a file that shrinks or grows meanwhile is taken as read.
        uint64_t copied = 0;
        for (;;)
        {
            const size_t n = fread(readBuffer.data(), 1, readBuffer.size(), in.get());
            if (n == 0)
                break;
            // The sum is made in 64 bits and cannot wrap here. Data ending at 4294967295 is
            // accepted, and one byte more fails the build.
            if (offset + copied + n > kMaxDataSize)
            {
                debugPrint("BigFile creation failed. Error : %s \n", "the data passes 4 GiB");
                return false;
            }
            // Flushed before the append, so the buffer stays below kStagingBufferSize. One file
            // may therefore be spread over several writes.
            if (staging.size() + n >= kStagingBufferSize && !flushStaging())
            {
                debugPrint("BigFile creation failed. Error : %s \n", plat::errorText(errno).c_str());
                return false;
            }
            staging.insert(staging.end(), readBuffer.begin(), readBuffer.begin() + static_cast<ptrdiff_t>(n));
            copied += n;
        }
        // fread gives 0 both at the end and on an error, and only the stream can tell them apart,
        // so it is asked before the reset closes it.
        const bool readFailed = ferror(in.get()) != 0;
        in.reset();
        if (readFailed)
        {
            // Part of it may be written already: the data file cannot be trusted.
            debugPrint("BigFile creation failed. Error : %s \n", (source + ": " + plat::errorText(EIO)).c_str());
            return false;
        }
        debugPrint("Added to bigfile : %s\n", relative.c_str());
        if (it == database.m_entries.end())
        {
            VANTU_ASSERT(false, "m_entries.find(hash) != m_entries.end()");
            continue;
        }
        Entry& entry = it->second;
        entry.m_offset = offset;
        entry.m_size = copied;
        // An empty file is reported but keeps its entry, with size 0.
        VANTU_ASSERT(entry.m_size > 0);
        offset += copied;
        ++added;
        if (added % kProgressEvery == 0)
        {
            debugPrint("processing... last 100 files took %.2f s\n", secondsSince(batch));
            batch = std::chrono::steady_clock::now();
        }
    }
    // The last files are usually still in the buffer; until this succeeds the data file is
    // incomplete.
    if (!flushStaging())
    {
        debugPrint("BigFile creation failed. Error : %s \n", plat::errorText(errno).c_str());
        return false;
    }
    return true;
}

// Writes the data file first, because the index needs the offsets and sizes found while copying. A
// failed data file is removed, and a failed index takes both files with it. When only some sources
// were missing, both files stay on disk and the result is still false.
bool BigFileMgr::build(BigFileDatabase& database, const char* outputName, const char* sourceFolder)
{
    FileMgr* fileMgr = FileMgr::getSingleton();
    if (!fileMgr || !outputName || !sourceFolder)
        return false;
    const auto total = std::chrono::steady_clock::now();
    const std::string dataName = std::string(outputName) + ".bfdata";
    const std::string indexName = std::string(outputName) + ".bfdb";
    fileMgr->createDirectories(dataName.c_str());

    uint32_t added = 0;
    bool missingSource = false;
    {
        Stream out(plat::openStream(dataName, "wb"));
        if (!out)
        {
            debugPrint("BigFile creation failed. Error : %s \n", plat::errorText(errno).c_str());
            return false;
        }
        bool written = writeDataFile(database, out.get(), sourceFolder, added, missingSource);
        // A failed close loses what the stream still held.
        written = (fclose(out.release()) == 0) && written;
        if (!written)
        {
            plat::removeAll(dataName);
            return false;
        }
    }
    debugPrint("BIGFILE Written with success %s\n", dataName.c_str());

    const std::vector<uint8_t> index = database.writeIndex();
    std::unique_ptr<File> indexFile(fileMgr->openFileAt(indexName.c_str(), ""));
    bool written = indexFile && indexFile->openForWrite(FA_WRITE);
    if (!written)
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false,
                         "ERROR : WriteBin::Serialize, file is not opened for writing @ %s \n", indexName.c_str());
    else
    {
        // write answers 0 on success, while close answers true; close stands first so that it runs
        // in either case.
        written = indexFile->write(index.data(), static_cast<uint32_t>(index.size())) == 0;
        written = indexFile->close() && written;
    }
    if (!written)
    {
        debugPrint("ERROR DURING WRITE %s\n", indexName.c_str());
        // The file object goes before the removal, so it no longer holds the index being deleted.
        indexFile.reset();
        plat::removeAll(indexName);
        plat::removeAll(dataName);
        return false;
    }
    debugPrint("Bigfile DataBase Written with success %s\n", indexName.c_str());
    debugPrint("processed %u files in  %.2f \n", added, secondsSince(total));
    // Complete without the sources that could not be read, but not what was asked for.
    return !missingSource;
}

// --- element -------------------------------------------------------------------------------

BigFileElement::BigFileElement(const std::string& path, bool resolve) : File(path, resolve)
{
    File* mountedData = nullptr;
    // The entry is borrowed from the mounted database. It is null for a path that is not packed,
    // and such an element has size 0 and reads nothing.
    m_entry = BigFileMgr::getSingleton()->findFile(path.c_str(), &mountedData);
    // The mounted data file's path is a full one already: the data folder is not added again.
    FileMgr* fileMgr = FileMgr::getSingleton();
    // A separate file object on the same data file gives each element its own read position, apart
    // from the one kept by the mount.
    if (m_entry && mountedData && fileMgr)
        m_dataFile = fileMgr->openFileNoBase(mountedData->getPath());
}

BigFileElement::~BigFileElement()
{
    // Only the data file object is owned here; the entry belongs to the mount.
    m_entry = nullptr;
    if (m_dataFile)
    {
        if (m_dataFile->isOpen())
            m_dataFile->close();
        delete m_dataFile;
        m_dataFile = nullptr;
    }
}

uint32_t BigFileElement::getSize()
{
    return m_entry ? static_cast<uint32_t>(m_entry->m_size) : 0;
}

bool BigFileElement::isOpen()
{
    return m_dataFile && m_dataFile->isOpen();
}

bool BigFileElement::flush()
{
    return m_dataFile && m_dataFile->flush();
}

// False also when there was nothing open to close.
bool BigFileElement::close()
{
    return m_dataFile && m_dataFile->isOpen() && m_dataFile->close();
}

// Succeeds for FA_READ only, and leaves the element at the start of its packed file. The data file
// is opened for reading before the access is looked at, so a refused access closes it again. The
// thread and content checks only report, and the opening goes on.
bool BigFileElement::openForWrite(int32_t access)
{
    if (!m_dataFile || !m_entry || !m_dataFile->openForWrite(FA_READ))
    {
        debugPrint("ERROR opening BFDB %s \n", m_dataFile ? m_dataFile->getPath() : getPath());
        return false;
    }
    FileMgr* fileMgr = FileMgr::getSingleton();
    if (fileMgr && !fileMgr->isCurrentThreadAllowed())
        VANTU_REPORT(-1, "FileMgr::getSingleton()->isCurrentThreadAllowed()");
    if (m_content != nullptr)
        VANTU_REPORT(-1, "content == 0");
    if (access != FA_READ)
    {
        // Writes would go nowhere: the caller is told.
        VANTU_REPORT(-1, "attr == FA_READ", "Something is trying to write in the bigfile.");
        m_dataFile->close();
        return false;
    }
    m_access = FA_READ;
    // From here on the data file's position is the entry's offset plus m_currentOffset; read and
    // seek move both together.
    m_dataFile->seek(static_cast<uint32_t>(m_entry->m_offset));
    m_currentOffset = 0;
    return true;
}

uint32_t BigFileElement::read(uint8_t* out, uint32_t count)
{
    if (!m_entry || !m_dataFile)
        return 0;
    // At position 90 of a 100-byte file, a request for 20 is reported and cut to 10. At the end
    // nothing is left, and the result is 0.
    const uint32_t size = getSize();
    const uint32_t left = m_currentOffset < size ? size - m_currentOffset : 0;
    if (count > left)
    {
        // Never into the next packed file.
        VANTU_REPORT(-1, "m_currentOffset + sizeToRead <= m_entry->m_size");
        count = left;
    }
    if (count == 0)
        return 0;
    const uint32_t n = m_dataFile->read(out, count);
    // Advances by what was really read, so a short read keeps the two positions in step.
    m_currentOffset += n;
    return n;
}

void BigFileElement::seek(uint32_t offset)
{
    if (!m_entry || !m_dataFile)
        return;
    // The end itself is allowed, and a read from there gives 0. Anything beyond is reported and
    // moved back to the end.
    if (offset > getSize())
    {
        VANTU_ASSERT(offset <= getSize(), "BigFileElement::seek past the end of %s", getPath());
        offset = getSize();
    }
    m_currentOffset = offset;
    // For an entry at 1000, a seek to 20 goes to 1020 in the data file. The sum fits 32 bits
    // because readIndex bounded offset plus size at mount.
    m_dataFile->seek(static_cast<uint32_t>(m_entry->m_offset) + offset);
}

int32_t BigFileElement::write(const uint8_t* /*data*/, uint32_t /*count*/)
{
    VANTU_ASSERT(false);
    // Packed files are read-only; -1 differs from the 0 that build takes as a successful write.
    return -1;
}

} // namespace Vantu
