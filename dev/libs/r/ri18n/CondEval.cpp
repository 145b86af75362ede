/*
 * Evaluates parsed condition trees whose values travel as std::any. CondExpr::test and
 * CondExpr::evaluate start at the root and go through evalNode, which recurses according to a
 * node's flags, hands two-operand operators to Binary and asks the context's hooks for variables
 * and calls. Values are sorted into a small set of kinds, and comparing, converting and truth
 * testing all switch on that kind. Two pieces of state outlive an evaluation: a per-thread stack
 * of argument lists, and a flag on each comparison node that keeps its mismatch warning from
 * repeating.
 */
#include "ri18n/CondEval.h"

#include "rd/Anon.h"
#include "rd/Vars.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>
#include <typeinfo>

namespace ri18n {

namespace {

enum class Kind
{
    None,
    Int,
    Float,
    Double,
    Bool,
    Int64,
    UInt64,
    Text,
    Other,
};

struct KindOfType
{
    const std::type_info* type;
    Kind kind;
};

// Only these exact types are recognised. An unsigned int or a short matches no row and becomes
// Kind::Other, which converts to 0 and is never falsy.
const KindOfType kKindsOfTypes[] = {
    {&typeid(int), Kind::Int},     {&typeid(bool), Kind::Bool},        {&typeid(double), Kind::Double},
    {&typeid(float), Kind::Float}, {&typeid(std::string), Kind::Text}, {&typeid(const char*), Kind::Text},
    {&typeid(char*), Kind::Text},  {&typeid(int64_t), Kind::Int64},    {&typeid(uint64_t), Kind::UInt64},
};

Kind kindOf(const std::any& v)
{
    if (!v.has_value())
        return Kind::None;
    const std::type_info& t = v.type();
    // The same type's record is one object within the program: compare addresses first, and
    // names only when none matched (a record from another module).
    for (const KindOfType& k : kKindsOfTypes)
        if (&t == k.type)
            return k.kind;
    for (const KindOfType& k : kKindsOfTypes)
        if (t == *k.type)
            return k.kind;
    return Kind::Other;
}

// Bool counts as a number, so true and the int 1 differ in kind yet still compare equal.
bool isNumber(Kind k)
{
    return k == Kind::Int || k == Kind::Float || k == Kind::Double || k == Kind::Bool || k == Kind::Int64 ||
           k == Kind::UInt64;
}

// The text of a text value; a null pointer reads as the empty text.
std::string_view textOf(const std::any& v)
{
    // The pointer form of any_cast gives null on another type instead of throwing. The view
    // returned points into v or at the text v points to, so it must not outlive them.
    if (const std::string* s = std::any_cast<std::string>(&v))
        return *s;
    const char* p = nullptr;
    if (const char* const* c = std::any_cast<const char*>(&v))
        p = *c;
    else if (char* const* m = std::any_cast<char*>(&v))
        p = *m;
    return p ? std::string_view(p) : std::string_view();
}

// The text form of the mismatch warning; built here so that no kind logs anything by itself.
std::string traceText(const std::any& v)
{
    switch (kindOf(v))
    {
    case Kind::Int:
    case Kind::Float:
    case Kind::Double:
    case Kind::Bool: return rs::anyToString(v);
    case Kind::Int64: return std::to_string(std::any_cast<int64_t>(v));
    case Kind::UInt64: return std::to_string(std::any_cast<uint64_t>(v));
    case Kind::Text: return std::string(textOf(v));
    default: return "unknown_any";
    }
}

// The caller must have checked that both values hold exactly T; otherwise any_cast gives null and
// the dereference is undefined.
template <typename T>
bool sameKindEquals(const std::any& a, const std::any& b)
{
    return *std::any_cast<T>(&a) == *std::any_cast<T>(&b);
}

template <typename T>
bool sameKindLess(const std::any& a, const std::any& b)
{
    return *std::any_cast<T>(&a) < *std::any_cast<T>(&b);
}

// Truncates toward zero. The limits are tested first because converting NaN or an out-of-range
// double to int is undefined: 3e9 gives 2147483647, -2.9 gives -2.
int clampToInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (d <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(d);
}

// The choice is made in 64 bits and narrowed last, so 5000000000 gives 2147483647 rather than its
// low 32 bits.
int clampToInt(int64_t v)
{
    return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

void traceNodeError(const char* what, const CondNode& n)
{
    traceError((std::string(what) + std::to_string(static_cast<int>(n.flags))).c_str());
}

} // namespace

// Zero numbers, false, and the texts "", "0" and "false" in any case are falsy. The text "0.0" is
// not, nor is NaN, an unset value or a value of an unlisted type.
bool isFalsy(const std::any& v)
{
    switch (kindOf(v))
    {
    case Kind::Int: return *std::any_cast<int>(&v) == 0;
    case Kind::Float: return *std::any_cast<float>(&v) == 0.0f;
    case Kind::Double: return *std::any_cast<double>(&v) == 0.0;
    case Kind::Bool: return !*std::any_cast<bool>(&v);
    case Kind::Int64: return *std::any_cast<int64_t>(&v) == 0;
    case Kind::UInt64: return *std::any_cast<uint64_t>(&v) == 0;
    case Kind::Text:
    {
        const std::string_view t = textOf(v);
        // The length is compared first so that a std::string is built only for five-character
        // texts.
        return t.empty() || t == "0" || (t.size() == 5 && rs::strEqualsNoCase(std::string(t), "false"));
    }
    default: return false;
    }
}

namespace {

// anyEquals without its warning; mismatched tells that the kinds differ.
bool equalsQuiet(const std::any& a, const std::any& b, bool& mismatched)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    mismatched = false;
    if (ka == kb)
    {
        switch (ka)
        {
        case Kind::Int: return sameKindEquals<int>(a, b);
        case Kind::Float: return sameKindEquals<float>(a, b);
        case Kind::Double: return sameKindEquals<double>(a, b);
        case Kind::Bool: return sameKindEquals<bool>(a, b);
        case Kind::Int64: return sameKindEquals<int64_t>(a, b);
        case Kind::UInt64: return sameKindEquals<uint64_t>(a, b);
        case Kind::Text: return textOf(a) == textOf(b);
        // Two unset values, or two of unlisted types, leave the switch here: they count as
        // mismatched and unequal although their kinds agree.
        default: break;
        }
    }
    mismatched = true;
    if (!isNumber(ka) || !isNumber(kb))
        return false;
    // Numbers of different kinds are compared as floats, with a tolerance of a millionth of the
    // larger magnitude. Int 100 against double 100.5 differs by 0.5, far above 0.0001, so they are
    // unequal; against 100.00001 they are equal.
    const float x = static_cast<float>(anyToDouble(a));
    const float y = static_cast<float>(anyToDouble(b));
    return std::fabs(x - y) <= std::fmax(std::fabs(x), std::fabs(y)) * 1e-6f;
}

void warnMismatch(const std::any& a, const std::any& b)
{
    traceWarning((traceText(a) + " == " + traceText(b)).c_str());
}

// In a condition, each comparison warns once, however often it is evaluated.
bool equalsAt(const std::any& a, const std::any& b, const CondNode& node)
{
    bool mismatched = false;
    const bool equal = equalsQuiet(a, b, mismatched);
    // The exchange runs only on a mismatch, and just the first thread to make it sees false, so
    // one warning appears even when threads share the tree. Relaxed order is enough because the
    // flag guards no other data.
    if (mismatched && !node.mismatchWarned.exchange(true, std::memory_order_relaxed))
        warnMismatch(a, b);
    return equal;
}

// The argument vectors of the calls being evaluated on this thread, one per nesting level,
// kept so that a call allocates nothing once its level was used.
thread_local std::vector<std::unique_ptr<AnyVec>> t_argLists;
// Number of calls now open on this thread, which is also the index of the next free list.
thread_local size_t t_callDepth = 0;

// Borrows the argument list of the current nesting level for one call. In f(g(1)), f takes level 0
// and g level 1, and g gives its level back before f's hook runs. Instances must end in reverse
// order of creation, as locals do.
class ArgList
{
public:
    ArgList() : m_depth(t_callDepth++)
    {
        if (t_argLists.size() <= m_depth)
            t_argLists.push_back(std::make_unique<AnyVec>());
        // The pointer stays good when a deeper call grows t_argLists, because the growth moves the
        // unique_ptrs and not the lists they own.
        m_args = t_argLists[m_depth].get();
    }
    ~ArgList()
    {
        // Releases the argument values now and leaves the list empty for the next call at this
        // level.
        m_args->clear();
        --t_callDepth;
    }
    // A copy would clear the same list and lower the depth a second time.
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;

