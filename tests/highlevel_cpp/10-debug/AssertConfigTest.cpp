// The assert configuration: registration, the Lua-text file (golden, round trip, hostile files)
// and what reaches the engine's assertion registry.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "highlevel_cpp/10-debug/AssertConfig.h"
#include "support/AssertCapture.h"
#include "support/ImGuiHeadless.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace Vantu;
namespace fs = std::filesystem;

// Asks the engine's registry rather than AssertConfig's own map, so a test can show that a change
// went through to the engine. The result stays -1 when the call writes no action.
int32_t engineAction(int32_t id)
{
    int32_t action = -1;
    getAssertCategory(id, nullptr, &action);
    return action;
}

// A null name becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string engineName(int32_t id)
{
    const char* name = nullptr;
    getAssertCategory(id, &name, nullptr);
    return name ? name : "";
}

// AssertConfig and the engine's registry are static state shared by all tests in the process.
// SetUp therefore builds the same five categories from nothing, and TearDown puts the engine back
// as well as the map.
class AssertConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The closing slash matters: file names are appended to this path by plain concatenation.
        m_root = vtest::tempRoot() + "/assertconfig/";
        // Removes what an earlier test or run left behind, so a configuration file exists only if
        // the test made it.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        AssertConfig::clearForTests();
        AssertConfig::registerCategory(0, "Engine", kAssertAsk);
        // The one default that is not ASK. It lets the tests tell a return to registered defaults
        // from a blanket ASK.
        AssertConfig::registerCategory(1, "Engine Important", kAssertBreak);
        AssertConfig::registerCategory(2, "Engine Data", kAssertAsk);
        AssertConfig::registerCategory(3, "Engine Memory Leak", kAssertAsk);
        AssertConfig::registerCategory(4, "Engine Profiler", kAssertAsk);
    }
    void TearDown() override
    {
        AssertConfig::clearForTests();
        // The engine's registry is process-wide: leave the usual defaults.
        const std::pair<const char*, int32_t> defaults[] = {{"Engine", kAssertAsk},
                                                            {"Engine Important", kAssertBreak},
                                                            {"Engine Data", kAssertAsk},
                                                            {"Engine Memory Leak", kAssertAsk},
                                                            {"Engine Profiler", kAssertAsk}};
        for (int32_t id = 0; id < 5; ++id)
        {
            registerAssertCategory(id, defaults[id].first);
            setAssertCategoryAction(id, defaults[id].second);
        }
        // These ids are added by single tests, 7 with IGNORE and 1000 with BREAK. Their actions go
        // back to ASK so that no later test meets them in force.
        for (int32_t id : {7, 9, 1000})
            setAssertCategoryAction(id, kAssertAsk);
    }

    // Binary mode keeps the bytes as given. The stream closes when the function returns, so the
    // text is on disk before a load reads it.
    void writeConfig(const std::string& text)
    {
        std::ofstream out(m_root + "AssertConfig.cfg", std::ios::binary);
        out << text;
    }
    // Binary again, so the golden comparison sees the exact line ends. A missing file gives an
    // empty string.
    std::string readConfig()
    {
        std::ifstream in(m_root + "AssertConfig.cfg", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string m_root;
    WinFileMgr m_files;
    vtest::AssertCapture m_asserts;
};

TEST_F(AssertConfigTest, SavesTheGoldenFile)
{
    ASSERT_TRUE(AssertConfig::save());
    // The layout is compared byte for byte: tabs for the indent, a comma after the action even
    // though it is the last field, none after the last category, and no line end after the closing
    // brace.
    std::string expected = "config =\n{\n\tcategories =\n\t{\n";
    const char* names[] = {"Engine", "Engine Important", "Engine Data", "Engine Memory Leak", "Engine Profiler"};
    for (int id = 0; id < 5; ++id)
    {
        expected += "\t\t{\n\t\t\tid = " + std::to_string(id) + ",\n\t\t\tname = \"" + names[id] +
                    "\",\n\t\t\taction = \"" + (id == 1 ? "BREAK" : "ASK") + "\",\n\t\t}";
        expected += id < 4 ? ",\n" : "\n";
    }
    expected += "\t},\n}";
    EXPECT_EQ(expected, readConfig());
}

TEST_F(AssertConfigTest, RoundTripsAwkwardNamesAndAppliesThem)
{
    // Quote, backslash, line break and tab would each break or change a Lua string if written raw.
    // The second name adds bytes beyond ASCII, and id 1000 leaves a gap, so ids cannot be
    // positions in the list.
    AssertConfig::registerCategory(7, "quote \" back \\ line\nbreak\ttab", kAssertIgnore);
    AssertConfig::registerCategory(1000, "caf\xC3\xA9", kAssertBreak);
    // Must be a copy: setAllActions changes the current map before the comparison.
    const AssertConfig::Map saved = AssertConfig::getCurrent();
    ASSERT_TRUE(AssertConfig::save());
    // Wipes out the BREAK and IGNORE actions, so they can be equal again only if they come from
    // the file.
    AssertConfig::setAllActions(kAssertAsk);
    ASSERT_TRUE(AssertConfig::load());
    EXPECT_EQ(saved, AssertConfig::getCurrent());
    for (const auto& [id, entry] : AssertConfig::getCurrent())
    {
        EXPECT_EQ(entry.m_action, engineAction(id)) << id;
        EXPECT_EQ(entry.m_name, engineName(id)) << id;
    }
    EXPECT_EQ(0u, m_asserts.count());
}

TEST_F(AssertConfigTest, LoadResetsEveryCategoryInTheEngineToo)
{
    AssertConfig::setAllActions(kAssertIgnore); // every category ignored in force
    // Id 2 is registered and gets no name here, while id 9 is unknown until this load creates it.
    // Ids 0, 1, 3 and 4 are not mentioned and must fall back to their defaults.
    writeConfig("config = { categories = { { id = 2, action = \"IGNORE\" }, { id = 9, name = \"New\", "
                "action = \"\" } } }");
    ASSERT_TRUE(AssertConfig::load());
    const AssertConfig::Map& current = AssertConfig::getCurrent();
    EXPECT_EQ(kAssertIgnore, current.at(2).m_action);
    EXPECT_EQ("Engine Data", current.at(2).m_name) << "no name in the file keeps the registered one";
    EXPECT_EQ(kAssertAsk, current.at(9).m_action) << "an empty action is ASK";
    EXPECT_EQ("New", current.at(9).m_name);
    // Not in the file, so it returns to its registered BREAK, neither the earlier IGNORE nor a
    // general ASK.
    EXPECT_EQ(kAssertBreak, current.at(1).m_action);
    // The engine follows the window, not the earlier IGNORE ALL.
    EXPECT_EQ(kAssertAsk, engineAction(0));
    EXPECT_EQ(kAssertBreak, engineAction(1));
    EXPECT_EQ(kAssertIgnore, engineAction(2));
    EXPECT_EQ(kAssertAsk, engineAction(3));
    EXPECT_EQ("New", engineName(9));
}

TEST_F(AssertConfigTest, BadLinesAssertAndGoOn)
{
    struct Case
    {
        const char* file;
        int32_t id;
        int32_t action; // -1: the id is absent afterwards
        const char* message;
    };
    // Action words are case sensitive: "ignore" is reported and the category ends up as ASK. The
    // negative id is reported and its line dropped. In both cases the load as a whole still
    // succeeds.
    const Case cases[] = {
        {"config = { categories = { { id = 3, action = \"ignore\" } } }", 3, kAssertAsk, "is invalid.\nActions can be"},
        {"config = { categories = { { id = -1, name = \"neg\", action = \"BREAK\" } } }", -1, -1, "cannot be negative"},
    };
    for (const Case& c : cases)
    {
        // The capture lives as long as the fixture, so without this the second case would also
        // count the report of the first.
        m_asserts.clear();
        writeConfig(c.file);
        // Category 1 breaks by default: without a debugger this must not stop the process.
        ASSERT_TRUE(AssertConfig::load()) << c.file;
        EXPECT_EQ(1u, m_asserts.countMessage(c.message)) << c.file;
        ASSERT_EQ(1u, m_asserts.count());
        EXPECT_EQ(kAssertCategoryEngineImportant, m_asserts.asserts()[0].category);
        // The map's at() throws for an absent id, so absence has to be checked with count().
        if (c.action >= 0)
            EXPECT_EQ(c.action, AssertConfig::getCurrent().at(c.id).m_action);
        else
            EXPECT_EQ(0u, AssertConfig::getCurrent().count(c.id));
    }
}

TEST_F(AssertConfigTest, UnreadableOrHostileFilesChangeNothing)
{
    // IGNORE is no category's default. A load that reset the actions first and failed afterwards
    // would therefore show up as a difference.
    AssertConfig::setAllActions(kAssertIgnore);
    const AssertConfig::Map before = AssertConfig::getCurrent();
    // The two scripts that use os and io would create this file if those libraries were reachable.
    const std::string marker = m_root + "executed";
    const std::string hostile[] = {
        "",                                                 // no config table: read, nothing in it
        "config = { categories = { { id = 1, action = ",    // syntax error
        "os.execute(\"touch " + marker + "\") config = {}", // no os library
        "io.open(\"" + marker + "\", \"w\") config = {}",   // no io library
        "while true do end",                                // stopped by the instruction limit
        "local t = {} for i = 1, 1e9 do t[i] = i end",      // stopped by a limit
        "config = { categories = setmetatable({}, {}) }",   // no base library either
    };
    for (size_t i = 0; i < sizeof(hostile) / sizeof(hostile[0]); ++i)
    {
        writeConfig(hostile[i]);
        const bool loaded = AssertConfig::load();
        // An empty text is a valid Lua chunk, so this load succeeds and may reset the actions.
        // They are set to IGNORE again, because the later cases compare with the map taken before
        // the loop.
        if (i == 0)
        {
            EXPECT_TRUE(loaded);
            AssertConfig::setAllActions(kAssertIgnore);
            continue;
        }
        EXPECT_FALSE(loaded) << hostile[i];
        EXPECT_EQ(before, AssertConfig::getCurrent()) << hostile[i];
        // The default of category 0 is ASK, so IGNORE here shows that the failed load did not
        // reach the engine either.
        EXPECT_EQ(kAssertIgnore, engineAction(0));
    }
    EXPECT_FALSE(fs::exists(marker));
    fs::remove(m_root + "AssertConfig.cfg");
    EXPECT_FALSE(AssertConfig::load()) << "a missing file";
}

TEST_F(AssertConfigTest, ResetAndGlobalSettersReachTheEngine)
{
    AssertConfig::setAllActions(kAssertBreak);
    for (int32_t id = 0; id < 5; ++id)
        EXPECT_EQ(kAssertBreak, engineAction(id));
    // Everything is BREAK at this point, so category 0 returning to ASK is the visible proof.
    // Category 1 would be BREAK with or without the reset.
    AssertConfig::reset();
    EXPECT_EQ(AssertConfig::getDefaults(), AssertConfig::getCurrent());
    EXPECT_EQ(kAssertAsk, engineAction(0));
    EXPECT_EQ(kAssertBreak, engineAction(1));

    // A negative id raises one assert and leaves no entry among the defaults.
    AssertConfig::registerCategory(-3, "negative", kAssertAsk);
    EXPECT_EQ(1u, m_asserts.countExpression("catID >= 0"));
    EXPECT_EQ(0u, AssertConfig::getDefaults().count(-3));
}

TEST_F(AssertConfigTest, WindowDraws)
{
    vtest::ImGuiHeadless imgui;
    bool open = true;
    AssertConfig::setConfigPath(std::string(300, 'p').c_str()); // longer than the field
    // The path's length is checked after drawing, which would reveal an edit field that writes its
    // shortened text back.
    for (int i = 0; i < 3; ++i)
        imgui.frame([&] { AssertConfig::drawWindow(&open); });
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("Assert Configuration"));
    EXPECT_EQ(300u, AssertConfig::getConfigPath().size()) << "never cut";
    EXPECT_EQ(0u, m_asserts.count());
}

TEST_F(AssertConfigTest, SaveReportsAFileThatCannotBeWritten)
{
    // The next line creates AssertConfig.cfg as a plain file. It cannot also serve as a folder, so
    // opening the path below it fails.
    AssertConfig::setConfigPath("AssertConfig.cfg/inside"); // a folder that is a file
    writeConfig("x");
    EXPECT_FALSE(AssertConfig::save());
    // On Linux this device opens normally and then fails writes for lack of space. Save must
    // therefore check the result of writing, not just of opening. Systems without it skip this
    // part.
    if (fs::exists("/dev/full"))
    {
        m_files.setBasePath("/dev/");
        AssertConfig::setConfigPath("full");
        EXPECT_FALSE(AssertConfig::save()) << "a full disk is not a success";
        m_files.setBasePath(m_root);
    }
}

} // namespace
