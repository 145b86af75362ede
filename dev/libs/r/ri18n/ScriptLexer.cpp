/*
 * Turns script text into a flat token list and turns tokens back into source or debug text.
 * decodeText converts UTF-8 bytes to code points, tokenize cuts them at the first 0 and hands them
 * to a Scanner, and its step method picks a handler from the current character and the one after
 * it. Each handler appends tokens and returns the position to go on from. The pipe and tag
 * handlers look ahead for a closer through two ForwardFinder objects that live as long as the
 * Scanner. On the way back, tokenSource and dumpTokens index one table by token kind, while
 * appendUtf8 does the encoding for both directions.
 */
#include "ri18n/ScriptLexer.h"

#include "rs/StringUtils.h"

#include <array>

namespace ri18n {
namespace Script {

namespace {

// Exactly these lose a preceding backslash. Backslash is not among them, so two backslashes stay
// two characters.
constexpr uint32_t kSpecials[] = {'|', '[', ']', '{', '}', '<', '>', '*', ':'};
constexpr uint32_t kBackslash = '\\';

// UTF-8 lead bytes and their payload masks.
constexpr uint8_t kFourByteLeadMask = 0xF8;
// The lead values serve both ways: decodeText compares against them, appendUtf8 sets them on the
// top payload bits.
constexpr uint8_t kFourByteLead = 0xF0;
constexpr uint8_t kThreeByteLeadMask = 0xF0;
constexpr uint8_t kThreeByteLead = 0xE0;
constexpr uint8_t kTwoByteLeadMask = 0xE0;
constexpr uint8_t kTwoByteLead = 0xC0;
constexpr uint8_t kContinuationPayload = 0x3F;
constexpr uint8_t kContinuationBits = 0x80;
constexpr int kContinuationShift = 6;
constexpr uint32_t kOneByteLimit = 0x80;
constexpr uint32_t kTwoByteLimit = 0x800;
constexpr uint32_t kThreeByteLimit = 0x10000;
constexpr uint32_t kLastCodepoint = 0x10FFFF;
constexpr uint32_t kReplacement = 0xFFFD;

struct KindText
{
    // Null for the kinds tokenSource builds in its switch. Making a std::string from null is
    // undefined, so a new kind with null here needs its own case there.
    const char* source;
    const char* debug;
};

// Source and debug texts of the kinds without payload (the others are built in code).
constexpr std::array<KindText, TokenKindCount> kKindTexts = {{
    {nullptr, "Char"},
    {"|", "Pipe "},
    {nullptr, "Literal"},
    {"{", "AccOpen "},
    {"{?", "AccCondOpen "},
    {"}", "AccClose "},
    {nullptr, "TagOpen"},
    {nullptr, "TagClose"},
    {nullptr, "TagSelfClosed"},
    {"[", "BrackOpen "},
    {"]", "BrackClose "},
    {"[?", "BrackCondOpen "},
    {"[!", "BrackImportantOpen "},
    {"*", "Star "},
    {"**", "DoubleStar "},
    {"::", "DoubleSemiColon "},
    {"[>", "BrackPosOpen "},
}};
static_assert(kKindTexts.size() == TokenKindCount, "one row per token kind");

// Guards the indexing of kKindTexts; a TokenKind can hold any int32_t value, negative ones
// included.
bool validKind(int32_t kind)
{
    return kind >= 0 && kind < TokenKindCount;
}

// The first index at or after a position that holds one code point, with forward-only rescans:
// once a search found nothing past some point, later searches from further on answer at once.
class ForwardFinder
{
public:
    ForwardFinder(const Codepoints& text, int length, uint32_t wanted)
        : m_text(text), m_length(length), m_wanted(wanted)
    {
    }

