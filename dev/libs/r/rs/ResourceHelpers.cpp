/*
 * Reads files, JSON documents, LZ-compressed blocks and textures through the engine's singletons,
 * keeps file contents in a cache by path, and records which pixels of a texture are not
 * transparent. Buffers come from two sources that must not be mixed: file manager buffers go back
 * through freeWholeFile, while calloc buffers go to std::free, so the structures here either hold
 * the two in separate fields or carry a flag. loadWholeFile is the base of the JSON, compressed
 * and cached loading. Failed loads come back as null or empty results, some with a trace line. The
 * file cache and the alpha masks are global and are changed without a lock.
 */
#include "rs/ResourceHelpers.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "rs/LZ.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <imgui.h>
#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace rs {

namespace {

constexpr const char* kResPrefix = "res/";
// Must equal the length of kResPrefix: withoutResPrefix uses it both to compare and to skip.
constexpr size_t kResPrefixLength = 4;
constexpr size_t kCacheBuckets = 8;
constexpr uint32_t kBitsPerWord = 32;
constexpr uint32_t kAlphaByte = 3;
constexpr uint32_t kRGBA8PixelBytes = 4;
// One LZ instruction byte yields at most a 255-byte step of a match length (the 255-continued
// runs of level 2); the slack covers the shortest blocks.
constexpr uint64_t kMaxExpansion = 256;
constexpr uint64_t kExpansionSlack = 64;

} // namespace

// --- Whole files -------------------------------------------------------------------------------

bool fileExists(const char* path)
{
    // One buffer shared by all calls, so two threads must not be in this overload at the same
    // time.
    static char s_fullPath[kFullPathCapacity];
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files || !path)
        return false;
    // A result of zero or less counts as a path that could not be built, and the file is then
    // reported as absent.
    if (files->getFullPathInto(path, s_fullPath, kFullPathCapacity) <= 0)
        return false;
    return files->exists(s_fullPath);
}

bool fileExists(const std::string& path)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files)
        return false;
    return files->exists(files->getFullPath(path));
}

// For data from the malloc family, such as the output of compress. Buffers from loadWholeFile go
// through freeWholeFile instead.
void DataBuffer::free()
{
    std::free(data);
    clear();
}

// The caller owns the result and gives it back with freeWholeFile. The size is zeroed before
// anything can fail, so it reads 0 whenever null is returned.
uint8_t* loadWholeFile(const char* path, uint64_t* size)
{
    if (size)
        *size = 0;
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files || !path)
        return nullptr;
    uint32_t loaded = 0;
    uint8_t* data = files->loadFile(files->getFullPath(path), &loaded);
    if (data && size)
        *size = loaded;
    return data;
}

// Ignores null. Without a file manager the call does nothing, so buffers have to be given back
// while it still exists.
void freeWholeFile(void* data)
{
    if (!data)
        return;
    if (Vantu::FileMgr* files = Vantu::FileMgr::getSingleton())
        files->freeFileData(data);
}

// --- JSON files --------------------------------------------------------------------------------

void JsonFile::release()
{
    // The text belongs to the file manager and the root to new, hence the two ways of freeing.
    // Clearing both pointers makes a second call do nothing.
    freeWholeFile(text);
    delete root;
    text = nullptr;
    root = nullptr;
}

// On success both text and root are set, and the caller ends their use with release. On a missing,
// unreadable or unparsable file both are null and the reason has been traced, so testing root is
// enough.
JsonFile loadJsonFile(const std::string& path)
{
    JsonFile out;
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files || !files->exists(files->getFullPath(path)))
    {
        traceError(formatStr256("no such file %s", path.c_str()).c_str());
        return out;
    }
    uint64_t size = 0;
    out.text = loadWholeFile(path.c_str(), &size);
    if (!out.text)
    {
        traceError(
            formatStr256("cannot read %s%s", path.c_str(), files->loadRefusalSuffix(files->getFullPath(path)).c_str())
                .c_str());
        return out;
    }
    out.root = new Json::Value(Json::objectValue);
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = true;
    // Lets the document's root be a plain value as well as an object or an array.
    builder["strictRoot"] = false;
    std::string errors;
    bool parsed = false;
    try
    {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const char* begin = reinterpret_cast<const char*>(out.text);
        // The end comes from the loaded size, so the parse does not depend on a terminator after
        // the text.
        parsed = reader->parse(begin, begin + size, out.root, &errors);
    }
    catch (const std::exception& e)
    {
        // The reader's own limits (nesting) end a parse by throwing.
        errors = e.what();
    }
    // A failed parse may leave root partly filled, so it is dropped together with the text.
    if (!parsed)
    {
        traceError(formatStr256("cannot parse %s: %s", path.c_str(), errors.c_str()).c_str());
        out.release();
    }
    return out;
}

