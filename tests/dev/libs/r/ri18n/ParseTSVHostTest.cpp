/*
 * Covers the sheet reader from raw bytes up to hosts that follow a file on disk. The first tests
 * pass text straight to the parser and splitters, and check which bytes separate cells and rows
 * and which inputs are refused. The reader tests turn single cells into numbers, colours, lists
 * and typed values. The file tests use a data folder and run frames with rs::updateProcesses,
 * because a host notices a changed file stamp only while processes are updated. Rows reach the
 * caller through a callback, so most checks count the rows delivered.
 */
#include "ri18n/ParseTSVHost.h"

#include "dev/libs/r/ri18n/SheetFixture.h"
#include "rs/Framework.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Collects copies of the rows the parser hands to its callback. The result goes to ok only when
// the caller asks for it, since a refused text and one without a line feed both give no rows.
Rows rowsOfText(const std::string& bytes, bool* ok = nullptr)
{
    Rows rows;
    const bool result = ParseTSVHost::parseText(bytes.data(), bytes.size(),
                                                [&](std::vector<std::string>& row) { rows.push_back(row); });
    if (ok)
        *ok = result;
    return rows;
}

// Once a text has a line feed, n of them give n + 1 rows. The control bytes 08, 0B, 0C and 0E are
// neighbours of tab (09), line feed (0A) and carriage return (0D), so a scan that tested a range
// of values and not the exact bytes would fail that case.
TEST(ParseTSVHostSplit, TextsGiveTheirRows)
{
    // Longer than a scan block, with control bytes that are no separators beside ones that are.
    const std::string controls = "a\x01"
                                 "b\x0B" +
                                 std::string(30, 'x') + "\x0C\x08\x0E\x1F";
    // A second long run, placed after a lone CR, to check that a long stretch still arrives whole
    // once a byte before it has been dropped.
    const std::string wide = std::string(30, 'y');
    struct Case
    {
        const char* name;
        std::string bytes;
        Rows rows;
    };
    const Case cases[] = {
        {"a trailing line feed gives a last empty row", "id\ten\n", {{"id", "en"}, {""}}},
        {"text without a line feed gives nothing", "id\ten", {}},
        {"an empty text gives nothing", "", {}},
        {"CR LF reads as LF, a lone CR is dropped", "a\tb\r\nc\rd\te\r\n", {{"a", "b"}, {"cd", "e"}, {""}}},
        {"two tabs give an empty middle cell", "a\t\tb\nx", {{"a", "", "b"}, {"x"}}},
        {"a lone line feed gives two empty rows", "\n", {{""}, {""}}},
        {"a trailing tab gives a trailing empty cell", "a\t\nb", {{"a", ""}, {"b"}}},
        {"quotes stay part of the cell", "\"a\tb\"\nc", {{"\"a", "b\""}, {"c"}}},
        {"a UTF-8 byte-order mark is skipped", "\xEF\xBB\xBFid\ten\nk\tv", {{"id", "en"}, {"k", "v"}}},
        {"Windows-1252 bytes stay as they are", "\x92\x85\tx\ny", {{"\x92\x85", "x"}, {"y"}}},
        {"other control bytes stay in their cells",
         controls + "\tc\rd" + wide + "\r\n\x0Bz\x01",
         {{controls, "cd" + wide}, {"\x0Bz\x01"}}},
    };
    // The case name is printed on failure, as the byte strings are hard to tell apart.
    for (const Case& c : cases)
        EXPECT_EQ(rowsOfText(c.bytes), c.rows) << c.name;
}

