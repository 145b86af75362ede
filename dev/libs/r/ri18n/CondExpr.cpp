/*
 * Turns the text of a condition into tokens and the tokens into a tree of CondNode objects, and
 * offers a name search and ImGui dumps over the result. The constructor runs the lexer, and
 * parse() must follow before root is set; create() does both. The two parse methods call each
 * other and pass a cursor, the index of the next unread token, through every level. A refusal is
 * recorded in m_error, which makes the open levels run out and leaves root null. Nodes point at
 * entries of the tokens member, so that vector must stay unchanged for as long as the tree is
 * used.
 */
#include "ri18n/CondExpr.h"

#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace ri18n {

namespace {

// Indexed by the numeric value of Tk, so the order must follow the enum. The assertion below
// checks the count and would not notice two swapped names.
constexpr const char* kTkNames[] = {
    "Tk::None",       "Tk::ParOpen", "Tk::ParClose",   "Tk::QuestionMark", "Tk::ExclamationMark",
    "Tk::Comma",      "Tk::Colon",   "Tk::Identifier", "Tk::String",       "Tk::Float",
    "Tk::Int",        "Tk::Str",     "Tk::LogicalOr",  "Tk::LogicalAnd",   "Tk::BitwiseOr",
    "Tk::BitwiseAnd", "Tk::Gt",      "Tk::Ge",         "Tk::Lt",           "Tk::Le",
    "Tk::Eq",         "Tk::NEq",     "Tk::True",       "Tk::False",        "Tk::OpPlus",
    "Tk::OpMinus",    "Tk::OpMul",   "Tk::OpDiv",
};
static_assert(std::size(kTkNames) == static_cast<size_t>(Tk::Count), "one dump name per token kind");

struct FlagName
{
    uint8_t bit;
    const char* name;
};
// The dump's order; the shared bit is printed under both of its names.
constexpr FlagName kFlagNames[] = {
    {Cond::Expr, "Cond::Expr"},
    {Cond::Funcall, "Cond::Funcall"},
    {Cond::ControlUnary, "Cond::ControlUnary"},
    {Cond::ControlBinary, "Cond::ControlBinary"},
    {Cond::ControlTernary, "Cond::ControlTernary"},
    {Cond::Seq, "Cond::Seq"},
};

// Words share their kinds with the signs: "and" gives the same token as "&&", and "or" the same as
// "||".
struct Keyword
{
    const char* word;
    Tk kind;
};
// Tried in this order.
constexpr Keyword kKeywords[] = {
    {"true", Tk::True},
    {"false", Tk::False},
    {"and", Tk::LogicalAnd},
    {"or", Tk::LogicalOr},
};

bool isLexBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The signs + - * / & | and ':' do not end a name, so "a+b" is one Identifier while "a + b" is
// three tokens. Every character listed here is consumed by run() before it calls name(), which is
// why a name has at least one character and the lexer cannot stall.
bool endsName(char c)
{
    return c == '\0' || isLexBlank(c) || c == ',' || c == '!' || c == '(' || c == ')' || c == '<' || c == '=' ||
           c == '>';
}

// Gives the same number whether plain char is signed or not: byte 0xC3 becomes -61.
int signedByte(char c)
{
    return static_cast<int>(static_cast<signed char>(c));
}

// A keyword ends where an identifier cannot go on, so "(a || true)" reads the keyword.
const Keyword* keywordAt(const char* p)
{
    for (const Keyword& k : kKeywords)
    {
        const size_t n = strlen(k.word);
        // The prefix match has to come first: it proves that p[n] lies within the text, at worst
        // on its terminator. The second test keeps "order" from being read as "or".
        if (rs::strStartsWithNoCase(p, k.word) && !rs::isIdentChar(static_cast<unsigned char>(p[n])))
            return &k;
    }
    return nullptr;
}

// Reads the text from left to right, with p as the offset of the next unread character, and
// appends to the caller's vector. Tokens found before a failure stay in that vector.
struct Lexer
{
    const char* text;
    size_t p = 0;
    TokenVec& out;