// --- Compression -------------------------------------------------------------------------------

uint32_t readStoredSize(const uint8_t* buffer)
{
    // Lowest byte first, whatever the byte order of the machine: 0x10, 0x27 and then zeros give
    // 0x2710, which is 10000. The buffer must hold kStoredSizeBytes bytes.
    uint32_t value = 0;
    for (uint32_t i = 0; i < kStoredSizeBytes; ++i)
        value |= static_cast<uint32_t>(buffer[i]) << (8 * i);
    return value;
}

// Upper limit for a believable size header. A block of 10 bytes allows 10 * 256 + 64 = 2624 bytes,
// and an empty block allows none.
uint64_t maxStoredSize(uint64_t blockBytes)
{
    return blockBytes == 0 ? 0 : blockBytes * kMaxExpansion + kExpansionSlack;
}

void UnpackedFile::release()
{
    freeWholeFile(file);
    std::free(data);
    *this = UnpackedFile();
}

// The file is a size header followed by one LZ block. On success the result owns both the unpacked
// data and the raw file, and release frees each in its own way. A refused file is traced and gives
// an empty result.
UnpackedFile loadCompressedFile(const std::string& path)
{
    UnpackedFile out;
    uint64_t fileSize = 0;
    uint8_t* file = loadWholeFile(path.c_str(), &fileSize);
    if (!file)
        return out;
    // Frees the file but knows nothing of the unpacked data, so a refusal after that allocation
    // must free the data first.
    auto refuse = [&](const char* why) {
        traceError(formatStr256("compressed file %s refused: %s", path.c_str(), why).c_str());
        freeWholeFile(file);
        return UnpackedFile();
    };
    if (fileSize < kStoredSizeBytes)
        return refuse("shorter than its size header");
    const uint32_t stored = readStoredSize(file);
    const uint64_t blockBytes = fileSize - kStoredSizeBytes;
    // Checked before allocating, so a damaged header cannot ask for far more memory than its block
    // could fill: 5000 bytes claimed by a 10-byte block are over the limit of 2624. The INT_MAX
    // limits keep the casts to int for lzDecompress in range.
    if (blockBytes > static_cast<uint64_t>(INT_MAX) || stored > static_cast<uint32_t>(INT_MAX) ||
        stored > maxStoredSize(blockBytes))
        return refuse("its stored size is more than its block can hold");
    // A nonzero size with an empty block has already failed above, so this catches a zero size
    // followed by block bytes. Both being zero is a valid empty file.
    if ((stored == 0) != (blockBytes == 0))
        return refuse("its stored size does not match its block");
    // At least one byte is allocated, so an empty file still gets a non-null pointer and null can
    // only mean that memory ran out.
    uint8_t* data = static_cast<uint8_t*>(std::calloc(stored > 0 ? stored : 1, 1));
    if (!data)
        return refuse("out of memory");
    const int produced = stored == 0 ? 0
                                     : lzDecompress(file + kStoredSizeBytes, static_cast<int>(blockBytes), data,
                                                    static_cast<int>(stored));
    // lzDecompress returns 0 for a malformed block, which cannot match here because stored is
    // nonzero whenever it was called.
    if (static_cast<uint32_t>(produced) != stored)
    {
        std::free(data);
        return refuse("its block does not decompress to its stored size");
    }
    out.data = data;
    out.size = stored;
    out.file = file;
    return out;
}

// Writes the bare LZ block without the size header that loadCompressedFile expects. The caller
// frees out.data with DataBuffer::free.
int compress(const DataBuffer& source, DataBuffer& out)
{
    const int length = static_cast<int>(source.size);
    // The larger of two estimates: 100 bytes get 110 rather than 104, while 1 byte gets the bound
    // of 2 rather than 1. lzCompress is given no capacity, so the room must never fall below the
    // bound.
    const int room = std::max(static_cast<int>(static_cast<double>(source.size) * 1.1), lzCompressBound(length));
    // Forgets the old pointer without freeing it, so out must not still own a buffer. It must not
    // be the same object as source either, whose bytes are read further down.
    out.clear();
    out.data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(std::max(room, 1)), 1));
    if (!out.data)
        throw std::bad_alloc();
    out.size = length > 0 ? lzCompress(source.bytes(), length, out.data) : 0;
    return static_cast<int>(out.size);
}

