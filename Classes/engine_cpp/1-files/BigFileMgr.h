#pragma once
// The big-file databases: many data files packed into two files of one name, the data file
// (".bfdata", the files' bytes one after another) and the index (".bfdb", path hashes to byte
// ranges). Mounted databases are asked first on every whole-file load and for every file the
// file manager opens; everything else goes to disk. The builder makes both files from a folder.
//
// The index is the binary form of its entries: a uint32 count, then per entry its size, offset
// and path hash as little-endian uint64 values.

#include "engine_cpp/1-files/File.h"
#include "extern/EASTL/VantuConfig.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace Vantu {

class BigFileMgr
{
public:
    struct Entry
    {
        uint64_t m_offset = 0;
        uint64_t m_size = 0;
        uint64_t m_index = 0; // position in the list of files while building
    };

    // One index record as stored, in the order of its fields.
    struct SerilializedEntry
    {
        uint64_t m_size = 0;
        uint64_t m_offset = 0;
        uint64_t m_hash = 0;
    };
    static constexpr uint32_t kSerializedEntrySize = 3 * sizeof(uint64_t);

    class BigFileDatabase
    {
    public:
        struct HashOfHash
        {
            size_t operator()(uint64_t hash) const { return static_cast<size_t>(hash); }
        };

        // Lists a folder below sourceFolder (which ends with "/"), recursing into its folders
        // and adding its files; "cookedData" folders and files are skipped. A folder reached
        // again through a link is listed once, so a link cycle cannot recurse without end.
        void addDirectory(const char* relativeFolder, const char* sourceFolder);
        // A path relative to the source folder; a path whose hash is already there is reported
        // and refused (the first one stays).
        bool addFile(const char* relativePath);

        // The stored form of the entries, ordered by hash so that builds are reproducible.
        std::vector<uint8_t> writeIndex() const;
        // Reads a stored index into the entries; false, with the reason in error, when it is cut,
        // holds more entries than its bytes can, repeats a hash, or names a range that is not
        // inside a data file of dataSize bytes (or beyond 4 GiB, the reach of file positions).
        bool readIndex(const uint8_t* data, size_t size, uint64_t dataSize, std::string* error);

        hash_map<uint64_t, Entry, HashOfHash> m_entries;
        std::vector<std::string> m_files;

    private:
        void addDirectoryOnce(const std::string& relative, const char* sourceFolder,
                              std::unordered_set<std::string>& listed);
    };

    struct MountedDatabase
    {
        BigFileDatabase m_database;
        std::unique_ptr<File> m_dataFile; // open for reading
        int m_fd = -1;                    // the same file, for whole-entry reads at an offset
        ~MountedDatabase();
    };

    // Created empty on first use.
    static BigFileMgr* getSingleton();

    // 64-bit FNV-1a over the path with A-Z lower-cased and "\" read as "/", each byte taken as
    // signed (stored hashes depend on it). length 0 or an empty text gives 0; a negative length
    // hashes up to the terminator.
    static uint64_t hashPath(const char* path, int32_t length = -1);

    // name: relative to the data folder, without extension. False when the index is missing
    // or refused, or the data file does not open.
    bool mount(const char* name);
    // A path relative to the data folder (the data folder in front is stripped).
    bool hasFile(const char* path);
    // The entry of a held path, in the first database mounted that holds it, and that
    // database's data file; null when none holds it.
    const Entry* findFile(const char* path, File** dataFile);
    const Entry* findFile(const char* path) { return findFile(path, nullptr); }
    // The whole content (size + 1 bytes, the last one 0) from the engine heap, given back
    // through the file manager's freeFileData or freeFileData here; null when not held or when
    // it cannot be read.
    uint8_t* loadFile(const char* path, uint32_t* size);
    void freeFileData(void* data);

    // Writes outputName + ".bfdata" and outputName + ".bfdb" (paths as they are) from the files
    // of a database filled by addDirectory. False when the data file cannot be made, a read or
    // write fails, or the data passes 4 GiB; the partial files are then removed. A source file
    // that does not open is reported and left out of the index (whose other files are written),
    // and the build answers false.
    bool build(BigFileDatabase& database, const char* outputName, const char* sourceFolder);

    uint32_t getMountedCount() const { return static_cast<uint32_t>(m_mountedCount.load()); }

private:
    BigFileMgr() = default;

    // The path as the index knows it: without the data folder in front.
    static const char* relativeToData(const char* path);
    // Copies the listed files into the open data stream; false on a failed read or write or
    // past 4 GiB. Sources that do not open are left out and set missingSource.
    bool writeDataFile(BigFileDatabase& database, FILE* out, const char* sourceFolder, uint32_t& added,
                       bool& missingSource);

    // Mounting ends before other threads look paths up.
    std::vector<std::unique_ptr<MountedDatabase>> m_mounted;
    std::atomic<uint32_t> m_mountedCount{0};
};

// A file held by a mounted big file: a window on the database's data file, read through a
// handle of its own (so each element can be read on its own thread). Read only.
class BigFileElement : public File
{
public:
    BigFileElement(const std::string& path, bool resolve);
    ~BigFileElement() override;

    uint32_t getSize() override;
    uint32_t getPosition() override { return m_currentOffset; }
    bool isOpen() override;
    bool flush() override;
    bool close() override;
    // Opens for reading whatever the access; asking to write is reported and refused.
    bool openForWrite(int32_t access) override;
    // Never past the entry's end (reported); advances by what was read.
    uint32_t read(uint8_t* out, uint32_t count) override;
    // An offset past the entry's end is reported and stops at the end.
    void seek(uint32_t offset) override;
    // Reported; nothing is written.
    int32_t write(const uint8_t* data, uint32_t count) override;

private:
    File* m_dataFile = nullptr; // owned
    const BigFileMgr::Entry* m_entry = nullptr;
    uint32_t m_currentOffset = 0;
};

} // namespace Vantu