    // -1 when there is none.
    int find(int from)
    {
        // Searches again only if the start lies before the searched stretch or beyond the cached
        // hit. In "<<<" the first search, from 1, finds nothing, so those from 2 and 3 return -1
        // without reading the text.
        if (from < m_searchedFrom || (m_found >= 0 && m_found < from))
        {
            m_searchedFrom = from;
            m_found = -1;
            int i = from;
            while (i < m_length && m_text[i] != m_wanted)
                ++i;
            m_found = i < m_length ? i : -1;
        }
        return m_found;
    }

private:
    const Codepoints& m_text;
    int m_length;
    uint32_t m_wanted;
    // Larger than any real start, so the first find always searches.
    int m_searchedFrom = INT32_MAX;
    int m_found = -1;
};

// Every step moves at least one position forward, which is what ends the loop in run. The text and
// the output list are held by reference and must outlive the scanner.
class Scanner
{
public:
    Scanner(const Codepoints& cp, int length, TokenList& out)
        : m_cp(cp), m_length(length), m_out(out), m_closeAngle(cp, length, '>'), m_pipe(cp, length, '|')
    {
    }

    void run(int p)
    {
        while (p < m_length)
            p = step(p);
    }

private:
    bool nextIs(int p, uint32_t c) const { return p + 1 < m_length && m_cp[p + 1] == c; }

    void emit(TokenKind kind) { m_out.push_back(Token{kind, 0, {}}); }
    void emitText(TokenKind kind, std::string text) { m_out.push_back(Token{kind, 0, std::move(text)}); }
    void emitChar(uint32_t c) { m_out.push_back(Token{Char, c, {}}); }

    // Both ends are inclusive; last below first gives an empty string, which is how "||" and "<>"
    // get an empty payload.
    std::string range(int first, int last) const
    {
        std::string s;
        for (int i = first; i <= last; ++i)
            appendUtf8(s, m_cp[i]);
        return s;
    }

    // Returns the next position; m_length stops the scan.
    int step(int p)
    {
        const uint32_t c = m_cp[p];
        switch (c)
        {
        case '*':
            // The longer form is tried first, so "***" becomes DoubleStar, then Star.
            if (nextIs(p, '*'))
            {
                emit(DoubleStar);
                return p + 2;
            }
            emit(Star);
            return p + 1;
        case ':':
            if (nextIs(p, ':'))
                return variable(p);
            emitChar(c);
            return p + 1;
        case '<': return nextIs(p, '/') ? closingTag(p) : openingTag(p);
        case '[':
            if (nextIs(p, '>') || nextIs(p, '?') || nextIs(p, '!'))
            {
                const uint32_t n = m_cp[p + 1];
                emit(n == '>' ? BrackPosOpen : n == '?' ? BrackCondOpen : BrackImportantOpen);
                return p + 2;
            }
            emit(BrackOpen);
            return p + 1;
        case ']': emit(BrackClose); return p + 1;
        case '}': emit(AccClose); return p + 1;
        case '{':
            if (nextIs(p, '?'))
            {
                emit(AccCondOpen);
                return p + 2;
            }
            emit(AccOpen);
            return p + 1;
        case kBackslash:
            // The escaped character becomes a Char token and so never opens or closes anything:
            // "\*" gives a plain star. A backslash before anything else, or at the end, is kept as
            // a character.
            if (p + 1 < m_length && isSpecial(m_cp[p + 1]))
            {
                emitChar(m_cp[p + 1]);
                return p + 2;
            }
            emitChar(c);
            return p + 1;
        case '|': return pipeScript(p);
        default: emitChar(c); return p + 1;
        }
    }

    // The name ends at the first ":" after the opening pair; a single closing colon ends it too,
    // and the character after it is kept.
    int variable(int p)
    {
        emit(DoubleSemiColon);
        int c = p + 2;
        while (c < m_length && m_cp[c] != ':')
            ++c;
        // Runs to the end of the text if no colon follows, and the closing token is still emitted,
        // so the parser finds a pair. In "::a:b" the name is "a" and scanning resumes at "b".
        emitText(Literal, range(p + 2, c - 1));
        emit(DoubleSemiColon);
        if (c >= m_length)
            return m_length;
        return nextIs(c, ':') ? c + 2 : c + 1;
    }