int compress(const std::string& source, DataBuffer& out)
{
    DataBuffer view;
    // The view borrows the string's bytes. The const_cast is there to fit the field's type;
    // compress just reads through it.
    view.data = reinterpret_cast<uint8_t*>(const_cast<char*>(source.data()));
    view.size = static_cast<int64_t>(source.size());
    return compress(view, out);
}

// The output must have room for lzCompressBound(length) bytes, since no capacity is passed on. A
// length of zero or less writes nothing and gives 0.
int compress(const void* input, int length, void* output, int* outLength)
{
    const int n = length > 0 ? lzCompress(input, length, output) : 0;
    if (outLength)
        *outLength = n;
    return n;
}

// On entry *size is the capacity of output, on return the number of bytes produced, or 0 on
// failure. It must therefore be set again before each call. A null size means a capacity of 0.
int decompress(const void* input, int length, void* output, int* size)
{
    const int room = size ? *size : 0;
    const int n = lzDecompress(input, length, output, room);
    if (size)
        *size = n;
    return n;
}

// --- File cache --------------------------------------------------------------------------------

CachedFile::CachedFile(const uint8_t* data, uint64_t size, bool owned) : m_data(data), m_size(size), m_owned(owned) {}

// Leaves the source empty and not owning, so a buffer is freed by one object alone.
CachedFile::CachedFile(CachedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_owned(std::exchange(other.m_owned, false))
{
}

CachedFile& CachedFile::operator=(CachedFile&& other) noexcept
{
    // Without this test, assigning an object to itself would free the buffer it is about to keep.
    if (this != &other)
    {
        reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_owned = std::exchange(other.m_owned, false);
    }
    return *this;
}

CachedFile::~CachedFile()
{
    reset();
}

// Frees the bytes if this object owns them; a view into the cache is merely forgotten.
void CachedFile::reset()
{
    if (m_owned)
        freeWholeFile(const_cast<uint8_t*>(m_data));
    m_data = nullptr;
    m_size = 0;
    m_owned = false;
}

uint64_t PathHash::hash(const char* path)
{
    return strHash31(path);
}

FileCache fileCache;

FileCache::FileCache()
{
    // With one entry allowed per bucket, the first eight files go in without a rehash.
    m_files.max_load_factor(1.0f);
    m_files.rehash(kCacheBuckets);
}

FileCache::~FileCache()
{
    for (auto& entry : m_files)
        freeEntry(entry.second);
}

// The flag picks the matching way to free. The entry is then reset, so it can be filled again or
// freed twice without touching the old buffer.
void FileCache::freeEntry(Entry& entry)
{
    if (entry.fromFileMgr)
        freeWholeFile(entry.buffer.data);
    else
        std::free(entry.buffer.data);
    entry = Entry();
}

// A file that cannot be read still leaves an entry, with null data and size 0. Later calls of get
// find that entry and do not try the disk again, and contains reports it as present.
FileCache::Entry& FileCache::load(const std::string& key, const char* path)
{
    Entry& entry = m_files[key];
    freeEntry(entry);
    uint64_t size = 0;
    entry.buffer.data = loadWholeFile(path, &size);
    entry.buffer.size = static_cast<int64_t>(size);
    entry.fromFileMgr = true;
    return entry;
}

// With the cache enabled the result is a view that must not outlive its entry's buffer, which
// insert can replace. With it disabled the file is read anew, entries already in the map are
// ignored, and the result owns its bytes. A null path is treated as an empty one.
CachedFile FileCache::get(const char* path)
{
    const std::string key(path ? path : "");
    if (enabled)
    {
        auto it = m_files.find(key);
        if (it != m_files.end())
        {
            ++it->second.buffer.hits;
            return CachedFile(it->second.buffer.bytes(), static_cast<uint64_t>(it->second.buffer.size), false);
        }
        const Entry& entry = load(key, key.c_str());
        return CachedFile(entry.buffer.bytes(), static_cast<uint64_t>(entry.buffer.size), false);
    }
    uint64_t size = 0;
    uint8_t* data = loadWholeFile(key.c_str(), &size);
    return CachedFile(data, size, data != nullptr);
}

bool FileCache::getInto(const char* path, Vantu::Str& out)
{
    const CachedFile file = get(path);
    if (!file)
        return false;
    // Only the pointer is passed, without the size, so this suits text and not binary content.
    out.set(reinterpret_cast<const char*>(file.data()));
    return true;
}

// Fills the cache even while enabled is false, though get uses the entry only once it is true.
// Preloading a path already present counts as a hit.
void FileCache::preload(const char* path)
{
    const std::string key(path ? path : "");
    auto it = m_files.find(key);
    if (it != m_files.end())
    {
        ++it->second.buffer.hits;
        return;
    }
    load(key, key.c_str());
}

bool FileCache::contains(const char* path) const
{
    return m_files.count(path ? path : "") != 0;
}

// Returns the cache's own buffer, not a copy, so changes made through it are seen by later calls
// of get. The lookup does not count as a hit.
DataBuffer* FileCache::find(const char* path)
{
    auto it = m_files.find(path ? path : "");
    return it == m_files.end() ? nullptr : &it->second.buffer;
}

// The cache takes over buffer.data and later frees it with std::free, so the data must come from
// the malloc family and the caller must not free it.
void FileCache::insert(const char* path, const DataBuffer& buffer)
{
    Entry& entry = m_files[path ? path : ""];
    // Storing the same pointer again, for example with another size, must not free the memory
    // being stored.
    if (entry.buffer.data != buffer.data)
        freeEntry(entry);
    entry.buffer = buffer;
    entry.fromFileMgr = false;
}

void FileCache::im()
{
    ImGui::Checkbox("enabled", &enabled);
    for (auto& [path, entry] : m_files)
    {
        // The entry's address serves as the node's ID. TreePop belongs inside the branch, because
        // ImGui pushes a level only for an open node.
        if (ImGui::TreeNode(&entry, "%s", path.c_str()))
        {
            ImGui::Text("hit %d", entry.buffer.hits);
            ImGui::Text("size %ld", static_cast<long>(entry.buffer.size));
            ImGui::TreePop();
        }
    }
}

// --- Textures and masks ------------------------------------------------------------------------

namespace {

// The path loadTexture hands the texture loader.
const char* withoutResPrefix(const char* path)
{
    // "res/ui/a.png" becomes "ui/a.png"; other paths pass unchanged. The result points into path
    // and lives only as long as it does.
    return std::strncmp(path, kResPrefix, kResPrefixLength) == 0 ? path + kResPrefixLength : path;
}

// A PNG file starts with its signature and then its header chunk: length, "IHDR", width and
// height as big-endian 32-bit numbers.
constexpr uint8_t kPngSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};
// The offsets add up from the start: 8 signature bytes and a 4-byte length put the type at 12, its
// 4 letters put the width at 16, and the height follows at 20 and ends at 24.
constexpr size_t kPngChunkTypeAt = 12;
constexpr size_t kPngWidthAt = 16;
constexpr size_t kPngHeightAt = 20;
constexpr size_t kPngHeaderBytes = 24;
constexpr char kPngHeaderType[] = "IHDR";
constexpr uint32_t kBitsPerByte = 8;

// The bytes 0, 0, 2, 128 give 2 * 256 + 128 = 640.
uint32_t bigEndian32(const uint8_t* p)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << kBitsPerByte | p[i];
    return value;
}

} // namespace

