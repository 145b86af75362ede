// The dialogue script parser and its tree: a table of text to a compact tree for every
// construct, the text dump, counts and uids, texts printed back from their trees, ownership of
// shared trees, and hostile texts (deep nesting, long chains, unmatched openers, a 1 MiB line,
// invalid UTF-8) parsed, counted, dumped and destroyed on a bounded stack.

#include "ri18n/ScriptParser.h"
#include "ri18n/ScriptPrinter.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ri18n::AstNode;
using ri18n::AstPtr;

// kind'text'(child) for constructs, S'text' for sentences, Seq(child,next); small trees only.
std::string compact(const AstNode* n)
{
    // A missing node prints as "null", so a Seq that lacks a half can't be mistaken for one
    // holding an empty sentence, which prints as S''.
    if (!n)
        return "null";
    const std::string quoted = "'" + n->text + "'";
    switch (n->kind)
    {
    // Both halves recurse, so the call depth grows with the length of the next chain as well as
    // with nesting. The tests on huge texts use dumpScript and count instead.
    case AstNode::Seq: return "Seq(" + compact(n->child) + "," + compact(n->next) + ")";
    case AstNode::Sentence: return "S" + quoted;
    case AstNode::Em:
    case AstNode::Strong: return ri18n::scriptNodeKindName(n->kind) + "(" + compact(n->child) + ")";
    // The parentheses appear just when a child exists, so "<img/>" prints as Tag'img' while
    // "<b>x</b>" prints as Tag'b'(S'x').
    case AstNode::Tag: return "Tag" + quoted + (n->child ? "(" + compact(n->child) + ")" : "");
    case AstNode::TagFrom: return "TagFrom" + quoted + (n->rst ? "rst" : "");
    default: return ri18n::scriptNodeKindName(n->kind) + quoted;
    }
}

std::string compactOf(const std::string& text)
{
    const AstPtr root(ri18n::Script::parse(text));
    return compact(root.get());
}

// The script text of a tree, for trees of texts without escapes and self-closed tags.
std::string scriptText(const AstNode* n)
{
    // An absent child adds nothing, so a tag without a body prints as its opener directly followed
    // by its closer.
    if (!n)
        return "";
    switch (n->kind)
    {
    case AstNode::Seq: return scriptText(n->child) + scriptText(n->next);
    // The text goes out without escapes being put back. A sentence parsed from "a\*b" would print
    // as "a*b", where the star is markup again.
    case AstNode::Sentence: return n->text;
    case AstNode::Em: return "*" + scriptText(n->child) + "*";
    case AstNode::Strong: return "**" + scriptText(n->child) + "**";
    case AstNode::Event: return "[" + n->text + "]";
    case AstNode::CondEvent: return "[?" + n->text + "]";
    case AstNode::ImportantEvent: return "[!" + n->text + "]";
    case AstNode::UniqueEvent: return "{" + n->text + "}";
    case AstNode::CondUniqueEvent: return "{?" + n->text + "}";
    case AstNode::TagFrom: return "[>" + n->text + "]";
    // Pipe scripts and "::" variables share this kind, so "::hp::" would print as "|hp|". The node
    // doesn't tell the two spellings apart here.
    case AstNode::Script: return "|" + n->text + "|";
    case AstNode::Tag:
    {
        // The closer repeats just the name, which ends at the first space: the text i x="1" closes
        // with "</i>". Without a space, find gives npos and substr keeps the whole text.
        const std::string name = n->text.substr(0, n->text.find(' '));
        return "<" + n->text + ">" + scriptText(n->child) + "</" + name + ">";
    }
    // Nop and unknown kinds print a mark that no input piece of the round trip contains, so such a
    // node makes the text comparison fail.
    default: return "?";
    }
}