    void push(Tk kind, size_t length)
    {
        Token t;
        t.kind = kind;
        out.push_back(std::move(t));
        p += length;
    }

    // Two-character operator when the next character is second, else the one-character one.
    void pushPair(char second, Tk pair, Tk single)
    {
        // Looking one character ahead stays in bounds, because text[p] is not the terminator.
        if (text[p + 1] == second)
            push(pair, 2);
        else
            push(single, 1);
    }

    // An Int, a Float, or false when no number stands at p.
    bool number()
    {
        const char* at = text + p;
        const char* argEnd = rs::strSkipToArgEnd(at);
        // The word serves only to choose between Int and Float. The parse itself runs on the
        // original text, since the new p is computed from where end points in it.
        const std::string word(at, argEnd);
        const char* end = at;
        Token t;
        if (word.find_first_of(".%") == std::string::npos && rs::strIsInteger(word.c_str()))
        {
            t.kind = Tk::Int;
            t.value.i = rs::strParseInt(at, 0, &end);
        }
        else
        {
            // Any real number, zero included ("hp > 0.0" compares with 0).
            const double v = rs::strParseDouble(at, 0.0, &end);
            // Nothing was pushed and p has not moved, so run() can still treat the character as
            // part of a name or skip it.
            if (end == at)
                return false;
            t.kind = Tk::Float;
            t.value.f = v;
        }
        out.push_back(std::move(t));
        p = static_cast<size_t>(end - text);
        return true;
    }

    void name()
    {
        size_t e = p;
        while (!endsName(text[e]))
            ++e;
        Token t;
        t.kind = Tk::Identifier;
        t.text.assign(text + p, e - p);
        out.push_back(std::move(t));
        p = e;
    }

    // False when a string has no closing quote.
    bool run()
    {
        while (const char c = text[p])
        {
            if (isLexBlank(c))
            {
                ++p;
                continue;
            }
            // Tested only where a token starts. In "for" the test fails at the 'f' and name()
            // takes the whole word, so the "or" inside is not seen.
            if (const Keyword* k = keywordAt(text + p))
            {
                push(k->kind, strlen(k->word));
                continue;
            }
            switch (c)
            {
            case '!': pushPair('=', Tk::NEq, Tk::ExclamationMark); continue;
            case '&': pushPair('&', Tk::LogicalAnd, Tk::BitwiseAnd); continue;
            case '|': pushPair('|', Tk::LogicalOr, Tk::BitwiseOr); continue;
            case '<': pushPair('=', Tk::Le, Tk::Lt); continue;
            case '>': pushPair('=', Tk::Ge, Tk::Gt); continue;
            // A single '=' also means equality: "a = b" and "a == b" give the same tokens.
            case '=': pushPair('=', Tk::Eq, Tk::Eq); continue;
            case '(': push(Tk::ParOpen, 1); continue;
            case ')': push(Tk::ParClose, 1); continue;
            case '*': push(Tk::OpMul, 1); continue;
            case '+': push(Tk::OpPlus, 1); continue;
            case ',': push(Tk::Comma, 1); continue;
            case '-': push(Tk::OpMinus, 1); continue;
            case '/': push(Tk::OpDiv, 1); continue;
            case ':': push(Tk::Colon, 1); continue;
            case '"':
            {
                // There is no escape character: the next quote ends the string, and an empty body
                // is allowed.
                const char* close = strchr(text + p + 1, '"');
                if (!close)
                    return false;
                Token t;
                t.kind = Tk::String;
                t.text.assign(text + p + 1, close);
                out.push_back(std::move(t));
                p = static_cast<size_t>(close - text) + 1;
                continue;
            }
            default: break;
            }
            // A sign is not part of a number: "-5" gives OpMinus and then Int 5.
            if (((c >= '0' && c <= '9') || c == '.' || c == '%') && number())
                continue;
            // A special character that no case above claimed is skipped without a token or an
            // error.
            if (!rs::isNotSpecialChar(signedByte(c)))
            {
                ++p;
                continue;
            }
            name();
        }
        return true;
    }
};

// Counts the parse levels open; past the cap the whole text is refused.
class DepthGuard
{
public:
    explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& m_depth;
};

// Deepest path from the node, walked without recursion; stops counting past limit.
int treeDepth(const CondNode* root, int limit)
{
    struct Item
    {
        const CondNode* node;
        int depth;
    };
    std::vector<Item> stack{{root, 1}};
    int deepest = 0;
    while (!stack.empty())
    {
        const Item it = stack.back();
        stack.pop_back();
        if (!it.node)
            continue;
        deepest = std::max(deepest, it.depth);
        if (deepest > limit)
            return deepest;
        stack.push_back({it.node->test, it.depth + 1});
        stack.push_back({it.node->first, it.depth + 1});
        stack.push_back({it.node->second, it.depth + 1});
        for (const CondNode* a : it.node->args)
            stack.push_back({a, it.depth + 1});
    }
    return deepest;
}

} // namespace

