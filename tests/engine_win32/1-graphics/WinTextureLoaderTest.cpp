// The platform loader's choice of decoder by content, and the file data given back exactly
// once whatever the outcome.

#include "engine_win32/1-graphics/WinTextureLoader.h"

#include "engine_cpp/1-graphics/DDSTextureLoader.h"
#include "engine_cpp/1-graphics/PNGTextureLoader.h"
#include "engine_cpp/1-graphics/PVRTextureLoader.h"
#include "engine_cpp/1-graphics/StbLoaderTextureData.h"
#include "support/AssertCapture.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <typeinfo>

namespace {

using namespace Vantu;
using vtest::Bytes;

enum class Decoder
{
    None,
    DDS,
    PNG,
    PVR,
    Stb,
};

// The concrete type of the returned object shows which decoder ran. Null gives None, and so does a
// type outside the four.
Decoder decoderOf(const TextureData* d)
{
    if (!d)
        return Decoder::None;
    if (dynamic_cast<const DDSTextureData*>(d))
        return Decoder::DDS;
    if (dynamic_cast<const PNGTextureData*>(d))
        return Decoder::PNG;
    if (dynamic_cast<const PVRTextureData*>(d))
        return Decoder::PVR;
    if (dynamic_cast<const StbLoaderTextureData*>(d))
        return Decoder::Stb;
    return Decoder::None;
}

Bytes smallPng()
{
    return vtest::encodePng({1, 2, 3, 4}, 1, 1, vtest::kPngRGBA, 8);
}

Bytes smallDds()
{
    vtest::DDSFile f;
    f.payload.assign(64, 0);
    return f.bytes();
}

Bytes smallPvr()
{
    vtest::PVRFile f;
    f.formatLow = vtest::PVRFile::names("rgba");
    f.formatHigh = vtest::PVRFile::widths(8, 8, 8, 8);
    f.payload.assign(64, 0);
    return f.bytes();
}

// 52 bytes of header and 64 after it, all zero but for the four bytes at offset 44. Unlike the
// result of smallPvr, this one has to be refused.
Bytes legacyPvr()
{
    Bytes b(52 + 64, 0);
    vtest::putU32(b, 44, 0x21525650);
    return b;
}

TEST(WinTextureLoaderTest, ContentPicksTheDecoderAndTheFileGoesBackOnce)
{
    struct Case
    {
        const char* name;
        Bytes file;
        const char* extension;
        Decoder decoder;
    };
    // Kept in a variable because two rows cut a prefix from it: both iterators of a range must
    // come from the same vector, which two calls of smallPng would not give.
    const Bytes png = smallPng();
    // The first two rows carry an extension that contradicts the content. The cut PNGs sit on
    // either side of the 8-byte signature: 7 bytes stop inside it, 8 hold it whole with nothing
    // left to decode.
    const Case cases[] = {
        {"PNG named .dds", smallPng(), "dds", Decoder::PNG},
        {"DDS named .png", smallDds(), "png", Decoder::DDS},
        {"PVR 3", smallPvr(), "pvr", Decoder::PVR},
        {"older PVR header", legacyPvr(), "pvr", Decoder::None},
        {"TGA", vtest::makeTga({1, 2, 3}, 1, 1, 3), "tga", Decoder::Stb},
        {"empty", {}, "", Decoder::None},
        {"3 bytes of DDS", {'D', 'D', 'S'}, "dds", Decoder::None},
        {"7 bytes of PNG", Bytes(png.begin(), png.begin() + 7), "png", Decoder::None},
        {"40 bytes", Bytes(40, 0), "", Decoder::None},
        {"DDS magic alone", {'D', 'D', 'S', ' '}, "dds", Decoder::None},
        {"PNG signature alone", Bytes(png.begin(), png.begin() + 8), "png", Decoder::None},
        {"PVR tag alone", {'P', 'V', 'R', 3}, "pvr", Decoder::None},
        {"noise", Bytes(1024, 0x5A), "", Decoder::None},
    };
    WinTextureLoader loader;
    for (const Case& c : cases)
    {
        // A new manager for each row, so that the count below belongs to one file.
        vtest::CountingFileMgr files;
        vtest::AssertCapture capture;
        std::unique_ptr<TextureData> d(
            loader.loadFromMemory(vtest::heapCopy(c.file), uint32_t(c.file.size()), c.extension, true));
        EXPECT_EQ(decoderOf(d.get()), c.decoder) << c.name;
        // Destroyed before the count is read, so that a block held until the destructor runs is
        // counted too. Refused and empty files also need exactly one free: 0 would be a leak, 2 a
        // double free.
        d.reset();
        EXPECT_EQ(files.m_frees, 1) << c.name;
    }
}

TEST(WinTextureLoaderTest, NullDataIsReported)
{
    WinTextureLoader loader;
    vtest::AssertCapture capture;
    // The size is not zero, so the null pointer alone is what gets reported.
    EXPECT_EQ(loader.loadFromMemory(nullptr, 10, "png", true), nullptr);
    EXPECT_EQ(capture.countExpression("fileData"), 1u);
}

TEST(WinTextureLoaderTest, LoadReadsThroughTheFileManagerWhateverTheCase)
{
    const std::string root = std::filesystem::temp_directory_path().string() + "/vantu-texture-loader-" +
                             std::to_string(getpid()) + "/";
    std::filesystem::create_directories(root + "Textures");
    const Bytes png = smallPng();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // first load opens the file.
    std::ofstream(root + "Textures/Hero.PNG", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    vtest::CountingFileMgr files;
    files.setBasePath(root);
    WinTextureLoader loader;
    for (const char* path : {"Textures/Hero.PNG", "Textures\\Hero.PNG", "textures/hero.png"})
    {
        std::unique_ptr<TextureData> d(loader.load(path));
        EXPECT_EQ(decoderOf(d.get()), Decoder::PNG) << path;
    }
    EXPECT_EQ(loader.load("Textures/Missing.png"), nullptr);
    // One free for each of the three loads that succeeded; the missing file adds none.
    EXPECT_EQ(files.m_frees, 3);
    EXPECT_EQ(TextureLoader::GetExtension("a.b/c.PNG"), "PNG");
    EXPECT_EQ(TextureLoader::GetExtension("a.b/c."), "");
    EXPECT_EQ(TextureLoader::GetExtension("abc"), "");
    // Reached even when a check above fails, since EXPECT macros let the test go on.
    std::filesystem::remove_all(root);
}

} // namespace