// Splitting differs from parseText on text without separators: an empty string gives one empty
// part here, while parseText gives no row. A null pointer is read as an empty string.
TEST(ParseTSVHostSplit, SplitGivesSeparatorsPlusOneParts)
{
    EXPECT_EQ(ParseTSVHost::split("", '\t'), std::vector<std::string>{""});
    EXPECT_EQ(ParseTSVHost::split("\t", '\t'), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(ParseTSVHost::splitCells("a\tb\tc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ParseTSVHost::splitLines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ParseTSVHost::splitCells(nullptr), std::vector<std::string>{""});
}

TEST(ParseTSVHostSplit, Utf16AndNulBytesAreRefused)
{
    // Warnings are given once, so the memory of earlier ones is cleared, or a report already made
    // by another test could be missing from the log.
    rs::clearWarned();
    std::vector<std::string> log;
    rs::traceHook = [&](const char* line) { log.push_back(line); };
    bool ok = true;
    // The lengths are passed because the literals hold NUL bytes; built from the pointer alone,
    // the strings would end at the first one.
    EXPECT_TRUE(rowsOfText(std::string("\xFF\xFEi\0d\0\n\0", 8), &ok).empty());
    EXPECT_FALSE(ok);
    // The row "a", "b" stands before the NUL and is still not delivered, so the whole text has to
    // be checked before the first callback.
    EXPECT_TRUE(rowsOfText(std::string("a\tb\nc\0d\ne", 9), &ok).empty()) << "no row before or after the NUL";
    EXPECT_FALSE(ok);
    // Removed ahead of the ASSERT, which can leave the test early, because the hook refers to the
    // local log.
    rs::traceHook = nullptr;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("UTF-16"), std::string::npos);
    EXPECT_NE(log[1].find("NUL"), std::string::npos);
}

TEST(ParseTSVHostReaders, CellReaders)
{
    // Cells are addressed by index below. An index outside the row, such as -1 or 40, reads as an
    // empty cell and does not fail.
    const ParseTSVHost::Row row = {"25%", "25", "abc", "", "#ff0000", "1 2 3", "1,2,", "-5%", "fire(2) ice"};
    // The percent sign is optional: "25%" and "25" both give 0.25. An unreadable or empty cell
    // returns the default as it is, so 7 stays 7 and is not divided by 100. The type of the
    // default selects the float or the double form.
    EXPECT_FLOAT_EQ(ParseTSVHost::readPercent(row, 0, 7.0f), 0.25f);
    EXPECT_FLOAT_EQ(ParseTSVHost::readPercent(row, 1, 7.0f), 0.25f);
    EXPECT_FLOAT_EQ(ParseTSVHost::readPercent(row, 2, 7.0f), 7.0f);
    EXPECT_FLOAT_EQ(ParseTSVHost::readPercent(row, 3, 7.0f), 7.0f);
    EXPECT_FLOAT_EQ(ParseTSVHost::readPercent(row, -1, 7.0f), 7.0f);
    EXPECT_FLOAT_EQ(ParseTSVHost::readPercent(row, 40, 7.0f), 7.0f) << "past the row: an empty cell";
    EXPECT_DOUBLE_EQ(ParseTSVHost::readPercent(row, 0, 7.0), 0.25);
    EXPECT_DOUBLE_EQ(ParseTSVHost::readPercent(row, 7, 7.0), -0.05);
    EXPECT_DOUBLE_EQ(ParseTSVHost::readPercent(row, 2, 7.0), 7.0);

    const r::Color red = ParseTSVHost::readColor(row, 4);
    EXPECT_FLOAT_EQ(red.r, 1.0f);
    EXPECT_FLOAT_EQ(red.g, 0.0f);
    // An empty cell, a column of -1 and a null text all give opaque white.
    for (const r::Color& white :
         {ParseTSVHost::readColor(row, 3), ParseTSVHost::readColor(row, -1), ParseTSVHost::readColor(nullptr)})
    {
        EXPECT_FLOAT_EQ(white.r, 1.0f);
        EXPECT_FLOAT_EQ(white.g, 1.0f);
        EXPECT_FLOAT_EQ(white.a, 1.0f);
    }

    EXPECT_EQ(ParseTSVHost::readInts(row, 5), (Vantu::vector<int>{1, 2, 3}));
    // The comma after the 2 adds no element: the empty piece behind it is skipped and not read as
    // 0.
    EXPECT_EQ(ParseTSVHost::readInts(row, 6, ","), (Vantu::vector<int>{1, 2}));
    EXPECT_TRUE(ParseTSVHost::readInts(row, -1).empty());
    const Vantu::vector<Vantu::Str> tokens = ParseTSVHost::readTokens(row, 5);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_STREQ(tokens[2].c_str(), "3");

    // The cell "fire(2) ice" has no comma, yet two items come out, so a blank ends an item even
    // when ',' is passed. The argument 2 is read by position, with -1 as the value for a missing
    // one.
    const ri18n::ConstructorList list = ParseTSVHost::readConstructorList(row, 8, ',');
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_STREQ(list.items[0].id.c_str(), "fire");
    EXPECT_EQ(list.items[0].getInt(0, -1), 2);
    EXPECT_TRUE(ParseTSVHost::readConstructor(row, -1).isEmpty());
    EXPECT_STREQ(ParseTSVHost::readConstructor(row, 8).id.c_str(), "fire");
    // The 1 is a zero-based index of the default, so "fire", which the set does not hold, becomes
    // "earth".
    const ri18n::ConstructorSet set({"water", "earth"}, 1);
    EXPECT_STREQ(ParseTSVHost::readConstructor(row, 8, &set).id.c_str(), "earth") << "outside the set: its default";
}

// A cell gets the narrowest type that fits: truth words first, French ones and capitals included,
// then integer, float and string. A boolean has the integer kind and is told apart only by
// subKind, so code that looks at kind alone takes it for a number.
TEST(ParseTSVHostReaders, ValuesAreTyped)
{
    struct Case
    {
        const char* text;
        int32_t kind;
        bool isBool;
    };
    const Case cases[] = {
        {"vrai", rd::kAnonInt, true},   {"FALSE", rd::kAnonInt, true},    {"12", rd::kAnonInt, false},
        {"0.5", rd::kAnonFloat, false}, {"word", rd::kAnonString, false},
    };
    for (const Case& c : cases)
    {
        // vars owns the value that get points to, so it has to stay alive while val is used.
        const std::unique_ptr<rd::Vars> vars = ParseTSVHost::readValue(c.text);
        const rd::Anon* val = vars->get("val");
        ASSERT_NE(val, nullptr) << c.text;
        EXPECT_EQ(val->kind, c.kind) << c.text;
        EXPECT_EQ(val->subKind == rd::kAnonSubBool, c.isBool) << c.text;
    }
    EXPECT_TRUE(ParseTSVHost::readValue("vrai")->getBool("val", false));
    EXPECT_EQ(ParseTSVHost::readValue("12")->getInt("val", 0), 12);
    EXPECT_FLOAT_EQ(ParseTSVHost::readValue("0.5")->getFloat("val", 0.0f), 0.5f);
    // The temporary lives until the assertion ends, so the text pointer is still valid when it is
    // compared.
    EXPECT_STREQ(ParseTSVHost::readValue("word")->getString("val"), "word");
}

// Adds a way to let time pass until a host has delivered enough. The frame number returned counts
// from 1, and -1 means the rows never came, which some tests expect as proof that an unchanged
// file is not read again.
class ParseTSVHostFiles : public rtest::SheetFixture
{
protected:
    // Frames of dt seconds until the rows delivered reach count, at most maxFrames.
    int framesUntil(const Rows& rows, size_t count, double dt, int maxFrames)
    {
        for (int frame = 1; frame <= maxFrames; ++frame)
        {
            // A frame runs before the rows are counted, so the result is at least 1 even if count
            // was already reached.
            rs::updateProcesses(dt);
            if (rows.size() >= count)
                return frame;
        }
        return -1;
    }
};

TEST_F(ParseTSVHostFiles, ParseFileReadsBelowTheDataFolder)
{
    write("loc/sheet.tsv", "id\ten\r\nhello\tHello\r\n");
    Rows rows;
    EXPECT_TRUE(ParseTSVHost::parseFile("loc/sheet.tsv", [&](std::vector<std::string>& row) { rows.push_back(row); }));
    EXPECT_EQ(rows, (Rows{{"id", "en"}, {"hello", "Hello"}, {""}}));
}

// A sheet that cannot be read is a failure, said with its file and why, once until it changes.
TEST_F(ParseTSVHostFiles, ASheetThatCannotBeReadIsReportedAndFails)
{
    Rows rows;
    const auto collect = [&](std::vector<std::string>& row) { rows.push_back(row); };
    EXPECT_FALSE(ParseTSVHost::parseFile(Vantu::Str("loc/missing.tsv"), collect));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(logged("sheet loc/missing.tsv cannot be read: No such file or directory"));
    // Emptied so that the next check sees only what the second call logs.
    log.clear();
    EXPECT_FALSE(ParseTSVHost::parseFile("loc/missing.tsv", collect));
    EXPECT_TRUE(log.empty()) << "unchanged: said once";

    // The path is the same but the cause is new, so the failure is reported a second time.
    std::filesystem::create_directories(m_root + "/loc/missing.tsv");
    EXPECT_FALSE(ParseTSVHost::parseFile("loc/missing.tsv", collect));
    EXPECT_TRUE(logged("sheet loc/missing.tsv cannot be read: not a regular file")) << "a folder in its place";
    EXPECT_TRUE(rows.empty());
}

// The hosted UI sheet and a dialogue sheet keep what they had when their file fails.
TEST_F(ParseTSVHostFiles, ASheetThatFailsKeepsWhatItHad)
{
    write("dialogs/d.tsv", "id\ten\nhello\tHello\n");
    const ri18n::SharedDialogFile loaded = ri18n::loadDialogFile("dialogs/d.tsv");
    // The count is kept because comparing pointers alone would not show whether the shared object
    // had been emptied in place.
    const size_t lines = loaded->lines.size();
    ASSERT_GT(lines, 0u);
    std::filesystem::remove(m_root + "/dialogs/d.tsv");
    // A folder under the sheet's name makes the path exist but not be readable as a sheet.
    std::filesystem::create_directories(m_root + "/dialogs/d.tsv");
    const ri18n::SharedDialogFile again = ri18n::loadDialogFile("dialogs/d.tsv");
    // Compares the shared pointers: a failed reload hands back the very object loaded before, not
    // an equal copy.
    EXPECT_EQ(again, loaded);
    EXPECT_EQ(ri18n::getDialogFile("dialogs/d.tsv"), loaded);
    EXPECT_EQ(loaded->lines.size(), lines);
    EXPECT_TRUE(logged("sheet dialogs/d.tsv cannot be read: not a regular file"));

    Rows rows;
    write("ui.tsv", "id\ten\na\tA\n");
    setTime("ui.tsv", 1000);
    ParseTSVHost* host = ParseTSVHost::create("ui.tsv", [&](std::vector<std::string>& row) { rows.push_back(row); });
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(rows.size(), 3u);
    std::filesystem::remove(m_root + "/ui.tsv");
    // Opening a FIFO for reading blocks until a writer appears, so the host has to look at the
    // file type before it opens the path, or this test would hang.
    ASSERT_EQ(mkfifo((m_root + "/ui.tsv").c_str(), 0600), 0);
    log.clear();
    // Each frame of 0.2 s is longer than the 0.1 s within which a change is noticed, so the host
    // gets several chances to repeat its report.
    for (int frame = 0; frame < 5; ++frame)
        rs::updateProcesses(0.2);
    EXPECT_EQ(rows.size(), 3u) << "nothing delivered, nothing taken away";
    // Counted by hand because the report must appear exactly once, not merely be present.
    size_t reports = 0;
    for (const std::string& line : log)
        reports += line.find("sheet ui.tsv cannot be read: not a regular file") != std::string::npos;
    EXPECT_EQ(reports, 1u);
}

TEST_F(ParseTSVHostFiles, AHostReadsAgainWhenTheStampChanges)
{
    Rows rows;
    ParseTSVHost* host = ParseTSVHost::create("ui.tsv", [&](std::vector<std::string>& row) { rows.push_back(row); });
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(rows.empty()) << "created on a missing file: nothing";
    EXPECT_STREQ(host->name.c_str(), "TSV Host of ui.tsv");
    EXPECT_TRUE(rs::isProcess(host));
    // The invalid stamp stands for a file that is not there, so any real stamp later counts as a
    // change.
    EXPECT_EQ(host->lastWriteTime, Vantu::INVALID_TIMESTAMP);

    write("ui.tsv", "id\ten\na\tA");
    setTime("ui.tsv", 1000);
    // Two frames of 0.05 s make up 0.1 s, and the check below allows a third.
    const int appeared = framesUntil(rows, 2, 0.05, 10);
    EXPECT_GE(appeared, 1);
    EXPECT_LE(appeared, 3) << "read within 0.1 s of appearing";
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(framesUntil(rows, 3, 0.05, 10), -1) << "unchanged: not read again";

    // Touched without a change of content: read again.
    setTime("ui.tsv", 2000);
    EXPECT_GT(framesUntil(rows, 4, 0.05, 3), 0);
    EXPECT_EQ(rows.size(), 4u);

    // Deleted: parsed once more, delivering nothing; back again: read.
    std::filesystem::remove(m_root + "/ui.tsv");
    rs::updateProcesses(0.2);
    rs::updateProcesses(0.2);
    // Going back to the invalid stamp is what lets the file be noticed when it returns.
    EXPECT_EQ(host->lastWriteTime, Vantu::INVALID_TIMESTAMP);
    EXPECT_EQ(rows.size(), 4u);
    write("ui.tsv", "id\ten\nb\tB");
    setTime("ui.tsv", 3000);
    // Four rows were there before, and the new text has one line feed and so two rows, which makes
    // six.
    EXPECT_GT(framesUntil(rows, 6, 0.2, 3), 0);
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"b", "B"}));
}

