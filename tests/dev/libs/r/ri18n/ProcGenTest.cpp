// Procedural grammars: the definitions read from grammar texts (hostile ones included), the
// shuffle bag against a seeded generator, and expansions against expected texts, with the
// bounds that stop self-referencing grammars.

#include "ri18n/ProcGen.h"

#include "rd/Rand.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using ri18n::ProcGen;
using ri18n::ProcGenEntry;

class TraceCapture
{
public:
    TraceCapture()
    {
        rs::clearWarned();
        rs::traceHook = [this](const char* m) { lines.push_back(m); };
    }
    ~TraceCapture() { rs::traceHook = nullptr; }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines;
};

// "key=alt|alt;key=..." in definition order.
std::string definitions(const char* text)
{
    std::unique_ptr<ProcGen> g(ProcGen::parse(text));
    std::string out;
    for (const auto& e : g->entries)
    {
        out += (out.empty() ? "" : ";") + e->key.cpp_str() + "=";
        for (size_t i = 0; i < e->alternatives.size(); ++i)
            out += (i ? "|" : "") + e->alternatives[i];
    }
    return out;
}

// The shared generator's sequence is part of the expected texts.
class ProcGenExpandTest : public ::testing::Test
{
protected:
    void SetUp() override { rd::Rand::get()->seed(20261216); }

    std::string expand(const char* grammar, uint32_t seed)
    {
        std::unique_ptr<ProcGen> g(ProcGen::parse(grammar));
        rd::Rand r(seed);
        return ri18n::expandVariables(*g, "run", &r);
    }
};

} // namespace

