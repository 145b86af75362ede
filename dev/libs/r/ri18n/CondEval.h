#pragma once
// Evaluation of trigger conditions (ri18n/CondExpr.h) against a context that supplies the values
// of names and the results of calls. Values are std::any objects: int, double, float, bool,
// std::string, const char* (text owned by a variable record), the 64-bit integers of a record,
// or no value (a failed evaluation).
//
// Texts compare as texts whatever they are held in, and every number kind compares as a number,
// so "name == \"bob\"" holds for a string variable and "gold >= 10" for a gold read from a sheet.
// A value that cannot be ordered against another is neither less nor greater than it.

#include "engine_cpp/1-memory/HeldFn.h"
#include "extern/EASTL/VantuConfig.h"
#include "ri18n/CondExpr.h"

#include <any>
#include <functional>
#include <memory>
#include <string>

namespace rd {
class Vars;
}

namespace ri18n {

// The argument values of a call, in order.
using AnyVec = Vantu::vector<std::any>;

class CondContext
{
public:
    using CallHook = Vantu::HeldFn<std::any(const char* name, const AnyVec& args)>;
    using NodeHook = Vantu::HeldFn<std::any(const CondNode& call)>;
    using VarHook = Vantu::HeldFn<std::any(const char* name)>;

    // Every call and every name gives bool false.
    CondContext();
    ~CondContext();
    // The variable hook is bound to this context.
    CondContext(const CondContext&) = delete;
    CondContext& operator=(const CondContext&) = delete;

    // A deep copy of the record becomes the context's variables, read by lookupVar.
    void setVars(const rd::Vars& vars);
    // The record's value of the name, bool false when absent.
    std::any lookupVar(const char* name) const;
    const rd::Vars* getVars() const { return m_vars.get(); }

    static std::any defaultCall(const char* name, const AnyVec& args);
    static std::any defaultVar(const char* name);

    // Holds the defaults only; built on first use and never destroyed, so statics that evaluate
    // while the program ends still find it.
    static const CondContext& getDefault();

    // Used when set; the node hook only when the call hook is empty.
    CallHook callHook;
    NodeHook nodeHook;
    // An empty variable hook gives bool false.
    VarHook varHook;

private:
    std::unique_ptr<rd::Vars> m_vars;
};

// True for int, float, double and 64-bit 0, bool false, and a text (any holder) that is empty,
// "0" or "false" (any case). Every other value, no value included, counts as true.
bool isFalsy(const std::any& value);
// Same kinds compare exactly, texts byte by byte; numbers of different kinds within a relative
// 1e-6 (as floats), with a warning printed once per distinct pair of texts; anything else is
// unequal.
bool anyEquals(const std::any& a, const std::any& b);
// Same kinds with <, texts byte-wise, numbers of different kinds as doubles; otherwise false.
bool anyLess(const std::any& a, const std::any& b);
// int, float, double, bool and the 64-bit integers; anything else 0.
double anyToDouble(const std::any& value);
// Truncated toward zero and clamped to the int range (NaN gives 0); anything else 0.
int anyToInt(const std::any& value);
bool anyIsNumeric(const std::any& value);
bool anyIsString(const std::any& value);
// The text of a std::string, const char* or char*; any other kind throws std::bad_any_cast.
std::string anyToStdString(const std::any& value);

} // namespace ri18n
