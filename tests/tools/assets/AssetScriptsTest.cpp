// The data scripts of tools/assets/: each one, run into a folder of its own, must give back what
// is committed under res/. Images are compared by their decoded pixels (the compressor may
// change between library versions, the picture must not), anything else byte for byte. A new
// script is one more row of kScripts; it takes the output folder as its only argument.

#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "platform/Process.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kScripts[] = {
    "make_icon.py",
    "make_font.py",
    "gen_assets.py",
};

// Debian's interpreter, the one that sees python3-pil.
constexpr const char* kPython = "/usr/bin/python3";
constexpr size_t kPngSignatureSize = 8;
constexpr size_t kChunkHeaderSize = 8; // length, type
constexpr size_t kChunkCrcSize = 4;

std::vector<uint8_t> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isImage(const fs::path& path)
{
    return path.extension() == ".png";
}

// The chunk types of a PNG in file order; empty when the chunks do not add up.
std::vector<std::string> pngChunks(const std::vector<uint8_t>& png)
{
    std::vector<std::string> types;
    size_t at = kPngSignatureSize;
    while (at + kChunkHeaderSize <= png.size())
    {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
                                uint32_t(png[at + 3]);
        types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += kChunkHeaderSize + size_t(length) + kChunkCrcSize;
    }
    return at == png.size() ? types : std::vector<std::string>();
}

struct Decoded
{
    uint16_t width = 0, height = 0;
    uint32_t format = 0;
    std::vector<uint8_t> pixels;
};

// Through the engine's own loader, as the game reads it.
bool decode(std::vector<uint8_t> file, Decoded& out)
{
    Vantu::WinTextureLoader loader;
    std::unique_ptr<Vantu::TextureData> data(loader.loadFromMemory(file.data(), uint32_t(file.size()), "png", false));
    if (!data)
        return false;
    uint32_t bytesPerPixel = 0, byteSize = 0;
    const uint8_t* pixels = data->getPixels(&bytesPerPixel, &byteSize, 0, 0);
    if (!pixels)
        return false;
    out.width = data->m_width;
    out.height = data->m_height;
    out.format = uint32_t(data->m_format);
    out.pixels.assign(pixels, pixels + byteSize);
    return true;
}

class AssetScriptTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(AssetScriptTest, RegeneratesWhatIsCommitted)
{
    const fs::path source = vtest::sourceDir();
    const fs::path script = source / "tools" / "assets" / GetParam();
    ASSERT_TRUE(fs::exists(script)) << script;
    ASSERT_TRUE(fs::exists(kPython)) << "tools/deps installs Debian's Python 3 with python3-pil";
    const fs::path out = fs::path(vtest::tempRoot()) / "assets" / script.stem();
    fs::remove_all(out);
    fs::create_directories(out);

    std::string output;
    int32_t exitCode = -1;
    ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), out.string()}, output, &exitCode));
    ASSERT_EQ(exitCode, 0) << output;

    size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out))
    {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const fs::path relative = fs::relative(entry.path(), out);
        SCOPED_TRACE(relative.string());
        const fs::path committed = source / "res" / relative;
        ASSERT_TRUE(fs::exists(committed)) << "made but not committed";
        const std::vector<uint8_t> made = readAll(entry.path());
        const std::vector<uint8_t> kept = readAll(committed);
        if (!isImage(relative))
        {
            EXPECT_TRUE(made == kept) << "differs from the committed file";
            continue;
        }
        // Reproducible: no time stamp, and the chunks the decoder reads in a sound order.
        const std::vector<std::string> chunks = pngChunks(made);
        ASSERT_FALSE(chunks.empty()) << "not a sound PNG";
        for (const std::string& type : chunks)
            EXPECT_NE(type, "tIME");
        Decoded a, b;
        ASSERT_TRUE(decode(made, a));
        ASSERT_TRUE(decode(kept, b)) << "the committed image does not decode";
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.format, b.format);
        EXPECT_TRUE(a.pixels == b.pixels) << "the pixels differ from the committed image";
    }
    EXPECT_GT(files, 0u) << "the script wrote nothing";
}

INSTANTIATE_TEST_SUITE_P(Scripts, AssetScriptTest, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

} // namespace
