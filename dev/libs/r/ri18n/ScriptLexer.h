#pragma once
// The lexer of the dialogue script language (dialogue lines, UI texts and rich-text markup):
// plain text with "*" / "**" emphasis, <tags>, events in "[", "[?", "[!", "[>", "{", "{?" closed
// by "]" or "}", |pipe scripts| and ::variables::. The text becomes a flat token list that the
// parser folds into a tree. Lexing never fails: whatever opens nothing is plain characters.
//
// Every search of a closer (">", "|", ":") moves forward only, so a text of any length lexes in
// one pass, without rescans for unmatched openers.

#include <cstdint>
#include <string>
#include <vector>

namespace ri18n {
namespace Script {

enum TokenKind : int32_t
{
    Char = 0,
    Pipe = 1,
    Literal = 2,
    AccOpen = 3,
    AccCondOpen = 4,
    AccClose = 5,
    TagOpen = 6,
    TagClose = 7,
    TagSelfClosed = 8,
    BrackOpen = 9,
    BrackClose = 10,
    BrackCondOpen = 11,
    BrackImportantOpen = 12,
    Star = 13,
    DoubleStar = 14,
    DoubleSemiColon = 15,
    BrackPosOpen = 16,
    TokenKindCount = 17,
};

struct Token
{
    TokenKind kind = Char;
    // The character of a Char token, 0 for every other kind.
    uint32_t codepoint = 0;
    // The payload of Literal and the three tag kinds (UTF-8), empty otherwise.
    std::string text;

    bool isChar() const { return kind == Char; }
    uint32_t codepointOf() const { return kind == Char ? codepoint : 0; }
    std::string utf8() const;
    // Kind and text; the codepoint is not compared.
    bool matches(const Token& other) const { return kind == other.kind && text == other.text; }
};

using TokenList = std::vector<Token>;
using Codepoints = std::vector<uint32_t>;

// "|[]{}<>*:".
bool isSpecial(uint32_t codepoint);
bool isPlain(uint32_t codepoint);

// Decodes the text up to its first NUL byte and lexes it from the start.
TokenList tokenizeText(const std::string& text);
// Appends the tokens of the code points from start on (nothing when start is not below the
// text's length).
void tokenize(const Codepoints& text, int start, TokenList& out);

// The source text of a token ("ERR" for a kind outside the list) and of a whole list. For lists
// of the lexer this is the text again, except that escapes lose their backslash, self-closed
// tags the blanks around their text and variable references always end in "::".
std::string tokenSource(const Token& token);
std::string tokensSource(const TokenList& tokens);
// Debug texts ("Char(a) Star "...), for developer display.
std::string dumpTokens(const TokenList& tokens);
// The first token at or after from matching wanted; -1 when none or from is out of range.
int findToken(const TokenList& tokens, int from, const Token& wanted);

// UTF-8 of code points; a value UTF-8 cannot hold (above U+10FFFF) gives U+FFFD.
std::string toUtf8(const Codepoints& codepoints);
std::string codepointToUtf8(uint32_t codepoint);
void appendUtf8(std::string& out, uint32_t codepoint);
// The index of the first 0 code point, or the size.
int textLength(const Codepoints& text);
// The code points of a UTF-8 text up to its first NUL byte. Nothing is validated; a sequence cut
// short by the end gives the bits gathered so far, and nothing past the end is read.
Codepoints decodeText(const std::string& text);

} // namespace Script
} // namespace ri18n
