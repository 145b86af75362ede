/*
 * Drives Saves through whole runs on real files: profiles and their table first, then the local
 * preferences, and last the plain text readers and writers. Most tests make a file state, call one
 * operation, and compare both the settled promise and the bytes on disk. A call to restart stands
 * for a new run of the program, so what is read afterwards must come from the files. Two rules run
 * through the failure tests: a refused or failed operation leaves the existing file as it was, and
 * the state in memory does not claim what the disk lacks. Stdout is captured around calls that
 * print.
 */
#include "SavesFixture.h"

#include <cstring>
#include <functional>

namespace {

using namespace gtest_saves;

// Every value kind the record's file form carries.
void fillEveryKind(rd::Vars& vars)
{
    // The values are picked to break a careless writer: a third has no finite binary or decimal
    // form, the text needs escaping and holds UTF-8, the 64-bit number does not fit in 32 bits,
    // and the blob contains a zero byte.
    vars.setInt("int", -42);
    vars.setFloat("float", 2.5f);
    vars.setDouble("double", 1.0 / 3.0);
    vars.setBool("bool", true);
    vars.setString("string", "h\xC3\xA9llo \"quoted\"");
    vars.setUInt64("u64", 0xFFFFFFFFFFull + 7);
    const float floats[] = {1.5f, -2.0f, 3.25f};
    vars.setFloatArray("floats", floats, 3);
    const int32_t ints[] = {7, -8, 9, 10};
    vars.setIntArray("ints", ints, 4);
    const uint8_t bytes[] = {0, 1, 2, 254, 255};
    vars.setBlob("blob", bytes, 5);
    vars.setVec2("vec2", 1.0f, 2.0f);
}

using SavesTest = SavesFixture;

TEST_F(SavesTest, ProfilesRoundTripThroughTheirFiles)
{
    int created = 0;
    // The handler runs before the first write, so what it stores must turn up in the file and in
    // later runs.
    Saves::onNewProfile = [&](Profile* p) {
        ++created;
        p->config.setString("from", "defaults");
    };
    restart();

    testing::internal::CaptureStdout();
    Outcome made = settle(m_saves->createProfile("alice"));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(made.resolved) << made.text();
    EXPECT_EQ(out, "createProfile done\n");
    EXPECT_EQ(created, 1);
    // The promise carries the open profile itself, not a copy, so the two pointers are equal.
    ASSERT_EQ(made.profile(), m_saves->getProfile());
    EXPECT_EQ(readFile(tablePath()), R"({"root":{"profile_table":["alice"]}})");
    EXPECT_TRUE(readFile(profilePath("alice")).has_value()) << "written before the first open";

    Profile* alice = m_saves->getProfile();
    fillEveryKind(alice->config);
    fillEveryKind(alice->progress->vars);
    alice->progress->vars.setString("only", "progress");
    // Copies are taken by value, because closing drops the open profile and its records along with
    // it.
    const rd::Vars config = alice->config;
    const rd::Vars progress = alice->progress->vars;
    EXPECT_TRUE(settle(m_saves->saveProfile()).resolved);
    EXPECT_FALSE(alice->dirty) << "saving does not change the flag";
    EXPECT_EQ(settle(m_saves->closeProfile()).text(), "success");
    EXPECT_EQ(m_saves->getProfile(), nullptr);
    EXPECT_EQ(Saves::currentProgress, nullptr);

    EXPECT_TRUE(settle(m_saves->createProfile("Alice")).resolved) << "names are compared case included";
    settle(m_saves->closeProfile());
    EXPECT_EQ(readFile(tablePath()), R"({"root":{"profile_table":["alice","Alice"]}})");

    // The next run reads the table and the file again.
    restart();
    // The list comes from the file now, in the order of creation, with both spellings kept apart.
    EXPECT_EQ(m_saves->getProfileList(), (std::vector<std::string>{"alice", "Alice"}));
    Outcome opened = settle(m_saves->openProfile("alice"));
    ASSERT_TRUE(opened.resolved) << opened.text();
    Profile* back = opened.profile();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, "alice");
    EXPECT_TRUE(back->config.equals(config));
    EXPECT_TRUE(back->progress->vars.equals(progress));
    EXPECT_STREQ(back->config.getString("from", ""), "defaults");
    EXPECT_EQ(Saves::currentProgress, back->progress.get());

    // The same name again reads nothing: the file may be gone meanwhile.
    fs::remove(profilePath("alice"));
    // Success with the file gone, and the same pointer as before, shows that reopening the current
    // name does not go to the disk.
    EXPECT_EQ(settle(m_saves->openProfile("alice")).profile(), back);

