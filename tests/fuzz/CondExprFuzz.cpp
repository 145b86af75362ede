// Trigger conditions over arbitrary texts: compiled, evaluated against a record and hooks that
// echo their inputs, queried and freed. Nothing may crash, overflow the stack or leak.

#include "rd/Vars.h"
#include "ri18n/CondEval.h"
#include "ri18n/CondExpr.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Turns the input into a condition text, compiles it, and runs the resulting expression against
// one static context that all inputs share. Evaluation comes first because its value then feeds
// the falsy, integer, equality and order helpers, whose results are dropped since only running
// them matters. The unique_ptr frees the expression on return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (
        rs::traceHook = [](const char*) {}, true);
    (void)quiet;
    if (size > (1u << 16))
        return 0;
    // Compiling reads through c_str(), so a zero byte in the input ends the text there.
    const std::string text(reinterpret_cast<const char*>(data), size);

    static ri18n::CondContext* const context = [] {
        auto* c = new ri18n::CondContext();
        rd::Vars vars;
        vars.setInt("gold", 12);
        vars.setBool("met_guard", true);
        vars.setString("name", "bob");
        vars.setFromText("big", "12");
        vars.setFloat("r", 0.5f);
        c->setVars(vars);
        // With no arguments the hook answers its own name, otherwise its last argument.
        c->callHook = [](const char* name, const ri18n::AnyVec& args) -> std::any {
            if (args.empty())
                return std::string(name);
            return args.back();
        };
        return c;
    }();

    std::unique_ptr<ri18n::CondExpr> e(ri18n::CondExpr::create(text.c_str()));
    std::any value;
    e->evaluate(value, *context);
    const bool truth = e->test(*context);
    // A null root means there is nothing to evaluate, so such an expression must test false.
    if (!e->root && truth)
        __builtin_trap();
    e->mentions("gold");
    ri18n::isFalsy(value);
    ri18n::anyToInt(value);
    ri18n::anyEquals(value, value);
    ri18n::anyLess(value, value);
    e->test(ri18n::CondContext::getDefault());
    return 0;
}
