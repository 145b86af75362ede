// Constructor calls of sheet cells: a table of cells to ids and typed parameters, lists with
// their separators, cells cut short or malformed, keys past their limit, validation against a
// set with its warning and default, equality, and the developer views on a headless context.

#include "ri18n/Constructor.h"

#include "rs/Trace.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ri18n::Constructor;
using ri18n::ConstructorList;
using ri18n::ConstructorSet;

// Each parameter as key=kind:value, in key order; kinds i, f, s (a bool is the int 0 or 1).
std::string describe(const Constructor& c)
{
    // An empty constructor comes out as "[]", so a cell that gives no call still has a text to
    // compare.
    std::string out = std::string(c.id.c_str()) + "[";
    std::vector<std::string> entries;
    // The visiting order is not relied on, which is why the entries are collected first and sorted
    // before they are joined.
    c.params.visitConst([&](const rd::Anon* n) {
        std::string value;
        // std::to_string prints six decimals, so 2.5 reads "f:2.500000". A parameter of another
        // kind shows as "?" and so fails the comparison instead of vanishing from it.
        if (n->kind == rd::kAnonInt)
            value = "i:" + std::to_string(n->getInt());
        else if (n->kind == rd::kAnonFloat)
            value = "f:" + std::to_string(n->getFloat());
        else if (n->kind == rd::kAnonString)
            value = "s:" + n->getStdString();
        else
            value = "?";
        entries.push_back(n->name + "=" + value);
    });
    // The order is that of the text, not of the number: with more than ten positional parameters
    // "10=" would come before "1=" and "2=". An expected string has to follow that.
    std::sort(entries.begin(), entries.end());
    for (size_t i = 0; i < entries.size(); ++i)
        out += (i ? " " : "") + entries[i];
    return out + "]";
}

// The calls are joined without a separator, as each ends with its own "]". An empty list gives "",
// which differs from the "[]" of a list that holds one empty constructor.
std::string describe(const ConstructorList& list)
{
    std::string out;
    for (const Constructor& c : list.items)
        out += describe(c);
    return out;
}

struct Case
{
    const char* text;
    const char* call;
};