    // Another name closes the open one first.
    Outcome other = settle(m_saves->openProfile("Alice"));
    // The second open also succeeds without an explicit close, unlike createProfile, which refuses
    // while a profile is open.
    ASSERT_TRUE(other.resolved) << other.text();
    EXPECT_EQ(m_saves->getProfile()->name, "Alice");
    EXPECT_STREQ(m_saves->getProfile()->config.getString("from", ""), "defaults") << "saved with it";
}

TEST_F(SavesTest, SaveOnlyWhenDirty)
{
    settle(m_saves->createProfile("p"));
    // No handler is set here, so both records are empty and the exact text of a fresh profile can
    // be checked.
    EXPECT_EQ(readFile(profilePath("p")), R"({"name":"p","config":{"hasData":false},"progress":{"hasData":false}})");
    // Deleting the file makes a write visible: it comes back if something was saved and stays away
    // otherwise.
    fs::remove(profilePath("p"));
    Outcome clean = settle(m_saves->saveProfileIfDirty());
    EXPECT_EQ(clean.profile(), m_saves->getProfile());
    EXPECT_FALSE(fs::exists(profilePath("p"))) << "nothing written while clean";
    // The flag is set by hand; the test does not rely on changes to the records setting it.
    m_saves->getProfile()->dirty = true;
    EXPECT_TRUE(settle(m_saves->saveProfileIfDirty()).resolved);
    EXPECT_TRUE(fs::exists(profilePath("p")));
}

TEST_F(SavesTest, EveryRejection)
{
    // Before anything exists.
    EXPECT_EQ(settle(m_saves->saveProfile()).text(), Saves::kNoProfileOpened);
    EXPECT_EQ(settle(m_saves->saveProfileIfDirty()).text(), Saves::kNoProfileOpened);
    EXPECT_EQ(settle(m_saves->closeProfile()).text(), "success") << "closing nothing succeeds";
    EXPECT_EQ(settle(m_saves->savePrefs()).text(), Saves::kNoPrefsToSave);

    // A file that is not in the table cannot be opened.
    writeFile(profilePath("stray"), R"({"name":"stray"})");
    // The table decides what exists, so a readable file in the right folder is not enough.
    Outcome stray = settle(m_saves->openProfile("stray"));
    EXPECT_TRUE(stray.rejected);
    EXPECT_EQ(stray.text(), Saves::kNoSuchProfile);

    ASSERT_TRUE(settle(m_saves->createProfile("a")).resolved);
    // The snapshot is taken with just "a" listed; the refusals that follow must leave these bytes
    // alone.
    const std::optional<std::string> table = readFile(tablePath());
    // Profile "a" is still open at this point. That check comes before the one for the name, so
    // closing is needed to reach the rejection for a duplicate.
    EXPECT_EQ(settle(m_saves->createProfile("b")).text(), Saves::kCloseFirst) << "even for a new name";
    settle(m_saves->closeProfile());
    EXPECT_EQ(settle(m_saves->createProfile("a")).text(), Saves::kAlreadyExists);
    EXPECT_EQ(readFile(tablePath()), table) << "a refused creation writes nothing";
    EXPECT_EQ(m_saves->getProfile(), nullptr);

    // Listed, but its file is gone.
    fs::remove(profilePath("a"));
    Outcome lost = settle(m_saves->openProfile("a"));
    // The name is in the table this time, so the open gets past the lookup and fails on reading
    // the file, with a different rejection from the unlisted case.
    EXPECT_EQ(lost.text(), Saves::kCannotRead);
    EXPECT_EQ(m_saves->getProfile(), nullptr);
    EXPECT_EQ(Saves::currentProgress, nullptr);

    // A folder stands where the file would be written.
    ASSERT_TRUE(settle(m_saves->createProfile("blocked")).resolved);
    fs::remove(profilePath("blocked"));
    fs::create_directories(profilePath("blocked"));
    // The profile is open and valid in memory; the folder on its path is what makes the write
    // fail, and it must still stand afterwards.
    EXPECT_EQ(settle(m_saves->saveProfile()).text(), Saves::kCannotWrite);
    EXPECT_TRUE(fs::is_directory(profilePath("blocked")));
}

TEST_F(SavesTest, NamesThatCannotBeFilesAreRefused)
{
    // The name with a zero byte needs its length given, or the string would end after the first
    // letter.
    const std::string names[] = {"", "..", "../x", "a/b", "a\\b", "/abs", std::string("a\0b", 3), "tab\there"};
    for (const std::string& name : names)
    {
        // The same name is refused for two reasons: creation checks its form, while opening simply
        // does not find it in the table.
        EXPECT_EQ(settle(m_saves->createProfile(name)).text(), Saves::kInvalidName) << name;
        EXPECT_EQ(settle(m_saves->openProfile(name)).text(), Saves::kNoSuchProfile) << name;
    }
    EXPECT_FALSE(fs::exists(tablePath()));
    // Profiles live in docs/ovk, so "../x" would have ended up here.
    EXPECT_FALSE(fs::exists(m_root + "/docs/x"));
    // Everything else stays byte-exact.
    for (const std::string& name : {std::string("..a"), std::string("a.b"), std::string("\xC3\xA9t\xC3\xA9 1")})
    {
        // Dots are fine as part of a longer name; just the exact ".." from the list above is
        // refused.
        EXPECT_TRUE(Saves::isValidProfileName(name)) << name;
        ASSERT_TRUE(settle(m_saves->createProfile(name)).resolved) << name;
        // Creation refuses while a profile is open, so the next round needs this close.
        settle(m_saves->closeProfile());
        EXPECT_TRUE(fs::exists(profilePath(name))) << name;
    }
}

