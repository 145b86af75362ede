/*
 * Checks Path, which holds a single text with forward slashes plus the offset at which the file
 * name starts. The splitting and replacing methods work from that offset, so each change to the
 * text must leave it correct, and the tests compare both. The static functions take plain text
 * instead and have their own rule for extensions. The last test sends a Path through the binary
 * and Lua writers and back.
 */
#include "engine_cpp/1-files/Path.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Vantu::Path;

TEST(Path, Splitting)
{
    // The extension starts at the last dot of the file name, so "file.tar.gz" gives "gz", and the
    // dot in "dir.old/readme" does not count. For "dir/" the offset 4 equals the length, which
    // leaves the name empty.
    struct Case
    {
        const char* text;
        const char* stored;
        uint32_t offset;
        const char* directory;
        const char* fileName;
        const char* baseName;
        const char* extension;
    } cases[] = {
        {"a\\b/c.txt", "a/b/c.txt", 4, "a/b/", "c.txt", "c", "txt"},
        {"file.tar.gz", "file.tar.gz", 0, "", "file.tar.gz", "file.tar", "gz"},
        {"dir.old/readme", "dir.old/readme", 8, "dir.old/", "readme", "readme", ""},
        {"dir/", "dir/", 4, "dir/", "", "", ""},
        {"", "", 0, "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Path p;
        p.set(std::string(c.text));
        EXPECT_EQ(p.str(), c.stored);
        EXPECT_EQ(p.getFileNameOffset(), c.offset);
        EXPECT_EQ(p.getDirectory(), c.directory);
        EXPECT_EQ(p.getFileName(), c.fileName);
        EXPECT_STREQ(p.fileNameStart(), c.fileName);
        EXPECT_EQ(p.getBaseName(), c.baseName);
        EXPECT_EQ(p.getExtension(), c.extension);
        // This form includes the dot and points to an empty string when there is no extension;
        // getExtension leaves the dot out.
        const char* ext = p.findFileExtension();
        EXPECT_EQ(std::string(ext), *c.extension ? std::string(".") + c.extension : std::string());
    }
}

TEST(Path, SetFormsReportTheOffset)
{
    Path p;
    EXPECT_EQ(p.set("a/b.png"), 2);
    // Without a separator set returns -1, while the stored offset is 0.
    EXPECT_EQ(p.set("b.png"), -1);
    EXPECT_EQ(p.getFileNameOffset(), 0u);
    const char text[] = "x\\y\\z.dds-tail";
    // The end pointer is exclusive: nine characters are taken, "-tail" is left out, and the name
    // starts at 4.
    EXPECT_EQ(p.set(text, text + 9), 4);
    EXPECT_EQ(p.str(), "x/y/z.dds");
}

TEST(Path, ReplacingExtensions)
{
    Path p;
    p.set(std::string("dir.old/readme"));
    // With no extension to replace, a dot and the new one are added. An empty extension removes
    // the dot as well, and a path without a file name is left as it is.
    p.replaceExtension("png");
    EXPECT_EQ(p.str(), "dir.old/readme.png");
    p.replaceExtension("dds");
    EXPECT_EQ(p.str(), "dir.old/readme.dds");
    p.replaceExtension("");
    EXPECT_EQ(p.str(), "dir.old/readme");
    p.set(std::string("dir/"));
    p.replaceExtension("png");
    EXPECT_EQ(p.str(), "dir/");
    p.set(std::string("a"));
    p.appendExtension("b");
    EXPECT_EQ(p.str(), "a.b");
}

TEST(Path, SettingParts)
{
    // A slash is added only where it is missing, so "data" and "data/" both give offset 5. An
    // empty directory gets none, since "/x.png" would be an absolute path.
    struct Case
    {
        const char* directory;
        const char* text;
        uint32_t offset;
    } cases[] = {
        {"data", "data/x.png", 5},
        {"data/", "data/x.png", 5},
        {"", "x.png", 0},
        {"a\\b", "a/b/x.png", 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.directory);
        Path p;
        p.set(std::string("old/x.png"));
        p.setDirectory(c.directory);
        EXPECT_EQ(p.str(), c.text);
        EXPECT_EQ(p.getFileNameOffset(), c.offset);
    }
    Path joined("shaders", "blur.frag");
    EXPECT_EQ(joined.str(), "shaders/blur.frag");
    EXPECT_EQ(joined.getFileName(), "blur.frag");
    joined.setFileName("glow.frag");
    EXPECT_EQ(joined.str(), "shaders/glow.frag");
}

TEST(Path, FileNameWithSeparatorIsReportedAndKeepsTheParts)
{
    vtest::AssertCapture capture;
    Path p;
    p.set(std::string("dir/x.png"));
    // The separator is reported but not refused. The offset is worked out again, so "a/" now
    // belongs to the directory and the name is "b.png".
    p.setFileName(std::string("a/b.png"));
    EXPECT_EQ(capture.countExpression("fileName.find_first_of(\"/\\\\\") == std::string::npos"), 1u);
    EXPECT_EQ(p.str(), "dir/a/b.png");
    EXPECT_EQ(p.getFileName(), "b.png");
    EXPECT_EQ(p.getExtension(), "png");

    // Replaces just "b.png", which is why the "a/" from the previous call is still in the result.
    p.setFileName("c\\d.txt");
    EXPECT_EQ(capture.countExpression("StrChrAny(fileName, \"/\\\\\") == 0"), 1u);
    EXPECT_EQ(capture.count(), 2u);
    EXPECT_EQ(p.str(), "dir/a/c/d.txt");
    EXPECT_EQ(p.getFileName(), "d.txt");
}

TEST(Path, PlainTextOperations)
{
    EXPECT_STREQ(Path::findFileName("a/b\\c.txt"), "c.txt");
    EXPECT_STREQ(Path::findFileName("c.txt"), "c.txt");
    EXPECT_EQ(Path::getFileNameOffset("a/b\\c.txt"), 4u);
    EXPECT_EQ(Path::getFileNameOffset("c.txt"), 0u);
    // The plain form takes the first dot of the file name.
    EXPECT_STREQ(Path::findExtension("dir.x/file.tar.gz"), ".tar.gz");
    EXPECT_STREQ(Path::findExtension("dir.x/file"), "");
    // A name that begins with a dot is all extension in this form.
    EXPECT_STREQ(Path::findExtension(".bashrc"), ".bashrc");

    // These functions edit the text in place, so it has to be a writable array. Removal cuts at
    // the first dot of the file name, which takes ".meta.json" off in one go.
    char text[] = "a\\b/c.meta.json";
    Path::removeExtension(text);
    EXPECT_STREQ(text, "a\\b/c");
    Path::normalizeSlashesCStr(text);
    EXPECT_STREQ(text, "a/b/c");
    Path::toBackslashes(text);
    EXPECT_STREQ(text, "a\\b\\c");
    std::string s = "x\\y.z.w";
    Path::removeExtension(s);
    EXPECT_EQ(s, "x\\y");
    Path::normalizeSlashes(s);
    EXPECT_EQ(s, "x/y");
}

TEST(Path, FullPath)
{
    Path p;
    p.set(std::string("missing\\dir/../file.txt"));
    const std::string full = p.getFullPath();
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.front(), '/');
    // The "dir/.." pair cancels out, and the 17 is the length of "/missing/file.txt".
    EXPECT_EQ(full.substr(full.size() - 17), "/missing/file.txt");
    // An empty path stays empty and does not become the current folder.
    EXPECT_EQ(Path().getFullPath(), "");
}

} // namespace

