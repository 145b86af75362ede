#pragma once
// Trigger conditions of dialogue lines ("met_guard and gold >= 10"): the lexer, the parser into
// a tree and the queries and dumps of that tree. Evaluation is in ri18n/CondEval.h.
//
// The grammar is small and unusual on purpose (sheets were written against it): one precedence
// level applied left to right, except that '*' and '/' take the right operand of the operator
// before them; so "a or b and c" is "(a or b) and c" and "a / b / c" is "a / (b / c)".
//
// A text that cannot be compiled (an unterminated string, a nesting deeper than kMaxNesting) is
// reported once and gets no tree: it evaluates to false and never to a partial reading.

#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ri18n {

class CondContext;

enum class Tk : uint8_t
{
    None = 0,
    ParOpen = 1,
    ParClose = 2,
    QuestionMark = 3,
    ExclamationMark = 4,
    Comma = 5,
    Colon = 6,
    Identifier = 7,
    String = 8,
    Float = 9,
    Int = 10,
    Str = 11,
    LogicalOr = 12,
    LogicalAnd = 13,
    BitwiseOr = 14,
    BitwiseAnd = 15,
    Gt = 16,
    Ge = 17,
    Lt = 18,
    Le = 19,
    Eq = 20,
    NEq = 21,
    True = 22,
    False = 23,
    OpPlus = 24,
    OpMinus = 25,
    OpMul = 26,
    OpDiv = 27,
    Count = 28,
};

// The name the dumps print for a kind ("Tk::Identifier").
const char* tkName(Tk kind);
// Kinds 12 to 21 and 24 to 27.
bool isOperator(Tk kind);

struct Token
{
    Tk kind = Tk::None;
    // A double for Float, a signed 32-bit integer for Int, zero otherwise.
    union Value
    {
        double f;
        int32_t i;
    } value{};
    // The name of an Identifier, the body of a String, empty otherwise.
    std::string text;

    // The shared token of placeholder nodes.
    static const Token& none();

    // The kind's name, then the text or the number on the same line.
    void im() const;
};

// Node flag bits.
namespace Cond {
constexpr uint8_t Expr = 0x01;
constexpr uint8_t ControlUnary = 0x02;
constexpr uint8_t ControlBinary = 0x04;
constexpr uint8_t ControlTernary = 0x08;
// One bit under two names: a call with arguments, or a comma sequence.
constexpr uint8_t Funcall = 0x10;
constexpr uint8_t Seq = 0x10;
} // namespace Cond

struct CondNode
{
    uint8_t flags = Cond::Expr;
    const Token* token = &Token::none();
    // The ternary's test operand.
    CondNode* test = nullptr;
    // The left operand, the operand of '!' or ',', a group's content.
    CondNode* first = nullptr;
    // The right operand, a ternary's else operand.
    CondNode* second = nullptr;
    Vantu::vector<CondNode*> args;
    // Set once this comparison warned about values of different kinds: it warns once.
    mutable std::atomic<bool> mismatchWarned{false};

    bool has(uint8_t flag) const { return (flags & flag) != 0; }
    bool isPlaceholder() const { return token->kind == Tk::None; }
    // Its flags, its token, then first, second and the arguments indented.
    void im() const;
};

using TokenVec = Vantu::vector<Token>;

class CondExpr
{
public:
    // Deeper groups, '!' chains, operand chains or trees are refused as a whole.
    static constexpr int kMaxNesting = 256;

    // Copies, tokenizes and parses the text.
    static CondExpr* create(const char* text);
    // Copies and tokenizes the text; parse() builds the tree.
    explicit CondExpr(const char* text);
    ~CondExpr();
    // Nodes point into the token vector and contexts bind to themselves: never copied.
    CondExpr(const CondExpr&) = delete;
    CondExpr& operator=(const CondExpr&) = delete;

    // The tokens of a text (empty for null or empty). ok, when given, becomes false for an
    // unterminated string: the tokens before it are returned.
    static TokenVec tokenize(const char* text, bool* ok = nullptr);
    // Sets root to the sequence parsed from token 0, unless the text was refused.
    void parse();
    CondNode* parsePrimary(int index, int& cursor);
    CondNode* parseSequence(int index, int& cursor);

    // Evaluation (ri18n/CondEval.cpp). Without a tree: false, and no value.
    bool test(const CondContext& context) const;
    void evaluate(std::any& out, const CondContext& context) const;
    void evalNode(std::any& out, const CondContext& context, const CondNode& node) const;

    // Whether a name or a string literal compared against equals name, ignoring case; calls are
    // not looked into. False without a tree.
    bool mentions(const char* name) const;

    // Why the text got no tree; empty when it compiled.
    const std::string& error() const { return m_error; }
    // Nodes made by the parse, those the rules dropped included.
    size_t nodeCount() const { return m_nodes.size(); }

    // Dear ImGui dumps, inside the caller's window.
    void im() const;
    void imTokens() const;

    Vantu::Str text;
    TokenVec tokens;
    CondNode* root = nullptr;

private:
    CondNode* newNode(const Token* token);
    CondNode* placeholder();
    // Refuses the text (reported once) and ends every parse level.
    void fail(const std::string& reason);
    bool mentionsNode(const CondNode* node, const char* name) const;

    // Every node of the tree lives here, so dropped ones are freed with the rest.
    Vantu::vector<std::unique_ptr<CondNode>> m_nodes;
    std::string m_error;
    int m_depth = 0;
};

} // namespace ri18n