TEST_F(SavesTest, TableTexts)
{
    EXPECT_EQ(m_saves->tableJson(), R"({"root":{}})") << "no names: the array is left out";
    ASSERT_TRUE(m_saves->writeProfileTable());
    EXPECT_EQ(readFile(tablePath()), R"({"root":{}})");
    EXPECT_TRUE(m_saves->getProfileList().empty());

    m_saves->names = {"a", "b"};
    EXPECT_EQ(m_saves->tableJson(), R"({"root":{"profile_table":["a","b"]}})");
    // A table without the array means no names, so reading it empties the list instead of keeping
    // the old entries.
    ASSERT_TRUE(m_saves->readTableJson(R"({"root":{}})"));
    EXPECT_TRUE(m_saves->names.empty());
    ASSERT_TRUE(m_saves->readTableJson(R"({"root":{"profile_table":["x","y\u00e9"]},"extra":1})"));
    EXPECT_EQ(m_saves->names, (std::vector<std::string>{"x", "y\xC3\xA9"}));

    // A missing or empty table is read again at the next request.
    writeFile(tablePath(), "");
    // The file is empty now, yet both names are still given: a list that holds something is not
    // read again until the next run.
    EXPECT_EQ(m_saves->getProfileList().size(), 2u) << "the cache is kept while it holds names";
    restart();
    EXPECT_TRUE(m_saves->getProfileList().empty());
    writeFile(tablePath(), R"({"root":{"profile_table":["late"]}})");
    // The empty result just before was not kept as an answer, so a table that appears later in the
    // same run is found.
    EXPECT_EQ(m_saves->getProfileList(), (std::vector<std::string>{"late"}));
}

// Damaged or hostile files: never a crash, a clear refusal, and the file as it was.
struct CorruptCase
{
    // The label becomes part of the test's name, so it may hold just letters, digits and
    // underscores.
    const char* label;
    std::string table;       // fat.data, written raw
    std::string profileFile; // the file of "alice" when not empty
    // Create tries the new name "new", and Open asks for "alice"; both must be refused because of
    // the damaged file.
    enum Action
    {
        Create,
        Open,
    } action;
    const char* rejection;
};

class SavesCorruptTest : public SavesFixture, public testing::WithParamInterface<CorruptCase>
{
};

// A sound table that lists the profile, so the profile cases get past the lookup and fail on the
// profile's own file.
const std::string kAliceTable = R"({"root":{"profile_table":["alice"]}})";

// A member nested far deeper than any stack would take by recursion.
std::string deepNesting(const char* member)
{
    // The brackets balance, so the text is well formed and its depth is the one thing wrong with
    // it.
    return std::string("{\"") + member + "\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
}

TEST_P(SavesCorruptTest, IsRefusedAndKept)
{
    const CorruptCase& c = GetParam();
    writeFile(tablePath(), c.table);
    // Open cases write the file even when its text is empty; otherwise the empty profile would be
    // tested as a lost one.
    if (!c.profileFile.empty() || c.action == CorruptCase::Open)
        writeFile(profilePath("alice"), c.profileFile);
    // A file that does not exist gives an empty optional, so the later comparison also notices one
    // that was created by accident.
    const std::optional<std::string> tableBefore = readFile(tablePath());
    const std::optional<std::string> profileBefore = readFile(profilePath("alice"));

    testing::internal::CaptureStdout();
    Outcome outcome = settle(c.action == CorruptCase::Create ? m_saves->createProfile("new")
                                                             : m_saves->openProfile("alice"));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(outcome.rejected);
    EXPECT_EQ(outcome.text(), c.rejection);
    EXPECT_EQ(m_saves->getProfile(), nullptr);
    EXPECT_EQ(Saves::currentProgress, nullptr);
    // Saving now has nothing to save over the damaged file.
    EXPECT_EQ(settle(m_saves->saveProfile()).text(), Saves::kNoProfileOpened);
    EXPECT_EQ(readFile(tablePath()), tableBefore);
    EXPECT_EQ(readFile(profilePath("alice")), profileBefore);
    EXPECT_FALSE(fs::exists(profilePath("new")));
}

