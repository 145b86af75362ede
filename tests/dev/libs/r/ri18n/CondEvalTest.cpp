// Evaluation of trigger conditions against one record (gold = 12, met_guard = true, name = "bob",
// big read from the text "12", r = 0.5): the documented results, the cases where texts and
// numbers of any holder compare as a user expects, the hooks and their order, the default
// context, the copy of the record and the once-only mismatch warning.

#include "ri18n/CondEval.h"
#include "ri18n/CondExpr.h"
#include "rd/Vars.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using ri18n::CondContext;
using ri18n::CondExpr;

// Collects trace lines for as long as it lives. The hook is a single global that holds this
// object's address, so copying is deleted and two captures must not overlap: the destructor sets
// the hook to null and does not restore an earlier one.
class TraceCapture
{
public:
    TraceCapture()
    {
        // Warnings are remembered across tests. Without this, a text that had warned in an earlier
        // test would stay silent here, and the count of lines would depend on the test order.
        rs::clearWarned();
        rs::traceHook = [this](const char* m) { lines.push_back(m); };
    }
    ~TraceCapture() { rs::traceHook = nullptr; }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines;
};

// "kind:value" of an evaluation result.
std::string describe(const std::any& v)
{
    char b[64];
    if (!v.has_value())
        return "none";
    // The pointer form of any_cast returns null for another type instead of throwing. It matches
    // the exact type, so a bool is never taken for an int and the result shows which type the
    // evaluator produced.
    if (const bool* x = std::any_cast<bool>(&v))
        return *x ? "bool:true" : "bool:false";
    if (const int* x = std::any_cast<int>(&v))
        return "int:" + std::to_string(*x);
    if (const double* x = std::any_cast<double>(&v))
    {
        snprintf(b, sizeof(b), "double:%g", *x);
        return b;
    }
    if (const float* x = std::any_cast<float>(&v))
    {
        snprintf(b, sizeof(b), "float:%g", static_cast<double>(*x));
        return b;
    }
    if (const std::string* x = std::any_cast<std::string>(&v))
        return "string:" + *x;
    // The any holds a pointer, so the cast yields a pointer to that pointer. Variables arrive this
    // way while literals arrive as std::string, which the "cstr:" and "string:" prefixes keep
    // apart.
    if (const char* const* x = std::any_cast<const char*>(&v))
        return std::string("cstr:") + *x;
    return std::string("other:") + v.type().name();
}

class CondEvalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vars.setInt("gold", 12);
        vars.setBool("met_guard", true);
        // This entry carries the bool sub-kind and evaluates to a real bool, while met_guard, set
        // through setBool, evaluates to int 1. The first table expects both results.
        vars.getOrCreate("flag")->parseValue(rd::kAnonInt, rd::kAnonSubBool, "true");
        vars.setString("name", "bob");
        vars.setFromText("big", "12");
        vars.setFloat("r", 0.5f);
        vars.setInt("zero", 0);
        vars.setString("said_no", "false");
        vars.setString("nothing", "");
        // 5000000000 does not fit in 32 bits, so comparisons with it would fail if they went
        // through int.
        vars.setUInt64("huge", 5000000000ull);
        // Must come after the values are set, because the context takes a copy and does not see
        // later changes to the record.
        context.setVars(vars);
    }

    // Compiles the text, evaluates it and describes the value while the tree and the context are
    // still alive. That order matters because the value may be a bare pointer to text that the
    // context owns.
    std::string eval(const char* text, const CondContext* ctx = nullptr)
    {
        std::unique_ptr<CondExpr> e(CondExpr::create(text));
        std::any v;
        e->evaluate(v, ctx ? *ctx : context);
        return describe(v);
    }
    bool test(const char* text, const CondContext* ctx = nullptr)
    {
        std::unique_ptr<CondExpr> e(CondExpr::create(text));
        return e->test(ctx ? *ctx : context);
    }

    rd::Vars vars;
    CondContext context;
    TraceCapture traces;
};

} // namespace