// Depth of child nesting, counted without recursion.
int childDepth(const AstNode* root)
{
    // Each stack entry is the head of a next chain with the depth shared by that whole chain; only
    // a step to a child adds one. For "<b>x</b>" the Seq is at 1, its Tag at 2 and the sentence x
    // at 3, while the closing empty sentence is back at 1.
    int deepest = 0;
    std::vector<std::pair<const AstNode*, int>> stack{{root, 1}};
    while (!stack.empty())
    {
        auto [n, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        // Following next in a loop keeps a long chain of siblings from counting as depth.
        for (; n; n = n->next)
        {
            if (n->child)
                stack.push_back({n->child, depth + 1});
        }
    }
    return deepest;
}

// The expected string is in the compact form in one table and in the dumpScript form in another,
// so rows can't be moved between them unchanged.
struct ParseCase
{
    const char* text;
    const char* tree;
};

// Each text goes through lexer and parser together, and the tree is compared as one string, so a
// change in shape, kind or text shows up in the failure message.
TEST(ScriptParser, EveryConstructFoldsIntoItsTree)
{
    // An opener takes the first closer that matches. In "<t><t>x</t></t>" the outer tag ends at
    // the first "</t>", so the inner "<t>" finds no closer in that body and becomes a sentence, as
    // does the last "</t>". Event text likewise runs to the first "]", whatever brackets it holds.
    // Names must match exactly: "</b >" and a different letter case don't close "<b>". A construct
    // that ends the text is followed by an empty sentence, except for self-closed tags.
    const ParseCase cases[] = {
        {"", "S''"},
        {"hello", "S'hello'"},
        {"one *two*", "Seq(S'one ',Seq(Em(S'two'),S''))"},
        {"**w**", "Seq(Strong(S'w'),S'')"},
        {"a*b", "Seq(S'a',Seq(S'*',S'b'))"},
        {"a**b", "Seq(S'a',Seq(S'**',S'b'))"},
        {"**a*b**", "Seq(Strong(Seq(S'a',Seq(S'*',S'b'))),S'')"},
        {"*x**y*", "Seq(Em(Seq(S'x',Seq(S'**',S'y'))),S'')"},
        {"a\\*b\\[c", "S'a*b[c'"},
        {"<b>x</b>", "Seq(Tag'b'(S'x'),S'')"},
        {"<font name=\"big\">x</font>", "Seq(Tag'font name=\"big\"'(S'x'),S'')"},
        {"<b>x", "Seq(S'<b>',S'x')"},
        {"<b>x</b >", "Seq(S'<b>',Seq(S'x',Seq(S'</b >',S'')))"},
        {"<B>x</b>", "Seq(S'<B>',Seq(S'x',Seq(S'</b>',S'')))"},
        {"<b>*x*</b>", "Seq(Tag'b'(Seq(Em(S'x'),S'')),S'')"},
        {"<t><t>x</t></t>", "Seq(Tag't'(Seq(S'<t>',S'x')),Seq(S'</t>',S''))"},
        {"<br/>", "S'\n'"},
        {"a<br/>b", "Seq(S'a',Seq(S'\n',S'b'))"},
        {"<img src=\"x\"/>", "Tag'img src=\"x\"'"},
        {"<img/>a", "Seq(Tag'img',S'a')"},
        {"[x]", "Seq(Event'x',S'')"},
        {"[?w] v", "Seq(CondEvent'w',S' v')"},
        {"[!x]", "Seq(ImportantEvent'x',S'')"},
        {"{a}", "Seq(UniqueEvent'a',S'')"},
        {"{?x > 2}", "Seq(CondUniqueEvent'x > 2',S'')"},
        {"[<b>x</b> *y*]", "Seq(Event'<b>x</b> *y*',S'')"},
        {"[a[b]c]", "Seq(Event'a[b',Seq(S'c',Seq(S']',S'')))"},
        {"{a{b}c}", "Seq(UniqueEvent'a{b',Seq(S'c',Seq(S'}',S'')))"},
        {"[ab", "Seq(S'[',S'ab')"},
        {"[?ab", "Seq(S'[?',S'ab')"},
        {"[!ab", "Seq(S'[!',S'ab')"},
        {"{ab", "Seq(S'{',S'ab')"},
        {"{?ab", "Seq(S'{?',S'ab')"},
        {"[>from]", "Seq(TagFrom'from',S'')"},
        {"[>from", "Seq(S'[>',S'from')"},
        {"|a b|", "Seq(Script'a b',S'')"},
        {"::hp::", "Seq(Script'hp',S'')"},
        {"::hp", "Seq(Script'hp',S'')"},
        {"]", "Seq(S']',S'')"},
        {"}", "Seq(S'}',S'')"},
        {"</b>", "Seq(S'</b>',S'')"},
        {"a]b", "Seq(S'a',Seq(S']',S'b'))"},
        {"[x]{y}", "Seq(Event'x',Seq(UniqueEvent'y',S''))"},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(compactOf(c.text), c.tree) << "text: " << c.text;
}

TEST(ScriptParser, TokenEntriesAndMakeSeq)
{
    using namespace ri18n::Script;
    // Four tokens: a, star, b, star. Index 1 below is the opening star, so parsing from there
    // drops the leading sentence and still finds the pair; index 9 lies past the end and gives an
    // empty sentence, not null.
    const TokenList tokens = tokenizeText("a*b*");
    const AstPtr all(parseTokens(tokens));
    EXPECT_EQ(compact(all.get()), "Seq(S'a',Seq(Em(S'b'),S''))");
    const AstPtr tail(parseNode(tokens, 1));
    EXPECT_EQ(compact(tail.get()), "Seq(Em(S'b'),S'')");
    const AstPtr past(parseNode(tokens, 9));
    EXPECT_EQ(compact(past.get()), "S''");

    // With one half missing, makeSeq hands back the other node itself and builds no Seq around it,
    // which the pointer comparisons below check.
    EXPECT_EQ(makeSeq(nullptr, nullptr), nullptr);
    // No smart pointer holds this node until the Seq takes it. The checks in between are EXPECT,
    // which carry on after a failure, so that point is still reached.
    AstNode* a = new AstNode(AstNode::Sentence, "a");
    EXPECT_EQ(makeSeq(a, nullptr), a);
    EXPECT_EQ(makeSeq(nullptr, a), a);
    const AstPtr seq(makeSeq(a, new AstNode(AstNode::Sentence, "b")));
    EXPECT_EQ(compact(seq.get()), "Seq(S'a',S'b')");
}

TEST(ScriptParser, TextDumpFollowsTheFormat)
{
    // The blanks are part of the format: a closed node ends in a blank, and the enclosing node
    // adds its own before its bracket, hence the double blanks after inner sentences. A tag
    // without a body keeps "content:" with nothing behind it.
    const ParseCase cases[] = {
        {"one *two*", "Seq( Sentence(one ) ,Seq( Em( Sentence(two)  ) ,Sentence()  )  ) "},
        {"<img a=1/>", "Tag( id:img a=1 content: ) "},
        {"<b>x</b>", "Seq( Tag( id:b content:Sentence(x)  ) ,Sentence()  ) "},
        {"[>f]", "Seq( TagFrom( id:f content: rst:0 ) ,Sentence()  ) "},
        {"**s**", "Seq( Strong( Sentence(s)  ) ,Sentence()  ) "},
        {"[e][?c]{u}{?k}[!i]|p|",
         "Seq( Event(e) ,Seq( CondEvent(c) ,Seq( UniqueEvent(u) ,Seq( CondUniqueEvent(k) ,Seq( ImportantEvent(i) "
         ",Seq( Script(p) ,Sentence()  )  )  )  )  )  ) "},
        {"a<br/>b", "Seq( Sentence(a) ,Seq( Sentence(\n) ,Sentence(b)  )  ) "},
    };
    for (const ParseCase& c : cases)
    {
        const AstPtr root(ri18n::Script::parse(c.text));
        EXPECT_EQ(ri18n::dumpScript(root.get()), c.tree) << "text: " << c.text;
    }
    EXPECT_EQ(ri18n::dumpScript(nullptr), "");

    // The parsed texts above yield neither Nop, nor an unknown kind, nor a set rst flag, so these
    // nodes are built by hand. They have no children and live on the stack.
    AstNode nop(AstNode::Nop);
    EXPECT_EQ(ri18n::dumpScript(&nop), "Nop ");
    // 13 is the first number past the named kinds, which run from 0 to 12.
    AstNode bad(13, "x");
    EXPECT_EQ(ri18n::dumpScript(&bad), "Error ");
    AstNode from(AstNode::TagFrom, "f");
    from.rst = true;
    EXPECT_EQ(ri18n::dumpScript(&from), "TagFrom( id:f content: rst:1 ) ");
}

TEST(ScriptParser, KindNames)
{
    // The position in this array is the kind's number, so a kind inserted in the middle shifts
    // every name after it.
    const char* names[] = {"Seq",         "Sentence",        "Em",
                           "Strong",      "Event",           "CondEvent",
                           "UniqueEvent", "CondUniqueEvent", "ImportantEvent",
                           "Tag",         "TagFrom",         "Nop",
                           "Script"};
    for (int k = 0; k < 13; ++k)
        EXPECT_EQ(ri18n::scriptNodeKindName(k), names[k]);
    // Numbers outside 0 to 12 have an empty name, whereas dumpScript prints "Error " for such a
    // node.
    EXPECT_EQ(ri18n::scriptNodeKindName(-1), "");
    EXPECT_EQ(ri18n::scriptNodeKindName(13), "");
    EXPECT_EQ(ri18n::scriptNodeKindName(14), "");
}

// Counts reach into Em and Tag bodies, as the event-count checks of translations expect.
TEST(ScriptParser, CountFindsNestedKinds)
{
    // The three plain events sit at the top level, inside the Em and inside the Strong, so a count
    // that stayed on the top chain would find just one.
    const AstPtr root(ri18n::Script::parse("[a] *[b] {c}* <i>[?d] {?e} [!f]</i> **[g]** [>h] |s| ::v::"));
    EXPECT_EQ(root->count(AstNode::Event), 3);
    EXPECT_EQ(root->count(AstNode::UniqueEvent), 1);
    EXPECT_EQ(root->count(AstNode::CondEvent), 1);
    EXPECT_EQ(root->count(AstNode::CondUniqueEvent), 1);
    EXPECT_EQ(root->count(AstNode::ImportantEvent), 1);
    EXPECT_EQ(root->count(AstNode::TagFrom), 1);
    // Both "|s|" and "::v::" count, since they become the same kind.
    EXPECT_EQ(root->count(AstNode::Script), 2);
    EXPECT_EQ(root->count(AstNode::Em), 1);
    EXPECT_EQ(root->count(AstNode::Strong), 1);
    EXPECT_EQ(root->count(AstNode::Tag), 1);
    EXPECT_EQ(root->count(AstNode::Nop), 0);
    EXPECT_FALSE(AstNode::isNop(root.get()));
    EXPECT_FALSE(AstNode::isNop(nullptr));
}

TEST(ScriptParser, UidsAreDistinctAndGrow)
{
    // The order of these two parses matters: the last check expects each uid of the second tree to
    // exceed the largest of the first.
    const AstPtr first(ri18n::Script::parse("a *b* <i>c</i> [d] e"));
    const AstPtr second(ri18n::Script::parse("x **y**"));
    std::vector<int32_t> uids[2];
    const AstNode* roots[2] = {first.get(), second.get()};
    for (int r = 0; r < 2; ++r)
    {
        // The root is pushed unchecked and must not be null; children are tested before they are
        // pushed.
        std::vector<const AstNode*> stack{roots[r]};
        while (!stack.empty())
        {
            const AstNode* n = stack.back();
            stack.pop_back();
            uids[r].push_back(n->uid);
            for (const AstNode* sub : {n->child, n->next})
            {
                if (sub)
                    stack.push_back(sub);
            }
        }
    }
    // Sorting puts equal uids side by side for adjacent_find and leaves the largest at the back
    // for the comparison below.
    std::vector<int32_t> sorted = uids[0];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (int32_t later : uids[1])
        EXPECT_GT(later, sorted.back());
}

// Texts without escapes and self-closed tags are printed back from their trees as they were
// written, and the printed text parses into the same tree.
TEST(ScriptParser, PrintedTreesParseIntoTheSameTree)
{
    // Pipe scripts come as whole constructs: a lone "|" or "::" reaches past the piece it
    // stands in, and a variable would come back as a pipe script.
    struct Piece
    {
        const char* text;
        const char* printed;
    };
    // Pieces may join into other tokens, as "*" and "**" do, but none may form an escape, a
    // self-closed tag or "::", which would not print back as written. The colon stands between
    // letters for that reason.
    const Piece pieces[] = {{"a", "a"},       {"b ", "b "},       {"\xC3\xA9", "\xC3\xA9"},
                            {"*", "*"},       {"**", "**"},       {"[", "["},
                            {"[?", "[?"},     {"[!", "[!"},       {"[>", "[>"},
                            {"]", "]"},       {"{", "{"},         {"{?", "{?"},
                            {"}", "}"},       {"|p q|", "|p q|"}, {"a:b", "a:b"},
                            {"<b>", "<b>"},   {"</b>", "</b>"},   {"<i x=\"1\">", "<i x=\"1\">"},
                            {"</i>", "</i>"}, {"<u>", "<u>"},     {"</u >", "</u >"},
                            {">", ">"}};
    // The fixed seed repeats the same texts on each run. Plain modulo is used because the standard
    // fixes the output of mt19937 but not that of its distributions.
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round)
    {
        std::string s;
        std::string expected;
        const int n = static_cast<int>(rng() % 16);
        for (int i = 0; i < n; ++i)
        {
            const Piece& piece = pieces[rng() % std::size(pieces)];
            s += piece.text;
            expected += piece.printed;
        }
        const AstPtr tree(ri18n::Script::parse(s));
        const std::string printed = scriptText(tree.get());
        EXPECT_EQ(printed, expected) << s;
        // compact leaves uids out, so trees from two separate parses can compare equal.
        const AstPtr again(ri18n::Script::parse(printed));
        EXPECT_EQ(compact(again.get()), compact(tree.get())) << s;
    }
}

// One tree, many holders: copies of a record share the tree, the last one frees it (checked by
// LeakSanitizer at exit).
TEST(ScriptParser, SharedTreesAreFreedByTheirLastHolder)
{
    struct Line
    {
        ri18n::SharedAst ast;
    };
    std::vector<Line> lines;
    {
        // The tree has three holders at the end of this block: the local record and its two
        // copies. Leaving the block drops the first, and the erase below drops another, which
        // leaves the count of one.
        Line original{ri18n::SharedAst(ri18n::Script::parse("<b>hi</b> [ev] *x*"))};
        lines.push_back(original);
        lines.push_back(original);
    }
    lines.erase(lines.begin());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].ast.use_count(), 1);
    EXPECT_EQ(lines[0].ast->count(AstNode::Event), 1);
    lines.clear();
}