// The first group breaks the table and tries to create, the second has a sound table and breaks
// the profile. Several texts parse as JSON but have the wrong kind in one place, so checking the
// syntax alone would let them through. The binary case gives its length because it begins with a
// zero byte.
INSTANTIATE_TEST_SUITE_P(
    Files, SavesCorruptTest,
    testing::Values(
        CorruptCase{"truncated_table", R"({"root":{"profile_table":["alice")", "", CorruptCase::Create,
                    Saves::kCannotReadTable},
        CorruptCase{"elements_not_texts", R"({"root":{"profile_table":[1,{}]}})", "", CorruptCase::Create,
                    Saves::kCannotReadTable},
        CorruptCase{"root_an_array", R"({"root":[]})", "", CorruptCase::Create, Saves::kCannotReadTable},
        CorruptCase{"table_a_text", R"({"root":{"profile_table":"alice"}})", "", CorruptCase::Create,
                    Saves::kCannotReadTable},
        CorruptCase{"top_level_array", R"([{"root":{}}])", "", CorruptCase::Create, Saves::kCannotReadTable},
        CorruptCase{"binary_garbage", std::string("\x00\xFF{\x01", 4), "", CorruptCase::Create,
                    Saves::kCannotReadTable},
        CorruptCase{"deep_nesting", deepNesting("root"), "", CorruptCase::Create, Saves::kCannotReadTable},
        CorruptCase{"truncated_profile", kAliceTable, R"({"name":"alice","config":{"hasDa)", CorruptCase::Open,
                    Saves::kCannotParse},
        CorruptCase{"empty_profile", kAliceTable, "", CorruptCase::Open, Saves::kCannotParse},
        CorruptCase{"config_a_text", kAliceTable, R"({"name":"alice","config":"x"})", CorruptCase::Open,
                    Saves::kCannotParse},
        CorruptCase{"name_a_number", kAliceTable, R"({"name":5})", CorruptCase::Open, Saves::kCannotParse},
        CorruptCase{"profile_an_array", kAliceTable, R"([1,2])", CorruptCase::Open, Saves::kCannotParse},
        CorruptCase{"deep_profile", kAliceTable, deepNesting("config"), CorruptCase::Open, Saves::kCannotParse}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.label); });

TEST_F(SavesTest, StoredNameDoesNotRenameTheProfile)
{
    writeFile(tablePath(), R"({"root":{"profile_table":["alice","bob"]}})");
    // The file of "alice" claims to be "bob". If that name were taken over, the next save would go
    // to bob's path.
    writeFile(profilePath("alice"), R"({"name":"bob","config":{"hasData":false}})");
    writeFile(profilePath("bob"), R"({"name":"bob"})");
    const std::optional<std::string> bob = readFile(profilePath("bob"));
    Outcome opened = settle(m_saves->openProfile("alice"));
    ASSERT_TRUE(opened.resolved) << opened.text();
    EXPECT_EQ(opened.profile()->name, "alice");
    EXPECT_TRUE(settle(m_saves->saveProfile()).resolved);
    EXPECT_EQ(readFile(profilePath("bob")), bob) << "the other profile is not written over";
    // Saving writes the name the profile was opened under, so the wrong one in the file is
    // replaced.
    EXPECT_NE(readFile(profilePath("alice"))->find(R"("name":"alice")"), std::string::npos);
    EXPECT_EQ(settle(m_saves->openProfile("alice")).profile(), m_saves->getProfile()) << "still matches its name";
}

