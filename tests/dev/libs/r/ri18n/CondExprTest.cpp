// Trigger conditions: the lexer and the parser against tables of texts, hostile texts that must
// be refused without a stack overflow, mentions, thousands of random texts compiled and freed,
// and the Dear ImGui dumps on a headless context.

#include "ri18n/CondEval.h"
#include "ri18n/CondExpr.h"
#include "rs/Trace.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using ri18n::CondExpr;
using ri18n::CondNode;
using ri18n::Tk;
using ri18n::Token;

// Every trace line of the scope, in order.
class CondTraceCapture
{
public:
    CondTraceCapture()
    {
        // The lambda stores the address of this object, which is why copying is deleted below.
        // Only one capture may be active at a time, since the destructor clears the global hook
        // without restoring an earlier one.
        rs::traceHook = [this](const char* m) { lines.push_back(m); };
    }
    ~CondTraceCapture() { rs::traceHook = nullptr; }
    CondTraceCapture(const CondTraceCapture&) = delete;
    CondTraceCapture& operator=(const CondTraceCapture&) = delete;

    std::vector<std::string> lines;
};

// Prints six significant digits at most, so 12345678901 appears as 1.23457e+10 and 0.0 as 0.
std::string number(double v)
{
    char b[32];
    snprintf(b, sizeof(b), "%g", v);
    return b;
}

std::string tokenText(const Token& t)
{
    switch (t.kind)
    {
    case Tk::Identifier: return "id:" + t.text;
    case Tk::String: return "str:" + t.text;
    case Tk::Float: return "f:" + number(t.value.f);
    case Tk::Int: return "i:" + std::to_string(t.value.i);
    // Drops the leading "Tk::" of the kind's name, so "Tk::Gt" becomes "Gt". The substr needs
    // names of at least four characters.
    default: return std::string(ri18n::tkName(t.kind)).substr(4);
    }
}

// Joins the tokens with single spaces, so one string comparison checks kinds, values, order and
// number of tokens.
std::string lex(const char* text)
{
    std::string out;
    for (const Token& t : CondExpr::tokenize(text))
        out += (out.empty() ? "" : " ") + tokenText(t);
    return out;
}

const char* opText(Tk kind)
{
    switch (kind)
    {
    case Tk::LogicalOr: return "or";
    case Tk::LogicalAnd: return "and";
    case Tk::BitwiseOr: return "|";
    case Tk::BitwiseAnd: return "&";
    case Tk::Gt: return ">";
    case Tk::Ge: return ">=";
    case Tk::Lt: return "<";
    case Tk::Le: return "<=";
    case Tk::Eq: return "==";
    case Tk::NEq: return "!=";
    case Tk::OpPlus: return "+";
    case Tk::OpMinus: return "-";
    case Tk::OpMul: return "*";
    case Tk::OpDiv: return "/";
    default: return "?";
    }
}

// A compact prefix form: (op left right), ~ for an absent operand, _ for a placeholder, [..] for
// a group, !x, f(args), and {first} after a call that evaluates a first operand.
std::string shape(const CondNode* n)
{
    // Operators and calls are recognised by the node's flags before the switch looks at the token
    // kind, which then only has to deal with placeholders, groups and leaves. Absent operands
    // arrive here as null through the recursion, so callers pass children on unchecked.
    if (!n)
        return "~";
    if (n->has(ri18n::Cond::ControlUnary))
        return "!" + shape(n->first);
    if (n->has(ri18n::Cond::ControlBinary))
        return std::string("(") + opText(n->token->kind) + " " + shape(n->first) + " " + shape(n->second) + ")";
    if (n->has(ri18n::Cond::Funcall))
    {
        std::string s = n->token->text + "(";
        for (size_t i = 0; i < n->args.size(); ++i)
            s += (i ? "," : "") + shape(n->args[i]);
        s += ")";
        // A call has a first operand in the comma form: "a, b" becomes "a(){b}".
        if (n->first)
            s += "{" + shape(n->first) + "}";
        return s;
    }
    switch (n->token->kind)
    {
    case Tk::None: return "_";
    case Tk::ParOpen: return "[" + shape(n->first) + "]";
    case Tk::String: return "\"" + n->token->text + "\"";
    // Cuts the prefix up to the first colon: "id:gold" becomes "gold". A token without one, such
    // as "True", stays whole, because npos + 1 wraps around to 0.
    default: return tokenText(*n->token).substr(tokenText(*n->token).find(':') + 1);
    }
}