TEST(Constructor, CellsReadIntoIdsAndTypedParameters)
{
    // A parameter without a name gets its position as key, and named ones use up a position too:
    // in f(1, 2.5, x=3, "two words", ...) the x stands at 2, so the string is stored under 3.
    // Reading stops at the first fault and keeps what came before it, as 'a' in f('a' 2). A whole
    // number too large for an int turns into a float, which is why 99999999999 shows as
    // 99999997952.
    const Case cases[] = {
        {"", "[]"},
        {" \t\n", "[]"},
        {"name", "name[]"},
        {"  name  ", "name[]"},
        {"name (1)", "name[]"},
        {"f(1, 2.5, x=3, \"two words\", true, bare)", "f[0=i:1 1=f:2.500000 3=s:two words 4=i:1 5=s:bare x=i:3]"},
        {"f()", "f[]"},
        {"f(,)", "f[0=s:]"},
        {"f('a' 2)", "f[0=s:a]"},
        {"f('a', 2)", "f[0=s:a 1=i:2]"},
        {"f(TRUE)", "f[0=i:1]"},
        {"f(falsey)", "f[0=i:0]"},
        {"f(1,", "f[0=i:1]"},
        {"f(\"abc", "f[]"},
        {"f(1, \"abc", "f[0=i:1]"},
        {"f(x = 2, y=\"q\", z=word)", "f[x=i:2 y=s:q z=s:word]"},
        {"f(=4)", "f[0=i:4]"},
        {"f(-7, +3, 1e3, .5)", "f[0=i:-7 1=i:3 2=f:1000.000000 3=f:0.500000]"},
        {"f(99999999999)", "f[0=f:99999997952.000000]"},
        {"f(1e40)", "f[0=f:inf]"},
        // Words that a C number reader would take for numbers stay words.
        {"f(information, nancy, infinite)", "f[0=s:information 1=s:nancy 2=s:infinite]"},
        // An "=" inside quotes is text.
        {"f(\"a=b\", 'c=d')", "f[0=s:a=b 1=s:c=d]"},
        // A word that starts with a bool is that bool, and what follows it is still read.
        {"f(trueValue, 3)", "f[0=i:1 1=i:3]"},
        {"ns:name(1)", "ns:name[0=i:1]"},
        {"f(a b)", "f[0=s:a]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(Constructor::fromText(c.text)), c.call) << "cell: " << c.text;
    // A null cell reads like an empty one.
    EXPECT_EQ(describe(Constructor::fromText(nullptr)), "[]");
}

TEST(Constructor, CursorMovesPastTheCall)
{
    // After a closed list the cursor stays directly behind ")", blank included, while a bare name
    // also takes the blanks after it, so the second text ends at "next".
    const char* text = "f(1) g";
    const char* cursor = text;
    Constructor::parse(text, &cursor);
    EXPECT_STREQ(cursor, " g");

    text = "name   next";
    cursor = text;
    Constructor::parse(text, &cursor);
    EXPECT_STREQ(cursor, "next");

    // A malformed list ends behind the first ")" after its "(", or at null without one.
    text = "f(a b) c";
    cursor = text;
    Constructor::parse(text, &cursor);
    // Here the blank behind ")" is skipped as well, unlike the " g" left by the well-formed call.
    EXPECT_STREQ(cursor, "c");
    text = "f(a b";
    cursor = text;
    Constructor::parse(text, &cursor);
    EXPECT_EQ(cursor, nullptr);

    // An unclosed quote and the end of the text leave it where it was.
    text = "f(\"x";
    // The reset matters: parse leaves the cursor alone in these cases, so without it the null of
    // the case before would still be there.
    cursor = text;
    Constructor::parse(text, &cursor);
    EXPECT_EQ(cursor, text);
    text = "   ";
    cursor = text;
    Constructor::parse(text, &cursor);
    EXPECT_EQ(cursor, text);
}

TEST(Constructor, ParseParamReturnsWhereReadingGoesOn)
{
    // The third argument is the position, which becomes the key of a value without a name. A
    // number or quoted value ends right behind itself, a bare word also takes the blanks after it,
    // and an unclosed quote returns null and stores nothing under "3".
    rd::Vars params;
    const char* text = "12, next";
    EXPECT_STREQ(Constructor::parseParam(text, params, 0), ", next");
    text = "\"q\" )";
    EXPECT_STREQ(Constructor::parseParam(text, params, 1), " )");
    text = "word  )";
    EXPECT_STREQ(Constructor::parseParam(text, params, 2), ")");
    EXPECT_EQ(Constructor::parseParam("'open", params, 3), nullptr);
    EXPECT_EQ(params.getInt("0", 0), 12);
    EXPECT_STREQ(params.getString("1", ""), "q");
    EXPECT_STREQ(params.getString("2", ""), "word");
    EXPECT_FALSE(params.has("3"));
}

TEST(Constructor, LongKeysAreCut)
{
    // Keep this key longer than kMaxKeyLength: substr returns a shorter key whole, and the check
    // would then pass with nothing cut.
    const std::string key(100, 'k');
    const Constructor c = Constructor::fromText(("f(" + key + "=1)").c_str());
    EXPECT_EQ(c.params.getInt(key.substr(0, Constructor::kMaxKeyLength).c_str(), 0), 1);
    // The cut-off rest of the key must not turn up as a second parameter.
    EXPECT_EQ(c.params.size(), 1);
}

TEST(ConstructorList, SeparatorsAndBlanksSplitCalls)
{
    struct ListCase
    {
        const char* text;
        char separator;
        const char* calls;
    };
    // Blanks split calls whatever the separator is, but a comma is a fault when the separator is
    // ";": "a, b(1), c" then yields only "a". A stray ")" ends the reading in the same way.
    const ListCase cases[] = {
        {"a, b(1), c", ',', "a[]b[0=i:1]c[]"},
        {"a, b(1), c", ';', "a[]"},
        {"a,b(1),c", ',', "a[]b[0=i:1]c[]"},
        {"a b(1) c", ',', "a[]b[0=i:1]c[]"},
        {"a b(1) c", ';', "a[]b[0=i:1]c[]"},
        {"f(1) g(x=2)", ',', "f[0=i:1]g[x=i:2]"},
        {"a; b ;c", ';', "a[]b[]c[]"},
        {"a ) b", ',', "a[]"},
        {"", ',', ""},
        // Cells cut short: the calls before the fault stay, nothing is read past the end.
        {"f(1", ',', "f[0=i:1]"},
        {"f(", ',', "f[]"},
        {"f(\"abc", ',', ""},
        {"a f(\"abc", ',', "a[]"},
        {"f(a b", ',', "f[0=s:a]"},
        {"a(1) b(", ',', "a[0=i:1]b[]"},
        {"a(1) b(2", ',', "a[0=i:1]b[0=i:2]"},
    };
    for (const ListCase& c : cases)
    {
        const ConstructorList list = ConstructorList::parse(c.text, c.separator);
        EXPECT_EQ(describe(list), c.calls) << "cell: " << c.text << " separator " << c.separator;
        // The list keeps the whole cell text, even when reading stopped halfway through it.
        EXPECT_STREQ(list.text.c_str(), c.text);
    }
    const ConstructorList none = ConstructorList::parse(static_cast<const char*>(nullptr), ',');
    EXPECT_TRUE(none.isEmpty());
    EXPECT_STREQ(none.text.c_str(), "");
    EXPECT_EQ(describe(ConstructorList::parse(std::string("x y"), ',')), "x[]y[]");
}

// A cell of many calls reads in time linear in its length.
TEST(ConstructorList, LongCellsReadInOnePass)
{
    std::string cell;
    for (int i = 0; i < 20000; ++i)
        cell += "call" + std::to_string(i) + "(1, 2, k=3) ";
    // No time is asserted, so a reader that rescans the rest of the cell for each call would show
    // only as a slow run. The count and the last k prove that reading reached the end.
    const ConstructorList list = ConstructorList::parse(cell, ',');
    ASSERT_EQ(list.items.size(), 20000u);
    EXPECT_EQ(list.items.back().params.getInt("k", 0), 3);
}

TEST(ConstructorList, LookupsAndDummy)
{
    ConstructorList list = ConstructorList::parse("Alpha(1) beta", ',');
    EXPECT_TRUE(list.contains("alpha"));
    EXPECT_TRUE(list.contains("BETA"));
    EXPECT_FALSE(list.contains("gamma"));
    EXPECT_EQ(list.find("ALPHA").getInt(0, 5), 1);
    // A miss returns the one shared dummy, so it can be told by its address. The dummy has a
    // parameter 0 of its own with the value 0, hence 0 below and not the default 5.
    const Constructor& missing = list.find("gamma");
    EXPECT_EQ(&missing, &Constructor::dummy());
    EXPECT_STREQ(missing.id.c_str(), "dummy");
    EXPECT_EQ(missing.getInt(0, 5), 0);
    // A null id still appends an element, an empty constructor, so two parsed calls and two added
    // ones make four.
    list.add("gamma").add(nullptr);
    ASSERT_EQ(list.items.size(), 4u);
    EXPECT_TRUE(list.contains("gamma"));
    EXPECT_TRUE(list.items[3].isEmpty());
}

TEST(Constructor, AccessorsAndEquality)
{
    Constructor c = Constructor::fromText("f(3, 2.5, 'w', key='v')");
    EXPECT_EQ(c.getInt(0, -1), 3);
    EXPECT_FLOAT_EQ(c.getFloat(1, 0), 2.5f);
    EXPECT_STREQ(c.getString(2, ""), "w");
    EXPECT_STREQ(c.getString("key", ""), "v");
    EXPECT_STREQ(c.getString(9, "def"), "def");
    EXPECT_NE(c.param(0), nullptr);
    EXPECT_EQ(c.param(7), nullptr);

    // Equality compares ids with case and params both ways.
    EXPECT_TRUE(Constructor::fromText("f(x=1)") == Constructor::fromText("f(x=1)"));
    EXPECT_FALSE(Constructor::fromText("f(x=1)") == Constructor::fromText("F(x=1)"));
    // Both orders are needed: comparing only the parameters of the left side would find x=1 on the
    // right and miss the extra y.
    EXPECT_FALSE(Constructor::fromText("f(x=1)") == Constructor::fromText("f(x=1, y=2)"));
    EXPECT_FALSE(Constructor::fromText("f(x=1, y=2)") == Constructor::fromText("f(x=1)"));

    const ConstructorSet set({"f"}, -1);
    c.validate(&set);
    // Copy construction drops the set and assignment carries it over. Equality ignores the set, as
    // the copy still equals c.
    const Constructor copy(c);
    EXPECT_EQ(copy.set, nullptr);
    EXPECT_TRUE(copy == c);
    Constructor assigned;
    assigned = c;
    EXPECT_EQ(assigned.set, &set);

    // A new id also clears the parameters, so they have to be set after it.
    c.setId("g");
    EXPECT_STREQ(c.id.c_str(), "g");
    EXPECT_TRUE(c.params.isEmpty());
    c.setId(nullptr);
    EXPECT_TRUE(c.isEmpty());
}

TEST(Constructor, ValidateAgainstASet)
{
    std::vector<std::string> lines;
    // Warnings are remembered by text, so one shown by an earlier test would otherwise be missing
    // from lines.
    rs::clearWarned();
    rs::traceHook = [&](const char* m) { lines.push_back(m); };
    // The second argument is the index of the default name, here "idle".
    const ConstructorSet set({"walk", "idle", "run"}, 1);

    Constructor c = Constructor::fromText("WALK");
    EXPECT_TRUE(c.validate(&set));
    // Matching ignores case and leaves the id as the cell spelled it.
    EXPECT_STREQ(c.id.c_str(), "WALK");
    EXPECT_EQ(c.set, &set);

    c = Constructor::fromText("jump");
    EXPECT_FALSE(c.validate(&set));
    EXPECT_STREQ(c.id.c_str(), "idle");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("jump is not a member of constructors walk,idle,run"), std::string::npos);
    // Each distinct text is shown once.
    c = Constructor::fromText("jump");
    c.validate(&set);
    EXPECT_EQ(lines.size(), 1u);

    // An empty constructor takes the default as well, but without a warning: the count stays at 1.
    Constructor empty;
    EXPECT_FALSE(empty.validate(&set));
    EXPECT_STREQ(empty.id.c_str(), "idle");
    EXPECT_EQ(lines.size(), 1u);

    // A default past the names replaces nothing.
    const ConstructorSet shortSet({"a", "b"}, 5);
    c = Constructor::fromText("zz");
    EXPECT_FALSE(c.validate(&shortSet));
    EXPECT_STREQ(c.id.c_str(), "zz");

    Constructor untouched = Constructor::fromText("zz");
    EXPECT_FALSE(untouched.validate(nullptr));
    EXPECT_EQ(untouched.set, nullptr);
    // The hook refers to the local lines and must not outlive it.
    rs::traceHook = nullptr;
}

TEST(Constructor, DeveloperViewsDraw)
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name Dear ImGui writes no settings file into the working directory.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // There is no renderer to build the font atlas, and NewFrame needs it built; asking for the
    // pixels does that.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The key "%s" must reach the screen as data; used as a format string it would read an
    // argument that is not there.
    Constructor c = Constructor::fromText("f(1, %s=2)");
    ConstructorList list = ConstructorList::parse("a(1) b", ',');
    ImGui::NewFrame();
    ImGui::Begin("W");
    c.im();
    list.im();
    ImGui::End();
    ImGui::Render();
    ImGui::DestroyContext();
    // Nothing is compared: the test passes when both views draw without a crash or an assertion.
    SUCCEED();
}

} // namespace
