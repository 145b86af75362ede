// The font library's parts that need no page textures: the name hash, the filter bits, the
// inspector's path rule, and lookups that find nothing.

#include "rd/FontLib.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rd::FontLib;

TEST(FontLibNamesTest, HashesNamesAsSignedBytes)
{
    // An empty name leaves the starting value 7. One byte multiplies that by 31 and adds itself,
    // so "a" gives 217 + 97 = 314, and 0xE9, read as -23, gives 194 where an unsigned byte would
    // give 450.
    const FontLib::NameHash hash;
    EXPECT_EQ(hash(""), 7u);
    EXPECT_EQ(hash("a"), 7u * 31 + 'a');
    // Bytes above 0x7F count as negative.
    EXPECT_EQ(hash("\xE9"), size_t(uint64_t(7 * 31) - 23));
}

TEST(FontLibNamesTest, PageFilterBits)
{
    EXPECT_EQ(FontLib::pageFilterBits(r2::TF_NEAREST), 0x1500u);
    EXPECT_EQ(FontLib::pageFilterBits(r2::TF_LINEAR), 0u);
    EXPECT_EQ(FontLib::pageFilterBits(r2::TF_ANISOTROPIC), 0xA00u);
    // Inherit and the plain number -4 must give the same bits as nearest, not the 0 of linear.
    EXPECT_EQ(FontLib::pageFilterBits(r2::TF_INHERIT), 0x1500u);
    EXPECT_EQ(FontLib::pageFilterBits(-4), 0x1500u);
}

TEST(FontLibNamesTest, InspectorTakesThePathBelowTheResFolder)
{
    struct Case
    {
        const char* chosen;
        // When false, only the return value is compared, so the two empty strings in such a row
        // stand for nothing.
        bool inside;
        const char* relative;
        const char* name;
    };
    // The last "res" folder decides: "/x/res/a/res/b/big.fnt" gives "b/big.fnt". Backslashes come
    // back as forward slashes, and a path that ends at the folder itself is refused.
    const Case cases[] = {
        {"C:\\g\\res\\fonts\\a.fnt", true, "fonts/a.fnt", "a"},
        {"/home/u/game/res/fonts/nokia8.fnt", true, "fonts/nokia8.fnt", "nokia8"},
        // "res" inside a name is not the folder.
        {"/x/res/fresh.fnt", true, "fresh.fnt", "fresh"},
        {"/x/res/a/res/b/big.fnt", true, "b/big.fnt", "big"},
        {"/x/resources/a.fnt", false, "", ""},
        {"/x/res/", false, "", ""},
        {"ab", false, "", ""},
        {"/x/res/f.x", true, "f.x", "f.x"}, // shorter than an extension: kept whole
        {"/x/res/abc", true, "abc", "abc"},
    };
    for (const Case& c : cases)
    {
        std::string relative, name;
        EXPECT_EQ(FontLib::resRelativePath(c.chosen, relative, name), c.inside) << c.chosen;
        if (!c.inside)
            continue;
        EXPECT_EQ(relative, c.relative) << c.chosen;
        EXPECT_EQ(name, c.name) << c.chosen;
    }
}

TEST(FontLibNamesTest, LookupsThatFindNothing)
{
    Vantu::WinFileMgr files;
    files.init();
    // The message compared below holds this base path followed by the font's own path, so it must
    // be set before loadFont runs.
    files.setBasePath(vtest::tempRoot() + "/");
    FontLib* lib = FontLib::get();
    testing::internal::CaptureStdout();
    EXPECT_EQ(lib->loadFont("none", "fonts/none.fnt", 0, 0), nullptr);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Font does not exist.." + vtest::tempRoot() + "/fonts/none.fnt\n");
    EXPECT_EQ(lib->getFont("none"), nullptr);
    EXPECT_EQ(lib->getDefaultFont(), nullptr);
    EXPECT_EQ(lib->getName(nullptr), nullptr);
    EXPECT_EQ(lib->getGlyph(nullptr, 'a'), nullptr);
    EXPECT_EQ(lib->getSubstitutions("none"), nullptr);
    EXPECT_TRUE(lib->isMissing(nullptr, 'a'));
    // An alias may point to a name that has no font; looking it up still gives null.
    lib->addAlias("y", "none");
    EXPECT_EQ(lib->getFont("y"), nullptr);
    lib->unloadFont("none");
}

} // namespace