// A null root is the sign of a refused text. An empty text is not refused and gives the
// placeholder "_".
std::string parsed(const char* text)
{
    std::unique_ptr<CondExpr> e(CondExpr::create(text));
    return e->root ? shape(e->root) : "<refused>";
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(CondExprLexer, TokensOfTexts)
{
    // Spacing matters: "a&&b" and "x+1" are single names, while "x==1" is split without spaces.
    // "50%" is stored as the fraction 50 / 100 = 0.5. Keywords match in any case but only as whole
    // words, so "true2" and "andy" are names.
    const struct
    {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"a&&b", "id:a&&b"},
        {"a && b", "id:a LogicalAnd id:b"},
        {"a and b", "id:a LogicalAnd id:b"},
        {"a AND b", "id:a LogicalAnd id:b"},
        {"TRUE Or orange", "True LogicalOr id:orange"},
        {"false", "False"},
        {"x==1", "id:x Eq i:1"},
        {"x=1", "id:x Eq i:1"},
        {"hp > 0", "id:hp Gt i:0"},
        // Any real number is a Float, zero included.
        {"hp > 0.0", "id:hp Gt f:0"},
        {"n < 5 && m.x", "id:n Lt f:5 LogicalAnd id:m.x"},
        {"50%", "f:0.5"},
        {"1e3", "f:1000 id:e3"},
        {"3-2", "i:3"},
        {"12345678901", "f:1.23457e+10"},
        {"-7", "OpMinus i:7"},
        {".5 <= x", "f:0.5 Le id:x"},
        {"[x]", "id:x]"},
        {"a ? b", "id:a id:b"},
        {"x+1 y:z", "id:x+1 id:y:z"},
        // A keyword ends at any character that cannot go on a name.
        {"(a || true)", "ParOpen id:a LogicalOr True ParClose"},
        {"x and\ty", "id:x LogicalAnd id:y"},
        {"true2 andy", "id:true2 id:andy"},
        {"!a != b", "ExclamationMark id:a NEq id:b"},
        {"a | b & c", "id:a BitwiseOr id:b BitwiseAnd id:c"},
        {"a>=b<c>d<=e", "id:a Ge id:b Lt id:c Gt id:d Le id:e"},
        {"f(x, y)", "id:f ParOpen id:x Comma id:y ParClose"},
        {"a * b / c - d : e", "id:a OpMul id:b OpDiv id:c OpMinus id:d Colon id:e"},
        {"\"hello world\" == s", "str:hello world Eq id:s"},
        {"\"\"", "str:"},
        {"  \t\r\n ", ""},
        {"", ""},
        {"\xB0\x80 ok", "id:ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lex(c.text), c.tokens) << c.text;
    // A null text is accepted and gives no tokens.
    EXPECT_TRUE(CondExpr::tokenize(nullptr).empty());
}

TEST(CondExprLexer, UnterminatedStringRefusesTheCondition)
{
    bool ok = true;
    // The tokens before the open quote are kept, here flag, or, name and ==, so a caller has to
    // look at the flag and not at whether the list is empty.
    const ri18n::TokenVec tokens = CondExpr::tokenize("flag or name == \"bob", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(tokens.size(), 4u);

    CondTraceCapture traces;
    std::unique_ptr<CondExpr> e(CondExpr::create("flag or name == \"bob"));
    EXPECT_FALSE(e->error().empty());
    EXPECT_EQ(e->root, nullptr);
    ASSERT_EQ(traces.lines.size(), 1u);
    EXPECT_NE(traces.lines[0].find("unterminated string"), std::string::npos);

    // False even where the tokens before the quote would hold.
    ri18n::CondContext context;
    context.varHook = [](const char*) { return std::any(true); };
    EXPECT_FALSE(e->test(context));
    // The value starts as 1 so that the check below proves evaluate has emptied it.
    std::any v = 1;
    e->evaluate(v, context);
    EXPECT_FALSE(v.has_value());
}

TEST(CondExprParser, ShapesOfTexts)
{
    // A "*" or "/" takes over the right operand of the operator at the root. In "a + b * c * d"
    // the root is (+ a b); the first "*" turns b into (* b c), and the second wraps that into (*
    // (* b c) d). The same rule makes "a / b / c" group to the right. A leading minus is a binary
    // node without a left operand, and tokens that cannot continue the expression end it, so "a b
    // c" is just a.
    const struct
    {
        const char* text;
        const char* tree;
    } cases[] = {
        // One precedence level, left to right; '*' and '/' take the operand before them.
        {"a or b and c", "(and (or a b) c)"},
        {"a and b or c", "(or (and a b) c)"},
        {"a + b * c", "(+ a (* b c))"},
        {"a * b + c", "(+ (* a b) c)"},
        {"a / b / c", "(/ a (/ b c))"},
        {"a - b - c", "(- (- a b) c)"},
        {"a + b * c * d", "(+ a (* (* b c) d))"},
        {"3-2", "3"},
        {"x=1", "(== x 1)"},
        {"gold >= 10 and met_guard", "(and (>= gold 10) met_guard)"},
        {"met_guard and gold >= 10", "(>= (and met_guard gold) 10)"},
        {"!(a) && b", "(and ![a] b)"},
        {"!!a", "!!a"},
        {"(a || b) && c", "(and [(or a b)] c)"},
        {"a || (b && c) || d", "(or (or a [(and b c)]) d)"},
        {"f(x, y)", "f(x,y)"},
        {"f()", "f()"},
        {"f (x)", "f(x)"},
        {"f(a > 1)", "f(a,(> ~ 1))"},
        {"f(x", "f(x)"},
        {"-5 + 3", "(+ (- ~ 5) 3)"},
        {"x -", "(- x _)"},
        {"> 3", "(> ~ 3)"},
        {"a, b", "a(){b}"},
        {"a ) b", "a"},
        {"(a > ) b", "[(> a _)]"},
        {"a b c", "a"},
        {"\"x\" == name", "(== \"x\" name)"},
        {"", "_"},
        {"   ", "_"},
        {")", "_"},
        {": a", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.text), c.tree) << c.text;
}

TEST(CondExprParser, StackObjectParsesOnDemand)
{
    // The constructor only splits the text into tokens; the root stays null until parse is called.
    // Conditions made by create are already parsed.
    CondExpr e("a and b");
    EXPECT_EQ(e.root, nullptr);
    EXPECT_EQ(e.tokens.size(), 3u);
    EXPECT_STREQ(e.text.c_str(), "a and b");
    e.parse();
    ASSERT_NE(e.root, nullptr);
    EXPECT_EQ(shape(e.root), "(and a b)");
}

TEST(CondExprParser, HostileTextsAreRefusedNotOverflowed)
{
    // Each text nests about 10000 levels in its own way. The chain of additions has no brackets,
    // but it groups to the left, so its tree is as deep as the chain is long and would be just as
    // hard on recursive walks.
    const std::string cases[] = {
        repeat("(", 10000),        repeat("!", 10000) + "a",    repeat("(", 10000) + "a" + repeat(")", 10000),
        repeat("- ", 10000) + "1", "a" + repeat(" + a", 10000), "f(" + repeat("g(", 10000),
    };
    for (const std::string& text : cases)
    {
        CondTraceCapture traces;
        std::unique_ptr<CondExpr> e(CondExpr::create(text.c_str()));
        EXPECT_EQ(e->root, nullptr) << text.substr(0, 20);
        // Checks the reason too, so that a refusal for some other error does not pass for the
        // depth limit.
        EXPECT_NE(e->error().find("nested deeper"), std::string::npos) << text.substr(0, 20);
        EXPECT_EQ(traces.lines.size(), 1u);
        // A refused condition can still be used: it is false and mentions nothing, even where its
        // text contains an "a".
        EXPECT_FALSE(e->test(ri18n::CondContext::getDefault()));
        EXPECT_FALSE(e->mentions("a"));
    }
    // Nesting under the cap still compiles.
    const std::string nested = repeat("(", 200) + "a" + repeat(")", 200);
    std::unique_ptr<CondExpr> ok(CondExpr::create(nested.c_str()));
    ASSERT_NE(ok->root, nullptr);
    ri18n::CondContext context;
    // Only the name "a" is true, so the result shows that the variable is still reached through
    // all 200 groups.
    context.varHook = [](const char* name) { return std::any(std::string(name) == "a"); };
    EXPECT_TRUE(ok->test(context));
    // An 11-digit integer becomes a Float, not an overflowing Int.
    std::unique_ptr<CondExpr> big(CondExpr::create("12345678901 > 2147483647"));
    EXPECT_TRUE(big->test(context));
}

TEST(CondExprParser, Mentions)
{
    // The search is for "Gold": case is ignored, a string literal counts, and only whole names
    // match, so "golden" does not. The arguments of a call are not searched, hence false for
    // "f(gold)".
    const struct
    {
        const char* text;
        bool mentions;
    } cases[] = {
        {"gold > 3", true}, {"x == \"GOLD\"", true},     {"f(gold)", false},    {"!gold", true},
        {"(gold)", true},   {"a and (b or gold)", true}, {"golden > 3", false}, {"3 > 2", false},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CondExpr> e(CondExpr::create(c.text));
        EXPECT_EQ(e->mentions("Gold"), c.mentions) << c.text;
    }
    std::unique_ptr<CondExpr> e(CondExpr::create("gold"));
    EXPECT_FALSE(e->mentions(nullptr));
    // The search walks the tree and not the tokens, so a condition that was never parsed mentions
    // nothing.
    CondExpr unparsed("gold");
    EXPECT_FALSE(unparsed.mentions("gold"));
}

// Compiled and freed under LeakSanitizer: dropped nodes go with the rest.
TEST(CondExprParser, RandomTextsCompileAndFree)
{
    // Lone brackets, "f(" and a single quote are included on purpose, so that many texts are
    // unbalanced or refused.
    static const char* const pieces[] = {"a",  "gold", "12",    "0.5", "50%", "\"s\"", "(",   ")",  "!",   ",",
                                         "f(", "and",  "or",    "&&",  "||",  "+",     "-",   "*",  "/",   ">",
                                         ">=", "<",    "<=",    "==",  "!=",  "=",     "|",   "&",  ":",   "?",
                                         "[",  "true", "false", " ",   "x.y", "1e3",   "3-2", "\t", "or(", "\""};
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // may map the generator's numbers differently in another library, so the check at the end is a
    // lower bound and not an exact count.
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    ri18n::CondContext context;
    context.varHook = [](const char* name) { return std::any(std::string(name)); };
    context.callHook = [](const char*, const ri18n::AnyVec& args) { return std::any(static_cast<int>(args.size())); };
    CondTraceCapture quiet;
    size_t compiled = 0;
    for (int i = 0; i < 10000; ++i)
    {
        std::string text;
        // Up to 24 pieces, each followed by a space about half the time, because spacing decides
        // whether neighbours merge into one token.
        for (int n = length(rng); n > 0; --n)
            text += std::string(pieces[piece(rng)]) + (rng() % 2 ? " " : "");
        std::unique_ptr<CondExpr> e(CondExpr::create(text.c_str()));
        if (e->root)
        {
            ++compiled;
            // Even a text without tokens has a placeholder as its root, so a compiled condition
            // has at least one node.
            EXPECT_GE(e->nodeCount(), 1u);
            // The results are ignored; these calls only walk the odd trees so that bad accesses
            // show.
            e->test(context);
            e->mentions("gold");
        }
    }
    // Keeps the test meaningful: if the parser began to refuse most texts, the loop would pass
    // without exercising anything.
    EXPECT_GT(compiled, 5000u);
}

namespace {

// A bare Dear ImGui context whose frames log every text drawn.
class CondDumpTest : public ::testing::Test
{
protected:
    // Held in an optional so that the context is created in SetUp and destroyed in TearDown,
    // giving each test a new one.
    std::optional<vtest::ImGuiHeadless> m_gui;

    void SetUp() override { m_gui.emplace(800.0f, 600.0f); }
    void TearDown() override { m_gui.reset(); }

    template <typename F>
    std::vector<std::string> logged(F&& widgets)
    {
        // Runs the widgets inside one complete frame and returns the logged text as lines. Begin
        // and End, like NewFrame and Render, have to stay paired around the callback, which needs
        // a current window to draw into.
        ImGui::NewFrame();
        ImGui::Begin("W");
        ImGui::LogToBuffer();
        widgets();
        // Copied before LogFinish, which clears the buffer.
        const std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start))
        {
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        // The last line may lack a newline, and the loop above would lose it.
        if (start < text.size())
            lines.push_back(text.substr(start));
        // Blank lines at the start are dropped, so the expected lists begin with the first text
        // drawn.
        while (!lines.empty() && lines.front().empty())
            lines.erase(lines.begin());
        return lines;
    }
};

} // namespace

TEST_F(CondDumpTest, TreeAndTokenDumps)
{
    std::unique_ptr<CondExpr> e(CondExpr::create("a > 1.5"));
    const std::vector<std::string> tree = logged([&] { e->im(); });
    // The text comes first, then the nodes from the root down, each with its flags and its token
    // before its operands. Floats print with six decimals, so 1.5 becomes 1.500000.
    const std::vector<std::string> expected = {
        "a > 1.5",    "Cond::Expr",       "Cond::ControlBinary", "Tk::Gt",
        "Cond::Expr", "Tk::Identifier a", "Cond::Expr",          "Tk::Float 1.500000",
    };
    EXPECT_EQ(tree, expected);

    std::unique_ptr<CondExpr> call(CondExpr::create("f(7)"));
    const std::vector<std::string> callTree = logged([&] { call->im(); });
    // A call lists two flags, Cond::Funcall and Cond::Seq, before its name, and its arguments
    // follow as nodes of their own.
    const std::vector<std::string> callExpected = {"f(7)",      "Cond::Expr",       "Cond::Funcall",
                                                   "Cond::Seq", "Tk::Identifier f", "Cond::Expr",
                                                   "Tk::Int 7"};
    EXPECT_EQ(callTree, callExpected);

    const std::vector<std::string> tokens = logged([&] { e->imTokens(); });
    const std::vector<std::string> tokensExpected = {"Tk::Identifier a", "Tk::Gt", "Tk::Float 1.500000"};
    EXPECT_EQ(tokens, tokensExpected);

    CondTraceCapture quiet;
    // The open quote makes this a refused text, so the dump has no tree and shows a single
    // message. The text contains conversions that would break the output if it were used as a
    // format string.
    std::unique_ptr<CondExpr> broken(CondExpr::create("\"%s%n"));
    EXPECT_EQ(logged([&] { broken->im(); }), std::vector<std::string>{"Cannot parse \"%s%n"});
}

TEST_F(CondDumpTest, TextsAreNeverFormats)
{
    // A leading '%' is skipped, so the name is "s%n%d".
    std::unique_ptr<CondExpr> e(CondExpr::create("%s%n%d == \"%n%s\""));
    const std::vector<std::string> tree = logged([&] { e->im(); });
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree[0], "%s%n%d == \"%n%s\"");
    bool sawName = false, sawString = false;
    // Looks for whole lines equal to the expected ones, so a name or string that had been
    // expanded, even in part, would leave its flag false.
    for (const std::string& line : tree)
    {
        sawName |= line == "Tk::Identifier s%n%d";
        sawString |= line == "Tk::String %n%s";
    }
    EXPECT_TRUE(sawName);
    EXPECT_TRUE(sawString);
}
