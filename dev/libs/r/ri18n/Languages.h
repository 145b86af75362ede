#pragma once
// The supported languages, the main language and the translation table of UI texts.
//
// Lookups never fail: a key without entry gives the key itself, an entry without a text in the
// main language gives "~" and the key (and the key is remembered as an orphan). A lookup that
// does not return a stored text returns one of the shared result buffers, which the next lookup
// overwrites: callers copy the text before they look up another key. Main thread only.
//
// Script trees and grammars built from a text belong to its LocalizedText (shared, so copies of
// an entry share them) and are released when the text is replaced.

#include "engine_cpp/1-texts/Str.h"
#include "rd/Sig.h"
#include "rd/Vars.h"
#include "ri18n/ScriptParser.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ri18n {

class ProcGen;
using SharedProcGen = std::shared_ptr<ProcGen>;

// A key text with its hash already taken: a lookup that probes more than once hashes in one walk.
struct HashedKey
{
    const char* text;
    size_t hash;
};

// Every Str-keyed map of ri18n: from 7, h = h * 31 + each byte as a signed 8-bit value; keys
// compare byte for byte. Probes may pass a text, a std::string or a HashedKey: no Str is made
// for them, and they hash and compare as the Str of the same text would.
struct StrKeyHash
{
    using is_transparent = void;
    size_t operator()(const Vantu::Str& key) const;
    size_t operator()(const char* key) const;
    size_t operator()(const std::string& key) const { return (*this)(key.c_str()); }
    size_t operator()(const HashedKey& key) const { return key.hash; }
};
struct StrKeyEqual
{
    using is_transparent = void;
    static const char* textOf(const Vantu::Str& key) { return key.c_str(); }
    static const char* textOf(const char* key) { return key ? key : ""; }
    static const char* textOf(const std::string& key) { return key.c_str(); }
    static const char* textOf(const HashedKey& key) { return textOf(key.text); }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const
    {
        return strcmp(textOf(a), textOf(b)) == 0;
    }
};
template <typename V>
using StrMap = std::unordered_map<Vantu::Str, V, StrKeyHash, StrKeyEqual>;
using StrSet = std::unordered_set<Vantu::Str, StrKeyHash, StrKeyEqual>;

struct LocalizedText
{
    Vantu::Str text;
    // Built from the text when its entry is tagged "ast"; null otherwise.
    SharedAst ast;
    // Built from the text when its entry is tagged "procGen"; null otherwise.
    SharedProcGen generator;
    // The developer tools' inspector.
    void im();
};

struct TranslationEntry
{
    // Comma-separated; "ast" and "procGen" are read by the post-processing.
    Vantu::Str tags;
    Vantu::Str trigger;
    StrMap<LocalizedText> texts;
    rd::Vars vars;
    // The developer tools' inspector.
    void im();
};

extern std::vector<std::string> languages;
extern std::string defaultLanguage;
extern std::string mainLanguage;
extern bool languageInitialised;
extern bool systemLanguageApplied;
extern rd::Sig onLanguageChanged;
extern StrMap<TranslationEntry> texts;
extern StrSet uiOrphans;
extern StrSet dialogOrphans;
extern const char* const missingTextPrefix;
extern bool runProcGen;
extern Vantu::Str missingTextBuffer;
extern Vantu::Str generatedTextBuffer;
extern std::string loweredKey;

// The process locale for the C library: "en_US.UTF-8", else "C.UTF-8" where that locale is not
// generated, else the locale stays as it was. Numbers are never read through it.
void setProcessLocale();

// Once: "en", the locale, then the system language when it is listed.
void initLanguage();
// The same without the once-only test, starting from lang.
void initLanguage(const std::string& lang);
bool setMainLanguage(const char* name);
void setLanguages(const std::vector<std::string>& list);
std::vector<std::string> getLanguages();
// Empties the main language, the translation table and the dialogue registry.
void reset();
void clearTexts();

const Vantu::Str& getEntry(const char* key);
const char* getEntry(const std::string& key);
const Vantu::Str& getEntry(const char* const* key);
bool hasText(const char* key);
const Vantu::Str& getForMainLanguage(const StrMap<Vantu::Str>& map);

std::string translate(const char* key);
std::string translate(const std::string& key);
std::string translateUpper(const char* key);
Vantu::Str translateUpper(const Vantu::Str& key);

} // namespace ri18n

// The text of the key in the main language (the Lua function of the same name).
const char* TT(const char* key);