    int closingTag(int p)
    {
        const int f = m_closeAngle.find(p + 2);
        if (f < 0)
        {
            // Only the "<" is consumed; the "/" and what follows are scanned as ordinary input.
            emitChar('<');
            return p + 1;
        }
        emitText(TagClose, range(p + 2, f - 1));
        return f + 1;
    }

    int openingTag(int p)
    {
        const int h = m_closeAngle.find(p + 1);
        if (h < 0)
        {
            emitChar('<');
            return p + 1;
        }
        // For "<>" this reads the "<" itself, so h - 1 never falls before the tag.
        if (m_cp[h - 1] == '/')
        {
            // Trims blanks between the brackets and the slash: "<br />" gives "br", the exact text
            // the parser compares for a line break. With nothing but blanks, first passes last and
            // the text is empty.
            int first = p + 1;
            int last = h - 2;
            while (first <= last && rs::isBlank(static_cast<int>(m_cp[first])))
                ++first;
            while (last >= first && rs::isBlank(static_cast<int>(m_cp[last])))
                --last;
            emitText(TagSelfClosed, range(first, last));
        }
        else
            emitText(TagOpen, range(p + 1, h - 1));
        return h + 1;
    }

    int pipeScript(int p)
    {
        const int g = m_pipe.find(p + 1);
        if (g < 0)
        {
            emitChar('|');
            return p + 1;
        }
        // The content is copied raw, so brackets or stars inside stay in the Literal. Scanning
        // resumes after the closing pipe, which therefore cannot open the next script.
        emit(Pipe);
        emitText(Literal, range(p + 1, g - 1));
        emit(Pipe);
        return g + 1;
    }