// Depth is bounded by two steps per level, a Seq and its Tag. The tag of level n sits at depth 2n,
// its body starts one deeper, and sentences held by a Seq in that body are one deeper again, which
// gives the 2 * cap + 2 below.
TEST(ScriptParser, NestingBeyondTheCapIsReadAsText)
{
    std::vector<std::string> warnings;
    rs::clearWarned();
    // The hook refers to the local vector, so it must not outlive this test.
    rs::traceHook = [&](const char* m) { warnings.push_back(m); };
    const int levels = 10000;
    std::string s;
    // Each level needs its own name. With one shared name the first closer would end the outermost
    // tag, and the text would not nest.
    for (int i = 0; i < levels; ++i)
        s += "<t" + std::to_string(i) + ">";
    s += "x";
    for (int i = levels - 1; i >= 0; --i)
        s += "</t" + std::to_string(i) + ">";
    const AstPtr root(ri18n::Script::parse(s));
    // This comes before the ASSERT further down, which returns on failure and would otherwise
    // leave the hook pointing at a destroyed vector.
    rs::traceHook = nullptr;
    // Each level is a Seq holding the tag.
    EXPECT_LE(childDepth(root.get()), 2 * ri18n::Script::kMaxNesting + 2);
    EXPECT_EQ(root->count(AstNode::Tag), ri18n::Script::kMaxNesting);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("nested deeper"), std::string::npos);
    // The openers past the cap and their closers stay in the text.
    const std::string dump = ri18n::dumpScript(root.get());
    // The numbers here stand for a cap of 256: t0 to t255 become tags and t256 is the first closer
    // left as text. They have to change along with kMaxNesting.
    EXPECT_NE(dump.find("Sentence(<t9999>)"), std::string::npos);
    EXPECT_NE(dump.find("Sentence(</t256>)"), std::string::npos);
    EXPECT_EQ(dump.find("Sentence(</t255>)"), std::string::npos);

    // Nesting within the cap stays a tree.
    std::string within = "x";
    // The text is wrapped from the inside out, so a99 ends up outermost and a0 directly around the
    // x.
    for (int i = 0; i < 100; ++i)
        within = "<a" + std::to_string(i) + ">" + within + "</a" + std::to_string(i) + ">";
    const AstPtr ok(ri18n::Script::parse(within));
    EXPECT_EQ(ok->count(AstNode::Tag), 100);
}