    AnyVec& get() { return *m_args; }

private:
    size_t m_depth;
    AnyVec* m_args = nullptr;
};

} // namespace

// There is no node here to remember an earlier warning, so each mismatched comparison goes to
// warnMismatch.
bool anyEquals(const std::any& a, const std::any& b)
{
    bool mismatched = false;
    const bool equal = equalsQuiet(a, b, mismatched);
    // Printed once per distinct text.
    if (mismatched)
        warnMismatch(a, b);
    return equal;
}

// Numbers of different kinds are compared as doubles without a tolerance, so int 2 is less than
// 2.5. Text is ordered by characters, which puts "10" before "9". A text and a number are not less
// than each other either way round, and nothing is logged.
bool anyLess(const std::any& a, const std::any& b)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    if (ka == kb)
    {
        switch (ka)
        {
        case Kind::Int: return sameKindLess<int>(a, b);
        case Kind::Float: return sameKindLess<float>(a, b);
        case Kind::Double: return sameKindLess<double>(a, b);
        case Kind::Bool: return sameKindLess<bool>(a, b);
        case Kind::Int64: return sameKindLess<int64_t>(a, b);
        case Kind::UInt64: return sameKindLess<uint64_t>(a, b);
        case Kind::Text: return textOf(a) < textOf(b);
        default: return false;
        }
    }
    if (isNumber(ka) && isNumber(kb))
        return anyToDouble(a) < anyToDouble(b);
    return false;
}

