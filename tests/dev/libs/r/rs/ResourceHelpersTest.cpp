/*
 * Checks the helpers that turn a path under a data folder into bytes, JSON, textures or alpha
 * masks, along with the compression and file cache beneath them. Most tests write a file through
 * the fixture, load it by its relative name, then check the result, who owns the memory and what
 * was logged. The helpers are not handed a file manager or texture loader, so these objects must
 * exist before a load can succeed. Loaded results keep their memory until released. The trace hook
 * and the alpha mask settings are global and are put back after use.
 */
#include "rs/ResourceHelpers.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "rs/LZ.h"
#include "rs/Trace.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(ResourceHelpers, FileExistsUnderTheDataFolder)
{
    // This must run before the file manager below is constructed, as it checks the answer when
    // there is none.
    EXPECT_FALSE(rs::fileExists("anything")) << "no file manager";
    const std::string root = vtest::tempRoot() + "/resource-helpers";
    std::filesystem::create_directories(root + "/sfx");
    std::ofstream(root + "/sfx/a.wav") << "x";
    Vantu::WinFileMgr files;
    files.init();
    files.setBasePath(root);
    EXPECT_TRUE(rs::fileExists("sfx/a.wav"));
    EXPECT_TRUE(rs::fileExists(std::string("sfx/a.wav")));
    EXPECT_FALSE(rs::fileExists("sfx/b.wav"));
    EXPECT_FALSE(rs::fileExists(std::string("sfx/b.wav")));
    // The cast selects the const char* form, which answers false for null.
    EXPECT_FALSE(rs::fileExists(static_cast<const char*>(nullptr)));

    // A full path longer than the buffer is reported by the file manager and tests false.
    vtest::AssertCapture asserts;
    // The name alone is already as long as the buffer, so with the root in front the full path
    // cannot fit. Exactly one assert is expected.
    EXPECT_FALSE(rs::fileExists(std::string(rs::kFullPathCapacity, 'a').c_str()));
    EXPECT_EQ(asserts.count(), 1u);
}

// A data folder of its own, with the framework log captured.
class ResourceHelpersTest : public testing::Test
{
protected:
    // The folder is wiped first so that files from an earlier test or run cannot satisfy a lookup.
    // The base path must be set before a test loads by relative name.
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/resource-helpers-data";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        rs::traceHook = [this](const char* m) { m_log.push_back(m); };
    }
    // The hook captures this fixture, so it is cleared before the fixture is destroyed; a later
    // trace would otherwise write to a dead log.
    void TearDown() override { rs::traceHook = nullptr; }

    // Parent folders are created, so a name may contain subfolders. Binary mode keeps newline
    // bytes from being translated, which would damage packed files and images.
    void write(const std::string& name, const std::string& bytes)
    {
        fs::create_directories(fs::path(m_root + "/" + name).parent_path());
        std::ofstream(m_root + "/" + name, std::ios::binary) << bytes;
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        write(name, std::string(bytes.begin(), bytes.end()));
    }
    // Searches each line gathered since the log was last cleared, so a test that repeats a check
    // has to clear it first.
    bool logged(const std::string& part) const
    {
        for (const std::string& line : m_log)
        {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    std::vector<std::string> m_log;
};

// Writes the size with its lowest byte first. For example, 24 gives 0x18 in the first byte and
// zeros after it.
std::string header(uint32_t size)
{
    std::string h(rs::kStoredSizeBytes, '\0');
    for (uint32_t i = 0; i < rs::kStoredSizeBytes; ++i)
        h[i] = static_cast<char>(size >> (8 * i));
    return h;
}

// The compressed-file format: the size, then the block rs::compress makes.
std::string compressedFile(const std::string& payload)
{
    rs::DataBuffer out;
    rs::compress(payload, out);
    std::string file = header(static_cast<uint32_t>(payload.size())) +
                       std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    // The string already holds a copy of the block, so the buffer that compress filled can go.
    out.free();
    return file;
}

TEST_F(ResourceHelpersTest, CompressedFilesRoundTripAndLiesAreRefused)
{
    std::string large;
    // The 15-character phrase repeats, but every 1000 bytes its letters shift by 0, 1 or 2. At i =
    // 1000 the index is 10, a 't', and the shift of 1 makes it 'u'. The payload thus has long
    // repeats as well as changes.
    for (int i = 0; i < 200000; ++i)
        large += static_cast<char>("level two text "[i % 15] + (i / 1000) % 3);
    for (const std::string& payload : {std::string("x"), std::string("hello hello hello hello"), large})
    {
        write("packed.lz", compressedFile(payload));
        rs::UnpackedFile f = rs::loadCompressedFile("packed.lz");
        ASSERT_TRUE(f.ok()) << payload.size();
        EXPECT_EQ(f.size, payload.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data), f.size), payload);
        // The raw file stays available beside the unpacked data, and release clears both pointers.
        EXPECT_EQ(rs::readStoredSize(f.file), payload.size());
        f.release();
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(f.file, nullptr);
    }
    // A stored size of 0 with nothing after it is a valid empty file, so ok() is true. The same
    // header followed by a block is refused below.
    write("empty.lz", header(0));
    rs::UnpackedFile empty = rs::loadCompressedFile("empty.lz");
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.size, 0u);
    empty.release();

    // This payload is 23 bytes long, so the headers 24 and 22 below miss by one in each direction,
    // while header(23) is truthful and leaves the corrupt block as the only fault.
    const std::string good = compressedFile("hello hello hello hello");
    const std::string block = good.substr(rs::kStoredSizeBytes);
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Bytes containing zeros are given an explicit length, since a string built from the plain
    // literal would end at the first zero.
    const Case cases[] = {
        {"0 bytes", ""},
        {"3 bytes", std::string("\x01\x00\x00", 3)},
        {"size 0xFFFFFFFF", header(0xFFFFFFFFu) + block},
        {"size beyond what the block can hold", header(1u << 20) + block},
        {"size one too large", header(24) + block},
        {"size one too small", header(22) + block},
        {"size 0 with a block", header(0) + block},
        {"truncated block", good.substr(0, good.size() - 3)},
        {"corrupt block", header(23) + std::string("\xff\xff\xff\xff\xff\xff", 6)},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case so that the refusal found below belongs to this file and not to
        // the one before.
        m_log.clear();
        write("bad.lz", c.bytes);
        rs::UnpackedFile f = rs::loadCompressedFile("bad.lz");
        EXPECT_FALSE(f.ok()) << c.name;
        EXPECT_EQ(f.data, nullptr) << c.name;
        EXPECT_EQ(f.size, 0u) << c.name;
        EXPECT_TRUE(logged("compressed file bad.lz refused")) << c.name;
    }
    m_log.clear();
    EXPECT_FALSE(rs::loadCompressedFile("missing.lz").ok());
}