const char* tkName(Tk kind)
{
    const size_t i = static_cast<size_t>(kind);
    return i < std::size(kTkNames) ? kTkNames[i] : "Tk::?";
}

bool isOperator(Tk kind)
{
    // Two ranges, because True and False sit between the comparisons and the arithmetic kinds. A
    // new operator kind must fall inside one of them, or the parser will pass over it.
    const int k = static_cast<int>(kind);
    return (k >= static_cast<int>(Tk::LogicalOr) && k <= static_cast<int>(Tk::NEq)) ||
           (k >= static_cast<int>(Tk::OpPlus) && k <= static_cast<int>(Tk::OpDiv));
}

const Token& Token::none()
{
    // Never destroyed: trees evaluated while the program ends still point at it.
    static const Token* const s_none = new Token();
    return *s_none;
}

void Token::im() const
{
    ImGui::TextUnformatted(tkName(kind));
    // The kind tells which member of the union was written, so the number is read only under its
    // own kind.
    switch (kind)
    {
    case Tk::Identifier:
    case Tk::String:
        ImGui::SameLine();
        ImGui::TextUnformatted(text.c_str());
        break;
    case Tk::Float:
        ImGui::SameLine();
        ImGui::Text("%f", value.f);
        break;
    case Tk::Int:
        ImGui::SameLine();
        ImGui::Text("%d", value.i);
        break;
    default: break;
    }
}

// Recursion is bounded for a tree reached from root, since parse() refuses one deeper than
// kMaxNesting.
void CondNode::im() const
{
    for (const FlagName& f : kFlagNames)
        if (has(f.bit))
            ImGui::TextUnformatted(f.name);
    token->im();
    ImGui::Indent();
    if (first)
        first->im();
    if (second)
        second->im();
    for (const CondNode* a : args)
        if (a)
            a->im();
    ImGui::Unindent();
}

// The caller owns the result. A refused text still gives an object, with a null root and the
// reason in error().
CondExpr* CondExpr::create(const char* text)
{
    CondExpr* e = new CondExpr(text);
    e->parse();
    return e;
}

CondExpr::CondExpr(const char* text_) : text(text_)
{
    bool ok = true;
    // The text member is already set here, because fail() prints it. After a failure the earlier
    // tokens are kept for imTokens(), but parse() will not use them.
    tokens = tokenize(text_, &ok);
    if (!ok)
        fail("unterminated string");
}

CondExpr::~CondExpr() = default;

TokenVec CondExpr::tokenize(const char* text, bool* ok)
{
    TokenVec out;
    bool terminated = true;
    if (text && *text)
    {
        Lexer lexer{text, 0, out};
        terminated = lexer.run();
    }
    if (ok)
        *ok = terminated;
    return out;
}

CondNode* CondExpr::newNode(const Token* token)
{
    // Each node is allocated on its own, so the raw pointers between nodes stay valid when m_nodes
    // grows.
    m_nodes.push_back(std::make_unique<CondNode>());
    CondNode* n = m_nodes.back().get();
    n->token = token;
    return n;
}