Vantu::TextureData* loadTexture(const char* path)
{
    Vantu::TextureLoader* loader = Vantu::TextureLoader::getSingleton();
    if (!loader || !path)
        return nullptr;
    return loader->load(withoutResPrefix(path));
}

Vantu::TextureData* loadTexture(const char* path, const Vantu::ImageLimits& limits)
{
    Vantu::TextureLoader* loader = Vantu::TextureLoader::getSingleton();
    if (!loader || !path)
        return nullptr;
    return loader->load(withoutResPrefix(path), limits);
}

std::string textureLoadRefusal(const char* path)
{
    return path ? Vantu::TextureLoader::loadRefusal(withoutResPrefix(path)) : std::string();
}

// Finds an image's size from its first 24 bytes, without decoding it. On false, width and height
// are left untouched. The values are passed on as stored, with no check for zero or huge sizes.
bool pngHeaderSize(const char* path, uint32_t& width, uint32_t& height)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files || !path)
        return false;
    const std::string full = files->getFullPath(Vantu::Texture::NormalizePath(withoutResPrefix(path)));
    // The platform's regular-file open: a pipe in the file's place is refused, never waited on.
    const plat::FileDescriptor fd(plat::openRegularFile(full, nullptr));
    uint8_t head[kPngHeaderBytes];
    if (!fd || !plat::readFully(fd.get(), head, sizeof head))
        return false;
    // The minus one leaves out the string's terminator, so just the four letters are compared.
    if (std::memcmp(head, kPngSignature, sizeof kPngSignature) != 0 ||
        std::memcmp(head + kPngChunkTypeAt, kPngHeaderType, sizeof kPngHeaderType - 1) != 0)
        return false;
    width = bigEndian32(head + kPngWidthAt);
    height = bigEndian32(head + kPngHeightAt);
    return true;
}

