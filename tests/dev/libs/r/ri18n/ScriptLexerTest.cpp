// The dialogue script lexer: every rule as a table of text to token dump, the source texts that
// give the text back, the decoder on malformed UTF-8, and texts whose unmatched openers would
// make a rescanning lexer quadratic.

#include "ri18n/ScriptLexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace ri18n::Script;

struct Case
{
    const char* text;
    const char* dump;
};

TEST(ScriptLexer, EveryRuleDumpsItsTokens)
{
    const Case cases[] = {
        {"", ""},
        {"abcde", "Char(a) Char(b) Char(c) Char(d) Char(e) "},
        {"a\\*b", "Char(a) Char(*) Char(b) "},
        {"\\|\\[\\]\\{\\}\\<\\>\\:", "Char(|) Char([) Char(]) Char({) Char(}) Char(<) Char(>) Char(:) "},
        {"\\a", "Char(\\) Char(a) "},
        {"a\\", "Char(a) Char(\\) "},
        {"<br/>", "TagSelfClosed(br) "},
        {"< img  />", "TagSelfClosed(img) "},
        {"<\t img \n/>", "TagSelfClosed(img) "},
        {"<>", "TagOpen() "},
        {"</>", "TagClose() "},
        {"<b x=\"1\">", "TagOpen(b x=\"1\") "},
        {"<b x=\">\">", "TagOpen(b x=\") Char(\") Char(>) "},
        {"</b >", "TagClose(b ) "},
        {"<a", "Char(<) Char(a) "},
        {"</a", "Char(<) Char(/) Char(a) "},
        {"<", "Char(<) "},
        {"a>", "Char(a) Char(>) "},
        {"|a b |", "Pipe Literal(a b ) Pipe "},
        {"a|b", "Char(a) Char(|) Char(b) "},
        {"||", "Pipe Literal() Pipe "},
        {"::name::", "DoubleSemiColon Literal(name) DoubleSemiColon "},
        {"::name", "DoubleSemiColon Literal(name) DoubleSemiColon "},
        {"::name:", "DoubleSemiColon Literal(name) DoubleSemiColon "},
        {"::", "DoubleSemiColon Literal() DoubleSemiColon "},
        {"a:b", "Char(a) Char(:) Char(b) "},
        {"***", "DoubleStar Star "},
        {"*a*", "Star Char(a) Star "},
        {"[>x]", "BrackPosOpen Char(x) BrackClose "},
        {"[?x]", "BrackCondOpen Char(x) BrackClose "},
        {"[!x]", "BrackImportantOpen Char(x) BrackClose "},
        {"[x]", "BrackOpen Char(x) BrackClose "},
        {"{?x}", "AccCondOpen Char(x) AccClose "},
        {"{x}", "AccOpen Char(x) AccClose "},
        {"[", "BrackOpen "},
        {"{", "AccOpen "},
        // A name between the colons holds no special meaning, nor does a script's text.
        {"::a*b::", "DoubleSemiColon Literal(a*b) DoubleSemiColon "},
        {"|[x]|", "Pipe Literal([x]) Pipe "},
        // One character per code point, whatever its length.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "Char(\xC3\xA9) Char(\xE2\x82\xAC) Char(\xF0\x9F\x98\x80) "},
        // The text ends at its first NUL byte.
        {"\0abc", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dumpTokens(tokenizeText(c.text)), c.dump) << "text: " << c.text;
}

// A single colon after a name ends the reference and keeps the character behind it.
TEST(ScriptLexer, SingleClosingColonKeepsTheNextCharacter)
{
    const Case cases[] = {
        {"::hp: left", "DoubleSemiColon Literal(hp) DoubleSemiColon Char( ) Char(l) Char(e) Char(f) Char(t) "},
        {"::a:b::", "DoubleSemiColon Literal(a) DoubleSemiColon Char(b) DoubleSemiColon Literal() DoubleSemiColon "},
        {"::::x", "DoubleSemiColon Literal() DoubleSemiColon Char(x) "},
        {"::a::b", "DoubleSemiColon Literal(a) DoubleSemiColon Char(b) "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dumpTokens(tokenizeText(c.text)), c.dump) << "text: " << c.text;
}

TEST(ScriptLexer, TokenPayloadsAndQueries)
{
    const TokenList tokens = tokenizeText("\xF0\x9F\x98\x80<b>*");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_TRUE(tokens[0].isChar());
    EXPECT_EQ(tokens[0].codepointOf(), 0x1F600u);
    EXPECT_EQ(tokens[0].utf8(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(tokens[1].codepointOf(), 0u);
    EXPECT_EQ(tokens[1].utf8(), "");
    EXPECT_EQ(tokens[1].text, "b");

    // Matching compares kind and text only.
    EXPECT_EQ(findToken(tokens, 0, Token{Star, 'x', {}}), 2);
    EXPECT_EQ(findToken(tokens, 0, Token{TagOpen, 0, "b"}), 1);
    EXPECT_EQ(findToken(tokens, 0, Token{TagOpen, 0, "i"}), -1);
    EXPECT_EQ(findToken(tokens, 3, Token{Star, 0, {}}), -1);

    EXPECT_EQ(tokenSource(Token{static_cast<TokenKind>(17), 0, {}}), "ERR");
    EXPECT_EQ(tokenSource(Token{static_cast<TokenKind>(-1), 0, {}}), "ERR");
    EXPECT_EQ(dumpTokens({Token{static_cast<TokenKind>(40), 0, {}}}), "");
    EXPECT_EQ(tokensSource(tokenizeText("{a}")), "{a}");
    EXPECT_EQ(tokensSource(tokenizeText("a\\*<  x />::v")), "a*<x/>::v::");

    for (char c : {'|', '[', ']', '{', '}', '<', '>', '*', ':'})
        EXPECT_TRUE(isSpecial(c));
    for (uint32_t c : {uint32_t('a'), uint32_t('\\'), uint32_t('?'), uint32_t('!'), uint32_t('/'), 0x1F600u})
        EXPECT_TRUE(isPlain(c));
}

TEST(ScriptLexer, TokenizeStartsAtItsPositionAndStopsAtZero)
{
    TokenList out;
    tokenize({'a', '*', 'b'}, 1, out);
    EXPECT_EQ(dumpTokens(out), "Star Char(b) ");
    out.clear();
    tokenize({'a', 'b'}, 2, out);
    tokenize({'a', 'b'}, -3, out);
    EXPECT_TRUE(out.empty());
    tokenize({'a', 0, 'b'}, 0, out);
    EXPECT_EQ(dumpTokens(out), "Char(a) ");
    EXPECT_EQ(textLength({'a', 0, 'b'}), 1);
    EXPECT_EQ(textLength({'a', 'b'}), 2);
}

TEST(ScriptLexer, CodepointEncoding)
{
    EXPECT_EQ(codepointToUtf8('A'), "A");
    EXPECT_EQ(codepointToUtf8(0xE9), "\xC3\xA9");
    EXPECT_EQ(codepointToUtf8(0x20AC), "\xE2\x82\xAC");
    EXPECT_EQ(codepointToUtf8(0xFFFF), "\xEF\xBF\xBF");
    EXPECT_EQ(codepointToUtf8(0x10000), "\xF0\x90\x80\x80");
    EXPECT_EQ(codepointToUtf8(0x10FFFF), "\xF4\x8F\xBF\xBF");
    // Beyond what UTF-8 holds.
    EXPECT_EQ(codepointToUtf8(0x110000), "\xEF\xBF\xBD");
    EXPECT_EQ(codepointToUtf8(0xFFFFFFFFu), "\xEF\xBF\xBD");
    EXPECT_EQ(toUtf8({'a', 0xE9, 0x1F600}), "a\xC3\xA9\xF0\x9F\x98\x80");
}

// Sequences cut short by the end or by a NUL give what was gathered and read nothing past it
// (each text is its own exactly sized buffer under AddressSanitizer).
TEST(ScriptLexer, MalformedUtf8StopsAtTheEnd)
{
    const std::string texts[] = {"\xF0", "a\xE2\x82", "\x80", "\xFF", std::string("\xF0\0x", 3), "\xC3"};
    for (const std::string& t : texts)
    {
        const Codepoints cp = decodeText(t);
        EXPECT_LE(cp.size(), t.size());
        const TokenList tokens = tokenizeText(t);
        for (const Token& tok : tokens)
            EXPECT_TRUE(tok.isChar());
    }
    EXPECT_EQ(decodeText("\x80"), (Codepoints{0x80}));
    EXPECT_EQ(decodeText("\xFF"), (Codepoints{0xFF}));
    EXPECT_EQ(decodeText(std::string("\xF0\0x", 3)), (Codepoints{0}));
    EXPECT_EQ(decodeText("\xC3"), (Codepoints{0x03}));
}

// Without escapes, "/>" and "::", the source texts of the tokens are the text.
TEST(ScriptLexer, SourcesGiveTheTextBack)
{
    const char* alphabet[] = {"a", "\xC3\xA9", "\xF0\x9F\x98\x80", "|", "[", "]", "{", "}", "<", ">", "*", ":", "?",
                              "!", " "};
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round)
    {
        std::string s;
        const int n = static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i)
        {
            const char* piece = alphabet[rng() % std::size(alphabet)];
            // Keep "::" and "/>" out: they do not come back as written.
            if ((piece[0] == ':' && !s.empty() && s.back() == ':') ||
                (piece[0] == '>' && !s.empty() && s.back() == '/'))
                continue;
            s += piece;
        }
        EXPECT_EQ(tokensSource(tokenizeText(s)), s) << s;
    }
}

// Unmatched openers each look for a closer; the searches move forward only, so these texts lex
// in linear time (a rescanning lexer takes minutes on them).
TEST(ScriptLexer, UnmatchedOpenersLexInOnePass)
{
    const std::string angles(200000, '<');
    EXPECT_EQ(tokenizeText(angles).size(), angles.size());
    std::string closers;
    for (int i = 0; i < 100000; ++i)
        closers += "</";
    EXPECT_EQ(tokenizeText(closers).size(), closers.size());
    std::string tags;
    for (int i = 0; i < 50000; ++i)
        tags += "<a|";
    tags += ">";
    const TokenList t = tokenizeText(tags);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, TagOpen);
}

} // namespace