#include "highlevel_cpp/1-files/MemFile.h"
#include "highlevel_cpp/1-reflect/ReadBin.h"
#include "highlevel_cpp/1-reflect/ReadLua.h"
#include "highlevel_cpp/1-reflect/WriteBin.h"
#include "highlevel_cpp/1-reflect/WriteLua.h"

namespace {

TEST(PathReflection, FileThenDirectoryThroughEveryVisitor)
{
    EXPECT_EQ(Vantu::Path::s_classDesc.getId(), Vantu::StringHash::hash("Vantu::Path"));
    Vantu::Path path;
    path.set("textures/ui/button.png");

    Vantu::MemFile file(16);
    file.openForWrite(Vantu::FA_WRITE);
    ASSERT_TRUE(Vantu::WriteBin::Serialize(file, path));
    // Each part is a four-byte length and its text: 4 + 10 for the file name and 4 + 12 for the
    // directory make 30 bytes. The count is passed because the text contains zeros.
    const std::string expected = std::string("\x0a\0\0\0button.png\x0c\0\0\0textures/ui/", 30);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.getContent()), file.getSize()), expected);
    Vantu::FileReader reader(&file);
    Vantu::Path back;
    ASSERT_TRUE(Vantu::ReadBin::deserialize(reader, back));
    EXPECT_EQ(back.str(), path.str());
    // The directory arrives after the file name, so the offset has to move to 12 once it is set.
    EXPECT_EQ(back.getFileNameOffset(), path.getFileNameOffset());

    Vantu::WriteLua writer;
    writer.visitStruct(path, "path", nullptr);
    Vantu::Path fromLua;
    ASSERT_TRUE(Vantu::ReadLua::readObjectFromString(writer.getText().c_str(), fromLua, "path", nullptr, false));
    EXPECT_EQ(fromLua.str(), path.str());
    EXPECT_EQ(fromLua.getFileNameOffset(), path.getFileNameOffset());
}

} // namespace