// Text is not parsed: "5" gives 0.0, as do unset values and unlisted types.
double anyToDouble(const std::any& v)
{
    switch (kindOf(v))
    {
    case Kind::Int: return *std::any_cast<int>(&v);
    case Kind::Float: return *std::any_cast<float>(&v);
    case Kind::Double: return *std::any_cast<double>(&v);
    case Kind::Bool: return *std::any_cast<bool>(&v) ? 1.0 : 0.0;
    case Kind::Int64: return static_cast<double>(*std::any_cast<int64_t>(&v));
    case Kind::UInt64: return static_cast<double>(*std::any_cast<uint64_t>(&v));
    default: return 0.0;
    }
}

int anyToInt(const std::any& v)
{
    switch (kindOf(v))
    {
    case Kind::Int: return *std::any_cast<int>(&v);
    case Kind::Float: return clampToInt(static_cast<double>(*std::any_cast<float>(&v)));
    case Kind::Double: return clampToInt(*std::any_cast<double>(&v));
    case Kind::Bool: return *std::any_cast<bool>(&v) ? 1 : 0;
    case Kind::Int64: return clampToInt(*std::any_cast<int64_t>(&v));
    case Kind::UInt64:
    {
        const uint64_t u = *std::any_cast<uint64_t>(&v);
        // An unsigned value can only overflow upward, so one bound is enough.
        return u > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(u);
    }
    default: return 0;
    }
}

bool anyIsNumeric(const std::any& v)
{
    return isNumber(kindOf(v));
}

bool anyIsString(const std::any& v)
{
    return kindOf(v) == Kind::Text;
}

// Unlike the numeric conversions, which fall back to 0, this throws std::bad_any_cast for a value
// that is not text.
std::string anyToStdString(const std::any& v)
{
    if (kindOf(v) != Kind::Text)
        throw std::bad_any_cast();
    return std::string(textOf(v));
}

// Context.

CondContext::CondContext() : callHook(&CondContext::defaultCall), varHook(&CondContext::defaultVar) {}

CondContext::~CondContext() = default;

// Works on its own copy of the record, so later changes to the caller's are not seen, and replaces
// the variable hook set before. The hook captures this, so it must not be used once this context
// is gone.
void CondContext::setVars(const rd::Vars& vars)
{
    m_vars = std::make_unique<rd::Vars>(vars);
    varHook = [this](const char* name) { return lookupVar(name); };
}