// The callback saves the file while the read at stamp 2000 is still delivering rows, moving the
// stamp to 3000. The host has to remember the stamp from before the read; one taken afterwards
// would already be 3000, and the new content would never be read.
TEST_F(ParseTSVHostFiles, ASaveDuringTheReadIsTakenUp)
{
    write("ui.tsv", "id\ten\na\tA");
    setTime("ui.tsv", 1000);
    int reads = 0;
    bool rewrite = false;
    ParseTSVHost::create("ui.tsv", [&](std::vector<std::string>& row) {
        // The header row comes once per read, so counting it counts the reads.
        if (row[0] == "id")
            ++reads;
        if (rewrite && row[0] == "a")
        {
            // Cleared first so that the third read does not save again, which would keep the host
            // reading without end.
            rewrite = false;
            write("ui.tsv", "id\ten\na\tA2");
            setTime("ui.tsv", 3000);
        }
    });
    EXPECT_EQ(reads, 1);
    rewrite = true;
    setTime("ui.tsv", 2000);
    rs::updateProcesses(0.2);
    EXPECT_EQ(reads, 2);
    rs::updateProcesses(0.2);
    EXPECT_EQ(reads, 3) << "the save that landed during the read is read";
    rs::updateProcesses(0.2);
    EXPECT_EQ(reads, 3);
}

