// Prefab files in a temporary data folder: the file name table (colons and separators mapped,
// nothing outside "editor/prefabs"), a small tree saved, loaded into a fresh node and saved again
// byte for byte, the explorer's save and load with their messages, a refused file leaving the
// node and the old prefab as they were, and the JSON helpers of the editor code.

#include "r2/PrefabFiles.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Bitmap.h"
#include "r2/Graphics.h"
#include "r2/HierarchyExplorer.h"
#include "r2/Interact.h"
#include "r2/Json.h"
#include "r2/Node.h"
#include "r2/Text.h"
#include "rs/Trace.h"
#include "support/TestEnvironment.h"

#include "dev/libs/r/r2/BatchSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks prefab saving and loading against a real folder on disk. The fixture empties a folder of
// its own, makes it the file manager's base path and collects trace messages through a global
// hook. The tests act through HierarchyExplorer or the JSON file functions and judge the outcome
// from outside: read() gives a file's bytes, files() lists what exists, logged() searches the
// messages. The last test works on JSON documents in memory alone.
class PrefabFilesTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        // The folder is deleted before it is created because files() lists everything in it, and a
        // leftover from an earlier run would count as a result.
        BatchFixture::SetUp();
        m_root = vtest::tempRoot() + "/prefab-files";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        rs::traceHook = [this](const char* m) { m_log.emplace_back(m ? m : ""); };
    }
    void TearDown() override
    {
        // The hook's lambda holds this; left in place, a later message would write into a
        // destroyed m_log.
        rs::traceHook = nullptr;
        BatchFixture::TearDown();
    }
    std::string read(const std::string& rel) const
    {
        // Binary mode keeps line ends as they are, which the byte comparisons rely on. A file that
        // can't be opened gives an empty string, not an error.
        std::ifstream in(m_root + "/" + rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Matches a part of a message. m_log isn't cleared within a test, so the fragment must not fit
    // an earlier message.
    bool logged(const std::string& fragment) const
    {
        for (const std::string& l : m_log)
        {
            if (l.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }
    // Every file below the data folder, relative to it.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        // The iteration order is unspecified, so comparing the whole list works just where one
        // file is expected.
        for (const auto& e : fs::recursive_directory_iterator(m_root))
            if (e.is_regular_file())
                out.push_back(fs::relative(e.path(), m_root).generic_string());
        return out;
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    std::vector<std::string> m_log;
};

TEST_F(PrefabFilesTest, FileNamesStayInsideTheirFolder)
{
    struct Case
    {
        const char* name;
        const char* file;
    };
    // One character becomes one underscore, so "::" gives two. In "../../x#3" the leading dot and
    // both slashes change and the other dots stay. The empty name leaves just the suffix, whose
    // own leading dot is replaced: "_meta.json".
    const std::vector<Case> cases = {
        {"player#42", "player#42.meta.json"},
        {"a:b::c#1", "a_b__c#1.meta.json"},
        {"../../x#3", "_._.._x#3.meta.json"},
        {"a/b#4", "a_b#4.meta.json"},
        {"a\\b\tc", "a_b_c.meta.json"},
        {".hidden", "_hidden.meta.json"},
        {"", "_meta.json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r2::prefabFileName(c.name), c.file) << c.name;

    r2::Node node;
    node.setUniqueName("../../escape:me");
    ASSERT_TRUE(r2::im::HierarchyExplorer::savePrefab(&node));
    EXPECT_EQ(files(), (std::vector<std::string>{"editor/prefabs/_._.._escape_me.meta.json"}));
    EXPECT_TRUE(logged("saved _._.._escape_me.meta.json"));
}

TEST_F(PrefabFilesTest, TreeSavedLoadedAndSavedAgainIsByteIdentical)
{
    r2::Node root;
    root.setUniqueName("level:one");
    root.vars.setString("author", "me");
    auto* bitmap = r2::Bitmap::fromColor(0x336699, &root);
    bitmap->setPos(3.0, 4.0);
    auto* graphics = new r2::Graphics(&root);
    graphics->drawDisc(0.0f, 0.0f, 5.0f);
    new r2::Interact(10.0f, 20.0f, &root);
    auto* text = new r2::Text(static_cast<rd::Font*>(nullptr), "label", &root);
    text->setName("caption");
    // A child below a child, so saving and loading must go deeper than the root's own children.
    new r2::Node(text);

    ASSERT_TRUE(r2::im::HierarchyExplorer::savePrefab(&root));
    const std::string first = read("editor/prefabs/level_one.meta.json");
    ASSERT_FALSE(first.empty());
    // A backward search from position 0 can match just at the start, so this is a prefix test that
    // leaves the uid's value open.
    EXPECT_EQ(first.rfind("{\n    \"name\": \"level:one\",\n    \"uid\": ", 0), 0u) << "indented, keys in visit order";

    // With no target node the loader makes one, and the caller owns it.
    std::unique_ptr<r2::Node> back(r2::im::HierarchyExplorer::loadPrefab(nullptr, "level_one.meta.json"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(logged("loaded level_one.meta.json"));
    ASSERT_EQ(back->children.size(), 4u);
    EXPECT_EQ(back->children[0]->getType(), r2::NT_Bitmap);
    EXPECT_EQ(back->children[1]->getType(), r2::NT_Graphics);
    EXPECT_EQ(back->children[2]->getType(), r2::NT_Interact);
    EXPECT_EQ(back->children[3]->getType(), r2::NT_Text);
    EXPECT_EQ(back->children[3]->children.size(), 1u);
    EXPECT_STREQ(back->vars.getString("author", ""), "me");

    // The explorer loads back from the name it saved under.
    ASSERT_TRUE(r2::im::HierarchyExplorer::savePrefab(back.get()));
    // The text contains the uid, so equal bytes also mean that loading restored it.
    EXPECT_EQ(read("editor/prefabs/level_one.meta.json"), first);
}

TEST_F(PrefabFilesTest, RefusedFilesLeaveTheNodeAndTheOldPrefab)
{
    r2::Node saved;
    saved.setUniqueName("keep");
    new r2::Node(&saved);
    ASSERT_TRUE(r2::im::HierarchyExplorer::savePrefab(&saved));
    const std::string before = read("editor/prefabs/keep.meta.json");

    // Two are valid JSON with a root that is no object, one breaks off inside an array, one is
    // empty.
    const std::vector<std::string> hostile = {"[1, 2]", "{\"children\": [", "42", ""};
    for (const std::string& text : hostile)
    {
        SCOPED_TRACE(text);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the load. The folder exists because savePrefab made it above; a stream creates none.
        std::ofstream(m_root + "/editor/prefabs/bad.meta.json", std::ios::binary) << text;
        r2::Node target;
        target.setUniqueName("target");
        EXPECT_FALSE(r2::loadJsonFile(target, r2::kPrefabFolder, "bad.meta.json", nullptr));
        EXPECT_STREQ(target.name.c_str(), "target");
        EXPECT_TRUE(target.children.empty());
    }
    r2::Node target;
    // The target comes back even when nothing was loaded, so the child count has to show the
    // refusal. The "keep" prefab has one child: loading it with the "../" dropped would be
    // noticed.
    EXPECT_EQ(r2::im::HierarchyExplorer::loadPrefab(&target, "../keep.meta.json"), &target);
    EXPECT_EQ(r2::im::HierarchyExplorer::loadPrefab(&target, "missing.meta.json"), &target);
    EXPECT_TRUE(target.children.empty());
    // A name no file may have is refused before the disk is touched.
    EXPECT_FALSE(r2::saveJsonFile(saved, "../outside", "x.meta.json", nullptr));
    EXPECT_EQ(read("editor/prefabs/keep.meta.json"), before);

    // Without a name the node's own prefab is read.
    r2::Node named;
    named.setUniqueName("keep");
    r2::im::HierarchyExplorer::loadPrefab(&named);
    EXPECT_EQ(named.children.size(), 1u);
}

TEST_F(PrefabFilesTest, SetIfDifferentKeepsOnlyWhatDiffersFromTheReference)
{
    Vantu::JsonDocument doc;
    doc.SetObject();
    auto& a = doc.GetAllocator();
    Vantu::JsonDocument ref;
    ASSERT_TRUE(Vantu::parseJson(
        ref, R"({"i": 3, "u": 7, "f": 0.5, "d": 2.25, "b": true, "s": "walk", "big": 18446744073709551615})"));

    // Equal to the reference: removed (or never added).
    doc.AddMember("i", 9, a);
    // "i" was set to 9 above, so this call has to remove a member; the other keys start out
    // absent.
    r2::json::setIfDifferent(doc, &ref, "i", int32_t(3), a);
    r2::json::setIfDifferent(doc, &ref, "u", uint16_t(7), a);
    r2::json::setIfDifferent(doc, &ref, "f", 0.5f, a);
    r2::json::setIfDifferent(doc, &ref, "d", 2.25, a);
    r2::json::setIfDifferent(doc, &ref, "b", true, a);
    r2::json::setIfDifferent(doc, &ref, "s", std::string("walk"), a);
    // 2^64 - 1 doesn't fit a signed 64-bit integer, so the comparison must stay unsigned.
    r2::json::setIfDifferent(doc, &ref, "big", uint64_t(18446744073709551615u), a);
    EXPECT_EQ(doc.MemberCount(), 0u);

    // Different or absent from the reference: set.
    r2::json::setIfDifferent(doc, &ref, "i", int8_t(-4), a);
    r2::json::setIfDifferent(doc, &ref, "u", uint32_t(8), a);
    r2::json::setIfDifferent(doc, &ref, "f", 0.25f, a);
    r2::json::setIfDifferent(doc, &ref, "b", false, a);
    r2::json::setIfDifferent(doc, &ref, "s", std::string("run"), a);
    r2::json::setIfDifferent(doc, nullptr, "n", int64_t(-5), a);
    // The second write to "i" replaces -4 where it stands: the text below has "i" once, and still
    // first.
    r2::json::setIfDifferent(doc, &ref, "i", int16_t(-6), a);
    std::string text;
    ASSERT_TRUE(Vantu::jsonValueToString(text, doc, false));
    EXPECT_EQ(text, R"({"i":-6,"u":8,"f":0.25,"b":false,"s":"run","n":-5})");

    std::string s = "kept";
    double d = 1.0;
    r2::json::getString(r2::json::findMember(&ref, "s"), s);
    r2::json::getDouble(r2::json::findMember(&ref, "d"), d);
    EXPECT_EQ(s, "walk");
    EXPECT_EQ(d, 2.25);
    // On a type mismatch the getters leave the output alone: "i" is an integer, so s and d keep
    // what the two reads above stored.
    r2::json::getString(r2::json::findMember(&ref, "i"), s);
    r2::json::getDouble(r2::json::findMember(&ref, "i"), d);
    EXPECT_EQ(s, "walk");
    EXPECT_EQ(d, 2.25) << "an integer is not read as a double";
    EXPECT_EQ(r2::json::findMember(&ref, "none"), nullptr);
    EXPECT_EQ(r2::json::findMember(r2::json::findMember(&ref, "i"), "x"), nullptr);
}

} // namespace