// Long chains and unmatched openers: each text holds 100,000 constructs or more, and parsing,
// counting, dumping and destroying it neither recurses per construct nor rescans the tokens.
TEST(ScriptParser, HostileTextsParseOnABoundedStack)
{
    std::vector<std::string> texts;
    texts.push_back(std::string(100000, ']'));
    // No closer exists, so a parser that searched the rest of the tokens for each opener would
    // need quadratic time.
    texts.push_back(std::string(100000, '['));
    std::string s;
    // The stars pair up with their neighbours, which gives a long chain of short Em nodes with
    // sentences between them rather than deep nesting.
    for (int i = 0; i < 100000; ++i)
        s += "*a";
    texts.push_back(s);
    s.clear();
    for (int i = 0; i < 100000; ++i)
        s += "[x]";
    texts.push_back(s);
    s.clear();
    // The single closer added below goes to the first opener; the other 49,999 openers lie in its
    // body and find none there.
    for (int i = 0; i < 50000; ++i)
        s += "<b>";
    texts.push_back(s + "</b>");
    texts.push_back("<unterminated tag and [ { | :: *");
    for (const std::string& text : texts)
    {
        const AstPtr root(ri18n::Script::parse(text));
        EXPECT_GE(root->count(AstNode::Sentence) + root->count(AstNode::Event), 1);
        EXPECT_FALSE(ri18n::dumpScript(root.get()).empty());
    }
    // Index 3 is the text of repeated "[x]", so the order of the push_back calls above matters.
    const AstPtr events(ri18n::Script::parse(texts[3]));
    EXPECT_EQ(events->count(AstNode::Event), 100000);
    // Each event is the child of its own Seq, and the last Seq ends in the empty sentence, so
    // there are as many Seqs as events.
    EXPECT_EQ(events->count(AstNode::Seq), 100000);
}