TEST(ProcGenParse, DefinitionsOfTexts)
{
    const struct
    {
        const char* text;
        const char* defs;
    } cases[] = {
        {"run: a<br/>b<br/>c", "run=a|b|c"},
        {"run: one\ntwo\nthree", "run=one|two|three"},
        {"run: hello ::who::\nwho: bob<br/>alice", "run=hello ::who::;who=bob|alice"},
        {"run: hi ::a::\nb: yo", "run=hi ::a::;b=yo"},
        {"run: a\r\nb\r\n", "run=a|b"},
        {"run:\r\nfirst\r\nsecond", "run=first|second"},
        // The character after the colon is a separator.
        {"a:word", "a=ord"},
        // A time cuts the content: its digits become a key.
        {"run: at 12:30 ok", "run=at;12=0 ok"},
        {"a: x\na: y", "a=x;a=y"},
        {"run:  x \r\n<br/>\n", "run=x"},
        {"run: a b <br/> c d ", "run=a b|c d"},
        {"run: ::x", "run=::x"},
        {"x_1: a\n  y2:  b", "x_1=a;y2=b"},
        // Leading blanks do not hide the first key.
        {"\n  run: a", "run=a"},
        // Hostile texts: nothing is read outside the text.
        {"run:", "run="},
        {"a: x:y", "a=;x="},
        {"a:bc:d", "a=;c="},
        {":", ""},
        {"::", ""},
        {"run::x", ""},
        {"no key here", ""},
        {"", ""},
        {"k: ::open ref", "k=::open ref"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(definitions(c.text), c.defs) << c.text;
    std::unique_ptr<ProcGen> none(ProcGen::parse(nullptr));
    EXPECT_TRUE(none->entries.empty());
}

TEST(ProcGenParse, EntriesKeepIndexContentAndTheLaterKey)
{
    std::unique_ptr<ProcGen> g(ProcGen::parse("a: x\nb:  two words  \na: y"));
    ASSERT_EQ(g->entries.size(), 3u);
    EXPECT_EQ(g->entries[2]->index, 2);
    EXPECT_STREQ(g->entries[1]->content.c_str(), "two words");
    EXPECT_EQ(g->find("a"), g->entries[2].get());
    EXPECT_EQ(g->find("A"), nullptr);
    EXPECT_EQ(g->keys.size(), 2u);
    EXPECT_FALSE(g->debug);

    // Keys hash as h = 7, h = h * 31 + c, bytes taken as signed.
    const ProcGen::KeyHash hash;
    EXPECT_EQ(hash(Vantu::Str("ab")), static_cast<size_t>((7 * 31 + 'a') * 31 + 'b'));
    EXPECT_EQ(hash(Vantu::Str("\xE9")), static_cast<size_t>(7 * 31 - 23));
    EXPECT_EQ(hash(Vantu::Str()), static_cast<size_t>(7));
}

TEST(ProcGenPick, ShuffleBagCyclesThroughEveryAlternative)
{
    std::unique_ptr<ProcGen> g(ProcGen::parse("run: a<br/>b<br/>c<br/>d<br/>e"));
    ProcGenEntry* e = g->find("run");
    ASSERT_NE(e, nullptr);
    rd::Rand r(1234);
    std::string sequence;
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        std::set<std::string> seen;
        for (int i = 0; i < 5; ++i)
        {
            const std::string pick = e->pick(&r);
            seen.insert(pick);
            sequence += pick;
        }
        EXPECT_EQ(seen.size(), 5u);
    }
    // The draw is the generator's signed output modulo the bag's size.
    rd::Rand check(1234);
    std::vector<std::string> bag;
    std::string expected;
    for (int i = 0; i < 15; ++i)
    {
        if (bag.empty())
            bag = {"a", "b", "c", "d", "e"};
        int at = check.next() % static_cast<int>(bag.size());
        if (at < 0)
            at += static_cast<int>(bag.size());
        expected += bag[static_cast<size_t>(at)];
        bag.erase(bag.begin() + at);
    }
    EXPECT_EQ(sequence, expected);
    // A caller's generator serves its own call only.
    EXPECT_EQ(e->generator, rd::Rand::get());

    std::unique_ptr<ProcGen> empty(ProcGen::parse("run:"));
    EXPECT_EQ(empty->find("run")->pick(&r), "");
}

TEST_F(ProcGenExpandTest, ExpandsReferencesWithPicks)
{
    // Three letters: three picks give each once.
    {
        std::unique_ptr<ProcGen> g(ProcGen::parse("run: a<br/>b<br/>c"));
        std::set<std::string> seen;
        for (int i = 0; i < 3; ++i)
            seen.insert(ri18n::expandVariables(*g, "run"));
        EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c"}));
    }
    const std::string greeting = expand("run: hello ::who::\nwho: bob<br/>alice", 1);
    EXPECT_TRUE(greeting == "hello bob" || greeting == "hello alice") << greeting;
    // Both references to one entry get the same pick.
    const std::string twice = expand("run: ::a:: and ::a::\na: x<br/>y<br/>z", 2);
    ASSERT_EQ(twice.size(), 7u);
    EXPECT_EQ(twice[0], twice[6]);
    // A reference whose pick holds references expands in a later pass.
    EXPECT_EQ(expand("run: ::a::\na: ::b::!\nb: deep", 3), "deep!");
    // A pick may close a reference with the colons written just before it: the pass after
    // finds that one first.
    EXPECT_EQ(expand("run: ::::a:: ::\na: b::x::\nb: B\nx: X", 8), "Bx:: ::");
    EXPECT_EQ(expand("run: one", 4), "one");
}

TEST_F(ProcGenExpandTest, SeededExpansionsGiveTheExpectedTexts)
{
    const char* grammar = "run: The ::hero:: ::verb:: the ::foe::.\n"
                          "hero: knight<br/>thief<br/>bard\n"
                          "verb: fights<br/>fools\n"
                          "foe: dragon<br/>troll";
    std::vector<std::string> texts;
    for (uint32_t seed = 1; seed <= 3; ++seed)
    {
        rd::Rand::get()->seed(seed);
        texts.push_back(expand(grammar, seed));
    }
    const std::vector<std::string> expected = {"The thief fights the troll.", "The bard fools the troll.",
                                               "The bard fools the dragon."};
    EXPECT_EQ(texts, expected);
}

TEST_F(ProcGenExpandTest, MissingOrEmptyReferencesStop)
{
    EXPECT_EQ(expand("run: ::nope:: ::a::\na: x", 5), "::nope:: ::a::");
    EXPECT_EQ(expand("run: ::e:: x\ne:", 5), "::e:: x");
    std::unique_ptr<ProcGen> g(ProcGen::parse("run: x"));
    EXPECT_EQ(ri18n::expandVariables(*g, "other"), "");
    EXPECT_EQ(ri18n::expandVariables(*g, nullptr), "");
    std::unique_ptr<ProcGen> empty(ProcGen::parse("run:"));
    EXPECT_EQ(ri18n::expandVariables(*empty, "run"), "");
}

TEST_F(ProcGenExpandTest, SelfReferencesEndWithAReport)
{
    TraceCapture traces;
    EXPECT_EQ(expand("run: ::run::", 6), "::run::");
    ASSERT_EQ(traces.lines.size(), 1u);
    EXPECT_NE(traces.lines[0].find("stopped after 64 passes"), std::string::npos);

    // Each pass doubles the references: the size bound ends it at once.
    traces.lines.clear();
    const auto start = std::chrono::steady_clock::now();
    const std::string grown = expand("run: x ::run:: ::run::", 7);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LE(grown.size(), ProcGen::kMaxExpansionBytes);
    EXPECT_GT(grown.size(), ProcGen::kMaxExpansionBytes / 4);
    EXPECT_LT(took, std::chrono::seconds(2));
    ASSERT_EQ(traces.lines.size(), 1u);
    EXPECT_NE(traces.lines[0].find("stopped at 65536 bytes"), std::string::npos);
    // Printed once however often the text is asked for.
    expand("run: x ::run:: ::run::", 7);
    EXPECT_EQ(traces.lines.size(), 1u);
}

TEST_F(ProcGenExpandTest, DebugTracesTheKey)
{
    TraceCapture traces;
    std::unique_ptr<ProcGen> g(ProcGen::parse("run: a"));
    g->debug = true;
    EXPECT_EQ(ri18n::expandVariables(*g, "run"), "a");
    ASSERT_EQ(traces.lines.size(), 1u);
    EXPECT_EQ(traces.lines[0], "entering withrun");
}
