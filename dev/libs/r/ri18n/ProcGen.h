#pragma once
// Procedural text grammars: a text tagged "procGen" is a list of "key: content" definitions,
// each content holding alternatives (split at "<br/>" when it holds one, else one per line) that
// may refer to other entries as "::key::". Expanding an entry picks one of its alternatives and
// replaces the references with picks of their own; a pick never repeats an alternative before
// all of the entry's alternatives were drawn.
//
// Grammars come from sheets, so expansion is bounded: at most kMaxPasses reference passes and
// kMaxExpansionBytes of text; a grammar that would go further stops there with a warning.

#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rd {
class Rand;
}

namespace ri18n {

class ProcGenEntry
{
public:
    // A copy of one alternative (empty when there is none). The draw comes from the generator
    // given, else from the shared one; the entry keeps no caller's generator.
    std::string pick(rd::Rand* generator = nullptr);
    // The same draw without the copy: the alternative itself, null when there is none.
    const std::string* draw(rd::Rand* generator = nullptr);
    void im() const;

    int index = 0;
    Vantu::Str key;
    // The definition's whole text, trimmed.
    Vantu::Str content;
    // In text order, none empty.
    std::vector<std::string> alternatives;
    // The shared generator, fixed at the first pick.
    rd::Rand* generator = nullptr;
    Vantu::vector<int> allIndices;
    // Indices not drawn yet in this cycle.
    Vantu::vector<int> bag;
};

class ProcGen
{
public:
    // A Str key hashed as h = 7, then h = h * 31 + c for every byte c as a signed 8-bit value.
    // Probes may pass the key's bytes as a view: they hash and compare as its Str would.
    struct KeyHash
    {
        using is_transparent = void;
        size_t operator()(const Vantu::Str& key) const;
        size_t operator()(std::string_view key) const;
    };
    struct KeyEqual
    {
        using is_transparent = void;
        bool operator()(const Vantu::Str& a, const Vantu::Str& b) const;
        bool operator()(const Vantu::Str& a, std::string_view b) const;
        bool operator()(std::string_view a, const Vantu::Str& b) const { return (*this)(b, a); }
    };

    static constexpr int kMaxPasses = 64;
    static constexpr size_t kMaxExpansionBytes = 64 * 1024;

    // Never null; a null text gives an empty grammar.
    static ProcGen* parse(const char* text);

    ProcGen() = default;
    ProcGen(const ProcGen&) = delete;
    ProcGen& operator=(const ProcGen&) = delete;

    // The entry of the key (exact case), or null.
    ProcGenEntry* find(const char* key) const;
    void im();

    // In definition order; a key defined twice has both, the map finds the later one.
    std::vector<std::unique_ptr<ProcGenEntry>> entries;
    Vantu::hash_map<Vantu::Str, ProcGenEntry*, KeyHash, KeyEqual> keys;
    // Each expansion traces the key it enters.
    bool debug = false;
};

// The expansion of the entry of the key; empty when there is none. References to an absent or
// empty entry stop the expansion: they and every later reference stay as written.
std::string expandVariables(ProcGen& grammar, const char* key, rd::Rand* generator = nullptr);

} // namespace ri18n