Vantu::TextureData* loadTexture(const std::string& path)
{
    // Unlike the overloads taking a const char*, this one hands the path on with any "res/" prefix
    // still in place.
    Vantu::TextureLoader* loader = Vantu::TextureLoader::getSingleton();
    return loader ? loader->load(path) : nullptr;
}

void releaseTexture(Vantu::TextureData* data)
{
    if (Vantu::TextureLoader* loader = Vantu::TextureLoader::getSingleton())
        loader->release(data);
}

// Grows the set as needed. Bit 70 lands in word 70 / 32 = 2 as bit 70 % 32 = 6.
void BitSet::set(uint64_t bit)
{
    const uint64_t word = bit / kBitsPerWord;
    if (word >= m_words.size())
    {
        // Reserving at least double the capacity keeps a run of rising bits from reallocating for
        // every new word. The resize fills new words with zeros, so skipped bits read as unset.
        m_words.reserve(std::max<size_t>(m_words.capacity() * 2, word + 1));
        m_words.resize(word + 1, 0);
    }
    m_words[word] |= 1u << (bit % kBitsPerWord);
}

// Bits past the stored words read as unset, so a mask need not reach the last pixel.
bool BitSet::test(uint64_t bit) const
{
    const uint64_t word = bit / kBitsPerWord;
    return word < m_words.size() && (m_words[word] & (1u << (bit % kBitsPerWord))) != 0;
}

// Off by default, and buildAlphaMask does nothing until it is set; textures loaded before that get
// no mask unless it is called for them again.
bool alphaMasksEnabled = false;
std::unordered_map<std::string, std::shared_ptr<BitSet>, PathHash> alphaMasks;

void buildAlphaMask(const char* textureName, const Vantu::TextureData* data)
{
    if (!alphaMasksEnabled || !data || !textureName || data->m_images.empty() || !data->m_images[0].m_pixels[0])
        return;
    // Only an RGBA8 texture has an alpha byte per pixel; asking others for a pixel is an error.
    if (data->m_format != Vantu::TextureFormat::RGBA8)
        return;
    uint32_t bytesPerPixel = 0;
    if (!data->getPixelAddress(0, 0, &bytesPerPixel, 0, 0) || bytesPerPixel != kRGBA8PixelBytes)
        return;
    const uint64_t width = data->m_width;
    const uint64_t height = data->m_height;
    // The loop below indexes the raw pixels without further checks, so the first image must hold
    // every pixel. The product is computed in 64 bits.
    if (data->m_images[0].m_sizes[0] < width * height * kRGBA8PixelBytes)
        return;
    // Rounds up to whole words: 10 by 10 pixels need (100 + 31) / 32 = 4.
    auto mask = std::make_shared<BitSet>((width * height + kBitsPerWord - 1) / kBitsPerWord);
    const uint8_t* pixels = data->m_images[0].m_pixels[0];
    for (uint64_t x = 0; x < width; ++x)
    {
        for (uint64_t y = 0; y < height; ++y)
        {
            // Any alpha above 0 counts as solid. At x 5, y 2 in a texture 100 wide the pixel is
            // number 205, and its alpha is byte 205 * 4 + 3 = 823. Code testing the mask must use
            // the same x + width * y.
            if (pixels[(x + width * y) * kRGBA8PixelBytes + kAlphaByte] != 0)
                mask->set(x + width * y);
        }
    }
    const std::string name(textureName);
    // One mask is shared under up to three names: "a.png", "a" and "a.xml". Building again for the
    // same name replaces it.
    alphaMasks[name] = mask;
    alphaMasks[strReplaceAll(name, ".png", "")] = mask;
    alphaMasks[strReplaceAll(name, ".png", ".xml")] = mask;
}

// Null when no mask was built under that name. The map keeps ownership, so the pointer must not be
// held across a rebuild of the same texture's mask.
BitSet* getAlphaMask(const char* textureName)
{
    auto it = alphaMasks.find(textureName ? textureName : "");
    return it == alphaMasks.end() ? nullptr : it->second.get();
}

} // namespace rs