TEST_F(SavesTest, TableEntriesThatCannotBeFilesAreSkipped)
{
    writeFile(tablePath(), R"({"root":{"profile_table":["../x","ok","a/b","","a\u0000b","..\\y"]}})");
    // This file lies exactly where the first entry would lead from the profile folder, so an open
    // that followed it would succeed.
    writeFile(m_root + "/docs/x", R"({"name":"x"})");
    EXPECT_EQ(m_saves->getProfileList(), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(settle(m_saves->openProfile("../x")).text(), Saves::kNoSuchProfile);
    EXPECT_EQ(readFile(m_root + "/docs/x"), R"({"name":"x"})");
    EXPECT_FALSE(m_log.empty()) << "each skipped name is reported";
}

TEST_F(SavesTest, TableThatCannotBeWrittenCreatesNothing)
{
    // A folder where the table would be: it reads as missing, and the write fails.
    fs::create_directories(tablePath());
    Outcome blocked = settle(m_saves->createProfile("a"));
    EXPECT_EQ(blocked.text(), Saves::kCannotWriteTable);
    EXPECT_EQ(m_saves->getProfile(), nullptr);
    // The name must also be gone from memory, or the list would show a profile that is neither in
    // the table nor on disk.
    EXPECT_TRUE(m_saves->names.empty());
    EXPECT_FALSE(fs::exists(profilePath("a")));
    EXPECT_TRUE(fs::is_directory(tablePath()));

    // A write cut short by the file-size limit leaves the old table.
    fs::remove(tablePath());
    writeFile(tablePath(), kAliceTable);
    {
        // Four bytes are fewer than any table text with a name needs, so the write begins and then
        // fails. The inner block ends the limit before the files are looked at.
        FileSizeLimit limit(4);
        ASSERT_TRUE(limit.isSet());
        EXPECT_EQ(settle(m_saves->createProfile("bob")).text(), Saves::kCannotWriteTable);
    }
    EXPECT_EQ(readFile(tablePath()), kAliceTable);
    // The new name was taken out of the list again after the failed write, which leaves the old
    // entry alone.
    EXPECT_EQ(m_saves->names, (std::vector<std::string>{"alice"}));
    EXPECT_EQ(m_saves->getProfile(), nullptr);
    EXPECT_FALSE(fs::exists(profilePath("bob")));
    EXPECT_TRUE(settle(m_saves->createProfile("bob")).resolved) << "and works once the disk takes it";
}

TEST_F(SavesTest, ProfileWriteFailureKeepsTheOldFile)
{
    ASSERT_TRUE(settle(m_saves->createProfile("p")).resolved);
    const std::optional<std::string> before = readFile(profilePath("p"));
    // The value alone is 4096 bytes, far over the limit of 64, so the save cannot finish.
    m_saves->getProfile()->config.setString("big", std::string(4096, 'x').c_str());
    {
        FileSizeLimit limit(64);
        EXPECT_EQ(settle(m_saves->saveProfile()).text(), Saves::kCannotWrite);
    }
    // Equal bytes mean the new text did not go straight into the old file: that would have left it
    // cut off at the limit.
    EXPECT_EQ(readFile(profilePath("p")), before);
}

// --- Local preferences -----------------------------------------------------------------------

TEST_F(SavesTest, LevelRecords)
{
    // This needs no files. A level counts as completed when the int 3 stands under "complete_" and
    // its name, and the last completed level is recorded apart from that, so finishing "b" takes
    // the mark from "a" but not its completion.
    LocalPref prefs;
    prefs.setLevelCompleted("a");
    prefs.setLevelCompleted("b");
    EXPECT_TRUE(prefs.isLevelCompleted("a"));
    EXPECT_TRUE(prefs.isLevelCompleted("b"));
    EXPECT_FALSE(prefs.isLastLevelCompleted("a"));
    EXPECT_TRUE(prefs.isLastLevelCompleted("b"));
    EXPECT_FALSE(prefs.isLevelCompleted("c"));
    for (int32_t other : {0, 2, 4, -3})
    {
        // Other ints under the same key, among them neighbours of 3 and a negative one, must not
        // count.
        prefs.vars.setInt("complete_c", other);
        EXPECT_FALSE(prefs.isLevelCompleted("c")) << other;
    }
    prefs.vars.setString("complete_d", "3");
    EXPECT_FALSE(prefs.isLevelCompleted("d")) << "a text is not the int 3";
    // Recording a level does not set the flag, while reset does; code that saves on the flag alone
    // has to know the difference.
    EXPECT_FALSE(prefs.dirty);
    prefs.reset();
    EXPECT_TRUE(prefs.dirty);
    EXPECT_TRUE(prefs.vars.isEmpty());
    EXPECT_FALSE(prefs.isLevelCompleted("a"));
    EXPECT_FALSE(prefs.isLastLevelCompleted("b"));
}

TEST_F(SavesTest, PrefsAreCreatedSavedAndLoaded)
{
    Saves::onNewPrefs = [](LocalPref* p) { p->setLevelCompleted("intro"); };
    restart();
    // Constructing Saves leaves the disk alone; the folders appear when the preferences are first
    // opened.
    EXPECT_FALSE(fs::exists(m_root + "/local/ovk"));
    testing::internal::CaptureStdout();
    LocalPref* prefs = m_saves->openPrefs();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(out, "cannot open pp : creating them\n");
    EXPECT_TRUE(fs::is_directory(m_root + "/local/ovk/kr"));
    EXPECT_EQ(m_saves->openPrefs(), prefs) << "loaded once";
    Outcome requested = settle(m_saves->requestPrefs());
    // The promise carries the same loaded object. This form of any_cast throws if another type was
    // stored.
    EXPECT_EQ(std::any_cast<LocalPref*>(requested.value), prefs);

    const std::optional<std::string> written = readFile(prefsPath());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->find(' '), std::string::npos) << "compact";
    // A search that may match at position 0 alone is a test for the beginning of the text.
    EXPECT_EQ(written->rfind(R"({"hasData":true,)", 0), 0u) << *written;

    prefs->setLevelCompleted("second");
    EXPECT_EQ(settle(m_saves->savePrefs()).text(), Saves::kPrefsSaved);
    EXPECT_FALSE(prefs->dirty);

    restart();
    testing::internal::CaptureStdout();
    LocalPref* loaded = m_saves->openPrefs();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Local prefs opened\n");
    EXPECT_TRUE(loaded->isLevelCompleted("intro"));
    // Two levels were recorded in the earlier run, one by the handler and one before the save; the
    // later one is the last.
    EXPECT_TRUE(loaded->isLastLevelCompleted("second"));

    // With no defaults, the new file holds an empty record.
    fs::remove_all(m_root + "/local/ovk");
    // The static handler would otherwise fill the new file again.
    Saves::onNewPrefs = nullptr;
    restart();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m_saves->openPrefs()->vars.isEmpty());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(prefsPath()), R"({"hasData":false})");
}