std::any CondContext::lookupVar(const char* name) const
{
    const rd::Anon* e = m_vars ? m_vars->get(name) : nullptr;
    // An absent name reads as false, so a condition can test a variable that was never set.
    if (!e)
        return false;
    switch (e->kind)
    {
    case rd::kAnonInt:
        // Bools share the int kind and are told apart by the sub kind; their value is in the first
        // byte of the payload.
        if (e->subKind == rd::kAnonSubBool)
            return *reinterpret_cast<const uint8_t*>(&e->payload) != 0;
        return static_cast<int>(e->getInt());
    case rd::kAnonFloat: return e->getFloat();
    case rd::kAnonString:
    {
        const char* s = e->getString();
        // The result holds the pointer and not a copy, so the text belongs to the entry in m_vars
        // and lasts no longer than it.
        return s ? s : "";
    }
    case rd::kAnonDouble: return e->getDouble();
    case rd::kAnonInt64: return e->getInt64();
    case rd::kAnonUInt64: return e->getUInt64();
    default: return e->toString();
    }
}

std::any CondContext::defaultCall(const char*, const AnyVec&)
{
    return false;
}

std::any CondContext::defaultVar(const char*)
{
    return false;
}

// Made on first use and never deleted, so it can still be used while other static objects are
// being destroyed.
const CondContext& CondContext::getDefault()
{
    static const CondContext* const s_default = new CondContext();
    return *s_default;
}

// Evaluation.

bool CondExpr::test(const CondContext& context) const
{
    if (!root)
        return false;
    std::any v;
    evalNode(v, context, *root);
    return !isFalsy(v);
}

// Without a root the result is an unset value, whereas test reports false.
void CondExpr::evaluate(std::any& out, const CondContext& context) const
{
    if (!root)
    {
        out.reset();
        return;
    }
    evalNode(out, context, *root);
}

namespace {

// The operators over evaluated operands; the evaluation order is the caller's.
struct Binary
{
    // The members are references, so a Binary must not outlive the evalNode call that builds it as
    // a temporary.
    const CondExpr& expr;
    const CondContext& context;
    const CondNode& node;

    // The operand must not be null; the operators check that before they call this.
    void eval(std::any& out, const CondNode* operand) const { expr.evalNode(out, context, *operand); }

    // The second operand is evaluated only when the first is falsy or absent, so its hooks may not
    // run. The result is a bool and not the deciding operand's value.
    void logicalOr(std::any& out) const
    {
        if (node.first)
        {
            eval(out, node.first);
            if (!isFalsy(out))
            {
                out = true;
                return;
            }
        }
        if (!node.second)
        {
            out = false;
            return;
        }
        eval(out, node.second);
        out = !isFalsy(out);
    }

    void logicalAnd(std::any& out) const
    {
        if (!node.first)
        {
            out = false;
            return;
        }
        eval(out, node.first);
        if (isFalsy(out))
        {
            out = false;
            return;
        }
        // With no second operand, out keeps the first operand's own value: 5 stays 5 and does not
        // become true.
        if (!node.second)
            return;
        eval(out, node.second);
        out = !isFalsy(out);
    }

    // Serves as subtraction and as negation: with both operands 5 and 3 it gives 2.0, with a lone
    // 5 on either side -5.0. The result is a double whatever the operand kinds.
    void minus(std::any& out) const
    {
        std::any l, r;
        if (node.first && node.second)
        {
            eval(l, node.first);
            eval(r, node.second);
            out = anyToDouble(l) - anyToDouble(r);
        }
        else if (node.first || node.second)
        {
            eval(l, node.first ? node.first : node.second);
            out = -anyToDouble(l);
        }
        else
            out = false;
    }