// The token is shared but the node is new each time, because parseSequence may write operands and
// flags into the node it receives.
CondNode* CondExpr::placeholder()
{
    return newNode(&Token::none());
}

void CondExpr::fail(const std::string& reason)
{
    // The first reason wins. Levels that are still open may call this again, and those calls
    // neither replace the reason nor report twice.
    if (!m_error.empty())
        return;
    m_error = reason;
    traceError(("condition refused (" + reason + "): " + text.cpp_str()).c_str());
}

void CondExpr::parse()
{
    // Cleared before the nodes are freed, so root never points at a destroyed node. An earlier
    // refusal is permanent: calling parse() again leaves the tree empty. A text without tokens is
    // not refused and gets a single placeholder as its root.
    root = nullptr;
    m_nodes.clear();
    if (!m_error.empty())
        return;
    int cursor = 0;
    CondNode* tree = parseSequence(0, cursor);
    // The level counter misses long flat chains, because parseSequence builds them in a loop. Each
    // operator in "a or b or c" adds one level to the tree, so 255 of them give depth 256 and
    // pass, while 256 give 257 and are refused.
    if (m_error.empty() && treeDepth(tree, kMaxNesting) > kMaxNesting)
        fail("nested deeper than " + std::to_string(kMaxNesting));
    if (!m_error.empty())
    {
        m_nodes.clear();
        return;
    }
    root = tree;
}

// Reads one operand or one prefix form starting at index and leaves cursor on the next unread
// token. When index is within the tokens, cursor ends up beyond it, and the loops of the callers
// rely on that to finish. The result is never null: a missing operand, as after "a or", becomes a
// placeholder.
CondNode* CondExpr::parsePrimary(int index, int& cursor)
{
    const int n = static_cast<int>(tokens.size());
    DepthGuard guard(m_depth);
    if (m_depth > kMaxNesting)
        fail("nested deeper than " + std::to_string(kMaxNesting));
    if (!m_error.empty())
    {
        // Moving the cursor to the end stops the loops of all open levels. The partial nodes are
        // freed by parse().
        cursor = n;
        return placeholder();
    }
    if (index >= n)
    {
        cursor = index;
        return placeholder();
    }
    const Token& t = tokens[index];
    switch (t.kind)
    {
    case Tk::ParOpen:
    {
        // The group keeps a node of its own without the ControlBinary flag. This is what stops
        // parseSequence from taking it apart: in "(2 + 3) * 4" the '*' gets the whole group as its
        // left operand.
        CondNode* group = newNode(&t);
        group->first = parseSequence(index + 1, cursor);
        return group;
    }
    case Tk::ParClose: cursor = index + 1; return placeholder();
    case Tk::ExclamationMark:
    {
        CondNode* node = newNode(&t);
        node->flags |= Cond::ControlUnary;
        // Takes a single operand, so "!a and b" means "(!a) and b".
        node->first = parsePrimary(index + 1, cursor);
        return node;
    }
    case Tk::Identifier:
        if (index + 1 < n && tokens[index + 1].kind == Tk::ParOpen)
        {
            CondNode* call = newNode(&t);
            call->flags |= Cond::Funcall;
            int j = index + 2;
            while (j < n)
            {
                if (tokens[j].kind == Tk::ParClose)
                {
                    ++j;
                    break;
                }
                // An argument is one primary, not a sequence: "f((1 + 2))" passes one argument,
                // whereas "f(1 + 2)" passes two, the 1 and a '+' node without a left operand. The
                // comma is optional, and a call whose ')' is missing keeps the arguments read so
                // far.
                call->args.push_back(parsePrimary(j, j));
                if (j < n && tokens[j].kind == Tk::Comma)
                    ++j;
            }
            cursor = std::min(j, n);
            return call;
        }
        [[fallthrough]];
    case Tk::String:
    case Tk::Float:
    case Tk::Int:
    case Tk::Str:
    case Tk::True:
    case Tk::False: cursor = index + 1; return newNode(&t);
    case Tk::Comma:
    {
        CondNode* node = newNode(&t);
        node->flags |= Cond::Funcall;
        node->first = parsePrimary(index + 1, cursor);
        // The token after the operand goes with it.
        cursor = std::min(cursor + 1, n);
        return node;
    }
    case Tk::QuestionMark:
    {
        CondNode* node = newNode(&t);
        node->flags |= Cond::ControlTernary;
        node->test = parsePrimary(index + 1, cursor);
        node->first = parsePrimary(cursor, cursor);
        if (cursor < n && tokens[cursor].kind == Tk::Colon)
            node->second = parsePrimary(cursor + 1, cursor);
        cursor = std::min(cursor + 1, n);
        return node;
    }
    default: break;
    }
    if (isOperator(t.kind))
    {
        CondNode* node = newNode(&t);
        node->flags |= Cond::ControlBinary;
        // Only the right operand is read here. The left one stays null until parseSequence fills
        // it in, and remains null for a leading sign as in "-5".
        node->second = parsePrimary(index + 1, cursor);
        return node;
    }
    // None, Colon: passed over.
    cursor = index + 1;
    return placeholder();
}