// The new-profile and new-preferences handlers may close, replace or drop what they were given,
// or replace themselves while they run.
TEST_F(SavesTest, NewDataHandlersThatCloseOrReplaceWhatTheyWereGiven)
{
    struct Row
    {
        const char* name;
        // Acts on the Saves whose new-data callback is running, from inside that callback.
        std::function<void(Saves&)> handler;
        // Whether "bob" is created all the same.
        bool created;
    };
    // Large enough a capture that it lives outside the function object.
    const std::string big(256, 'x');
    // The calls return promises that the caller owns, so the handlers delete them. The first two
    // rows take the profile away while it is being created; the third clears the slot its own
    // function sits in.
    const Row rows[] = {
        {"profile handler closes the new profile", [](Saves& s) { delete s.closeProfile(); }, false},
        {"profile handler opens another profile", [](Saves& s) { delete s.openProfile("alice"); }, false},
        {"profile handler replaces itself",
         [big](Saves&) {
             Saves::onNewProfile = nullptr;
             // Reading the capture after the slot was cleared shows that the running function is
             // still alive; it would be gone if the slot held the only copy.
             EXPECT_EQ(big.size(), 256u);
         },
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Starting from an empty folder lets "alice" and "bob" be created anew in each row.
        fs::remove_all(m_root + "/docs");
        restart();
        // No handler is set yet at this point, so this profile is created in the plain way and is
        // there for the second row to open.
        ASSERT_TRUE(settle(m_saves->createProfile("alice")).resolved);
        delete m_saves->closeProfile();
        Saves* saves = m_saves.get();
        const std::function<void(Saves&)> handler = row.handler;
        // The wrapper fits the row's handler to the callback's signature and reads its own capture
        // after the handler returns, which also covers the outer function's lifetime.
        Saves::onNewProfile = [saves, handler, big](Profile*) {
            handler(*saves);
            EXPECT_EQ(big.size(), 256u);
        };
        const Outcome made = settle(m_saves->createProfile("bob"));
        // A table that cannot be read counts as empty text, so the searches below still work.
        const std::string table = readFile(tablePath()).value_or("");
        if (row.created)
        {
            EXPECT_TRUE(made.resolved) << made.text();
            EXPECT_NE(table.find("bob"), std::string::npos) << table;
        }
        else
        {
            // The creation notices that its profile is no longer the open one and rejects, with
            // the name in neither the table nor the folder.
            EXPECT_EQ(made.text(), Saves::kClosedWhileCreated);
            EXPECT_EQ(table.find("bob"), std::string::npos) << "listed without its file: " << table;
            EXPECT_FALSE(readFile(profilePath("bob")).has_value());
            // What the handler left stands: nothing open in the first row, "alice" in the second.
            EXPECT_TRUE(!m_saves->getProfile() || m_saves->getProfile()->name == "alice");
        }
        // The next creation works whatever the handler left, also with no handler at all.
        Saves::onNewProfile = nullptr;
        // Whatever is open has to be closed before the next creation; with nothing open this
        // succeeds as well.
        delete m_saves->closeProfile();
        EXPECT_TRUE(settle(m_saves->createProfile("carol")).resolved);
    }

    // Here created tells whether the preferences file is written. Dropping the object from inside
    // the handler must stop the write but still leave the caller with preferences.
    const Row prefsRows[] = {
        {"prefs handler drops the prefs", [](Saves& s) { s.prefs.reset(); }, false},
        {"prefs handler replaces itself",
         [big](Saves&) {
             Saves::onNewPrefs = nullptr;
             EXPECT_EQ(big.size(), 256u);
         },
         true},
    };
    for (const Row& row : prefsRows)
    {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_root + "/local");
        restart();
        Saves* saves = m_saves.get();
        const std::function<void(Saves&)> handler = row.handler;
        Saves::onNewPrefs = [saves, handler, big](LocalPref*) {
            handler(*saves);
            EXPECT_EQ(big.size(), 256u);
        };
        testing::internal::CaptureStdout();
        LocalPref* prefs = m_saves->openPrefs();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(prefs, nullptr) << "never null";
        // The second call gives the same object, so the replacement is kept and not made anew each
        // time.
        EXPECT_EQ(m_saves->openPrefs(), prefs);
        EXPECT_EQ(readFile(prefsPath()).has_value(), row.created);
        Saves::onNewPrefs = nullptr;
    }
}