    const Codepoints& m_cp;
    const int m_length;
    TokenList& m_out;
    ForwardFinder m_closeAngle;
    ForwardFinder m_pipe;
};

} // namespace

std::string Token::utf8() const
{
    // Tags and literals give an empty string here, although they carry text.
    return kind == Char ? codepointToUtf8(codepoint) : std::string();
}

bool isSpecial(uint32_t codepoint)
{
    for (const uint32_t s : kSpecials)
    {
        if (s == codepoint)
            return true;
    }
    return false;
}

bool isPlain(uint32_t codepoint)
{
    return !isSpecial(codepoint);
}

Codepoints decodeText(const std::string& text)
{
    Codepoints out;
    // A code point takes at least one byte, so the byte count is an upper bound.
    out.reserve(text.size());
    // Plain char may be signed; without the cast, bytes from 0x80 up would turn into huge code
    // points.
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && byteAt(i) != 0)
    {
        // The bytes E2 82 AC start with payload 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 =
        // 8364, which is U+20AC. A byte matching no lead pattern, such as a stray 0x80, becomes a
        // code point of its own value.
        const uint8_t lead = byteAt(i++);
        int follow = 0;
        uint32_t cp = lead;
        if ((lead & kFourByteLeadMask) == kFourByteLead)
        {
            follow = 3;
            cp = lead & static_cast<uint8_t>(~kFourByteLeadMask);
        }
        else if ((lead & kThreeByteLeadMask) == kThreeByteLead)
        {
            follow = 2;
            cp = lead & static_cast<uint8_t>(~kThreeByteLeadMask);
        }
        else if ((lead & kTwoByteLeadMask) == kTwoByteLead)
        {
            follow = 1;
            cp = lead & static_cast<uint8_t>(~kTwoByteLeadMask);
        }
        // Following bytes are taken as they come, up to the terminator.
        for (; follow > 0 && i < n && byteAt(i) != 0; --follow)
            cp = (cp << kContinuationShift) | (byteAt(i++) & kContinuationPayload);
        out.push_back(cp);
    }
    return out;
}

TokenList tokenizeText(const std::string& text)
{
    TokenList out;
    const Codepoints cp = decodeText(text);
    // An estimate, not a limit: "||" yields three tokens from two code points.
    out.reserve(cp.size());
    tokenize(cp, 0, out);
    return out;
}

void tokenize(const Codepoints& text, int start, TokenList& out)
{
    // A 0 can occur inside the vector, since the bytes C0 80 decode to 0; lexing stops there.
    const int length = textLength(text);
    if (start < 0 || start >= length)
        return;
    Scanner(text, length, out).run(start);
}

std::string tokenSource(const Token& token)
{
    switch (token.kind)
    {
    case Char: return codepointToUtf8(token.codepoint);
    // The delimiters are tokens of their own, so Pipe, Literal, Pipe joins back to "|a|".
    case Literal: return token.text;
    case TagOpen: return "<" + token.text + ">";
    case TagClose: return "</" + token.text + ">";
    case TagSelfClosed: return "<" + token.text + "/>";
    default: return validKind(token.kind) ? kKindTexts[token.kind].source : "ERR";
    }
}

// Lexing the result again may give other tokens: an escaped star comes back as a bare "*", which
// lexes as Star.
std::string tokensSource(const TokenList& tokens)
{
    std::string out;
    for (const Token& t : tokens)
        out += tokenSource(t);
    return out;
}

std::string dumpTokens(const TokenList& tokens)
{
    std::string out;
    for (const Token& t : tokens)
    {
        // Unknown kinds are left out here, whereas tokenSource writes "ERR" for them.
        if (!validKind(t.kind))
            continue;
        out += kKindTexts[t.kind].debug;
        switch (t.kind)
        {
        case Char: out += "(" + codepointToUtf8(t.codepoint) + ") "; break;
        case Literal:
        case TagOpen:
        case TagClose:
        case TagSelfClosed: out += "(" + t.text + ") "; break;
        default: break;
        }
    }
    return out;
}

int findToken(const TokenList& tokens, int from, const Token& wanted)
{
    // A negative start searches the whole list; one past the end skips the loop and gives -1.
    if (from < 0)
        from = 0;
    for (size_t i = static_cast<size_t>(from); i < tokens.size(); ++i)
    {
        // Char tokens from the lexer have empty text, so a wanted Char with empty text matches the
        // first of them, whatever its character.
        if (tokens[i].matches(wanted))
            return static_cast<int>(i);
    }
    return -1;
}

void appendUtf8(std::string& out, uint32_t c)
{
    constexpr int kShift12 = 2 * kContinuationShift;
    constexpr int kShift18 = 3 * kContinuationShift;
    // Keeps the low six bits, so callers only shift.
    const auto cont = [](uint32_t v) { return static_cast<char>(kContinuationBits | (v & kContinuationPayload)); };
    // Must come before the length choice: the four-byte lead has room for three payload bits,
    // which larger values would overrun. Surrogates are not replaced; 0xD800 takes the three-byte
    // form.
    if (c > kLastCodepoint)
        c = kReplacement;
    if (c < kOneByteLimit)
        out += static_cast<char>(c);
    else if (c < kTwoByteLimit)
    {
        out += static_cast<char>(kTwoByteLead | (c >> kContinuationShift));
        out += cont(c);
    }
    else if (c < kThreeByteLimit)
    {
        out += static_cast<char>(kThreeByteLead | (c >> kShift12));
        out += cont(c >> kContinuationShift);
        out += cont(c);
    }
    else
    {
        out += static_cast<char>(kFourByteLead | (c >> kShift18));
        out += cont(c >> kShift12);
        out += cont(c >> kContinuationShift);
        out += cont(c);
    }
}

std::string codepointToUtf8(uint32_t codepoint)
{
    std::string s;
    appendUtf8(s, codepoint);
    return s;
}

// Encodes the whole vector and does not stop at a 0, unlike the lexer.
std::string toUtf8(const Codepoints& codepoints)
{
    std::string s;
    for (const uint32_t c : codepoints)
        appendUtf8(s, c);
    return s;
}

int textLength(const Codepoints& text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == 0)
            return static_cast<int>(i);
    }
    return static_cast<int>(text.size());
}

} // namespace Script
} // namespace ri18n