// Folds what follows the first operand into a growing tree, up to the end of the tokens or a
// closing ')'.
CondNode* CondExpr::parseSequence(int index, int& cursor)
{
    const int n = static_cast<int>(tokens.size());
    CondNode* result = parsePrimary(index, cursor);
    while (cursor < n)
    {
        // A ')' here ends the innermost sequence.
        if (tokens[cursor].kind == Tk::ParClose)
        {
            ++cursor;
            break;
        }
        CondNode* q = parsePrimary(cursor, cursor);
        if (q->has(Cond::Funcall))
        {
            // "a, b" evaluates b, then calls a.
            result->second = result->first;
            result->first = q->first;
            result->flags |= Cond::Funcall;
        }
        else if (q->has(Cond::ControlBinary))
        {
            const Tk op = q->token->kind;
            // Here '*' and '/' take over the right operand of the operator at the top of the tree.
            // For "2 + 3 * 4" the result is first 2 + 3; the '*' node then takes 3 as its left
            // operand and becomes the right operand of '+', giving 2 + (3 * 4). Other operators
            // wrap the whole result instead.
            if ((op == Tk::OpMul || op == Tk::OpDiv) && result->has(Cond::ControlBinary))
            {
                q->first = result->second;
                result->second = q;
            }
            else
            {
                q->first = result;
                result = q;
            }
        }
        // Any other node is dropped.
    }
    return result;
}

bool CondExpr::mentions(const char* name) const
{
    return root && name && mentionsNode(root, name);
}

// Flags are tested before the token, since they tell which children hold operands. "gold >= 10"
// mentions gold, but "has(gold)" does not, and neither does a comma sequence, which carries the
// same flag as a call. Null operands and placeholders match nothing.
bool CondExpr::mentionsNode(const CondNode* node, const char* name) const
{
    if (!node)
        return false;
    if (node->has(Cond::ControlUnary))
        return mentionsNode(node->first, name);
    if (node->has(Cond::ControlBinary))
        return mentionsNode(node->first, name) || mentionsNode(node->second, name);
    if (node->has(Cond::ControlTernary))
        return mentionsNode(node->test, name) || mentionsNode(node->first, name) || mentionsNode(node->second, name);
    if (node->has(Cond::Funcall))
        return false;
    switch (node->token->kind)
    {
    case Tk::ParOpen: return mentionsNode(node->first, name);
    case Tk::Identifier:
    case Tk::String: return rs::strEqualsNoCase(node->token->text, name);
    default: return false;
    }
}

void CondExpr::im() const
{
    if (!root)
    {
        ImGui::TextUnformatted(("Cannot parse " + text.cpp_str()).c_str());
        return;
    }
    ImGui::TextUnformatted(text.c_str());
    ImGui::Indent();
    root->im();
    ImGui::Unindent();
}

// Needs no tree, so it also works for a refused text, where it shows the tokens that were read.
void CondExpr::imTokens() const
{
    for (const Token& t : tokens)
        t.im();
}

} // namespace ri18n