TEST_F(SavesTest, PrefsWriteFailureKeepsTheOldFile)
{
    testing::internal::CaptureStdout();
    m_saves->openPrefs()->setLevelCompleted("kept");
    testing::internal::GetCapturedStdout();
    // A good save comes first, so there is an old file for the failing one to threaten.
    ASSERT_EQ(settle(m_saves->savePrefs()).text(), Saves::kPrefsSaved);
    const std::optional<std::string> before = readFile(prefsPath());
    // The text goes far past the 64 bytes allowed below, as in the profile test.
    m_saves->prefs->vars.setString("big", std::string(4096, 'x').c_str());
    {
        FileSizeLimit limit(64);
        Outcome failed = settle(m_saves->savePrefs());
        EXPECT_TRUE(failed.rejected);
        EXPECT_EQ(failed.text(), Saves::kPrefsError);
    }
    EXPECT_EQ(readFile(prefsPath()), before);
    EXPECT_TRUE(m_saves->prefs->vars.has("big")) << "the loaded preferences stay as they are";
}

// Damaged preferences are moved aside before defaults take their place.
struct DamagedPrefs
{
    const char* label;
    // The whole file, byte for byte, since the copy set aside is compared with it.
    std::string text;
};

class SavesPrefsCorruptTest : public SavesFixture, public testing::WithParamInterface<DamagedPrefs>
{
};

TEST_P(SavesPrefsCorruptTest, IsMovedAsideFirst)
{
    const std::string damaged = GetParam().text;
    writeFile(prefsPath(), damaged);
    // The default level marks the replacement, so the test can tell that defaults were loaded and
    // not remains of the damaged text.
    Saves::onNewPrefs = [](LocalPref* p) { p->setLevelCompleted("default"); };
    restart();
    testing::internal::CaptureStdout();
    LocalPref* prefs = m_saves->openPrefs();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(prefs->isLevelCompleted("default"));
    EXPECT_EQ(readFile(prefsAsidePath()), damaged);
    EXPECT_EQ(settle(m_saves->savePrefs()).text(), Saves::kPrefsSaved);
    EXPECT_EQ(readFile(prefsAsidePath()), damaged) << "a later save never reaches the damaged copy";
    // The normal path holds the defaults now, and the damaged bytes exist just under the name of
    // the copy.
    EXPECT_NE(readFile(prefsPath()), damaged);
}

// The first five texts do not parse or are no object at the top. The others do parse, so the shape
// has to be checked as well, including the kinds of the values. The last one puts a number two
// child levels down, where a check of the top level alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Files, SavesPrefsCorruptTest,
    testing::Values(
        DamagedPrefs{"truncated", R"({"hasData":true,"head":{"na)"}, DamagedPrefs{"array", "[1,2]"},
        DamagedPrefs{"empty", ""}, DamagedPrefs{"binary", std::string("\xFF\xFE garbage", 10)},
        DamagedPrefs{"unclosed_nesting", std::string(200000, '[')},
        // Parsed, but not of the shape preferences are written in.
        DamagedPrefs{"hasData_text", R"({"hasData":"yes"})"},
        DamagedPrefs{"head_number", R"({"hasData":true,"head":5})"},
        DamagedPrefs{"name_number", R"({"hasData":true,"head":[{"name":3}]})"},
        DamagedPrefs{"type_text", R"({"hasData":true,"head":{"type":"int"}})"},
        DamagedPrefs{"int_holds_text", R"({"hasData":true,"head":[{"name":"complete_a","type":2,"val":"3"}]})"},
        DamagedPrefs{"deep_child_of_wrong_kind",
                     R"({"hasData":true,"head":[{"hasChild":true,"child":[{"hasChild":true,"child":[7]}]}]})"}),
    [](const testing::TestParamInfo<DamagedPrefs>& info) { return std::string(info.param.label); });