TEST_F(ResourceHelpersTest, CompressionWrappers)
{
    rs::DataBuffer out;
    EXPECT_EQ(rs::compress(std::string("a"), out), 2) << "a control byte and the literal";
    EXPECT_EQ(out.size, 2);
    out.free();
    EXPECT_EQ(out.data, nullptr);

    // From data + offset; the raw forms round trip.
    const std::string text = "skip" + std::string(1000, 'q');
    rs::DataBuffer source;
    // source only points into text, past the four letters of "skip", so it is not freed here.
    source.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
    source.offset = 4;
    source.size = 1000;
    const int n = rs::compress(source, out);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 100);
    std::vector<uint8_t> back(1000);
    // size carries the room available on the way in and the unpacked length on the way out. With
    // room for 10 of the 1000 bytes the call returns 0.
    int size = 1000;
    EXPECT_EQ(rs::decompress(out.data, n, back.data(), &size), 1000);
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(std::string(back.begin(), back.end()), std::string(1000, 'q'));
    size = 10;
    EXPECT_EQ(rs::decompress(out.data, n, back.data(), &size), 0) << "too little room";
    // The raw form is given no capacity, so the caller must provide the bound for the input
    // length. It packs the same 1000 bytes as above, and the equal length confirms that the offset
    // was honoured.
    std::vector<uint8_t> raw(rs::lzCompressBound(1000));
    int rawLength = 0;
    EXPECT_EQ(rs::compress(text.data() + 4, 1000, raw.data(), &rawLength), n);
    EXPECT_EQ(rawLength, n);
    out.free();
}