// A second create for the same path returns the existing host and replaces its callback. The sheet
// has two rows, so each callback gets 2 at creation, and after the stamp changes only the second
// one rises, to 4.
TEST_F(ParseTSVHostFiles, OneHostPerPath)
{
    write("ui.tsv", "id\ten\na\tA");
    int first = 0;
    int second = 0;
    ParseTSVHost* a = ParseTSVHost::create("ui.tsv", [&](std::vector<std::string>&) { ++first; });
    ParseTSVHost* b = ParseTSVHost::create("ui.tsv", [&](std::vector<std::string>&) { ++second; });
    EXPECT_EQ(a, b);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2) << "the second callback reads the sheet at once";
    EXPECT_EQ(ParseTSVHost::find("ui.tsv"), a);
    setTime("ui.tsv", 5000);
    rs::updateProcesses(0.2);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 4);
    ParseTSVHost::destroyAll();
    EXPECT_EQ(ParseTSVHost::find("ui.tsv"), nullptr);
    // Runs a frame after the hosts are destroyed, to check that none of them is still updated.
    rs::updateProcesses(0.2);
}

// A row callback that asks for its own sheet while the host is being made finds that host: no
// second host is made, and the one returned is the one registered (ASan: not one freed as the
// creation returns).
TEST_F(ParseTSVHostFiles, ARowCallbackThatAsksForItsOwnSheetFindsTheHostUnderWay)
{
    write("ui.tsv", "id\ten\na\tA");
    int rows = 0;
    int asks = 0;
    ParseTSVHost* inner = nullptr;
    ParseTSVHost* outer = ParseTSVHost::create("ui.tsv", [&](std::vector<std::string>&) {
        ++rows;
        // Only the first row asks. Its create call replaces the callback but, unlike one on an
        // idle host, starts no second read. The second row still comes here, giving 2 rows and 2
        // asks; the later read adds 2 rows through the inner callback and no ask.
        if (asks++ == 0)
            inner = ParseTSVHost::create("ui.tsv", [&](std::vector<std::string>&) { ++rows; });
    });
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(inner, outer) << "the host under way is found, not made twice";
    EXPECT_EQ(ParseTSVHost::find("ui.tsv"), outer);
    EXPECT_EQ(rows, 2) << "the sheet is read once";
    EXPECT_EQ(asks, 2) << "the read under way ends with the callback it started with";
    // Later reads go to the callback that took over.
    setTime("ui.tsv", 5000);
    rs::updateProcesses(0.2);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(asks, 2);
    ParseTSVHost::destroyAll();
    rs::updateProcesses(0.2);
}

} // namespace