TEST_F(SavesTest, EveryDamagedPrefsFileIsKept)
{
    // Each damaged file in turn goes to the first free copy; none of the earlier is replaced.
    const std::string texts[] = {"[1]", R"({"hasData":1})", "{"};
    for (const std::string& text : texts)
    {
        // The previous round left good defaults on this path; writing over them starts the next
        // round with fresh damage.
        writeFile(prefsPath(), text);
        restart();
        testing::internal::CaptureStdout();
        ASSERT_NE(m_saves->openPrefs(), nullptr);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(readFile(prefsAsidePath()), texts[0]);
    // The first copy ends in ".bad", and later ones add ".1" and ".2". The three texts differ, so
    // a copy that replaced an earlier one would show.
    EXPECT_EQ(readFile(prefsAsidePath() + ".1"), texts[1]);
    EXPECT_EQ(readFile(prefsAsidePath() + ".2"), texts[2]);

    // What the game writes still reads back whole.
    m_saves->prefs->setLevelCompleted("a");
    EXPECT_EQ(settle(m_saves->savePrefs()).text(), Saves::kPrefsSaved);
    restart();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m_saves->openPrefs()->isLastLevelCompleted("a"));
    testing::internal::GetCapturedStdout();
    // A sound file is loaded where it is, so reopening it adds no further copy.
    EXPECT_FALSE(fs::exists(prefsAsidePath() + ".3"));
}

TEST_F(SavesTest, UnreadablePrefsAreNeverReplaced)
{
    // A folder in the file's place stands for a file that exists but cannot be read.
    fs::create_directories(prefsPath());
    // The file inside shows later that the folder was neither emptied nor replaced.
    writeFile(prefsPath() + "/inside", "x");
    testing::internal::CaptureStdout();
    LocalPref* prefs = m_saves->openPrefs();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(prefs, nullptr);
    // The message for a first start must not appear: something is there, even though it cannot be
    // read.
    EXPECT_EQ(out.find("creating them"), std::string::npos);
    // The preferences can be used in memory, but saving is refused so that what stands on the path
    // survives.
    EXPECT_EQ(settle(m_saves->savePrefs()).text(), Saves::kPrefsError);
    EXPECT_EQ(readFile(prefsPath() + "/inside"), "x");
    EXPECT_FALSE(fs::exists(prefsAsidePath()));

    // Without any home for the local folder, the preferences live in memory only.
    unsetenv("XDG_DATA_HOME");
    // Both variables must be gone for the local folder to end up empty. TearDown puts them back.
    unsetenv("HOME");
    // The folder is worked out again for the new Saves, so the changed environment counts from
    // here on.
    restart();
    EXPECT_TRUE(Saves::localAppDataFolder.empty());
    EXPECT_NE(m_saves->openPrefs(), nullptr);
    EXPECT_EQ(settle(m_saves->savePrefs()).text(), Saves::kPrefsError);
}

TEST_F(SavesTest, FileTextHelpers)
{
    Profile p("n");
    p.config.setInt("i", 1);
    const std::string text = writeProfileJson(&p);
    EXPECT_EQ(text.find(' '), std::string::npos);
    Profile q("other");
    // The plain reader does take over the stored name, so "other" becomes "n". Keeping the
    // requested name is the work of openProfile, not of this function.
    ASSERT_TRUE(readProfileJson(&q, text));
    EXPECT_EQ(q.name, "n");
    EXPECT_EQ(q.config.getInt("i", 0), 1);
    // A missing member leaves the field as it was; a damaged text changes nothing.
    Profile r("keep");
    r.config.setInt("i", 9);
    // An object without members is valid input, not damage, so the call succeeds without changing
    // anything.
    EXPECT_TRUE(readProfileJson(&r, "{}"));
    EXPECT_EQ(r.name, "keep");
    EXPECT_EQ(r.config.getInt("i", 0), 9);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readProfileJson(&r, "{\"name\":"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("parse err:", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(r.config.getInt("i", 0), 9);

    LocalPref prefs;
    prefs.setLevelCompleted("x");
    LocalPref back;
    // A leftover value tells whether the reader clears the record. Preferences are replaced as a
    // whole, unlike a profile, whose absent members keep their values.
    back.vars.setInt("stale", 1);
    ASSERT_TRUE(readPrefsJson(&back, writePrefsJson(&prefs)));
    EXPECT_TRUE(back.vars.equals(prefs.vars)) << "emptied first";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readPrefsJson(&back, "nope"));
    testing::internal::GetCapturedStdout();
    // The clearing happens even when the text is refused, so a caller must not expect the old
    // preferences after a failed read.
    EXPECT_TRUE(back.vars.isEmpty());
    // A null target is reported as a failure, even with valid text.
    EXPECT_FALSE(readProfileJson(nullptr, "{}"));
    EXPECT_FALSE(readPrefsJson(nullptr, "{}"));
    EXPECT_TRUE(readProfileTable(R"({"root":{"profile_table":["z"]}})"));
    // These two functions take no object, so the names read by the first must be kept on the
    // shared instance for the second to write them out.
    EXPECT_EQ(writeProfileTableJson(), R"({"root":{"profile_table":["z"]}})");
    // The shared instance may outlive this test, so the name is taken out again.
    Saves::getInstance()->names.clear();
}

} // namespace