TEST_F(CondEvalTest, DocumentedResults)
{
    // Each text is checked for its value and for its truth. "8 / 4 / 2" gives 4 because the second
    // division takes the 4 first: 4 / 2 = 2, then 8 / 2 = 4. The missing right operand in "gold -"
    // counts as 0, so the result is 12. Among texts only "", "0" and "false" in any case are
    // false, hence "no" is true.
    const struct
    {
        const char* text;
        const char* value;
        bool truth;
    } cases[] = {
        // One precedence level: this reads (met_guard and gold) >= 10, and bool true is less
        // than 10. (The grouping users mean needs parentheses.)
        {"met_guard and gold >= 10", "bool:false", false},
        {"met_guard and (gold >= 10)", "bool:true", true},
        {"gold >= 10 and met_guard", "bool:true", true},
        {"gold > 12", "bool:false", false},
        {"gold == 12.0", "bool:true", true},
        {"gold", "int:12", true},
        {"met_guard", "int:1", true},
        {"flag", "bool:true", true},
        {"unknown_flag", "bool:false", false},
        {"!unknown_flag", "bool:true", true},
        {"2 and 3", "bool:true", true},
        {"0 or 0", "bool:false", false},
        {"\"0\"", "string:0", false},
        {"\"false\"", "string:false", false},
        {"\"FALSE\"", "string:FALSE", false},
        {"\"\"", "string:", false},
        {"\"no\"", "string:no", true},
        {"true", "int:1", true},
        {"false", "int:0", false},
        {"true == 1", "bool:true", true},
        {"true + true", "double:2", true},
        {"7 / 2", "double:3.5", true},
        {"7 | 8", "int:15", true},
        {"6 & 3", "int:2", true},
        {"2.9 | 0", "int:2", true},
        {"-5", "double:-5", true},
        {"x -", "double:0", false},
        {"gold -", "double:12", true},
        {"2 * 3 + 1", "double:7", true},
        {"8 / 4 / 2", "double:4", true},
        {"gold < 13", "bool:true", true},
        {"gold <= 12", "bool:true", true},
        {"gold != 12", "bool:false", false},
        {"r", "float:0.5", true},
        {"(gold)", "int:12", true},
        {"", "bool:false", false},
        {"> 3", "bool:false", false},
        {"+ 3", "bool:false", false},
        {"f(1)", "bool:false", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(eval(c.text), c.value) << c.text;
        EXPECT_EQ(test(c.text), c.truth) << c.text;
    }
}

TEST_F(CondEvalTest, TextsAndNumbersCompareAsExpected)
{
    // Only the truth is compared here. "0 / 0" is NaN, which is not zero and so holds as a
    // condition by itself, yet it is not greater than 1. "1 / 0" is infinity and is greater.
    const struct
    {
        const char* text;
        bool truth;
    } cases[] = {
        // A string variable is a text like a literal.
        {"name == \"bob\"", true},
        {"name != \"bob\"", false},
        {"name == \"Bob\"", false},
        {"name < \"bobby\"", true},
        {"name", true},
        {"said_no", false},
        {"nothing", false},
        // A number read from text is a number.
        {"big >= 10", true},
        {"big < 10", false},
        {"big == 12", true},
        {"big > 11.5", true},
        {"huge > gold", true},
        {"huge == 5000000000", true},
        // What cannot be ordered is never greater.
        {"name > 5", false},
        {"name >= 5", false},
        {"nosuch > \"a\"", false},
        {"nosuch >= \"a\"", false},
        {"f() > 1", false},
        // Float variables, zero literals and the keyword before a parenthesis.
        {"r == 0.5", true},
        {"r > 0.25", true},
        {"gold > 0.0", true},
        {"zero > 0.0", false},
        {"zero == 0.0", true},
        {"(unknown_flag || true)", true},
        {"(met_guard && false)", false},
        // Conversions stay defined far outside the int range.
        {"1e20 | 0", true},
        {"0 / 0 > 1", false},
        {"0 / 0", true},
        {"1 / 0 > 1", true},
        // Refused texts are false.
        {"met_guard or name == \"bob", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test(c.text), c.truth) << c.text;
    // Bit operators work on ints, and values outside the range are clamped first. 1e20 becomes
    // INT_MAX; -1e20 becomes INT_MIN, and -1 has all bits set, so the AND leaves it unchanged.
    EXPECT_EQ(eval("1e20 | 0"), "int:" + std::to_string(INT_MAX));
    EXPECT_EQ(eval("-1e20 & -1"), "int:" + std::to_string(INT_MIN));
}

TEST_F(CondEvalTest, ValueFunctions)
{
    EXPECT_TRUE(ri18n::isFalsy(std::any(0.0f)));
    EXPECT_FALSE(ri18n::isFalsy(std::any(std::nan(""))));
    // An empty value is not falsy, and neither is a type the function does not know, such as the
    // vector below. Code that wants false for "no value" has to check has_value itself.
    EXPECT_FALSE(ri18n::isFalsy(std::any()));
    EXPECT_TRUE(ri18n::isFalsy(std::any(static_cast<const char*>(""))));
    EXPECT_TRUE(ri18n::isFalsy(std::any(static_cast<int64_t>(0))));
    EXPECT_FALSE(ri18n::isFalsy(std::any(std::vector<int>())));

    EXPECT_TRUE(ri18n::anyEquals(std::any(static_cast<const char*>("x")), std::any(std::string("x"))));
    // Two empty values are not equal to each other.
    EXPECT_FALSE(ri18n::anyEquals(std::any(), std::any()));
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold. Rounded to float it
    // becomes 16777216, so an int and a double this close count as equal.
    EXPECT_TRUE(ri18n::anyEquals(std::any(16777217), std::any(16777216.0)));
    EXPECT_TRUE(ri18n::anyLess(std::any(std::string("ab")), std::any(std::string("abc"))));
    // A text and a number have no order, so the text "1" is not less than 2; it is not read as a
    // number. For the same reason anyToDouble gives 0 for "5" below.
    EXPECT_FALSE(ri18n::anyLess(std::any(std::string("1")), std::any(2)));

    // Conversion cuts toward zero, so -2.9 gives -2 and not -3. NaN gives 0, and 2^40 is clamped
    // to INT_MAX.
    EXPECT_EQ(ri18n::anyToInt(std::any(-2.9)), -2);
    EXPECT_EQ(ri18n::anyToInt(std::any(std::nan(""))), 0);
    EXPECT_EQ(ri18n::anyToInt(std::any(static_cast<uint64_t>(1) << 40)), INT_MAX);
    EXPECT_EQ(ri18n::anyToDouble(std::any(true)), 1.0);
    EXPECT_EQ(ri18n::anyToDouble(std::any(std::string("5"))), 0.0);
    EXPECT_TRUE(ri18n::anyIsNumeric(std::any(static_cast<uint64_t>(3))));
    EXPECT_FALSE(ri18n::anyIsNumeric(std::any(std::string("3"))));
    char buffer[] = "abc";
    // std::any distinguishes char* from const char*, so the string functions must recognise both.
    EXPECT_TRUE(ri18n::anyIsString(std::any(static_cast<char*>(buffer))));
    EXPECT_EQ(ri18n::anyToStdString(std::any(static_cast<char*>(buffer))), "abc");
    EXPECT_THROW(ri18n::anyToStdString(std::any(3)), std::bad_any_cast);
}

TEST_F(CondEvalTest, MismatchWarningPrintsOncePerText)
{
    // An int compared with a double literal is a mismatch that still compares equal. The same tree
    // is tested five times to show that repeated evaluation adds no further lines.
    std::unique_ptr<CondExpr> e(CondExpr::create("gold == 12.0"));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(e->test(context));
    ASSERT_EQ(traces.lines.size(), 1u);
    EXPECT_NE(traces.lines[0].find("12 == 12.000000"), std::string::npos);
    // Same kinds never warn.
    traces.lines.clear();
    EXPECT_TRUE(test("(gold == 12) and (name == \"bob\")"));
    EXPECT_TRUE(traces.lines.empty());
}

TEST_F(CondEvalTest, CallHookGetsNamesAndArgumentsInOrder)
{
    std::vector<std::string> calls;
    // The hook receives values that are already evaluated: gold arrives as the int 12, not as a
    // name.
    context.callHook = [&](const char* name, const ri18n::AnyVec& args) {
        std::string s = name;
        for (const std::any& a : args)
            s += " " + describe(a);
        calls.push_back(s);
        return std::any(true);
    };
    EXPECT_TRUE(test("f(1, \"a\", gold, 2.5)"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "f int:1 string:a int:12 double:2.5");

    // Short-circuits.
    calls.clear();
    EXPECT_TRUE(test("met_guard or f()"));
    EXPECT_FALSE(test("unknown_flag and f()"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(test("unknown_flag or f()"));
    EXPECT_EQ(calls.size(), 1u);

    // "a, b" evaluates b, then calls a.
    calls.clear();
    // g gets no arguments, and the value of f(1) is not passed on to it, so its log entry is the
    // bare name.
    EXPECT_TRUE(test("g, f(1)"));
    const std::vector<std::string> sequence = {"f int:1", "g"};
    EXPECT_EQ(calls, sequence);
}

TEST_F(CondEvalTest, ComparisonOperandOrder)
{
    std::vector<int> order;
    // Returning the argument gives the comparison real numbers to work on, while the list records
    // which side ran first.
    context.callHook = [&](const char*, const ri18n::AnyVec& args) {
        order.push_back(ri18n::anyToInt(args.at(0)));
        return args.at(0);
    };
    // ">=" and "<" evaluate the right operand first, while ">", "<=" and "==" start with the left.
    // This is visible to hooks with side effects, so rewriting one comparison in terms of another
    // can change behaviour.
    const struct
    {
        const char* text;
        std::vector<int> order;
    } cases[] = {
        {"f(1) >= f(2)", {2, 1}}, {"f(1) < f(2)", {2, 1}},  {"f(1) > f(2)", {1, 2}},
        {"f(1) <= f(2)", {1, 2}}, {"f(1) == f(2)", {1, 2}},
    };
    for (const auto& c : cases)
    {
        order.clear();
        test(c.text);
        EXPECT_EQ(order, c.order) << c.text;
    }
}

TEST_F(CondEvalTest, NodeHookOnlyWithoutACallHook)
{
    int nodeCalls = 0;
    context.nodeHook = [&](const ri18n::CondNode& node) {
        ++nodeCalls;
        EXPECT_EQ(node.token->text, "g");
        EXPECT_EQ(node.args.size(), 1u);
        return std::any(true);
    };
    // The fixture's context already has a call hook, which takes precedence, so the node hook is
    // not reached until that one is cleared.
    EXPECT_FALSE(test("g(1)"));
    EXPECT_EQ(nodeCalls, 0);
    context.callHook = nullptr;
    EXPECT_TRUE(test("g(1)"));
    EXPECT_EQ(nodeCalls, 1);
    context.nodeHook = nullptr;
    EXPECT_FALSE(test("g(1)"));
    // Without a variable hook a name has no value to look up and counts as false, even though the
    // record still holds it.
    context.varHook = nullptr;
    EXPECT_FALSE(test("met_guard"));
}

TEST_F(CondEvalTest, DefaultContextAndConditionsWithoutATree)
{
    const CondContext& d = CondContext::getDefault();
    // Both calls return the same object, so the default context is shared between its users.
    EXPECT_EQ(&d, &CondContext::getDefault());
    EXPECT_EQ(d.getVars(), nullptr);
    EXPECT_FALSE(test("met_guard", &d));
    EXPECT_TRUE(test("!met_guard", &d));
    EXPECT_FALSE(test("f(1)", &d));
    EXPECT_EQ(eval("gold", &d), "bool:false");

    // The constructor does not build a tree, and without one the condition is false whatever the
    // context says. Starting v at 3 shows that evaluate empties the result and does not leave the
    // old value behind.
    CondExpr unparsed("met_guard");
    EXPECT_FALSE(unparsed.test(context));
    std::any v = 3;
    unparsed.evaluate(v, context);
    EXPECT_FALSE(v.has_value());
}

TEST_F(CondEvalTest, VariablesAreADeepCopy)
{
    // The record is changed after setVars, and the condition below must still see the old values,
    // including the removed met_guard.
    vars.setInt("gold", 500);
    vars.setString("name", "eve");
    vars.remove("met_guard");
    EXPECT_TRUE(test("(gold == 12) and (name == \"bob\") and met_guard"));
    ASSERT_NE(context.getVars(), nullptr);
    EXPECT_NE(context.getVars(), &vars);
    // The text handed out belongs to the context's copy.
    std::unique_ptr<CondExpr> e(CondExpr::create("name"));
    std::any v;
    e->evaluate(v, context);
    vars.clear();
    EXPECT_EQ(describe(v), "cstr:bob");
}