// A 1 MiB line of mixed markup and a 1 MiB block of random bytes (invalid UTF-8 included).
TEST(ScriptParser, LongLinesAndInvalidUtf8)
{
    const char* pieces[] = {"Hello ",   "*there* ", "<b>bold</b> ",       "[event] ",    "{?cond} ", "|script| ",
                            "::var:: ", "<br/>",    "\xC3\xA9t\xC3\xA9 ", "**strong** ", "[>from] "};
    std::mt19937 rng(3);
    std::string line;
    // Whole pieces are appended, so the line can end a few bytes past 1 MiB but never in the
    // middle of a construct or character.
    while (line.size() < (1u << 20))
        line += pieces[rng() % std::size(pieces)];
    const AstPtr root(ri18n::Script::parse(line));
    // A loose floor: the pieces average about 8 bytes, so the line holds roughly 130,000 of them,
    // and about one in eleven is an event.
    EXPECT_GT(root->count(AstNode::Event), 1000);
    EXPECT_GT(ri18n::dumpScript(root.get()).size(), line.size());

    std::string bytes(1u << 20, '\0');
    // The bytes run from 1 to 255. Zero is left out because the lexer ends a text at its first
    // NUL, which would cut the block short.
    for (char& c : bytes)
        c = static_cast<char>(rng() % 255 + 1);
    const AstPtr noise(ri18n::Script::parse(bytes));
    EXPECT_EQ(noise->count(AstNode::Nop), 0);
}

} // namespace