    void run(std::any& out) const
    {
        const Tk op = node.token->kind;
        // These three are dispatched before the operand check below because they accept a missing
        // operand.
        switch (op)
        {
        case Tk::LogicalOr: return logicalOr(out);
        case Tk::LogicalAnd: return logicalAnd(out);
        case Tk::OpMinus: return minus(out);
        default: break;
        }
        if (!isOperator(op))
        {
            out.reset();
            return;
        }
        if (!node.first || !node.second)
        {
            out = false;
            return;
        }
        // Whatever the evaluation order, l is the left operand and r the right. The order shows
        // only in the sequence of hook calls.
        std::any l, r;
        // "<" and ">=" take their right operand first.
        if (op == Tk::Lt || op == Tk::Ge)
        {
            eval(r, node.second);
            eval(l, node.first);
        }
        else
        {
            eval(l, node.first);
            eval(r, node.second);
        }
        switch (op)
        {
        // Operands are truncated and clamped to int first, so 6.9 | 1 is 6 | 1, which is 7.
        case Tk::BitwiseOr: out = anyToInt(l) | anyToInt(r); break;
        case Tk::BitwiseAnd: out = anyToInt(l) & anyToInt(r); break;
        // Greater is the mirrored less, so values that cannot be ordered are never greater.
        case Tk::Gt: out = anyLess(r, l); break;
        // Equality is tried only when the order test fails: int 3 >= 2.5 is settled without a
        // warning, while int 2 >= 2.5 reaches equalsAt and may warn.
        case Tk::Ge: out = anyLess(r, l) || equalsAt(l, r, node); break;
        case Tk::Lt: out = anyLess(l, r); break;
        case Tk::Le: out = anyLess(l, r) || equalsAt(l, r, node); break;
        case Tk::Eq: out = equalsAt(l, r, node); break;
        case Tk::NEq: out = !equalsAt(l, r, node); break;
        case Tk::OpPlus: out = anyToDouble(l) + anyToDouble(r); break;
        case Tk::OpMul: out = anyToDouble(l) * anyToDouble(r); break;
        // Division is done in doubles, so 7 / 2 gives 3.5 even for two ints.
        case Tk::OpDiv: out = anyToDouble(l) / anyToDouble(r); break;
        default: out.reset(); break;
        }
    }
};

} // namespace

void CondExpr::evalNode(std::any& out, const CondContext& context, const CondNode& n) const
{
    // The value left in out is overwritten by the branch taken below; only the effects of hooks
    // called on the way remain.
    if (n.has(Cond::Funcall) && n.first)
        evalNode(out, context, *n.first);
    // The token is not looked at: a unary node is a logical not and gives a bool.
    if (n.has(Cond::ControlUnary))
    {
        if (!n.first)
        {
            out = false;
            return;
        }
        evalNode(out, context, *n.first);
        out = isFalsy(out);
        return;
    }
    if (n.has(Cond::ControlBinary))
    {
        Binary{*this, context, n}.run(out);
        return;
    }
    if (n.has(Cond::ControlTernary))
    {
        if (!n.test || !n.first || !n.second)
        {
            out = false;
            return;
        }
        // Both branches are evaluated before the choice, so the hooks of the branch not chosen run
        // too.
        std::any t, a, b;
        evalNode(t, context, *n.test);
        evalNode(a, context, *n.first);
        evalNode(b, context, *n.second);
        out = std::move(isFalsy(t) ? b : a);
        return;
    }
    if (n.has(Cond::Funcall))
    {
        // The constructor sets callHook, so nodeHook gets its turn only after callHook has been
        // emptied.
        if (context.callHook)
        {
            ArgList list;
            AnyVec& args = list.get();
            for (const CondNode* a : n.args)
            {
                // Null arguments are dropped and the later ones move up: a, null, c reaches the
                // hook as two values.
                if (!a)
                    continue;
                // The argument is evaluated directly in its slot. The reference to it holds
                // because calls nested in the argument fill the list of a deeper level.
                args.emplace_back();
                evalNode(args.back(), context, *a);
            }
            // The list is cleared when this block ends, so a hook must copy any argument it wants
            // to keep.
            out = context.callHook(n.token->text.c_str(), args);
        }
        else if (context.nodeHook)
            out = context.nodeHook(n);
        else
            out = false;
        return;
    }
    if (!n.has(Cond::Expr))
    {
        out.reset();
        return;
    }
    const Token& t = *n.token;
    switch (t.kind)
    {
    case Tk::None: out = false; return;
    case Tk::ParOpen:
        if (n.first)
            evalNode(out, context, *n.first);
        else
        {
            traceNodeError("error evaluating paren ", n);
            out = false;
        }
        return;
    case Tk::Identifier:
        if (context.varHook)
            out = context.varHook(t.text.c_str());
        else
            out = false;
        return;
    case Tk::String: out = t.text; return;
    case Tk::Float: out = t.value.f; return;
    case Tk::Int: out = t.value.i; return;
    // The literals are ints, not bools. Comparing an int variable holding 1 with true is a
    // same-kind match, while a bool variable takes the mixed-kind path: equal as well, but with
    // the one-time warning.
    case Tk::True: out = 1; return;
    case Tk::False: out = 0; return;
    default:
        traceNodeError("error evaluating condition ", n);
        out.reset();
        return;
    }
}

} // namespace ri18n