TEST_F(ResourceHelpersTest, JsonFiles)
{
    rs::JsonFile missing = rs::loadJsonFile("nothing.json");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.text, nullptr);
    EXPECT_TRUE(logged("no such file nothing.json"));

    // Both comment styles are accepted in a settings file, before the root value and inside it.
    write("prefs.json", "// the user's choices\n{ \"volume\": 3, /* inline */ \"name\": \"a\" }");
    rs::JsonFile prefs = rs::loadJsonFile("prefs.json");
    ASSERT_TRUE(prefs.ok());
    EXPECT_EQ((*prefs.root)["volume"].asInt(), 3);
    EXPECT_EQ((*prefs.root)["name"].asString(), "a");
    prefs.release();
    EXPECT_EQ(prefs.root, nullptr);

    write("number.json", "42");
    rs::JsonFile number = rs::loadJsonFile("number.json");
    ASSERT_TRUE(number.ok()) << "any value at the root";
    EXPECT_EQ(number.root->asInt(), 42);
    number.release();

    // Malformed or too deep: reported and refused, never an empty root that looks loaded.
    for (const std::string& text :
         {std::string("{ \"volume\": 3, "), std::string("{ oops }"), std::string(100000, '['), std::string()})
    {
        // Without this, the line logged for the previous text would also satisfy the check, as the
        // file name is the same.
        m_log.clear();
        write("bad.json", text);
        rs::JsonFile bad = rs::loadJsonFile("bad.json");
        EXPECT_FALSE(bad.ok()) << text.substr(0, 20);
        // A refused file leaves no text behind, so the caller has nothing to release.
        EXPECT_EQ(bad.text, nullptr);
        EXPECT_TRUE(logged("bad.json")) << text.substr(0, 20);
    }
}

TEST_F(ResourceHelpersTest, FileCacheHasOneOwnerPerBuffer)
{
    // The hash starts at 7 and for each byte multiplies by 31 and adds it: "a" gives 217 + 97 =
    // 314, and 0xff counts as -1 and gives 216. Null hashes like the empty path.
    EXPECT_EQ(rs::PathHash::hash(""), 7u);
    EXPECT_EQ(rs::PathHash::hash(nullptr), 7u);
    EXPECT_EQ(rs::PathHash::hash("a"), 7u * 31 + 'a');
    EXPECT_EQ(rs::PathHash::hash("\xff"), 7u * 31 - 1) << "bytes are signed";

    write("a.txt", "alpha");
    write("b.txt", "beta");
    rs::FileCache cache;
    // Off: each get loads anew and the handle owns (and frees) its buffer.
    {
        rs::CachedFile one = cache.get("a.txt");
        rs::CachedFile two = cache.get("a.txt");
        ASSERT_TRUE(one && two);
        EXPECT_NE(one.data(), two.data());
        EXPECT_TRUE(one.owned());
        EXPECT_EQ(one.size(), 5u);
        EXPECT_FALSE(cache.contains("a.txt"));
    }
    // Switching the cache on while a handle lives changes nothing about who frees it.
    rs::CachedFile held = cache.get("b.txt");
    cache.enabled = true;
    EXPECT_TRUE(held.owned());
    {
        // The first get loads and stores the file, and the second shares that buffer without
        // owning it. Only the second counts as a hit.
        rs::CachedFile first = cache.get("a.txt");
        rs::CachedFile second = cache.get("a.txt");
        EXPECT_EQ(first.data(), second.data());
        EXPECT_FALSE(second.owned());
        EXPECT_EQ(cache.find("a.txt")->hits, 1);
    }
    // The handles above are gone but the buffer lives on in the cache. Building a string without a
    // length relies on a zero byte after the file's contents.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cache.get("a.txt").data())), "alpha") << "kept";

    // A missing file is kept as missing; a null path is the empty path.
    EXPECT_FALSE(cache.get("missing.txt"));
    write("missing.txt", "late");
    EXPECT_FALSE(cache.get("missing.txt"));
    EXPECT_TRUE(cache.contains("missing.txt"));
    EXPECT_FALSE(cache.get(nullptr));
    EXPECT_TRUE(cache.contains(""));

    // Preload stores while off; the next get with the cache on is a hit.
    rs::FileCache other;
    other.preload("b.txt");
    EXPECT_TRUE(other.contains("b.txt"));
    other.enabled = true;
    EXPECT_FALSE(other.get("b.txt").owned());
    // The preload is not counted, so the one hit comes from the get just above.
    EXPECT_EQ(other.find("b.txt")->hits, 1);

    Vantu::Str text;
    EXPECT_TRUE(other.getInto("b.txt", text));
    EXPECT_STREQ(text.c_str(), "beta");
    // With the cache off, getInto still works by reading the file. The text is replaced and not
    // appended to: "beta" becomes "alpha".
    other.enabled = false;
    EXPECT_TRUE(other.getInto("a.txt", text));
    EXPECT_STREQ(text.c_str(), "alpha");
    EXPECT_FALSE(other.getInto("none.txt", text));

    // Insert replaces an entry, and the cache frees what it replaced (checked by LeakSanitizer).
    rs::DataBuffer mine;
    rs::compress(std::string("zzzz"), mine);
    other.insert("b.txt", mine);
    // The entry holds the very pointer passed in, not a copy. The buffer now belongs to the cache,
    // which is why mine is not freed here.
    EXPECT_EQ(other.find("b.txt")->data, mine.data);
}

