#pragma once
// Services between the framework's users and the engine's file manager and texture loader:
// whole-file loads and existence tests on paths relative to the data folder, a file-content
// cache, JSON files, LZ compression and compressed files, textures by path and per-texture
// alpha masks. Main thread only.
//
// What a file says is never trusted: a JSON file that does not parse and a compressed file
// that is short, claims an impossible size or does not decompress to the size it claims are
// reported and refused, never handed out as if they were loaded.

#include "engine_cpp/1-graphics/ImageLimits.h"
#include "engine_cpp/1-texts/Str.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Json {
class Value;
}

namespace Vantu {
class TextureData;
}

namespace rs {

// The full path composed in one static buffer of kFullPathCapacity bytes (main thread only); a
// path that does not fit is reported by the file manager and tests false. False without a file
// manager.
bool fileExists(const char* path);
bool fileExists(const std::string& path);

constexpr unsigned kFullPathCapacity = 2044;

// A plain record of bytes; a zeroed one is empty.
struct DataBuffer
{
    uint8_t* data = nullptr;
    int64_t size = 0;
    uint64_t offset = 0; // the bytes begin at data + offset
    int32_t hits = 0;    // cache entries: times served

    const uint8_t* bytes() const { return data ? data + offset : nullptr; }
    // Frees data with the C allocator (blocks made by compress) and zeroes the record.
    void free();
    void clear() { *this = DataBuffer(); }
};

// The whole file through the file manager, with a 0 behind its last byte; null when it cannot
// be read. The caller gives it back with freeWholeFile.
uint8_t* loadWholeFile(const char* path, uint64_t* size = nullptr);
void freeWholeFile(void* data);

struct JsonFile
{
    uint8_t* text = nullptr;     // the file, owned
    Json::Value* root = nullptr; // owned
    // Both null when the file is missing or does not parse (both reported).
    bool ok() const { return root != nullptr; }
    void release();
};
// Comments allowed, any value at the root, nesting bounded by the reader's stack limit.
JsonFile loadJsonFile(const std::string& path);

// Compressed files: bytes 0-3 the uncompressed size (u32, little-endian), then one LZ block.
struct UnpackedFile
{
    uint8_t* data = nullptr; // C allocator
    uint64_t size = 0;
    uint8_t* file = nullptr; // the loaded file
    bool ok() const { return file != nullptr; }
    void release();
};
constexpr uint32_t kStoredSizeBytes = 4;
// All zero when the file is missing, shorter than its header, claims more than its block can
// hold, or does not decompress to exactly the stored size (each reported but the first).
UnpackedFile loadCompressedFile(const std::string& path);
uint32_t readStoredSize(const uint8_t* buffer);
// The largest stored size a block of that many bytes can hold, so that a lying header cannot
// make the loader allocate more than the file could ever fill.
uint64_t maxStoredSize(uint64_t blockBytes);

// out = a new zeroed block (C allocator) of int(size * 1.1) bytes, never less than the codec's
// bound, holding the compressed bytes; out.size their count, which is returned. A failed
// allocation throws std::bad_alloc.
int compress(const DataBuffer& source, DataBuffer& out);
int compress(const std::string& source, DataBuffer& out);
// The raw codec forms: the caller provides the room (compress: lzCompressBound of length).
int compress(const void* input, int length, void* output, int* outLength);
// size in: the output room; size out: the produced length (0 for a malformed block).
int decompress(const void* input, int length, void* output, int* size);

// The bytes of one file served by the file cache. Exactly one owner: a handle that loaded the
// file itself (the cache off) frees it when it goes; one that borrows a cache entry frees
// nothing, and the cache keeps the entry for the rest of the run.
class CachedFile
{
public:
    CachedFile() = default;
    CachedFile(const uint8_t* data, uint64_t size, bool owned);
    CachedFile(CachedFile&& other) noexcept;
    CachedFile& operator=(CachedFile&& other) noexcept;
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;
    ~CachedFile();

    const uint8_t* data() const { return m_data; }
    uint64_t size() const { return m_size; }
    bool owned() const { return m_owned; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    void reset();

    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    bool m_owned = false;
};

// h = 7, then h * 31 + each byte as a signed 8-bit value; null is the empty path.
struct PathHash
{
    size_t operator()(const std::string& path) const { return static_cast<size_t>(hash(path.c_str())); }
    static uint64_t hash(const char* path);
};

class FileCache
{
public:
    FileCache();
    ~FileCache();
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // Enabled and cached: a hit, borrowed. Otherwise loaded; kept as a new entry (a missing
    // file too, which then stays missing) when enabled, else owned by the handle.
    CachedFile get(const char* path);
    // The text of the file into out; true when found. Stops at a 0 byte (it is a text).
    bool getInto(const char* path, Vantu::Str& out);
    // Cached: a hit; else loaded and kept, enabled or not.
    void preload(const char* path);
    bool contains(const char* path) const;
    DataBuffer* find(const char* path);
    // Stores or replaces the entry; the cache owns the buffer from then on (C allocator).
    void insert(const char* path, const DataBuffer& buffer);
    // Debug view: the enabled checkbox and one tree node per entry.
    void im();

    bool enabled = false;

private:
    struct Entry
    {
        DataBuffer buffer;
        bool fromFileMgr = false; // given back through the file manager, else the C allocator
    };
    static void freeEntry(Entry& entry);
    Entry& load(const std::string& key, const char* path);

    std::unordered_map<std::string, Entry, PathHash> m_files;
};

extern FileCache fileCache;

// Textures by path relative to the data folder: the terminated form drops a leading "res/"
// (case-sensitive), the string form takes the path as it is. Null when it cannot be loaded.
Vantu::TextureData* loadTexture(const char* path);
// The same within the caller's limits (see Vantu::ImageLimits): a larger claim is never decoded.
Vantu::TextureData* loadTexture(const char* path, const Vantu::ImageLimits& limits);
Vantu::TextureData* loadTexture(const std::string& path);
void releaseTexture(Vantu::TextureData* data);
// Why loadTexture(path) finds no file to decode when the file manager refuses it unread ("not a
// regular file", a size above its bound); empty otherwise.
std::string textureLoadRefusal(const char* path);
// The width and height the PNG header of loadTexture(path)'s file claims, read from its first
// bytes alone, without decoding anything; false when those cannot be read or are no PNG header
// (a file of a mounted big file is not looked into).
bool pngHeaderSize(const char* path, uint32_t& width, uint32_t& height);

// Bit k in word k / 32 at position k % 32, least significant first.
class BitSet
{
public:
    explicit BitSet(uint64_t wordCount = 0) : m_words(wordCount, 0) {}
    // Grows first when needed (new words zero; capacity at least doubles).
    void set(uint64_t bit);
    bool test(uint64_t bit) const;
    size_t wordCount() const { return m_words.size(); }
    const std::vector<uint32_t>& words() const { return m_words; }

private:
    std::vector<uint32_t> m_words;
};

extern bool alphaMasksEnabled;
// Masks by texture name; a set is shared by the names it is registered under.
extern std::unordered_map<std::string, std::shared_ptr<BitSet>, PathHash> alphaMasks;

// Only while alphaMasksEnabled, for RGBA8 textures: bit x + width * y set where the pixel's
// alpha is not 0. Registered under the name, the name without ".png" and with ".png" turned
// into ".xml". Other formats get no mask.
void buildAlphaMask(const char* textureName, const Vantu::TextureData* data);
BitSet* getAlphaMask(const char* textureName);

} // namespace rs
