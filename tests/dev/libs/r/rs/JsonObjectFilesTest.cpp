// Objects kept as JSON files below the data folder: round trips with and without a key, a second
// save byte-identical to the first, the file cache, and hostile names and files refused with the
// old file (and the object) left as they were.

#include "rs/JsonObjectFiles.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rs/ResourceHelpers.h"
#include "rs/Trace.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The object that the tests save and load, with one field for each kind of value tried. Several
// defaults are not zero, so a field that a load left alone can be told from one that was cleared.
struct Settings
{
    bool preview = false;
    bool animated = true;
    int32_t count = 3;
    std::string name = "walk";
    double scale = 1.5;

    // Serves both directions: a save takes the values from these fields and a load writes into
    // them, so one name per field covers both.
    void visit(Vantu::JReflect& v)
    {
        v.visitBool(preview, "preview");
        v.visitBool(animated, "animated");
        v.visitI32(count, "count");
        v.visitString(name, "name");
        v.visitDouble(scale, "scale");
    }
    rs::JsonVisit visitor()
    {
        // Captures this, so the object must outlive the returned function, and a load through it
        // changes this very object.
        return [this](Vantu::JReflect& v) { visit(v); };
    }
    // Compares all fields, the double exactly; the 0.125 used in the round trip has an exact
    // binary form.
    bool operator==(const Settings&) const = default;
};

class JsonObjectFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/json-object-files";
        // Removes what an earlier run or test left, so that no old file can satisfy a check.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        rs::traceHook = [this](const char* m) { m_log.push_back(m); };
    }
    void TearDown() override
    {
        // The hook captures this fixture and must be gone before the fixture is destroyed. The
        // cache switch is global too and goes back to off for the next test.
        rs::traceHook = nullptr;
        rs::fileCache.enabled = false;
    }

    std::string read(const std::string& rel) const
    {
        // Binary mode keeps line ends as they are, which the byte-identical comparison needs. A
        // file that cannot be opened reads as an empty string.
        std::ifstream in(m_root + "/" + rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& rel, const std::string& text) const
    {
        fs::create_directories(fs::path(m_root + "/" + rel).parent_path());
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the next step. It writes directly, past the rs save functions and their cache.
        std::ofstream(m_root + "/" + rel, std::ios::binary) << text;
    }
    // Searches every message since the test began or since m_log was last cleared.
    bool logged(const std::string& fragment) const
    {
        for (const std::string& l : m_log)
        {
            if (l.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    std::vector<std::string> m_log;
};

TEST_F(JsonObjectFilesTest, RoundTripsWithAndWithoutKeyAndSavesIdentically)
{
    // The cast gives both list elements the type const char*; a bare nullptr would leave the list
    // without a common type to deduce.
    for (const char* key : {static_cast<const char*>(nullptr), "settings"})
    {
        SCOPED_TRACE(key ? key : "(root)");
        Settings saved;
        // Each field gets a value other than its default, so one lost on the way shows up in the
        // comparison. The quotes in the name also try the escaping.
        saved.preview = true;
        saved.animated = false;
        saved.count = -7;
        saved.name = "run \"fast\"";
        saved.scale = 0.125;
        ASSERT_TRUE(rs::saveJsonFile(saved.visitor(), "editor/deep", "a.json", key));
        const std::string first = read("editor/deep/a.json");
        EXPECT_NE(first.find("\n"), std::string::npos) << "indented";
        Settings loaded;
        ASSERT_TRUE(rs::loadJsonFile(loaded.visitor(), "editor/deep", "a.json", key));
        EXPECT_EQ(loaded, saved);
        // Saves the loaded copy through the other save function, so the byte comparison also shows
        // that the two write the same form.
        ASSERT_TRUE(rs::saveJsonObject(loaded.visitor(), "editor/deep", "a.json", key));
        EXPECT_EQ(read("editor/deep/a.json"), first) << "a second save is byte-identical";
    }
}

TEST_F(JsonObjectFilesTest, MissingAndUnusableFilesLoadNothing)
{
    struct Case
    {
        const char* name;
        const char* text; // null: no file
    };
    const std::vector<Case> cases = {
        {"missing", nullptr},
        {"empty", ""},
        {"invalid", "{\"preview\": tru"},
        {"array root", "[1, 2, 3]"},
        {"number root", "42"},
        {"deep", nullptr}, // filled below: nesting far past any recursion limit
        {"keyless", "{\"other\": {\"preview\": true}}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".json";
        if (c.text)
            write("editor/" + file, c.text);
        // The brackets balance, so this text is well formed and 200000 levels deep. The "missing"
        // case has null text as well but gets no file here.
        if (std::string(c.name) == "deep")
            write("editor/" + file, std::string(200000, '[') + std::string(200000, ']'));
        Settings s;
        const Settings before = s;
        // Only "keyless" asks for a key, one its file does not have; the other cases load from the
        // root.
        EXPECT_FALSE(rs::loadJsonFile(s.visitor(), "editor", file.c_str(),
                                      std::string(c.name) == "keyless" ? "settings" : nullptr));
        EXPECT_EQ(s, before);
    }
}

TEST_F(JsonObjectFilesTest, WrongTypedMembersLeaveFieldsAsTheyWere)
{
    // One file mixes the cases: preview and count have the wrong type and keep false and 3, while
    // animated is read although it follows a bad member. The unknown "extra" does not make the
    // load fail.
    write("editor/t.json", "{\"preview\": 1, \"animated\": false, \"count\": \"x\", \"extra\": [1]}");
    Settings s;
    ASSERT_TRUE(rs::loadJsonFile(s.visitor(), "editor", "t.json", nullptr));
    EXPECT_FALSE(s.preview) << "a number is not a boolean";
    EXPECT_FALSE(s.animated);
    EXPECT_EQ(s.count, 3);
}

TEST_F(JsonObjectFilesTest, HostileNamesAreRefusedAndTouchNothing)
{
    // Two files that a badly resolved name would reach: "../keep.json" from editor, or "editor/.."
    // as the directory, leads to the outer one. Their counts 1 and 2 differ from the 99 being
    // saved and from the default 3, so a write or a read that got through would show.
    write("keep.json", "{\"count\": 1}");
    write("editor/keep.json", "{\"count\": 2}");
    struct Case
    {
        const char* directory;
        const char* file;
    };
    const std::vector<Case> cases = {
        {"editor", "../keep.json"},
        {"editor", "a/b.json"},
        {"editor", "a\\b.json"},
        {"editor", ".."},
        {"editor", ""},
        {"editor", "bad\nname.json"},
        {"editor/..", "keep.json"},
        {"../outside", "x.json"},
        {"/tmp", "x.json"},
        {"", "keep.json"},
        {"editor\\sub", "x.json"},
        {"editor/./x", "x.json"},
    };
    Settings s;
    s.count = 99;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.directory << " | " << c.file);
        EXPECT_FALSE(rs::saveJsonFile(s.visitor(), c.directory, c.file, nullptr));
        Settings loaded;
        EXPECT_FALSE(rs::loadJsonFile(loaded.visitor(), c.directory, c.file, nullptr));
        EXPECT_EQ(loaded.count, 3);
    }
    EXPECT_EQ(read("keep.json"), "{\"count\": 1}");
    EXPECT_EQ(read("editor/keep.json"), "{\"count\": 2}");
    EXPECT_FALSE(fs::exists(vtest::tempRoot() + "/outside"));
    EXPECT_TRUE(logged("refused"));
}

TEST_F(JsonObjectFilesTest, AFailedSaveReportsAndKeepsTheOldFile)
{
    Settings s;
    ASSERT_TRUE(rs::saveJsonFile(s.visitor(), "editor", "s.json", nullptr));
    const std::string before = read("editor/s.json");
    // The target is a folder now: the write cannot replace it.
    fs::create_directories(m_root + "/editor/blocked.json");
    // Differs from the count of 3 already in s.json, so the last comparison would notice if a
    // failed save reached that file.
    s.count = 42;
    EXPECT_FALSE(rs::saveJsonFile(s.visitor(), "editor", "blocked.json", nullptr));
    EXPECT_TRUE(logged("Error cannot create file! blocked.json"));
    // A folder where the directory should be: nothing created, false.
    write("plain", "x");
    // "plain" is an ordinary file, so no folder can be made below it.
    EXPECT_FALSE(rs::saveJsonFile(s.visitor(), "plain/sub", "s.json", nullptr));
    EXPECT_EQ(read("plain"), "x");
    EXPECT_EQ(read("editor/s.json"), before);
}

// A file above the bound is refused by its size, before it is read: the cache never holds it.
// Sparse, so its size costs no disk.
TEST_F(JsonObjectFilesTest, AFileAboveTheBoundIsRefusedUnreadAndUncached)
{
    write("editor/huge.json", "{\"count\": 9}");
    // Extends the file to one byte over the limit, the smallest size that must be refused. The
    // text at its front still says count 9, which the comparison with a fresh Settings would
    // catch.
    fs::resize_file(m_root + "/editor/huge.json", rs::kMaxJsonObjectFileBytes + 1);
    for (bool cached : {true, false})
    {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        rs::fileCache.enabled = cached;
        // Without this the second pass could find the "too large" message of the first.
        m_log.clear();
        Settings s;
        EXPECT_FALSE(rs::loadJsonFile(s.visitor(), "editor", "huge.json", nullptr));
        EXPECT_EQ(s, Settings());
        EXPECT_TRUE(logged("too large")) << "refused by its size";
        EXPECT_FALSE(rs::fileCache.contains("editor/huge.json")) << "never read into the cache";
    }
}

TEST_F(JsonObjectFilesTest, TheFileCacheServesWhatItReadFirst)
{
    write("editor/c.json", "{\"count\": 5}");
    // The cache has to be on before the first load, since that load is what fills it.
    rs::fileCache.enabled = true;
    Settings s;
    ASSERT_TRUE(rs::loadJsonFile(s.visitor(), "editor", "c.json", nullptr));
    EXPECT_EQ(s.count, 5);
    // Changes the disk behind the cache's back: the file now says 6, yet the next load still gives
    // 5.
    write("editor/c.json", "{\"count\": 6}");
    ASSERT_TRUE(rs::loadJsonFile(s.visitor(), "editor", "c.json", nullptr));
    EXPECT_EQ(s.count, 5) << "read from the cache";
    // What the program saves itself is what it reads next.
    Settings saved;
    saved.count = 7;
    ASSERT_TRUE(rs::saveJsonFile(saved.visitor(), "editor", "c.json", nullptr));
    ASSERT_TRUE(rs::loadJsonFile(s.visitor(), "editor", "c.json", nullptr));
    EXPECT_EQ(s.count, 7);
    write("editor/c.json", "{\"count\": 6}");
    // With the cache off the load goes to the disk again and finds 6, not the 7 it was last
    // served.
    rs::fileCache.enabled = false;
    ASSERT_TRUE(rs::loadJsonFile(s.visitor(), "editor", "c.json", nullptr));
    EXPECT_EQ(s.count, 6);
    // The cache keeps its entries for the run: this one goes back to the file manager while it
    // is still there.
    rs::fileCache.insert("editor/c.json", rs::DataBuffer());
}

} // namespace