TEST_F(ResourceHelpersTest, TexturesByPath)
{
    write("x.png", vtest::encodePng({1, 2, 3, 4}, 1, 1, vtest::kPngRGBA, 8));
    // This has to come before the loader below is constructed, since its existence is what makes
    // loading possible.
    EXPECT_EQ(rs::loadTexture("x.png"), nullptr) << "no texture loader";
    Vantu::WinTextureLoader loader;
    // The folder has no res directory, so the second path loads only because the const char* form
    // drops the "res/" prefix.
    for (const char* path : {"x.png", "res/x.png"})
    {
        Vantu::TextureData* data = rs::loadTexture(path);
        ASSERT_NE(data, nullptr) << path;
        EXPECT_EQ(data->m_width, 1);
        rs::releaseTexture(data);
    }
    EXPECT_EQ(rs::loadTexture("RES/x.png"), nullptr) << "only the lower-case prefix is dropped";
    Vantu::TextureData* plain = rs::loadTexture(std::string("x.png"));
    EXPECT_NE(plain, nullptr);
    rs::releaseTexture(plain);
    EXPECT_EQ(rs::loadTexture(std::string("res/x.png")), nullptr) << "the string form takes the path as it is";
    // Releasing null is allowed and does nothing, so callers need not test a failed load.
    rs::releaseTexture(nullptr);
}

TEST_F(ResourceHelpersTest, AlphaMasks)
{
    Vantu::TextureLoader loader;
    std::vector<uint8_t> rgba(3 * 3 * 4, 0xFF);
    // Starting at 3 and stepping by 4 touches only the alpha bytes, so each pixel stays white but
    // becomes fully transparent.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 0;
    // Pixel (2, 1) in a row width of 3 is number 5, and its alpha is byte 5 * 4 + 3 = 23. The mask
    // uses the same numbering, so bit 5 is the only one set in its single word.
    rgba[(2 + 3 * 1) * 4 + 3] = 0x80; // only (2, 1) is opaque
    std::unique_ptr<Vantu::TextureData> data(
        loader.createFromPixels(rgba.data(), 3, 3, Vantu::TextureFormat::RGBA8, 1));

    rs::buildAlphaMask("hero.png", data.get());
    EXPECT_EQ(rs::getAlphaMask("hero.png"), nullptr) << "off unless enabled";
    rs::alphaMasksEnabled = true;
    rs::buildAlphaMask("hero.png", data.get());
    rs::BitSet* mask = rs::getAlphaMask("hero.png");
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(mask->wordCount(), 1u);
    EXPECT_EQ(mask->words()[0], 1u << 5);
    // Masks are looked up without the file extension, so a bare name or another extension finds
    // the same one.
    EXPECT_EQ(rs::getAlphaMask("hero"), mask);
    EXPECT_EQ(rs::getAlphaMask("hero.xml"), mask);
    rs::buildAlphaMask("hero.png", data.get()); // replaces, freeing nothing still in use
    EXPECT_EQ(rs::getAlphaMask("hero"), rs::getAlphaMask("hero.png"));

    // Other formats get no mask, and asking them for pixels is never tried.
    std::vector<uint8_t> rgb(3 * 3 * 3, 0xFF);
    std::unique_ptr<Vantu::TextureData> rgbData(
        loader.createFromPixels(rgb.data(), 3, 3, Vantu::TextureFormat::RGB8, 1));
    // A BC1 image of 4 by 4 pixels is a single block of 8 bytes.
    std::vector<uint8_t> bc1(8, 0xFF);
    std::unique_ptr<Vantu::TextureData> bcData(loader.createFromPixels(bc1.data(), 4, 4, Vantu::TextureFormat::BC1, 1));
    vtest::AssertCapture asserts;
    rs::buildAlphaMask("rgb.png", rgbData.get());
    rs::buildAlphaMask("bc1.png", bcData.get());
    EXPECT_EQ(rs::getAlphaMask("rgb.png"), nullptr);
    EXPECT_EQ(rs::getAlphaMask("bc1.png"), nullptr);
    EXPECT_EQ(asserts.count(), 0u);
    // The switch and the stored masks are global, so both are reset to keep later tests from
    // seeing them.
    rs::alphaMasksEnabled = false;
    rs::alphaMasks.clear();

    // The set grows as bits are set beyond its words.
    rs::BitSet bits;
    // With 32 bits in a word, bit 100 falls in word 3, so the set grows to four words. Bit 1000
    // lies beyond them and reads as unset.
    bits.set(100);
    EXPECT_EQ(bits.wordCount(), 4u);
    EXPECT_TRUE(bits.test(100));
    EXPECT_FALSE(bits.test(99));
    EXPECT_FALSE(bits.test(1000));
}

} // namespace
